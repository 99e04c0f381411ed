// The shell in running windows: the main window's handler of what session
// windows send, and windows of one process on the stand-in host's window
// controller (opened, titled, closed by their user, the application ended).
#include "utils/window_shell.h"

#include "bridge/testing/recording_window_calls.h"
#include "bridge/testing/test_window.h"
#include "common/window_frame.h"
#include "main.h"
#include "platform/hosted_window_qt.h"
#include "recording_host.h"
#include "standin_core.h"
#include "utils/multi_window_manager.h"
#include "window_host.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QWidget>

#include <map>

namespace tellmora {
namespace {

using bridge::DesktopType;
using bridge::testing::await;
using bridge::testing::LogCapture;
using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using bridge::testing::RecordingWindowCalls;
using bridge::testing::startWindow;
using bridge::testing::TestWindowOptions;
using Answer = bridge::WindowCalls::Answer;

QString q(const char* text) { return QString::fromUtf8(text); }

StartOptions withHost(bridge::HostConnection* host) {
  StartOptions options;
  options.host = host;
  return options;
}

QApplication& guiApp() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  static int argc = 1;
  static char name[] = "app_window_shell_test";
  static char* argv[] = {name, nullptr};
  static auto* app = new QApplication(argc, argv);
  return *app;
}

class MainWindowCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    guiApp();
    standin::reset();
    ctx = startWindow(DesktopType::main, TestWindowOptions{.host = &host});
    ctx->setWindowCalls(&calls);
    windowFrameState(*ctx).screens = [] { return QList<QRectF>{QRectF(0, 0, 1920, 1080)}; };
  }
  void TearDown() override {
    pumpPending();
    ctx.reset();
    standin::reset();
  }
  Answer handle(const char* method, const QString& argument, int from = 2) {
    return await(handleMainWindowCall(*ctx, q(method), argument, from));
  }

  standin::host::RecordingHost host;
  RecordingWindowCalls calls;
  std::unique_ptr<bridge::WindowContext> ctx;
};

TEST_F(MainWindowCallTest, CallsAreLoggedMaskedExceptBumpMouse) {
  LogCapture log;
  handle("show", q(R"({"id":2})"));
  host.replyWith(q("bumpMouse"), true);
  EXPECT_EQ(handle("bump_mouse", q(R"({"dx":3,"dy":-4})")), Answer(q("true")));
  handle("connect", q(R"({"id":"1","isFileTransfer":false,"isViewCamera":false,"isTerminal":false,"isTcpTunneling":false,"isRDP":false,"password":"s3cret","isSharedPassword":true,"forceRelay":false,"connToken":null})"));
  EXPECT_EQ(handle("whatever", q("x"), 7), Answer());
  EXPECT_TRUE(log.contains(q(R"([Main] call show with args {"id":2} from window 2)")));
  EXPECT_TRUE(log.contains(q(R"([Main] call connect with args {"id":"1","isFileTransfer":false,"isViewCamera":false,"isTerminal":false,"isTcpTunneling":false,"isRDP":false,"password":"***","isSharedPassword":true,"forceRelay":false,"connToken":null} from window 2)")));
  EXPECT_TRUE(log.contains(q("[Main] call whatever with args x from window 7")));
  EXPECT_FALSE(log.contains(q("bump_mouse")));
  EXPECT_FALSE(log.contains(q("s3cret")));
  ASSERT_FALSE(host.calls().empty());
  EXPECT_EQ(host.calls().back().method, q("bumpMouse"));
  // The connection, with the shared-password flag, as the main window would open it.
  EXPECT_EQ(calls.logged(q("create")),
            QStringList{q(R"(create 1 {"type":1,"id":"1","password":"s3cret","forceRelay":false,"isSharedPassword":true})")});
}

TEST_F(MainWindowCallTest, ShowAndHideChangeTheActiveWindows) {
  auto& manager = quorvexWinManager(*ctx);
  handle("show", q(R"({"id":0})"));
  handle("show", q(R"({"id":3})"));
  handle("hide", q(R"({"id":3})"));
  EXPECT_EQ(manager.activeWindowIds(), std::vector<int>{0});
  EXPECT_EQ(manager.inactiveWindowIds(), std::vector<int>{3});
  EXPECT_THROW(handle("show", q(R"({"id":"3"})")), std::runtime_error);
}

TEST_F(MainWindowCallTest, BadRequestsOpenNothing) {
  LogCapture log;
  EXPECT_THROW(handle("connect", q(R"({"id":"1","isFileTransfer":false})")), std::runtime_error);
  EXPECT_THROW(handle("connect", q(R"({"id":1,"isFileTransfer":false,"isViewCamera":false,"isTerminal":false,"isTcpTunneling":false,"isRDP":false})")),
               std::runtime_error);
  EXPECT_THROW(handle("open_monitor_session", q(R"({"window_id":"1","peer_id":"p","display":0,"display_count":1,"window_type":1})")),
               std::runtime_error);
  EXPECT_THROW(handle("open_monitor_session", q("[]")), std::runtime_error);
  handle("move_tab_to_new_window", q("1,123,uuid"));
  handle("move_tab_to_new_window", q("x,123,uuid,RemoteDesktop"));
  handle("move_tab_to_new_window", q("1,123,uuid,Remote"));
  pumpPending();
  EXPECT_TRUE(calls.logged(q("create")).isEmpty());
  EXPECT_TRUE(log.contains(q("Failed to parse window type '1,123,uuid': ")));
  EXPECT_TRUE(log.contains(q("Failed to parse window id 'x,123,uuid,RemoteDesktop': ")));
  EXPECT_FALSE(log.contains(q("Failed to parse window type 'x,123,uuid,RemoteDesktop'")));
  EXPECT_TRUE(log.contains(q("Failed to parse window type '1,123,uuid,Remote': ")));
  EXPECT_EQ(handle("remote_window_coords", q("abc")), Answer());
}

