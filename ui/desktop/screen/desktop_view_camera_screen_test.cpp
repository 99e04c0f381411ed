// Screenshots of a camera-view window over the stand-in peer: one 640x480
// display at "original" in an 800x600 image view (the test pattern centred
// by 80 and 60, black around it), then all displays of a peer with two
// displays side by side, each display's frame placed against the displays'
// rectangle. Probes are in the image view's coordinates.
#include "desktop/screen/desktop_view_camera_screen.h"
#include "desktop/screen/session_window_fixture.h"

#include "bridge/event_map.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/recording_window_calls.h"
#include "bridge/testing/test_window.h"
#include "common/widgets/dialog.h"
#include "common/widgets/toolbar.h"
#include "desktop/pages/view_camera_page.h"
#include "desktop/pages/view_camera_tab_page.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/remote_toolbar_view.h"
#include "models/desktop_render_texture.h"
#include "models/model.h"
#include "recording_host.h"
#include "standin_core.h"
#include "testing/screenshot.h"

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>

#include <cstring>
#include <iostream>

namespace tellmora::desktop {
namespace {

using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using tellmora::testing::probeAt;

standin::UuidBytes bytesOf(const QUuid& id) {
  standin::UuidBytes out{};
  const QByteArray raw = id.toRfc4122();
  std::memcpy(out.data(), raw.constData(), out.size());
  return out;
}

// A test first registers its peer as "cam" and sets its options, then calls open(), or show() when
// frames do not arrive as a core image, and last probes a grab of the root. Probe points are fixed
// numbers, so they hold only while the image view has exactly the size asked for.
class ViewCameraScreenShot : public ::testing::Test {
 protected:
  void SetUp() override {
    tellmora::testing::guiApp();
    standin::reset();
    // The default for the tests here; one that needs another style sets the same option again
    // before it opens the window.
    standin::setOption(standin::OptionStore::UserDefault, "view_style", "original");
    ctx = bridge::testing::startWindow(bridge::DesktopType::viewCamera,
                                       {.windowId = 1, .clock = clock});
    ctx->setWindowCalls(&host);
  }
  void TearDown() override { tellmora::testing::endSessionWindow(root, *clock, ctx); }
  // Runs what is due without letting time pass: the clock advances by 0. Three rounds give work
  // that one round posts a chance to run in the next.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      clock->advance(0);
      pumpPending();
    }
  }
  // The window with its image view `view` big, the session started.
  ViewCameraPage* show(const char* argsJson, QSize view) {
    // The text must parse, since the result is used below without a check, and it must name the
    // peer "cam", the page looked up after the window is shown.
    const auto args = bridge::EventMap::parse(QString::fromUtf8(argsJson));
    // A first guess, 100 pixels larger each way, because the space around the image view is known
    // only once the page is laid out. The resize below corrects it by the difference: if a 900x700
    // root gave a view of 880x690 and 800x600 was asked for, the root becomes 820x610.
    root = tellmora::testing::sessionRoot(*ctx, view + QSize(100, 100));
    screen = new DesktopViewCameraScreen(*ctx, args->json(), root.get());
    screen->setGeometry(root->rect());
    root->show();
    settle();
    auto* page = screen->tabPage().pageOf(QStringLiteral("cam"));
    // ASSERT_NE returns without a value and so cannot be used in a function that returns a
    // pointer; the failure is recorded here and null is returned instead.
    EXPECT_NE(page, nullptr);
    if (!page) return nullptr;
    // The window around an image view of the asked size.
    root->resize(root->size() + view - page->imageView()->size());
    // The screen is not in a layout of the root, so it does not follow the root's new size by
    // itself.
    screen->setGeometry(root->rect());
    return page;
  }
  // Opens the window with its image view `view` big, running, and `more`
  // further frames of each display shown.
  ViewCameraPage& open(const char* argsJson, QSize view, int more, int displays) {
    auto* page = show(argsJson, view);
    auto& hub = *page->ffi();
    // Waits for an image held by the image model. With host textures that model stays empty, so
    // such a test has to use show() and its own wait.
    EXPECT_TRUE(pumpUntil(
        [&] { return hub.imageModel->hasImage() && !hub.ffiModel->waitingForFirstImage(); }));
    const auto id = bytesOf(hub.sessionId());
    // True once each display from 0 to displays - 1 has had at least `count` frames released. The
    // state is read anew on each call, and a display without an entry yet counts as not ready
    // rather than as an error.
    const auto released = [&](uint64_t count) {
      const auto state = standin::sessionState(id);
      for (int d = 0; d < displays; ++d) {
        const auto found = state->frames.find(d);
        if (found == state->frames.end() || found->second.released < count) return false;
      }
      return true;
    };
    // Each display's first frame first: a budget asked before it would only make that one.
    // Steps on the window's clock bring the further displays in.
    EXPECT_TRUE(pumpUntil([&] {
      clock->advance(0);
      return released(1);
    }));
    for (int d = 0; d < displays; ++d) standin::sendFrames(id, d, more);
    // The first frame counts too: with `more` at 2 each display must reach 3 released frames. With
    // 0 this already holds after the wait above.
    EXPECT_TRUE(pumpUntil([&] { return released(static_cast<uint64_t>(more + 1)); }));
    settle();
    // Guards the probes: a view of another size would shift the centred image and make the pixel
    // checks fail for a misleading reason.
    EXPECT_EQ(page->imageView()->size(), view);
    return *page;
  }

