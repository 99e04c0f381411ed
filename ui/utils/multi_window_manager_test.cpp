#include "utils/multi_window_manager.h"

#include "bridge/quorvex_impl.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/recording_window_calls.h"
#include "bridge/testing/test_window.h"
#include "common/window_frame.h"
#include "standin_core.h"

#include <gtest/gtest.h>

namespace tellmora {
namespace {

using bridge::DesktopType;
using bridge::testing::await;
using bridge::testing::LogCapture;
using bridge::testing::ManualClock;
using bridge::testing::pumpPending;
using bridge::testing::RecordingWindowCalls;
using bridge::testing::startWindow;
using bridge::testing::testApp;
using bridge::testing::TestWindowOptions;

QString q(const char* text) { return QString::fromUtf8(text); }

class MultiWindowManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testApp();
    standin::reset();
    ctx = startWindow(DesktopType::main, TestWindowOptions{.host = &host, .clock = clock});
    ctx->setWindowCalls(&calls);
    windowFrameState(*ctx).screens = [] { return QList<QRectF>{QRectF(0, 0, 1920, 1080)}; };
    manager = &quorvexWinManager(*ctx);
  }
  // Work still queued runs while the window exists, and the window goes before the core's state is
  // reset. After this, manager must not be used, since it was obtained from ctx.
  void TearDown() override {
    pumpPending();
    ctx.reset();
    standin::reset();
  }

  void openInTabs(bool on) {
    // An empty value turns tabs on and "N" turns them off, so "on" is written as the absence of a
    // refusal.
    standin::setOption(standin::OptionStore::Local, kOptionOpenNewConnInTabs, on ? "" : "N");
  }
  // Remote windows 1..n, opened with tabs off; the log starts empty after.
  void openRemoteWindows(int n) {
    // With tabs on, later peers would be added to window 1 instead of getting windows of their
    // own.
    openInTabs(false);
    for (int i = 0; i < n; ++i) await(manager->newRemoteDesktop(QStringLiteral("peer%1").arg(i)));
    // Showing a new window happens in a later turn. Without this pump the "show" lines would land
    // in the log after it was cleared.
    pumpPending();
    calls.log.clear();
    calls.calls.clear();
  }
  QStringList callLines() const { return calls.logged(QStringLiteral("call ")); }

  standin::host::RecordingHost host;
  RecordingWindowCalls calls;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // Declared after host, calls and clock, so it is destroyed before them. The window was given
  // pointers to the first two.
  std::unique_ptr<bridge::WindowContext> ctx;
  QuorvexMultiWindowManager* manager = nullptr;
};

// The title joins the id with the hostname stored for that peer, and nextId makes the new window
// number 3 so that ids in the log can't be mistaken for counts.
TEST_F(MultiWindowManagerTest, ANewWindowCascadesIsTitledShownAndListed) {
  standin::StoredPeer peer;
  peer.id = "123";
  peer.hostname = "office-pc";
  standin::addStoredPeer(peer);
  calls.nextId = 3;
  await(manager->newRemoteDesktop(q("123"), {.password = q("pw"), .forceRelay = true}));
  EXPECT_EQ(calls.log, (std::vector<QString>{
                           q(R"(create 3 {"type":1,"id":"123","password":"pw","forceRelay":true})"),
                           q("setFrame 3 0,0,1340,780"),
                           q("center 3"),
                           q("setTitle 3 123@office-pc - Remote Desktop - Tellmora"),
                       }));
  // The size is set at 0,0 first and centring moves it: (1920 - 1340) / 2 = 290 and (1080 - 780) /
  // 2 = 150.
  EXPECT_EQ(calls.frames[3], std::optional<QRectF>(QRectF(290, 150, 1340, 780)));
  pumpPending();  // shown in a turn of its own
  EXPECT_EQ(calls.log.back(), q("show 3"));
  EXPECT_EQ(manager->windowIdsOfType(WindowType::RemoteDesktop), (std::vector<int>{3}));
  EXPECT_EQ(manager->activeWindowIds(), (std::vector<int>{3}));
  // The main window is listed as 0 although the test never opened it.
  EXPECT_EQ(manager->windowIdsOfType(WindowType::Main), (std::vector<int>{0}));
  EXPECT_TRUE(manager->windowIdsOfType(WindowType::Unknown).empty());
}

