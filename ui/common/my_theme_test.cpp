/*
 * Drives the theme object of started windows and checks three separate things: the stored
 * preference, the mode of the view, and who is told about a change. A choice in the main window
 * switches the view at once, then stores the option and tells the core, and a light or dark one
 * also reaches the host; in other windows only the view changes. Brightness comes from a source
 * the test controls. Core calls are read back from a journal, and pumping the event loop lets
 * pending work finish before the checks.
 */
#include "common/theme.h"

#include "bridge/platform_ffi.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/test_window.h"
#include "recording_host.h"
#include "standin_core.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tellmora {
namespace {

using bridge::DesktopType;
using bridge::EventMap;
using bridge::WindowContext;
using bridge::testing::await;
using bridge::testing::LogCapture;
using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using bridge::testing::startWindow;
using bridge::testing::TestWindowOptions;
using platform::FixedBrightness;

// The texts main_change_theme was called with, in order.
std::vector<std::string> themesToldToCore() {
  std::vector<std::string> told;
  for (const auto& entry : standin::journal()) {
    // Journal symbols carry the "wire_" prefix, unlike the operation names given to callsOf.
    if (entry.symbol != "wire_main_change_theme") continue;
    for (const auto& arg : entry.args) {
      // std::get throws when the argument is not text, so a wrong type ends the test with an
      // error.
      if (arg.name == "dark") told.push_back(std::get<std::string>(arg.value));
    }
  }
  return told;
}

int callsOf(const std::string& operation) {
  int count = 0;
  for (const auto& name : standin::callNames()) count += name == operation ? 1 : 0;
  return count;
}

// Wraps each test in a reset of the core, because its options and journal are reached through free
// functions and would otherwise outlast a test.
class MyThemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge::testing::testApp();
    standin::reset();
    standin::enableJournal(true);
  }
  void TearDown() override { standin::reset(); }

  // A started window whose platform brightness the test sets.
  std::unique_ptr<WindowContext> open(
      DesktopType type, int windowId = 0,
      platform::Brightness brightness = platform::Brightness::light) {
    auto window = startWindow(type, TestWindowOptions{.windowId = windowId, .host = &host});
    auto source = std::make_unique<FixedBrightness>(brightness);
    // The pointer is taken before the move empties source. Ownership then passes on with the move,
    // so use the entry only while its window is open.
    brightnessOf[window.get()] = source.get();
    platform::setPlatformBrightness(*window, std::move(source));
    return window;
  }

  std::vector<QString> hostThemes() const {
    std::vector<QString> names;
    for (const auto& call : host.calls()) {
      // One text per call, window first, as in "main dark" or "file transfer,6 dark"; other host
      // methods are passed over.
      if (call.method == QLatin1String("setWindowTheme"))
        names.push_back(call.window + QLatin1Char(' ') +
                        call.arguments.toMap().value(QStringLiteral("themeName")).toString());
    }
    return names;
  }

  standin::host::RecordingHost host;
  std::map<WindowContext*, FixedBrightness*> brightnessOf;
};

// The preference is what the option says; the current mode resolves the system mode by the
// platform's brightness. An unknown text such as "sepia" counts as the system mode.
TEST_F(MyThemeTest, PreferenceAndCurrentModeFromTheStoredOption) {
  auto window = open(DesktopType::main);
  MyTheme& theme = MyTheme::of(*window);
  struct Row {
    const char* stored;
    ThemeMode preference;
    ThemeMode underLightPlatform;
    ThemeMode underDarkPlatform;
  };
  const std::vector<Row> rows = {
      {"light", ThemeMode::light, ThemeMode::light, ThemeMode::light},
      {"dark", ThemeMode::dark, ThemeMode::dark, ThemeMode::dark},
      {"", ThemeMode::system, ThemeMode::light, ThemeMode::dark},
      {"system", ThemeMode::system, ThemeMode::light, ThemeMode::dark},
      {"sepia", ThemeMode::system, ThemeMode::light, ThemeMode::dark},
  };
  for (const auto& row : rows) {
    standin::setOption(standin::OptionStore::Local, "theme", row.stored);
    brightnessOf[window.get()]->set(platform::Brightness::light);
    EXPECT_EQ(theme.getThemeModePreference(), row.preference) << row.stored;
    EXPECT_EQ(theme.currentThemeMode(), row.underLightPlatform) << row.stored;
    brightnessOf[window.get()]->set(platform::Brightness::dark);
    EXPECT_EQ(theme.currentThemeMode(), row.underDarkPlatform) << row.stored;
  }
}

