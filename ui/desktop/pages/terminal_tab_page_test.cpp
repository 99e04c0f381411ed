#include "desktop/pages/terminal_tab_page.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/recording_window_calls.h"
#include "common/connect.h"
#include "common/shared_objects.h"
#include "common/widgets/terminal/terminal_view.h"
#include "common/widgets/testing/widget_test_window.h"
#include "desktop/pages/terminal_connection_manager.h"
#include "desktop/screen/desktop_terminal_screen.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "models/model.h"
#include "models/overlay_dialog_manager.h"
#include "models/session_dialogs.h"
#include "models/terminal_model.h"
#include "standin_core.h"
#include "testing/user_input.h"
#include "window_hooks.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tellmora::desktop {
namespace {

using bridge::testing::LogCapture;
using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;

int calls(const std::string& operation) {
  int n = 0;
  for (const auto& name : standin::callNames()) n += name == operation;
  return n;
}

// Holds one window with its recorded host and the screen under test. The window keeps a pointer to
// host and a hook that captures this, so TearDown destroys it while the other members still live;
// left to member order, host and onTop would go first.
class TerminalTabPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::testing::widgetApp();
    standin::reset();
    standin::enableJournal(true);
    window = std::make_unique<common::testing::WidgetWindow>(bridge::DesktopType::terminal,
                                                             QSize(700, 400));
    window->context->setWindowCalls(&host);
    // Records each request to raise the window instead of performing it, with -1 for a request
    // without an id. The task it returns is already complete, so a window call that waits for the
    // raise goes on without a pump.
    windowHooks(*window->context).windowOnTop = [this](std::optional<int> id) {
      onTop.push_back(id.value_or(-1));
      return bridge::readyTask();
    };
  }
  void TearDown() override {
    // The screen is a child of window->page and is deleted along with it, so the pointer is
    // dropped rather than deleted here.
    screen = nullptr;
    window.reset();
    standin::reset();
  }
  // Brings the page up to and including its first turn of the clock. The JSON must parse, as the
  // result is dereferenced unchecked. The screen takes its size before the window is shown, and
  // advance(0) then runs what is due at once. The returned page belongs to the screen and dies
  // with it.
  TerminalTabPage& start(const char* argsJson = R"({"id":"123","windowId":3})") {
    const auto args = bridge::EventMap::parse(QString::fromUtf8(argsJson));
    screen = new DesktopTerminalScreen(*window->context, args->json(), nullptr, window->page);
    screen->setGeometry(window->page->rect());
    window->root->show();
    QCoreApplication::processEvents();
    window->clock->advance(0);
    return screen->tabPage();
  }
  // Lists the keys in the order of the tabs, so comparing the list checks order as well as
  // content.
  QStringList keys(const TerminalTabPage& page) {
    QStringList out;
    for (const auto& tab : page.tabs()) out << tab.key;
    return out;
  }
  // A key press as the user makes it, on the selected terminal's view.
  bool press(TerminalTabPage& page, int key, Qt::KeyboardModifiers mods, const QString& text = {}) {
    // Needs a selected tab, since both the key and the page are dereferenced. The event goes to
    // the terminal's view rather than to handleKey, so a shortcut has to be caught on its way
    // there, and one the page declines goes on to the terminal.
    QWidget* target = page.pageOf(*page.selectedKey())->view();
    QKeyEvent event(QEvent::KeyPress, key, mods, text);
    QCoreApplication::sendEvent(target, &event);
    QCoreApplication::processEvents();
    window->clock->advance(0);
    return event.isAccepted();
  }

  // Empty between tests: SetUp creates it and TearDown releases it before the fixture's members
  // are destroyed.
  std::unique_ptr<common::testing::WidgetWindow> window;
  bridge::testing::RecordingWindowCalls host;
  // The window ids asked to come to the front, in order, with -1 for no id.
  std::vector<int> onTop;
  // Not owned: window->page is its parent.
  DesktopTerminalScreen* screen = nullptr;
};

