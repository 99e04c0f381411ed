/*
 * Builds one window's context from its setup and takes it down again in a fixed order. The
 * constructor fills gaps in the setup with system defaults and wires the bridge object to the
 * context, the core library and the device values. The destructor empties the slots while all
 * other members still exist.
 */
#include "bridge/window_context.h"

#include "bridge/platform_ffi.h"
#include "platform/device_info.h"

namespace tellmora::bridge {

QString desktopTypeText(DesktopType type) {
  switch (type) {
    case DesktopType::main:
      return QStringLiteral("DesktopType.main");
    case DesktopType::cm:
      return QStringLiteral("DesktopType.cm");
    case DesktopType::remote:
      return QStringLiteral("DesktopType.remote");
    case DesktopType::fileTransfer:
      return QStringLiteral("DesktopType.fileTransfer");
    case DesktopType::viewCamera:
      return QStringLiteral("DesktopType.viewCamera");
    case DesktopType::portForward:
      return QStringLiteral("DesktopType.portForward");
    case DesktopType::terminal:
      return QStringLiteral("DesktopType.terminal");
  }
  return {};
}

WindowContext::WindowContext() : WindowContext(WindowSetup{}) {}

// Members are initialized in the order the class declares them: host_ comes before the channel and
// the window calls that read it, and device_ before the bridge that gets a reference to it.
// PlatformFFI receives *this while windowCalls_ and slots_ are not yet set up, so its constructor
// must not use them.
WindowContext::WindowContext(WindowSetup setup)
    : bootArgs_(std::move(setup.bootArgs)),
      desktopType_(setup.desktopType),
      windowId_(setup.windowId),
      windowType_(setup.windowType),
      clock_(setup.clock ? std::move(setup.clock) : std::make_shared<SystemClock>()),
      host_(std::move(setup.host)),
      device_(setup.device ? std::move(setup.device) : platform::systemDeviceInfo()),
      hostChannel_(std::make_unique<HostPlatformChannel>(host_ ? &host_->channel() : nullptr)),
      platformFfi_(std::make_unique<PlatformFFI>(*this, std::move(setup.library), *device_)),
      windowCalls_(host_ ? host_->windowCalls() : nullptr) {}

WindowContext::~WindowContext() {
  // Newest first: a later slot may use an earlier one while it goes.
  while (!slots_.empty()) {
    // Taken out of the vector before it is destroyed, so a lookup from its destructor no longer
    // finds the dying object.
    SlotPtr last = std::move(slots_.back().object);
    slots_.pop_back();
    last.reset();
  }
}

QuorvexImpl& WindowContext::bind() { return platformFfi_->bind(); }

bool WindowContext::isMain() const { return platformFfi_->isMain(); }

}  // namespace tellmora::bridge
