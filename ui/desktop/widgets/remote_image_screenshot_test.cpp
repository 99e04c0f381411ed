// The stand-in's 1920 × 1080 test pattern through the real frame path, in a
// 1000 × 600 view painted as the remote page paints it: the image painter at
// the canvas geometry, then the cursor painter. Three view styles.
#include "bridge/testing/test_window.h"
#include "models/cursor_model.h"
#include "models/model.h"
#include "models/testing/hub_testing.h"
#include "standin_core.h"
#include "testing/screenshot.h"
#include "utils/image.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QWidget>

#include <cmath>
#include <cstdlib>

namespace tellmora {
namespace {

using bridge::testing::await;
using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using tellmora::testing::grabWindow;
using tellmora::testing::probe;
using tellmora::testing::saveScreenshot;

// Shows wherever the image does not cover the view.
constexpr QRgb kBackground = 0xFF303030;

// A view of the canvas area only: the window adds the canvas margins.
class RemoteImageView : public QWidget, public models::CanvasView {
 public:
  explicit RemoteImageView(models::FFI& hub) : hub_(hub) { setFixedSize(1000, 600); }
  QSizeF logicalSize() const override {
    const auto& c = *hub_.canvasModel;
    return {width() + c.leftToEdge() + c.rightToEdge(),
            height() + c.topToEdge() + c.bottomToEdge()};
  }
  double devicePixelRatio() const override { return 1; }
  double topPadding() const override { return 0; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(kBackground));
    const auto& canvas = *hub_.canvasModel;
    const auto& image = hub_.imageModel->image();
    // The canvas offset is in view pixels; dividing by the scale turns it into image pixels, the
    // unit in which the painter takes it. Before the first frame the image pointer is null.
    utils::ImagePainter{image ? &*image : nullptr, canvas.x / canvas.scale, canvas.y / canvas.scale,
                        canvas.scale}
        .paint(painter);
    // Painted after the image so that the cursor lies on top.
    models::paintCursor(painter, hub_, false);
  }

 private:
  models::FFI& hub_;
};

// Runs a session against a simulated peer and waits for its first frame, so each test starts with
// an image. The peer must be set before the session starts, as its display and cursor come from
// there.
class RemoteImageScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tellmora::testing::guiApp();
    standin::reset();
    standin::SimulatedPeer peer;
    peer.displays = {standin::DisplaySize{1920, 1080}};
    // An 8 × 8 red cursor with its hotspot at (2, 3).
    peer.cursor = {8, 8, 2, 3, {}};
    // Adds 64 opaque red pixels of four bytes each, 256 bytes for the 8 × 8 cursor.
    for (int i = 0; i < 64; ++i) peer.cursor.rgba.insert(peer.cursor.rgba.end(), {255, 0, 0, 255});
    standin::setPeer("p1", peer);
    window = bridge::testing::startWindow(bridge::DesktopType::remote,
                                          bridge::testing::TestWindowOptions{.windowId = 1});
    hub = std::make_unique<models::FFI>(*window);
    view = std::make_unique<RemoteImageView>(*hub);
    hub->canvasModel->setView(view.get());
    hub->start(QStringLiteral("p1"));
    ASSERT_TRUE(pumpUntil([&] { return hub->imageModel->hasImage(); }));
    pumpPending();
  }
  void TearDown() override {
    // The view refers to the hub and the hub to the window, so they are released in that order.
    view.reset();
    pumpPending();
    hub.reset();
    window.reset();
    standin::reset();
  }
  // Sets the core's answer first, then has the canvas model read it and work out its geometry
  // again.
  void apply(const char* style) {
    standin::answer("session_get_view_style", standin::Value(std::string(style)));
    await(hub->canvasModel->updateViewStyle());
  }
  // The pattern's remote pixel under a view point: G = x mod 256, R = y mod 256.
  QPoint remoteAt(QPoint local) const {
    const auto& c = *hub->canvasModel;
    // Inverts view = remote * scale + offset. With scale 1 and offset (-460, -240), view (123, 45)
    // gives remote (583, 285). Rounding down picks the pixel that contains the point.
    return {static_cast<int>(std::floor((local.x() - c.x) / c.scale)),
            static_cast<int>(std::floor((local.y() - c.y) / c.scale))};
  }
  // Remote (583, 285) should read green 71 and red 29; blue is not checked. A tolerance only works
  // away from the wrap at 256, where neighbouring pixels jump from 255 to 0.
  void expectPattern(const QImage& shot, QPoint local, int tolerance) {
    const QPoint remote = remoteAt(local);
    const QRgb px = probe(shot, local);
    EXPECT_LE(std::abs(qGreen(px) - remote.x() % 256), tolerance)
        << local.x() << "," << local.y() << " " << std::hex << px;
    EXPECT_LE(std::abs(qRed(px) - remote.y() % 256), tolerance)
        << local.x() << "," << local.y() << " " << std::hex << px;
  }
  // The view point the cursor painter puts the remote point at (scale 1 drawing).
  QPointF cursorAt(double hx, double hy) const {
    const auto& c = *hub->canvasModel;
    const auto& m = *hub->cursorModel;
    // The cursor's top left corner is scaled with the image, but the hotspot offset is added
    // unscaled because the cursor keeps its own size. At scale 1 the hotspot cancels out.
    return {(m.x - hx) * c.scale + c.x + hx, (m.y - hy) * c.scale + c.y + hy};
  }

  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<models::FFI> hub;
  std::unique_ptr<RemoteImageView> view;
};