TEST_F(MultiWindowManagerTest, TabsOnWithOneWindowAddATabWithoutAsking) {
  openInTabs(true);
  await(manager->newRemoteDesktop(q("111")));
  calls.log.clear();
  // Unset password and forceRelay are still sent as null, whereas switch_uuid and isSharedPassword
  // appear in the message only when they were given.
  await(manager->newRemoteDesktop(
      q("222"),
      {.switchUuid = q("u1"), .isRDP = true, .isSharedPassword = true, .connToken = q("t")}));
  // No connection token and no isRDP reach a remote window.
  EXPECT_EQ(
      callLines(),
      QStringList{q(
          R"(call 1 new_remote_desktop {"type":1,"id":"222","password":null,"forceRelay":null,"switch_uuid":"u1","isSharedPassword":true})")});
}

TEST_F(MultiWindowManagerTest, WithTwoWindowsEachIsAskedInOrderAndTheFirstTakerWins) {
  openRemoteWindows(2);
  openInTabs(true);
  // The answers are the texts "true" and "false". Window 2 says it took the session, so no
  // new_remote_desktop call may follow the two questions.
  calls.handlers[1] = [](const QString&, const QString&) { return q("false"); };
  calls.handlers[2] = [](const QString&, const QString&) { return q("true"); };
  await(manager->newRemoteDesktop(q("333")));
  EXPECT_EQ(callLines(),
            (QStringList{q("call 1 active_session 333"), q("call 2 active_session 333")}));

  // Nobody takes it: the first shown window gets a tab.
  calls.log.clear();
  calls.handlers[2] = calls.handlers[1];
  // Hiding window 1 separates the two rules: a hidden window is still asked about the session, but
  // the new tab goes to window 2, the first one still shown.
  await(manager->unregisterActiveWindow(1));
  await(manager->newRemoteDesktop(q("444")));
  EXPECT_EQ(
      callLines(),
      (QStringList{
          q("call 1 active_session 444"), q("call 2 active_session 444"),
          q(R"(call 2 new_remote_desktop {"type":1,"id":"444","password":null,"forceRelay":null})")}));
}

TEST_F(MultiWindowManagerTest, TabsOffReuseTheFirstHiddenWindowElseOpenOne) {
  openRemoteWindows(3);
  // Two frames are stored, a general one of 1000x600 and one of 900x500 for peer 555, so that the
  // setFrame line below tells which was used.
  standin::setOption(
      standin::OptionStore::Local, "wm_RemoteDesktop",
      R"({"width":1000.0,"height":600.0,"offsetWidth":100.0,"offsetHeight":50.0,"isMaximized":false,"isFullscreen":false})");
  ctx->bind().mainSetPeerUiOptionSync(
      q("555"), q("wm_RemoteDesktop"),
      q(R"({"width":900.0,"height":500.0,"offsetWidth":40.0,"offsetHeight":30.0,"isMaximized":null,"isFullscreen":null})"));
  // Window 3 is hidden before window 2, yet window 2 is reused, so the choice doesn't follow the
  // order of hiding.
  await(manager->unregisterActiveWindow(3));
  await(manager->unregisterActiveWindow(2));
  calls.log.clear();
  await(manager->newRemoteDesktop(q("555")));
  // The whole log is compared: all three windows are asked, the hidden ones too, then window 2
  // gets its frame before the session is handed to it. No "show" line is expected from the manager
  // here, unlike for the kinds in the next test.
  EXPECT_EQ(
      calls.log,
      (std::vector<QString>{
          q("call 1 active_session 555"),
          q("call 2 active_session 555"),
          q("call 3 active_session 555"),
          q("setFrame 2 40,30,900,500"),  // the peer's own frame: no cascade offset
          q(R"(call 2 new_remote_desktop {"type":1,"id":"555","password":null,"forceRelay":null})"),
      }));
  EXPECT_EQ(manager->activeWindowIds(), (std::vector<int>{1, 2}));
  EXPECT_EQ(manager->inactiveWindowIds(), (std::vector<int>{3}));

  calls.log.clear();
  // The moved tab takes hidden window 3. The message names the window it came from and its session
  // id in place of password and forceRelay.
  await(manager->moveTabToNewWindow(1, q("555"), q("uuid-1"), WindowType::RemoteDesktop));
  EXPECT_EQ(
      calls.log.back(),
      q(R"(call 3 new_remote_desktop {"type":1,"id":"555","tab_window_id":1,"session_id":"uuid-1"})"));

  // No hidden window left: a new one.
  calls.log.clear();
  await(manager->newRemoteDesktop(q("666")));
  EXPECT_EQ(calls.logged(q("create")),
            QStringList{q(R"(create 4 {"type":1,"id":"666","password":null,"forceRelay":null})")});
}

