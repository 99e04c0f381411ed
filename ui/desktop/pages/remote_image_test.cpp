// The remote image's painter and layout rules, headless.
#include "desktop/pages/remote_image.h"

#include "models/peer_info.h"
#include "utils/frame_scaler.h"
#include "utils/image.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace tellmora::desktop {
namespace {

// Works on red, green and blue only, so a difference in alpha goes unseen. For example (255, 0, 0)
// against (253, 1, 0) gives 2.
int largestChannelDifference(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                   std::abs(qBlue(a) - qBlue(b))});
}

// Filled at once because a QImage built from a size starts with undefined pixels, and the tests
// compare pixels that nothing painted.
QImage blackCanvas() {
  QImage canvas(64, 64, QImage::Format_RGB32);
  canvas.fill(Qt::black);
  return canvas;
}

// The painter is handed a pointer to this image, so each test keeps it in a local that outlives
// the painting.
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
    // The row test depends on truncation toward zero: -3.9 becomes -3, so rows -6 to 2 are
    // covered. Rounding down to -4 would cover rows -8 to 0 and leave row 0 black.
    utils::ImagePainter{&image, 10.7, -3.9, 2}.paint(painter);
  }
  // (10, -3) at scale 2: device (20, -6) to (28, 2); the scaler's column
  // filter may darken by up to 2 of 255.
  EXPECT_LE(largestChannelDifference(canvas.pixel(23, 0), qRgb(255, 0, 0)), 2);
  // One probe each to the left, below and to the right of the square, two or three pixels clear of
  // its edges so that filtering at the border cannot reach them.
  EXPECT_EQ(canvas.pixel(17, 0), qRgb(0, 0, 0));
  EXPECT_EQ(canvas.pixel(23, 4), qRgb(0, 0, 0));
  EXPECT_EQ(canvas.pixel(31, 0), qRgb(0, 0, 0));
}

TEST(ImagePainterTest, NothingWithoutImageOrWithNaN) {
  const QImage image = redSquare();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const utils::ImagePainter& painter :
       {utils::ImagePainter{nullptr, 0, 0, 1}, utils::ImagePainter{&image, nan, 0, 1},
        utils::ImagePainter{&image, 0, nan, 1}}) {
    QImage canvas = blackCanvas();
    QPainter p(&canvas);
    painter.paint(p);
    // The painter is still in scope at the comparison, so it is ended by hand to finish its work
    // on the canvas first.
    p.end();
    EXPECT_EQ(canvas, blackCanvas());
  }
}

TEST(ImagePainterTest, FilterQualityByScale) {
  using utils::FilterQuality;
  // Pairs on both sides of each switch: 0.0005 away from 1 still counts as unscaled while 0.002
  // does not, and 10 is still medium while 12 is high.
  const struct {
    double scale;
    FilterQuality quality;
  } cases[] = {{1, FilterQuality::none},      {1.0005, FilterQuality::none},
               {0.9995, FilterQuality::none}, {1.002, FilterQuality::medium},
               {0.5, FilterQuality::medium},  {10, FilterQuality::medium},
               {12, FilterQuality::high}};
  for (const auto& c : cases) EXPECT_EQ(utils::filterQualityFor(c.scale), c.quality) << c.scale;
  // An unscaled image is copied pixel for pixel, with no blend at its edges.
  const QImage image = redSquare();
  QImage canvas = blackCanvas();
  {
    QPainter painter(&canvas);
    utils::ImagePainter{&image, 1, 1, 1.0005}.paint(painter);
  }
  // Position (1, 1) makes (1, 1) the first red pixel and column 0 the last black one, so any
  // blending at the edge would change one of the two.
  EXPECT_EQ(canvas.pixel(1, 1), qRgb(255, 0, 0));
  EXPECT_EQ(canvas.pixel(0, 1), qRgb(0, 0, 0));
}

// A smooth frame: neighbouring filters differ by little on it.
QImage gradientFrame(int width, int height) {
  // Red and green rise along one axis each and blue along both, so a shifted, flipped or wrongly
  // scaled frame shows up as a colour difference.
  QImage frame(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(frame.scanLine(y));
    for (int x = 0; x < width; ++x)
      row[x] = qRgb(x * 255 / width, y * 255 / height, (x + y) * 255 / (width + height));
  }
  return frame;
}