// A password prompt that came before the page's first turn stays on top: no
// loading dialog covers it (its answer brings its own).
TEST_F(TerminalTabPageTest, APasswordPromptBeforeTheFirstTurnGetsNoLoadingDialogOverIt) {
  standin::SimulatedPeer peer;
  peer.password = "secret";
  standin::setPeer("p1", peer);
  auto& page = start(R"({"id":"p1","windowId":3})");
  pumpPending();
  window->clock->advance(0);
  pumpPending();
  auto hub =
      TerminalConnectionManager::getExistingConnection(*window->context, QStringLiteral("p1"));
  ASSERT_TRUE(hub);
  EXPECT_EQ(keys(page), QStringList{QStringLiteral("p1_1")});
  // The prompt is looked for among the session dialogs and the loading dialog among the manager's
  // tags. Both checks are needed: the first shows that the prompt is up, the second that nothing
  // was laid over it.
  EXPECT_TRUE(models::sessionDialogs(*window->context).anyShown(hub->dialogManager()));
  EXPECT_TRUE(hub->dialogManager().tags().empty());
}

// The sizes the core was asked to open shells with, (columns, rows), in order.
std::vector<std::pair<int64_t, int64_t>> openedSizes() {
  std::vector<std::pair<int64_t, int64_t>> sizes;
  for (const auto& entry : standin::journal()) {
    if (entry.symbol != "wire_session_open_terminal") continue;
    int64_t rows = 0, cols = 0;
    for (const auto& a : entry.args) {
      // The journal may hold a number as unsigned or signed, so both are accepted. A value of
      // another type becomes -1, and an argument that is absent leaves 0; either one fails the
      // minimum size checks.
      const int64_t v = std::holds_alternative<uint64_t>(a.value)
                            ? static_cast<int64_t>(std::get<uint64_t>(a.value))
                        : std::holds_alternative<int64_t>(a.value) ? std::get<int64_t>(a.value)
                                                                   : -1;
      if (a.name == "rows") rows = v;
      if (a.name == "cols") cols = v;
    }
    // Columns come first in the pair, whatever the order of the arguments in the journal.
    sizes.emplace_back(cols, rows);
  }
  return sizes;
}

// The first shell opens at the laid-out size or 80x24, never at the sliver a
// view reports before its window has a size; the shell then follows the view.
TEST_F(TerminalTabPageTest, TheFirstShellOpensAtLeastTwentyByFiveAndFollowsTheView) {
  auto& page = start(R"({"id":"123","windowId":3})");
  ASSERT_TRUE(pumpUntil([&] { return !openedSizes().empty(); }));
  // The request alone is not enough: the size of the view is passed on once the shell counts as
  // opened, so the test waits for that before it looks for a resize.
  ASSERT_TRUE(pumpUntil([&] { return page.pageOf(*page.selectedKey())->model()->isOpened(); }));
  const auto first = openedSizes().front();
  EXPECT_GE(first.first, 20);
  EXPECT_GE(first.second, 5);
  // The view's size reaches the shell once it is open.
  auto* view = page.pageOf(*page.selectedKey())->view();
  const int columns = page.pageOf(*page.selectedKey())->model()->emulator()->columns();
  ASSERT_GE(columns, 20) << view->width();
  // No resize is needed when the first request already had the view's columns. Otherwise at least
  // one resize call must have gone out.
  const bool resized = first.first == columns || calls("session_resize_terminal") > 0;
  EXPECT_TRUE(resized);
}

TEST_F(TerminalTabPageTest, FirstTabNewTabsAndRestoredOnesTakeTheirIds) {
  auto& page = start();
  EXPECT_EQ(keys(page), QStringList{QStringLiteral("123_1")});
  EXPECT_EQ(page.tabs()[0].label, QStringLiteral("123 #1"));
  press(page, Qt::Key_T, Qt::MetaModifier);
  EXPECT_EQ(keys(page), (QStringList{QStringLiteral("123_1"), QStringLiteral("123_2")}));
  EXPECT_EQ(page.selectedKey(), QStringLiteral("123_2"));

  // The ids are given as 5, 3 but restored in ascending order: 3 gets its tab at once and 5
  // follows 300 ms later. The task stays pending during that gap, hence the two steps of 299 and
  // 1.
  auto restoring = page.restoreSessions(QStringLiteral(R"({"persistent_sessions":[5,3]})"));
  EXPECT_EQ(keys(page).last(), QStringLiteral("123_3"));
  window->clock->advance(299);
  EXPECT_EQ(page.tabs().size(), 3u);
  window->clock->advance(1);
  ASSERT_TRUE(restoring.isReady());
  EXPECT_EQ(keys(page).last(), QStringLiteral("123_5"));
  // The next free id follows the highest one in use, not the number of tabs: with 1, 2, 3 and 5
  // open, the new tab gets 6.
  press(page, Qt::Key_T, Qt::MetaModifier);
  EXPECT_EQ(keys(page).last(), QStringLiteral("123_6"));

  // An id whose tab exists selects it.
  bridge::testing::await(page.restoreSessions(QStringLiteral(R"({"persistent_sessions":[2]})")));
  EXPECT_EQ(page.tabs().size(), 5u);
  EXPECT_EQ(page.selectedKey(), QStringLiteral("123_2"));

  LogCapture log;
  // Valid JSON that is an array instead of an object takes the error path: it is logged and no tab
  // is added.
  bridge::testing::await(page.restoreSessions(QStringLiteral("[1]")));
  EXPECT_TRUE(log.contains(QStringLiteral("Error parsing JSON arguments in _restoreSessions: ")));
  // Peer 999 has no tab in this window, and adding a terminal for it this way leaves the five tabs
  // as they were.
  page.addNewTerminal(QStringLiteral("999"));
  EXPECT_EQ(page.tabs().size(), 5u);
}