TEST_F(MainWindowCallTest, MonitorSessionsMovedTabsAndCoordinates) {
  handle("open_monitor_session", q(R"({"window_id":1,"peer_id":"p","display":-1,"display_count":2,"window_type":1,"screen_rect":{"l":0.0,"t":0.0,"r":1920.0,"b":1080.0}})"));
  handle("move_tab_to_new_window", q("1,p,uuid-1,RemoteDesktop"));
  pumpPending();
  EXPECT_EQ(calls.logged(q("create")),
            (QStringList{q(R"(create 1 {"type":1,"id":"p","tab_window_id":1,"display":-1,"displays":[0,1],"screen_rect":{"l":0.0,"t":0.0,"r":1920.0,"b":1080.0}})"),
                         q(R"(create 2 {"type":1,"id":"p","tab_window_id":1,"session_id":"uuid-1"})")}));
  calls.handlers[2] = [](const QString&, const QString&) { return q(R"({"windowRect":{}})"); };
  EXPECT_EQ(handle("remote_window_coords", q("1")), Answer(q(R"(["{\"windowRect\":{}}"])")));
  EXPECT_EQ(handle("remote_window_coords", q("2")), Answer(q("[]")));
}

TEST(HostedWindowQtTest, PreventCloseKeepsTheWindowAndEventsReachTheSink) {
  guiApp();
  QWidget window;
  platform::HostedWindowQt hosted(&window);
  std::vector<bridge::WindowEvent> events;
  hosted.setEventSink([&](bridge::WindowEvent e) { events.push_back(e); });
  hosted.setFrame(QRectF(10, 20, 300, 200));
  hosted.apply(bridge::WindowOp::show);
  hosted.setTitle(q("123 - Remote Desktop - Tellmora"));
  window.setWindowTitle(q("Remote Desktop - Tellmora"));  // the App's own root title
  pumpPending();
  EXPECT_EQ(window.windowTitle(), q("123 - Remote Desktop - Tellmora"));
  EXPECT_EQ(hosted.frame(), std::optional<QRectF>(QRectF(10, 20, 300, 200)));
  EXPECT_TRUE(hosted.states().visible);

  hosted.apply(bridge::WindowOp::preventClose);
  events.clear();
  EXPECT_FALSE(window.close());
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(events, std::vector<bridge::WindowEvent>{bridge::WindowEvent::close});
  hosted.apply(bridge::WindowOp::allowClose);
  EXPECT_TRUE(window.close());
  EXPECT_FALSE(hosted.states().visible);
}

// The windows of one process, as the stand-in host runs them.
class InProcessWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    guiApp();
    standin::reset();
    windows = std::make_unique<standin::host::WindowHost>(standin::host::WindowOpener{
        [this](const QStringList& args) -> void* {
          auto window = tellmora::startWindow(args, withHost(&host));
          if (!window->hasView()) return nullptr;
          AppWindow* raw = window.get();
          open[raw] = std::move(window);
          return raw;
        },
        [this](void* window) { open.erase(static_cast<AppWindow*>(window)); }});
    host.setWindowHost(windows.get());
    host.setTerminateAction([this] { ++terminated; });
    standin::setOption(standin::OptionStore::Local, kOptionOpenNewConnInTabs, "N");
  }
  void TearDown() override {
    windows->closeAll();
    main.reset();
    open.clear();
    windows.reset();
    standin::reset();
  }
  AppWindow* session(int windowId) {
    for (auto& [raw, window] : open) {
      if (window->context().windowId() == windowId) return raw;
    }
    return nullptr;
  }

  standin::host::RecordingHost host;
  std::unique_ptr<standin::host::WindowHost> windows;
  std::map<AppWindow*, std::unique_ptr<AppWindow>> open;
  std::unique_ptr<AppWindow> main;
  int terminated = 0;
};

TEST_F(InProcessWindowsTest, ArgumentsOpenTitledSessionWindowsAndClosingThemAllEndsTheApplication) {
  main = tellmora::startWindow({q("--connect"), q("987654321")}, withHost(&host));
  ASSERT_TRUE(pumpUntil([&] { return session(1) && session(1)->root().isVisible(); }));
  EXPECT_FALSE(main->root().isVisible());
  QWidget& first = session(1)->root();
  EXPECT_EQ(first.windowTitle(), q("987654321 - Remote Desktop - Tellmora"));
  EXPECT_EQ(first.size(), QSize(1300, 740));

  // Two more peers, tabs off: one window each, each a bit bigger.
  auto& manager = quorvexWinManager(main->context());
  await(manager.newRemoteDesktop(q("111111111")));
  await(manager.newRemoteDesktop(q("222222222")));
  ASSERT_TRUE(pumpUntil([&] { return session(3) && session(3)->root().isVisible(); }));
  EXPECT_EQ(session(3)->root().size(), QSize(1340, 780));
  // The peer a window has is found there, and nothing new opens.
  await(manager.newRemoteDesktop(q("111111111")));
  pumpPending();
  EXPECT_EQ(windows->sessionWindows(), (std::vector<int>{1, 2, 3}));

  // The user closes every window: hidden, the main window told, then all closed.
  for (int id : {1, 2, 3}) {
    session(id)->root().close();
    pumpPending();
  }
  ASSERT_TRUE(pumpUntil([&] { return terminated == 1; }));
  EXPECT_TRUE(windows->sessionWindows().empty());
  EXPECT_EQ(standin::option(standin::OptionStore::LocalUi, "wm_RemoteDesktop").substr(0, 30),
            R"({"width":1340.0,"height":780.0)");
}

}  // namespace
}  // namespace tellmora
