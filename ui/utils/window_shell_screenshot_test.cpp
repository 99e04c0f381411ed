// Session windows of one process as the X server shows them (run under
// xvfb-run with Qt's xcb platform, a 1920 x 1080 screen without a window
// manager): the launch arguments open a titled remote window centred, and
// with tabs off two more peers, handed over as links, cascade in windows of
// their own. The PNGs go to ZEL_SCREENSHOT_DIR.
#include "main.h"

#include "bridge/testing/event_loop.h"
#include "recording_host.h"
#include "standin_core.h"
#include "testing/screenshot.h"
#include "utils/multi_window_manager.h"
#include "window_host.h"

#include <gtest/gtest.h>

#include <QScreen>

#include <map>
#include <string>

namespace tellmora {
namespace {

using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;

constexpr QRgb kBlack = 0xFF000000;

class SessionWindowsScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::guiApp();
    standin::reset();
    windows = std::make_unique<standin::host::WindowHost>(standin::host::WindowOpener{
        [this](const QStringList& args) -> void* {
          StartOptions options;
          options.host = &host;
          auto window = startWindow(args, std::move(options));
          AppWindow* raw = window.get();
          open[raw] = std::move(window);
          return raw;
        },
        [this](void* window) { open.erase(static_cast<AppWindow*>(window)); }});
    host.setWindowHost(windows.get());
    host.setTerminateAction([this] { ++terminated; });
  }
  void TearDown() override {
    windows->closeAll();
    main.reset();
    open.clear();
    windows.reset();
    pumpPending();
    standin::reset();
  }
  AppWindow* session(int windowId) {
    for (auto& [raw, window] : open) {
      if (window->context().windowId() == windowId) return raw;
    }
    return nullptr;
  }
  // The whole screen once window `windowId` shows its page at its corners.
  QImage screenWith(int windowId, const QRect& frame) {
    EXPECT_TRUE(
        pumpUntil([&] { return session(windowId) && session(windowId)->root().isVisible(); }));
    QImage shown;
    EXPECT_TRUE(pumpUntil([&] {
      shown = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
          QImage::Format_ARGB32);
      return shown.pixel(frame.topLeft()) != kBlack && shown.pixel(frame.topRight()) != kBlack;
    }));
    return shown;
  }
  // The title row spans the frame's top edge (the remote page below it is
  // black); the pixels just outside its two top corners are the screen.
  static void expectFrame(const QImage& screen, const QRect& frame) {
    EXPECT_NE(screen.pixel(frame.topLeft()), kBlack);
    EXPECT_NE(screen.pixel(frame.topRight()), kBlack);
    EXPECT_EQ(screen.pixel(frame.topLeft() - QPoint(1, 1)), kBlack);
    EXPECT_EQ(screen.pixel(frame.topRight() + QPoint(1, -1)), kBlack);
  }

  standin::host::RecordingHost host;
  std::unique_ptr<standin::host::WindowHost> windows;
  std::map<AppWindow*, std::unique_ptr<AppWindow>> open;
  std::unique_ptr<AppWindow> main;
  int terminated = 0;
};

TEST_F(SessionWindowsScreenshotTest, ThreePeersCascadeInThreeCentredWindows) {
  ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1920, 1080));
  standin::setOption(standin::OptionStore::Local, kOptionOpenNewConnInTabs, "N");
  StartOptions options;
  options.host = &host;
  main =
      startWindow({QStringLiteral("--connect"), QStringLiteral("987654321")}, std::move(options));

  const QRect first(310, 170, 1300, 740);
  const QImage one = screenWith(1, first);
  testing::saveScreenshot(one, QStringLiteral("session_window_first"));
  expectFrame(one, first);
  // "@peer-host" joins the id once the core knows the connected peer.
  EXPECT_TRUE(
      session(1)->root().windowTitle().startsWith(QStringLiteral("987654321")) &&
      session(1)->root().windowTitle().endsWith(QStringLiteral(" - Remote Desktop - Tellmora")));
  EXPECT_FALSE(main->root().isVisible());

  // A new window cascades 30 x its id from the frame the kind stored last,
  // which each window overwrites with its own a second after it settled:
  // the next link goes once it is there, as a user's would. Sent sooner, a
  // window took the frame stored or not stored as the load of the machine
  // would have it.
  const auto stored = [](const char* offset) {
    return pumpUntil([&] {
      return standin::option(standin::OptionStore::LocalUi, "wm_RemoteDesktop").find(offset) !=
             std::string::npos;
    });
  };
  ASSERT_TRUE(stored(R"("offsetWidth":310.0,"offsetHeight":170.0)"));
  ASSERT_TRUE(host.deliverLink(QStringLiteral("tellmora://111111111")));
  const QRect second(370, 230, 1300, 740);
  const QImage two = screenWith(2, second);
  expectFrame(two, second);
  ASSERT_TRUE(stored(R"("offsetWidth":370.0,"offsetHeight":230.0)"));
  ASSERT_TRUE(host.deliverLink(QStringLiteral("tellmora://222222222")));
  const QRect third(460, 320, 1300, 740);
  const QImage three = screenWith(3, third);
  testing::saveScreenshot(three, QStringLiteral("session_windows_cascaded"));
  expectFrame(three, third);
  EXPECT_TRUE(
      session(3)->root().windowTitle().startsWith(QStringLiteral("222222222")) &&
      session(3)->root().windowTitle().endsWith(QStringLiteral(" - Remote Desktop - Tellmora")));
  EXPECT_EQ(session(3)->root().frameGeometry(), third);
  EXPECT_EQ(session(2)->root().frameGeometry(), second);
  EXPECT_EQ(session(1)->root().frameGeometry(), first);

  // The user closes every window: the application ends.
  for (int id : {3, 2, 1}) {
    session(id)->root().close();
    pumpPending();
  }
  ASSERT_TRUE(pumpUntil([&] { return terminated == 1; }));
  EXPECT_TRUE(windows->sessionWindows().empty());
}

}  // namespace
}  // namespace tellmora
