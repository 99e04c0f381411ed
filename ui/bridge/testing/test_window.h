// Test helpers: a window of a given kind over the stand-in core and host,
// with fixed device values, and a capture of the bridge's log lines.
#pragma once

#include "bridge/platform_ffi.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/log_capture.h"
#include "bridge/window_context.h"
#include "platform/device_info.h"
#include "recording_host.h"

#include <QStringList>

#include <memory>
#include <stdexcept>

namespace tellmora::bridge::testing {

// The values are constants, so a test gives the same result on whatever machine it runs. Both
// flags are read at each call, so a change to one shows in the next read.
class FixedDeviceInfo : public platform::DeviceInfo {
 public:
  QString documentsDirectory() override {
    // A missing directory is reported by an exception, a missing guid below by an empty optional;
    // callers meet both forms.
    if (documentsMissing) throw std::runtime_error("no documents here");
    return QStringLiteral("/home/tester/Documents");
  }
  QString computerName() override { return QStringLiteral("test-mac"); }
  std::optional<QString> systemGuid() override {
    if (guidMissing) return std::nullopt;
    return QStringLiteral("5f1c0a8e-guid");
  }
  QString packageVersion() override { return QStringLiteral("1.3.0"); }
  QString localeName() override { return QStringLiteral("en_US"); }

  bool documentsMissing = false;
  bool guidMissing = false;
};

// The host is a plain pointer and is not owned here. makeWindow moves the library and the clock
// out, so one set of options serves one window.
struct TestWindowOptions {
  int windowId = 0;
  standin::host::RecordingHost* host = nullptr;
  bool documentsMissing = false;
  bool guidMissing = false;
  CoreLibrary library = CoreLibrary::process();
  std::shared_ptr<Clock> clock = nullptr;  // none: the system clock
};

// Not the same text as desktopTypeText: fileTransfer gives "file transfer" here and
// "DesktopType.fileTransfer" there. startWindow starts the bridge with this text, and isMain()
// depends on the exact word "main".
inline QString kindText(DesktopType type) {
  switch (type) {
    case DesktopType::main:
      return QStringLiteral("main");
    case DesktopType::cm:
      return QStringLiteral("cm");
    case DesktopType::remote:
      return QStringLiteral("remote");
    case DesktopType::fileTransfer:
      return QStringLiteral("file transfer");
    case DesktopType::viewCamera:
      return QStringLiteral("view camera");
    case DesktopType::portForward:
      return QStringLiteral("port forward");
    case DesktopType::terminal:
      return QStringLiteral("terminal");
  }
  return {};
}

inline std::unique_ptr<WindowContext> makeWindow(DesktopType type, TestWindowOptions options = {}) {
  WindowSetup setup;
  setup.desktopType = type;
  // The context of a main or cm window has no id, yet the host is attached with options.windowId
  // for every kind. A main window with default options has an empty windowId() and host id 0.
  if (type != DesktopType::main && type != DesktopType::cm) setup.windowId = options.windowId;
  setup.clock = std::move(options.clock);
  setup.library = std::move(options.library);
  if (options.host) setup.host = options.host->attachWindow(kindText(type), options.windowId);
  // Kept as its own type until the flags are set, because setup.device only shows the DeviceInfo
  // interface.
  auto device = std::make_unique<FixedDeviceInfo>();
  device->documentsMissing = options.documentsMissing;
  device->guidMissing = options.guidMissing;
  setup.device = std::move(device);
  return std::make_unique<WindowContext>(std::move(setup));
}

// A window whose bridge has finished PlatformFFI::init.
inline std::unique_ptr<WindowContext> startWindow(DesktopType type,
                                                  TestWindowOptions options = {}) {
  auto window = makeWindow(type, std::move(options));
  await(window->platformFfi().init(kindText(type)));
  return window;
}

}  // namespace tellmora::bridge::testing
