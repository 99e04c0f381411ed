// The tab list of a tabbed window: DesktopTabController keeps the ordered
// tab records and the selected index in one observable state, which the tab
// bar (tab_strip.h) and the window shell (desktop_tab.h) follow.
//
// The controller is plain C++ (no widget code): pages are held, not shown;
// the page view and the tab strip attach to the state's page and scroll
// controllers through the small target interfaces below.
//
// Contract:
//  - Loop thread of its window only; the window's context outlives it.
//  - `selected` has no upper bound (jumpTo past the end keeps it): every
//    reader checks it against the number of tabs before indexing.
//  - A record's page lives while the record is in the list; removing or
//    clearing records lets their pages go (deleted on the next loop turn,
//    so a page may remove its own tab from one of its handlers). No page
//    outlives the controller: its end deletes the pages it holds and the
//    ones still waiting for that turn (they read the window's context).
#pragma once

#include "bridge/clock.h"
#include "common/observable.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::desktop {

enum class DesktopTabType {
  main,
  cm,
  remoteScreen,
  fileTransfer,
  viewCamera,
  portForward,
  terminal,
  install
};

// "DesktopTabType." followed by the member name.
QString desktopTabTypeText(DesktopTabType type);
// The window is the process's own window: main, cm and install.
bool isMainWindowKind(DesktopTabType type);

// A page owned by its tab record; deleted on the next loop turn once the
// last record holding it goes.
using TabPage = std::shared_ptr<QWidget>;
TabPage makeTabPage(QWidget* page);

struct TabInfo {
  QString key = QString();
  QString label = QString();
  std::optional<QIcon> selectedIcon = std::nullopt;
  std::optional<QIcon> unselectedIcon = std::nullopt;  // an icon shows only when both are set
  bool closable = true;
  std::function<void()> onTabCloseButton = nullptr;  // none: the close button removes the tab
  std::function<void()> onTap = nullptr;
  TabPage page = nullptr;
};

// What the tab strip offers its scroll controller.
class TabScrollTarget {
 public:
  virtual ~TabScrollTarget() = default;
  // Scrolls (animated, 300 ms, ease) so that the item at `index` is in view.
  virtual void revealIndex(int index) = 0;
};

class TabScrollController {
 public:
  static constexpr int kAnimationMs = 300;
  int itemCount() const { return itemCount_; }
  void setItemCount(int count) { itemCount_ = count; }
  void attach(TabScrollTarget* target) { target_ = target; }
  void detach(TabScrollTarget* target) {
    if (target_ == target) target_ = nullptr;
  }
  bool isAttached() const { return target_ != nullptr; }
  void scrollToIndex(int index) {
    if (target_) target_->revealIndex(index);
  }

 private:
  int itemCount_ = 0;
  TabScrollTarget* target_ = nullptr;
};

// What the page view offers its page controller.
class TabPageTarget {
 public:
  virtual ~TabPageTarget() = default;
  // Shows the page at `index` at once; an index without a page keeps the
  // page shown.
  virtual void jumpToPage(int index) = 0;
};

class TabPageController {
 public:
  void attach(TabPageTarget* target) { target_ = target; }
  void detach(TabPageTarget* target) {
    if (target_ == target) target_ = nullptr;
  }
  bool hasClients() const { return target_ != nullptr; }
  void jumpToPage(int index) {
    if (target_) target_->jumpToPage(index);
  }

 private:
  TabPageTarget* target_ = nullptr;
};

struct DesktopTabState {
  std::vector<TabInfo> tabs;
  int selected = 0;
  TabScrollController scrollController;
  TabPageController pageController;

  int length() const { return static_cast<int>(tabs.size()); }
  // The selected record, none while `selected` is past the end.
  const TabInfo* selectedTab() const {
    return selected >= 0 && selected < length() ? &tabs[selected] : nullptr;
  }
};

// The state as an observable: every update notifies (changed()).
class DesktopTabStateValue : public ObservableNotifier {
 public:
  const DesktopTabState& value() const { return state_; }
  const DesktopTabState& operator()() const { return state_; }
  template <class Fn>
  void update(Fn&& fn) {
    fn(state_);
    Q_EMIT changed();
  }
  // Not a change of the content: the controllers attach without a notice.
  DesktopTabState& unobserved() { return state_; }

 private:
  DesktopTabState state_;
};

// A page that shows one peer session (the remote page, the camera page);
// jumpToByKeyAndDisplay asks it for the display it shows.
enum class SessionPageKind { remote, camera };
class SessionPage {
 public:
  virtual ~SessionPage() = default;
  virtual SessionPageKind sessionPageKind() const = 0;
  // The currentDisplay of the session's peer info.
  virtual int currentDisplay() const = 0;
};

class DesktopTabController : public QObject {
  Q_OBJECT
 public:
  static constexpr int kJumpDelayMs = 100;

  DesktopTabController(bridge::WindowContext& window, DesktopTabType tabType);
  ~DesktopTabController() override;

  DesktopTabStateValue state;
  DesktopTabType tabType() const { return tabType_; }
  std::function<void(int index, const QString& key)> onRemoved;
  std::function<void(const QString& key)> onSelected;

  // A key present already selects that tab and drops the new record.
  void add(TabInfo tab);
  // Out of range: nothing happens.
  void remove(int index);
  // Without a key: the selected tab.
  void closeBy(std::optional<QString> key = std::nullopt);
  // Empties the list; `selected` stays, no callback runs.
  void clear();
  bool jumpTo(int index, bool callOnSelected = true);
  bool jumpToByKey(const QString& key);
  bool jumpToByKeyAndDisplay(const QString& key, int display, bool isCamera = false);

  int length() const { return state.value().length(); }
  // The page of the first tab with that key, or null.
  QWidget* widget(const QString& key) const;
  // Index of the first tab with that key, or -1.
  int indexOf(const QString& key) const;

 private:
  // Incoming-only and outgoing-only builds always run onSelected.
  bool alwaysCallsOnSelected();
  // Pages of removed records, until their deferred deletion ran.
  void keepLeaving(const TabInfo& tab);

  bridge::WindowContext& window_;
  std::vector<QPointer<QWidget>> leaving_;
  DesktopTabType tabType_;
  std::optional<bool> alwaysCallsOnSelected_;
  bridge::TimerHandle delayedJump_;
};

}  // namespace tellmora::desktop
