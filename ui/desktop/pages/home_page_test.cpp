#include "common/shared_objects.h"
#include "common/widgets/testing/widget_test_window.h"
#include "desktop/pages/connection_page.h"
#include "desktop/pages/desktop_home_page.h"
#include "models/model.h"
#include "models/server_model.h"
#include "models/state_model.h"
#include "plugin/plugin_ui_manager.h"
#include "standin_core.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace tellmora::desktop {
namespace {

using bridge::testing::pumpPending;
using models::SvcStatus;
using standin::OptionStore;

// Gathers one named argument from each journalled call of the operation, in call order, so the
// size of the result also counts the calls. The argument must hold a string: std::get throws for
// another type.
std::vector<std::string> sent(const std::string& operation, const std::string& arg) {
  std::vector<std::string> values;
  for (const auto& entry : standin::journal()) {
    if (entry.symbol != "wire_" + operation) continue;
    for (const auto& a : entry.args) {
      if (a.name == arg) values.push_back(std::get<std::string>(a.value));
    }
  }
  return values;
}

// A main window over the stand-in core with its global hub and a manual clock.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::testing::widgetApp();
    standin::reset();
    standin::enableJournal(true);
  }
  void TearDown() override {
    page_.reset();
    state_.reset();
    window_.reset();
    standin::reset();
  }
  // The window is made at the first call, not in SetUp. The hub's server model is started before
  // the hub is registered, and globalFFI() finds it only after that.
  bridge::WindowContext& ctx() {
    if (!window_) {
      window_ = std::make_unique<common::testing::WidgetWindow>(bridge::DesktopType::main);
      auto hub = std::make_shared<models::FFI>(*window_->context);
      hub->serverModel->start();
      sharedObjects(*window_->context).registerPermanent<models::FFI>(QString(), std::move(hub));
    }
    return *window_->context;
  }
  models::ServerModel& server() { return *models::globalFFI(ctx())->serverModel; }
  HomePageState& state() {
    if (!state_) state_ = std::make_unique<HomePageState>(ctx());
    return *state_;
  }
  // Moves the clock and lets the core's answers arrive.
  void advance(int ms) {
    // window_ is null until ctx() has run, so a test calls ctx(), state(), server() or page()
    // before its first advance. With 0 ms no time passes, but answers already waiting are still
    // delivered.
    window_->clock->advance(ms);
    pumpPending();
  }
  DesktopHomePage& page() {
    if (!page_) {
      // The callback stands in for opening the settings: it only notes the key the page asked for.
      // It captures the fixture, which therefore has to outlive the page.
      page_ =
          std::make_unique<DesktopHomePage>(ctx(), [this](const QString& key) { opened_ << key; });
      // The page gets a size but is not shown here, which is why the view tests ask
      // isVisibleTo(&home) and not isVisible().
      page_->resize(900, 600);
      advance(0);
    }
    return *page_;
  }
  // Ends the state while the window and its context live on, so a test can check what the state
  // takes out of the shared objects.
  void TearDownState() { state_.reset(); }

  std::unique_ptr<common::testing::WidgetWindow> window_;
  std::unique_ptr<HomePageState> state_;
  std::unique_ptr<DesktopHomePage> page_;
  QStringList opened_;
};

// ---- the home page's logic ---------------------------------------------------------

TEST_F(MainWindowTest, PollShowsTheIdAtOnceAndRegistersTheStoppedFlag) {
  auto& home = state();
  // Compared by address: the registry must hand out the very flag the state holds, not a copy with
  // an equal value.
  EXPECT_EQ(sharedObjects(ctx()).find<Observable<bool>>(QStringLiteral("stop-service")).get(),
            &home.svcStopped());
  advance(0);
  EXPECT_EQ(server().serverId().text(), QStringLiteral("100 200 300"));
  // The spy starts after the first poll, so rebuilds during start-up are not counted.
  QSignalSpy rebuilds(&home, &HomePageState::rebuildRequested);
  standin::setOption(OptionStore::Machine, "stop-service", "Y");
  advance(1000);
  EXPECT_TRUE(home.svcStopped().value());
  EXPECT_EQ(rebuilds.count(), 1);
  advance(1000);
  EXPECT_EQ(rebuilds.count(), 1);  // nothing changed
  TearDownState();
  EXPECT_FALSE(sharedObjects(ctx()).isRegistered<Observable<bool>>(QStringLiteral("stop-service")));
}