TEST_F(MultiWindowManagerTest, ReusedWindowsOfOtherKindsAreShownByTheManager) {
  // The last argument is the window type as a number; 3 is the type that newViewCamera also sends.
  await(manager->openMonitorSession(1, q("777"), 0, 2, std::nullopt, 3));
  await(manager->unregisterActiveWindow(1));
  calls.log.clear();
  // Window 1 is the only one and hidden, so it is reused without being asked first. The manager
  // itself then shows it, which puts it back among the active ids.
  await(manager->openMonitorSession(1, q("777"), 1, 2, std::nullopt, 3));
  EXPECT_EQ(
      calls.log,
      (std::vector<QString>{
          q(R"(call 1 new_view_camera {"type":3,"id":"777","tab_window_id":1,"display":1,"displays":[1]})"),
          q("show 1"),
      }));
  EXPECT_EQ(manager->activeWindowIds(), (std::vector<int>{1}));
}

TEST_F(MultiWindowManagerTest, MonitorSessionsListTheirDisplaysAndKeepAScreenRectangle) {
  // Display -1 stands for all displays: with a count of 3 the list becomes [0,1,2], while display
  // 1 gives just [1].
  await(manager->openMonitorSession(2, q("123"), -1, 3, std::nullopt, 1));
  EXPECT_EQ(
      calls.log.front(),
      q(R"(create 1 {"type":1,"id":"123","tab_window_id":2,"display":-1,"displays":[0,1,2]})"));
  calls.log.clear();
  // The rectangle is built from two corners and sent as edges, so r is 3200 and not the width of
  // 1280. Passing it leads to a new window even though window 1 is there.
  await(manager->openMonitorSession(2, q("123"), 1, 3,
                                    QRectF(QPointF(1920, 0), QPointF(3200, 1024)), 1));
  // Asked first (one window only: no), then a window for that screen: no cascade frame.
  EXPECT_EQ(
      calls.log,
      (std::vector<QString>{
          q(R"(create 2 {"type":1,"id":"123","tab_window_id":2,"display":1,"displays":[1],"screen_rect":{"l":1920.0,"t":0.0,"r":3200.0,"b":1024.0}})"),
          q("setTitle 2 123 - Remote Desktop - Tellmora"),
      }));
  calls.log.clear();
  // Answers "true" only to this exact method and argument, so a changed question would lead to
  // another window and fail the comparison below.
  calls.handlers[2] = [](const QString& method, const QString& argument) {
    return method == QLatin1String("active_display_session") &&
                   argument == QLatin1String(R"({"id":"123","display":0})")
               ? q("true")
               : q("false");
  };
  await(manager->openMonitorSession(2, q("123"), 0, 3, std::nullopt, 1));
  EXPECT_EQ(calls.log,
            (std::vector<QString>{q(R"(call 1 active_display_session {"id":"123","display":0})"),
                                  q(R"(call 2 active_display_session {"id":"123","display":0})")}));
}

