// The tabbed window shell over the recording window controller and window
// manager on a manual clock: title-row taps, window events, the close
// procedure of session and main windows, leaving full screen, the page list,
// the overflow rule and the close confirmation; and the tab bar's rules.
#include "desktop/widgets/desktop_tab.h"

#include "bridge/testing/log_capture.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/recording_window_calls.h"
#include "bridge/testing/test_window.h"
#include "common/shared_objects.h"
#include "common/widgets/dialog.h"
#include "desktop/widgets/tab_strip.h"
#include "models/model.h"
#include "models/state_model.h"
#include "platform/window_manager.h"
#include "standin_core.h"
#include "testing/screenshot.h"
#include "utils/multi_window_manager.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

#include <stdexcept>

namespace tellmora::desktop {
namespace {

using bridge::WindowEvent;
using bridge::testing::LogCapture;
using bridge::testing::ManualClock;
using bridge::testing::pumpPending;
using bridge::testing::RecordingWindowCalls;

// The expected logs spell this id out, as in "hide 3" and {"id":3}, so another value means
// changing those literals too.
constexpr int kWindowId = 3;

// Fixture for a shell without a view. make() builds the window, controller, route and shell;
// fire() plays a window event through the listener; the results are read from calls, wm, saves and
// StateGlobal. Time moves only through clock->advance, so each timer limit can be tested to the
// millisecond.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::guiApp();
    standin::reset();
    standin::enableJournal(true);
  }
  void TearDown() override {
    shell.reset();
    controller.reset();
    wm.reset();
    window.reset();
    pumpPending();
    standin::reset();
  }

  // A session window (id 3) or the main window, with `tabs` tabs.
  DesktopTabShell& make(DesktopTabType type, int tabs, DesktopTabOptions options = {}) {
    // True for main, cm and install. These get a main window and the window manager route; the
    // other kinds get a remote window and the route by window id.
    const bool main = isMainWindowKind(type);
    // On a second call, assigning the new window first would destroy the old one while the old
    // shell and controller still refer to it, hence this order.
    shell.reset();
    controller.reset();
    window.reset();
    window =
        bridge::testing::startWindow(main ? bridge::DesktopType::main : bridge::DesktopType::remote,
                                     {.windowId = kWindowId, .clock = clock});
    window->setWindowCalls(&calls);
    controller = std::make_unique<DesktopTabController>(*window, type);
    // Key and label of a tab are both its index as text, so the last of three tabs is "2". Tests
    // find tabs by these keys.
    for (int i = 0; i < tabs; ++i)
      controller->add(TabInfo{.key = QString::number(i),
                              .label = QString::number(i),
                              .page = makeTabPage(new QWidget)});
    // Without a saveFrame the shell would save the stored frame of the window's kind. This one
    // only notes whether a flush was asked for; a test that passes its own keeps it, and saves
    // then stays empty.
    if (!options.saveFrame) {
      options.saveFrame = [this](bool flush) {
        saves << (flush ? QStringLiteral("flush") : QStringLiteral("later"));
        return bridge::readyTask();
      };
    }
    // Made for session kinds too, although only the window manager route uses it. Replacing the
    // old one is possible here because the shell whose route referred to it is already gone.
    wm = std::make_unique<platform::RecordingWindowManager>();
    auto route = main ? makeWindowManagerRoute(*wm, nullptr)
                      : makeWindowControllerRoute(calls, kWindowId, nullptr);
    shell = std::make_unique<DesktopTabShell>(*window, *controller, std::move(options),
                                              std::move(route));
    return *shell;
  }
  models::StateGlobal& state() { return models::stateGlobal(*window); }
  bridge::WindowStates& states() { return calls.windowStates(kWindowId); }
  // The listener must be installed, which make() brings about. A failed ASSERT returns from this
  // helper only, not from the test. The pump lets the coroutines started by the event run as far
  // as they can without the clock moving.
  void fire(WindowEvent event) {
    ASSERT_TRUE(calls.eventListener);
    calls.eventListener(event);
    pumpPending();
  }
  // The operations on windows, such as "hide 3", without the lines that log calls to other
  // windows. Tests check those through calls.calls instead.
  QStringList ops() const {
    QStringList lines;
    for (const auto& line : calls.log) {
      if (!line.startsWith(QLatin1String("call"))) lines << line;
    }
    return lines;
  }

