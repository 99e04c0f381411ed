// The shell in running windows: windows of one process on the stand-in host's window
// controller (opened, titled, closed by their user, the application ended).
#include "utils/window_shell.h"

#include "bridge/testing/recording_window_calls.h"
#include "bridge/testing/test_window.h"
#include "common/window_frame.h"
#include "main.h"
#include "models/session_dialogs.h"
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
    qunsetenv("DISABLE_QUORVEX_RESTORE_WINDOW_POSITION");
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
  // The windows open at their opening sizes: no stored frame is restored.
  // A window's frame is stored a second after it settled, and on a loaded
  // machine the next window opened later than that and took it.
  qputenv("DISABLE_QUORVEX_RESTORE_WINDOW_POSITION", "1");
  main = tellmora::startWindow({q("--connect"), q("987654321")}, withHost(&host));
  ASSERT_TRUE(pumpUntil([&] { return session(1) && session(1)->root().isVisible(); }));
  EXPECT_FALSE(main->root().isVisible());
  QWidget& first = session(1)->root();
  // "@peer-host" joins the id once the core knows the connected peer.
  EXPECT_TRUE(first.windowTitle() == q("987654321 - Remote Desktop - Tellmora") ||
              first.windowTitle() == q("987654321@peer-host - Remote Desktop - Tellmora"))
      << first.windowTitle().toStdString();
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

TEST_F(InProcessWindowsTest, AWindowAskedToCloseItselfGoesAndTheMainWindowEndsTheApplication) {
  main = tellmora::startWindow({q("--connect"), q("987654321")}, withHost(&host));
  ASSERT_TRUE(pumpUntil([&] { return session(1) && session(1)->root().isVisible(); }));
  models::sessionDialogs(session(1)->context()).closeWindow();
  ASSERT_TRUE(pumpUntil([&] { return windows->sessionWindows().empty() && !session(1); }));
  pumpPending();
  const int before = terminated;
  models::sessionDialogs(main->context()).closeWindow();
  ASSERT_TRUE(pumpUntil([&] { return terminated > before; }));
}

}  // namespace
}  // namespace tellmora
