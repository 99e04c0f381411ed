// What App reaches of its host: the method channel "org.tellmora.tellmora/host"
// and the host's texture registries.
//
// The host gives every window its own endpoints (HostWindowServices) when the
// window opens; they live as long as that window. Everything here runs on the
// GUI thread. Replies complete their Task on the event loop; a call the host
// refuses fails its Task with HostCallError.
#pragma once

#include "bridge/task.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <stdexcept>

namespace tellmora::bridge {

inline constexpr char kHostChannelName[] = "org.tellmora.tellmora/host";

class HostCallError : public std::runtime_error {
 public:
  HostCallError(const QString& method, const QString& message)
      : std::runtime_error((method + QStringLiteral(": ") + message).toStdString()), method_(method), message_(message) {}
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
  using MethodHandler = std::function<Task<QVariant>(const QString& method, const QVariant& arguments)>;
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
};

class HostWindowServices {
 public:
  virtual ~HostWindowServices() = default;
  virtual HostMethodChannel& channel() = 0;
  virtual HostTextureRegistry& textures() = 0;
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