  // The same clock is passed to every window that make() starts, so time runs on across several
  // make() calls in one test.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  RecordingWindowCalls calls;
  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<DesktopTabController> controller;
  std::unique_ptr<platform::RecordingWindowManager> wm;
  std::unique_ptr<DesktopTabShell> shell;
  QStringList saves;
};

TEST_F(ShellTest, TwoTapsWithinTheDoubleClickTimeUnmaximiseAMaximisedWindow) {
  make(DesktopTabType::remoteScreen, 1);
  // The recorded window and StateGlobal must agree at the start. The test then shows both sides of
  // the toggle: the operation on the window and its answer written back to StateGlobal.
  states().maximized = true;
  state().setMaximized(true);
  shell->onTap();
  clock->advance(400);  // the stand-in's double-click time is 500 ms
  shell->onTap();
  pumpPending();
  EXPECT_EQ(ops(), QStringList{QStringLiteral("unmaximize 3")});
  EXPECT_FALSE(state().maximized());
}

// The taps fall at 0, 100, 200 and 700 ms. The second and third each follow the previous tap by
// 100 ms and toggle, which shows that a toggle does not clear the remembered tap.
TEST_F(ShellTest, EveryQuickTapTogglesAgainAndSlowTapsDoNot) {
  make(DesktopTabType::remoteScreen, 1);
  shell->onTap();
  clock->advance(100);
  shell->onTap();
  clock->advance(100);
  shell->onTap();
  // Exactly the double-click time of 500 ms after the third tap, which is already too late: the
  // gap must be shorter.
  clock->advance(500);
  shell->onTap();
  pumpPending();
  EXPECT_EQ(ops(), (QStringList{QStringLiteral("maximize 3"), QStringLiteral("unmaximize 3")}));
  EXPECT_FALSE(state().maximized());
}

TEST_F(ShellTest, NoTapHandlerWithoutShowMaximize) {
  make(DesktopTabType::cm, 1, {.showMaximize = false});
  shell->onTap();
  clock->advance(100);
  shell->onTap();
  pumpPending();
  // The cm kind goes through the window manager, so a toggle would show up here and not in ops().
  EXPECT_TRUE(wm->calls.isEmpty());
  EXPECT_FALSE(state().maximized());
}

TEST_F(ShellTest, TheMainRouteToggleGoesThroughTheWindowManager) {
  make(DesktopTabType::main, 2);
  EXPECT_EQ(shell->route().name(), QStringLiteral("window manager"));
  // The clock stands still between the taps, so a gap of 0 ms counts as a double tap.
  shell->onTap();
  shell->onTap();
  pumpPending();
  EXPECT_EQ(wm->calls, QStringList{QStringLiteral("maximize")});
  EXPECT_TRUE(state().maximized());
  EXPECT_TRUE(ops().isEmpty());
}