TEST_F(MainWindowTest, CoreErrorCardComesAndGoesWithinASecond) {
  auto& home = state();
  advance(0);
  EXPECT_EQ(home.helpCard(), std::nullopt);
  standin::setCoreError("Failed to start the service");
  advance(1000);
  ASSERT_TRUE(home.helpCard());
  EXPECT_EQ(home.helpCard()->content, QStringLiteral("Failed to start the service"));
  EXPECT_TRUE(home.helpCard()->title.isEmpty());
  EXPECT_TRUE(home.helpCard()->button.isEmpty());
  standin::setCoreError("");
  advance(1000);
  EXPECT_EQ(home.helpCard(), std::nullopt);
}

TEST_F(MainWindowTest, ConfigureAsksWithThePromptAndTheCardGoesOnceGranted) {
  standin::LocalSystem local;
  local.canScreenRecording = false;
  standin::setLocalSystem(local);
  auto& home = state();
  advance(0);
  auto card = home.helpCard();
  ASSERT_TRUE(card);
  EXPECT_EQ(card->content, QStringLiteral("config_screen"));
  EXPECT_EQ(card->title, QStringLiteral("Permissions"));
  EXPECT_EQ(card->button, QStringLiteral("Configure"));
  // The action both asks for the permission and sets watchScreenRecording, which makes the later
  // polls look for the grant.
  home.runCardAction(card->action);
  // Exactly one prompt is on record although helpCard() has already run, so working out the card
  // does not itself prompt the user.
  EXPECT_EQ(standin::systemRecord().prompts,
            std::vector<std::string>{"main_is_can_screen_recording"});
  EXPECT_TRUE(home.watchScreenRecording);
  advance(1000);  // still denied: the card stays
  EXPECT_TRUE(home.watchScreenRecording);
  // Created after the poll that still found the permission denied, so the single rebuild counted
  // below belongs to the grant.
  QSignalSpy rebuilds(&home, &HomePageState::rebuildRequested);
  local.canScreenRecording = true;
  standin::setLocalSystem(local);
  advance(1000);
  EXPECT_FALSE(home.watchScreenRecording);
  EXPECT_EQ(rebuilds.count(), 1);
  EXPECT_EQ(home.helpCard(), std::nullopt);
}

TEST_F(MainWindowTest, CardOrderAndTheHiddenHelpCards) {
  // Rows run from the first card in the order to the last. With all permissions missing the screen
  // card wins, but an outgoing-only build goes straight to the input card. A missing daemon
  // matters only when the product is installed. Hiding does not remove the screen card: it is
  // still returned, with visible false, while the daemon card stays visible.
  struct Case {
    const char* name;
    bool screen, trusted, input, installed, daemon, outgoingOnly, hideCards;
    const char* content;  // "" for no card
    bool visible;
  } cases[] = {
      {"screen first", false, false, false, false, true, false, false, "config_screen", true},
      {"accessibility", true, false, false, false, true, false, false, "config_acc", true},
      {"input", true, true, false, false, true, false, false, "config_input", true},
      {"outgoing-only input", false, false, false, false, true, true, false, "config_input", true},
      {"daemon", true, true, true, true, false, false, false, "install_daemon_tip", true},
      {"not installed", true, true, true, false, false, false, false, "", true},
      {"hidden screen card", false, true, true, false, true, false, true, "config_screen", false},
      {"daemon despite hiding", true, true, true, true, false, false, true, "install_daemon_tip",
       true},
  };
  // One state serves all rows. Each row sets every value it depends on, so nothing leaks from the
  // row before, and helpCard() reads them when called, without a poll in between.
  for (const auto& c : cases) {
    standin::LocalSystem local;
    local.canScreenRecording = c.screen;
    local.processTrusted = c.trusted;
    local.canInputMonitoring = c.input;
    local.installed = c.installed;
    local.daemonInstalled = c.daemon;
    standin::setLocalSystem(local);
    standin::setBuildFlag("is_outgoing_only", c.outgoingOnly);
    standin::setOption(OptionStore::BuiltIn, "hide-help-cards", c.hideCards ? "Y" : "");
    const auto card = state().helpCard();
    EXPECT_EQ(card ? card->content : QString(), QString::fromUtf8(c.content)) << c.name;
    if (card) {
      EXPECT_EQ(card->visible, c.visible) << c.name;
    }
  }
  // The start-up pop-up never offers the daemon.
  EXPECT_EQ(state().macOSCard(true), std::nullopt);
}

