// The stand-in host's method channel and texture registries: every window App
// opens gets its own endpoints, which record each call in order and answer
// from a script (a reply value, a refusal, no reply).
//
// "onMouseDelta" goes only to the window that enabled native relative mouse
// mode last and has not disabled it (the window that captured the pointer).
// With a window host, every window's services carry its controller end. App
// links: one opening link for every window, received links to the latest
// handler. GUI thread only.
#pragma once

#include "bridge/host_channel.h"

#include <functional>

#include <QString>
#include <QVariant>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace standin::host {

class WindowHost;

struct HostCall {
  QString window;  // "<kind>" or "<kind>,<id>"
  QString method;
  QVariant arguments;
};

class RecordingHost : public tellmora::bridge::HostConnection {
 public:
  RecordingHost();
  ~RecordingHost() override;

  std::unique_ptr<tellmora::bridge::HostWindowServices> attachWindow(const QString& kind,
                                                                     int windowId) override;

  // Channel calls of every window, in order.
  const std::vector<HostCall>& calls() const { return calls_; }
  std::vector<QString> methods() const;
  void clear() { calls_.clear(); }

  // Script for a channel method: a reply value (default: true for the
  // relative-mouse-mode calls; "bumpMouse" moves the pointer with QCursor and
  // answers false where it cannot: offscreen, Wayland; none otherwise), or a
  // refusal with an error text.
  void replyWith(const QString& method, QVariant value);
  void refuse(const QString& method, QString message);

  // Texture registries: a refused operation ("registerTexture", "output",
  // "unregisterTexture", "createPixelbufferTexture", "pixelbufferPointer",
  // "closePixelbufferTexture") fails its task with HostCallError.
  void refuseTexture(const QString& operation, QString message);
  // Open textures: GPU texture ids and pixel-buffer keys of all windows.
  std::size_t openGpuTextures() const { return gpuTextures_.size(); }
  std::size_t openPixelbufferTextures() const { return pixelbuffers_.size(); }

  // Sends "onMouseDelta" {"dx", "dy"} to the window holding the pointer;
  // false when none does.
  bool sendMouseDelta(int dx, int dy);
  // Any call to the window holding the pointer, as the host would make it;
  // the handler's reply (none when no window holds it).
  std::optional<QVariant> callPointerWindow(const QString& method, const QVariant& arguments);
  // The window that captured the pointer ("" when none).
  QString pointerWindow() const;

  // Capturing mode (off unless the host program turns it on): on
  // "enableNativeRelativeMouseMode" the focused top-level window really
  // captures the pointer: hidden over it, put back at its centre after each
  // motion (QCursor::setPos) and each motion sent as "onMouseDelta". The
  // answer is false where the pointer cannot be put back (offscreen,
  // Wayland), without a focused window, or while another window holds it.
  // "disableNativeRelativeMouseMode" releases it.
  void setCapturing(bool on);
  int attachedWindows() const { return static_cast<int>(windows_.size()); }

  // Windows attached from now on reach this controller; it must outlive them.
  void setWindowHost(WindowHost* windows) { windowHost_ = windows; }
  // Runs on the first "terminate" only, in a turn of its own; later ones
  // are recorded and answered as ever.
  void setTerminateAction(std::function<void()> action) { terminate_ = std::move(action); }

  void setOpeningLink(QString link) { openingLink_ = std::move(link); }
  // False when no window listens for links.
  bool deliverLink(const QString& link);

 private:
  class Window;
  friend class Window;
  tellmora::bridge::Task<QVariant> invoke(Window& window, const QString& method,
                                          const QVariant& arguments);
  template <typename T>
  tellmora::bridge::Task<T> texture(const QString& operation, T value);
  quintptr newBuffer();

  WindowHost* windowHost_ = nullptr;
  std::function<void()> terminate_;
  bool terminated_ = false;
  QString openingLink_;
  Window* linkWindow_ = nullptr;
  std::function<void(const QString&)> linkHandler_;
  std::vector<HostCall> calls_;
  std::map<QString, QVariant> replies_;
  std::map<QString, QString> refusals_;
  std::map<QString, QString> textureRefusals_;
  std::vector<Window*> windows_;
  Window* pointerOwner_ = nullptr;
  class Capture;
  bool capturing_ = false;
  std::unique_ptr<Capture> capture_;
  bool startCapture();
  void releaseCapture();
  qint64 nextTextureId_ = 1;
  std::map<qint64, quintptr> gpuTextures_;
  std::map<qint32, quintptr> pixelbuffers_;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> buffers_;
};

}  // namespace standin::host