TEST_F(ShellTest, WindowEventsKeepTheWindowStateAndSaveTheFrame) {
  make(DesktopTabType::remoteScreen, 1);
  EXPECT_EQ(shell->route().name(), QStringLiteral("window controller"));
  int rebuilds = 0;
  QObject::connect(shell.get(), &DesktopTabShell::rebuildRequested, shell.get(),
                   [&rebuilds] { ++rebuilds; });
  fire(WindowEvent::focus);
  EXPECT_TRUE(state().focused());
  fire(WindowEvent::blur);
  EXPECT_FALSE(state().focused());
  fire(WindowEvent::maximize);
  EXPECT_TRUE(state().maximized());
  fire(WindowEvent::minimize);
  EXPECT_TRUE(state().minimized);
  EXPECT_FALSE(state().maximized());
  // The minimize event before this cleared the maximised state, and this event clears the
  // minimised one. StateGlobal therefore never reports both at once in this sequence.
  fire(WindowEvent::unmaximize);
  EXPECT_FALSE(state().minimized);
  fire(WindowEvent::move);
  fire(WindowEvent::resize);
  // Seven events were fired, but only four of them save the frame, and none of those asks for a
  // flush. Flushing is left to the close procedure.
  EXPECT_EQ(saves, (QStringList{QStringLiteral("later"), QStringLiteral("later"),
                                QStringLiteral("later"), QStringLiteral("later")}));
  EXPECT_EQ(rebuilds, 2);
}

TEST_F(ShellTest, StartCheckFollowsTheWindowsMaximisedState) {
  make(DesktopTabType::remoteScreen, 1);
  // Set after make(), and no event is fired, so only the timed check at kStartCheckMs can notice
  // it. At 499 ms nothing has changed; the next millisecond brings the answer.
  states().maximized = true;
  LogCapture log;
  clock->advance(499);
  pumpPending();
  EXPECT_FALSE(state().maximized());
  clock->advance(1);
  pumpPending();
  EXPECT_TRUE(state().maximized());
  EXPECT_TRUE(log.contains(QStringLiteral("isMaximized true")));
}

TEST_F(ShellTest, ClosingASessionWindowWithTabsClearsHidesAndTellsTheMainWindow) {
  make(DesktopTabType::remoteScreen, 2);
  LogCapture log;
  fire(WindowEvent::close);
  EXPECT_TRUE(log.contains(QStringLiteral("close not empty multiwindow from taskbar")));
  EXPECT_EQ(controller->length(), 0);
  EXPECT_EQ(saves, QStringList{QStringLiteral("flush")});
  EXPECT_EQ(ops(), QStringList{QStringLiteral("hide 3")});
  ASSERT_EQ(calls.calls.size(), 1u);
  // The first member is the window the call is addressed to, here 0 for the main window. The
  // second is the method name, a space and the arguments.
  EXPECT_EQ(calls.calls[0].first, 0);
  EXPECT_EQ(calls.calls[0].second, QStringLiteral("hide {\"id\":3}"));
  EXPECT_TRUE(calls.isOpen(kWindowId));
}

TEST_F(ShellTest, ACloseHandlerAnsweringFalseKeepsTheWindow) {
  for (const std::optional<bool> answer :
       {std::optional<bool>(false), std::optional<bool>(true), std::optional<bool>()}) {
    // Empties the log of the previous answer. The assignment happens in place, so the pointer held
    // by the old window stays valid until make() replaces that window.
    calls = RecordingWindowCalls();
    make(DesktopTabType::remoteScreen, 2, {.onWindowCloseButton = [answer] {
           return bridge::readyTask<std::optional<bool>>(answer);
         }});
    fire(WindowEvent::close);
    // Only an explicit false keeps the window. An empty answer does not compare equal to false, so
    // it goes on with the close just as true does.
    const bool kept = answer == std::optional<bool>(false);
    EXPECT_EQ(controller->length(), kept ? 2 : 0);
    EXPECT_EQ(ops().isEmpty(), kept);
    EXPECT_EQ(saves.size(), 1);  // the frame is saved either way
    // make() does not clear saves, so without this the next answer would count the earlier saves
    // as well.
    saves.clear();
  }
}

TEST_F(ShellTest, AFailingFrameSaveIsLoggedAndTheCloseGoesOn) {
  make(
      DesktopTabType::remoteScreen, 1, {.saveFrame = [](bool) -> bridge::Task<void> {
        // The failure arrives through the returned task and not as a throw from the call itself,
        // so it surfaces where the shell waits for the save.
        return bridge::Task<void>::failed(std::make_exception_ptr(std::runtime_error("disk full")));
      }});
  LogCapture log;
  fire(WindowEvent::close);
  EXPECT_TRUE(log.contains(QStringLiteral("Error saving window position: ")));
  EXPECT_EQ(ops(), QStringList{QStringLiteral("hide 3")});
}