TEST_F(MainWindowTest, PasswordCountsAsShownUnlessClickOrPermanent) {
  struct Case {
    const char *mode, *method;
    bool shown;
  } cases[] = {{"", "", true},
               {"password", "use-temporary-password", true},
               {"click", "use-temporary-password", false},
               {"", "use-permanent-password", false}};
  for (const auto& c : cases) {
    standin::setOption(OptionStore::Machine, "approve-mode", c.mode);
    standin::setOption(OptionStore::Machine, "verification-method", c.method);
    // The model takes in the two options only when updated, and the await makes sure that is
    // finished before the checks.
    bridge::testing::await(server().updatePasswordModel());
    EXPECT_EQ(state().passwordShown(), c.shown) << c.mode << " " << c.method;
    // The model's password text has to agree with the state: a dash exactly when the password does
    // not count as shown.
    EXPECT_EQ(server().serverPassword().value() == QStringLiteral("-"), !c.shown)
        << c.mode << " " << c.method;
  }
}

TEST_F(MainWindowTest, IncomingOnlyWindowFollowsTheMeasuredColumn) {
  auto& home = state();
  EXPECT_EQ(home.incomingOnlyWindowSize(std::nullopt), std::nullopt);
  EXPECT_EQ(home.incomingOnlyWindowSize(QSize(280, 300)), std::nullopt);  // the stored size
  // The window is 2 wider and 38 higher than the column: 280 x 420 gives 282 x 458. The result is
  // remembered, so the same measurement again gives no new size, while a lower column of 360 gives
  // 398.
  EXPECT_EQ(home.incomingOnlyWindowSize(QSize(280, 420)), QSize(282, 458));
  EXPECT_EQ(home.incomingOnlyWindowSize(QSize(280, 420)), std::nullopt);
  EXPECT_EQ(home.incomingOnlyWindowSize(QSize(280, 360)), QSize(282, 398));
  // The flag is set after the state was created, so the pane width must be read from it at the
  // call.
  standin::setBuildFlag("is_incoming_only", true);
  EXPECT_EQ(home.leftPaneWidth(), 280);
}

// ---- the online status line --------------------------------------------------------

TEST(OnlineStatusLook, ColoursAndTextsByStatusAndStoppedFlag) {
  // The stopped flag wins over any status: status 1 is green and ready while the service runs, but
  // orange with the start link once it is stopped. Of the other numbers 0 means connecting, and
  // both -1 and 2 come out as not ready.
  struct Case {
    bool stopped;
    qint64 statusNum;
    QRgb dot;
    const char* text;
    bool link;
  } cases[] = {
      {false, 0, 0xFFF5853B, "connecting_status", false},
      {false, 1, 0xFF32BEA6, "Ready", false},
      {false, -1, 0xFFE04F5F, "not_ready_status", false},
      {false, 2, 0xFFE04F5F, "not_ready_status", false},
      {true, 1, 0xFFF5853B, "Service is not running", true},
      {true, -1, 0xFFF5853B, "Service is not running", true},
  };
  for (const auto& c : cases) {
    const auto look = onlineStatusLook(c.stopped, svcStatusFromNum(c.statusNum));
    EXPECT_EQ(look.dot.rgba(), c.dot) << c.statusNum << c.stopped;
    EXPECT_EQ(look.textKey, QString::fromUtf8(c.text)) << c.statusNum << c.stopped;
    EXPECT_EQ(look.startServiceLink, c.link) << c.statusNum << c.stopped;
  }
}

