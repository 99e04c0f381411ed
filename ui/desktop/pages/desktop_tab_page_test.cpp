#include "desktop/pages/desktop_tab_page.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "common/shared_objects.h"
#include "common/widgets/testing/widget_test_window.h"
#include "desktop/pages/desktop_home_page.h"
#include "desktop/widgets/desktop_tab.h"
#include "main.h"
#include "models/state_model.h"
#include "platform/window_manager.h"
#include "recording_host.h"
#include "standin_core.h"
#include "window_host.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

namespace tellmora::desktop {
namespace {

using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;

// Build flags and the clock have to be set before start(): the page reads the flags in its
// constructor, and the options take the clock along.
class DesktopTabPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::testing::widgetApp();
    standin::reset();
  }
  void TearDown() override {
    // The window goes first, then the loop runs what it left queued, and the core is reset last,
    // so that no late work of the window meets a core already cleared.
    window.reset();
    pumpPending();
    standin::reset();
  }
  // The main window as the host starts it, with a recording window manager.
  DesktopTabPage& start() {
    StartOptions options;
    options.host = &host;
    options.clock = clock;
    options.device = std::make_unique<bridge::testing::FixedDeviceInfo>();
    options.windowManager = [this](QWidget*) {
      auto made = std::make_unique<platform::RecordingWindowManager>();
      // Ownership leaves with the returned pointer; wm is kept for reading the recorded size and
      // resizable flag and is of use only while the window lives.
      wm = made.get();
      return made;
    };
    window = startWindow({}, std::move(options));
    // Startup ends on the loop, not inside startWindow, so the page is looked up after pumping.
    EXPECT_TRUE(pumpUntil([&] { return window->startupDone(); }));
    auto* page = window->root().findChild<DesktopTabPage*>();
    EXPECT_TRUE(page);
    return *page;
  }
  // Keeps the order of the tab bar, so a comparison checks the order of the tabs as well as their
  // keys.
  QStringList keys(DesktopTabPage& page) {
    QStringList out;
    for (const auto& tab : page.controller().state.value().tabs) out << tab.key;
    return out;
  }

  // The options hand the window a bare pointer to this host, so it must outlive the window.
  standin::host::RecordingHost host;
  std::shared_ptr<bridge::Clock> clock;  // none: the system clock
  std::unique_ptr<AppWindow> window;
  platform::RecordingWindowManager* wm = nullptr;
};

// The first call adds the tab on the network page. The second finds the key "Settings" and jumps
// to it, so its about page is dropped.
TEST_F(DesktopTabPageTest, SettingsTabOpensOnceAndTheSecondCallOnlySelectsIt) {
  auto& page = start();
  auto& ctx = window->context();
  // onAddSetting finds the controller through the shared objects, so the one registered there must
  // be the page's own.
  EXPECT_EQ(sharedObjects(ctx).find<DesktopTabController>(QString()).get(), &page.controller());
  EXPECT_EQ(keys(page), QStringList{QStringLiteral("Home")});
  EXPECT_TRUE(page.settingsButton()->isVisibleTo(&page));

  DesktopTabPage::onAddSetting(ctx, SettingsTabKey::network);
  // Back to Home first, so that the selected index 1 below has to come from the second call.
  page.controller().jumpTo(0);
  DesktopTabPage::onAddSetting(ctx, SettingsTabKey::about);
  pumpPending();
  EXPECT_EQ(keys(page), (QStringList{QStringLiteral("Home"), QStringLiteral("Settings")}));
  EXPECT_EQ(page.controller().state.value().selected, 1);
  auto* settings =
      qobject_cast<DesktopSettingPage*>(page.controller().widget(QStringLiteral("Settings")));
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->selectedTab(), SettingsTabKey::network);  // the second page is not applied

  // switch2page moves the open page.
  DesktopSettingPage::switch2page(ctx, SettingsTabKey::safety);
  // Read without pumping the loop: the selection has to change inside the switch2page call.
  EXPECT_EQ(settings->selectedTab(), SettingsTabKey::safety);
  EXPECT_EQ(keys(page).size(), 2);
}

