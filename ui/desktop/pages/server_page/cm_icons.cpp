// The connection manager's pictures: small single-colour drawings on a
// 24 x 24 grid, filled with the colour asked for.
#include "desktop/pages/server_page/connection_card.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace tellmora::desktop {

namespace {

// Each name maps to an SVG fragment without its outer svg element, which cmIcon adds. Parts
// without a fill inherit white from cmIcon's group; parts marked #000 end as holes. Later elements
// paint over earlier ones, so a black part has to follow the shape it cuts: in "phone_disabled" a
// wide black bar cuts the handset and a thinner bar drawn after it leaves a gap on both sides. The
// table is built on the first call and reused.
const QHash<QString, const char*>& shapes() {
  static const QHash<QString, const char*> table{
      {QStringLiteral("keyboard"),
       R"(<rect x="2" y="6" width="20" height="12" rx="2"/><g fill="#000"><rect x="5" y="9" width="2" height="2"/>)"
       R"(<rect x="9" y="9" width="2" height="2"/><rect x="13" y="9" width="2" height="2"/><rect x="17" y="9" width="2" height="2"/>)"
       R"(<rect x="7" y="13" width="10" height="2"/></g>)"},
      {QStringLiteral("clipboard"),
       R"(<path d="M6 4h3a3 3 0 0 1 6 0h3v18H6z"/><rect x="9" y="2.5" width="6" height="3" rx="1" fill="#000"/>)"},
      {QStringLiteral("audio"),
       R"(<path d="M3 9h4l5-5v16l-5-5H3z"/><path d="M15 8a5 5 0 0 1 0 8v-2a3 3 0 0 0 0-4z"/>)"},
      {QStringLiteral("file"), R"(<path d="M5 20h14v-2H5z"/><path d="M12 3l6 6h-4v7h-4V9H6z"/>)"},
      {QStringLiteral("restart"),
       R"(<path d="M12 4V1L7 6l5 5V7a5 5 0 1 1-5 5H5a7 7 0 1 0 7-8z"/>)"},
      {QStringLiteral("recording"),
       R"(<rect x="2" y="6" width="13" height="12" rx="2"/><path d="M16 10l6-4v12l-6-4z"/>)"},
      {QStringLiteral("chat"),
       R"(<path d="M3 4h18v12H8l-5 4z"/><g fill="#000"><rect x="7" y="9" width="2" height="2"/><rect x="11" y="9" width="2" height="2"/>)"
       R"(<rect x="15" y="9" width="2" height="2"/></g>)"},
      {QStringLiteral("file_transfer"),
       R"(<path d="M4 8l5-5v3h9v4H9v3z"/><path d="M20 16l-5 5v-3H6v-4h9v-3z"/>)"},
      {QStringLiteral("security"),
       R"(<path d="M12 2l8 3v6c0 5-3.5 9.5-8 11-4.5-1.5-8-6-8-11V5z"/>)"},
      {QStringLiteral("call"),
       R"(<path d="M6.6 10.8a15 15 0 0 0 6.6 6.6l2.2-2.2a1 1 0 0 1 1-.25 11 11 0 0 0 3.6.6 1 1 0 0 1 1 1V20a1 1 0 0 1-1 1A17 17 0 0 1 3 4a1 1 0 0 1 1-1h3.5a1 1 0 0 1 1 1c0 1.25.2 2.45.6 3.6a1 1 0 0 1-.25 1z"/>)"},
      {QStringLiteral("call_end"),
       R"(<path d="M2 14c5-5 15-5 20 0l-2.5 3-4-2v-3a12 12 0 0 0-7 0v3l-4 2z"/>)"},
      // The handset of "call", struck through.
      {QStringLiteral("phone_disabled"),
       R"(<path d="M6.6 10.8a15 15 0 0 0 6.6 6.6l2.2-2.2a1 1 0 0 1 1-.25 11 11 0 0 0 3.6.6 1 1 0 0 1 1 1V20a1 1 0 0 1-1 1A17 17 0 0 1 3 4a1 1 0 0 1 1-1h3.5a1 1 0 0 1 1 1c0 1.25.2 2.45.6 3.6a1 1 0 0 1-.25 1z"/>)"
       R"(<path d="M1.6 3.7L3.7 1.6 22.4 20.3 20.3 22.4z" fill="#000"/><path d="M2.3 3.7L3.7 2.3 21.7 20.3 20.3 21.7z"/>)"},
      {QStringLiteral("reply"),
       R"(<path d="M10 9V5l-7 7 7 7v-4c5 0 8.5 1.6 11 5-1-5-4-10-11-11z"/>)"},
      {QStringLiteral("link_off"),
       R"(<path d="M3 4.3L4.3 3 21 19.7 19.7 21z"/><path d="M17 7h-4v2h4a3 3 0 0 1 1 5.8l1.4 1.4A5 5 0 0 0 17 7zM7 17h4v-2H7a3 3 0 0 1-1-5.8L4.6 7.8A5 5 0 0 0 7 17z"/>)"},
      {QStringLiteral("transfer"),
       R"(<path d="M4 8l5-5v3h9v4H9v3z"/><path d="M20 16l-5 5v-3H6v-4h9v-3z"/>)"},
      {QStringLiteral("arrow"), R"(<path d="M4 11h12l-5-5 1.4-1.4L20 12l-7.6 7.4L11 18l5-5H4z"/>)"},
      {QStringLiteral("delete"),
       R"(<path d="M6 7h12l-1 14H7z"/><path d="M4 4h5l1-1h4l1 1h5v2H4z"/>)"},
      {QStringLiteral("create_folder"),
       R"(<path d="M2 5h7l2 2h11v13H2z"/><path d="M15 10h2v2h2v2h-2v2h-2v-2h-2v-2h2z" fill="#000"/>)"},
      {QStringLiteral("rename"),
       R"(<path d="M6 2h8l6 6v14H6z"/><path d="M9 14h6l-2-2 1-1 4 4-4 4-1-1 2-2H9z" fill="#000"/>)"},
  };
  return table;
}

}  // namespace

// The size is in logical pixels. A name that is not in the table gives a null pixmap, so a
// mistyped name shows as a missing picture and raises no error.
QPixmap cmIcon(const QString& name, const QColor& color, int size) {
  const auto found = shapes().constFind(name);
  if (found == shapes().constEnd()) return QPixmap();
  // Parts drawn in black are cut out of the shape.
  const QString svg =
      QStringLiteral(
          R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><g fill="#fff">%1</g></svg>)")
          .arg(QString::fromUtf8(*found));
  QSvgRenderer renderer(svg.toUtf8());
  const qreal ratio = 2;
  // Twice the size in each direction, so 24 becomes 48 x 48 real pixels. A new QImage holds
  // undefined bytes, hence the fill before painting.
  QImage image(QSize(size, size) * ratio, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    // The inner block ends the painter before the loop below reads and rewrites the same image's
    // pixels.
    QPainter painter(&image);
    renderer.render(&painter);
  }
  // White becomes the colour, black a hole.
  for (int y = 0; y < image.height(); ++y) {
    // The cast holds because this format stores one 32-bit QRgb per pixel.
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int alpha = qAlpha(line[x]);
      if (alpha == 0) continue;
      const int keep = alpha * qRed(line[x]) / 255;
      // An opaque white pixel has keep 255, so a colour with alpha 128 lands with 255 * 128 / 255
      // = 128. An opaque black pixel has keep 0 and turns fully transparent.
      const QColor c(color.red(), color.green(), color.blue(), keep * color.alpha() / 255);
      // The colour is built unpremultiplied, while the image's format expects premultiplied
      // values, so it is converted before it is stored.
      line[x] = qPremultiply(c.rgba());
    }
  }
  QPixmap pixmap = QPixmap::fromImage(image);
  // With the ratio set, the 48-pixel pixmap counts as 24 wide in layouts and stays sharp on dense
  // screens.
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

}  // namespace tellmora::desktop
