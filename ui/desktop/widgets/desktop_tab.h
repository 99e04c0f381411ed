// DesktopTab: the frame of every tabbed window: a title row with the tab
// strip and the window's action panel, and under it the page view showing
// the selected tab's page.
//
// The window's behaviour lives in DesktopTabShell, which runs without a
// widget: double taps on the title row, dragging, the window events kept in
// StateGlobal, saving the frame and the close procedure. It acts on the
// window through a TabWindowRoute: the window manager for the process's own
// windows (main, cm, install), the host's window controller by window id for
// session windows. A close request of the window is never carried out as
// such: the shell hides the window (session windows also lose their tabs and
// tell the main window "hide"), so the window can be shown again.
//
// Loop thread of the window only. The controller and the window's context
// outlive the shell; coroutines stop when the shell goes.
#pragma once

#include "bridge/clock.h"
#include "bridge/host_channel.h"
#include "bridge/task.h"
#include "common/observable.h"
#include "desktop/widgets/tab_window_route.h"
#include "desktop/widgets/tabbar_widget.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QStackedWidget;

namespace tellmora::bridge {
class WindowContext;
}

class QHBoxLayout;

namespace tellmora::desktop {

class TabStrip;

// What a custom tab builder gets.
struct TabThemeConf {
  int iconSize = 18;
};

using LabelGetter = std::function<std::shared_ptr<Observable<QString>>(const QString& label)>;

struct DesktopTabOptions {
  bool showMaximize = true;
  // Wraps the page view; none: the page view itself.
  std::function<QWidget*(QWidget* pageView)> pageViewBuilder = nullptr;
  // The right-click menu of a tab; it gets the action that closes it.
  std::function<QWidget*(const QString& key, std::function<void()> close)> tabMenuBuilder = nullptr;
  QWidget* tail = nullptr;  // taken over by the shell
  // Asked before a session window closes: false keeps it; none goes on.
  std::function<bridge::Task<std::optional<bool>>()> onWindowCloseButton = nullptr;
  std::function<QWidget*(const QString& key, QWidget* icon, QWidget* label, const TabThemeConf&)>
      tabBuilder = nullptr;
  LabelGetter labelGetter = nullptr;
  std::optional<int> maxLabelWidth = std::nullopt;  // none: 200
  std::optional<QColor> selectedBorderColor = std::nullopt;
  // Saves the window's frame; none: the stored frame of the window's kind.
  std::function<bridge::Task<void>(bool flush)> saveFrame = nullptr;
};

// The overflow button is offered for more than one tab in these kinds.
bool showTabDropDown(DesktopTabType type, int tabCount);

// The pages the page view shows: rebuilt from all tabs for the cm kind and
// whenever the tab count changed otherwise than by one added tab.
class TabPageList {
 public:
  // True when the list was made anew.
  bool update(const std::vector<TabInfo>& tabs, DesktopTabType type);
  const std::vector<QPointer<QWidget>>& pages() const { return pages_; }

 private:
  std::vector<QPointer<QWidget>> pages_;
};

// The time of the last tap on a title row of the window (ms on its clock).
struct TitleTapTime {
  std::optional<qint64> lastTapMs;
};

class DesktopTabShell : public QObject {
  Q_OBJECT
 public:
  static constexpr int kStartCheckMs = 500;
  static constexpr int kPollMs = 30;
  static constexpr int kMaxPolls = 30;
  static constexpr int kAfterPollMs = 700;

  DesktopTabShell(bridge::WindowContext& window, DesktopTabController& controller,
                  DesktopTabOptions options, std::unique_ptr<TabWindowRoute> route);
  ~DesktopTabShell() override;

  DesktopTabController& controller() { return controller_; }
  const DesktopTabOptions& options() const { return options_; }
  TabWindowRoute& route() { return *route_; }
  bool isMainKind() const { return isMainWindowKind(controller_.tabType()); }
  // The keys of tabs less than three quarters visible in the strip.
  Observable<QStringList> invisibleTabKeys{QStringList()};

