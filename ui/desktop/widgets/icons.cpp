/*
 * Renders a named SVG resource into a square pixmap and recolours it, keeping the drawing's
 * transparency. An icon bundles two pixel densities, from which Qt picks.
 */
#include "desktop/widgets/icons.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace tellmora::desktop {

QPixmap iconPixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio) {
  const QString path = QStringLiteral(":/icons/") + name + QStringLiteral(".svg");
  if (!QFile::exists(path) || size <= 0) return {};
  QSvgRenderer renderer(path);
  // Rounded up so a fractional size is not cut: 15 at 1.25 is 18.75, giving 19.
  const int pixels = static_cast<int>(std::ceil(size * devicePixelRatio));
  QPixmap pixmap(pixels, pixels);
  pixmap.fill(Qt::transparent);
  {
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, pixels, pixels));
    // The drawing's shape in the one colour.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pixmap.rect(), color);
  }
  // Set after painting, which therefore works in real pixels.
  pixmap.setDevicePixelRatio(devicePixelRatio);
  return pixmap;
}

QIcon icon(const QString& name, const QColor& color, int size) {
  QIcon result;
  for (const qreal ratio : {1.0, 2.0}) result.addPixmap(iconPixmap(name, color, size, ratio));
  return result;
}

}  // namespace tellmora::desktop