// The close-connection action (the dialogs' cancel) closes the tab of the key
// it names, none for a key no tab has (a bare peer id is none), and the
// selected tab without a key.
TEST_F(TerminalTabPageTest, CloseConnectionClosesOnlyATabItNamesOrTheSelectedOne) {
  auto& page = start();
  press(page, Qt::Key_T, Qt::MetaModifier);
  press(page, Qt::Key_T, Qt::MetaModifier);
  ASSERT_EQ(keys(page), (QStringList{QStringLiteral("123_1"), QStringLiteral("123_2"),
                                     QStringLiteral("123_3")}));
  for (const QString& none : {QString(), QStringLiteral("123"), QStringLiteral("nobody")}) {
    closeConnection(*window->context, none);
  }
  EXPECT_EQ(page.tabs().size(), 3u);
  closeConnection(*window->context, QStringLiteral("123_1"));
  EXPECT_EQ(keys(page), (QStringList{QStringLiteral("123_2"), QStringLiteral("123_3")}));
  // Tab 0 is 123_2 by now, since 123_1 has just gone. Selecting it makes the call without a key
  // close that one and leave 123_3.
  page.controller().jumpTo(0, false);
  closeConnection(*window->context);
  EXPECT_EQ(keys(page), QStringList{QStringLiteral("123_3")});
}

TEST_F(TerminalTabPageTest, ShortcutsThatDoNotApplyReachTheTerminal) {
  auto& page = start();
  auto* model = page.pageOf(QStringLiteral("123_1"))->model();
  // Meta+W with one tab: not handled, the terminal takes it.
  press(page, Qt::Key_W, Qt::MetaModifier, QStringLiteral("w"));
  EXPECT_EQ(page.tabs().size(), 1u);
  // Buffered, or sent once the stand-in's shell is open.
  const bool sent = pumpUntil(
      [] {
        for (const auto& entry : standin::journal()) {
          if (entry.symbol != "wire_session_send_terminal_input") continue;
          for (const auto& arg : entry.args) {
            if (arg.name == "data" && std::get_if<std::string>(&arg.value) &&
                *std::get_if<std::string>(&arg.value) == "w")
              return true;
          }
        }
        return false;
      },
      2000);
  EXPECT_TRUE(sent || model->inputBuffer() == QStringList{QStringLiteral("w")});

  press(page, Qt::Key_T, Qt::MetaModifier);
  press(page, Qt::Key_T, Qt::MetaModifier);
  // Three tabs are open, so there is no ninth to select and the key is reported as not handled.
  EXPECT_FALSE(page.handleKey(Qt::Key_9, Qt::MetaModifier));
  page.select(0);
  // At the first tab the shortcut is still consumed, but the selection neither moves nor wraps
  // round to the last tab.
  EXPECT_TRUE(page.handleKey(Qt::Key_Left, Qt::AltModifier));
  EXPECT_EQ(page.selectedIndex(), 0);
  // The digits count from one, so 3 selects index 2.
  EXPECT_TRUE(page.handleKey(Qt::Key_3, Qt::MetaModifier));
  EXPECT_EQ(page.selectedIndex(), 2);
  // Meta+W closes the selected tab without closing its shell.
  press(page, Qt::Key_W, Qt::MetaModifier);
  EXPECT_EQ(keys(page), (QStringList{QStringLiteral("123_1"), QStringLiteral("123_2")}));
  EXPECT_EQ(calls("session_close_terminal"), 0);
}

