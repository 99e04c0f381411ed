// Window start-up on the stand-in core and host: which window the arguments
// start, the start-up calls in order, the global event handlers per kind,
// the update check, and the connection manager's start hidden or shown.
#include "main.h"

#include "bridge/platform_ffi.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "common/window_refresh.h"
#include "home_views.h"
#include "json/writer.h"
#include "models/model.h"
#include "models/state_model.h"
#include "recording_host.h"
#include "standin_core.h"
#include "window_hooks.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalSpy>

#include <algorithm>
#include <set>

namespace tellmora {
namespace {

using bridge::DesktopType;
using bridge::testing::LogCapture;
using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using platform::RecordingWindowManager;

// Qt allows one application object per process, so an instance that already exists is reused. The
// arguments are static because QApplication keeps references to them for its whole life, and the
// object itself is left undeleted until the process ends.
QApplication& guiApp() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  static int argc = 1;
  static char name[] = "app_start_test";
  static char* argv[] = {name, nullptr};
  static auto* app = new QApplication(argc, argv);
  return *app;
}

QStringList argsOf(std::initializer_list<const char*> items) {
  QStringList list;
  for (const char* item : items) list << QString::fromUtf8(item);
  return list;
}

// Turns a whole value into text, so one string comparison covers its members, their values and the
// order they are written in.
QString jsonText(const zel::json::Value& value) {
  std::string out;
  zel::json::Writer writer(out);
  writer.value(value);
  return QString::fromStdString(out);
}

class StartWindowTest : public ::testing::Test {
 protected:
  // The application has to exist before a window's widgets are built, and the core is reset before
  // the journal is switched on, so a test counts just its own calls.
  void SetUp() override {
    guiApp();
    standin::reset();
    standin::enableJournal(true);
  }
  // The windows go first, while the host and clock they were given still exist. Events left
  // pending by their destruction are then handled before the core is reset, so late work does not
  // reach the next test's state.
  void TearDown() override {
    windows.clear();
    pumpPending();
    standin::reset();
  }

  // Starts a window over the recording host and window manager, on the
  // manual clock, and runs the loop until its start-up has finished.
  AppWindow& start(const QStringList& args, std::function<void(AppWindow&)> prepare = {}) {
    StartOptions options;
    options.host = &host;
    options.clock = clock;
    options.device = std::make_unique<bridge::testing::FixedDeviceInfo>();
    // The returned pointer hands over ownership; the fixture keeps a borrowed one for its checks.
    // Each start that builds a window manager overwrites wm, so it refers to the newest one and
    // must not be used once its owner has gone.
    options.windowManager = [this](QWidget*) {
      auto made = std::make_unique<RecordingWindowManager>();
      wm = made.get();
      return made;
    };
    options.prepare = std::move(prepare);
    // The vector holds pointers, so a window reference returned earlier stays valid when a later
    // start makes the vector grow. It ends with windows.clear().
    windows.push_back(startWindow(args, std::move(options)));
    AppWindow& window = *windows.back();
    // Start-up finishes through the event loop, so it has to be pumped here. This is EXPECT and
    // not ASSERT because a fatal assertion returns without a value, which a function returning a
    // reference cannot do.
    EXPECT_TRUE(pumpUntil([&] { return window.startupDone(); }));
    pumpPending();
    return window;
  }

  // Works on the journal's list of call names, so the result covers the calls recorded so far and
  // 0 means that the operation was not called.
  int count(const std::string& operation) {
    const auto names = standin::callNames();
    return static_cast<int>(std::count(names.begin(), names.end(), operation));
  }

  // Posts a global event to the window's stream and lets it be handled.
  void post(const std::string& kind, const std::string& json) {
    standin::postGlobalEvent(kind, json);
    pumpPending();
  }

