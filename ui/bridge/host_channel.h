// What App reaches of its host: the method channel "org.tellmora.tellmora/host"
// and the host's texture registries.
//
// The host gives every window its own endpoints (HostWindowServices) when the
// window opens; they live as long as that window. Everything here runs on the
// GUI thread. Replies complete their Task on the event loop; a call the host
// refuses fails its Task with HostCallError.
#pragma once

#include "bridge/task.h"

#include <QImage>
#include <QRectF>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tellmora::bridge {

inline constexpr char kHostChannelName[] = "org.tellmora.tellmora/host";

class HostCallError : public std::runtime_error {
 public:
  HostCallError(const QString& method, const QString& message)
      : std::runtime_error((method + QStringLiteral(": ") + message).toStdString()),
        method_(method),
        message_(message) {}
  const QString& method() const { return method_; }
  const QString& message() const { return message_; }

 private:
  QString method_;
  QString message_;
};

// One window's end of the host method channel. Arguments and replies are
// plain values (maps of texts and numbers); an invalid QVariant is "no reply".
class HostMethodChannel {
 public:
  using MethodHandler =
      std::function<Task<QVariant>(const QString& method, const QVariant& arguments)>;
  virtual ~HostMethodChannel() = default;
  virtual Task<QVariant> invokeMethod(const QString& method, const QVariant& arguments) = 0;
  // Calls from the host to this window ("onMouseDelta"); the latest handler wins.
  virtual void setMethodCallHandler(MethodHandler handler) = 0;
};

// The host's texture plugins for one window.
//  - GPU textures: "registerTexture" gives a texture id, "output" the native
//    pointer the core draws into, "unregisterTexture" ends it.
//  - Pixel-buffer textures: created under a key from get_next_texture_key;
//    "pointer" gives the native pointer handed to the core; "close" ends it.
class HostTextureRegistry {
 public:
  virtual ~HostTextureRegistry() = default;
  virtual Task<qint64> registerTexture() = 0;
  virtual Task<quintptr> output(qint64 textureId) = 0;
  virtual Task<void> unregisterTexture(qint64 textureId) = 0;
  virtual Task<qint64> createPixelbufferTexture(qint32 key) = 0;
  virtual Task<quintptr> pixelbufferPointer(qint32 key) = 0;
  virtual Task<void> closePixelbufferTexture(qint32 key) = 0;
  // The last frame the core wrote into a pixel-buffer texture (by the id
  // its creation gave); null before the first one or for an unknown id.
  // Any thread may write meanwhile: the image returned is the caller's.
  virtual QImage pixelbufferImage(qint64 /*textureId*/) { return {}; }
};

// What the host's window controller does to a window by id.
enum class WindowOp {
  show,
  hide,
  focus,
  center,  // on the screen the window is on
  maximize,
  unmaximize,
  minimize,
  restore,  // from minimised
  enterFullScreen,
  leaveFullScreen,
  preventClose,  // a close request only reports WindowEvent::close
  allowClose,
  movable,  // the system may move it (by its title bar)
  unmovable,
};
constexpr const char* windowOpName(WindowOp op) {
  switch (op) {
    case WindowOp::show:
      return "show";
    case WindowOp::hide:
      return "hide";
    case WindowOp::focus:
      return "focus";
    case WindowOp::center:
      return "center";
    case WindowOp::maximize:
      return "maximize";
    case WindowOp::unmaximize:
      return "unmaximize";
    case WindowOp::minimize:
      return "minimize";
    case WindowOp::restore:
      return "restore";
    case WindowOp::enterFullScreen:
      return "enterFullScreen";
    case WindowOp::leaveFullScreen:
      return "leaveFullScreen";
    case WindowOp::preventClose:
      return "preventClose";
    case WindowOp::allowClose:
      return "allowClose";
    case WindowOp::movable:
      return "movable";
    case WindowOp::unmovable:
      return "unmovable";
  }
  return "?";
}

struct WindowStates {
  bool visible = false;
  bool maximized = false;
  bool minimized = false;
  bool fullScreen = false;
  friend bool operator==(const WindowStates&, const WindowStates&) = default;
};

// What a window's listener hears from the controller. `close` is a close
// request of the user; with prevent-close on the window stays.
enum class WindowEvent {
  focus,
  blur,
  maximize,
  unmaximize,
  minimize,
  restore,
  resize,
  move,
  enterFullScreen,
  leaveFullScreen,
  close,
};
constexpr const char* windowEventName(WindowEvent event) {
  switch (event) {
    case WindowEvent::focus:
      return "focus";
    case WindowEvent::blur:
      return "blur";
    case WindowEvent::maximize:
      return "maximize";
    case WindowEvent::unmaximize:
      return "unmaximize";
    case WindowEvent::minimize:
      return "minimize";
    case WindowEvent::restore:
      return "restore";
    case WindowEvent::resize:
      return "resize";
    case WindowEvent::move:
      return "move";
    case WindowEvent::enterFullScreen:
      return "enterFullScreen";
    case WindowEvent::leaveFullScreen:
      return "leaveFullScreen";
    case WindowEvent::close:
      return "close";
  }
  return "?";
}