  // Shared, so that a test which replaces the window context can hand the same clock to the new
  // one.
  std::shared_ptr<bridge::testing::ManualClock> clock =
      std::make_shared<bridge::testing::ManualClock>();
  // Host textures, for the tests that render through them.
  std::unique_ptr<standin::host::RecordingHost> textureHost;
  // Declared after textureHost because it may be given a plain pointer to it: members are
  // destroyed in reverse order, so the context goes first.
  std::unique_ptr<bridge::WindowContext> ctx;
  bridge::testing::RecordingWindowCalls host;
  std::unique_ptr<QWidget> root;
  // Owned by root as its child widget; not to be used once root is gone.
  DesktopViewCameraScreen* screen = nullptr;
};

TEST_F(ViewCameraScreenShot, OneDisplayAtOriginalSitsCentredInTheView) {
  standin::SimulatedPeer peer;
  peer.displays = {standin::DisplaySize{640, 480}};
  peer.platform = "Windows";
  standin::setPeer("cam", peer);
  auto& page = open(R"({"id":"cam","windowId":1})", QSize(800, 600), 2, 1);
  const auto& canvas = *page.ffi()->canvasModel;
  EXPECT_EQ(canvas.viewStyle.style, QStringLiteral("original"));
  EXPECT_EQ(canvas.x, 80);
  EXPECT_EQ(canvas.y, 60);
  const QImage image = tellmora::testing::grabWindow(root.get());
  std::cout << "screenshot: "
            << tellmora::testing::saveScreenshot(image, QStringLiteral("view_camera_original"))
                   .toStdString()
            << '\n';
  const QWidget* view = page.imageView();
  // Green carries the column and red the row, both modulo 256, so a probe shows which frame pixel
  // landed there. The corners (0, 0) and (639, 479) pin the placement to the pixel: the last one
  // must read green 127 and red 223.
  for (const QPoint p : {QPoint(0, 0), QPoint(300, 200), QPoint(639, 479), QPoint(100, 470)}) {
    const QRgb pixel = probeAt(image, root.get(), view, QPoint(80, 60) + p);
    EXPECT_EQ(qGreen(pixel), p.x() % 256) << p.x() << "," << p.y() << std::hex << " " << pixel;
    EXPECT_EQ(qRed(pixel), p.y() % 256) << p.x() << "," << p.y();
    // Blue tells frames apart: open() asked for 2 further frames, so the picture must be the last
    // of them and not an earlier one.
    EXPECT_EQ(qBlue(pixel), standin::testPatternBlue(2)) << p.x() << "," << p.y();
  }
  // Both points lie outside the image, which covers columns 80 to 719 and rows 60 to 539 of the
  // view.
  EXPECT_EQ(probeAt(image, root.get(), view, QPoint(40, 30)), 0xFF000000u);
  EXPECT_EQ(probeAt(image, root.get(), view, QPoint(760, 570)), 0xFF000000u);
}

