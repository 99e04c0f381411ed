// How a tabbed window acts on its own window. The process's own windows (the
// main window, the connection manager, the installer) go through their
// window manager; session windows go through the host's window controller
// with the window id the process was started with. Both give the same
// operations and the same window events, so the shell never asks which one
// it has (tests read name()).
//
// Loop thread of the window only. A route lives as long as its shell.
#pragma once

#include "bridge/host_channel.h"
#include "bridge/task.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace tellmora::platform {
class WindowManager;
}

namespace tellmora::desktop {

class TabWindowRoute {
 public:
  using Listener = std::function<void(bridge::WindowEvent)>;
  virtual ~TabWindowRoute() = default;

  // "window manager" or "window controller".
  virtual QString name() const = 0;
  virtual bridge::Task<bool> isMaximized() = 0;
  virtual bridge::Task<void> setMaximized(bool maximized) = 0;
  virtual bridge::Task<bool> isFullScreen() = 0;
  virtual bridge::Task<void> setFullScreen(bool fullScreen) = 0;
  virtual bridge::Task<void> hide() = 0;
  // Moves the window with the pointer until the button goes up.
  virtual bridge::Task<void> startDragging() = 0;
  virtual bridge::Task<void> setMovable(bool movable) = 0;
  // The one listener of the window's events; an empty one removes it.
  virtual void setListener(Listener listener) = 0;
};

// The process's own window: its window manager, and the top-level widget
// that `anchor` is in (when it is placed) for what the manager does not offer
// (leaving maximised and full screen, the pointer move, the events; a close
// request of that widget is turned into the close event).
std::unique_ptr<TabWindowRoute> makeWindowManagerRoute(platform::WindowManager& windowManager,
                                                       QWidget* anchor);

// A session window through the host's window controller; the top-level
// widget of `anchor` follows the pointer when dragged.
std::unique_ptr<TabWindowRoute> makeWindowControllerRoute(bridge::WindowCalls& controller,
                                                          int windowId, QWidget* anchor);

}  // namespace tellmora::desktop
