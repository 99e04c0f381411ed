/*
 * Runs the connection manager's window against a simulated core and checks what the user would see
 * and what reaches the core. The first tests take the width, close and click-guard rules by
 * themselves; the later ones let clients arrive, find each client's card by object name, click
 * through the guard and compare the server model, the core's own copy and the host's recorded
 * calls. Time moves when a test advances the virtual clock, while the wall clock the click guard
 * reads is a separate hook. Work posted to the event loop shows after a pump, so a test pumps or
 * waits for a condition before it reads a result that comes later.
 */
#include "desktop/pages/server_page/server_page.h"

#include "bridge/testing/log_capture.h"
#include "common/plain_text.h"
#include "common/widgets/chat_page.h"
#include "desktop/pages/server_page/file_transfer_log_page.h"
#include "desktop/pages/server_page/testing_cm_window.h"
#include "desktop/widgets/desktop_tab.h"
#include "desktop/widgets/tabbar_widget.h"
#include "models/cm_window_hooks.h"
#include "testing/user_input.h"

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tellmora::desktop {
namespace {

using bridge::testing::await;
using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using testing::CmWindowTest;

// Where both parts show, the side page holds 400 as long as the panel can give way a little: 690
// splits into 290 and 400, but 600 leaves the panel 300 and cuts the side page to 300. The two
// widths add up to the window's in these cases except at 240, where the panel is still given 300.
TEST(CmRules, WidthsOfPanelAndSidePage) {
  struct Case {
    int width;
    CmWidths widths;
  } cases[] = {{690, {290, 400}}, {600, {300, 300}}, {700, {300, 400}},
               {300, {300, 0}},   {290, {290, 0}},   {240, {300, 0}}};
  for (const auto& c : cases) EXPECT_EQ(cmWidths(c.width), c.widths) << c.width;
}

class CmRulesWindow : public CmWindowTest {};

// One tab closes without a question even with the option at "Y", and two tabs with "N" do too. The
// last two rows differ only in the user's answer, and the result follows it.
TEST_F(CmRulesWindow, CloseButtonAsksOnlyForSeveralTabsWithConfirmationOn) {
  start();
  struct Case {
    int tabs;
    const char* option;
    bool answer;
    bool asked;
    bool closes;
  } cases[] = {
      {1, "", false, false, true}, {1, "Y", false, false, true}, {2, "N", false, false, true},
      {2, "", true, true, true},   {2, "", false, true, false},
  };
  for (const auto& c : cases) {
    standin::setOption(standin::OptionStore::Local, "enable-confirm-closing-tabs", c.option);
    bool asked = false;
    const bool answer = c.answer;
    // The callback writes to a local of this loop pass, so the task is awaited here, before that
    // local goes.
    const bool closes = await(closesOnCloseButton(ctx(), c.tabs, [&asked, answer] {
      asked = true;
      return bridge::readyTask(answer);
    }));
    EXPECT_EQ(asked, c.asked) << c.tabs << c.option;
    EXPECT_EQ(closes, c.closes) << c.tabs << c.option;
  }
}

TEST_F(CmRulesWindow, ClickGuardDropsClicksRightAfterARemoteClick) {
  start();
  const qint64 clicked = 1'000'000;
  standin::setRemoteClickTime(static_cast<double>(clicked));
  QObject owner;
  // The limit lies between the two cases: a click 120 ms after the remote one is dropped, one at
  // 121 ms acts.
  struct Case {
    qint64 start;
    bool acts;
  } cases[] = {{clicked + 120, false}, {clicked + 121, true}};
  for (const auto& c : cases) {
    // The guard's wall time stays fixed at the case's start while advance() moves only the timers'
    // clock. The value is copied into the hook because the hook stays installed after this loop
    // pass.
    ctx().slot<CmWallClock>().nowMs = [at = c.start] { return at; };
    int runs = 0;
    auto guard = checkClickTime(
        ctx(), 5, [&runs] { ++runs; }, &owner);
    pumpPending();  // the core took the click check
    EXPECT_EQ(runs, 0);
    // 119 ms and then 1 ms pin the wait at exactly 120: nothing may run before the last
    // millisecond, whatever the core answered.
    advance(119);
    EXPECT_EQ(runs, 0);
    advance(1);
    await(guard);
    EXPECT_EQ(runs, c.acts ? 1 : 0) << c.start;
  }
  // Remote modification allowed: at once, without asking the core.
  standin::setOption(standin::OptionStore::Local, "allow-remote-cm-modification", "Y");
  // The loop above did call the core's check, so its calls are cleared before the names are
  // searched.
  standin::clearJournal();
  int runs = 0;
  // The clock is not advanced here, so the one run shows that the 120 ms wait is skipped as well.
  await(checkClickTime(
      ctx(), 5, [&runs] { ++runs; }, &owner));
  EXPECT_EQ(runs, 1);
  for (const auto& name : standin::callNames()) EXPECT_NE(name, "cm_check_click_time");
  // A guard waiting when its panel goes never runs.
  standin::setOption(standin::OptionStore::Local, "allow-remote-cm-modification", "");
  // At 500 ms after the remote click the guard would let the click act, so a count of 0 below can
  // come only from the owner being gone.
  ctx().slot<CmWallClock>().nowMs = [] { return clicked + 500; };
  auto gone = std::make_unique<QObject>();
  runs = 0;
  auto waiting = checkClickTime(
      ctx(), 5, [&runs] { ++runs; }, gone.get());
  pumpPending();
  // The owner goes after the core took the check and before the timer is due; the 200 ms that
  // follow are well past the 120.
  gone.reset();
  advance(200);
  EXPECT_EQ(runs, 0);
  // A failing core call drops the click, logged.
  bridge::testing::LogCapture log;
  // The wall time is still 500 ms after the remote click and the owner is alive, which leaves the
  // failed call as the reason for the drop. The counter is still 0 from the case before.
  standin::fail("cm_check_click_time", "io", "no core");
  await(checkClickTime(
      ctx(), 5, [&runs] { ++runs; }, &owner));
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(log.contains(QStringLiteral("click dropped")));
}

// Fixture for tests that start with a running window and no clients, in which the click guard lets
// clicks through.
class CmWindow : public CmWindowTest {
 protected:
  // The order matters: the base resets the simulated core before the window starts, and ctx()
  // reads the window, so the wall clock can be replaced only after start().
  void SetUp() override {
    CmWindowTest::SetUp();
    start();
    ctx().slot<CmWallClock>().nowMs = [] {
      return qint64(10'000'000);
    };  // long after any remote click
  }
  // Gives null when the card or the button is missing, which tests use to check that an action is
  // not offered.
  QPushButton* button(int id, const char* label) {
    return in<QPushButton>(card(id), QStringLiteral("cm-button-") + QString::fromUtf8(label));
  }
  // A click through the guard (120 ms and the core's click time).
  void click(QAbstractButton* b) {
    // A failed assertion returns from this helper only; the test that called it runs on.
    ASSERT_NE(b, nullptr);
    b->click();
    // This pump lets the core take the click check before the guard's 120 ms pass; the pumps after
    // it run the action and what it posted.
    pumpPending();
    advance(120);
    pumpPending();
  }
  QStringList kindLines(int id) {
    QStringList lines;
    for (auto* label : card(id)->findChildren<QLabel*>(QStringLiteral("cm-kind")))
      lines << label->text();
    return lines;
  }
};

TEST_F(CmWindow, WaitingThenOneTabPerClient) {
  EXPECT_TRUE(page()->content().showsWaiting());
  arrive(client(1, "111", "Ann"));
  auto forward = client(2, "222", "Ben");
  forward.portForward = "localhost:22";
  forward.isTerminal = true;
  arrive(forward);
  EXPECT_FALSE(page()->content().showsWaiting());
  EXPECT_EQ(page()->controller().length(), 2);
  // One client can be of two kinds at once: it gets a line for each, the terminal's first.
  EXPECT_EQ(kindLines(2), (QStringList{QStringLiteral("Terminal"),
                                       QStringLiteral("Port Forward: localhost:22")}));
  // Plain text: a name that looks like markup shows as it is.
  arrive(client(3, "333", "<b>Cy</b>"));
  EXPECT_EQ(in<QLabel>(card(3), QStringLiteral("cm-name"))->textFormat(), Qt::PlainText);
}

// A name of 10,000 characters or of control characters only: the tab label
// stays within 100, the header's name within the header, one line each.
TEST_F(CmWindow, EndlessAndControlOnlyNamesStayInTheirPlace) {
  arrive(client(1, "111", std::string(10000, 'W')));
  // The length is passed so that the string is exactly these five control characters, line break
  // included.
  arrive(client(2, "222", std::string("\x01\x02\r\n\x7f", 5)));
  window->root().resize(300, 490);
  // Layouts settle when the window is shown; before that the labels' widths below would mean
  // nothing.
  window->root().show();
  pumpPending();
  for (auto* label : window->root().findChildren<QLabel*>(QStringLiteral("tab-label"))) {
    EXPECT_LE(label->sizeHint().width(), kCmTabLabelWidth);
    EXPECT_LE(label->text().size(), 100);
  }
  for (int id : {1, 2}) {
    auto* name = in<QLabel>(card(id), QStringLiteral("cm-name"));
    ASSERT_NE(name, nullptr);
    EXPECT_LE(name->text().size(), 100) << id;
    EXPECT_LE(name->width(), card(id)->width()) << id;
    // A line break in the name may appear only as the mark for it, so the mark is allowed beside
    // the printable characters.
    for (const QChar c : name->text())
      EXPECT_TRUE(c.isPrint() || c == common::kLineBreakMark) << id;
  }
}

TEST_F(CmWindow, ElapsedTimeCountsWhileConnected) {
  arrive(client(1, "111", "Ann"));
  // 3725 seconds are 3600 + 120 + 5, shown as 01:02:05. The steps go straight to the clock, and
  // the event loop is pumped once at the end instead of 3725 times.
  for (int i = 0; i < 3725; ++i) clock->advance(1000);
  pumpPending();
  auto* elapsed = in<QLabel>(card(1), QStringLiteral("cm-elapsed"));
  EXPECT_EQ(elapsed->text(), QStringLiteral("01:02:05"));
  standin::disconnectClient(1);
  ASSERT_TRUE(pumpUntil([&] { return server().clientById(1)->disconnected; }));
  // A count that went on would show 01:02:10. The label is looked up again because the card may
  // have been rebuilt on the disconnect.
  advance(5000);
  EXPECT_EQ(in<QLabel>(card(1), QStringLiteral("cm-elapsed"))->text(), QStringLiteral("01:02:05"));
  EXPECT_EQ(in<QLabel>(card(1), QStringLiteral("cm-status"))->text(),
            QStringLiteral("Disconnected"));
}

TEST_F(CmWindow, PermissionBoardsByTypeAndAToggleFlipsAtOnce) {
  arrive(client(1, "111", "Ann"));
  auto camera = client(2, "222", "Ben");
  camera.isViewCamera = true;
  arrive(camera);
  auto files = client(3, "333", "Cy");
  files.isFileTransfer = true;
  arrive(files);
  // Lists the permission names on a client's card by cutting the 14 characters of the object
  // name's prefix. No card may be missing here, as its children are read unchecked.
  const auto toggles = [&](int id) {
    QStringList names;
    for (auto* b : card(id)->findChildren<QToolButton*>()) {
      if (b->objectName().startsWith(QStringLiteral("cm-permission-")))
        names << b->objectName().mid(14);
    }
    return names;
  };
  // An ordinary client has six toggles, a camera viewer two and a file transfer none; a
  // disconnected client loses its toggles, as the end of the test checks.
  EXPECT_EQ(toggles(1).size(), 6);
  EXPECT_EQ(toggles(2), (QStringList{QStringLiteral("audio"), QStringLiteral("recording")}));
  EXPECT_TRUE(toggles(3).isEmpty());
  auto* keyboard = in<QToolButton>(card(1), QStringLiteral("cm-permission-keyboard"));
  EXPECT_TRUE(keyboard->toolTip().endsWith(QStringLiteral(": ON")));
  click(keyboard);
  EXPECT_FALSE(server().clientById(1)->keyboard);
  // The model's value is read right after the click, but the core's copy is waited for, since the
  // change reaches it by a call of its own.
  ASSERT_TRUE(pumpUntil([] { return !standin::incomingClient(1)->keyboard; }));
  EXPECT_TRUE(in<QToolButton>(card(1), QStringLiteral("cm-permission-keyboard"))
                  ->toolTip()
                  .endsWith(QStringLiteral(": OFF")));
  standin::disconnectClient(1);
  ASSERT_TRUE(pumpUntil([&] { return server().clientById(1)->disconnected; }));
  EXPECT_TRUE(toggles(1).isEmpty());
}

TEST_F(CmWindow, ALoginRequestIsAcceptedOrOnlyCancelledInPasswordMode) {
  standin::setOption(standin::OptionStore::Machine, "approve-mode", "password");
  // The model must have read the new mode before the client arrives, as the card's buttons depend
  // on it.
  await(server().updatePasswordModel());
  arrive(client(1, "111", "Ann", false));
  EXPECT_EQ(button(1, "Accept"), nullptr);
  EXPECT_NE(button(1, "Cancel"), nullptr);
  // The window is not shown in this test, so isVisible() would be false for any widget;
  // isVisibleTo() tells whether the button itself is hidden within the card.
  EXPECT_FALSE(in<QToolButton>(card(1), QStringLiteral("cm-chat-button"))->isVisibleTo(card(1)));

  standin::setOption(standin::OptionStore::Machine, "approve-mode", "");
  await(server().updatePasswordModel());
  arrive(client(2, "222", "Ben", false));
  wm->calls.clear();
  // Accepting does three things: the model marks the client authorised, the window minimises, and
  // the core is told, which is waited for last.
  click(button(2, "Accept"));
  EXPECT_TRUE(server().clientById(2)->authorized);
  EXPECT_TRUE(wm->isMinimized());
  ASSERT_TRUE(pumpUntil([] { return standin::incomingClient(2)->authorized; }));
}

TEST_F(CmWindow, AnAuthorisedArrivalMinimisesUnlessThePointerMoved) {
  arrive(client(1, "111", "Ann"));
  advance(models::ServerModel::kCmHiddenMs);
  EXPECT_TRUE(wm->isMinimized());
  // The first half left the window minimised. It is brought back and the recorded calls are
  // cleared, so that a "minimize" found at the end could come only from the second arrival.
  bridge::testing::await(window->showCmWindow());
  wm->calls.clear();
  bridge::testing::LogCapture log;
  arrive(client(2, "222", "Ben"));
  QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  // The move goes straight to the card, without a real pointer, and before the clock advances: it
  // has to come while the hide timer is still waiting.
  QCoreApplication::sendEvent(card(2), &move);
  EXPECT_TRUE(log.contains(QStringLiteral("CM hidden timer has been canceled")));
  advance(models::ServerModel::kCmHiddenMs);
  EXPECT_FALSE(wm->calls.contains(QStringLiteral("minimize")));
}

TEST_F(CmWindow, ElevationNeedsTheCoreTheEventAndARemoteClient) {
  arrive(client(1, "111", "Ann"));
  EXPECT_EQ(button(1, "Elevate"), nullptr);
  // Being able to elevate and being offered it are set separately in the core. The offer comes as
  // an event, so the model is waited for before the button is looked up.
  standin::setCanElevate(true);
  standin::offerElevation(true);
  ASSERT_TRUE(pumpUntil([&] { return server().showElevation(); }));
  ASSERT_NE(button(1, "Elevate"), nullptr);
  auto camera = client(2, "222", "Ben");
  camera.isViewCamera = true;
  arrive(camera);
  EXPECT_EQ(button(2, "Elevate"), nullptr);
  click(button(1, "Elevate"));
  // Using the offer withdraws it: the model stops showing elevation after the click.
  EXPECT_FALSE(server().showElevation());
}

TEST_F(CmWindow, ChatButtonTabKeysAndTheSidePage) {
  auto terminal = client(1, "111", "Ann");
  terminal.isTerminal = true;
  arrive(terminal);
  EXPECT_FALSE(in<QToolButton>(card(1), QStringLiteral("cm-chat-button"))->isVisibleTo(card(1)));
  auto files = client(2, "222", "Ben");
  files.isFileTransfer = true;
  arrive(files);
  arrive(client(3, "333", "Cy"));
  // A key that is no number, or of a client that is gone, changes nothing.
  const auto before = hub().chatModel->currentKey();
  page()->content().onSelected(QStringLiteral("x"));
  page()->content().onSelected(QStringLiteral("99"));
  EXPECT_EQ(hub().chatModel->currentKey().connId, before.connId);
  // The file client's side page is its log, the others' the chat.
  page()->controller().jumpToByKey(QStringLiteral("2"));
  advance(0);
  // The cast gives null for a page of another type, so the assertion checks the kind of side page
  // and not only that there is one.
  auto* log = qobject_cast<FileTransferLogPage*>(page()->content().sidePage());
  ASSERT_NE(log, nullptr);
  // Its empty-list note is larger than the page's text, whatever unit the theme's font has.
  const auto* note = log->findChild<QLabel*>(QStringLiteral("cm-file-log-note"));
  ASSERT_NE(note, nullptr);
  // A font set in points reports a pixel size of -1, and one set in pixels a point size of -1, so
  // the unit in use is picked first.
  const auto size = [](const QFont& f) {
    return f.pixelSize() > 0 ? f.pixelSize() : f.pointSizeF();
  };
  EXPECT_GT(size(note->font()), size(log->font()));
  page()->controller().jumpToByKey(QStringLiteral("3"));
  // The delay of a tab jump has to pass before the side page is read.
  advance(DesktopTabController::kJumpDelayMs);
  EXPECT_NE(qobject_cast<common::ChatPage*>(page()->content().sidePage()), nullptr);
  click(in<QToolButton>(card(3), QStringLiteral("cm-chat-button")));
  // Opening the side page widens the window to 700, which the width rule splits into 300 for the
  // panel and 400 for the page.
  EXPECT_EQ(wm->size, QSize(700, 490));
  EXPECT_TRUE(hub().chatModel->isShowCMSidePage());
}

TEST_F(CmWindow, CloseOnTheLastDisconnectedClientClosesTheWindow) {
  arrive(client(1, "111", "Ann"));
  arrive(client(2, "222", "Ben"));
  standin::disconnectClient(1);
  ASSERT_TRUE(pumpUntil([&] { return server().clientById(1)->disconnected; }));
  click(button(1, "Close"));
  ASSERT_TRUE(pumpUntil([&] { return server().clientById(1) == nullptr; }));
  // Another client is still there, so closing the first one's tab removes that client and leaves
  // the window open.
  EXPECT_FALSE(page()->closing());
  standin::disconnectClient(2);
  ASSERT_TRUE(pumpUntil([&] { return server().clientById(2)->disconnected; }));
  // Only the host calls made by the last close are to count.
  host.clear();
  click(button(2, "Close"));
  ASSERT_TRUE(pumpUntil([&] {
    const auto methods = host.methods();
    return std::find(methods.begin(), methods.end(), QStringLiteral("terminate")) != methods.end();
  }));
  // By the time the host is told to terminate, the page may be gone or still on its way out; both
  // are right, and the null test comes first.
  EXPECT_TRUE(page() == nullptr || page()->closing());
}

TEST_F(CmWindow, ClosingTheWindowClosesEveryConnectionOnce) {
  arrive(client(1, "111", "Ann"));
  arrive(client(2, "222", "Ben"));
  host.clear();
  // The second call comes before the event loop has run the first one's work, so the close has to
  // notice that it is already under way.
  models::cmWindowHooks(ctx()).callCloseWindow();
  models::cmWindowHooks(ctx()).callCloseWindow();
  ASSERT_TRUE(pumpUntil([&] {
    const auto methods = host.methods();
    return std::count(methods.begin(), methods.end(), QStringLiteral("terminate")) == 1;
  }));
  EXPECT_FALSE(standin::incomingClient(1).has_value());
  EXPECT_FALSE(standin::incomingClient(2).has_value());
}

// The host asks at the close button while several tabs are open; the page
// goes while the user is at the confirm dialog: the host still hears the
// user's decision, and the gone page closes nothing when it comes (ASan sees
// a read of it otherwise).
TEST_F(CmWindow, ACloseQuestionWhosePageWentMeanwhileStillHearsTheDecision) {
  window->root().resize(700, 600);
  window->root().show();
  arrive(client(1, "111", "Ann"));
  arrive(client(2, "222", "Ben"));
  int closes = 0;
  // Replaces the hook that closes the window with a counter, so a close started by the deleted
  // page would show as a count above 0.
  models::cmWindowHooks(ctx()).closeWindow = [&closes] { ++closes; };
  auto asked = page()->content().handleWindowCloseButton();
  pumpPending();
  // Searched from the window's root because the dialog does not belong to the page: the button
  // must still be there after the page is deleted.
  auto* ok = window->root().findChild<QPushButton*>(QStringLiteral("ok"));
  ASSERT_TRUE(ok);
  delete page();
  pumpPending();
  EXPECT_FALSE(asked.isReady());
  // The full name is needed: plain click() is the fixture's guarded one, and plain testing would
  // name this namespace's own testing.
  tellmora::testing::click(ok);
  ASSERT_TRUE(pumpUntil([&] { return asked.isReady(); }));
  EXPECT_TRUE(asked.result());
  EXPECT_EQ(closes, 0);
}

// A burst of log events reaches the view as one insertion and one change of
// the rows it knew, on the next loop turn; a removal tells the table anew.
TEST(CmFileLogRowsTest, BurstsReachTheViewOncePerLoopTurn) {
  tellmora::testing::guiApp();
  auto table = std::make_shared<models::CmJobTable>();
  auto job = [](qint64 id) {
    models::CmFileLog entry;
    entry.id = id;
    entry.fileName = QStringLiteral("f%1").arg(id);
    return entry;
  };
  table->append(job(1));
  CmFileLogRows rows;
  rows.setTable(table);
  EXPECT_EQ(rows.rowCount(), 1);
  // The spies are made after setTable(), so the first row's arrival is not counted.
  QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
  QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
  // Rows 1 to 3 are new and row 0 is known. The two touches of row 0 merge into one change, and
  // the touch of row 2 gives none, as the view has not heard of that row yet.
  for (qint64 id : {2, 3, 4}) table->append(job(id));
  table->touch(0);
  table->touch(2);  // new: told with the insertion
  table->touch(0);
  EXPECT_EQ(rows.rowCount(), 1);
  pumpPending();
  EXPECT_EQ(rows.rowCount(), 4);
  ASSERT_EQ(inserted.count(), 1);
  // The signal's arguments are parent, first and last, so this is one insertion of rows 1 to 3.
  EXPECT_EQ(inserted[0][1].toInt(), 1);
  EXPECT_EQ(inserted[0][2].toInt(), 3);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);
  EXPECT_EQ(changed[0][1].toModelIndex().row(), 0);

  QSignalSpy reset(&rows, &QAbstractItemModel::modelReset);
  table->append(job(5));
  // The removal comes while f5 is still waiting to be told. The reset is sent at once and takes f5
  // in, leaving f1, f3, f4 and f5; telling f5 again on the next turn would give the view one row
  // too many.
  table->dropIf([](const models::CmFileLog& e) { return e.id == 2; });
  EXPECT_EQ(reset.count(), 1);
  EXPECT_EQ(rows.rowCount(), 4);
  pumpPending();
  EXPECT_EQ(inserted.count(), 1);  // the reset told the new row already
  EXPECT_EQ(rows.data(rows.index(3), Qt::DisplayRole).toString(), QStringLiteral("f5"));
}

}  // namespace
}  // namespace tellmora::desktop

namespace tellmora::desktop {
namespace {

// A login request and its later approval carry the same client id, so the second arrival updates
// the tab instead of adding one.
TEST_F(CmWindow, AnAcceptedLoginDismissesItsDialog) {
  arrive(client(4, "444", "Dee", false));
  auto& dialogs = hub().dialogManager();
  auto shown = dialogs.show<int>(
      [](const models::DialogScope<int>&) { return new QLabel(QStringLiteral("login")); },
      {.tag = models::getLoginDialogTag(4)});
  pumpPending();
  ASSERT_TRUE(dialogs.existing(QStringLiteral("LOGIN4")));
  arrive(client(4, "444", "Dee", true));
  // The id was known before, so the wait inside arrive() ends at once; the change to authorised
  // needs a wait of its own.
  ASSERT_TRUE(pumpUntil([&] { return server().clientById(4)->authorized; }));
  EXPECT_FALSE(dialogs.existing(QStringLiteral("LOGIN4")));
  // Dismissing the dialog also completes the task of whoever was waiting for its answer.
  EXPECT_TRUE(shown.isReady());
  EXPECT_EQ(page()->controller().length(), 1);
}

}  // namespace
}  // namespace tellmora::desktop