// Marks pixels nobody painted. No pixel of the gradient frame has this value: its red ends at
// (width - 1) * 255 / width, which is 254 for a width of 1920.
constexpr QRgb kUntouched = 0xFFFF00FFu;

// The frame painted with QPainter's own smooth filter, for comparison.
QImage paintedByQt(const QImage& frame, QSize canvas, double x, double y, double scale) {
  QImage out(canvas, QImage::Format_RGB32);
  out.fill(kUntouched);
  QPainter painter(&out);
  // Scaling comes before drawing, so the truncated position is multiplied too: y 36.8 at 1000 /
  // 1920 becomes 36 and lands at 18.75.
  painter.scale(scale, scale);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QPointF(std::trunc(x), std::trunc(y)), frame);
  return out;
}

// Scaled frames go through the frame scaler: the same pixels covered as
// QPainter covers, colours within a few steps of its filter, nothing outside.
TEST(ImagePainterTest, ScaledFramesCoverWhatQtCoversWithTheSameColours) {
  // In the fourth case the frame starts at x -350 * 1.37 = -479.5 and ends at 50 * 1.37 = 68.5, so
  // only a strip of about 68 by 109 pixels is seen.
  const struct {
    QSize frame;
    QSize canvas;
    double x, y, scale;
  } cases[] = {
      {{1920, 1080},
       {1000, 600},
       0,
       36.8,
       1000.0 / 1920},                            // a full-screen frame into a small view, in bands
      {{320, 200}, {800, 600}, -10.4, 7.9, 2.5},  // enlarged, cut at the top left
      {{640, 480}, {300, 300}, 13, 20, 0.3},      // below half size: averaged
      {{400, 300}, {500, 400}, -350, -220, 1.37},  // only the bottom right corner shows
      {{64, 48}, {200, 200}, 3, 4, 0.9},
  };
  for (const auto& c : cases) {
    const QImage frame = gradientFrame(c.frame.width(), c.frame.height());
    const QImage expected = paintedByQt(frame, c.canvas, c.x, c.y, c.scale);
    QImage canvas(c.canvas, QImage::Format_RGB32);
    canvas.fill(kUntouched);
    const utils::ImagePainter painter{&frame, c.x, c.y, c.scale};
    {
      QPainter p(&canvas);
      painter.paint(p);
    }
    // Through the scaler, not QPainter's filter.
    QImage direct(c.canvas, QImage::Format_RGB32);
    // The scaler is called directly with the rectangle the painter should arrive at. Exact
    // equality with the canvas then shows that the painter took this path, since another filter
    // would differ by small steps.
    direct.fill(kUntouched);
    const QRectF onto(std::trunc(c.x) * c.scale, std::trunc(c.y) * c.scale,
                      c.frame.width() * c.scale, c.frame.height() * c.scale);
    // The region names the whole image, so here only the frame's own rectangle limits what is
    // written.
    ASSERT_TRUE(utils::scaleFrameInto(direct, frame, onto, QRegion(direct.rect()))) << c.scale;
    EXPECT_EQ(direct, canvas) << c.scale;
    int worst = 0;
    int coverage = 0;
    for (int y = 0; y < c.canvas.height(); ++y) {
      for (int x = 0; x < c.canvas.width(); ++x) {
        const QRgb want = expected.pixel(x, y);
        const QRgb got = canvas.pixel(x, y);
        // Counts pixels that only one of the two painted. Colours are compared just where both
        // did, otherwise the marker colour would swamp the worst difference.
        if ((want == kUntouched) != (got == kUntouched)) ++coverage;
        if (want != kUntouched && got != kUntouched)
          worst = std::max(worst, largestChannelDifference(want, got));
      }
    }
    EXPECT_EQ(coverage, 0) << c.scale;
    EXPECT_LE(worst, 6) << c.scale;
    // The background may leave out what the frame surely covers.
    const QRect covered = painter.coveredPixels();
    ASSERT_FALSE(covered.isEmpty()) << c.scale;
    for (const QPoint corner : {covered.topLeft(), covered.bottomRight()}) {
      // A frame placed partly outside the canvas can have a corner out there, where there is no
      // pixel to read.
      if (canvas.rect().contains(corner)) {
        EXPECT_NE(canvas.pixel(corner), kUntouched) << c.scale;
      }
    }
  }
}

