#include "window_launch.h"

#include "bridge/platform_ffi.h"
#include "bridge/window_context.h"

#include <QJsonDocument>
#include <QLabel>

namespace tellmora {

namespace {

// Indexes of the window types carried in "type".
QString sessionKind(int type) {
  switch (type) {
    case 1:
      return QStringLiteral("remote");
    case 2:
      return QStringLiteral("file transfer");
    case 3:
      return QStringLiteral("view camera");
    case 4:
      return QStringLiteral("port forward");
    case 5:
      return QStringLiteral("terminal");
    default:
      return {};
  }
}

std::optional<bridge::DesktopType> desktopTypeOf(const QString& kind) {
  using bridge::DesktopType;
  if (kind == QLatin1String("main") || kind == QLatin1String("install")) return DesktopType::main;
  if (kind == QLatin1String("cm")) return DesktopType::cm;
  if (kind == QLatin1String("remote")) return DesktopType::remote;
  if (kind == QLatin1String("file transfer")) return DesktopType::fileTransfer;
  if (kind == QLatin1String("view camera")) return DesktopType::viewCamera;
  if (kind == QLatin1String("port forward")) return DesktopType::portForward;
  if (kind == QLatin1String("terminal")) return DesktopType::terminal;
  return std::nullopt;
}

bridge::WindowSetup setupFor(const WindowLaunch& launch, bridge::HostConnection* host) {
  bridge::WindowSetup setup;
  setup.desktopType = desktopTypeOf(launch.kind);
  if (launch.windowId) setup.windowId = launch.windowId;
  if (host) setup.host = host->attachWindow(appTypeOf(launch.kind), launch.windowId);
  return setup;
}

// Placeholder window: starts the bridge for its kind and shows the kind.
class PlaceholderWindow : public LaunchedWindow {
 public:
  PlaceholderWindow(const WindowLaunch& launch, bridge::HostConnection* host)
      : kind_(launch.kind), context_(setupFor(launch, host)) {
    started_ = context_.platformFfi().init(appTypeOf(kind_));
    label_.setText(kind_);
    label_.setWindowTitle(kind_);
    label_.resize(320, 120);
    label_.show();
  }
  QString kind() const override { return kind_; }
  bridge::WindowContext& context() override { return context_; }

 private:
  QString kind_;
  bridge::WindowContext context_;
  bridge::Task<void> started_;
  QLabel label_;
};

}  // namespace

std::optional<WindowLaunch> WindowLaunch::fromArguments(const QStringList& args) {
  WindowLaunch launch;
  if (!args.isEmpty() && args.front() == QLatin1String("multi_window")) {
    if (args.size() < 3) return std::nullopt;
    bool ok = false;
    launch.windowId = args[1].toInt(&ok);
    if (!ok) return std::nullopt;
    if (!args[2].isEmpty()) {
      const auto doc = QJsonDocument::fromJson(args[2].toUtf8());
      if (!doc.isObject()) return std::nullopt;
      launch.sessionArgs = doc.object();
    }
    const auto type = launch.sessionArgs.value(QStringLiteral("type"));
    launch.kind = sessionKind(type.isDouble() ? type.toInt() : -1);
    if (launch.kind.isEmpty()) return std::nullopt;
    launch.sessionArgs.insert(QStringLiteral("windowId"), launch.windowId);
    return launch;
  }
  if (!args.isEmpty() && args.front() == QLatin1String("--cm")) {
    launch.kind = QStringLiteral("cm");
  } else if (args.contains(QLatin1String("--install"))) {
    launch.kind = QStringLiteral("install");
  } else {
    launch.kind = QStringLiteral("main");
  }
  return launch;
}

QString appTypeOf(const QString& kind) {
  return kind == QLatin1String("install") ? QStringLiteral("main") : kind;
}

std::unique_ptr<LaunchedWindow> openWindow(const WindowLaunch& launch, bridge::HostConnection* host) {
  return std::make_unique<PlaceholderWindow>(launch, host);
}

}  // namespace tellmora