TEST_F(MainWindowTest, StatusPollStoresStatusAndCountAndSkipsBadTexts) {
  auto& global = models::stateGlobal(ctx());
  OnlineStatusState status(ctx());
  standin::setConnectStatus(R"({"status_num":1,"video_conn_count":3})");
  advance(0);
  EXPECT_EQ(global.svcStatus.value(), SvcStatus::ready);
  EXPECT_EQ(global.videoConnectionCount.value(), 3);
  standin::setConnectStatus(R"({"status_num":0})");
  advance(1000);
  EXPECT_EQ(global.svcStatus.value(), SvcStatus::connecting);
  EXPECT_EQ(global.videoConnectionCount.value(), 3);  // missing: kept
  // Each text lacks a usable status: a string for the number, no number at all, an array, and no
  // JSON. The whole text is then skipped, so the count of 5 in the second one is not taken over
  // either.
  for (const char* bad : {R"({"status_num":"1"})", R"({"video_conn_count":5})", "[1]", "oops"}) {
    standin::setConnectStatus(bad);
    advance(1000);
    EXPECT_EQ(global.svcStatus.value(), SvcStatus::connecting) << bad;
    EXPECT_EQ(global.videoConnectionCount.value(), 3) << bad;
  }
  // Here the status is valid and only the count has the wrong type, so the two are judged apart:
  // the status becomes notReady and the count stays 3.
  standin::setConnectStatus(R"({"status_num":2,"video_conn_count":"4"})");
  advance(1000);
  EXPECT_EQ(global.svcStatus.value(), SvcStatus::notReady);
  EXPECT_EQ(global.videoConnectionCount.value(), 3);
}

TEST_F(MainWindowTest, StartServiceOnAnInstalledProductNeedsTheSuperUser) {
  standin::LocalSystem local;
  local.installed = true;
  local.superUser = false;
  standin::setLocalSystem(local);
  standin::setOption(OptionStore::Machine, "stop-service", "Y");
  // The home state polls the option into the shared stopped flag. It is created and advanced
  // first, so the status line below finds the service stopped without a poll of its own.
  auto& home = state();
  advance(0);
  OnlineStatusState status(ctx());
  EXPECT_TRUE(status.serviceStopped());
  EXPECT_TRUE(status.look().startServiceLink);
  bridge::testing::await(status.startService());
  pumpPending();
  // A full poll period passes before the checks, so a change of the option would have reached the
  // flag and the link by then.
  advance(1000);
  EXPECT_EQ(standin::option(OptionStore::Machine, "stop-service"), "Y");
  EXPECT_TRUE(status.look().startServiceLink);

  local.superUser = true;
  standin::setLocalSystem(local);
  bridge::testing::await(status.startService());
  pumpPending();
  advance(1000);
  EXPECT_NE(standin::option(OptionStore::Machine, "stop-service"), "Y");
  EXPECT_FALSE(home.svcStopped().value());
  EXPECT_FALSE(status.look().startServiceLink);
}

// ---- the views ---------------------------------------------------------------------

TEST_F(MainWindowTest, HomePageShowsIdAndPasswordAndTheirButtons) {
  auto& home = page();
  advance(1000);
  auto* id = home.findChild<QLineEdit*>(QStringLiteral("home-id-field"));
  auto* password = home.findChild<QLineEdit*>(QStringLiteral("home-password-field"));
  ASSERT_TRUE(id && password);
  EXPECT_EQ(id->text(), QStringLiteral("100 200 300"));
  EXPECT_EQ(password->text(), bridge::testing::await(ctx().bind().mainGetTemporaryPassword()));
  auto* refresh = home.findChild<AnimatedRotationWidget*>(QStringLiteral("home-password-refresh"));
  ASSERT_TRUE(refresh);
  // Cleared just before the click, so the count below covers this click and no start-up call.
  standin::clearJournal();
  QTest::mouseClick(refresh, Qt::LeftButton);
  pumpPending();
  EXPECT_EQ(refresh->turns(), 1);
  EXPECT_EQ(refresh->targetAngle(), 540.0);
  const auto calls = standin::callNames();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "main_update_temporary_password"), 1);

  auto* more = home.findChild<QToolButton*>(QStringLiteral("home-id-settings"));
  ASSERT_TRUE(more);
  more->click();
  home.findChild<QToolButton*>(QStringLiteral("home-password-change"))->click();
  EXPECT_EQ(opened_, (QStringList{QStringLiteral("general"), QStringLiteral("safety")}));

  standin::setOption(OptionStore::Machine, "approve-mode", "click");
  bridge::testing::await(server().updatePasswordModel());
  pumpPending();
  // Looked up again because the change of mode may have replaced the field; the old pointer must
  // not be used.
  password = home.findChild<QLineEdit*>(QStringLiteral("home-password-field"));
  ASSERT_TRUE(password);
  EXPECT_EQ(password->text(), QStringLiteral("-"));
  EXPECT_FALSE(home.findChild<AnimatedRotationWidget*>(QStringLiteral("home-password-refresh")));
  EXPECT_TRUE(home.findChild<QToolButton*>(QStringLiteral("home-password-change")));
}