TEST_F(TerminalTabPageTest, ActiveSessionAnswersForTheSelectedPeerOnly) {
  auto& page = start();
  auto answer = [&](const char* peer) {
    return bridge::testing::await(
        page.handleWindowCall(QStringLiteral("active_session"), QString::fromLatin1(peer), 0));
  };
  // "12" is a prefix of the selected peer "123" and must not match. The window is raised for a
  // match alone, which is why onTop is still empty after this call.
  EXPECT_EQ(answer("12"), QStringLiteral("false"));
  EXPECT_TRUE(onTop.empty());
  EXPECT_EQ(answer("123"), QStringLiteral("true"));
  EXPECT_EQ(onTop, std::vector<int>{0});

  LogCapture log;
  bridge::testing::await(page.handleWindowCall(
      QStringLiteral("new_terminal"),
      QStringLiteral(R"({"id":"77","password":"secret","connToken":"tok"})"), 0));
  // Terminal ids are numbered across the window and not per peer: 123_1 took 1, so the first
  // terminal of peer 77 gets 2.
  EXPECT_EQ(keys(page).last(), QStringLiteral("77_2"));
  ASSERT_FALSE(log.lines().isEmpty());
  EXPECT_TRUE(
      log.lines()[0].startsWith(QStringLiteral("[Remote Terminal] call new_terminal with args ")));
  EXPECT_FALSE(log.lines()[0].contains(QStringLiteral("secret")));
  EXPECT_FALSE(log.lines()[0].contains(QStringLiteral("tok\"")));
  bridge::testing::await(page.handleWindowCall(QStringLiteral("onDestroy"), QString(), 0));
  EXPECT_TRUE(page.tabs().empty());
  // The last tab gone, the window closes itself.
  EXPECT_NE(std::find(host.log.begin(), host.log.end(), QStringLiteral("close 0")), host.log.end());
}

TEST_F(TerminalTabPageTest, ASecondTabOfAConnectedPeerOpensAtOnce) {
  auto& page = start();
  auto hub =
      TerminalConnectionManager::getExistingConnection(*window->context, QStringLiteral("123"));
  ASSERT_TRUE(hub);
  // "Connecting..." for the first until its session is ready; none for the second.
  const int dialogs = hub->dialogManager().tagCount();
  press(page, Qt::Key_T, Qt::MetaModifier);
  const auto openedSecond = [] {
    for (const auto& entry : standin::journal()) {
      if (entry.symbol != "wire_session_open_terminal") continue;
      for (const auto& arg : entry.args) {
        if (arg.name == "terminalId" && std::get_if<int64_t>(&arg.value) &&
            *std::get_if<int64_t>(&arg.value) == 2)
          return true;
      }
    }
    return false;
  };
  // Checked with no pumping beyond that of the key press: the second shell must not wait for
  // another round of connecting.
  EXPECT_TRUE(openedSecond());
  EXPECT_LE(hub->dialogManager().tagCount(), dialogs);
  EXPECT_EQ(TerminalConnectionManager::getTerminalCount(*window->context, QStringLiteral("123")),
            2);

  // The close button closes the shell first.
  auto* second = page.pageOf(QStringLiteral("123_2"))->model();
  second->handleTerminalResponse(*bridge::EventMap::parse(
      QStringLiteral(R"({"terminal_id":2,"type":"opened","success":true})")));
  // A reference into the controller's state, good until the callback removes the tab; nothing
  // reads it after that.
  const auto& record = page.controller().state().tabs[1];
  ASSERT_TRUE(record.closable && record.onTabCloseButton);
  record.onTabCloseButton();
  ASSERT_TRUE(pumpUntil([&] { return page.tabs().size() == 1; }));
  EXPECT_EQ(calls("session_close_terminal"), 1);
  EXPECT_EQ(keys(page), QStringList{QStringLiteral("123_1")});
  EXPECT_EQ(TerminalConnectionManager::getTerminalCount(*window->context, QStringLiteral("123")),
            1);
}