  // Title-row gestures.
  void onTap();
  void onPanStart();
  void onPanEnd();

  void onWindowEvent(bridge::WindowEvent event);
  bridge::Task<bool> toggleMaximize();
  // toggleMaximize, its answer written to StateGlobal.setMaximized.
  void runToggleMaximize();
  bridge::Task<void> onWindowClose();
  // True once the user confirmed closing several tabs.
  bridge::Task<bool> closeConfirmDialog();

  // The view should read the window state again.
  Q_SIGNAL void rebuildRequested();
  // A close request of the window arrived (pages add their own handling).
  Q_SIGNAL void closeRequested();
  // Every event of the window, before the shell handles it.
  Q_SIGNAL void windowEvent(bridge::WindowEvent event);

 private:
  bool tapHandlerAbsent();
  bridge::Task<void> saveFrame(bool flush);
  bridge::Task<void> mainWindowClose();
  bridge::Task<void> notMainWindowClose();
  // Polls the full-screen state every 30 ms; `last` runs 700 ms after the
  // window left full screen or after the 30th poll.
  void pollFullScreenEnd(std::function<void()> last);
  bridge::Task<void> pollTick(qint64 generation);
  bridge::Task<void> checkMaximizedAtStart();

  bridge::WindowContext& window_;
  DesktopTabController& controller_;
  DesktopTabOptions options_;
  std::unique_ptr<TabWindowRoute> route_;
  bridge::TimerHandle startCheck_;
  bridge::TimerHandle closePoll_;
  bridge::TimerHandle afterPoll_;
  int pollTicks_ = 0;
  qint64 pollGeneration_ = 0;
  std::function<void()> afterPollStep_;
};

// The route of this window: its window manager for main, cm and install,
// otherwise the host's window controller with the window's id (none
// without a controller: the window manager then).
std::unique_ptr<TabWindowRoute> routeFor(bridge::WindowContext& window, DesktopTabType type,
                                         platform::WindowManager& windowManager, QWidget* topLevel);

// The view: title row (gap for the window buttons, tab strip, action panel)
// and the page view.
class DesktopTab : public QWidget, private TabPageTarget {
  Q_OBJECT
 public:
  // Makes the shell's route; it gets the view as the anchor of its window.
  using RouteFactory = std::function<std::unique_ptr<TabWindowRoute>(QWidget* anchor)>;

  DesktopTab(bridge::WindowContext& window, DesktopTabController& controller,
             DesktopTabOptions options, RouteFactory makeRoute, QWidget* parent = nullptr);
  ~DesktopTab() override;

  DesktopTabShell& shell() { return *shell_; }
  TabStrip& strip() { return *strip_; }
  QWidget* titleArea() const { return titleArea_; }
  QWidget* titleRow() const { return titleRow_; }
  QWidget* divider() const { return divider_; }
  QWidget* overflowButton() const { return overflow_; }
  QWidget* windowButtons() const { return windowButtons_; }
  QStackedWidget* pageView() const { return pageView_; }
  const TabPageList& pageList() const { return pageList_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void jumpToPage(int index) override;
  // Left to right: the buttons in the gap before the tabs; right to left: at
  // the window's end, past the action panel.
  void placeWindowButtons();
  void rebuildPages();
  void readState();
  void updateOverflow();
  void openOverflowList();

  bridge::WindowContext& window_;
  DesktopTabController& controller_;
  std::unique_ptr<DesktopTabShell> shell_;
  QWidget* titleArea_ = nullptr;
  QWidget* titleRow_ = nullptr;
  QWidget* divider_ = nullptr;
  QWidget* windowButtons_ = nullptr;
  QHBoxLayout* titleLine_ = nullptr;
  QHBoxLayout* gestureLine_ = nullptr;
  TabStrip* strip_ = nullptr;
  QWidget* overflow_ = nullptr;
  QStackedWidget* pageView_ = nullptr;
  TabPageList pageList_;
};

}  // namespace tellmora::desktop