TEST_F(MultiWindowManagerTest, TerminalsAreAskedNewestFirstAndNeverGetANewTerminalCall) {
  // Terminal messages carry isSharedPassword and connToken as null when unset, where the other
  // kinds leave them out.
  await(manager->newTerminal(q("123")));
  EXPECT_EQ(
      calls.log.front(),
      q(R"(create 1 {"type":5,"id":"123","password":null,"forceRelay":null,"isSharedPassword":null,"connToken":null})"));
  await(manager->newTerminal(q("123"), {.password = q("pw"), .connToken = q("tok")}));
  EXPECT_EQ(
      calls.logged(q("create")).back(),
      q(R"(create 2 {"type":5,"id":"123","password":"pw","forceRelay":null,"isSharedPassword":null,"connToken":"tok"})"));
  calls.log.clear();
  // Window 1 would accept at once, so the line for window 2 ahead of it proves that the newer
  // window is asked first. Once window 1 accepts, nothing is created.
  calls.handlers[1] = [](const QString&, const QString&) { return q("true"); };
  await(manager->newTerminal(q("123")));
  EXPECT_EQ(calls.log,
            (std::vector<QString>{q("call 2 active_session 123"), q("call 1 active_session 123")}));
  EXPECT_TRUE(calls.logged(q("call 1 new_terminal")).isEmpty());
}

TEST_F(MultiWindowManagerTest, OtherKindsAlwaysOpenInTabsAndCallTheFirstShownWindow) {
  openInTabs(false);
  // The switch uuid is given on purpose and must be missing from the create message, while the
  // connection token must be there.
  await(manager->newFileTransfer(
      q("1"), {.password = q("p"), .switchUuid = q("dropped"), .connToken = q("c")}));
  await(manager->newPortForward(q("1"), true));
  await(manager->newViewCamera(q("1"), {.isSharedPassword = false}));
  EXPECT_EQ(
      calls.logged(q("create")),
      (QStringList{
          q(R"(create 1 {"type":2,"id":"1","password":"p","forceRelay":null,"connToken":"c"})"),
          q(R"(create 2 {"type":4,"id":"1","password":null,"forceRelay":null,"isRDP":true})"),
          q(R"(create 3 {"type":3,"id":"1","password":null,"forceRelay":null,"isSharedPassword":false})"),
      }));
  calls.log.clear();
  // Tabs are off, yet the second transfer goes to window 1 as a call and creates nothing.
  await(manager->newFileTransfer(q("2")));
  EXPECT_EQ(
      callLines(),
      QStringList{
          q(R"(call 1 new_file_transfer {"type":2,"id":"2","password":null,"forceRelay":null})")});
  // Nothing of a kind without windows is called; a window without handler answers none.
  calls.log.clear();
  EXPECT_FALSE(await(manager->call(WindowType::Terminal, q("rebuild"), QString())).reply);
  EXPECT_TRUE(calls.log.empty());
  // The main kind is reached as window 0. The logged line ends in a space because the argument is
  // empty.
  EXPECT_FALSE(await(manager->call(WindowType::Main, q("rebuild"), QString())).reply);
  EXPECT_EQ(calls.log, std::vector<QString>{q("call 0 rebuild ")});
  // Moving a tab of another kind does nothing.
  calls.log.clear();
  await(manager->moveTabToNewWindow(1, q("2"), q("u"), WindowType::FileTransfer));
  EXPECT_TRUE(calls.log.empty());
}

TEST_F(MultiWindowManagerTest, CoordinatesSkipTheAskerAndHiddenWindows) {
  openRemoteWindows(3);
  for (int id : {1, 2, 3}) {
    // The id is captured by value, since the handlers run after the loop variable is gone.
    calls.handlers[id] = [id](const QString&, const QString&) {
      return QStringLiteral("{\"w\":%1}").arg(id);
    };
  }
  await(manager->unregisterActiveWindow(3));
  // Window 1 is left out as the asker and window 3 as hidden, which leaves a single call, to
  // window 2.
  EXPECT_EQ(await(manager->getOtherRemoteWindowCoords(1)), QStringList{q(R"({"w":2})")});
  EXPECT_EQ(callLines(), QStringList{q("call 2 remote_window_coords ")});
}