// The floating toolbar over a camera image: only the items that act on a
// camera session, at the top centre, the image still painted below it.
TEST_F(ViewCameraScreenShot, TheToolbarShowsOnlyCameraItemsOverTheImage) {
  standin::SimulatedPeer peer;
  peer.displays = {standin::DisplaySize{640, 480}, standin::DisplaySize{640, 480}};
  peer.platform = "Windows";
  standin::setPeer("cam", peer);
  auto& page = open(R"({"id":"cam","windowId":1})", QSize(800, 600), 1, 1);
  ASSERT_TRUE(page.toolbarState().initialized());
  auto* bar = page.findChild<RemoteToolbar*>();
  ASSERT_NE(bar, nullptr);
  QStringList shown;
  // Only the row's own buttons count, not buttons nested deeper. The comparison below also checks
  // their order, which is the order of the row's child list.
  for (auto* b : bar->row()->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (b->isVisible()) shown << b->objectName();
  }
  EXPECT_EQ(shown, (QStringList{QStringLiteral("PinButton"), QStringLiteral("MonitorSlot"),
                                QStringLiteral("ControlMenu"), QStringLiteral("DisplaySlot"),
                                QStringLiteral("ChatMenu"), QStringLiteral("RecordButton"),
                                QStringLiteral("CloseButton")}));
  // Control actions: nothing that steers or opens windows from a camera.
  QStringList controls;
  for (const auto& e : common::toolbarControls(*ctx, QStringLiteral("cam"), *page.ffi())) {
    if (!e.divider) controls << e.label;
  }
  // Labels are accepted whole or by their first three letters; any other entry fails the test and
  // is printed.
  for (const auto& label : controls) {
    EXPECT_TRUE(label == QStringLiteral("Refresh") || label.startsWith(QStringLiteral("Tak")))
        << label.toStdString();
  }

  const QImage image = tellmora::testing::grabWindow(root.get());
  std::cout << "screenshot: "
            << tellmora::testing::saveScreenshot(image, QStringLiteral("view_camera_toolbar"))
                   .toStdString()
            << '\n';
  const QRect row(bar->row()->mapTo(&page, QPoint(0, 0)), bar->row()->size());
  // The tolerance covers integer rounding: a row 300 wide at x 250 ends at column 549, so QRect
  // gives its centre as 399, while half of an 800 wide page is 400.
  EXPECT_NEAR(row.center().x(), page.width() / 2, 1);
  EXPECT_EQ(row.top(), 0);
  EXPECT_NE(probeAt(image, root.get(), &page, row.center()), 0xFF000000u);
  const QWidget* view = page.imageView();
  const QPoint p(300, 200);
  const QRgb pixel = probeAt(image, root.get(), view, QPoint(80, 60) + p);
  EXPECT_EQ(qGreen(pixel), p.x() % 256);
  // Row 200 is below 256 and needs no modulo; column 300 above wraps to 44.
  EXPECT_EQ(qRed(pixel), p.y());
}

TEST_F(ViewCameraScreenShot, AllDisplaysPlaceEachDisplayAgainstTheirRectangle) {
  standin::SimulatedPeer peer;
  // The last two numbers are the display's position: the second starts at x 640, so together they
  // span 1280x480.
  peer.displays = {standin::DisplaySize{640, 480, 0, 0}, standin::DisplaySize{640, 480, 640, 0}};
  peer.platform = "Windows";
  peer.currentDisplay = -1;
  standin::setPeer("cam", peer);
  auto& page = open(R"({"id":"cam","windowId":1,"displays":[0,1]})", QSize(1400, 600), 1, 2);
  const auto& canvas = *page.ffi()->canvasModel;
  // The rectangle of both displays is centred as one image: (1400 - 1280) / 2 and (600 - 480) / 2
  // both give 60.
  EXPECT_EQ(canvas.x, 60);
  EXPECT_EQ(canvas.y, 60);
  ASSERT_EQ(page.imagePaint()->texturePlacements().size(), 2u);
  const QImage image = tellmora::testing::grabWindow(root.get());
  std::cout << "screenshot: "
            << tellmora::testing::saveScreenshot(image, QStringLiteral("view_camera_all_displays"))
                   .toStdString()
            << '\n';
  const QWidget* view = page.imageView();
  for (const int display : {0, 1}) {
    for (const QPoint p : {QPoint(5, 7), QPoint(320, 240), QPoint(630, 470)}) {
      // Each display carries its own pattern starting at 0. Point (5, 7) of display 1 shows at
      // (705, 67) with green 5; one pattern running across both displays would give 645 % 256 =
      // 133 there.
      const QRgb pixel = probeAt(image, root.get(), view, QPoint(60 + 640 * display, 60) + p);
      EXPECT_EQ(qGreen(pixel), p.x() % 256)
          << display << " " << p.x() << "," << p.y() << std::hex << " " << pixel;
      EXPECT_EQ(qRed(pixel), p.y() % 256) << display << " " << p.x() << "," << p.y();
      EXPECT_EQ(qBlue(pixel), standin::testPatternBlue(1)) << display;
    }
  }
  EXPECT_EQ(probeAt(image, root.get(), view, QPoint(30, 30)), 0xFF000000u);
  EXPECT_EQ(probeAt(image, root.get(), view, QPoint(1370, 570)), 0xFF000000u);
}

