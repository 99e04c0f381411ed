#include "common/widgets/address_book/tag_painter.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace tellmora::common {
namespace {

QImage painted(const QList<QColor>& colors, double radius, QPointF anchor) {
  QImage image(40, 12, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  TagPainter(colors, radius).paint(painter, anchor);
  return image;
}

QRgb at(const QImage& image, double x, double y) {
  return image.pixel(static_cast<int>(x), static_cast<int>(y));
}

TEST(TagPainter, OneColourIsOneFullCircleLeftOfTheAnchor) {
  const QImage image = painted({Qt::red}, 4, QPointF(30, 0));
  // Centre (25, 4): filled on every side, nothing right of the anchor.
  for (const QPointF p :
       {QPointF(25, 4), QPointF(22.5, 4), QPointF(27.5, 4), QPointF(25, 1.5), QPointF(25, 6.5)}) {
    EXPECT_EQ(at(image, p.x(), p.y()), qRgb(255, 0, 0)) << p.x() << "," << p.y();
  }
  EXPECT_EQ(at(image, 31, 4), qRgb(255, 255, 255));
  EXPECT_EQ(at(image, 25, 10), qRgb(255, 255, 255));
}

TEST(TagPainter, TheFirstColourIsWholeAtTheLeftThenCrescentsWithAGap) {
  // Centres: blue 25, green 20, red 15 (r 4, 5 apart).
  const QImage image = painted({Qt::red, Qt::green, Qt::blue}, 4, QPointF(30, 0));
  const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255),
             white = qRgb(255, 255, 255);
  EXPECT_EQ(at(image, 12.5, 4), red);
  EXPECT_EQ(at(image, 17.5, 4), red);  // red whole, over green's left
  EXPECT_EQ(at(image, 22.5, 4), green);
  EXPECT_EQ(at(image, 27.5, 4), blue);
  // The 1 px gaps: between red's right edge (19) and green's crescent (20),
  // between green's right edge (24) and blue's crescent (25).
  // (antialiasing leaves a trace at the edges)
  const auto nearlyWhite = [](QRgb c) {
    return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200;
  };
  EXPECT_TRUE(nearlyWhite(at(image, 19.5, 4))) << std::hex << at(image, 19.5, 4);
  EXPECT_TRUE(nearlyWhite(at(image, 24.5, 4))) << std::hex << at(image, 24.5, 4);
  EXPECT_EQ(at(image, 31, 4), white);
  if (const QByteArray dir = qgetenv("TAG_PAINTER_PNG"); !dir.isEmpty()) {
    image.scaled(image.size() * 10)
        .save(QString::fromLocal8Bit(dir) + QStringLiteral("/tag_painter.png"));
  }
}

}  // namespace
}  // namespace tellmora::common