TEST_F(MainWindowTest, DoubleClickCopiesTheIdAndThePasswordOnlyWhileShown) {
  auto& home = page();
  advance(1000);
  auto* clipboard = QApplication::clipboard();
  // A known marker text, so that an unchanged clipboard can be told from a copy.
  clipboard->setText(QStringLiteral("before"));
  auto* id = home.findChild<QLineEdit*>(QStringLiteral("home-id-field"));
  ASSERT_TRUE(id);
  QTest::mouseDClick(id, Qt::LeftButton);
  EXPECT_EQ(clipboard->text(), QStringLiteral("100 200 300"));
  auto* password = home.findChild<QLineEdit*>(QStringLiteral("home-password-field"));
  ASSERT_TRUE(password);
  QTest::mouseDClick(password, Qt::LeftButton);
  EXPECT_EQ(clipboard->text(), password->text());

  standin::setOption(OptionStore::Machine, "approve-mode", "click");
  bridge::testing::await(server().updatePasswordModel());
  pumpPending();
  // The clipboard still holds the copied password, so the marker is put back. The field now shows
  // only a dash, and a double click must leave the marker alone.
  clipboard->setText(QStringLiteral("before"));
  password = home.findChild<QLineEdit*>(QStringLiteral("home-password-field"));
  ASSERT_TRUE(password);
  QTest::mouseDClick(password, Qt::LeftButton);
  EXPECT_EQ(clipboard->text(), QStringLiteral("before"));
}

// Which of the warning, the powered-by line and the logo head the left pane.
TEST_F(MainWindowTest, LeftPaneTopFollowsTheBuildVariant) {
  struct Case {
    bool outgoingOnly;
    bool customClient;
    bool warning;
    bool powered;
  };
  for (const Case& c : {Case{false, false, true, false}, Case{true, false, false, false},
                        Case{false, true, true, true}}) {
    SCOPED_TRACE(::testing::Message()
                 << "outgoing " << c.outgoingOnly << " custom " << c.customClient);
    // The fixture caches its window and page, so each case tears them down by hand and starts
    // afresh. The flags are set after SetUp(), whose reset comes first, and before page(), which
    // builds the column from them.
    TearDown();
    SetUp();
    standin::setBuildFlag("is_outgoing_only", c.outgoingOnly);
    standin::setBuildFlag("is_custom_client", c.customClient);
    auto* column = page().findChild<QWidget*>(QStringLiteral("home-left-column"));
    ASSERT_TRUE(column);
    // The warning is missing only in the outgoing-only case, the powered-by line appears only for
    // the custom client, and the logo is there in all three.
    EXPECT_EQ(column->findChild<QWidget*>(QStringLiteral("PresetPasswordWarning")) != nullptr,
              c.warning);
    EXPECT_EQ(column->findChild<QWidget*>(QStringLiteral("PoweredBy")) != nullptr, c.powered);
    EXPECT_TRUE(column->findChild<QWidget*>(QStringLiteral("Logo")));
  }
}