TEST_F(MyThemeTest, AFailedReadOfTheOptionCountsAsSystem) {
  auto window = open(DesktopType::remote, 3, platform::Brightness::dark);
  standin::failSync("main_get_local_option", "store unavailable");
  LogCapture log;
  EXPECT_EQ(MyTheme::of(*window).getThemeModePreference(), ThemeMode::system);
  // The dark platform tells the system fallback from a plain light default.
  EXPECT_EQ(MyTheme::of(*window).currentThemeMode(), ThemeMode::dark);
  EXPECT_TRUE(log.contains(QStringLiteral("reading the theme option failed")));
}

TEST_F(MyThemeTest, ChoosingAModeInTheMainWindow) {
  struct Row {
    ThemeMode mode;
    bool customClient;
    const char* stored;
    const char* toldCore;
    std::vector<QString> host;
  };
  const std::vector<Row> rows = {
      {ThemeMode::dark, false, "dark", "dark", {QStringLiteral("main dark")}},
      {ThemeMode::light, false, "light", "light", {QStringLiteral("main light")}},
      // The system mode is the empty text unless the build is a custom client;
      // the host keeps following the system.
      {ThemeMode::system, false, "", "system", {}},
      {ThemeMode::system, true, "system", "system", {}},
  };
  for (const auto& row : rows) {
    standin::reset();
    standin::enableJournal(true);
    host.clear();
    standin::setBuildFlag("is_custom_client", row.customClient);
    // A text that no row expects, so storing "" for the system mode is visible as a write.
    standin::setOption(standin::OptionStore::Local, "theme", "something else");
    auto window = open(DesktopType::main);
    MyTheme& theme = MyTheme::of(*window);
    await(theme.changeDarkMode(row.mode));
    pumpPending();
    // The view keeps the system mode itself here, where startView would resolve it to light or
    // dark.
    EXPECT_EQ(theme.viewMode(), row.mode);
    EXPECT_EQ(standin::option(standin::OptionStore::Local, "theme"), row.stored) << row.stored;
    EXPECT_EQ(themesToldToCore(), std::vector<std::string>{row.toldCore}) << row.stored;
    EXPECT_EQ(hostThemes(), row.host) << row.stored;
    // Reading the choice back gives the mode chosen.
    EXPECT_EQ(theme.getThemeModePreference(), row.mode) << row.stored;
  }
}

TEST_F(MyThemeTest, TheCoreIsToldAfterTheOptionIsStored) {
  auto window = open(DesktopType::main);
  // Holding back the reply to the store separates the steps: the view is dark already while the
  // core has not been told.
  standin::delayReplies("main_set_local_option");
  auto change = MyTheme::of(*window).changeDarkMode(ThemeMode::dark);
  pumpPending();
  EXPECT_TRUE(MyTheme::of(*window).isDark());  // the look switches at once
  EXPECT_TRUE(themesToldToCore().empty());
  standin::releaseDelayed();
  await(change);
  EXPECT_EQ(themesToldToCore(), std::vector<std::string>{"dark"});
}

TEST_F(MyThemeTest, FailedCoreCallsAreLoggedAndTheLaterStepsStillRun) {
  auto window = open(DesktopType::main);
  // Both calls fail on purpose: the first must not stop the second, and the change must still
  // complete.
  standin::fail("main_set_local_option", "store", "disk full");
  standin::fail("main_change_theme", "core", "busy");
  LogCapture log;
  await(MyTheme::of(*window).changeDarkMode(ThemeMode::dark));
  pumpPending();
  EXPECT_TRUE(MyTheme::of(*window).isDark());
  EXPECT_TRUE(log.contains(QStringLiteral("storing the theme failed")));
  EXPECT_TRUE(log.contains(QStringLiteral("main_change_theme failed")));
  EXPECT_EQ(themesToldToCore(), std::vector<std::string>{"dark"});
  // The stored preference did not change, so the title bar follows it.
  EXPECT_TRUE(hostThemes().empty());
}