  // Members are destroyed in reverse order: the windows, declared last, go before the clock and
  // the host that they were started with.
  standin::host::RecordingHost host;
  std::shared_ptr<bridge::testing::ManualClock> clock =
      std::make_shared<bridge::testing::ManualClock>();
  RecordingWindowManager* wm = nullptr;
  std::vector<std::unique_ptr<AppWindow>> windows;
};

TEST_F(StartWindowTest, ArgumentsChooseTheWindowItsIdentityAndItsBridge) {
  // One launch and what it must lead to. An absent desktopType or windowId is itself an expected
  // result, not a check left out.
  struct Row {
    QStringList args;
    bool view;
    std::optional<DesktopType> desktopType;
    const char* bridge;  // the kind the bridge started as ("" when it did not)
    std::optional<int> windowId;
  };
  // The position of --cm matters: first it gives the connection manager, even with --install after
  // it, but after "a" it gives the main window. --install also works in second place and yields a
  // view on the "main" bridge without a desktop type. For multi_window, types 1 and 5 start a
  // session window, while an empty text, type 0, the string "1" and the fraction 1.5 all leave the
  // window without a view or a bridge.
  const std::vector<Row> rows = {
      {{}, true, DesktopType::main, "main", std::nullopt},
      {argsOf({"--connect", "1"}), true, DesktopType::main, "main", std::nullopt},
      {argsOf({"a", "--cm"}), true, DesktopType::main, "main", std::nullopt},
      {argsOf({"--cm", "--install"}), true, DesktopType::cm, "cm", std::nullopt},
      {argsOf({"x", "--install"}), true, std::nullopt, "main", std::nullopt},
      {argsOf({"multi_window", "3", R"({"type":1,"id":"987654321"})"}), true, DesktopType::remote,
       "remote", 3},
      {argsOf({"multi_window", "4", R"({"type":5,"id":"1"})"}), true, DesktopType::terminal,
       "terminal", 4},
      {argsOf({"multi_window", "2", ""}), false, std::nullopt, "", 2},
      {argsOf({"multi_window", "2", R"({"type":0})"}), false, std::nullopt, "", 2},
      {argsOf({"multi_window", "2", R"({"type":"1"})"}), false, std::nullopt, "", 2},
      {argsOf({"multi_window", "2", R"({"type":1.5})"}), false, std::nullopt, "", 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.join(QLatin1Char(' ')).toStdString());
    // The host is shared by all rows, so each row looks at the difference: one more attached
    // window when there is a view, none otherwise.
    const int attachedBefore = host.attachedWindows();
    auto& window = start(row.args);
    auto& ctx = window.context();
    EXPECT_EQ(window.hasView(), row.view);
    EXPECT_EQ(ctx.bootArgs(), row.args);
    EXPECT_EQ(ctx.desktopType(), row.desktopType);
    EXPECT_EQ(ctx.windowId(), row.windowId);
    // The window state has no empty value for the id: a launch without one reads as -1 there,
    // while the context keeps it absent.
    EXPECT_EQ(models::stateGlobal(ctx).windowId, row.windowId.value_or(-1));
    EXPECT_EQ(ctx.platformFfi().appType(), QString::fromLatin1(row.bridge));
    EXPECT_EQ(host.attachedWindows() - attachedBefore, row.view ? 1 : 0);
    windows.clear();
  }
}

// The id on the command line wins over one in the JSON: "5" with windowId 1 gives windowId 5. An
// empty JSON argument counts as an empty object, so the id becomes its only member. The window
// type still follows the JSON, Main for type 0 and Unknown when there is no type.
TEST_F(StartWindowTest, AnIdleStartKeepsTheSecondArgumentAsWindowId) {
  auto& empty = start(argsOf({"multi_window", "2", ""}));
  EXPECT_EQ(jsonText(empty.launch().sessionArgs), QStringLiteral(R"({"windowId":2})"));
  EXPECT_EQ(empty.context().windowType(), WindowType::Unknown);
  auto& main = start(argsOf({"multi_window", "5", R"({"type":0,"windowId":1})"}));
  EXPECT_EQ(jsonText(main.launch().sessionArgs), QStringLiteral(R"({"type":0,"windowId":5})"));
  EXPECT_EQ(main.context().windowType(), WindowType::Main);
  // Neither window opened a global event stream, so an idle start cannot receive global events.
  EXPECT_TRUE(standin::globalStreamKinds().empty());
}

// Three ways to be malformed: an id that is not a number, a missing third argument, and JSON that
// is an array instead of an object. Each one must be logged and leave the host without a window.
TEST_F(StartWindowTest, BadSessionArgumentsAreLoggedAndStartNothing) {
  for (const auto& args : {argsOf({"multi_window", "two", R"({"type":1})"}),
                           argsOf({"multi_window", "2"}), argsOf({"multi_window", "2", "[1]"})}) {
    SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
    LogCapture log;
    auto& window = start(args);
    EXPECT_FALSE(window.hasView());
    EXPECT_TRUE(log.contains(QStringLiteral("no window for the launch arguments: ")));
    EXPECT_EQ(host.attachedWindows(), 0);
    windows.clear();
  }
  // Checked after all three launches: the arguments are rejected before the first core call is
  // made.
  EXPECT_TRUE(standin::callNames().empty());
}

// The value after --password is replaced by ***, while the option name and the peer id stay
// readable.
TEST_F(StartWindowTest, LaunchArgumentsAreLoggedWithTheirSecretsHidden) {
  LogCapture log;
  start(argsOf({"--connect", "123", "--password", "s3cret"}));
  EXPECT_TRUE(log.contains(QStringLiteral("launch args: [--connect, 123, --password, ***]")));
  // Looks through every captured line, since the password could also leak through a message other
  // than the launch line.
  for (const auto& line : log.lines())
    EXPECT_FALSE(line.contains(QStringLiteral("s3cret"))) << line.toStdString();
}

// Three records are compared separately: the core journal, the hooks' steps and the window
// manager's calls. Each fixes the order within itself; the order between two of them is not
// checked here.
TEST_F(StartWindowTest, TheMainWindowStartsInOrder) {
  std::vector<std::string> steps;
  auto& window = start({}, [&steps](AppWindow& w) {
    auto& hooks = windowHooks(w.context());
    // Builds a hook that notes its name and finishes at once. The name is captured by value
    // because the hook runs long after record has returned; steps is captured by reference and
    // outlives the start.
    auto record = [&steps](const char* step) {
      return [&steps, step] {
        steps.push_back(step);
        return bridge::readyTask();
      };
    };
    hooks.startService = record("startService");
    hooks.loadAbCache = record("loadAbCache");
    hooks.loadGroupCache = record("loadGroupCache");
    hooks.refreshCurrentUser = record("refreshCurrentUser");
    hooks.updateSystemWindowTheme = record("updateSystemWindowTheme");
    hooks.restoreWindowPosition = [&steps](WindowType type, std::optional<int>,
                                           std::optional<QString>, std::optional<int>) {
      steps.push_back(type == WindowType::Main ? "restoreWindowPosition Main"
                                               : "restoreWindowPosition ?");
      return bridge::readyTask();
    };
    hooks.initUniLinks = [&steps] {
      steps.push_back("initUniLinks");
      return bridge::readyTask(false);
    };
    hooks.registerActiveWindow = [&steps](int id) {
      steps.push_back("registerActiveWindow " + std::to_string(id));
      return bridge::readyTask();
    };
    // The order of the start-up's own core calls, without those of the home page.
    hooks.homeView = &placeholderHomeView;
  });
  // Filters the journal down to the start-up calls of interest. The update URL call is watched
  // although it is missing from the expected list: the manual clock has not moved, so its
  // appearance would mean that the check no longer waits.
  const std::set<std::string> watched = {"main_start_ipc_url_server",
                                         "start_global_event_stream",
                                         "main_device_id",
                                         "main_device_name",
                                         "main_set_home_dir",
                                         "main_init",
                                         "is_custom_client",
                                         "main_check_connect_status",
                                         "plugin_sync_ui",
                                         "plugin_list_reload",
                                         "main_get_buildin_option",
                                         "is_incoming_only",
                                         "main_get_software_update_url"};
  std::vector<std::string> calls;
  for (const auto& name : standin::callNames()) {
    if (watched.count(name)) calls.push_back(name);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "main_start_ipc_url_server", "start_global_event_stream", "main_device_id",
                       "main_device_name", "main_set_home_dir", "main_init", "is_custom_client",
                       "main_check_connect_status", "plugin_sync_ui", "plugin_list_reload",
                       "main_get_buildin_option", "is_incoming_only"}));
  // The main window registers itself as 0, although its launch carries no window id. The position
  // is restored only after the caches and the user have been loaded.
  EXPECT_EQ(steps, (std::vector<std::string>{"updateSystemWindowTheme", "startService",
                                             "loadAbCache", "loadGroupCache", "refreshCurrentUser",
                                             "restoreWindowPosition Main", "initUniLinks",
                                             "registerActiveWindow 0"}));
  // The whole list is compared, so an extra call fails as well. Closing is intercepted before the
  // window can be seen, and the opacity is set to 1 only after show and focus.
  EXPECT_EQ(wm->calls,
            (QStringList{QStringLiteral("ensureInitialized"), QStringLiteral("preventClose true"),
                         QStringLiteral("waitUntilReadyToShow"), QStringLiteral("show"),
                         QStringLiteral("focus"), QStringLiteral("opacity 1"),
                         QStringLiteral("title ") + window.root().windowTitle(),
                         QStringLiteral("resizable true")}));
  // The expected options come from the same function that the program uses, so this pins the
  // arguments passed to it and not the values it derives from them.
  EXPECT_EQ(wm->options, getHiddenTitleBarWindowOptions(std::nullopt, false, false, true));
  EXPECT_FALSE(wm->options->backgroundColor.has_value());
  EXPECT_FALSE(window.root().windowTitle().isEmpty());
  ASSERT_NE(models::globalFFI(window.context()), nullptr);
  EXPECT_EQ(models::globalFFI(window.context())->id(), QString());
}

