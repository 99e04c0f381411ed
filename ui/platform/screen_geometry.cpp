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
  if (!top || !top->isVisible()) return std::nullopt;
  const QScreen* screen = top->screen();
  if (!screen) return std::nullopt;
  return infoOf(*screen);
}

QList<ScreenInfo> ScreenGeometryQt::screens() {
  QList<ScreenInfo> out;
  for (const QScreen* screen : QGuiApplication::screens()) out << infoOf(*screen);
  return out;
}

}  // namespace tellmora::platform