TEST_F(MyThemeTest, InOtherWindowsAChangeOnlySwitchesTheLook) {
  for (DesktopType type : {DesktopType::remote, DesktopType::cm, DesktopType::terminal}) {
    standin::clearJournal();
    host.clear();
    auto window = open(type, 4);
    MyTheme& theme = MyTheme::of(*window);
    // Gives the view its first mode before the spy starts, so only the change to dark is counted.
    theme.startView();
    QSignalSpy changed(&theme, &MyTheme::changed);
    await(theme.changeDarkMode(ThemeMode::dark));
    pumpPending();
    EXPECT_TRUE(theme.isDark());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(callsOf("main_set_local_option"), 0);
    EXPECT_EQ(callsOf("main_change_theme"), 0);
    EXPECT_TRUE(host.calls().empty());
  }
}

TEST_F(MyThemeTest, ThemeEventsChooseTheMode) {
  auto window = open(DesktopType::viewCamera, 5, platform::Brightness::dark);
  MyTheme& theme = MyTheme::of(*window);
  theme.setViewMode(ThemeMode::light);
  struct Row {
    const char* eventJson;
    ThemeMode after;
  };
  // The rows run on one view and build on each other. The light rows in between matter: without
  // them "whatever" would follow "system", and its result could not be told from no change.
  const std::vector<Row> rows = {
      {R"({"name":"theme","dark":"dark"})", ThemeMode::dark},
      {R"({"name":"theme","dark":"light"})", ThemeMode::light},
      {R"({"name":"theme","dark":"system"})", ThemeMode::system},
      {R"({"name":"theme","dark":"light"})", ThemeMode::light},
      {R"({"name":"theme","dark":"whatever"})", ThemeMode::system},
      {R"({"name":"theme","dark":"light"})", ThemeMode::light},
      // Without a text "dark" nothing changes.
      {R"({"name":"theme"})", ThemeMode::light},
      {R"({"name":"theme","dark":true})", ThemeMode::light},
      {R"({"name":"theme","dark":null})", ThemeMode::light},
      {R"({"name":"theme","dark":["dark"]})", ThemeMode::light},
  };
  for (const auto& row : rows) {
    const auto event = EventMap::parse(QString::fromUtf8(row.eventJson));
    ASSERT_TRUE(event.has_value()) << row.eventJson;
    await(theme.onThemeEvent(*event));
    EXPECT_EQ(theme.viewMode(), row.after) << row.eventJson;
  }
  // A view in the system mode shows the platform's brightness.
  theme.setViewMode(ThemeMode::system);
  EXPECT_TRUE(theme.isDark());
  // Compared by address: theme() must hand out the dark set itself, not a copy.
  EXPECT_EQ(&theme.theme(), &theme.darkTheme());
  EXPECT_EQ(theme.tabbar().hoverColor, QColor(0, 0, 0, 66));
  EXPECT_EQ(theme.color().toastText, QColor(Qt::black));
}

TEST_F(MyThemeTest, TheViewStartsFromTheCurrentMode) {
  standin::setOption(standin::OptionStore::Local, "theme", "");
  auto window = open(DesktopType::remote, 2, platform::Brightness::dark);
  MyTheme& theme = MyTheme::of(*window);
  theme.startView();
  EXPECT_EQ(theme.viewMode(), ThemeMode::dark);  // resolved, not "system"
  // With this option the view would turn light if the second call acted again.
  standin::setOption(standin::OptionStore::Local, "theme", "light");
  theme.startView();  // only the first call acts
  EXPECT_EQ(theme.viewMode(), ThemeMode::dark);
}

// What is sent follows the stored option, not the view's mode; both spellings of the system mode
// send nothing.
TEST_F(MyThemeTest, UpdateSystemWindowThemeSendsOnlyALightOrDarkPreference) {
  auto window = open(DesktopType::fileTransfer, 6);
  struct Row {
    const char* stored;
    std::vector<QString> sent;
  };
  const std::vector<Row> rows = {{"dark", {QStringLiteral("file transfer,6 dark")}},
                                 {"light", {QStringLiteral("file transfer,6 light")}},
                                 {"", {}},
                                 {"system", {}}};
  for (const auto& row : rows) {
    host.clear();
    standin::setOption(standin::OptionStore::Local, "theme", row.stored);
    await(updateSystemWindowTheme(*window));
    EXPECT_EQ(hostThemes(), row.sent) << row.stored;
  }
  // The host's answer is not read: a refusal is only logged.
  host.refuse(QStringLiteral("setWindowTheme"), QStringLiteral("no window"));
  standin::setOption(standin::OptionStore::Local, "theme", "dark");
  LogCapture log;
  EXPECT_NO_THROW(await(updateSystemWindowTheme(*window)));
  EXPECT_TRUE(log.contains(QStringLiteral("setWindowTheme failed")));
}