// A frame shrunk to the view ("adaptive") through the smooth filter: the
// pattern where it changes slowly keeps its values, black bars above and below.
TEST_F(ViewCameraScreenShot, AdaptiveShrinksTheFrameSmoothlyIntoTheView) {
  standin::SimulatedPeer peer;
  peer.displays = {standin::DisplaySize{1280, 960}};
  peer.platform = "Windows";
  standin::setPeer("cam", peer);
  standin::setOption(standin::OptionStore::UserDefault, "view_style", "adaptive");
  auto& page = open(R"({"id":"cam","windowId":1})", QSize(800, 700), 1, 1);
  const auto& canvas = *page.ffi()->canvasModel;
  // The tighter side decides: 800 / 1280 = 0.625 against 700 / 960, about 0.73. The frame becomes
  // 800x600, which leaves (700 - 600) / 2 = 50 above and below. The probes below rest on this
  // scale, so the test stops if it differs.
  ASSERT_DOUBLE_EQ(canvas.scale, 0.625);
  EXPECT_EQ(canvas.x, 0);
  EXPECT_EQ(canvas.y, 50);
  const QImage image = tellmora::testing::grabWindow(root.get());
  std::cout << "screenshot: "
            << tellmora::testing::saveScreenshot(image, QStringLiteral("view_camera_adaptive"))
                   .toStdString()
            << '\n';
  const QWidget* view = page.imageView();
  // Display (x, y) shows at (x, y) x 0.625 + (0, 50); the pattern wraps at 256.
  for (const QPoint p : {QPoint(96, 48), QPoint(160, 128), QPoint(1120, 880), QPoint(640, 480)}) {
    // The points are multiples of 8, so 5 / 8 of them is exact in integers: (160, 128) shows at
    // (100, 130). They also keep away from the wrap from 255 to 0, where the filter would mix
    // bright and dark neighbours far beyond the tolerance of 3.
    const QRgb pixel = probeAt(image, root.get(), view, QPoint(p.x() * 5 / 8, 50 + p.y() * 5 / 8));
    EXPECT_NEAR(qGreen(pixel), p.x() % 256, 3) << p.x() << "," << p.y() << std::hex << " " << pixel;
    EXPECT_NEAR(qRed(pixel), p.y() % 256, 3) << p.x() << "," << p.y();
    // Blue is the same over the whole frame, so smoothing leaves it exact.
    EXPECT_EQ(qBlue(pixel), standin::testPatternBlue(1)) << p.x() << "," << p.y();
  }
  // Left of the toolbar: the bars above and below, the frame's first row.
  EXPECT_EQ(probeAt(image, root.get(), view, QPoint(100, 20)), 0xFF000000u);
  EXPECT_EQ(probeAt(image, root.get(), view, QPoint(100, 680)), 0xFF000000u);
  // The edges to the pixel: row 49 is still bar and row 50 is frame, where column 100 shows
  // display column 160. Below, row 649 is the frame's last and row 650 is bar again.
  EXPECT_EQ(probeAt(image, root.get(), view, QPoint(100, 49)), 0xFF000000u);
  EXPECT_NEAR(qGreen(probeAt(image, root.get(), view, QPoint(100, 50))), 160, 3);
  EXPECT_EQ(probeAt(image, root.get(), view, QPoint(100, 650)), 0xFF000000u);
  EXPECT_NE(probeAt(image, root.get(), view, QPoint(100, 649)), 0xFF000000u);
}

