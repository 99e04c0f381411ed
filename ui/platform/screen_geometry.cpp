#include "platform/screen_geometry.h"

#include <QGuiApplication>
#include <QScreen>

namespace tellmora::platform {

namespace {

ScreenInfo infoOf(const QScreen& screen) {
  return {QRectF(screen.geometry()), QRectF(screen.availableGeometry()), screen.devicePixelRatio()};
}

}  // namespace

std::optional<ScreenInfo> ScreenGeometryQt::windowScreen() {
  const QWidget* top = window_ ? window_->window() : nullptr;
  if (!top) return std::nullopt;
  // A hidden window (a session-only start keeps the main window hidden) still
  // has the screen it would show on.
  const QScreen* screen = top->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  return infoOf(*screen);
}

QList<ScreenInfo> ScreenGeometryQt::screens() {
  QList<ScreenInfo> out;
  for (const QScreen* screen : QGuiApplication::screens()) out << infoOf(*screen);
  return out;
}

}  // namespace tellmora::platform
