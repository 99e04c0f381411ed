/*
 * Runs the connection, link and window-wide actions in test windows and checks what comes out of
 * them: window calls recorded as text lines, captured log lines, and core calls kept in a journal.
 * A session window's request to the main window is recorded as "call 0 ...", while a session the
 * main window opens itself is recorded as "create" with a window number and its arguments. Link
 * handling puts its work off to a later turn, so those results appear only after pumpPending.
 * Recorders and journal keep adding up, so a test clears them before a step it judges alone.
 */
#include "common/connect.h"

#include "bridge/quorvex_impl.h"
#include "bridge/testing/recording_window_calls.h"
#include "bridge/testing/test_window.h"
#include "common/window_frame.h"
#include "standin_core.h"
#include "utils/multi_window_manager.h"

#include <gtest/gtest.h>

namespace tellmora {
namespace {

using bridge::DesktopType;
using bridge::testing::await;
using bridge::testing::LogCapture;
using bridge::testing::pumpPending;
using bridge::testing::RecordingWindowCalls;
using bridge::testing::startWindow;
using bridge::testing::testApp;
using bridge::testing::TestWindowOptions;

QString q(const char* text) { return QString::fromUtf8(text); }

class ConnectTest : public ::testing::Test {
 protected:
  // The core is reset before the main window starts, so that the window meets no state from an
  // earlier test. One fixed screen keeps window placement independent of the machine running the
  // tests.
  void SetUp() override {
    testApp();
    standin::reset();
    standin::enableJournal(true);
    main = startWindow(DesktopType::main, TestWindowOptions{.host = &host});
    main->setWindowCalls(&mainCalls);
    windowFrameState(*main).screens = [] { return QList<QRectF>{QRectF(0, 0, 1920, 1080)}; };
  }
  // The order matters: pending tasks run while both windows still exist, the windows go next, and
  // the core is reset only when no fixture window can use it.
  void TearDown() override {
    pumpPending();
    session.reset();
    main.reset();
    standin::reset();
  }
  // Opens the session window only for tests that need it. It has its own recorder, so what it asks
  // of the main window lands in sessionCalls, apart from what the main window does.
  void openSession() {
    session = startWindow(DesktopType::remote, TestWindowOptions{.windowId = 2});
    session->setWindowCalls(&sessionCalls);
  }
  QStringList created() const { return mainCalls.logged(q("create")); }