TEST_F(RemoteImageScreenshotTest, AdaptiveFitsThePatternWithTheBuiltInCursorDisc) {
  apply("adaptive");
  // No peer cursor: the built-in disc centred on the position.
  hub->cursorModel->image.reset();
  hub->cursorModel->x = 960;
  hub->cursorModel->y = 540;
  const QImage shot = grabWindow(view.get());
  saveScreenshot(shot, QStringLiteral("remote_image_adaptive"));
  // The width sets the scale, 1000 / 1920, as it is smaller than 600 / 1080. The image is then
  // 562.5 high, leaving (600 - 562.5) / 2 = 18.75 above and below; the probes at 5 and 594 fall in
  // those bands.
  EXPECT_NEAR(hub->canvasModel->y, 18.75, 1e-9);
  EXPECT_EQ(probe(shot, QPoint(500, 5)), kBackground);
  EXPECT_EQ(probe(shot, QPoint(500, 594)), kBackground);
  for (const QPoint p : {QPoint(100, 100), QPoint(700, 400), QPoint(990, 570)})
    expectPattern(shot, p, 6);
  // A hotspot of (16, 16) gives x = (960 - 16) * 1000 / 1920 + 16, about 507.7: the disc sits
  // slightly off the scaled position because its offset is not scaled.
  const QPointF disc = cursorAt(16, 16);
  const QRgb centre = probe(shot, disc.toPoint());
  EXPECT_GT(qBlue(centre), qRed(centre) + 40) << std::hex << centre;
}

TEST_F(RemoteImageScreenshotTest, OriginalShowsOnePeerPixelPerPixelWithThePeersCursor) {
  apply("original");
  EXPECT_EQ(hub->canvasModel->scale, 1);
  // The peer's own cursor, sent when the session started.
  ASSERT_TRUE(hub->cursorModel->image && hub->cursorModel->image->width() == 8);
  standin::postSessionEvent(models::testing::bytesOf(hub->sessionId()),
                            R"({"name":"cursor_position","x":"900","y":"500"})");
  // Both coordinates come in the same event, so waiting for x is enough.
  ASSERT_TRUE(pumpUntil([&] { return hub->cursorModel->x == 900; }));
  const QImage shot = grabWindow(view.get());
  saveScreenshot(shot, QStringLiteral("remote_image_original"));
  // At scale 1 nothing is resampled, so the colours must match exactly, corners included.
  for (const QPoint p : {QPoint(0, 0), QPoint(123, 45), QPoint(999, 599)})
    expectPattern(shot, p, 0);
  // The hotspot: remote (900, 500) at view (900 − 460, 500 − 240).
  EXPECT_EQ(probe(shot, QPoint(440, 260)), 0xFFFF0000u);
  // The cursor's top left pixel, (440 - 2, 260 - 3). One pixel further out on the diagonal, the
  // pattern must show again.
  EXPECT_EQ(probe(shot, QPoint(438, 257)), 0xFFFF0000u);
  expectPattern(shot, QPoint(437, 256), 0);
}

TEST_F(RemoteImageScreenshotTest, CustomAtOneHundredFiftyPercentScalesFromTheCentre) {
  // The percentage has to be stored before apply(), which makes the model compute the custom
  // scale.
  await(hub->bind().sessionSetUiOption(hub->sessionId(), QStringLiteral("custom_scale_percent"),
                                       QStringLiteral("150")));
  apply("custom");
  EXPECT_EQ(hub->canvasModel->scale, 1.5);
  // Without a peer image the built-in disc is drawn, so its centre is checked instead of a red
  // pixel.
  hub->cursorModel->image.reset();
  hub->cursorModel->x = 1000;
  hub->cursorModel->y = 560;
  const QImage shot = grabWindow(view.get());
  saveScreenshot(shot, QStringLiteral("remote_image_custom_150"));
  // Enlarging can blend neighbouring source pixels, hence a tolerance of 6 here as well.
  for (const QPoint p : {QPoint(10, 10), QPoint(333, 222), QPoint(900, 500)})
    expectPattern(shot, p, 6);
  const QRgb centre = probe(shot, cursorAt(16, 16).toPoint());
  EXPECT_GT(qBlue(centre), qRed(centre) + 40) << std::hex << centre;
}

}  // namespace
}  // namespace tellmora