// Neither a failed connection check nor a failed option read may stop the start: both are logged
// and the window is still shown.
TEST_F(StartWindowTest, AFailingStartCallIsLoggedAndTheWindowStillOpens) {
  standin::fail("main_check_connect_status", "E", "no network");
  standin::failSync("main_get_buildin_option", "broken");
  // Sets the option to "Y" so that the false expected below comes from the failed read and not
  // from an option that was never set.
  standin::setOption(standin::OptionStore::BuiltIn, "main-window-always-on-top", "Y");
  LogCapture log;
  start({});
  EXPECT_TRUE(log.contains(QStringLiteral("main_check_connect_status failed: ")));
  EXPECT_TRUE(log.contains(QStringLiteral("main_get_buildin_option failed: ")));
  EXPECT_TRUE(wm->isVisible());
  EXPECT_EQ(wm->options->alwaysOnTop, false);
}

// A handler that returns true takes over the launch. The window is then hidden instead of shown,
// yet its opacity is still set to 1.
TEST_F(StartWindowTest, AHandledLinkKeepsTheMainWindowHidden) {
  QStringList seen;
  start(argsOf({"--connect", "1"}), [&seen](AppWindow& w) {
    windowHooks(w.context()).handleUriLink = [&seen](const QStringList& args) {
      seen = args;
      return true;
    };
  });
  EXPECT_EQ(seen, argsOf({"--connect", "1"}));
  EXPECT_FALSE(wm->isVisible());
  EXPECT_TRUE(wm->calls.contains(QStringLiteral("hide")));
  EXPECT_TRUE(wm->calls.contains(QStringLiteral("opacity 1")));
}