// The pages read the window's context as they go: none may wait for a later
// loop turn (another window's) once the window is gone.
TEST_F(DesktopTabPageTest, NoPageOutlivesTheWindow) {
  auto& page = start();
  auto& ctx = window->context();
  QPointer<QWidget> home = page.controller().widget(QStringLiteral("Home"));
  DesktopTabPage::onAddSetting(ctx);
  pumpPending();
  QPointer<QWidget> closed = page.controller().widget(QStringLiteral("Settings"));
  ASSERT_TRUE(home && closed);
  // Closing and reopening gives two settings pages to follow: the closed one, perhaps still
  // waiting for its deletion, and the one open when the window goes.
  page.controller().closeBy(QStringLiteral("Settings"));
  DesktopTabPage::onAddSetting(ctx);
  pumpPending();
  QPointer<QWidget> open = page.controller().widget(QStringLiteral("Settings"));
  ASSERT_TRUE(open && open != closed);

  window.reset();
  // Checked before the loop runs again: a QPointer turns null when its object is destroyed, so a
  // page left to a deferred delete would still show here.
  EXPECT_FALSE(home);
  EXPECT_FALSE(closed);
  EXPECT_FALSE(open);
  // What a later event loop would run.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A bare window context has no tab controller registered. onAddSetting throws inside its own try
// block, so the caller sees a log line and no exception.
TEST_F(DesktopTabPageTest, WithoutAControllerTheFailureIsLogged) {
  bridge::testing::testApp();
  auto ctx = bridge::testing::startWindow(bridge::DesktopType::main);
  bridge::testing::LogCapture log;
  DesktopTabPage::onAddSetting(*ctx);
  EXPECT_TRUE(
      log.contains(QStringLiteral("onAddSetting failed: no tab controller of the main window")));
}

// The flag hides the gear, but onAddSetting does not look at it, so another way in still adds the
// tab.
TEST_F(DesktopTabPageTest, DisabledSettingsHideTheGearButTheIdBoardStillOpensSettings) {
  standin::setBuildFlag("is_disable_settings", true);
  auto& page = start();
  EXPECT_FALSE(page.settingsButton()->isVisibleTo(&page));
  auto* more = window->root().findChild<QWidget*>(QStringLiteral("home-id-settings"));
  ASSERT_TRUE(more);
  // The control is held as a plain QWidget, which has no click(), so the slot is called by its
  // name.
  QMetaObject::invokeMethod(more, "click");
  pumpPending();
  EXPECT_EQ(keys(page), (QStringList{QStringLiteral("Home"), QStringLiteral("Settings")}));
  auto* settings =
      qobject_cast<DesktopSettingPage*>(page.controller().widget(QStringLiteral("Settings")));
  ASSERT_TRUE(settings);
  // The keys are computed once per window, so they are asked of the window that was started with
  // the flag.
  EXPECT_EQ(DesktopSettingPage::tabKeys(window->context()),
            (std::vector<SettingsTabKey>{SettingsTabKey::general, SettingsTabKey::display,
                                         SettingsTabKey::about}));
}

// The opened page is compared with the front of tabKeys, not with a named key: initialTabIndex
// falls back to index 0 when the page asked for is not shown.
TEST_F(DesktopTabPageTest, OutgoingOnlyGearOpensTheFirstSettingsPage) {
  standin::setBuildFlag("is_outgoing_only", true);
  auto& page = start();
  EXPECT_FALSE(window->root().findChild<QWidget*>(QStringLiteral("home-id-board")));
  auto* gear = window->root().findChild<QToolButton*>(QStringLiteral("home-outgoing-settings"));
  ASSERT_TRUE(gear);
  gear->click();
  pumpPending();
  EXPECT_EQ(keys(page), (QStringList{QStringLiteral("Home"), QStringLiteral("Settings")}));
  auto* settings =
      qobject_cast<DesktopSettingPage*>(page.controller().widget(QStringLiteral("Settings")));
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->selectedTab(), DesktopSettingPage::tabKeys(window->context()).front());
}

TEST_F(DesktopTabPageTest, IncomingOnlySizesTheWindowPerTab) {
  standin::setBuildFlag("is_incoming_only", true);
  // Time moves only when the test says: the answers of the first polls
  // rebuild the column (taller), and on a loaded machine they came after
  // the test had measured it.
  auto manual = std::make_shared<bridge::testing::ManualClock>();
  clock = manual;
  auto& page = start();
  EXPECT_FALSE(page.settingsButton()->isVisibleTo(&page));
  // The home column, measured once laid out, plus the frame.
  window->root().show();
  // Four rounds of running the loop and moving the clock one poll period on, then a last run for
  // what the final step set off.
  const auto settle = [&] {
    for (int i = 0; i < 4; ++i) {
      pumpPending();
      manual->advance(kHomePollMs);
    }
    pumpPending();
  };
  settle();
  ASSERT_TRUE(wm->size && wm->size->width() == 282);
  auto* column = window->root().findChild<QWidget*>(QStringLiteral("home-left-column"));
  ASSERT_TRUE(column);
  // The height is taken from the column's present size hint, not from a constant, because the poll
  // answers change what the column holds.
  EXPECT_EQ(wm->size->height(), column->sizeHint().height() + 38);
  DesktopTabPage::onAddSetting(window->context());
  pumpPending();
  // Selecting the new tab runs sizeForTab with "Settings", which makes the window resizable and
  // then gives it kSettingsWindowSize.
  EXPECT_EQ(wm->size, QSize(768, 600));
  EXPECT_TRUE(wm->resizable);
  page.controller().jumpTo(0);
  pumpPending();
  // Home again: the column as measured, not the size before measuring.
  column = window->root().findChild<QWidget*>(QStringLiteral("home-left-column"));
  ASSERT_TRUE(column);
  EXPECT_EQ(wm->size, QSize(282, column->sizeHint().height() + 38));
  // For Home sizeForTab allows resizing, sets the size and then forbids resizing; the recorder
  // must end on the last of these.
  EXPECT_FALSE(wm->resizable);
}