  standin::host::RecordingHost host;
  // Both recorders are declared before the windows, which are handed their addresses, so they are
  // destroyed after them.
  RecordingWindowCalls mainCalls;
  RecordingWindowCalls sessionCalls;
  std::unique_ptr<bridge::WindowContext> main;
  std::unique_ptr<bridge::WindowContext> session;
};

// The whole log is compared, so an extra call would fail as well. Blanks inside the id go too, not
// just those at its ends.
TEST_F(ConnectTest, ASessionWindowAsksTheMainWindowWithTheIdWithoutBlanks) {
  openSession();
  await(connect(*session, q(" 123 456 789 ")));
  EXPECT_EQ(
      sessionCalls.log,
      std::vector<QString>{q(
          R"(call 0 connect {"id":"123456789","isFileTransfer":false,"isViewCamera":false,"isTerminal":false,"isTcpTunneling":false,"isRDP":false,"password":null,"isSharedPassword":null,"forceRelay":false,"connToken":null})")});
  sessionCalls.log.clear();
  // The id changes from "1/r" to "1" when it is resolved, and that change is what turns forceRelay
  // to true.
  await(connect(*session, q("1/r"),
                {.isTerminal = true, .password = q("pw"), .connToken = q("tok")}));
  EXPECT_EQ(
      sessionCalls.log,
      std::vector<QString>{q(
          R"(call 0 connect {"id":"1","isFileTransfer":false,"isViewCamera":false,"isTerminal":true,"isTcpTunneling":false,"isRDP":false,"password":"pw","isSharedPassword":null,"forceRelay":true,"connToken":"tok"})")});
  sessionCalls.log.clear();
  // An empty id ends the connection early, without a request to the main window.
  await(connect(*session, QString()));
  EXPECT_TRUE(sessionCalls.log.empty());
}

// The type in the arguments tells the kinds apart: 1 for a plain session, 2 for file transfer, 3
// for the camera, 4 for tunneling. Windows are numbered in opening order, so the four awaited
// calls must stay in this sequence.
TEST_F(ConnectTest, TheMainWindowOpensTheKindItIsAskedFor) {
  await(connect(*main, q("987654321/r")));
  await(connect(*main, q("5"), {.isFileTransfer = true, .connToken = q("c")}));
  await(connect(*main, q("6"), {.isTcpTunneling = true}));
  await(connect(*main, q("7"), {.isViewCamera = true, .isSharedPassword = true}));
  EXPECT_EQ(
      created(),
      (QStringList{
          q(R"(create 1 {"type":1,"id":"987654321","password":null,"forceRelay":true})"),
          q(R"(create 2 {"type":2,"id":"5","password":null,"forceRelay":false})"),
          q(R"(create 3 {"type":4,"id":"6","password":null,"forceRelay":false,"isRDP":false})"),
          q(R"(create 4 {"type":3,"id":"7","password":null,"forceRelay":false,"isSharedPassword":true})"),
      }));
}

// Links pass the id on as written: "123456/r" keeps its suffix and forceRelay stays null, whereas
// connect() turns "987654321/r" into "987654321" with forceRelay true.
TEST_F(ConnectTest, LinksAndLinkArgumentsOpenTheirSessionInALaterTurn) {
  struct Row {
    QStringList args;
    bool handled;
    // Null does not mean refused: the bare prefix is handled and still opens no session.
    const char* opens;  // the window arguments, null: nothing
  };
  const auto list = [](std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* item : items) out << q(item);
    return out;
  };
  // The rows pin the edges of parsing. A query stays part of the id ("123?key=abc") unless it is a
  // password, whose name matches in any letter case and which is then cut from the id. "12" right
  // after the prefix is refused, yet "connect/5" accepts a single digit. An option lacking its
  // value refuses the whole list, even when a valid --connect came before it.
  const Row rows[] = {
      {{}, false, nullptr},
      {list({"tellmora://"}), true, nullptr},
      {list({"tellmora:///"}), true, nullptr},
      {list({"tellmora://connect/"}), false, nullptr},
      {list({"tellmora://connect/5"}), true,
       R"({"type":1,"id":"5","password":null,"forceRelay":null})"},
      {list({"tellmora://connection/new/123"}), true,
       R"({"type":1,"id":"123","password":null,"forceRelay":null})"},
      {list({"tellmora://123456/r"}), true,
       R"({"type":1,"id":"123456/r","password":null,"forceRelay":null})"},
      {list({"tellmora://123456/r@srv"}), true,
       R"({"type":1,"id":"123456/r@srv","password":null,"forceRelay":null})"},
      {list({"tellmora://12"}), false, nullptr},
      {list({"tellmora://123?key=abc"}), true,
       R"({"type":1,"id":"123?key=abc","password":null,"forceRelay":null})"},
      {list({"tellmora://123?PASSWORD=x"}), true,
       R"({"type":1,"id":"123","password":"x","forceRelay":null})"},
      {list({"tellmora://config/x"}), false, nullptr},
      {list({"--connect", "id", "--password", "pw", "--relay"}), true,
       R"({"type":1,"id":"id","password":"pw","forceRelay":true})"},
      {list({"--relay", "--rdp", "id"}), true,
       R"({"type":4,"id":"id","password":null,"forceRelay":true,"isRDP":true})"},
      {list({"--play", "p", "--switch_uuid", "u"}), true,
       R"({"type":1,"id":"p","password":null,"forceRelay":null,"switch_uuid":"u"})"},
      {list({"--file-transfer", "f"}), true,
       R"({"type":2,"id":"f","password":null,"forceRelay":null})"},
      {list({"--connect", "id", "--password"}), false, nullptr},
      {list({"--cm"}), false, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.join(u' ').toStdString());
    RecordingWindowCalls calls;
    // A new window for each row starts with no session windows and its own record of active ones,
    // so no row depends on those before it.
    auto window = startWindow(DesktopType::main);
    window->setWindowCalls(&calls);
    auto& manager = quorvexWinManager(*window);
    EXPECT_EQ(handleUriLink(*window, row.args), row.handled);
    EXPECT_TRUE(calls.log.empty());  // nothing yet: it starts in a later turn
    pumpPending();
    const QStringList opened = calls.logged(q("create"));
    if (row.opens) {
      ASSERT_EQ(opened.size(), 1);
      // Fields are split at blanks, so section 2 onward drops "create 1 " and leaves the
      // arguments.
      EXPECT_EQ(opened[0].section(u' ', 2), q(row.opens));
    } else {
      EXPECT_TRUE(opened.isEmpty());
    }
    // Only the bare prefix brings the main window to the front.
    const bool front = !manager.activeWindowIds().empty() && manager.activeWindowIds().front() == 0;
    // This also requires that a link which opens a session leaves the main window out of the front
    // place.
    EXPECT_EQ(front, row.handled && !row.opens);
    window.reset();
  }
}

TEST_F(ConnectTest, TheTerminalAdminVariableIsSetOnlyForTheTerminalThatStarts) {
  // The missing password value refuses the whole list, so the terminal named before it must leave
  // no trace in the environment.
  EXPECT_FALSE(handleUriLink(*main, QStringList{q("--terminal-admin"), q("t1"), q("--password")}));
  // The later --connect replaces the terminal choice: "c" opens as the first window and the
  // variable stays unset.
  EXPECT_TRUE(
      handleUriLink(*main, QStringList{q("--terminal-admin"), q("t1"), q("--connect"), q("c")}));
  pumpPending();
  EXPECT_EQ(standin::envValue("IS_TERMINAL_ADMIN"), "");
  // Here --terminal-admin comes last and wins over --terminal, so t1 is opened, not t0. It becomes
  // window 2 because "c" already took number 1.
  EXPECT_TRUE(
      handleUriLink(*main, QStringList{q("--terminal"), q("t0"), q("--terminal-admin"), q("t1")}));
  EXPECT_EQ(standin::envValue("IS_TERMINAL_ADMIN"), "");  // not before it starts
  pumpPending();
  EXPECT_EQ(standin::envValue("IS_TERMINAL_ADMIN"), "Y");
  EXPECT_EQ(
      created().back(),
      q(R"(create 2 {"type":5,"id":"t1","password":null,"forceRelay":null,"isSharedPassword":null,"connToken":null})"));
}

TEST_F(ConnectTest, LinkLogLinesMaskPasswords) {
  LogCapture log;
  EXPECT_FALSE(handleUriLink(*main, q("tellmora://config/x?password=s3cret")));
  EXPECT_FALSE(handleUriLink(*main, QStringList{q("--password"), q("s3cret"), q("--connect")}));
  // The link has to be in place before initUniLinks asks the host for it.
  host.setOpeningLink(q("tellmora://777?Password=s3cret"));
  auto withHost = startWindow(DesktopType::main, TestWindowOptions{.host = &host});
  withHost->setWindowCalls(&sessionCalls);
  EXPECT_TRUE(await(initUniLinks(*withHost)));
  pumpPending();
  EXPECT_TRUE(log.contains(q("Link not handled: tellmora://config/x?password=***")));
  EXPECT_TRUE(log.contains(
      q("Link arguments not handled (no value after --connect): [--password, ***, --connect]")));
  EXPECT_TRUE(log.contains(q("initialLink: tellmora://777?Password=***")));
  // Goes through every captured line, so a secret leaking into some other message fails too.
  for (const auto& line : log.lines())
    EXPECT_FALSE(line.contains(q("s3cret"))) << line.toStdString();
  // Masking touches the log alone; the session still receives the real password.
  EXPECT_EQ(
      sessionCalls.logged(q("create")),
      QStringList{q(R"(create 1 {"type":1,"id":"777","password":"s3cret","forceRelay":null})")});
  withHost.reset();
}

TEST_F(ConnectTest, LinksReceivedWhileRunningGoToTheUiOrTheCore) {
  auto withHost = startWindow(DesktopType::main, TestWindowOptions{.host = &host});
  withHost->setWindowCalls(&sessionCalls);
  EXPECT_FALSE(await(initUniLinks(*withHost)));  // opened without a link
  listenUniLinks(*withHost, true);
  LogCapture log;
  EXPECT_TRUE(host.deliverLink(q("tellmora://connect/88")));
  // An empty link still reaches the listener, which only logs it and opens nothing.
  EXPECT_TRUE(host.deliverLink(QString()));
  pumpPending();
  EXPECT_EQ(sessionCalls.logged(q("create")),
            QStringList{q(R"(create 1 {"type":1,"id":"88","password":null,"forceRelay":null})")});
  EXPECT_TRUE(log.contains(q("uni listen error: uri is empty.")));

  // The second call replaces the first listener. Were both active, link 99 would also open a
  // window and the count below would be 2.
  listenUniLinks(*withHost, false);
  standin::clearJournal();
  EXPECT_TRUE(host.deliverLink(q("tellmora://connect/99")));
  pumpPending();
  EXPECT_EQ(sessionCalls.logged(q("create")).size(), 1);
  bool sent = false;
  for (const auto& entry : standin::journal())
    sent = sent || entry.symbol == "wire_send_url_scheme";
  EXPECT_TRUE(sent);
  withHost.reset();
  EXPECT_FALSE(host.deliverLink(q("tellmora://connect/1")));  // the listener went with its window
}

TEST_F(ConnectTest, TabLabelsAddTheHostNameOnlyWhenMissing) {
  // Stores a peer in the core, which is where the label finds the host name.
  const auto peer = [](const char* id, const char* hostname) {
    standin::StoredPeer stored;
    stored.id = id;
    stored.hostname = hostname;
    standin::addStoredPeer(stored);
  };
  peer("1", "Office-PC");
  peer("2", "laptop");
  peer("3", "");
  // "office-pc" in the alias matches "Office-PC" once letter case is ignored, so nothing is added.
  EXPECT_EQ(getDesktopTabLabel(*main, q("1"), q("Office (office-pc)")), q("Office (office-pc)"));
  EXPECT_EQ(getDesktopTabLabel(*main, q("2"), q("Office")), q("Office@laptop"));
  EXPECT_EQ(getDesktopTabLabel(*main, q("2"), QString()), q("2@laptop"));
  // An empty host name adds no "@", and neither does a peer the core does not know.
  EXPECT_EQ(getDesktopTabLabel(*main, q("3"), QString()), q("3"));
  EXPECT_EQ(getDesktopTabLabel(*main, q("unknown"), q("A")), q("A"));
  EXPECT_EQ(nonBreaking(q("a b  c")), QString::fromUtf8("a\u00a0b\u00a0\u00a0c"));
}

// The journal is cleared once, so it holds both calls: -1 with 3 displays gives 0, 1, 2, then the
// single display 1 follows.
TEST_F(ConnectTest, AllDisplaysAreRefreshedInOrder) {
  const QUuid sessionId = QUuid::createUuid();
  standin::clearJournal();
  await(sessionRefreshVideo(*main, sessionId, -1, 3));
  await(sessionRefreshVideo(*main, sessionId, 1, 3));
  std::vector<uint64_t> displays;
  for (const auto& entry : standin::journal()) {
    if (entry.symbol != "wire_session_refresh") continue;
    for (const auto& arg : entry.args) {
      if (arg.name == "display") displays.push_back(std::get<uint64_t>(arg.value));
    }
  }
  EXPECT_EQ(displays, (std::vector<uint64_t>{0, 1, 2, 1}));
}

TEST_F(ConnectTest, WindowWideActionsReachTheirWindows) {
  openSession();
  await(windowOnTop(*session, 2));
  EXPECT_EQ(sessionCalls.log,
            (std::vector<QString>{q("focus 2"), q("show 2"), q(R"(call 0 show {"id":2})")}));

  sessionCalls.log.clear();
  // The rectangle is built from two corners, matching the l, t, r, b form in which it is sent.
  openMonitorInNewTabOrWindow(*session, -1, q("p"), 3, QRectF(QPointF(0, 0), QPointF(1920, 1080)));
  EXPECT_EQ(
      sessionCalls.log,
      std::vector<QString>{q(
          R"(call 0 open_monitor_session {"window_id":2,"peer_id":"p","display":-1,"display_count":3,"window_type":1,"screen_rect":{"l":0.0,"t":0.0,"r":1920.0,"b":1080.0}})")});

  int rebuilt = 0;
  windowActions(*main).rebuild = [&] { ++rebuilt; };
  // These two become windows 1 and 2 of the main window's own manager. The "call 2" expected below
  // is the file transfer window, not the session window opened at the start, which the fixture
  // created directly.
  await(quorvexWinManager(*main).newTerminal(q("t")));
  await(quorvexWinManager(*main).newFileTransfer(q("f")));
  mainCalls.log.clear();
  await(reloadAllWindows(*main));
  EXPECT_EQ(rebuilt, 1);
  EXPECT_EQ(mainCalls.log, (std::vector<QString>{q("call 1 rebuild "), q("call 2 rebuild ")}));

  LogCapture log;
  // No rebuild was set for the session window, so the request ends in a log line.
  reloadCurrentWindow(*session);
  EXPECT_TRUE(log.contains(q("reload current window failed, global BuildContext does not exist")));
}

TEST_F(ConnectTest, TheSameTabSwitchesDisplays) {
  const QUuid sessionId = QUuid::createUuid();
  // Starts with a text value, so that finding no value later proves the callback ran and was given
  // no id.
  std::optional<QString> closed = q("none");
  windowActions(*main).closeConnection = [&](std::optional<QString> id) { closed = std::move(id); };
  standin::clearJournal();
  // All displays travel as one list in a single switch call, unlike the refresh, which makes one
  // call per display.
  openMonitorInTheSameTab(*main, -1, sessionId, 3);
  pumpPending();
  std::vector<int32_t> switched;
  for (const auto& entry : standin::journal()) {
    if (entry.symbol != "wire_session_switch_display") continue;
    for (const auto& arg : entry.args) {
      if (arg.name == "value") switched = std::get<std::vector<int32_t>>(arg.value);
    }
  }
  EXPECT_EQ(switched, (std::vector<int32_t>{0, 1, 2}));
  closeConnection(*main);
  EXPECT_EQ(closed, std::nullopt);
  closeConnection(*main, q("123"));
  EXPECT_EQ(closed, std::optional<QString>(q("123")));
}

// Without an installation the option is set with no question about rights. Once installed, a
// refused check must stop the change, so main_set_option is expected once in the first half and
// not at all in the second.
TEST_F(ConnectTest, StartingTheServiceAsksForRightsWhenInstalled) {
  standin::clearJournal();
  await(start_service(*main, true));
  pumpPending();
  const auto names = standin::callNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "main_check_super_user_permission"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "main_set_option"), 1);

  standin::LocalSystem local;
  local.installed = true;
  local.superUser = false;
  standin::setLocalSystem(local);
  standin::clearJournal();
  await(start_service(*main, false));
  pumpPending();
  const auto refused = standin::callNames();
  EXPECT_EQ(std::count(refused.begin(), refused.end(), "main_check_super_user_permission"), 1);
  EXPECT_EQ(std::count(refused.begin(), refused.end(), "main_set_option"), 0);
}

}  // namespace
}  // namespace tellmora