TEST_F(ShellTest, AWindowStuckInFullScreenIsHidden700MsAfterThe30thPoll) {
  make(DesktopTabType::remoteScreen, 1);
  states().fullScreen = true;
  state().setFullscreen(true, false);
  fire(WindowEvent::close);
  EXPECT_EQ(ops(), QStringList{QStringLiteral("leaveFullScreen 3")});
  EXPECT_FALSE(state().fullscreen());
  // Put back after the shell has asked the window to leave, so that every poll still finds it in
  // full screen and the limit of 30 polls has to end the wait.
  states().fullScreen = true;  // the window does not leave
  // All 30 polls of 30 ms, 900 ms in total. The final step is due 700 ms later: at 1599 ms the tab
  // is still there, and at 1600 ms the tabs are cleared and the window is hidden.
  clock->advance(30 * 30);
  pumpPending();
  clock->advance(699);
  pumpPending();
  EXPECT_EQ(controller->length(), 1);
  clock->advance(1);
  pumpPending();
  EXPECT_EQ(ops(), (QStringList{QStringLiteral("leaveFullScreen 3"), QStringLiteral("hide 3")}));
  EXPECT_EQ(controller->length(), 0);
  // Long enough for many more polls, had the polling not stopped with the final step.
  clock->advance(5000);
  pumpPending();
  EXPECT_EQ(ops().size(), 2);  // one hide only
}

TEST_F(ShellTest, AWindowLeavingFullScreenIsHidden700MsAfterThePollSawIt) {
  make(DesktopTabType::remoteScreen, 1);
  // Only the window itself is put in full screen; StateGlobal is not told. The shell still leaves
  // full screen first, so it goes by the window's own state.
  states().fullScreen = true;
  fire(WindowEvent::close);
  // The first poll, at 30 ms, already finds the window out of full screen. The hide is therefore
  // due at 730 ms instead of 1600 ms; at 729 ms the log holds nothing but the request to leave.
  clock->advance(30);
  pumpPending();
  clock->advance(699);
  pumpPending();
  EXPECT_EQ(ops().size(), 1);
  clock->advance(1);
  pumpPending();
  EXPECT_EQ(ops().back(), QStringLiteral("hide 3"));
}

TEST_F(ShellTest, TheMainWindowOnlyHidesAndLeavesTheActiveWindows) {
  make(DesktopTabType::main, 1);
  // The main window is entered as active window 0 so that its removal by the close procedure can
  // be seen. Its tab stays, and no other window is told.
  bridge::testing::await(quorvexWinManager(*window).registerActiveWindow(0));
  EXPECT_EQ(quorvexWinManager(*window).activeWindowIds(), std::vector<int>{0});
  bridge::testing::await(shell->onWindowClose());
  EXPECT_TRUE(quorvexWinManager(*window).activeWindowIds().empty());
  EXPECT_EQ(wm->calls, QStringList{QStringLiteral("hide")});
  EXPECT_EQ(controller->length(), 1);
  EXPECT_TRUE(calls.calls.empty());
}

