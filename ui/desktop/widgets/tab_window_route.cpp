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

void systemMove(QWidget* window) {
  if (window && window->windowHandle()) window->windowHandle()->startSystemMove();
}

// The events of a top-level widget, as the window controller reports them.
class WidgetEvents : public QObject {
 public:
  explicit WidgetEvents(QWidget* window) : window_(window) {
    if (window) window->installEventFilter(this);
  }
  TabWindowRoute::Listener listener;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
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
        const auto before = static_cast<QWindowStateChangeEvent*>(event)->oldState();
        const auto now = window_->windowState();
        if ((now & Qt::WindowMinimized) && !(before & Qt::WindowMinimized)) {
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
        return true;
      default:
        break;
    }
    return false;
  }

 private:
  QPointer<QWidget> window_;
};

class WindowManagerRoute : public TabWindowRoute {
 public:
  WindowManagerRoute(platform::WindowManager& windowManager, QWidget* window)
      : windowManager_(windowManager), window_(window), events_(window) {}

  QString name() const override { return QStringLiteral("window manager"); }
  Task<bool> isMaximized() override { return readyTask(windowManager_.isMaximized()); }
  Task<void> setMaximized(bool maximized) override {
    if (maximized) return windowManager_.maximize();
    if (window_) window_->setWindowState(window_->windowState() & ~Qt::WindowMaximized);
    return readyTask();
  }
  Task<bool> isFullScreen() override { return readyTask(window_ && window_->isFullScreen()); }
  Task<void> setFullScreen(bool fullScreen) override {
    if (window_) {
      const auto state = window_->windowState();
      window_->setWindowState(fullScreen ? state | Qt::WindowFullScreen : state & ~Qt::WindowFullScreen);
    }
    return readyTask();
  }
  Task<void> hide() override { return windowManager_.hide(); }
  Task<void> startDragging() override {
    systemMove(window_);
    return readyTask();
  }
  // The window moves only by its title row; nothing to switch here.
  Task<void> setMovable(bool) override { return readyTask(); }
  void setListener(Listener listener) override { events_.listener = std::move(listener); }

 private:
  platform::WindowManager& windowManager_;
  QPointer<QWidget> window_;
  WidgetEvents events_;
};

class WindowControllerRoute : public TabWindowRoute {
 public:
  WindowControllerRoute(bridge::WindowCalls& controller, int windowId, QWidget* window)
      : controller_(controller), windowId_(windowId), window_(window) {}
  ~WindowControllerRoute() override { controller_.setEventListener({}); }

  QString name() const override { return QStringLiteral("window controller"); }
  Task<bool> isMaximized() override {
    Task<bridge::WindowStates> read = controller_.states(windowId_);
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
    return controller_.apply(windowId_, fullScreen ? WindowOp::enterFullScreen : WindowOp::leaveFullScreen);
  }
  Task<void> hide() override { return controller_.apply(windowId_, WindowOp::hide); }
  // The controller has no pointer move of its own: the window may move, and
  // its top-level widget follows the pointer.
  Task<void> startDragging() override {
    systemMove(window_);
    return controller_.apply(windowId_, WindowOp::movable);
  }
  Task<void> setMovable(bool movable) override {
    return controller_.apply(windowId_, movable ? WindowOp::movable : WindowOp::unmovable);
  }
  void setListener(Listener listener) override { controller_.setEventListener(std::move(listener)); }

 private:
  bridge::WindowCalls& controller_;
  int windowId_;
  QPointer<QWidget> window_;
};

}  // namespace

std::unique_ptr<TabWindowRoute> makeWindowManagerRoute(platform::WindowManager& windowManager, QWidget* window) {
  return std::make_unique<WindowManagerRoute>(windowManager, window);
}

std::unique_ptr<TabWindowRoute> makeWindowControllerRoute(bridge::WindowCalls& controller, int windowId,
                                                          QWidget* window) {
  return std::make_unique<WindowControllerRoute>(controller, windowId, window);
}

}  // namespace tellmora::desktop