TEST_F(DesktopTabPageTest, WindowEventsSetTheResizeEdgeAndReportTheClose) {
  standin::enableJournal(true);
  auto& page = start();
  auto& root = window->root();
  root.show();
  auto& state = models::stateGlobal(window->context());
  ASSERT_EQ(state.resizeEdgeSize(), models::StateGlobal::kResizeEdgeSize);
  root.setWindowState(Qt::WindowFullScreen);
  EXPECT_EQ(state.resizeEdgeSize(), 0);
  root.setWindowState(Qt::WindowNoState);
  EXPECT_EQ(state.resizeEdgeSize(), models::StateGlobal::kResizeEdgeSize);
  // Leaving full screen into a maximised window keeps no edge.
  state.maximized.set(true);
  // The flag is set before the event is sent, so that the shell handles it as a maximised window
  // would.
  page.tab()->shell().onWindowEvent(bridge::WindowEvent::leaveFullScreen);
  EXPECT_EQ(state.resizeEdgeSize(), 0);

  // Drops the calls made so far, so the count below covers just what the close sets off; a close
  // reported twice fails as one not reported does.
  standin::clearJournal();
  root.close();
  pumpPending();
  const auto calls = standin::callNames();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "main_on_main_window_close"), 1);
}

// The main window and the session windows of one process, as the stand-in host runs them.
class MainWindowConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::testing::widgetApp();
    standin::reset();
    windows = std::make_unique<standin::host::WindowHost>(standin::host::WindowOpener{
        [this](const QStringList& args) -> void* {
          StartOptions options;
          options.host = &host;
          auto window = tellmora::startWindow(args, std::move(options));
          // Without a view the window is destroyed on return, and null is handed back in place of
          // a handle.
          if (!window->hasView()) return nullptr;
          // The address is both the key in the map and the handle that comes back to the closing
          // callback, so it is taken before the pointer is moved.
          AppWindow* raw = window.get();
          open[raw] = std::move(window);
          return raw;
        },
        [this](void* window) { open.erase(static_cast<AppWindow*>(window)); }});
    host.setWindowHost(windows.get());
  }
  void TearDown() override {
    // The session windows are closed while the map that owns them is still there. The window host
    // goes after all windows, since the recording host holds a bare pointer to it.
    windows->closeAll();
    main.reset();
    open.clear();
    windows.reset();
    standin::reset();
  }
  // Gives null while no session window has this id, so it can be asked again and again while
  // waiting. The main window is not in the map and is not found.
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
};

TEST_F(MainWindowConnectTest, TypingThePeerIdAndEnterOpensASessionWindow) {
  StartOptions options;
  options.host = &host;
  main = tellmora::startWindow({}, std::move(options));
  ASSERT_TRUE(pumpUntil([&] { return main->startupDone(); }));
  auto* field = main->root().findChild<QLineEdit*>(QStringLiteral("connection-id-field"));
  ASSERT_TRUE(field);
  QTest::keyClicks(field, QStringLiteral("987654321"));
  // The field shows nine digits as three groups of three, while the session's title below starts
  // with the ID without spaces.
  EXPECT_EQ(field->text(), QStringLiteral("987 654 321"));
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(pumpUntil([&] { return session(1) && session(1)->root().isVisible(); }));
  // Once the session is up the core knows the peer's host ("987654321@peer-host").
  const QString title = session(1)->root().windowTitle();
  // Just the start and the end are compared, because the host name between them depends on what
  // the core knows by then.
  EXPECT_TRUE(title.startsWith(QStringLiteral("987654321")) &&
              title.endsWith(QStringLiteral(" - Remote Desktop - Tellmora")))
      << title.toStdString();
}
}  // namespace
}  // namespace tellmora::desktop
