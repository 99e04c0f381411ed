#include "bridge/window_context.h"

#include "bridge/platform_ffi.h"
#include "platform/device_info.h"

namespace tellmora::bridge {

WindowContext::WindowContext() : WindowContext(WindowSetup{}) {}

WindowContext::WindowContext(WindowSetup setup)
    : desktopType_(setup.desktopType),
      windowId_(setup.windowId),
      host_(std::move(setup.host)),
      device_(setup.device ? std::move(setup.device) : platform::systemDeviceInfo()),
      hostChannel_(std::make_unique<HostPlatformChannel>(host_ ? &host_->channel() : nullptr)),
      platformFfi_(std::make_unique<PlatformFFI>(*this, std::move(setup.library), *device_)),
      windowCalls_(host_ ? host_->windowCalls() : nullptr) {}

WindowContext::~WindowContext() = default;

QuorvexImpl& WindowContext::bind() { return platformFfi_->bind(); }

bool WindowContext::isMain() const { return platformFfi_->isMain(); }

}  // namespace tellmora::bridge
