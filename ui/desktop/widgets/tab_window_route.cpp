/*
 * Gives a tabbed window one interface for maximizing, full screen, hiding, dragging and window
 * events, with two implementations behind it. One works on the top-level Qt widget that holds an
 * anchor widget, together with the platform window manager, and gets its events from a Qt event
 * filter. The other sends requests with a window id to a controller and hands the listener to it,
 * touching the widget just to start a drag. Both look the top-level widget up from the anchor at
 * each use. The two factory functions at the end choose the implementation.
 */
#include "desktop/widgets/tab_window_route.h"

#include "platform/window_manager.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>
#include <QWindowStateChangeEvent>

namespace tellmora::desktop {

using bridge::readyTask;
using bridge::Task;
using bridge::WindowEvent;
using bridge::WindowOp;

namespace {

// The top-level widget `anchor` is in (the anchor may be placed later).
QWidget* topLevelOf(const QPointer<QWidget>& anchor) { return anchor ? anchor->window() : nullptr; }

// windowHandle() is null until the widget has a native window, so a drag asked for before that
// does nothing.
void systemMove(QWidget* window) {
  if (window && window->windowHandle()) window->windowHandle()->startSystemMove();
}

// The events of the top-level widget of `anchor`, as the window controller
// reports them; follows the anchor when it moves into another window.
class WidgetEvents : public QObject {
 public:
  explicit WidgetEvents(QWidget* anchor) : anchor_(anchor) {
    if (anchor) anchor->installEventFilter(this);
    // The anchor may already sit in a window, in which case no later parent change would report
    // it.
    follow();
  }
  TabWindowRoute::Listener listener;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Handled before the listener check below, so the window is tracked even while no listener is
    // set.
    if (watched == anchor_ &&
        (event->type() == QEvent::ParentChange || event->type() == QEvent::Show))
      follow();
    // Without a listener a close event also passes through here, and Qt then closes the window as
    // usual.
    if (watched != window_ || !listener) return false;
    switch (event->type()) {
      case QEvent::WindowActivate:
        listener(WindowEvent::focus);
        break;
      case QEvent::WindowDeactivate:
        listener(WindowEvent::blur);
        break;
      case QEvent::Move:
        listener(WindowEvent::move);
        break;
      case QEvent::Resize:
        listener(WindowEvent::resize);
        break;
      case QEvent::WindowStateChange: {
        // The event carries just the old state; the new one is read from the widget. At most one
        // event is reported per change, and full screen is tested first: from maximized to
        // maximized plus full screen gives enterFullScreen alone. Coming back from minimized
        // matches no branch and reports nothing.
        const auto before = static_cast<QWindowStateChangeEvent*>(event)->oldState();
        const auto now = window_->windowState();
        if ((now & Qt::WindowFullScreen) != (before & Qt::WindowFullScreen)) {
          listener(now & Qt::WindowFullScreen ? WindowEvent::enterFullScreen
                                              : WindowEvent::leaveFullScreen);
        } else if ((now & Qt::WindowMinimized) && !(before & Qt::WindowMinimized)) {
          listener(WindowEvent::minimize);
        } else if ((now & Qt::WindowMaximized) && !(before & Qt::WindowMaximized)) {
          listener(WindowEvent::maximize);
        } else if (!(now & Qt::WindowMaximized) && (before & Qt::WindowMaximized)) {
          listener(WindowEvent::unmaximize);
        }
        break;
      }
      case QEvent::Close:
        // The shell closes by hiding; the window itself stays.
        event->ignore();
        listener(WindowEvent::close);
        // Returning true keeps the event from the widget, so its closeEvent() does not run; the
        // ignored event tells Qt to leave the window open.
        return true;
      default:
        break;
    }
    // The other events are only observed and still reach the widget, after the listener has run.
    return false;
  }

 private:
  void follow() {
    QWidget* top = topLevelOf(anchor_);
    if (top == window_) return;
    if (window_) window_->removeEventFilter(this);
    window_ = top;
    // An anchor that is itself the top level already has the filter from the constructor.
    if (window_ && window_ != anchor_) window_->installEventFilter(this);
  }

  QPointer<QWidget> anchor_;
  QPointer<QWidget> window_;
};

class WindowManagerRoute : public TabWindowRoute {
 public:
  WindowManagerRoute(platform::WindowManager& windowManager, QWidget* anchor)
      : windowManager_(windowManager), anchor_(anchor), events_(anchor) {}

