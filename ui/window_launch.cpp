#include "window_launch.h"

#include "bridge/quorvex_impl.h"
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

// Placeholder window: binds the core for its window and shows its kind.
class PlaceholderWindow : public LaunchedWindow {
 public:
  explicit PlaceholderWindow(const WindowLaunch& launch) : kind_(launch.kind) {
    binding_ = std::make_unique<bridge::QuorvexImpl>(context_, bridge::CoreLibrary::process());
    label_.setText(kind_);
    label_.setWindowTitle(kind_);
    label_.resize(320, 120);
    label_.show();
  }
  QString kind() const override { return kind_; }

 private:
  QString kind_;
  bridge::WindowContext context_;
  std::unique_ptr<bridge::QuorvexImpl> binding_;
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

std::unique_ptr<LaunchedWindow> openWindow(const WindowLaunch& launch) {
  return std::make_unique<PlaceholderWindow>(launch);
}

}  // namespace tellmora