// The session may be ready before the page's first frame: onReady opened
// the shell then, and no "Connecting..." is left over it.
TEST_F(TerminalTabPageTest, ASessionReadyBeforeTheFirstFrameLeavesNoConnectingDialog) {
  // Repeats the steps of start() except for the clock, because start() would run the first frame
  // before the session is ready. The clock is advanced further down, once the peer info has a
  // version.
  const auto args = bridge::EventMap::parse(QStringLiteral(R"({"id":"123","windowId":3})"));
  screen = new DesktopTerminalScreen(*window->context, args->json(), nullptr, window->page);
  screen->setGeometry(window->page->rect());
  window->root->show();
  QCoreApplication::processEvents();
  auto hub =
      TerminalConnectionManager::getExistingConnection(*window->context, QStringLiteral("123"));
  ASSERT_TRUE(hub);
  ASSERT_TRUE(pumpUntil([&] { return !hub->ffiModel->peerInfo().version.isEmpty(); }));
  window->clock->advance(0);
  EXPECT_EQ(hub->dialogManager().tagCount(), 0);
}

TEST_F(TerminalTabPageTest, PaddingFollowsTheCellHeight) {
  auto& page = start();
  auto* terminalPage = page.pageOf(QStringLiteral("123_1"));
  terminalPage->resize(600, 100);
  window->clock->advance(0);
  // The engine's cell height (16) decides: 6 rows, 2 px above and below.
  EXPECT_EQ(terminalPage->cellHeight(), 16);
  EXPECT_EQ(terminalPage->model()->terminal().rows(), 6);
}

TEST_F(TerminalTabPageTest, KeepSessionsSwitchFlipsTheToggleAndTheMenuStaysOpen) {
  auto& page = start();
  int closes = 0;
  // The caller owns the menu that tabMenu returns. The callback counts the requests to close the
  // popup, and flipping the switch must make none.
  std::unique_ptr<PopupMenu> menu(page.tabMenu(QStringLiteral("123_1"), [&] { ++closes; }));
  menu->show();
  QCoreApplication::processEvents();
  auto* row = menu->findChild<QWidget*>(QStringLiteral("terminal-persistent"));
  ASSERT_TRUE(row);
  auto* keep = row->findChild<QAbstractButton*>(QStringLiteral("MenuCheckBox"));
  ASSERT_TRUE(keep);
  ASSERT_TRUE(pumpUntil([&] { return !keep->isChecked(); }));
  keep->click();
  // The box is waited for because its new state need not show within the click itself.
  ASSERT_TRUE(pumpUntil([&] { return keep->isChecked(); }));
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(closes, 0);
  auto hub =
      TerminalConnectionManager::getExistingConnection(*window->context, QStringLiteral("123"));
  // Reads the option back from the session, so the test does not pass on a box that merely looks
  // checked.
  EXPECT_TRUE(hub->bind().sessionGetToggleOptionSync(hub->sessionId(),
                                                     QStringLiteral("terminal-persistent")));
  menu.reset();
  std::unique_ptr<PopupMenu> empty(page.tabMenu(QStringLiteral("123")));
  EXPECT_TRUE(empty->items().empty());
}

// The window's close button: one tab goes unless the audit cancels; several
// ask first while "enable-confirm-closing-tabs" holds, and a cancel keeps them.
TEST_F(TerminalTabPageTest, WindowCloseButtonAsksBeforeClosingSeveralTabs) {
  auto& page = start();
  auto& ctx = *window->context;
  if (!models::globalFFI(ctx))
    sharedObjects(ctx).registerPermanent<models::FFI>(QString(),
                                                      std::make_shared<models::FFI>(ctx));
  // True means that the user cancelled the audit, so the window may not close and its single tab
  // stays.
  page.closeAuditCancelled = [](const QString&) { return bridge::readyTask(true); };
  EXPECT_FALSE(bridge::testing::await(page.handleWindowCloseButton()));
  EXPECT_EQ(page.tabs().size(), 1u);
  page.closeAuditCancelled = nullptr;

  press(page, Qt::Key_T, Qt::MetaModifier);
  press(page, Qt::Key_T, Qt::MetaModifier);
  standin::setOption(standin::OptionStore::Local, "enable-confirm-closing-tabs", "Y");
  // The call runs until it waits for the answer. Pumping then lets the dialog appear, so that its
  // cancel button can be found.
  auto asked = page.handleWindowCloseButton();
  pumpPending();
  auto* cancel = window->root->findChild<QPushButton*>(QStringLiteral("cancel"));
  ASSERT_TRUE(cancel);
  cancel->click();
  EXPECT_FALSE(bridge::testing::await(std::move(asked)));
  EXPECT_EQ(page.tabs().size(), 3u);

  standin::setOption(standin::OptionStore::Local, "enable-confirm-closing-tabs", "N");
  EXPECT_TRUE(bridge::testing::await(page.handleWindowCloseButton()));
  EXPECT_TRUE(page.tabs().empty());
  // Closing the window releases the peer's terminals on this side, yet no close request goes to
  // the core, so the shells themselves are left running.
  EXPECT_EQ(TerminalConnectionManager::getTerminalCount(ctx, QStringLiteral("123")), 0);
  EXPECT_EQ(calls("session_close_terminal"), 0);
  // The shell hides the window; it does not close itself.
  EXPECT_EQ(std::find(host.log.begin(), host.log.end(), QStringLiteral("close 0")), host.log.end());
}

