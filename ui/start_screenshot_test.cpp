// The connection manager and the installer as the X server shows them, at
// their places on a 1920 x 1080 screen (run under xvfb-run with Qt's xcb
// platform). The PNGs go to ZEL_SCREENSHOT_DIR.
#include "common/theme.h"
#include "main.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "recording_host.h"
#include "standin_core.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTest>

namespace tellmora {
namespace {

QApplication& guiApp() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  static int argc = 1;
  static char name[] = "app_start_screenshot_test";
  static char* argv[] = {name, nullptr};
  static auto* app = new QApplication(argc, argv);
  return *app;
}

constexpr QRgb kPage = 0xFFF2F3F5;

QString screenshotPath(const QString& name) {
  const QString dir = qEnvironmentVariable("ZEL_SCREENSHOT_DIR");
  return QDir(dir.isEmpty() ? QDir::currentPath() : dir).filePath(name + QStringLiteral(".png"));
}

class StartScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    guiApp();
    standin::reset();
  }
  void TearDown() override {
    window.reset();
    bridge::testing::pumpPending();
    standin::reset();
  }

  // Starts the window for real and returns the whole screen once it shows.
  // Time stands still: the connection manager's first tick without clients
  // would hide it again, half a second of wall time after it showed.
  QImage startAndGrab(const QStringList& args, const QString& name, QRgb page = kPage) {
    StartOptions options;
    options.host = &host;
    options.clock = std::make_shared<bridge::testing::ManualClock>();
    options.device = std::make_unique<bridge::testing::FixedDeviceInfo>();
    window = startWindow(args, std::move(options));
    EXPECT_TRUE(bridge::testing::pumpUntil([&] { return window->startupDone(); }));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window->root()));
    window->root().repaint();
    // Until the X server shows what Qt flushed: the page in the window's middle.
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect frame = window->root().frameGeometry();
    QImage shown;
    EXPECT_TRUE(bridge::testing::pumpUntil([&] {
      shown = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_ARGB32);
      return shown.pixel(frame.left() + 2, frame.center().y()) == page;
    }));
    EXPECT_TRUE(shown.copy(frame).save(screenshotPath(name), "PNG"));
    return shown;
  }

  standin::host::RecordingHost host;
  std::unique_ptr<AppWindow> window;
};

TEST_F(StartScreenshotTest, TheConnectionManagerSitsAtTheTopRightCorner) {
  ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1920, 1080));
  // The connection manager's page stands on the theme's surface colour.
  const QRgb surface = makeLightTheme().colorScheme.surface.rgba();
  const QImage screen =
      startAndGrab({QStringLiteral("--cm")}, QStringLiteral("connection_manager"), surface);
  EXPECT_EQ(window->root().frameGeometry(), QRect(1620, 0, 300, 490));
  EXPECT_TRUE(window->root().windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(window->root().windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(screen.pixel(1625, 40), surface);
  EXPECT_EQ(screen.pixel(1915, 485), surface);
  EXPECT_NE(screen.pixel(1615, 245), surface);
  EXPECT_NE(screen.pixel(1770, 495), surface);
  // The kind's name is drawn in the middle: some dark text pixels.
  int dark = 0;
  for (int x = 1620; x < 1920; ++x) {
    for (int y = 200; y < 290; ++y) dark += qGray(screen.pixel(x, y)) < 100;
  }
  EXPECT_GT(dark, 20);
}

TEST_F(StartScreenshotTest, TheInstallerIsCentred) {
  const QImage screen = startAndGrab({QStringLiteral("--install")}, QStringLiteral("installer"));
  EXPECT_EQ(window->root().frameGeometry(), QRect(560, 240, 800, 600));
  EXPECT_TRUE(window->root().windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(screen.pixel(565, 245), kPage);
  EXPECT_EQ(screen.pixel(1354, 834), kPage);
  EXPECT_NE(screen.pixel(555, 540), kPage);
  EXPECT_NE(screen.pixel(960, 845), kPage);
}

}  // namespace
}  // namespace tellmora
