#include "desktop/pages/main_window_call_handler.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/log_capture.h"
#include "bridge/testing/recording_window_calls.h"
#include "bridge/testing/test_window.h"
#include "recording_host.h"
#include "standin_core.h"
#include "window_hooks.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace tellmora::desktop {
namespace {

using Answer = MainWindowCallHandler::Answer;
using bridge::testing::await;
using bridge::testing::LogCapture;

class MainWindowCallHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge::testing::testApp();
    standin::reset();
    ctx = bridge::testing::startWindow(bridge::DesktopType::main, {.host = &host});
    ctx->setWindowCalls(&calls);
    auto fake = std::make_unique<platform::FakeScreenGeometry>();
    geometry = fake.get();
    mainWindowCallHandler(*ctx).install(std::move(fake));
  }
  void TearDown() override {
    bridge::testing::pumpPending();
    ctx.reset();
    standin::reset();
  }
  Answer handle(const char* method, const char* argument = "", int from = 2) {
    return await(mainWindowCallHandler(*ctx).handle(QString::fromUtf8(method), QString::fromUtf8(argument), from));
  }
  int logged(const LogCapture& log, const QString& part) {
    return static_cast<int>(std::count_if(log.lines().begin(), log.lines().end(),
                                          [&](const QString& line) { return line.contains(part); }));
  }

  standin::host::RecordingHost host;
  bridge::testing::RecordingWindowCalls calls;
  std::unique_ptr<bridge::WindowContext> ctx;
  platform::FakeScreenGeometry* geometry = nullptr;
};

TEST_F(MainWindowCallHandlerTest, WindowInfoIsTheScreenMapOrEmptyWithoutAScreen) {
  EXPECT_EQ(handle("get_window_info"), Answer(QString()));
  geometry->current = platform::ScreenInfo{QRectF(0, 0, 1920, 1080), QRectF(0, 25, 1920, 1055), 2};
  EXPECT_EQ(handle("get_window_info"),
            Answer(QStringLiteral(R"({"frame":{"l":0.0,"t":0.0,"r":1920.0,"b":1080.0},"visibleFrame":{"l":0.0,"t":25.0,"r":1920.0,"b":1080.0},"scaleFactor":2.0})")));
  geometry->all = {platform::ScreenInfo{QRectF(-1280, 0, 1280, 1024), QRectF(-1280, 0, 1280, 1024), 1.5},
                   platform::ScreenInfo{QRectF(0, 0, 1920, 1080), QRectF(0, 25, 1920, 1055), 2}};
  EXPECT_EQ(handle("get_screen_list"),
            Answer(QStringLiteral(R"([{"frame":{"l":-1280.0,"t":0.0,"r":0.0,"b":1024.0},"visibleFrame":{"l":-1280.0,"t":0.0,"r":0.0,"b":1024.0},"scaleFactor":1.5},)"
                                  R"({"frame":{"l":0.0,"t":0.0,"r":1920.0,"b":1080.0},"visibleFrame":{"l":0.0,"t":25.0,"r":1920.0,"b":1080.0},"scaleFactor":2.0}])")));
}

TEST_F(MainWindowCallHandlerTest, EveryCallButBumpMouseIsLoggedOnce) {
  int refreshes = 0;
  windowHooks(*ctx).refreshCurrentUser = [&refreshes] {
    ++refreshes;
    return bridge::readyTask();
  };
  // Offscreen the host cannot move the pointer; answer as one that can.
  host.replyWith(QStringLiteral("bumpMouse"), true);
  LogCapture log;
  EXPECT_EQ(handle("refresh_current_user"), Answer());
  handle("get_window_info", "", 3);
  EXPECT_EQ(handle("nonsense", "x", 4), Answer());
  EXPECT_EQ(handle("remote_window_coords", "abc"), Answer());
  EXPECT_EQ(handle("remote_window_coords", "2"), Answer(QStringLiteral("[]")));
  EXPECT_EQ(handle("bump_mouse", R"({"dx":1,"dy":2})"), Answer(QStringLiteral("true")));
  bridge::testing::pumpPending();
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(logged(log, QStringLiteral("[Main] call refresh_current_user with args  from window 2")), 1);
  EXPECT_EQ(logged(log, QStringLiteral("[Main] call get_window_info with args  from window 3")), 1);
  EXPECT_EQ(logged(log, QStringLiteral("[Main] call nonsense with args x from window 4")), 1);
  EXPECT_EQ(logged(log, QStringLiteral("[Main] call remote_window_coords")), 2);
  EXPECT_EQ(logged(log, QStringLiteral("bump_mouse")), 0);
}

TEST_F(MainWindowCallHandlerTest, ConnectWithoutItsFlagsFailsAndOpensNothing) {
  EXPECT_THROW(handle("connect", R"({"id":"987654321","isFileTransfer":false,"isViewCamera":false,"isTerminal":false,"isTcpTunneling":false})"),
               std::runtime_error);
  EXPECT_TRUE(calls.logged(QStringLiteral("create")).isEmpty());
  handle("connect", R"({"id":"987654321","isFileTransfer":false,"isViewCamera":false,"isTerminal":false,"isTcpTunneling":false,"isRDP":false,"password":"pw","isSharedPassword":true})");
  EXPECT_EQ(calls.logged(QStringLiteral("create")).size(), 1);
  EXPECT_TRUE(calls.logged(QStringLiteral("create")).value(0).contains(QStringLiteral("\"isSharedPassword\":true")));
}

}  // namespace
}  // namespace tellmora::desktop