// With textures rendered by the host ("use-texture-render" on) the core
// paints the display into the host's pixel buffer: the view shows that.
TEST_F(ViewCameraScreenShot, HostRenderedTexturesShowTheHostsPixelBuffer) {
  // The context from SetUp was started without a host, and the host is passed at the start, so it
  // is replaced before any widget refers to it. The window calls have to be set again on the new
  // one.
  ctx.reset();
  textureHost = std::make_unique<standin::host::RecordingHost>();
  ctx = bridge::testing::startWindow(bridge::DesktopType::viewCamera,
                                     {.windowId = 1, .host = textureHost.get(), .clock = clock});
  ctx->setWindowCalls(&host);
  standin::setOption(standin::OptionStore::Local, "use-texture-render", "Y");
  standin::SimulatedPeer peer;
  peer.displays = {standin::DisplaySize{640, 480}};
  peer.platform = "Windows";
  standin::setPeer("cam", peer);
  auto* page = show(R"({"id":"cam","windowId":1})", QSize(800, 600));
  ASSERT_NE(page, nullptr);
  auto& hub = *page->ffi();
  // Ready only when the whole chain has run: peer information, first image, one open pixel buffer,
  // and a control for display 0 with a texture id and a painted frame. The control is looked up on
  // each pass, as it may appear only later.
  ASSERT_TRUE(pumpUntil([&] {
    clock->advance(0);
    const auto& controls = hub.textureModel->controls();
    const auto control = controls.find(0);
    return hub.ffiModel->peerInfo().infoReceived() && !hub.ffiModel->waitingForFirstImage() &&
           textureHost->openPixelbufferTextures() == 1 && control != controls.end() &&
           control->second->textureId() != -1 && control->second->frames() > 0;
  }));
  settle();
  EXPECT_TRUE(hub.imageModel->useTextureRender());
  // Shows that the pixels probed below did not come through the image model.
  EXPECT_FALSE(hub.imageModel->hasImage());
  ASSERT_NE(page->imagePaint(), nullptr);
  ASSERT_EQ(page->imagePaint()->texturePlacements().size(), 1u);
  const QImage image = tellmora::testing::grabWindow(root.get());
  std::cout << "screenshot: "
            << tellmora::testing::saveScreenshot(image, QStringLiteral("view_camera_host_texture"))
                   .toStdString()
            << '\n';
  const QWidget* view = page->imageView();
  for (const QPoint p : {QPoint(0, 0), QPoint(300, 200), QPoint(639, 479)}) {
    // Blue is left out: the wait asks for at least one frame, not for a particular one.
    const QRgb pixel = probeAt(image, root.get(), view, QPoint(80, 60) + p);
    EXPECT_EQ(qGreen(pixel), p.x() % 256) << p.x() << "," << p.y() << std::hex << " " << pixel;
    EXPECT_EQ(qRed(pixel), p.y() % 256) << p.x() << "," << p.y();
  }
  EXPECT_EQ(probeAt(image, root.get(), view, QPoint(40, 30)), 0xFF000000u);
}

TEST_F(ViewCameraScreenShot, ASmallerViewScrollsWithBarsButNotUnderThePointer) {
  standin::SimulatedPeer peer;
  peer.displays = {standin::DisplaySize{1280, 960}};
  peer.platform = "Windows";
  standin::setPeer("cam", peer);
  // Answered before the window opens, so the page finds this scroll style when it starts.
  standin::answer("session_get_scroll_style", standin::Value(std::string("scrollbar")));
  auto& page = open(R"({"id":"cam","windowId":1})", QSize(800, 600), 0, 1);
  auto* paint = page.imagePaint();
  ASSERT_NE(paint, nullptr);
  EXPECT_TRUE(page.ffi()->canvasModel->imageOverflow());
  EXPECT_TRUE(paint->plan().scrollBars);
  auto* h = paint->horizontalBar();
  auto* v = paint->verticalBar();
  ASSERT_TRUE(h->isVisible() && v->isVisible());
  EXPECT_EQ(h->height(), 12);
  EXPECT_EQ(v->width(), 12);
  // The range is the image less the full view, 480 across and 360 down. The 12 pixel bars lie over
  // the image and take nothing off the view; otherwise the maximum would be 492 across.
  EXPECT_EQ(h->maximum(), 1280 - 800);
  EXPECT_EQ(v->maximum(), 960 - 600);
  const QImage image = tellmora::testing::grabWindow(root.get());
  std::cout << "screenshot: "
            << tellmora::testing::saveScreenshot(image, QStringLiteral("view_camera_scroll_bars"))
                   .toStdString()
            << '\n';
  // The pattern from the painted image's corner, the bars over its edges.
  const QRgb corner = probeAt(image, root.get(), page.imageView(), QPoint(100, 50));
  // Unscrolled, an image larger than the view starts at the view's corner, so view and image
  // coordinates are the same here.
  EXPECT_EQ(qGreen(corner), 100);
  EXPECT_EQ(qRed(corner), 50);

  // One wheel notch downwards at the middle of the view. sendEvent delivers it before returning,
  // so the bar can be read straight after.
  const auto wheel = [&] {
    QWheelEvent event(QPointF(400, 300), paint->mapToGlobal(QPointF(400, 300)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(paint, &event);
  };
  // While the pointer counts as over the image the wheel leaves the bars alone; the same event
  // moves them once the flag is cleared.
  page.cursorOverImage().set(true);
  wheel();
  EXPECT_EQ(v->value(), 0);
  page.cursorOverImage().set(false);
  wheel();
  EXPECT_GT(v->value(), 0);
  // Scrolling down by n paints the image n pixels higher, hence the opposite sign.
  EXPECT_EQ(paint->paintedOrigin().y(), -v->value());
}

}  // namespace
}  // namespace tellmora::desktop