TEST_F(MultiWindowManagerTest, ASessionWindowReadsTheMainWindowsListOfTexts) {
  RecordingWindowCalls sessionCalls;
  auto remote = startWindow(DesktopType::remote, TestWindowOptions{.windowId = 4});
  remote->setWindowCalls(&sessionCalls);
  // The list is returned only for the argument "4", so the result also proves that the session
  // window sends its own id. The reply is an array of texts that hold JSON themselves; one level
  // is decoded and the inner texts come back as they are.
  sessionCalls.handlers[0] = [](const QString&, const QString& argument) {
    return argument == QLatin1String("4") ? q(R"(["{\"a\":1}","{\"b\":2}"])") : q("[]");
  };
  auto& own = quorvexWinManager(*remote);
  EXPECT_EQ(await(own.getOtherRemoteWindowCoordsFromMain()),
            (QStringList{q(R"({"a":1})"), q(R"({"b":2})")}));
  LogCapture log;
  // A reply that can't be parsed gives an empty list and a log line, not an exception for the
  // caller.
  sessionCalls.handlers[0] = [](const QString&, const QString&) { return q("{"); };
  EXPECT_TRUE(await(own.getOtherRemoteWindowCoordsFromMain()).isEmpty());
  EXPECT_TRUE(log.contains(q("Failed to read the remote window coordinates: ")));
  remote.reset();
}

TEST_F(MultiWindowManagerTest, ListenersRunInOrderAfterEveryChange) {
  QStringList ran;
  manager->addActiveWindowListener([&]() -> bridge::Task<void> {
    ran << QStringLiteral("a:") + manager->activeWindowText();
    return bridge::readyTask();
  });
  const int second = manager->addActiveWindowListener([&]() -> bridge::Task<void> {
    // Recorded before the throw, so each run of the failing listener is visible. Its exception is
    // logged, doesn't reach the caller awaiting the registration, and doesn't unsubscribe it: it
    // runs again on the next change.
    ran << QStringLiteral("b");
    throw std::runtime_error("listener failed");
  });
  LogCapture log;
  await(manager->registerActiveWindow(0));
  await(manager->registerActiveWindow(2));
  // From here only the first listener runs, which is why the expected list ends with "a:{2}" and
  // no "b".
  manager->removeActiveWindowListener(second);
  await(manager->unregisterActiveWindow(0));
  EXPECT_EQ(ran, (QStringList{q("a:{0}"), q("b"), q("a:{0, 2}"), q("b"), q("a:{2}")}));
  EXPECT_TRUE(log.contains(q("Active window listener failed: listener failed")));
  // The main window never counts as a hidden session window.
  EXPECT_TRUE(manager->inactiveWindowIds().empty());
}

// Opens a remote window (1), two terminals (2 and 3) and a camera window (4), with the main window
// shown. The manager's own change handler is wired up as a listener, so hiding windows is all a
// test does to start the closing.
class ClosingTest : public MultiWindowManagerTest {
 protected:
  void SetUp() override {
    MultiWindowManagerTest::SetUp();
    openInTabs(false);
    await(manager->newRemoteDesktop(q("r1")));  // window 1
    await(manager->newTerminal(q("t1")));       // window 2
    await(manager->newTerminal(q("t1")));       // window 3
    await(manager->newViewCamera(q("c1")));     // window 4
    // Window 1 reports two peers although only r1 was opened, so that the saving of frames for
    // listed peers can be checked with r2.
    calls.handlers[1] = [](const QString& method, const QString&) {
      return method == QLatin1String("get_remote_list") ? q("r1,r2") : q("false");
    };
    manager->closeMainWindow = [this]() -> bridge::Task<void> {
      ++mainClosed;
      return bridge::readyTask();
    };
    manager->addActiveWindowListener([this] { return manager->onActiveWindowChanged(); });
    await(manager->registerActiveWindow(0));
    pumpPending();
    calls.log.clear();
    host.clear();
  }
  void hideAll() {
    // The main window comes last, so closing starts in the final step. Window 1 may already be
    // hidden when this runs.
    for (int id : {1, 2, 3, 4, 0}) await(manager->unregisterActiveWindow(id));
  }
  int terminates() const {
    const auto methods = host.methods();
    return static_cast<int>(std::count(methods.begin(), methods.end(), q("terminate")));
  }
  int mainClosed = 0;
};