// Every kind forwards native_ui events. Theme and language events are handled in the rows other
// than the main window, and the update event is taken by the main window alone.
TEST_F(StartWindowTest, GlobalEventHandlersPerKind) {
  struct Row {
    QStringList args;
    std::string stream;
    bool themeAndLanguage;
    bool updateCheck;
  };
  // The stream is the address that events are posted to. The remote window's includes its id,
  // "remote,3", while the file transfer window's is the bare kind.
  const std::vector<Row> rows = {
      {{}, "main", false, true},
      {argsOf({"--cm"}), "cm", true, false},
      {argsOf({"--install"}), "main", true, false},
      {argsOf({"multi_window", "3", R"({"type":1,"id":"1"})"}), "remote,3", true, false},
      {argsOf({"multi_window", "4", R"({"type":2,"id":"1"})"}), "file transfer", true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stream);
    // Clears the previous row's streams and state, because two rows use the same "main" stream.
    standin::reset();
    std::vector<std::string> handled;
    auto& window = start(row.args, [&handled](AppWindow& w) {
      auto& hooks = windowHooks(w.context());
      hooks.changeDarkMode = [&handled](QString mode) {
        handled.push_back("theme " + mode.toStdString());
        return bridge::readyTask();
      };
      hooks.reloadAllWindows = [&handled] {
        handled.push_back("language");
        return bridge::readyTask();
      };
      hooks.nativeUiOnEvent = [&handled](const bridge::EventMap& event) {
        handled.push_back("native_ui " + event.text(QStringLiteral("k")).toStdString());
        return bridge::readyTask();
      };
    });
    post(row.stream, R"({"name":"theme","dark":"dark"})");
    post(row.stream, R"({"name":"theme","dark":"light"})");
    post(row.stream, R"({"name":"theme","dark":"system"})");
    // From here come three odd theme events: an unknown word, no value, and a value that is not
    // text. Exactly one of them may lead to a change, to "system", which makes four theme entries
    // out of six events.
    post(row.stream, R"({"name":"theme","dark":"sepia"})");
    post(row.stream, R"({"name":"theme"})");
    post(row.stream, R"({"name":"theme","dark":true})");
    post(row.stream, R"({"name":"language"})");
    post(row.stream, R"({"name":"native_ui","k":"v"})");
    post(row.stream,
         R"({"name":"check_software_update_finish","url":"https://example.invalid/u"})");
    std::vector<std::string> expected;
    if (row.themeAndLanguage)
      expected = {"theme dark", "theme light", "theme system", "theme system", "language"};
    expected.push_back("native_ui v");
    EXPECT_EQ(handled, expected);
    // In a window that does not take the update event, the URL must stay empty although the same
    // event was posted.
    EXPECT_EQ(models::stateGlobal(window.context()).updateUrl(),
              row.updateCheck ? QStringLiteral("https://example.invalid/u") : QString());
    windows.clear();
  }
}

// The check is due 1000 ms after the start. At 999 ms no call has been made; one more millisecond
// makes exactly one.
TEST_F(StartWindowTest, TheUpdateUrlIsAskedOneSecondLaterAndLandsInTheWindowState) {
  standin::setSoftwareUpdateUrl("https://example.invalid/new");
  auto& window = start({});
  auto& state = models::stateGlobal(window.context());
  // Connected before the clock moves, so it sees every change of the URL, including the first.
  QSignalSpy changed(&state.updateUrl, &ObservableNotifier::changed);
  clock->advance(999);
  pumpPending();
  EXPECT_EQ(count("main_get_software_update_url"), 0);
  clock->advance(1);
  // Moving the clock only fires the timer. The answer arrives through the event loop, so the test
  // pumps until the URL is filled.
  ASSERT_TRUE(pumpUntil([&] { return !state.updateUrl().isEmpty(); }));
  EXPECT_EQ(count("main_get_software_update_url"), 1);
  EXPECT_EQ(state.updateUrl(), QStringLiteral("https://example.invalid/new"));
  EXPECT_EQ(changed.count(), 1);
  // An update event without a text "url" changes nothing.
  post("main", R"({"name":"check_software_update_finish"})");
  post("main", R"({"name":"check_software_update_finish","url":5})");
  EXPECT_EQ(state.updateUrl(), QStringLiteral("https://example.invalid/new"));
}

// Both ways to an update URL are closed: the timed check does not run even at 5000 ms, well past
// its 1000 ms delay, and an update event on the stream is ignored.
TEST_F(StartWindowTest, ACustomClientNeverChecksForUpdates) {
  standin::setBuildFlag("is_custom_client", true);
  auto& window = start({});
  clock->advance(5000);
  pumpPending();
  EXPECT_EQ(count("main_get_software_update_url"), 0);
  post("main", R"({"name":"check_software_update_finish","url":"u"})");
  EXPECT_TRUE(models::stateGlobal(window.context()).updateUrl().isEmpty());
  // The cached flag is optional, and comparing it with true fails both when it is unset and when
  // it is false.
  EXPECT_EQ(window.context().cachedIsCustomClient, true);
}

// Follows one window through a hidden start, a show, a repeated show, a hide and a repeated hide.
// The steps depend on each other, so their order matters.
TEST_F(StartWindowTest, TheConnectionManagerStartsHiddenWhenConfigured) {
  standin::setHideCm("true");
  auto& window = start(argsOf({"--cm"}));
  // A hidden start is threefold: fully transparent, minimized and not visible. The later show has
  // to undo all three.
  EXPECT_EQ(wm->opacity(), 0);
  EXPECT_TRUE(wm->isMinimized());
  EXPECT_FALSE(wm->isVisible());
  EXPECT_EQ(standin::systemRecord().dockHides, 1);
  // The window counts as ready even though it is hidden, and the show below works on it.
  EXPECT_TRUE(window.context().cmWindowReady);
  EXPECT_TRUE(models::globalFFI(window.context())->serverModel->hideCm);
  // A hidden start passes just the size to the options, whereas the visible start in the next test
  // adds false and true.
  EXPECT_EQ(wm->options, getHiddenTitleBarWindowOptions(kCmWindowSize));
  EXPECT_FALSE(wm->resizable);

  // Emptying the record makes the following checks speak only of the calls made by the next show
  // or hide.
  wm->calls.clear();
  bridge::testing::await(window.showCmWindow());
  EXPECT_TRUE(wm->isVisible());
  EXPECT_EQ(wm->opacity(), 1);
  EXPECT_FALSE(wm->isMinimized());
  EXPECT_EQ(wm->size, kCmWindowSize);
  EXPECT_EQ(wm->alignment, platform::WindowAlignment::topRight);
  EXPECT_FALSE(wm->calls.isEmpty());
  // Already shown: a second call does nothing.
  wm->calls.clear();
  bridge::testing::await(window.showCmWindow());
  EXPECT_TRUE(wm->calls.isEmpty());

  bridge::testing::await(window.hideCmWindow());
  EXPECT_FALSE(wm->isVisible());
  // The start hid the dock icon once and this hide does it again, hence 2. The repeated hide below
  // must leave the window manager untouched.
  EXPECT_EQ(standin::systemRecord().dockHides, 2);
  wm->calls.clear();
  bridge::testing::await(window.hideCmWindow());
  EXPECT_TRUE(wm->calls.isEmpty());
}

// Connection manager: top right corner, transparent background. Installer: centred, with its own
// size and options.
TEST_F(StartWindowTest, TheConnectionManagerAndTheInstallerTakeTheirPlaces) {
  auto& cm = start(argsOf({"--cm"}));
  EXPECT_TRUE(wm->isVisible());
  EXPECT_EQ(wm->opacity(), 1);
  EXPECT_EQ(wm->size, kCmWindowSize);
  EXPECT_EQ(wm->alignment, platform::WindowAlignment::topRight);
  EXPECT_EQ(wm->options, getHiddenTitleBarWindowOptions(kCmWindowSize, false, true));
  EXPECT_EQ(wm->options->backgroundColor->alpha(), 0);
  EXPECT_TRUE(cm.context().cmWindowReady);
  // The dock icon is hidden for the connection manager even when its window is shown.
  EXPECT_EQ(standin::systemRecord().dockHides, 1);
  EXPECT_EQ(standin::cmInitCount(), 1);
  // Not ready yet elsewhere: a show or hide before the start does nothing.
  windows.clear();

  // The start replaces wm, so the checks below read the installer's window manager and not the one
  // destroyed with the first window.
  start(argsOf({"x", "--install"}));
  EXPECT_TRUE(wm->isVisible());
  EXPECT_EQ(wm->size, kInstallWindowSize);
  EXPECT_EQ(wm->alignment, platform::WindowAlignment::center);
  EXPECT_EQ(wm->options, getHiddenTitleBarWindowOptions(kInstallWindowSize, true));
}

TEST_F(StartWindowTest, SessionWindowsRestoreTheirFrameUnlessAScreenIsGiven) {
  // restored reads as type, window id, peer and display, with "-" for a value that was not passed.
  struct Row {
    const char* json;
    std::string restored;  // "" when not restored
  };
  // A display counts only as a number: the text "1" arrives as "-". A null screen_rect is the same
  // as none, but an object with only x already prevents the restore. File transfer and terminal
  // windows pass neither peer nor display, even when the JSON has them.
  const std::vector<Row> rows = {
      {R"({"type":1,"id":"987654321","display":1})", "RemoteDesktop 6 987654321 1"},
      {R"({"type":1,"id":"q","display":"1","screen_rect":null})", "RemoteDesktop 6 q -"},
      {R"({"type":1,"id":"p","screen_rect":{"x":0}})", ""},
      {R"({"type":3,"id":"p"})", "ViewCamera 6 p -"},
      {R"({"type":2,"id":"p","display":1})", "FileTransfer 6 - -"},
      {R"({"type":5,"id":"p"})", "Terminal 6 - -"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    std::vector<std::string> steps;
    start(argsOf({"multi_window", "6", row.json}), [&steps](AppWindow& w) {
      auto& hooks = windowHooks(w.context());
      hooks.restoreWindowPosition = [&steps](WindowType type, std::optional<int> id,
                                             std::optional<QString> peer,
                                             std::optional<int> display) {
        steps.push_back("restore " + windowTypeName(type).toStdString() + " " +
                        (id ? std::to_string(*id) : "-") + " " +
                        (peer ? peer->toStdString() : "-") + " " +
                        (display ? std::to_string(*display) : "-"));
        return bridge::readyTask();
      };
      hooks.showWindowOf = [&steps](int id) {
        steps.push_back("show " + std::to_string(id));
        return bridge::readyTask();
      };
      hooks.loadDraggablePositions = [&steps] {
        steps.push_back("positions");
        return bridge::readyTask();
      };
    });
    std::vector<std::string> expected;
    // rfind from position 0 tests for a prefix. The row with an empty text is a remote window too
    // (type 1), so it still loads the draggable positions although its frame is not restored.
    const bool remoteOrCamera = row.restored.rfind("RemoteDesktop", 0) == 0 ||
                                row.restored.rfind("ViewCamera", 0) == 0 || row.restored.empty();
    if (remoteOrCamera) expected.push_back("positions");
    if (!row.restored.empty()) expected.push_back("restore " + row.restored);
    // Showing comes last in every row, so the window appears only after its frame has been
    // restored.
    expected.push_back("show 6");
    EXPECT_EQ(steps, expected);
    windows.clear();
  }
}

// Both Shift keys arrive as Qt::Key_Shift, so only the native key code can tell them apart: 0xffe1
// for the left and 0xffe2 for the right.
TEST_F(StartWindowTest, OnlyTheLeftShiftKeyOfTheMainWindowMarksRangeSelection) {
  auto& window = start({});
  auto hub = models::globalFFI(window.context());
  auto* target = window.root().content();
  ASSERT_NE(target, nullptr);
  auto send = [&](QEvent::Type type, quint32 keysym) {
    // The fifth argument is the native virtual key. sendEvent delivers at once and does not take
    // ownership, so the event can live on the stack.
    QKeyEvent event(type, Qt::Key_Shift, Qt::NoModifier, 0, keysym, 0);
    QCoreApplication::sendEvent(target, &event);
  };
  send(QEvent::KeyPress, 0xffe2);  // Right Shift
  EXPECT_FALSE(hub->peerTabModel->isShiftDown());
  send(QEvent::KeyPress, 0xffe1);
  EXPECT_TRUE(hub->peerTabModel->isShiftDown());
  // Releasing Right Shift while Left Shift is held must not end the range selection.
  send(QEvent::KeyRelease, 0xffe2);
  EXPECT_TRUE(hub->peerTabModel->isShiftDown());
  send(QEvent::KeyRelease, 0xffe1);
  EXPECT_FALSE(hub->peerTabModel->isShiftDown());

  // Not in the connection manager.
  auto& cm = start(argsOf({"--cm"}));
  auto cmHub = models::globalFFI(cm.context());
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, 0, 0xffe1, 0);
  QCoreApplication::sendEvent(cm.root().content(), &press);
  EXPECT_FALSE(cmHub->peerTabModel->isShiftDown());
}

// A language event on the window's stream leads to one rebuild request and one more theme update,
// while the page widget stays the same object and so keeps its state.
TEST_F(StartWindowTest, RebuildAsksTheViewsToReadAgainWithoutMakingThemAnew) {
  int themeUpdates = 0;
  auto& window =
      start(argsOf({"multi_window", "3", R"({"type":1,"id":"1"})"}), [&themeUpdates](AppWindow& w) {
        windowHooks(w.context()).updateSystemWindowTheme = [&themeUpdates] {
          ++themeUpdates;
          return bridge::readyTask();
        };
      });
  QWidget* page = window.root().content();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->objectName(), QStringLiteral("desktop-remote-screen"));
  // Start-up may already have updated the theme, so the count is compared with its value just
  // before the event.
  const int before = themeUpdates;
  QSignalSpy rebuilt(&windowRefresh(window.context()), &WindowRefresh::rebuildRequested);
  LogCapture log;
  post("remote,3", R"({"name":"language"})");
  EXPECT_EQ(rebuilt.count(), 1);
  EXPECT_EQ(themeUpdates, before + 1);
  EXPECT_TRUE(log.contains(QStringLiteral("=====Global State Rebuild (win-3)=====")));
  EXPECT_EQ(window.root().content(), page);
  // The lookup climbs from a label deep inside the page to the window's root. A widget outside
  // such a root gives null and a log line, as the orphan below shows.
  EXPECT_EQ(RefreshWrapper::of(page->findChild<QLabel*>()), &window.root());

  QWidget orphan;
  EXPECT_EQ(RefreshWrapper::of(&orphan), nullptr);
  EXPECT_TRUE(log.contains(QStringLiteral("RefreshWrapperState not exists in this context")));

  // The log line names the window by its id, "win-3", or as "win-main" for the main window. Here
  // the rebuild is called directly instead of through an event.
  auto& main = start({});
  LogCapture mainLog;
  main.root().rebuild();
  EXPECT_TRUE(mainLog.contains(QStringLiteral("=====Global State Rebuild (win-main)=====")));
}

// Replaces the view factory to see what it is asked for: the kind's name and its arguments. The
// three plain launches pass an empty object; the session launch passes its JSON with windowId 9
// added from the command line.
TEST_F(StartWindowTest, HomePagesComeFromTheKindTable) {
  QStringList asked;
  for (const auto& args : {QStringList{}, argsOf({"--cm"}), argsOf({"--install"}),
                           argsOf({"multi_window", "9", R"({"type":4,"id":"p"})"})}) {
    auto& window = start(args, [&asked](AppWindow& w) {
      windowHooks(w.context()).homeView = [&asked](const QString& kind,
                                                   const zel::json::Value& arguments) {
        asked << kind + QLatin1Char(' ') + jsonText(arguments);
        return new QLabel(kind);
      };
    });
    ASSERT_NE(window.root().content(), nullptr);
    windows.clear();
  }
  EXPECT_EQ(
      asked,
      (QStringList{QStringLiteral("main {}"), QStringLiteral("cm {}"), QStringLiteral("install {}"),
                   QStringLiteral(R"(port forward {"type":4,"id":"p","windowId":9})")}));
}

}  // namespace
}  // namespace tellmora