TEST_F(MyThemeTest, PlatformBrightnessInTheMainWindowWithTheSystemPreference) {
  standin::setOption(standin::OptionStore::Local, "theme", "");
  auto window = open(DesktopType::main);
  MyTheme& theme = MyTheme::of(*window);
  theme.startView();
  EXPECT_EQ(theme.viewMode(), ThemeMode::light);
  QSignalSpy changed(&theme, &MyTheme::changed);
  // The view was resolved to light at the start, yet it follows: what counts in the main window is
  // the stored preference, not the view's mode.
  brightnessOf[window.get()]->set(platform::Brightness::dark);
  pumpPending();
  EXPECT_EQ(theme.viewMode(), ThemeMode::dark);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(themesToldToCore(), std::vector<std::string>{"dark"});
  EXPECT_TRUE(hostThemes().empty());  // the preference is the system mode
  // Nothing is stored, so the preference stays the system mode and a later change of brightness is
  // followed too.
  EXPECT_EQ(callsOf("main_set_local_option"), 0);
}

TEST_F(MyThemeTest, PlatformBrightnessIsIgnoredUnderALightOrDarkPreference) {
  standin::setOption(standin::OptionStore::Local, "theme", "light");
  auto window = open(DesktopType::main);
  MyTheme& theme = MyTheme::of(*window);
  theme.startView();
  QSignalSpy changed(&theme, &MyTheme::changed);
  // The platform turns to the opposite of the stored choice; with equal ones an ignored change
  // could not be seen.
  brightnessOf[window.get()]->set(platform::Brightness::dark);
  pumpPending();
  EXPECT_EQ(theme.viewMode(), ThemeMode::light);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_TRUE(themesToldToCore().empty());
}

TEST_F(MyThemeTest, AViewInTheSystemModeOfAnotherWindowFollowsThePlatform) {
  auto window = open(DesktopType::portForward, 7);
  MyTheme& theme = MyTheme::of(*window);
  // Set directly, without startView, which would have resolved the system mode to light.
  theme.setViewMode(ThemeMode::system);
  QSignalSpy changed(&theme, &MyTheme::changed);
  brightnessOf[window.get()]->set(platform::Brightness::dark);
  // Checked without pumping: the view switches within the brightness call.
  EXPECT_TRUE(theme.isDark());
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(themesToldToCore().empty());
  // With an explicit mode it stays.
  theme.setViewMode(ThemeMode::light);
  // Starts the count again, so that a signal from setViewMode itself is not included.
  changed.clear();
  // Goes to light first, since the platform is dark already and setting dark again would be no
  // change.
  brightnessOf[window.get()]->set(platform::Brightness::light);
  brightnessOf[window.get()]->set(platform::Brightness::dark);
  EXPECT_FALSE(theme.isDark());
  EXPECT_EQ(changed.count(), 0);
}

// The main window's choice reaches a session window through the core's
// "theme" event; the session window stores and sends nothing.
TEST_F(MyThemeTest, AChoiceInTheMainWindowReachesTheOtherWindowsThroughTheCore) {
  auto main = open(DesktopType::main);
  auto remote = open(DesktopType::remote, 2);
  WindowContext* session = remote.get();
  // This handler carries the core's event to the session window's view. It captures a plain
  // pointer to the window it is registered with, so it must not run after that window is gone.
  session->platformFfi().registerEventHandler(
      QStringLiteral("theme"), QStringLiteral("theme"),
      [session](const EventMap& event) { return MyTheme::of(*session).onThemeEvent(event); });
  MyTheme::of(*main).startView();
  // Both views start light on the light platform, so a dark session view can come only from the
  // event.
  MyTheme::of(*remote).startView();
  await(MyTheme::of(*main).changeDarkMode(ThemeMode::dark));
  ASSERT_TRUE(pumpUntil([&] { return MyTheme::of(*remote).isDark(); }));
  pumpPending();
  EXPECT_TRUE(MyTheme::of(*main).isDark());
  // One store, one call to the core and one to the host, though two windows changed: the session
  // window passes nothing on.
  EXPECT_EQ(callsOf("main_set_local_option"), 1);
  EXPECT_EQ(themesToldToCore(), std::vector<std::string>{"dark"});
  EXPECT_EQ(hostThemes(), std::vector<QString>{QStringLiteral("main dark")});
}

}  // namespace
}  // namespace tellmora