TEST_F(ShellTest, CloseConfirmationStoresTheCheckBoxOnOkOnly) {
  struct Row {
    bool customClient;
    bool uncheck;
    bool ok;
    // What the option must hold afterwards; none means that the dialog must not have written it.
    // With the box left checked, the stored value depends on the custom client flag.
    std::optional<std::string> stored;
  };
  const std::vector<Row> rows = {{true, false, true, "Y"},
                                 {false, false, true, ""},
                                 {false, true, true, "N"},
                                 {false, false, false, std::nullopt}};
  for (const auto& row : rows) {
    standin::reset();
    standin::enableJournal(true);
    standin::setBuildFlag("is_custom_client", row.customClient);
    // A marker that the dialog does not write itself. If it is still there after Cancel, nothing
    // was stored.
    standin::setOption(standin::OptionStore::Local, "enable-confirm-closing-tabs", "unset");
    make(DesktopTabType::cm, 2);
    auto root = std::make_unique<QWidget>();
    root->resize(600, 400);
    // The dialog is shown in the overlay layer of this root, which is why its check box and
    // buttons can be found among the root's children.
    common::OverlayLayer::installAtRoot(*window, root.get());
    sharedObjects(*window).registerPermanent<models::FFI>(QString(),
                                                          std::make_shared<models::FFI>(*window));
    // The task is kept and not awaited yet: it finishes only once a button is clicked, so waiting
    // here would block the test.
    auto result = shell->closeConfirmDialog();
    pumpPending();
    auto* box = root->findChild<QCheckBox*>(QStringLiteral("confirm-closing-tabs"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked());
    if (row.uncheck) box->setChecked(false);
    auto* button =
        root->findChild<QPushButton*>(row.ok ? QStringLiteral("ok") : QStringLiteral("cancel"));
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_EQ(bridge::testing::await(std::move(result)), row.ok);
    pumpPending();
    const std::string stored =
        standin::option(standin::OptionStore::Local, "enable-confirm-closing-tabs");
    EXPECT_EQ(stored, row.stored.value_or("unset"));
    // The shell and the overlay's root both belong to this row's window, so they go before the
    // next row's make() replaces it.
    shell.reset();
    root.reset();
    pumpPending();
  }
}

TEST_F(ShellTest, TheViewFollowsTheStateFullScreenAndTheSelection) {
  // Built by hand and not by make(), because DesktopTab creates its own shell from the route
  // factory. The fixture's shell stays empty in this test.
  window = bridge::testing::startWindow(bridge::DesktopType::remote,
                                        {.windowId = kWindowId, .clock = clock});
  window->setWindowCalls(&calls);
  controller = std::make_unique<DesktopTabController>(*window, DesktopTabType::terminal);
  auto view = std::make_unique<DesktopTab>(
      *window, *controller, DesktopTabOptions{},
      [this](QWidget* anchor) { return makeWindowControllerRoute(calls, kWindowId, anchor); });
  for (const char* key : {"a", "b", "c"}) {
    controller->add(TabInfo{.key = QString::fromLatin1(key), .page = makeTabPage(new QWidget)});
  }
  EXPECT_EQ(view->pageView()->count(), 3);
  EXPECT_EQ(view->pageView()->currentIndex(), 2);
  EXPECT_EQ(view->titleRow()->height(), 28);
  EXPECT_EQ(view->divider(), nullptr);
  EXPECT_TRUE(view->overflowButton()->isHidden());  // never for terminals
  // There is no tab 7. The page view stays on page 2, but the strip takes the index as given and
  // shows no tab as selected.
  controller->jumpTo(7);
  clock->advance(100);
  EXPECT_EQ(view->pageView()->currentIndex(), 2);  // the page view keeps its page
  for (auto* item : view->strip().items()) EXPECT_FALSE(item->isSelected());
  controller->remove(0);
  EXPECT_EQ(view->pageView()->count(), 2);
  EXPECT_FALSE(view->titleArea()->isHidden());
  models::stateGlobal(*window).setFullscreen(true, false);
  EXPECT_TRUE(view->titleArea()->isHidden());
  models::stateGlobal(*window).setFullscreen(false, false);
  EXPECT_FALSE(view->titleArea()->isHidden());
  // The view holds references to the window and the controller, so it must be gone before TearDown
  // destroys them.
  view.reset();
}

TEST_F(ShellTest, AnIncomingOnlyMainWindowTakesNoTapsOnItsHomeTab) {
  standin::setBuildFlag("is_incoming_only", true);
  make(DesktopTabType::main, 2);
  controller->jumpTo(0, false);
  // Taps on the home tab are not even remembered. All four taps happen at the same clock time; had
  // these two counted, both later ones would toggle and the log would read maximize, unmaximize.
  shell->onTap();
  shell->onTap();
  pumpPending();
  EXPECT_TRUE(wm->calls.isEmpty());
  controller->jumpTo(1, false);
  shell->onTap();
  shell->onTap();
  pumpPending();
  EXPECT_EQ(wm->calls, QStringList{QStringLiteral("maximize")});
}

TEST_F(ShellTest, TheSessionLabelGetterReadsThePeersAliasOnce) {
  make(DesktopTabType::remoteScreen, 0);
  EXPECT_EQ(tablabelGetter(*window, QStringLiteral("123456789"))->value(),
            QStringLiteral("123456789"));
  // The alias is stored between two calls of the getter. The first falls back to the id itself;
  // the second, made afterwards, finds the alias.
  bridge::testing::await(window->bind().mainSetPeerOption(
      QStringLiteral("123456789"), QStringLiteral("alias"), QStringLiteral("office")));
  EXPECT_EQ(tablabelGetter(*window, QStringLiteral("123456789"))->value(),
            QStringLiteral("office"));
}

TEST_F(ShellTest, TheConnectionManagersCloseButtonRunsTheCloseProcedure) {
  make(DesktopTabType::cm, 1);
  QWidget holder;
  // The shell from make() goes first, so that two shells never serve the same window and
  // controller. The new one has a route anchored to the holder, which also carries the button.
  shell.reset();
  shell = std::make_unique<DesktopTabShell>(
      *window, *controller,
      DesktopTabOptions{.saveFrame = [](bool) { return bridge::readyTask(); }},
      makeWindowManagerRoute(*wm, &holder));
  auto* icon = makeAppIcon(&holder);
  icon->adjustSize();
  EXPECT_EQ(icon->sizeHint(), QSize(38, 38));
  // The button gets only the window, not the shell, yet its click has to end in the shell's close
  // procedure.
  auto* close = makeCloseButton(*window, &holder);
  close->click();
  pumpPending();
  EXPECT_EQ(wm->calls, QStringList{QStringLiteral("hide")});  // hidden, never closed
  EXPECT_EQ(controller->length(), 1);
}

TEST(TabPageListTest, SixCachedPagesGrowByTheSeventhOnlyAndARemovalRebuilds) {
  testing::guiApp();
  std::vector<TabInfo> tabs;
  for (int i = 0; i < 6; ++i)
    tabs.push_back(TabInfo{.key = QString::number(i), .page = makeTabPage(new QWidget)});
  TabPageList list;
  // From an empty list to six tabs is not a growth by one, so the list is made anew.
  EXPECT_TRUE(list.update(tabs, DesktopTabType::remoteScreen));
  // A copy, because pages() returns a reference to the very vector that the next update extends.
  // The loop below compares the old pointers with the grown list.
  const auto six = list.pages();
  tabs.push_back(TabInfo{.key = QStringLiteral("6"), .page = makeTabPage(new QWidget)});
  EXPECT_FALSE(list.update(tabs, DesktopTabType::remoteScreen));
  ASSERT_EQ(list.pages().size(), 7u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(list.pages()[i], six[i]);
  EXPECT_EQ(list.pages()[6], tabs[6].page.get());
  // Seven tabs become six. The page at index 2 must now be that of the tab with key "3", which a
  // list merely cut short would get wrong.
  tabs.erase(tabs.begin() + 2);
  EXPECT_TRUE(list.update(tabs, DesktopTabType::remoteScreen));
  EXPECT_EQ(list.pages()[2], tabs[2].page.get());
  // The tabs are the same as in the previous update; the cm kind alone forces the new list.
  EXPECT_TRUE(list.update(tabs, DesktopTabType::cm));  // rebuilt on every change
}

TEST(OverflowRuleTest, OnlyTabbedSessionKindsWithSeveralTabs) {
  EXPECT_FALSE(showTabDropDown(DesktopTabType::terminal, 5));
  EXPECT_FALSE(showTabDropDown(DesktopTabType::remoteScreen, 1));
  EXPECT_FALSE(showTabDropDown(DesktopTabType::main, 3));
  for (auto type : {DesktopTabType::remoteScreen, DesktopTabType::fileTransfer,
                    DesktopTabType::viewCamera, DesktopTabType::portForward, DesktopTabType::cm}) {
    EXPECT_TRUE(showTabDropDown(type, 2));
  }
}

// ---- the tab bar -----------------------------------------------------------

TEST_F(ShellTest, VisibilityAddsBelowThreeQuartersAndOffersOnlyExistingTabs) {
  make(DesktopTabType::remoteScreen, 3);
  auto& invisible = shell->invisibleTabKeys;
  // The number is the visible share of the tab. 0.74 puts the key on the list, while exactly 0.75
  // takes it off again.
  onVisibilityChanged(invisible, *controller, QStringLiteral("2"), 0.74);
  EXPECT_EQ(invisible(), QStringList{QStringLiteral("2")});
  onVisibilityChanged(invisible, *controller, QStringLiteral("2"), 0.75);
  EXPECT_TRUE(invisible().isEmpty());
  onVisibilityChanged(invisible, *controller, QStringLiteral("1"), 0.2);
  onVisibilityChanged(invisible, *controller, QStringLiteral("2"), 0.2);
  // Removing a tab does not touch the list, so its key stays until the next visibility change.
  // Until then existingInvisibleTabs filters it out for the menu.
  controller->remove(2);
  EXPECT_EQ(invisible(), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));  // lingers
  EXPECT_EQ(existingInvisibleTabs(*controller, invisible()), QStringList{QStringLiteral("1")});
  const auto items =
      overflowItems(*controller, existingInvisibleTabs(*controller, invisible()), nullptr);
  ASSERT_EQ(items.size(), 1u);
  // The position counted from one, then the label: the tab at index 1 has the label "1".
  EXPECT_EQ(items[0].text, QStringLiteral("2. 1"));
  // This change also drops the stale "2". The new key goes to the end, so the list keeps the order
  // in which tabs went out of view, not their order in the strip.
  onVisibilityChanged(invisible, *controller, QStringLiteral("0"), 0.5);
  EXPECT_EQ(invisible(), (QStringList{QStringLiteral("1"), QStringLiteral("0")}));
}

TEST_F(ShellTest, TheStripMeasuresTabsAgainstItsViewportOnScroll) {
  make(DesktopTabType::remoteScreen, 8);
  QWidget holder;
  // Much too narrow for eight tabs, so the first and the last cannot both be in view.
  holder.resize(150, 28);
  auto* strip = new TabStrip(*window, *shell, &holder);
  strip->setGeometry(0, 0, 150, 28);
  holder.show();
  pumpPending();
  strip->reportVisibility();
  const auto& invisible = shell->invisibleTabKeys;
  EXPECT_FALSE(invisible().contains(QStringLiteral("0")));
  EXPECT_TRUE(invisible().contains(QStringLiteral("7")));
  // No reportVisibility follows this: moving the scroll bar must make the strip measure again by
  // itself.
  strip->horizontalScrollBar()->setValue(strip->horizontalScrollBar()->maximum());
  EXPECT_TRUE(invisible().contains(QStringLiteral("0")));
  EXPECT_FALSE(invisible().contains(QStringLiteral("7")));
}

TEST(TabBarRulesTest, DividersIconsAndStripVisibility) {
  // Four tabs, index 2 selected: no divider after tabs 1 and 2.
  std::vector<bool> dividers;
  for (int i = 0; i < 4; ++i) dividers.push_back(tabDividerShown(i, 2));
  EXPECT_EQ(dividers, (std::vector<bool>{true, false, false, true}));
  testing::guiApp();
  QPixmap pixel(4, 4);
  pixel.fill(Qt::red);
  // An icon needs both variants. With the selected one alone there is none, even for a selected
  // tab.
  TabInfo onlySelected{.key = QStringLiteral("a"), .selectedIcon = QIcon(pixel)};
  EXPECT_FALSE(tabIcon(onlySelected, true).has_value());
  onlySelected.unselectedIcon = QIcon(pixel);
  EXPECT_TRUE(tabIcon(onlySelected, false).has_value());
  EXPECT_TRUE(tabStripHidden(DesktopTabType::main, 1));
  EXPECT_FALSE(tabStripHidden(DesktopTabType::main, 2));
  // The install kind hides its strip even with two tabs, main only below two, and a session window
  // shows it from the first tab.
  EXPECT_TRUE(tabStripHidden(DesktopTabType::install, 2));
  EXPECT_FALSE(tabStripHidden(DesktopTabType::remoteScreen, 1));
}

TEST_F(ShellTest, OverflowTextsUseTheLabelGetterOrTheRecord) {
  make(DesktopTabType::remoteScreen, 3);
  const LabelGetter getter = [](const QString& key) {
    return std::make_shared<Observable<QString>>(QStringLiteral("alias@host") + key);
  };
  const auto items = overflowItems(*controller, {QStringLiteral("2")}, getter);
  ASSERT_EQ(items.size(), 1u);
  // Position 3 for index 2, followed by what the getter returns for the key "2". The getter takes
  // precedence over the label in the tab's record.
  EXPECT_EQ(items[0].text, QStringLiteral("3. alias@host2"));
  // No tab has this key, so the key itself serves as the text.
  EXPECT_EQ(overflowLabel(*controller, QStringLiteral("gone"), nullptr), QStringLiteral("gone"));
  EXPECT_EQ(overflowLabel(*controller, QStringLiteral("1"), nullptr), QStringLiteral("1"));
}

TEST_F(ShellTest, MainWindowStripShowsFromTwoTabsWithoutTooltips) {
  make(DesktopTabType::main, 0);
  controller->add(TabInfo{.key = QStringLiteral("Home"),
                          .label = QStringLiteral("Home"),
                          .closable = false,
                          .page = makeTabPage(new QWidget)});
  TabStrip strip(*window, *shell);
  EXPECT_TRUE(strip.isHidden());
  // While the strip is hidden it builds no items at all. The second tab then brings items for
  // both.
  EXPECT_TRUE(strip.items().empty());
  controller->add(TabInfo{.key = QStringLiteral("Settings"),
                          .label = QStringLiteral("Settings"),
                          .page = makeTabPage(new QWidget)});
  EXPECT_FALSE(strip.isHidden());
  ASSERT_EQ(strip.items().size(), 2u);
  EXPECT_EQ(strip.items()[0]->toolTip(), QString());
  EXPECT_EQ(strip.items()[1]->labelText(), QStringLiteral("Settings"));
  EXPECT_TRUE(strip.items()[1]->isSelected());
  EXPECT_EQ(strip.items()[0]->height(), 27);
}

TEST_F(ShellTest, AddButtonBringsTheMainWindowForward) {
  make(DesktopTabType::remoteScreen, 1);
  AddButton button(*window);
  EXPECT_EQ(button.toolTip(), QStringLiteral("New Connection"));
  button.click();
  pumpPending();
  ASSERT_EQ(calls.calls.size(), 1u);
  EXPECT_EQ(calls.calls[0].first, 0);
  // The trailing space separates the method name from its arguments, and this call has none.
  EXPECT_EQ(calls.calls[0].second, QStringLiteral("main_window_on_top "));
}

}  // namespace
}  // namespace tellmora::desktop