TEST_F(ClosingTest, HidingTheLastWindowSavesFramesClosesEverythingAndTerminates) {
  LogCapture log;
  await(manager->unregisterActiveWindow(1));
  EXPECT_TRUE(calls.logged(q("close")).isEmpty());  // the main window is still shown
  hideAll();
  // Each kind closes its windows in order; of terminals only the last frame is saved.
  // Kinds close side by side, the windows of one kind in order.
  QStringList closed = calls.logged(q("close"));
  // Only the order within the terminals is fixed. A missing entry would give index -1, so the
  // sorted comparison below is what shows that both were closed.
  EXPECT_LT(closed.indexOf(q("close 2")), closed.indexOf(q("close 3")));
  closed.sort();
  EXPECT_EQ(closed.join(u','), q("close 1,close 2,close 3,close 4"));
  EXPECT_EQ(calls.logged(q("allowClose")).size(), 4);
  EXPECT_TRUE(log.contains(q("closing multi window, type: WindowType.RemoteDesktop id: 1")));
  EXPECT_TRUE(log.contains(q("closing multi window, type: WindowType.Terminal id: 3")));
  EXPECT_FALSE(log.contains(q("closing multi window, type: WindowType.Terminal id: 2")));
  EXPECT_EQ(
      standin::option(standin::OptionStore::LocalUi, "wm_Terminal"),
      R"({"width":1340.0,"height":780.0,"offsetWidth":290.0,"offsetHeight":150.0,"isMaximized":false,"isFullscreen":false})");
  // The remote frame is stored 20 inside the window's 290,150,1340,780 on each side: 290 + 20 =
  // 310, 150 + 20 = 170, 1340 - 40 = 1300 and 780 - 40 = 740. The terminal's frame is stored
  // without such an inset.
  const std::string remote =
      R"({"width":1300.0,"height":740.0,"offsetWidth":310.0,"offsetHeight":170.0,"isMaximized":false,"isFullscreen":false})";
  EXPECT_EQ(standin::option(standin::OptionStore::LocalUi, "wm_RemoteDesktop"), remote);
  EXPECT_EQ(ctx->bind().mainGetPeerUiOptionSync(q("r2"), q("wm_RemoteDesktop")).toStdString(),
            remote);
  EXPECT_TRUE(log.contains(q("Start closing Tellmora...")));
  EXPECT_EQ(mainClosed, 1);
  EXPECT_TRUE(manager->windowIdsOfType(WindowType::Terminal).empty());
  EXPECT_TRUE(manager->windowIdsOfType(WindowType::RemoteDesktop).empty());

  pumpPending();
  EXPECT_EQ(terminates(), 1);
  // Terminate is sent once at first and again for every 30 the clock advances, so a step of 60
  // adds two: 1, 2, then 4.
  clock->advance(30);
  pumpPending();
  EXPECT_EQ(terminates(), 2);
  clock->advance(60);
  pumpPending();
  EXPECT_EQ(terminates(), 4);
  // Shown and hidden again while it ends: nothing closes twice.
  await(manager->registerActiveWindow(0));
  await(manager->unregisterActiveWindow(0));
  EXPECT_EQ(mainClosed, 1);
}

TEST_F(ClosingTest, AFailingSaveGoesOnAndAFailingCloseStopsItsKind) {
  LogCapture log;
  standin::failSync("get_local_ui_option", "store unreadable");
  calls.windowStates(4).maximized = true;  // its stored frame is read, which fails
  // The close of window 2 fails, so its kind stops there and window 3 is never told to close. The
  // other kinds run on their own and finish.
  calls.failures = {q("close 2")};
  hideAll();
  EXPECT_TRUE(log.contains(q("Failed to save window position of 4, ")));
  EXPECT_TRUE(log.contains(q("Failed to close window 2: ")));
  QStringList closed = calls.logged(q("close"));
  closed.sort();
  EXPECT_EQ(closed.join(u','), q("close 1,close 2,close 4"));
  // Both terminals stay listed, 2 because its close failed and 3 because it wasn't reached. The
  // main window closes and the program terminates regardless.
  EXPECT_EQ(manager->windowIdsOfType(WindowType::Terminal), (std::vector<int>{2, 3}));
  EXPECT_TRUE(manager->windowIdsOfType(WindowType::ViewCamera).empty());
  EXPECT_EQ(mainClosed, 1);
  pumpPending();
  EXPECT_EQ(terminates(), 1);
}

}  // namespace
}  // namespace tellmora
