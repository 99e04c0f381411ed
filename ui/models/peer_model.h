// Peer: the record of one remote machine, as the recent, favourite and
// discovered lists, the address books and the device groups hold it, and its
// three map forms (full, compact address-book, device-group cache).
// Peers: one peer list of a window, refilled by its global load event and
// told the online states the core reports.
//
// Contract:
//  - Peer is a plain mutable record; lists share one object through
//    shared_ptr, and `copy` makes one that shares nothing.
//  - Every reader leaves `online` false; no map form carries it. Only the
//    peer lists set it.
//  - fromJson raises PeerFormatError on a mistyped value. The forms carry
//    "password" and "hash": a Peer is never logged or shown whole, and the
//    error names the key and the kinds, never the value.
//  - Peers lives on its window's loop thread; the window outlives it. Its
//    event handlers stay registered after it is gone and then do nothing.
#pragma once

#include "bridge/event_map.h"
#include "bridge/window_context.h"
#include "common/observable.h"
#include "json/value.h"

#include <QMetaObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tellmora::models {

class PeerFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Peer {
  QString id = {};
  QString hash = {};
  QString password = {};
  QString username = {};
  QString hostname = {};
  QString platform = {};
  QString alias = {};
  QStringList tags = {};
  bool forceAlwaysRelay = false;
  QString rdpPort = {};
  QString rdpUsername = {};
  bool online = false;
  QString loginName = {};
  QString deviceGroupName = {};
  QString note = {};
  std::optional<bool> sameServer = std::nullopt;

  // From a full-form map; missing and null values give the defaults. The
  // first of duplicate keys counts.
  static Peer fromJson(const zel::json::Value& map);
  // Every field but `online`, in the fixed key order.
  zel::json::Value toJson() const;
  // "id", "username", "hostname", "platform", "alias", "tags" (+ "hash").
  zel::json::Value toCustomJson(bool includingHash) const;
  // "id", "username", "hostname", "platform", "loginName", "device_group_name".
  zel::json::Value toGroupCacheJson() const;
  // Every field, offline.
  static Peer copy(const Peer& other);
  // The alias, or the id when there is none.
  const QString& getId() const { return alias.isEmpty() ? id : alias; }
};

// The peers of one list, in the order received. Address-book and group
// models hand their own object to their Peers, so both see one list.
using PeerList = Observable<std::vector<std::shared_ptr<Peer>>>;

// What the last change of a Peers was: a refill or new online states.
enum class UpdateEvent { load, online };

// A registered listener; destroying or resetting the handle removes it.
class ListenerHandle {
 public:
  ListenerHandle() = default;
  explicit ListenerHandle(QMetaObject::Connection connection)
      : connection_(std::move(connection)) {}
  ListenerHandle(ListenerHandle&& other) noexcept
      : connection_(std::exchange(other.connection_, {})) {}
  ListenerHandle& operator=(ListenerHandle&& other) noexcept {
    if (this != &other) {
      reset();
      connection_ = std::exchange(other.connection_, {});
    }
    return *this;
  }
  ListenerHandle(const ListenerHandle&) = delete;
  ListenerHandle& operator=(const ListenerHandle&) = delete;
  ~ListenerHandle() { reset(); }
  void reset() { QObject::disconnect(std::exchange(connection_, {})); }

 private:
  QMetaObject::Connection connection_;
};

// Emits changed() after every refill and after every change of online state.
class Peers : public ObservableNotifier {
  Q_OBJECT
 public:
  // Nothing: the list becomes a new empty one.
  using InitPeers = std::function<std::shared_ptr<PeerList>()>;

  // Registers the handlers of "callback_query_onlines" and `loadEvent` under
  // `name`. The window keeps the first handler of a name for an event, so a
  // second list of the same name in one window never receives events.
  Peers(bridge::WindowContext& window, QString name, QString loadEvent, InitPeers getInitPeers = {},
        QObject* parent = nullptr);

  const QString& name() const { return name_; }
  const QString& loadEvent() const { return loadEvent_; }
  const std::vector<std::shared_ptr<Peer>>& peers() const { return peers_->value(); }
  const std::shared_ptr<PeerList>& peerList() const { return peers_; }
  // The ids the last load sent under "ids", beside its full peers.
  const QStringList& restPeerIds() const { return restPeerIds_; }
  UpdateEvent event() const { return event_; }

  ListenerHandle addListener(std::function<void()> listener);

 private:
  // A "peers" or "ids" value that is not text raises before anything changes.
  void onLoad(const bridge::EventMap& event);
  void onQueryOnlines(const bridge::EventMap& event);

  QString name_;
  QString loadEvent_;
  InitPeers getInitPeers_;
  std::shared_ptr<PeerList> peers_;
  QStringList restPeerIds_;
  UpdateEvent event_ = UpdateEvent::load;
};

}  // namespace tellmora::models