// A window as the host drives it. In this process the host's windows are
// App's own top-level windows: each window hands its one to the controller
// (WindowCalls::setHostedWindow, cleared before it goes) and reports its
// events through the sink the controller installs (a sink that outlives the
// controller's end does nothing). Frames are logical pixels, top-left corner
// and size.
class HostedWindow {
 public:
  virtual ~HostedWindow() = default;
  // None while the window has no frame (never shown).
  virtual std::optional<QRectF> frame() const = 0;
  virtual void setFrame(const QRectF& frame) = 0;
  virtual void setTitle(const QString& title) = 0;
  virtual WindowStates states() const = 0;
  virtual void apply(WindowOp op) = 0;
  virtual void setEventSink(std::function<void(WindowEvent)> sink) = 0;
};

// The host's multi-window controller as one window sees it: calls between
// the windows of the process, the session windows it opened (ids 1, 2, ...;
// the main window is 0) and operations on any of them by id.
//
// Calls are delivered on the event loop, never inside the caller's own call
// (a call to oneself too); argument and answer are JSON texts, none when the
// target has no handler, has gone, or its handler failed. Every operation
// runs on the GUI thread; one on a window that is not (or no longer) open
// fails with HostCallError.
class WindowCalls {
 public:
  using Answer = std::optional<QString>;
  // A call into this window: method, JSON argument, the sender's window id.
  using Handler = std::function<Task<Answer>(const QString& method, const QString& argumentsJson,
                                             int fromWindowId)>;

  virtual ~WindowCalls() = default;

  virtual Task<Answer> call(int windowId, const QString& method, const QString& argumentsJson) = 0;
  // This window's one handler; a later one replaces it, an empty one removes it.
  virtual void setMethodHandler(Handler handler) = 0;

  // Opens a session window with the JSON argument text (its launch
  // arguments: "multi_window", the new id, that text); gives its id.
  virtual Task<int> createWindow(const QString& argumentsJson) = 0;
  // Ids of the session windows open now, in creation order.
  virtual Task<std::vector<int>> subWindowIds() = 0;
  // Closes a session window: it hears "onDestroy" first, then it goes.
  virtual Task<void> close(int windowId) = 0;

  virtual Task<void> apply(int windowId, WindowOp op) = 0;
  virtual Task<void> setFrame(int windowId, const QRectF& frame) = 0;
  virtual Task<void> setTitle(int windowId, const QString& title) = 0;
  // None when the window has no frame (never shown).
  virtual Task<std::optional<QRectF>> frame(int windowId) = 0;
  virtual Task<WindowStates> states(int windowId) = 0;

  // This window's own top-level window (null when it goes) and the listener
  // of its events (the latest wins).
  virtual void setHostedWindow(HostedWindow* window) = 0;
  virtual void setEventListener(std::function<void(WindowEvent)> listener) = 0;
};

class HostWindowServices {
 public:
  virtual ~HostWindowServices() = default;
  virtual HostMethodChannel& channel() = 0;
  virtual HostTextureRegistry& textures() = 0;
  // The window controller's end for this window; null when the host has none.
  virtual WindowCalls* windowCalls() { return nullptr; }
  // App links of the process: the one the application was opened with
  // (empty: none), and those that arrive while it runs, handed to the latest
  // handler (an empty one removes it; links without a handler are dropped).
  virtual QString openingLink() const { return {}; }
  virtual void setLinkHandler(std::function<void(const QString& link)> handler) { (void)handler; }
};

// The host as App sees it: it attaches every window App opens.
class HostConnection {
 public:
  virtual ~HostConnection() = default;
  virtual std::unique_ptr<HostWindowServices> attachWindow(const QString& kind, int windowId) = 0;
};

enum class SystemWindowTheme { Light, Dark };

// The client of the host channel for one window. Without a channel (a window
// opened without a host) every call completes as if the host gave no reply.
class HostPlatformChannel {
 public:
  explicit HostPlatformChannel(HostMethodChannel* channel);
  ~HostPlatformChannel();
  HostPlatformChannel(const HostPlatformChannel&) = delete;
  HostPlatformChannel& operator=(const HostPlatformChannel&) = delete;

  // "bumpMouse" {"dx", "dy"}: true when the host moved the pointer; no reply is false.
  Task<bool> bumpMouse(int dx, int dy);
  // "terminate": the host ends the application.
  Task<void> terminate();
  // "setWindowTheme" {"themeName": "light" or "dark"}.
  Task<void> changeSystemWindowTheme(SystemWindowTheme theme);
  // "enableNativeRelativeMouseMode" / "disableNativeRelativeMouseMode": while
  // enabled, this window is the one that captured the pointer and receives
  // the host's "onMouseDelta" {"dx", "dy"} calls.
  Task<bool> enableNativeRelativeMouseMode();
  Task<bool> disableNativeRelativeMouseMode();
  void setMouseDeltaHandler(std::function<void(int dx, int dy)> handler);

 private:
  Task<QVariant> call(const QString& method, const QVariant& arguments);

  HostMethodChannel* channel_;
  std::function<void(int, int)> onMouseDelta_;
};

}  // namespace tellmora::bridge