  QString name() const override { return QStringLiteral("window manager"); }
  Task<bool> isMaximized() override { return readyTask(windowManager_.isMaximized()); }
  Task<void> setMaximized(bool maximized) override {
    if (maximized) return windowManager_.maximize();
    // Clears the maximized bit alone, so a full-screen or minimized bit stays as it was. Without a
    // window the task still completes.
    if (QWidget* window = topLevelOf(anchor_))
      window->setWindowState(window->windowState() & ~Qt::WindowMaximized);
    return readyTask();
  }
  Task<bool> isFullScreen() override {
    QWidget* window = topLevelOf(anchor_);
    return readyTask(window && window->isFullScreen());
  }
  Task<void> setFullScreen(bool fullScreen) override {
    if (QWidget* window = topLevelOf(anchor_)) {
      const auto state = window->windowState();
      // Changes one bit and keeps the rest: a maximized window that enters full screen still has
      // its maximized bit on leaving, and so returns to maximized.
      window->setWindowState(fullScreen ? state | Qt::WindowFullScreen
                                        : state & ~Qt::WindowFullScreen);
    }
    return readyTask();
  }
  Task<void> hide() override { return windowManager_.hide(); }
  Task<void> startDragging() override {
    systemMove(topLevelOf(anchor_));
    return readyTask();
  }
  // The window moves only by its title row; nothing to switch here.
  Task<void> setMovable(bool) override { return readyTask(); }
  void setListener(Listener listener) override { events_.listener = std::move(listener); }

 private:
  platform::WindowManager& windowManager_;
  QPointer<QWidget> anchor_;
  WidgetEvents events_;
};

class WindowControllerRoute : public TabWindowRoute {
 public:
  WindowControllerRoute(bridge::WindowCalls& controller, int windowId, QWidget* anchor)
      : controller_(controller), windowId_(windowId), anchor_(anchor) {}
  // Drops the listener with the route, so the controller must outlive it.
  ~WindowControllerRoute() override { controller_.setEventListener({}); }

  QString name() const override { return QStringLiteral("window controller"); }
  Task<bool> isMaximized() override {
    Task<bridge::WindowStates> read = controller_.states(windowId_);
    // After the wait only the local states are read, no member of the route.
    const bridge::WindowStates states = co_await std::move(read);
    co_return states.maximized;
  }
  Task<void> setMaximized(bool maximized) override {
    return controller_.apply(windowId_, maximized ? WindowOp::maximize : WindowOp::unmaximize);
  }
  Task<bool> isFullScreen() override {
    Task<bridge::WindowStates> read = controller_.states(windowId_);
    const bridge::WindowStates states = co_await std::move(read);
    co_return states.fullScreen;
  }
  Task<void> setFullScreen(bool fullScreen) override {
    return controller_.apply(windowId_,
                             fullScreen ? WindowOp::enterFullScreen : WindowOp::leaveFullScreen);
  }
  Task<void> hide() override { return controller_.apply(windowId_, WindowOp::hide); }
  // The controller has no pointer move of its own: the window may move, and
  // its top-level widget follows the pointer.
  Task<void> startDragging() override {
    systemMove(topLevelOf(anchor_));
    // The returned task covers the controller's request, not the drag, which was started just
    // before.
    return controller_.apply(windowId_, WindowOp::movable);
  }
  Task<void> setMovable(bool movable) override {
    return controller_.apply(windowId_, movable ? WindowOp::movable : WindowOp::unmovable);
  }
  void setListener(Listener listener) override {
    controller_.setEventListener(std::move(listener));
  }

 private:
  bridge::WindowCalls& controller_;
  int windowId_;
  QPointer<QWidget> anchor_;
};

}  // namespace

// The window manager is kept by reference and must outlive the route. The widget is held weakly:
// once it is deleted, full screen reads as false and drags do nothing.
std::unique_ptr<TabWindowRoute> makeWindowManagerRoute(platform::WindowManager& windowManager,
                                                       QWidget* window) {
  return std::make_unique<WindowManagerRoute>(windowManager, window);
}

std::unique_ptr<TabWindowRoute> makeWindowControllerRoute(bridge::WindowCalls& controller,
                                                          int windowId, QWidget* window) {
  return std::make_unique<WindowControllerRoute>(controller, windowId, window);
}

}  // namespace tellmora::desktop