// A widget repaint writes only its update region; a painter with a clip of
// its own or a target of another format goes through QPainter, same result.
TEST(ImagePainterTest, ScaledFramesKeepToTheUpdateRegionAndOtherTargetsStillPaint) {
  // A QWidget needs a QApplication, and there can be only one per process, so an existing one is
  // reused.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    // QApplication keeps references to argc and argv for as long as it lives, which is longer than
    // this test body, hence the statics.
    static int argc = 1;
    static char name[] = "remote_image_test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
  const QImage frame = gradientFrame(640, 360);
  class FrameWidget : public QWidget {
   public:
    explicit FrameWidget(const QImage& frame) : frame_(frame) {
      // Declares that the widget paints all its pixels, so Qt fills no background first. Without
      // it a background fill could change pixel (99, 90) even if the painter drew nothing.
      setAttribute(Qt::WA_OpaquePaintEvent);
    }

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter painter(this);
      utils::ImagePainter{&frame_, 0, 0, 0.5}.paint(painter);
    }

   private:
    const QImage& frame_;
  } widget(frame);
  widget.resize(320, 180);
  QImage target(320, 180, QImage::Format_RGB32);
  target.fill(kUntouched);
  // The region holds columns 0 to 99, so column 99 is the last that may change and column 100 the
  // first that must not.
  widget.render(&target, QPoint(), QRegion(0, 0, 100, 180));
  EXPECT_NE(target.pixel(99, 90), kUntouched);
  EXPECT_EQ(target.pixel(100, 90), kUntouched);

  const QImage expected = paintedByQt(frame, QSize(320, 180), 0, 0, 0.5);
  QImage clipped(320, 180, QImage::Format_RGB32);
  clipped.fill(kUntouched);
  {
    QPainter p(&clipped);
    p.setClipRect(0, 0, 50, 50);
    utils::ImagePainter{&frame, 0, 0, 0.5}.paint(p);
  }
  // Exact equality is expected because the clipped painter falls back to the same QPainter filter
  // as the comparison image; (49, 49) is the last pixel inside the clip.
  EXPECT_EQ(clipped.pixel(49, 49), expected.pixel(49, 49));
  EXPECT_EQ(clipped.pixel(60, 60), kUntouched);
  QImage premultiplied(320, 180, QImage::Format_ARGB32_Premultiplied);
  premultiplied.fill(kUntouched);
  {
    QPainter p(&premultiplied);
    utils::ImagePainter{&frame, 0, 0, 0.5}.paint(p);
  }
  EXPECT_LE(largestChannelDifference(premultiplied.pixel(160, 90), expected.pixel(160, 90)), 1);
}

TEST(ImagePainterTest, FramesAreDecodedIntoAnUnsharedImageOfTheSameSize) {
  std::vector<uint8_t> frame(8 * 4 * 4, 0x40);
  QImage first = *utils::decodeImageFromPixels(frame, 8, 4, utils::PixelFormat::bgra8888);
  // The buffer's address is taken before the image is moved away, to tell later whether the
  // decoder wrote into the same memory.
  const uchar* bits = first.constBits();
  frame.assign(frame.size(), 0x80);
  // The move matters: QImage shares its data between copies, so passing a copy while first still
  // held the data would make it shared and not reusable.
  const QImage reused =
      *utils::decodeImageFromPixels(frame, 8, 4, utils::PixelFormat::bgra8888, std::move(first));
  EXPECT_EQ(reused.constBits(), bits);
  EXPECT_EQ(reused.pixel(7, 3), qRgb(0x80, 0x80, 0x80));
  // Held elsewhere (a painter's copy) or of another size: a new image, the held one untouched.
  const QImage held = reused;
  // The held image is passed as a copy, so its buffer has several owners; writing into it would
  // change what the other holders see.
  const QImage fresh = *utils::decodeImageFromPixels(std::vector<uint8_t>(frame.size(), 0x10), 8, 4,
                                                     utils::PixelFormat::bgra8888, held);
  EXPECT_NE(fresh.constBits(), held.constBits());
  EXPECT_EQ(held.pixel(0, 0), qRgb(0x80, 0x80, 0x80));
  EXPECT_EQ(fresh.pixel(0, 0), qRgb(0x10, 0x10, 0x10));
  // 4 by 8 needs the same 128 bytes as 8 by 4, so this shows that the dimensions decide and not
  // the byte count.
  EXPECT_EQ(utils::decodeImageFromPixels(frame, 4, 8, utils::PixelFormat::bgra8888, fresh)->size(),
            QSize(4, 8));
}

