// Peers views: one peer list of the main window as cards, filtered by the
// view's own rule and the window's search text, sorted by its sort key, with
// the online states of the cards on screen kept fresh.
//
// matchPeers is synchronous, so a newer search text always wins. The query
// loop runs on the window's clock. A view asks the core to load its list when
// it is made and when it is shown, never in answer to its list's own change
// (that would load for ever). Loop thread of the window only.
#pragma once

#include "bridge/clock.h"
#include "common/observable.h"
#include "common/widgets/peer_card.h"
#include "models/peer_model.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QListView;
class QStackedLayout;

namespace tellmora::common {

using PeerRefs = std::vector<std::shared_ptr<Peer>>;
using PeerFilter = std::function<bool(const Peer&)>;

inline constexpr std::size_t kMaxCards = 1000;
inline constexpr int kQueryLoopMs = 300;
inline constexpr int kChangeSettleMs = 1000;
inline constexpr int kPublicQueryIntervalMs = 20000;
inline constexpr int kCustomQueryIntervalMs = 6000;
inline constexpr int kMaxPeriodicQueries = 3;

// "Remote ID", "Remote Host", "Username", "Status".
const QStringList& peerSortKeys();

// The window's search text and sort key (the sort key read from the UI local
// option "peer-sorting" at its first use).
Observable<QString>& peerSearchText(bridge::WindowContext& ctx);
Observable<QString>& peerSort(bridge::WindowContext& ctx);
// An unknown key becomes "Remote ID", stored in "peer-sorting".
QString validPeerSort(bridge::WindowContext& ctx, const QString& key);

// Filters, sorts a copy (stable; the recent list keeps its order) and keeps
// the first 1000. `sortKey` must be one of peerSortKeys().
PeerRefs matchPeers(const QString& searchText, const QString& sortKey, const QString& loadEvent,
                    PeerTabIndex tab, const PeerRefs& peers, const PeerFilter& filter = {});

// The address-book tag filter.
bool hitTag(const QStringList& selectedTags, const QStringList& peerTags, bool intersection);

// The group panel's selection and search.
struct GroupFilterState {
  QString searchText;
  QString selectedName;
  bool isSelectedDeviceGroup = false;
  QStringList userNames;
  QStringList deviceGroupNames;
};
bool groupFilter(const Peer& peer, const GroupFilterState& state);

// The tip of an empty list, as a translation key.
QString emptyPeersTip(const QString& loadEvent);

// Asks the core which of the visible peers are online: a full query a little
// over 1 s after the visible set last changed, then periodic ones (with the
// public server at most 3 until something changes).
class OnlineQueryLoop : public QObject {
  Q_OBJECT
 public:
  OnlineQueryLoop(bridge::WindowContext& ctx, QObject* parent = nullptr);

  void setCurrentPeers(const QStringList& ids);
  // The list was loaded again.
  void onLoaded();
  void onFocus();
  void onBlur();
  int queryInterval() const { return interval_; }
  const QStringList& currentPeers() const { return current_; }

 private:
  void tick();
  void queryAll(bool afterLoad);
  void send(const QStringList& ids);
  friend bridge::Task<void> readPublicServer(OnlineQueryLoop* loop);

  bridge::WindowContext& ctx_;
  bridge::Clock& clock_;
  QStringList current_;
  QSet<QString> lastQueried_;
  qint64 lastChange_ = 0;
  qint64 lastQuery_ = 0;
  int count_ = 0;
  bool active_ = true;
  bool publicServer_ = true;
  int interval_ = kPublicQueryIntervalMs;
  bridge::TimerHandle timer_;
};

// The cards shown.
class PeerListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  void setPeers(PeerRefs peers);
  std::shared_ptr<Peer> peerAt(const QModelIndex& index) const;
  const PeerRefs& peers() const { return peers_; }

 private:
  PeerRefs peers_;
};

class PeersView : public QWidget {
  Q_OBJECT
 public:
  // Loads the list when made; recent, favourite and discovered views only.
  PeersView(bridge::WindowContext& ctx, PeerTabIndex tab, models::Peers& list,
            PeerFilter filter = {}, QWidget* parent = nullptr);
  ~PeersView() override;

  QListView* listView() const { return view_; }
  PeerListModel& model() { return model_; }
  OnlineQueryLoop& queryLoop() { return loop_; }
  QLabel* emptyLabel() const { return empty_; }
  PeerCardDelegate* delegate() const { return delegate_; }
  // Matches the list again (a filter changed).
  void refresh();
  // Ids of the rows that meet the viewport.
  QStringList visibleIds() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void load();
  void applyLook();
  void updateVisible();

  bridge::WindowContext& ctx_;
  PeerTabIndex tab_;
  models::Peers& list_;
  PeerFilter filter_;
  PeerListModel model_;
  OnlineQueryLoop loop_;
  QListView* view_ = nullptr;
  QLabel* empty_ = nullptr;
  QWidget* emptyBox_ = nullptr;
  QStackedLayout* stack_ = nullptr;
  PeerCardDelegate* delegate_ = nullptr;
  models::ListenerHandle listListener_;
};

// The list of a local tab in the window's global hub.
models::Peers* localPeersOf(bridge::WindowContext& ctx, PeerTabIndex tab);

}  // namespace tellmora::common
