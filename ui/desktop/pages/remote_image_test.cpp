// The remote image's painter and layout rules, headless.
#include "desktop/pages/remote_image.h"

#include "models/peer_info.h"
#include "utils/image.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <limits>
#include <vector>

namespace tellmora::desktop {
namespace {

QImage blackCanvas() {
  QImage canvas(64, 64, QImage::Format_RGB32);
  canvas.fill(Qt::black);
  return canvas;
}

QImage redSquare() {
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::red);
  return image;
}

TEST(ImagePainterTest, TruncatesThePositionAndScalesFromTheCorner) {
  const QImage image = redSquare();
  QImage canvas = blackCanvas();
  {
    QPainter painter(&canvas);
    utils::ImagePainter{&image, 10.7, -3.9, 2}.paint(painter);
  }
  // (10, -3) at scale 2: device (20, -6) to (28, 2).
  EXPECT_EQ(canvas.pixel(23, 0), qRgb(255, 0, 0));
  EXPECT_EQ(canvas.pixel(17, 0), qRgb(0, 0, 0));
  EXPECT_EQ(canvas.pixel(23, 4), qRgb(0, 0, 0));
  EXPECT_EQ(canvas.pixel(31, 0), qRgb(0, 0, 0));
}

TEST(ImagePainterTest, NothingWithoutImageOrWithNaN) {
  const QImage image = redSquare();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const utils::ImagePainter& painter : {utils::ImagePainter{nullptr, 0, 0, 1}, utils::ImagePainter{&image, nan, 0, 1},
                                             utils::ImagePainter{&image, 0, nan, 1}}) {
    QImage canvas = blackCanvas();
    QPainter p(&canvas);
    painter.paint(p);
    p.end();
    EXPECT_EQ(canvas, blackCanvas());
  }
}

TEST(ImagePainterTest, FilterQualityByScale) {
  using utils::FilterQuality;
  const struct {
    double scale;
    FilterQuality quality;
  } cases[] = {{1, FilterQuality::none},       {1.0005, FilterQuality::none}, {0.9995, FilterQuality::none},
               {1.002, FilterQuality::medium}, {0.5, FilterQuality::medium},  {10, FilterQuality::medium},
               {12, FilterQuality::high}};
  for (const auto& c : cases) EXPECT_EQ(utils::filterQualityFor(c.scale), c.quality) << c.scale;
  // An unscaled image is copied pixel for pixel, with no blend at its edges.
  const QImage image = redSquare();
  QImage canvas = blackCanvas();
  {
    QPainter painter(&canvas);
    utils::ImagePainter{&image, 1, 1, 1.0005}.paint(painter);
  }
  EXPECT_EQ(canvas.pixel(1, 1), qRgb(255, 0, 0));
  EXPECT_EQ(canvas.pixel(0, 1), qRgb(0, 0, 0));
}

TEST(ImagePainterTest, FramesAreDecodedIntoAnUnsharedImageOfTheSameSize) {
  std::vector<uint8_t> frame(8 * 4 * 4, 0x40);
  QImage first = *utils::decodeImageFromPixels(frame, 8, 4, utils::PixelFormat::bgra8888);
  const uchar* bits = first.constBits();
  frame.assign(frame.size(), 0x80);
  const QImage reused = *utils::decodeImageFromPixels(frame, 8, 4, utils::PixelFormat::bgra8888, std::move(first));
  EXPECT_EQ(reused.constBits(), bits);
  EXPECT_EQ(reused.pixel(7, 3), qRgb(0x80, 0x80, 0x80));
  // Held elsewhere (a painter's copy) or of another size: a new image, the held one untouched.
  const QImage held = reused;
  const QImage fresh = *utils::decodeImageFromPixels(std::vector<uint8_t>(frame.size(), 0x10), 8, 4,
                                                     utils::PixelFormat::bgra8888, held);
  EXPECT_NE(fresh.constBits(), held.constBits());
  EXPECT_EQ(held.pixel(0, 0), qRgb(0x80, 0x80, 0x80));
  EXPECT_EQ(fresh.pixel(0, 0), qRgb(0x10, 0x10, 0x10));
  EXPECT_EQ(utils::decodeImageFromPixels(frame, 4, 8, utils::PixelFormat::bgra8888, fresh)->size(), QSize(4, 8));
}

