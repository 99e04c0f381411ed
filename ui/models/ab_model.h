// AbModel: the address books of the logged-in user for one window (the
// personal and shared books of the account server, or the legacy book), the
// current book, the cache kept by the core, the pulls, the periodic sync of
// peer details from recent sessions, and the operations of the address-book
// views. The books are models/address_book.h.
//
// Loop thread of its window only; the window outlives it. Its coroutines stop
// at their next step once it is gone. The cache keeps a digest of the access
// token, never the token; peer hashes only for the personal books, and never
// in a log.
#pragma once

#include "bridge/clock.h"
#include "bridge/task.h"
#include "common/observable.h"
#include "models/address_book.h"
#include "models/peer_model.h"

#include "json/value.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::models {

enum class ForcePullAb { listAndCurrent, current };
// "ForcePullAb.listAndCurrent", "ForcePullAb.current"; "null" for none.
QString forcePullAbText(std::optional<ForcePullAb> force);

inline constexpr char kUntagged[] = "Untagged";

// The local options behind the sync and the tag views.
bool shouldSyncAb(bridge::WindowContext& ctx);
bool shouldSortTags(bridge::WindowContext& ctx);
bool filterAbTagByIntersection(bridge::WindowContext& ctx);

class AbModel : public QObject, public AbOwner {
  Q_OBJECT
 public:
  using Books = std::vector<std::shared_ptr<BaseAb>>;

  // The periodic sync runs in the main window only.
  explicit AbModel(bridge::WindowContext& ctx);
  ~AbModel() override;

  Observable<Books> addressBooks;  // in insertion order, one per name
  Observable<QString> currentName;
  std::optional<QString> personalAbGuid;
  Observable<bool> legacyMode{false};
  Observable<bool> sortTags;
  Observable<bool> filterByIntersection;
  bool syncAllFromRecent = true;
  bool syncFromRecentLock = false;
  int timerTicks = 0;
  bool cacheLoadStarted = false;
  bool listInitialized = false;
  bool pullBusy = false;
  // "address book peer", refilled from the current book by
  // "load_address_book_peers".
  std::unique_ptr<Peers> peersModel;

  // The book under currentName, else the placeholder.
  BaseAb& current() const;
  BaseAb* book(const QString& name) const;
  bool currentAbEmpty() const;

  bridge::Task<void> pullAb(std::optional<ForcePullAb> force = std::nullopt);
  bridge::Task<void> loadCache();
  bridge::Task<void> reset();
  bridge::Task<void> setCurrentName(QString name);
  bridge::Task<void> setShouldAsync(bool on);
  // Runs the sync from recent sessions (the timer starts it).
  bridge::Task<void> syncFromRecent();

  bridge::Task<std::optional<QString>> addIdToCurrent(QString id, QString alias, QString password,
                                                      QStringList tags, QString note);
  bridge::Task<std::optional<QString>> addPeersTo(std::vector<zel::json::Value> peerMaps,
                                                  QString bookName);
  bridge::Task<bool> deletePeers(QStringList ids);
  bridge::Task<bool> changeAlias(QString alias, QString id);
  bridge::Task<bool> changeNote(QString id, QString note);
  bridge::Task<bool> changeTagForPeers(QStringList ids, QStringList tags);
  bridge::Task<bool> addTags(QStringList tags);
  bridge::Task<bool> renameTag(QString oldName, QString newName);
  bridge::Task<bool> setTagColor(QString tag, QColor color);
  bridge::Task<bool> deleteTag(QString tag);
  bridge::Task<bool> changeSharedPassword(QString bookName, QString id, QString password);
  bridge::Task<bool> changePersonalHashPassword(QString id, QString hash);

  // With a red toast when full.
  bool isCurrentAbFull();
  bool idContainByCurrent(const QString& id) const;
  QStringList idExistIn(const QString& id) const;
  std::shared_ptr<Peer> find(const QString& id) const;
  QString getPeerNote(const QString& id) const;
  QStringList getPeerTags(const QString& id) const;
  QColor getCurrentAbTagColor(const QString& tag) const;
  std::optional<QString> getdefaultSharedPassword() const;
  QStringList addressBookNames() const;
  QStringList addressBooksCanWrite() const;
  QString translatedName(const QString& name) const;
  void unsetSelectedTags();
  // Copies of every book's peers, book after book.
  std::vector<Peer> allPeers() const;
  void addPeerUpdateListener(std::function<void()> listener);
  void removePeerUpdateListener();

  // What the books need of their model.
  int maxPeerOneAb() const override { return maxPeerOneAb_; }
  QString currentBookName() const override { return currentName.value(); }
  void saveCache() override;
  UserModel* userModel() override;
  void showErrorToast(const QString& text) override;
  void showToast(const QString& text) override;
  void refreshTab() override;
  Observable<QStringList>& currentSelectedTags() override { return current().selectedTags; }

 private:
  struct Follow {
    bool signalPeers = false;
    bool save = true;
  };
  // A change of the current book, then the book's re-pull and `follow`.
  bridge::Task<bool> changeCurrent(std::function<bridge::Task<bool>(BaseAb&)> call, Follow follow);
  bridge::Task<void> pullProper(std::optional<ForcePullAb> force);
  bridge::Task<void> listPull();
  // A list request failed (not a 404 of the personal one): the books and
  // the current one stay, the current book's banner shows `error`; a 401
  // logs the user out.
  bridge::Task<void> listFailed(QString error, int status);
  void trySetCurrentToLast();
  bridge::Task<std::vector<std::shared_ptr<Peer>>> getRecentPeers();
  void callbackPeerUpdate();
  bridge::Task<void> pullNonLegacyAfterChange(std::optional<QString> name = std::nullopt);
  void restore(const zel::json::Value& cache);
  void tick();
  bridge::Task<void> readdedCheck(QStringList ids);

  bridge::WindowContext& ctx_;
  std::unique_ptr<DummyAb> placeholder_;
  int maxPeerOneAb_ = 0;
  std::map<QString, std::function<void()>> peerUpdateListeners_;
  bridge::TimerHandle timer_;
  std::vector<bridge::TimerHandle> followUps_;
};

}  // namespace tellmora::models
