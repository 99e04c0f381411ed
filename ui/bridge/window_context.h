// WindowContext: what is process-wide for one window in the product's design,
// kept per window instead (no globals): the window's kind and id, its bridge
// object (PlatformFFI, which owns the binding), its end of the host channel
// and the platform values it reads. Later layers keep their per-window
// objects beside it.
//
// Loop thread only. Set the kind and id before PlatformFFI::init.
#pragma once

#include "bridge/core_library.h"
#include "bridge/host_channel.h"
#include "platform/device_info.h"

#include <memory>
#include <optional>

namespace tellmora::bridge {

class PlatformFFI;
class QuorvexImpl;

enum class DesktopType { none, main, cm, remote, fileTransfer, viewCamera, portForward, terminal };

struct WindowSetup {
  DesktopType desktopType = DesktopType::none;
  int windowId = 0;  // session windows
  CoreLibrary library = CoreLibrary::process();
  std::unique_ptr<HostWindowServices> host;       // none: a window without a host
  std::unique_ptr<platform::DeviceInfo> device;  // none: the running system
};

class WindowContext {
 public:
  WindowContext();
  explicit WindowContext(WindowSetup setup);
  ~WindowContext();
  WindowContext(const WindowContext&) = delete;
  WindowContext& operator=(const WindowContext&) = delete;

  DesktopType desktopType() const { return desktopType_; }
  int windowId() const { return windowId_; }

  PlatformFFI& platformFfi() { return *platformFfi_; }
  // The window's binding; throws BindingError while there is none.
  QuorvexImpl& bind();
  // True when the bridge was started as "main".
  bool isMain() const;
  HostPlatformChannel& hostChannel() { return *hostChannel_; }
  // The host's texture registries; null without a host.
  HostTextureRegistry* textures() { return host_ ? &host_->textures() : nullptr; }
  platform::DeviceInfo& deviceInfo() { return *device_; }
  // The host's window controller (WindowCalls, host_channel.h); null while
  // the window has none. Set: replaces the host's (tests).
  WindowCalls* windowCalls() const { return windowCalls_; }
  void setWindowCalls(WindowCalls* calls) { windowCalls_ = calls; }
  // The host's services of this window; null without a host.
  HostWindowServices* hostServices() { return host_.get(); }

  // Marks the window's binding as created; false when it already was (a
  // window gets one binding for its whole life, even if creating it failed).
  bool claimBinding() {
    if (bindingClaimed_) return false;
    bindingClaimed_ = true;
    return true;
  }

 private:
  DesktopType desktopType_;
  int windowId_;
  bool bindingClaimed_ = false;
  std::unique_ptr<HostWindowServices> host_;
  std::unique_ptr<platform::DeviceInfo> device_;
  std::unique_ptr<HostPlatformChannel> hostChannel_;
  std::unique_ptr<PlatformFFI> platformFfi_;
  WindowCalls* windowCalls_ = nullptr;
};

}  // namespace tellmora::bridge