TEST(CrossScrollLayoutTest, SpacersAndBars) {
  const struct {
    QSizeF view;
    QSizeF image;
    CrossScrollLayout layout;
  } cases[] = {
      // As wide as the view: spacer 0, no bar.
      {{1000, 700}, {1000, 500}, {.leftSpacer = 0, .topSpacer = 100}},
      // One pixel wider: a horizontal scroll view and bar.
      {{1000, 700}, {1001, 500}, {.leftSpacer = 0, .topSpacer = 100, .horizontal = true}},
      // 101 wider: half of it, the fraction dropped.
      {{1101, 700}, {1000, 500}, {.leftSpacer = 50, .topSpacer = 100}},
      {{1000, 700}, {1000, 701}, {.leftSpacer = 0, .topSpacer = 0, .vertical = true}},
      // Both: the horizontal view sits in the vertical one.
      {{1000, 700}, {1920, 1080}, {.horizontal = true, .vertical = true, .horizontalDepth = 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crossScrollLayout(c.view, c.image), c.layout) << c.view.width() << "x" << c.view.height() << " "
                                                            << c.image.width() << "x" << c.image.height();
  }
}

models::Display display(double x, double y, int width, int height, double scale = 1) {
  models::Display d;
  d.x = x;
  d.y = y;
  d.width = width;
  d.height = height;
  d.scale = scale;
  return d;
}

TEST(TexturePlacementTest, AllDisplaysRelativeToTheRectangle) {
  models::PeerInfo info;
  info.platform = QStringLiteral("Windows");
  info.setDisplays({display(-1280, 0, 1280, 720), display(0, 0, 1920, 1080), display(1920, 100, 1024, 768)});
  info.currentDisplay = models::kAllDisplayValue;
  const QRectF rect(-1280, 0, 4224, 1080);
  const auto placed = texturePlacements(info, rect, 0.5, QPointF(10, 20));
  ASSERT_EQ(placed.size(), 3U);
  EXPECT_EQ(placed[0], (TexturePlacement{0, QRectF(10, 20, 640, 360)}));
  EXPECT_EQ(placed[1], (TexturePlacement{1, QRectF(650, 20, 960, 540)}));
  EXPECT_EQ(placed[2], (TexturePlacement{2, QRectF(1610, 70, 512, 384)}));
  EXPECT_TRUE(texturePlacements(info, std::nullopt, 1, {}).empty());
}

TEST(TexturePlacementTest, LinuxScaledDisplaysHalveTheSizeNotThePosition) {
  models::PeerInfo info;
  info.setDisplays({display(0, 0, 1920, 1080, 2), display(1920, 0, 1920, 1080, 2)});
  info.currentDisplay = 1;
  const QRectF rect(0, 0, 1920, 1080);
  info.platform = QStringLiteral("Linux");
  EXPECT_EQ(texturePlacements(info, rect, 0.5, {}), (std::vector<TexturePlacement>{{1, QRectF(960, 0, 480, 270)}}));
  EXPECT_DOUBLE_EQ(decodedFrameScale(info, 0.5), 0.25);
  info.platform = QStringLiteral("Windows");
  EXPECT_EQ(texturePlacements(info, rect, 0.5, {}), (std::vector<TexturePlacement>{{1, QRectF(960, 0, 960, 540)}}));
  EXPECT_DOUBLE_EQ(decodedFrameScale(info, 0.5), 0.5);
}

}  // namespace
}  // namespace tellmora::desktop
