// WindowContext: what is process-wide for one window in the product's design,
// kept per window instead (no globals): the window's identity (launch
// arguments, kind, id, window type), its bridge object (PlatformFFI, which
// owns the binding), its end of the host channel, the platform values it
// reads and its clock. Higher layers hang their per-window objects on it
// through typed slots, so the bridge knows none of their types.
//
// Loop thread only. The identity is fixed when the context is made and never
// changes.
#pragma once

#include "bridge/clock.h"
#include "bridge/core_library.h"
#include "bridge/host_channel.h"
#include "consts.h"
#include "platform/device_info.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <vector>

namespace tellmora::bridge {

class PlatformFFI;
class QuorvexImpl;

enum class DesktopType { main, cm, remote, fileTransfer, viewCamera, portForward, terminal };

// "DesktopType." followed by the name.
QString desktopTypeText(DesktopType type);

struct WindowSetup {
  QStringList bootArgs;                    // the launch arguments
  std::optional<DesktopType> desktopType;  // none: the installer
  std::optional<int> windowId;             // session windows
  std::optional<WindowType> windowType;    // session windows
  CoreLibrary library = CoreLibrary::process();
  std::unique_ptr<HostWindowServices> host;      // none: a window without a host
  std::unique_ptr<platform::DeviceInfo> device;  // none: the running system
  std::shared_ptr<Clock> clock;                  // none: the system clock
};

class WindowContext {
 public:
  WindowContext();
  explicit WindowContext(WindowSetup setup);
  ~WindowContext();
  WindowContext(const WindowContext&) = delete;
  WindowContext& operator=(const WindowContext&) = delete;

  const QStringList& bootArgs() const { return bootArgs_; }
  std::optional<DesktopType> desktopType() const { return desktopType_; }
  std::optional<int> windowId() const { return windowId_; }
  std::optional<WindowType> windowType() const { return windowType_; }
  Clock& clock() { return *clock_; }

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

  // The window's object of type T, made on first use (from this context when
  // T takes a WindowContext&, else default-constructed). Slots go in reverse
  // order of creation, before the binding.
  template <class T>
  T& slot() {
    if (T* found = findSlot<T>()) return *found;
    std::unique_ptr<T> made;
    if constexpr (std::is_constructible_v<T, WindowContext&>) {
      made = std::make_unique<T>(*this);
    } else {
      made = std::make_unique<T>();
    }
    T* raw = made.get();
    slots_.push_back(Slot{std::type_index(typeid(T)),
                          SlotPtr(made.release(), [](void* p) { delete static_cast<T*>(p); })});
    return *raw;
  }
  // The window's object of type T, or null while there is none.
  template <class T>
  T* findSlot() {
    const std::type_index type(typeid(T));
    for (const auto& entry : slots_) {
      if (entry.type == type) return static_cast<T*>(entry.object.get());
    }
    return nullptr;
  }

  // Set once the connection manager's window was prepared at start-up.
  bool cmWindowReady = false;
  // Values the translation helpers ask the core for once and keep: the
  // custom-client flag (unknown until asked), the application name (asked
  // again while empty) and the locale name handed to translate.
  std::optional<bool> cachedIsCustomClient;
  QString cachedAppName;
  std::optional<QString> cachedLocaleName;

 private:
  using SlotPtr = std::unique_ptr<void, void (*)(void*)>;
  struct Slot {
    std::type_index type;
    SlotPtr object;
  };

  QStringList bootArgs_;
  std::optional<DesktopType> desktopType_;
  std::optional<int> windowId_;
  std::optional<WindowType> windowType_;
  bool bindingClaimed_ = false;
  std::shared_ptr<Clock> clock_;
  std::unique_ptr<HostWindowServices> host_;
  std::unique_ptr<platform::DeviceInfo> device_;
  std::unique_ptr<HostPlatformChannel> hostChannel_;
  std::unique_ptr<PlatformFFI> platformFfi_;
  WindowCalls* windowCalls_ = nullptr;
  std::vector<Slot> slots_;
};

}  // namespace tellmora::bridge
