// GroupModel: the device groups, users and devices the logged-in account may
// reach on the account server, pulled page by page, cached through the core
// so the tab is filled at start-up, with the devices' online states kept
// across pulls.
//
// Loop thread of its window only; the window outlives it. Its coroutines stop
// at their next step once it is gone. The cache holds a digest of the access
// token, never the token; a cache of another token is ignored.
#pragma once

#include "bridge/task.h"
#include "common/observable.h"
#include "common/zels/group.h"
#include "common/zels/login.h"
#include "common/zels/paged_fetch.h"
#include "models/peer_model.h"

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::models {

class GroupModel : public QObject {
  Q_OBJECT
 public:
  explicit GroupModel(bridge::WindowContext& ctx);
  ~GroupModel() override;

  Observable<bool> groupLoading{false};
  Observable<QString> groupLoadError;
  Observable<std::vector<common::DeviceGroupPayload>> deviceGroups;  // by name
  Observable<std::vector<common::UserPayload>> users;                // the logged-in user first
  const std::shared_ptr<PeerList> peers = std::make_shared<PeerList>();
  // The group view's selection and search.
  Observable<bool> isSelectedDeviceGroup{false};
  Observable<QString> selectedAccessibleItemName;
  Observable<QString> searchAccessibleItemNameText;
  bool initialized = false;
  bool cacheLoadOnce = false;
  int lastStatusCode = 200;
  // "group peer", refilled from `peers` by "load_group_peers".
  std::unique_ptr<Peers> peersModel;

  // Skipped when the panel is disabled, logged out, while a pull runs, after
  // a network error of the user model, or (unforced) once initialized.
  bridge::Task<void> pull(bool force = true);
  // Once, at start-up, and only before any pull.
  bridge::Task<void> loadCache();
  // The logout: lists and error emptied, the core's cache cleared.
  bridge::Task<void> reset();

  void addPeerUpdateListener(const QString& key, std::function<void()> listener);
  void removePeerUpdateListener(const QString& key);

 private:
  bridge::Task<void> pullProper();
  void tellPeerListeners();
  void saveCache();

  bridge::WindowContext& ctx_;
  std::map<QString, std::function<void()>> peerUpdateListeners_;
};

// Reads a device record of a page into `into` (true when its id is new).
bool takeDevice(const zel::json::Value& record, common::KeyedList<std::shared_ptr<Peer>>& into);
// Devices still listed after a pull keep being online; new ones start
// offline.
void keepOnlineStates(const std::vector<std::shared_ptr<Peer>>& before,
                      const std::vector<std::shared_ptr<Peer>>& after);

// The hex digest a cache keeps in place of the access token.
QString tokenDigest(const QString& token);

}  // namespace tellmora::models