TEST_F(MainWindowTest, PluginEntriesShowInRegistrationOrderAtTheNextRebuild) {
  auto& home = page();
  auto* entries = home.findChild<QWidget*>(QStringLiteral("plugin-entries"));
  ASSERT_TRUE(entries);
  EXPECT_FALSE(entries->isVisibleTo(&home));
  auto& manager = plugin::pluginUiManager(ctx());
  manager.registerEntry({QStringLiteral("Beta"), 1, 0});
  manager.registerEntry({QStringLiteral("<b>Alpha</b>"), 2, 0});
  manager.registerEntry({QStringLiteral("Beta"), 3, 0});
  // The second "Beta" replaces the first and keeps its place: the entry now carries 3 and still
  // stands before the one registered in between.
  EXPECT_EQ(manager.entries(),
            (std::vector<plugin::PluginUiEntry>{{QStringLiteral("Beta"), 3, 0},
                                                {QStringLiteral("<b>Alpha</b>"), 2, 0}}));
  Q_EMIT home.state().rebuildRequested();
  // Widgets given to deleteLater() remain children until this event is delivered, so without it
  // the lookup below could find the old list.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  entries = home.findChild<QWidget*>(QStringLiteral("plugin-entries"));
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->isVisibleTo(&home));
  QStringList titles;
  for (auto* title : entries->findChildren<QLabel*>(QStringLiteral("plugin-entry-title"))) {
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    titles << title->text();
  }
  EXPECT_EQ(titles, (QStringList{QStringLiteral("Beta"), QStringLiteral("<b>Alpha</b>")}));
  // Clicking an entry does nothing.
  QTest::mouseClick(entries->findChild<QWidget*>(QStringLiteral("plugin-entry")), Qt::LeftButton);
  EXPECT_EQ(manager.entries().size(), 2u);
}

TEST_F(MainWindowTest, BlockedPageIsShadedAndTakesNoInput) {
  auto& home = page();
  auto* mask = home.findChild<QWidget*>(QStringLiteral("RemoteBlockMask"));
  ASSERT_TRUE(mask);
  EXPECT_FALSE(mask->isVisibleTo(&home));
  home.state().block.set(true);
  EXPECT_TRUE(mask->isVisibleTo(&home));
  auto* connection = home.findChild<ConnectionPage*>();
  ASSERT_TRUE(connection);
  // The mask alone would not stop the keyboard, so the field must refuse focus as well.
  EXPECT_EQ(connection->field()->focusPolicy(), Qt::NoFocus);
  home.state().block.set(false);
  EXPECT_FALSE(mask->isVisibleTo(&home));
}

TEST_F(MainWindowTest, ConnectionFieldRegroupsAndEnterConnects) {
  auto& home = page();
  auto* connection = home.findChild<ConnectionPage*>();
  ASSERT_TRUE(connection);
  QLineEdit* field = connection->field();
  field->setFocus();
  QTest::keyClicks(field, QStringLiteral("1234"));
  // Digits are grouped in threes from the right, so four of them become "1 234". The cursor has to
  // move with the added blank to 5, the end of the text, while the controller keeps the ID without
  // blanks.
  EXPECT_EQ(field->text(), QStringLiteral("1 234"));
  EXPECT_EQ(field->cursorPosition(), 5);
  EXPECT_EQ(connection->idController().id(), QStringLiteral("1234"));

  // Both the field and the controller are emptied, so Enter has no ID left to send from either.
  field->clear();
  connection->idController().setText(QString());
  standin::clearJournal();
  QTest::keyClick(field, Qt::Key_Return);
  pumpPending();
  EXPECT_TRUE(sent("main_handle_relay_id", "id").empty());

  QTest::keyClicks(field, QStringLiteral("987654321"));
  EXPECT_EQ(field->text(), QStringLiteral("987 654 321"));
  QTest::keyClick(field, Qt::Key_Return);
  pumpPending();
  // The core gets the bare digits, not the grouped text, and gets them once.
  EXPECT_EQ(sent("main_handle_relay_id", "id"), std::vector<std::string>{"987654321"});
  home.findChild<QPushButton*>(QStringLiteral("connection-connect"))->click();
  pumpPending();
  // The journal was not cleared after Enter, so the button's call is the second one. It also shows
  // that the ID is still there after the first connect.
  EXPECT_EQ(sent("main_handle_relay_id", "id").size(), 2u);
}

}  // namespace
}  // namespace tellmora::desktop
