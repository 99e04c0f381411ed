// PeerTabModel: the peer tabs of the main window: which exist, which the user
// shows and in which order (kept in local UI options across restarts), the
// current one, and the multi-selection of peers in the current tab.
//
// Contract:
//  - Loop thread of its window only; the window outlives it.
//  - The enabled flags are read once at construction; visibility and order
//    change only through setTabVisible and reorder, which store them at once
//    (a failed store is ignored). Malformed stored options are logged and
//    give the defaults; nothing is written back until the user changes a tab.
//  - Every list of five is indexed by PeerTabIndex.
//  - Emits changed() after each change that the operations below name.
#pragma once

#include "bridge/clock.h"
#include "bridge/window_context.h"
#include "common/observable.h"
#include "models/peer_model.h"

#include <QString>

#include <array>
#include <memory>
#include <vector>

namespace tellmora::models {

enum class PeerTabIndex { recent = 0, fav = 1, lan = 2, ab = 3, group = 4 };

class PeerTabModel : public ObservableNotifier {
  Q_OBJECT
 public:
  static constexpr int kTabCount = 5;
  using Flags = std::array<bool, kTabCount>;
  using Order = std::array<int, kTabCount>;
  using PeerRefs = std::vector<std::shared_ptr<Peer>>;

  explicit PeerTabModel(bridge::WindowContext& window, QObject* parent = nullptr);
  ~PeerTabModel() override;

  int currentTab() const { return currentTab_; }
  const Flags& isEnabled() const { return isEnabled_; }
  const Flags& isVisible() const { return isVisible_; }
  const Order& tabOrder() const { return tabOrder_; }
  Flags isVisibleEnabled() const;
  std::vector<int> visibleEnabledOrderedIndexs() const;
  const PeerRefs& selectedPeers() const { return selectedPeers_; }
  const PeerRefs& currentTabCachedPeers() const { return currentTabCachedPeers_; }
  bool isMultiSelectionMode() const { return isMultiSelectionMode_; }
  bool isShiftDown() const { return isShiftDown_; }
  const QString& lastSelectedId() const { return lastSelectedId_; }

  // The translated tab name; another index as decimal text.
  QString tabTooltip(int index) const;
  void setCurrentTab(int index);
  void setTabVisible(int index, bool visible);
  // Positions in visibleEnabledOrderedIndexs(); `newIndex` counts the moved
  // tab as still in place (the drag-and-drop convention).
  void reorder(int oldIndex, int newIndex);
  // Off also clears the selection.
  void setMultiSelectionMode(bool on);
  // Tells listeners only in multi-selection mode.
  void setShiftDown(bool down);
  // Taken after the current loop turn (the view reporting it is being built);
  // tells listeners only when the list goes from empty to not or back.
  void setCurrentTabCachedPeers(PeerRefs peers);
  bool isPeerSelected(const QString& id) const;
  // A click on a peer in multi-selection mode; with shift held, a range from
  // the last selected peer.
  void select(const std::shared_ptr<Peer>& peer);
  void selectAll();

 private:
  void readVisible();
  void readOrder();
  void readCurrentTab();
  void moveToFirstVisibleEnabled();
  void unselect(const QString& id);
  void takeCachedPeers(PeerRefs peers);
  void store(const QString& key, const zel::json::Value& list);

  bridge::WindowContext& window_;
  int currentTab_ = 0;
  Flags isEnabled_{};
  Flags isVisible_{true, true, true, true, true};
  Order tabOrder_{0, 1, 2, 3, 4};
  PeerRefs selectedPeers_;
  PeerRefs currentTabCachedPeers_;
  bool isMultiSelectionMode_ = false;
  bool isShiftDown_ = false;
  QString lastSelectedId_;
  std::vector<bridge::TimerHandle> cachedPeersTimers_;
};

}  // namespace tellmora::models
