// The peer tab page of the main window: the tab switcher with the list
// actions at its right (or the multi-selection bar), and the current tab's
// content below. Current tab, order, visibility and selection are the
// window's PeerTabModel; the page reads it and rebuilds its bar whenever it
// notifies. The page stores only "peer-tab-index" and "hideAbTagsPanel".
//
// The presence rules of the bar's buttons and the bar's actions are plain
// functions over the window, so they run without the page. Loop thread of
// the window only.
#pragma once

#include "bridge/task.h"
#include "common/widgets/peer_card.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QStackedLayout;

namespace tellmora::desktop {
class MenuEntryBase;
}

namespace tellmora::common {

class HoverAction;
class PeerSearchBar;
class RefreshWidget;

// What the bar's presence rules look at.
struct PeerTabBarFacts {
  int currentTab = 0;
  bool isLogin = false;
  QStringList writableBooks = {};  // in the books' order
  QString currentBookName = {};
  int currentBookTagCount = 0;
  std::size_t selectedCount = 0;
  std::size_t shownCount = 0;  // the current tab's shown peers
};
PeerTabBarFacts readPeerTabBarFacts(bridge::WindowContext& ctx);

// The multi-selection bar.
bool showDeleteButton(const PeerTabBarFacts& facts);
bool showAddFavoritesButton(const PeerTabBarFacts& facts);
bool showAddToAbButton(const PeerTabBarFacts& facts);
bool showEditTagButton(const PeerTabBarFacts& facts);
bool showSelectAllButton(const PeerTabBarFacts& facts);
// The right-hand actions beside the tabs.
bool showSelectButton(const PeerTabBarFacts& facts);
bool showSortButton(const PeerTabBarFacts& facts);
bool showAbRefreshButton(const PeerTabBarFacts& facts);
bool showGroupRefreshButton(const PeerTabBarFacts& facts);
bool showToggleTagsButton(const PeerTabBarFacts& facts);

// The icon of a tab ("help" for an index outside 0..4).
QString peerTabIconName(int index);

// "peer-card-ui-type" into the card look (text that is no integer keeps the
// grid) and "hideAbTagsPanel" into the panel flag.
void loadPeerTabLocalOptions(bridge::WindowContext& ctx);
// Stores the flag's next state ("Y" when hiding; when showing "N" in a
// custom client, else ""), then inverts the flag.
bridge::Task<void> toggleTagsPanel(bridge::WindowContext& ctx);

// The load function of a tab: the address books and the groups pull, forced
// without a hint; the other tabs have none (a ready task).
bridge::Task<void> loadPeerTab(bridge::WindowContext& ctx, int index,
                               std::optional<bool> hint = std::nullopt);
bool peerTabHasLoad(int index);
// Makes the tab current (emptying the shown peers when it changes) and runs
// its load function with the hint.
void handleTabSelection(bridge::WindowContext& ctx, int index);
// A tap on a tab; nothing when the build fixes "peer-tab-index".
void tapPeerTab(bridge::WindowContext& ctx, int index);

// The actions of the multi-selection bar. Each ends the multi-selection; a
// failed core call shows its error on red in place of "Successful", and the
// list is still reloaded once.
bridge::Task<void> deleteSelectedPeers(bridge::WindowContext& ctx);
bridge::Task<void> addSelectedToFavorites(bridge::WindowContext& ctx);

// The visibility menu's check entries, one per enabled tab in the user's
// order; they keep the menu open, and are disabled when the build fixes
// "peer-tab-visible" (`visibleFixed`).
std::vector<std::shared_ptr<desktop::MenuEntryBase>> peerTabVisibilityEntries(
    bridge::WindowContext& ctx, bool visibleFixed);

// The tab icons, dragged sideways to reorder. A drag starts on the press;
// the drop gives PeerTabModel.reorder the gap counted before the removal.
class PeerTabSwitcher : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kItemWidth = 36;
  static constexpr int kHeight = 32;
  static constexpr int kIconSize = 18;

  explicit PeerTabSwitcher(bridge::WindowContext& ctx, QWidget* parent = nullptr);
  const std::vector<int>& indexes() const { return indexes_; }
  // The item's box.
  QRect itemRect(int position) const;
  // The gap (0..items) a drop at x goes to.
  int gapAt(int x) const;
  void reload();
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  int itemAt(QPoint pos) const;

  bridge::WindowContext& ctx_;
  std::vector<int> indexes_;
  int hover_ = -1;
  int pressed_ = -1;
  int pressX_ = 0;
  int dragX_ = 0;
  bool dragging_ = false;
};

class PeerTabPage : public QWidget {
  Q_OBJECT
 public:
  explicit PeerTabPage(bridge::WindowContext& ctx, QWidget* parent = nullptr);
  ~PeerTabPage() override;

  PeerTabSwitcher* switcher() const { return switcher_; }
  // A bar button by its tooltip key ("Select", "Delete", "Select All", ...);
  // null while absent.
  QWidget* barButton(const QString& key) const;
  QWidget* multiSelectionBar() const { return multiBar_; }
  QLabel* selectedCountLabel() const { return countLabel_; }
  // The current content (null while no tab is visible).
  QWidget* content() const { return content_; }
  int contentIndex() const { return contentIndex_; }
  bool visibleFixed() const { return visibleFixed_; }
  void openVisibilityMenu(QPoint globalPos);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void rebuildBar();
  void rebuildContent();
  QWidget* makeContent(int index);
  HoverAction* addButton(QHBoxLayout* row, const QString& icon, const QString& key,
                         std::function<void()> onTap, QColor color = {});

  bridge::WindowContext& ctx_;
  bool visibleFixed_ = false;
  QWidget* bar_ = nullptr;
  QWidget* tabsRow_ = nullptr;
  QWidget* multiBar_ = nullptr;
  QLabel* countLabel_ = nullptr;
  PeerTabSwitcher* switcher_ = nullptr;
  PeerSearchBar* search_ = nullptr;
  QWidget* actions_ = nullptr;
  QWidget* multiActions_ = nullptr;
  QWidget* contentArea_ = nullptr;
  QWidget* content_ = nullptr;
  QWidget* empty_ = nullptr;
  int contentIndex_ = -1;
  std::vector<QPointer<QWidget>> buttons_;
  bridge::TimerHandle moveTimer_;
};

}  // namespace tellmora::common
