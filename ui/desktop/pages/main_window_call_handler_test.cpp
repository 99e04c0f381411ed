/*
 * Checks the main window's call handler by calling handle() directly and comparing its answers,
 * log lines and effects. The window manager behind it is the real one, while window creation, host
 * calls and screen geometry go to recording or fake objects that the fixture supplies. handle() is
 * awaited to its end, so a rejected argument shows up as an exception. Spawned work is not covered
 * by that wait, so tests pump the event loop before they look at its effects.
 */
#include "desktop/pages/main_window_call_handler.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/log_capture.h"
#include "bridge/testing/recording_window_calls.h"
#include "bridge/testing/test_window.h"
#include "common/window_frame.h"
#include "recording_host.h"
#include "standin_core.h"
#include "testing/screenshot.h"
#include "utils/multi_window_manager.h"
#include "window_hooks.h"

#include <QApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace tellmora::desktop {
namespace {

using Answer = MainWindowCallHandler::Answer;
using bridge::testing::await;
using bridge::testing::LogCapture;

// The host and the call recorder are declared before the context, which is given pointers to both,
// so they outlive it even if TearDown does not run.
class MainWindowCallHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Widgets need a QApplication (the hidden-window case).
    tellmora::testing::guiApp();
    standin::reset();
    ctx = bridge::testing::startWindow(bridge::DesktopType::main, {.host = &host});
    ctx->setWindowCalls(&calls);
    auto fake = std::make_unique<platform::FakeScreenGeometry>();
    // The handler takes ownership of the fake, so this pointer is only borrowed for setting
    // screens. It is no longer valid once a test installs another geometry.
    geometry = fake.get();
    mainWindowCallHandler(*ctx).install(std::move(fake));
  }
  void TearDown() override {
    // Spawned tasks still refer to the context, so they are run to their end before it is
    // destroyed.
    bridge::testing::pumpPending();
    ctx.reset();
    standin::reset();
  }
  // Waits for the task and lets its exception through, which is what the EXPECT_THROW checks rely
  // on. The sender is window 2 unless a test names another.
  Answer handle(const char* method, const char* argument = "", int from = 2) {
    return await(mainWindowCallHandler(*ctx).handle(QString::fromUtf8(method),
                                                    QString::fromUtf8(argument), from));
  }
  // Counts the lines that contain the text, so an expected 1 also catches a call that is logged
  // twice.
  int logged(const LogCapture& log, const QString& part) {
    return static_cast<int>(
        std::count_if(log.lines().begin(), log.lines().end(),
                      [&](const QString& line) { return line.contains(part); }));
  }

  standin::host::RecordingHost host;
  bridge::testing::RecordingWindowCalls calls;
  std::unique_ptr<bridge::WindowContext> ctx;
  platform::FakeScreenGeometry* geometry = nullptr;
};

TEST_F(MainWindowCallHandlerTest, WindowInfoIsTheScreenMapOrEmptyWithoutAScreen) {
  // No screen is set yet. The answer holds an empty text, which is not the same as Answer()
  // without a value.
  EXPECT_EQ(handle("get_window_info"), Answer(QString()));
  // The visible frame starts at 25 and is 1055 high, so its bottom edge is written as 1080.0, the
  // same as that of the full frame.
  geometry->current = platform::ScreenInfo{QRectF(0, 0, 1920, 1080), QRectF(0, 25, 1920, 1055), 2};
  EXPECT_EQ(
      handle("get_window_info"),
      Answer(QStringLiteral(
          R"({"frame":{"l":0.0,"t":0.0,"r":1920.0,"b":1080.0},"visibleFrame":{"l":0.0,"t":25.0,"r":1920.0,"b":1080.0},"scaleFactor":2.0})")));
  // The first screen lies left of the origin: -1280 plus a width of 1280 puts its right edge at
  // 0.0. The list must keep the order given here.
  geometry->all = {
      platform::ScreenInfo{QRectF(-1280, 0, 1280, 1024), QRectF(-1280, 0, 1280, 1024), 1.5},
      platform::ScreenInfo{QRectF(0, 0, 1920, 1080), QRectF(0, 25, 1920, 1055), 2}};
  EXPECT_EQ(
      handle("get_screen_list"),
      Answer(QStringLiteral(
          R"([{"frame":{"l":-1280.0,"t":0.0,"r":0.0,"b":1024.0},"visibleFrame":{"l":-1280.0,"t":0.0,"r":0.0,"b":1024.0},"scaleFactor":1.5},)"
          R"({"frame":{"l":0.0,"t":0.0,"r":1920.0,"b":1080.0},"visibleFrame":{"l":0.0,"t":25.0,"r":1920.0,"b":1080.0},"scaleFactor":2.0}])")));
}