// A page that goes while a host's question waits for an answer (the audit
// of its last tab, the user at the confirm dialog, the window raised for a
// new terminal) still gives the host its "no", and touches nothing of itself
// when the answer comes (ASan sees it otherwise).
class PageGoesWhileAsked : public TerminalTabPageTest {
 protected:
  void SetUp() override {
    TerminalTabPageTest::SetUp();
    auto& ctx = *window->context;
    if (!models::globalFFI(ctx))
      sharedObjects(ctx).registerPermanent<models::FFI>(QString(),
                                                        std::make_shared<models::FFI>(ctx));
  }
  // Deletes the screen, and the page with it, while a task is still waiting. The pump runs the
  // work the deletion left queued. A page reference obtained from start() is invalid from here on.
  void pageGoes() {
    delete screen;
    screen = nullptr;
    pumpPending();
  }
};

TEST_F(PageGoesWhileAsked, AtTheAuditOfItsLastTab) {
  auto& page = start();
  bridge::Promise<bool> audit;
  // The promise is captured by copy and shares its state with the one in the test, so completing
  // the latter resolves the task handed out here.
  page.closeAuditCancelled = [audit](const QString&) { return audit.task(); };
  auto asked = page.handleWindowCloseButton();
  pageGoes();
  EXPECT_FALSE(asked.isReady());
  // False means not cancelled, which would let the window close if the page were still there. With
  // the page gone the answer has to be false all the same, and it is ready without a pump.
  audit.complete(false);
  ASSERT_TRUE(asked.isReady());
  EXPECT_FALSE(asked.result());
}

TEST_F(PageGoesWhileAsked, AtTheConfirmDialog) {
  auto& page = start();
  press(page, Qt::Key_T, Qt::MetaModifier);
  standin::setOption(standin::OptionStore::Local, "enable-confirm-closing-tabs", "Y");
  auto asked = page.handleWindowCloseButton();
  pumpPending();
  pageGoes();
  // The dialog hangs below the window's root and not below the page, so it outlives the page and
  // can still be answered.
  auto* ok = window->root->findChild<QPushButton*>(QStringLiteral("ok"));
  ASSERT_TRUE(ok);
  EXPECT_FALSE(asked.isReady());
  tellmora::testing::click(ok);
  ASSERT_TRUE(pumpUntil([&] { return asked.isReady(); }));
  // The user agreed, but no page is left to close its tabs, so the host is told no.
  EXPECT_FALSE(asked.result());
}

TEST_F(PageGoesWhileAsked, ForANewTerminal) {
  auto& page = start();
  bridge::Promise<void> raised;
  // Replaces the fixture's hook, which completes at once, with one that stays pending, so the call
  // is held at the raise while the page goes.
  windowHooks(*window->context).windowOnTop = [raised](std::optional<int>) {
    return raised.task();
  };
  auto answer =
      page.handleWindowCall(QStringLiteral("new_terminal"), QStringLiteral(R"({"id":"77"})"), 0);
  pageGoes();
  raised.complete();
  ASSERT_TRUE(answer.isReady());
  EXPECT_EQ(answer.result(), std::nullopt);
  // The waiting call must stop once it resumes: going on to add the tab would have created a
  // connection for peer 77.
  EXPECT_FALSE(
      TerminalConnectionManager::getExistingConnection(*window->context, QStringLiteral("77")));
}

}  // namespace
}  // namespace tellmora::desktop
