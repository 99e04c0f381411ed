// The quality monitor over a grey remote image, fed by a session on the
// stand-in core: six rows at the top right, the translucent dark box, the
// delay in green; hidden while the session's toggle is off.
#include "desktop/widgets/quality_monitor.h"

#include "bridge/quorvex_impl.h"
#include "bridge/testing/test_window.h"
#include "common/widgets/app_fonts.h"
#include "common/widgets/testing/screenshot_window.h"
#include "models/model.h"
#include "models/testing/hub_testing.h"
#include "standin_core.h"
#include "testing/screenshot.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPixmap>

#include <cstdlib>

namespace tellmora {
namespace {

using bridge::testing::await;
using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using tellmora::testing::grabWindow;
using tellmora::testing::probeAt;
using tellmora::testing::saveScreenshot;

using tellmora::common::testing::channelDistance;

// Allows two steps per colour channel for rounding in the blend, but alpha must match exactly.
bool near(QRgb a, QRgb b) { return channelDistance(a, b) <= 2 && qAlpha(a) == qAlpha(b); }

// Starts a fresh session for each test. The show option is off at first, so a test that wants the
// box must toggle it and then have the model check it.
class QualityMonitorViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tellmora::testing::guiApp();
    ensureAppFonts();
    standin::reset();
    // A clock fixed at zero keeps real time out of the figures.
    standin::setQualityClock([] { return int64_t{0}; });
    window = bridge::testing::startWindow(bridge::DesktopType::remote,
                                          bridge::testing::TestWindowOptions{.windowId = 1});
    models::testing::initSharedStates(*window, QStringLiteral("p1"));
    hub = std::make_unique<models::FFI>(*window);
    hub->start(QStringLiteral("p1"));
    ASSERT_TRUE(pumpUntil([&] { return hub->ffiModel->peerInfo().infoReceived(); }));
  }
  void TearDown() override {
    pumpPending();
    // The hub was built on the window, so it goes first.
    hub.reset();
    window.reset();
    standin::reset();
  }
  // Posts one status event and pumps until the model has an fps value. The fps field is itself
  // JSON inside a string, hence the doubly quoted braces. Call it through a started session only,
  // as it needs the session id.
  void report() {
    standin::postSessionEvent(
        models::testing::bytesOf(hub->sessionId()),
        R"({"name":"update_quality_status","speed":"1.52kB/s","fps":"{\"0\":30}","delay":"12","target_bitrate":"2000","codec_format":"VP9","chroma":"4:2:0"})");
    ASSERT_TRUE(pumpUntil([&] { return hub->qualityMonitorModel->data().fps.has_value(); }));
  }

  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<models::FFI> hub;
};