TEST_F(MainWindowCallHandlerTest, AHiddenWindowAnswersTheScreenItWouldShowOn) {
  QWidget hidden;
  // Replaces the fixture's fake with geometry read from a real widget, so `geometry` must not be
  // used from here on.
  mainWindowCallHandler(*ctx).install(std::make_unique<platform::ScreenGeometryQt>(&hidden));
  ASSERT_FALSE(hidden.isVisible());
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const Answer answer = handle("get_window_info");
  ASSERT_TRUE(answer.has_value());
  // Only the start of the text is compared, because the visible frame and the scale depend on the
  // platform the test runs on.
  EXPECT_TRUE(answer->startsWith(
      QStringLiteral(R"({"frame":{"l":0.0,"t":0.0,"r":%1.0,)").arg(screen->geometry().width())))
      << answer->toStdString();
}

TEST_F(MainWindowCallHandlerTest, EveryCallButBumpMouseIsLoggedOnceWithItsSecretsMasked) {
  int refreshes = 0;
  // The hook only counts. It returns a finished task because the handler spawns whatever the hook
  // gives it.
  windowHooks(*ctx).refreshCurrentUser = [&refreshes] {
    ++refreshes;
    return bridge::readyTask();
  };
  // Offscreen the host cannot move the pointer; answer as one that can.
  host.replyWith(QStringLiteral("bumpMouse"), true);
  LogCapture log;
  EXPECT_EQ(handle("refresh_current_user"), Answer());
  handle("get_window_info", "", 3);
  // An unknown method is logged like any other but gives no value and does not throw.
  EXPECT_EQ(handle("nonsense", "x", 4), Answer());
  // "abc" is no window id and gets no value, while "2" is valid and finds no other window, hence
  // "[]". Both are logged, which makes the count of two below.
  EXPECT_EQ(handle("remote_window_coords", "abc"), Answer());
  EXPECT_EQ(handle("remote_window_coords", "2"), Answer(QStringLiteral("[]")));
  EXPECT_EQ(handle("bump_mouse", R"({"dx":1,"dy":2})"), Answer(QStringLiteral("true")));
  handle(
      "connect",
      R"({"id":"1","isFileTransfer":false,"isViewCamera":false,"isTerminal":false,"isTcpTunneling":false,"isRDP":false,"password":"s3cret","isSharedPassword":true,"forceRelay":false,"connToken":"t0ken"})");
  // The refresh was spawned, so its counter is certain only after the loop has run.
  bridge::testing::pumpPending();
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(
      logged(log, QStringLiteral("[Main] call refresh_current_user with args  from window 2")), 1);
  EXPECT_EQ(logged(log, QStringLiteral("[Main] call get_window_info with args  from window 3")), 1);
  EXPECT_EQ(logged(log, QStringLiteral("[Main] call nonsense with args x from window 4")), 1);
  EXPECT_EQ(logged(log, QStringLiteral("[Main] call remote_window_coords")), 2);
  EXPECT_EQ(logged(log, QStringLiteral("bump_mouse")), 0);
  EXPECT_EQ(
      logged(
          log,
          QStringLiteral(
              R"([Main] call connect with args {"id":"1","isFileTransfer":false,"isViewCamera":false,"isTerminal":false,"isTcpTunneling":false,"isRDP":false,"password":"***","isSharedPassword":true,"forceRelay":false,"connToken":"***"} from window 2)")),
      1);
  // The sum is zero only if neither secret appears in any captured line, including lines written
  // by code the handler calls.
  EXPECT_EQ(logged(log, QStringLiteral("s3cret")) + logged(log, QStringLiteral("t0ken")), 0);
  ASSERT_FALSE(host.calls().empty());
  // Shows that the unlogged mouse call did reach the host.
  EXPECT_EQ(host.calls().back().method, QStringLiteral("bumpMouse"));
}

TEST_F(MainWindowCallHandlerTest, ConnectWithoutItsFlagsFailsAndOpensNothing) {
  // The first request lacks "isRDP"; the second has every flag but gives the id as a number
  // instead of text. Either one must fail before a window is created.
  EXPECT_THROW(
      handle(
          "connect",
          R"({"id":"987654321","isFileTransfer":false,"isViewCamera":false,"isTerminal":false,"isTcpTunneling":false})"),
      std::runtime_error);
  EXPECT_THROW(
      handle(
          "connect",
          R"({"id":1,"isFileTransfer":false,"isViewCamera":false,"isTerminal":false,"isTcpTunneling":false,"isRDP":false})"),
      std::runtime_error);
  EXPECT_TRUE(calls.logged(QStringLiteral("create")).isEmpty());
  // With the shared-password flag, as the main window itself would open it.
  handle(
      "connect",
      R"({"id":"987654321","isFileTransfer":false,"isViewCamera":false,"isTerminal":false,"isTcpTunneling":false,"isRDP":false,"password":"pw","isSharedPassword":true,"forceRelay":false,"connToken":null})");
  // The window gets number 1, so the two failed requests used none up. The null connToken does not
  // appear in the created window's argument.
  EXPECT_EQ(
      calls.logged(QStringLiteral("create")),
      QStringList{QStringLiteral(
          R"(create 1 {"type":1,"id":"987654321","password":"pw","forceRelay":false,"isSharedPassword":true})")});
}