TEST(ImagePainterTest, LargeFramesAreCopiedWhole) {
  // Copied in parts: every byte lands in place, whatever the parts' borders.
  for (const QSize size : {QSize(1920, 1080), QSize(1001, 613), QSize(3840, 2160)}) {
    std::vector<uint8_t> frame(static_cast<std::size_t>(size.width()) * size.height() * 4);
    // The multiplied part alone repeats every 256 bytes. The shifted part adds one every 4096
    // bytes, so a block that lands 4096 bytes off also differs.
    for (std::size_t i = 0; i < frame.size(); ++i)
      frame[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
    const auto image = utils::decodeImageFromPixels(frame, size.width(), size.height(),
                                                    utils::PixelFormat::bgra8888);
    ASSERT_TRUE(image) << size.width();
    // Guards the comparison below from reading past the shorter buffer, and shows that the rows
    // have no padding: 1001 pixels take exactly 4004 bytes.
    ASSERT_EQ(static_cast<std::size_t>(image->sizeInBytes()), frame.size());
    EXPECT_EQ(std::memcmp(image->constBits(), frame.data(), frame.size()), 0)
        << size.width() << "x" << size.height();
  }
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
    // The defaulted comparison covers every field, so members left out of a case are checked too:
    // no bar, and depth 0 for a horizontal bar that stands alone.
    EXPECT_EQ(crossScrollLayout(c.view, c.image), c.layout)
        << c.view.width() << "x" << c.view.height() << " " << c.image.width() << "x"
        << c.image.height();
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
  info.setDisplays(
      {display(-1280, 0, 1280, 720), display(0, 0, 1920, 1080), display(1920, 100, 1024, 768)});
  info.currentDisplay = models::kAllDisplayValue;
  // The union of the three displays: from -1280 to 1920 + 1024 = 2944 across, which is 4224 wide.
  // Its origin is what the positions are measured from.
  const QRectF rect(-1280, 0, 4224, 1080);
  const auto placed = texturePlacements(info, rect, 0.5, QPointF(10, 20));
  ASSERT_EQ(placed.size(), 3U);
  EXPECT_EQ(placed[0], (TexturePlacement{0, QRectF(10, 20, 640, 360)}));
  EXPECT_EQ(placed[1], (TexturePlacement{1, QRectF(650, 20, 960, 540)}));
  // The offset is added after scaling: 10 + (1920 + 1280) * 0.5 = 1610 across and 20 + 100 * 0.5 =
  // 70 down.
  EXPECT_EQ(placed[2], (TexturePlacement{2, QRectF(1610, 70, 512, 384)}));
  EXPECT_TRUE(texturePlacements(info, std::nullopt, 1, {}).empty());
}

TEST(TexturePlacementTest, LinuxScaledDisplaysHalveTheSizeNotThePosition) {
  models::PeerInfo info;
  info.setDisplays({display(0, 0, 1920, 1080, 2), display(1920, 0, 1920, 1080, 2)});
  // Only the second display is shown, yet its placement must carry index 1 of the display list,
  // not its position 0 in the result.
  info.currentDisplay = 1;
  const QRectF rect(0, 0, 1920, 1080);
  info.platform = QStringLiteral("Linux");
  // The position follows the canvas scale alone, 1920 * 0.5 = 960, while the size is also divided
  // by the display's scale: 1920 * 0.5 / 2 = 480.
  EXPECT_EQ(texturePlacements(info, rect, 0.5, {}),
            (std::vector<TexturePlacement>{{1, QRectF(960, 0, 480, 270)}}));
  EXPECT_DOUBLE_EQ(decodedFrameScale(info, 0.5), 0.25);
  // The displays keep their scale of 2, so the changed results come from the platform alone.
  info.platform = QStringLiteral("Windows");
  EXPECT_EQ(texturePlacements(info, rect, 0.5, {}),
            (std::vector<TexturePlacement>{{1, QRectF(960, 0, 960, 540)}}));
  EXPECT_DOUBLE_EQ(decodedFrameScale(info, 0.5), 0.5);
}

}  // namespace
}  // namespace tellmora::desktop