TEST_F(QualityMonitorViewTest, SixRowsAtTheTopRightOfAGreyImage) {
  const QUuid sid = hub->sessionId();
  // This flips the option rather than setting it, so a second call would turn the box off again.
  await(hub->bind().sessionToggleOption(sid, QStringLiteral("show-quality-monitor")));
  await(hub->qualityMonitorModel->checkShowQualityMonitor(sid));
  report();

  constexpr QRgb kGrey = 0xFF808080;
  QPixmap grey(480, 300);
  grey.fill(QColor::fromRgba(kGrey));
  QLabel image;
  image.setPixmap(grey);
  image.setFixedSize(grey.size());
  image.setWindowTitle(QStringLiteral("Quality monitor"));
  // The label is the parent and deletes the monitor; the monitor's size is already set by its
  // constructor, so move() can use its width.
  auto* monitor = new QualityMonitor(*hub->qualityMonitorModel, &image);
  monitor->move(image.width() - monitor->width() - 10, 10);
  image.move(200, 200);
  const QImage shot = grabWindow(&image);
  saveScreenshot(shot, QStringLiteral("quality_monitor"));

  ASSERT_TRUE(monitor->isVisible());
  EXPECT_LE(monitor->width(), 200);
  EXPECT_EQ(monitor->y(), 10);
  // right() is the last pixel inside: the box starts at 480 - 200 - 10 = 270 and ends at 469, and
  // 480 - 469 - 1 = 10.
  EXPECT_EQ(image.width() - monitor->geometry().right() - 1, 10);
  // The dark box at alpha 150 over the grey image, and the grey around it.
  const QColor box = QualityMonitor::backgroundColor();
  EXPECT_EQ(box.rgb() | 0xFF000000u, 0xFF212121u);
  EXPECT_EQ(box.alpha(), 150);
  // Source-over blending with 127 added to round to nearest: (33 * 150 + 128 * 105 + 127) / 255 =
  // 72. The probe at (3, 3) lies within the padding of 8, where no text is drawn.
  const int blended = (0x21 * 150 + 0x80 * 105 + 127) / 255;
  EXPECT_TRUE(near(probeAt(shot, &image, monitor, QPoint(3, 3)), qRgb(blended, blended, blended)))
      << std::hex << probeAt(shot, &image, monitor, QPoint(3, 3));
  EXPECT_EQ(probeAt(shot, &image, &image, QPoint(monitor->x() - 3, monitor->y() + 3)), kGrey);
  EXPECT_EQ(
      probeAt(shot, &image, &image, QPoint(monitor->x() + 3, monitor->geometry().bottom() + 3)),
      kGrey);
  // A green pixel in the value of the third row ("Delay").
  const int row = (monitor->height() - 2 * QualityMonitor::kPadding) / QualityMonitor::kRowCount;
  // Two rows lie above the third; row equals the widget's own line height, since its height is the
  // padding plus six lines.
  const int top = QualityMonitor::kPadding + 2 * row;
  int green = 0;
  for (int y = top; y < top + row; ++y) {
    for (int x = monitor->width() / 2; x < monitor->width() - QualityMonitor::kPadding; ++x) {
      const QRgb px = probeAt(shot, &image, monitor, QPoint(x, y));
      // White, grey and the box have equal channels, so a lead of 40 over both red and blue
      // singles out the green text, even where smoothed edges mix it with the box.
      green += qGreen(px) > qRed(px) + 40 && qGreen(px) > qBlue(px) + 40;
    }
  }
  EXPECT_GT(green, 0);
  // Labels are light grey, values white: the first row holds both.
  int light = 0;
  for (int x = QualityMonitor::kPadding; x < monitor->width() - QualityMonitor::kPadding; ++x) {
    for (int y = QualityMonitor::kPadding; y < QualityMonitor::kPadding + row; ++y) {
      // The blended box is about 72, labels are 210 and white is 255, so 180 counts text but not
      // background.
      light += qGray(probeAt(shot, &image, monitor, QPoint(x, y))) > 180;
    }
  }
  EXPECT_GT(light, 0);
}

TEST_F(QualityMonitorViewTest, HiddenWhileTheToggleIsOffAndFontsShrinkNoFurtherThan12) {
  // Figures are present before the box is made, so only the show flag can keep it hidden.
  report();
  QLabel image;
  image.resize(300, 200);
  // Declared after its parent so that it is destroyed first; the label would otherwise try to
  // delete an object on the stack.
  QualityMonitor monitor(*hub->qualityMonitorModel, &image);
  EXPECT_FALSE(monitor.isVisible());
  // Showing a parent does not show a child that was explicitly hidden, as follow() did here.
  image.show();
  EXPECT_FALSE(monitor.isVisible());
  const QUuid sid = hub->sessionId();
  await(hub->bind().sessionToggleOption(sid, QStringLiteral("show-quality-monitor")));
  await(hub->qualityMonitorModel->checkShowQualityMonitor(sid));
  EXPECT_TRUE(monitor.isVisible());

  QFont font = monitor.font();
  EXPECT_EQ(QualityMonitor::fittedPixelSize(font, QStringLiteral("FPS"), 86),
            QualityMonitor::kFontSize);
  const QString wide = QStringLiteral("Target Bitrate");
  font.setPixelSize(QualityMonitor::kFontSize);
  const int natural = QFontMetrics(font).horizontalAdvance(wide);
  // One pixel less than the text needs at 14, so the first size tried must fail.
  const int fitted = QualityMonitor::fittedPixelSize(font, wide, natural - 1);
  EXPECT_LT(fitted, QualityMonitor::kFontSize);
  EXPECT_GE(fitted, QualityMonitor::kMinFontSize);
  // No size fits 5 pixels, which reaches the fallback.
  EXPECT_EQ(QualityMonitor::fittedPixelSize(font, wide, 5), QualityMonitor::kMinFontSize);
}

}  // namespace
}  // namespace tellmora
