// Which window a set of launch arguments opens, and opening it.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tellmora {

namespace bridge {
class HostConnection;
class WindowContext;
}  // namespace bridge

struct WindowLaunch {
  // "main", "cm", "install", or a session kind: "remote", "file transfer",
  // "view camera", "port forward", "terminal".
  QString kind;
  int windowId = 0;          // session windows only
  QJsonObject sessionArgs;   // session windows only, with "windowId" added

  // Nothing for "multi_window" arguments that name no session kind or do
  // not parse; the instance then stays idle.
  static std::optional<WindowLaunch> fromArguments(const QStringList& args);
};

// One open window with everything it owns.
class LaunchedWindow {
 public:
  virtual ~LaunchedWindow() = default;
  virtual QString kind() const = 0;
  virtual bridge::WindowContext& context() = 0;
};

// The window kind PlatformFFI::init gets: the installer starts as "main".
QString appTypeOf(const QString& kind);

// Opens the window and starts its bridge (PlatformFFI::init runs on the
// event loop from here on). `host` may be null.
std::unique_ptr<LaunchedWindow> openWindow(const WindowLaunch& launch, bridge::HostConnection* host);

}  // namespace tellmora