// Window 3 is shown and then hidden, so it moves to the inactive list while window 0 stays active.
// The last call shows that an id given as text is refused.
TEST_F(MainWindowCallHandlerTest, ShowAndHideChangeTheActiveWindows) {
  auto& manager = quorvexWinManager(*ctx);
  handle("show", R"({"id":0})");
  handle("show", R"({"id":3})");
  handle("hide", R"({"id":3})");
  EXPECT_EQ(manager.activeWindowIds(), std::vector<int>{0});
  EXPECT_EQ(manager.inactiveWindowIds(), std::vector<int>{3});
  EXPECT_THROW(handle("show", R"({"id":"3"})"), std::runtime_error);
}

TEST_F(MainWindowCallHandlerTest, MalformedMoveAndMonitorRequestsOpenNothing) {
  LogCapture log;
  // JSON requests fail by throwing, here for a window id given as text and then for an array in
  // place of an object. The comma-separated requests below only log.
  EXPECT_THROW(
      handle("open_monitor_session",
             R"({"window_id":"1","peer_id":"p","display":0,"display_count":1,"window_type":1})"),
      std::runtime_error);
  EXPECT_THROW(handle("open_monitor_session", "[]"), std::runtime_error);
  // Each request has one fault: too few parts, an id that is no number, and a type name that is
  // only the beginning of a known one.
  handle("move_tab_to_new_window", "1,123,uuid");
  handle("move_tab_to_new_window", "x,123,uuid,RemoteDesktop");
  handle("move_tab_to_new_window", "1,123,uuid,Remote");
  // A move is spawned, so one started by mistake would show up only after the loop has run.
  bridge::testing::pumpPending();
  EXPECT_TRUE(calls.logged(QStringLiteral("create")).isEmpty());
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to parse window type '1,123,uuid': ")));
  EXPECT_TRUE(
      log.contains(QStringLiteral("Failed to parse window id 'x,123,uuid,RemoteDesktop': ")));
  // The type in this request is valid, so only the id may be reported.
  EXPECT_FALSE(
      log.contains(QStringLiteral("Failed to parse window type 'x,123,uuid,RemoteDesktop'")));
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to parse window type '1,123,uuid,Remote': ")));
}

TEST_F(MainWindowCallHandlerTest, MonitorSessionsMovedTabsAndCoordinates) {
  // Sets a fixed screen list, so the result does not depend on the screens of the machine running
  // the test.
  windowFrameState(*ctx).screens = [] { return QList<QRectF>{QRectF(0, 0, 1920, 1080)}; };
  // Display -1 with a count of 2 stands for all displays and reaches the new window as
  // "displays":[0,1].
  handle(
      "open_monitor_session",
      R"({"window_id":1,"peer_id":"p","display":-1,"display_count":2,"window_type":1,"screen_rect":{"l":0.0,"t":0.0,"r":1920.0,"b":1080.0}})");
  handle("move_tab_to_new_window", "1,p,uuid-1,RemoteDesktop");
  // The monitor session was awaited, but the moved tab was only spawned, so its window exists for
  // certain only after this.
  bridge::testing::pumpPending();
  EXPECT_EQ(
      calls.logged(QStringLiteral("create")),
      (QStringList{
          QStringLiteral(
              R"(create 1 {"type":1,"id":"p","tab_window_id":1,"display":-1,"displays":[0,1],"screen_rect":{"l":0.0,"t":0.0,"r":1920.0,"b":1080.0}})"),
          QStringLiteral(
              R"(create 2 {"type":1,"id":"p","tab_window_id":1,"session_id":"uuid-1"})")}));
  // Only window 2 has a reply. Asked for window 1, the list holds window 2's text, although the
  // call itself comes from window 2: the argument decides which window is left out, not the
  // sender. Asked for window 2, the other window is 1, which has no reply set, and the list is
  // empty.
  calls.handlers[2] = [](const QString&, const QString&) {
    return QStringLiteral(R"({"windowRect":{}})");
  };
  EXPECT_EQ(handle("remote_window_coords", "1"),
            Answer(QStringLiteral(R"(["{\"windowRect\":{}}"])")));
  EXPECT_EQ(handle("remote_window_coords", "2"), Answer(QStringLiteral("[]")));
}

}  // namespace
}  // namespace tellmora::desktop
