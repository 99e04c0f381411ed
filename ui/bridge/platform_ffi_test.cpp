#include "bridge/platform_ffi.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/test_window.h"
#include "standin_core.h"

#include <gtest/gtest.h>

#include <QVariantMap>

#include <algorithm>
#include <cstring>
#include <map>

namespace tellmora::bridge {
namespace {

using testing::await;
using testing::LogCapture;
using testing::makeWindow;
using testing::pumpPending;
using testing::pumpUntil;
using testing::startWindow;
using testing::TestWindowOptions;

// Used as a set by startCalls(); the order of the names here has no effect on any expectation.
const std::vector<std::string> kStartOperations = {
    "main_start_ipc_url_server", "start_global_event_stream", "cm_init",  "main_device_id",
    "main_device_name",          "main_set_home_dir",         "main_init"};

// Keeps the order in which the core was called and drops names outside kStartOperations, so the
// expected lists stay exact even if a window makes other calls while starting.
std::vector<std::string> startCalls() {
  std::vector<std::string> names;
  for (const auto& name : standin::callNames()) {
    if (std::find(kStartOperations.begin(), kStartOperations.end(), name) != kStartOperations.end())
      names.push_back(name);
  }
  return names;
}

// Finds the latest call because the loop runs on after a match. The result points into the vector
// passed in, so callers keep the journal in a local variable; it is null when the operation was
// not called.
const standin::JournalEntry* lastEntry(const std::vector<standin::JournalEntry>& journal,
                                       const std::string& operation) {
  const standin::JournalEntry* found = nullptr;
  for (const auto& entry : journal) {
    if (entry.symbol == "wire_" + operation) found = &entry;
  }
  return found;
}

// A missing index or an argument that is not text throws here, which fails the test instead of
// comparing a wrong value.
std::string textArg(const standin::JournalEntry& entry, std::size_t index) {
  return std::get<std::string>(entry.args.at(index).value);
}

// Windows are locals of the test bodies, so they are gone before TearDown. Pending work is pumped
// before the reset so that it runs in the test that caused it and does not leak into the next one.
class BridgeProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::testApp();
    standin::reset();
    standin::enableJournal(true);
  }
  void TearDown() override {
    pumpPending();
    standin::reset();
  }
};

// ---- start sequence ------------------------------------------------------------

TEST_F(BridgeProcessTest, StartSequenceFollowsTheWindowKind) {
  // One window kind with the stream text and the exact start calls it must produce.
  struct Row {
    DesktopType type;
    int windowId;
    std::string streamKind;
    std::vector<std::string> calls;
  };
  // The rows differ in three places: main alone starts the IPC URL server, cm alone calls cm_init,
  // and remote alone has its id in the stream text. File transfer window 4 still sends plain "file
  // transfer".
  const std::vector<Row> rows = {
      {DesktopType::main,
       0,
       "main",
       {"main_start_ipc_url_server", "start_global_event_stream", "main_device_id",
        "main_device_name", "main_set_home_dir", "main_init"}},
      {DesktopType::cm,
       0,
       "cm",
       {"start_global_event_stream", "cm_init", "main_device_id", "main_device_name",
        "main_set_home_dir", "main_init"}},
      {DesktopType::remote,
       3,
       "remote,3",
       {"start_global_event_stream", "main_device_id", "main_device_name", "main_set_home_dir",
        "main_init"}},
      {DesktopType::fileTransfer,
       4,
       "file transfer",
       {"start_global_event_stream", "main_device_id", "main_device_name", "main_set_home_dir",
        "main_init"}},
      {DesktopType::terminal,
       5,
       "terminal",
       {"start_global_event_stream", "main_device_id", "main_device_name", "main_set_home_dir",
        "main_init"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.streamKind);
    // SetUp runs once for the whole test, so the journal is cleared again per row; otherwise
    // startCalls() would also return the calls of the previous rows.
    standin::reset();
    standin::enableJournal(true);
    auto window = startWindow(row.type, TestWindowOptions{.windowId = row.windowId});
    EXPECT_EQ(startCalls(), row.calls);
    const auto journal = standin::journal();
    EXPECT_EQ(textArg(*lastEntry(journal, "start_global_event_stream"), 0), row.streamKind);
    EXPECT_EQ(textArg(*lastEntry(journal, "main_device_id"), 0), "5f1c0a8e-guid");
    EXPECT_EQ(textArg(*lastEntry(journal, "main_device_name"), 0), "test-mac");
    // init passes homeDirectory_, which is empty on this platform, but the call is still made.
    EXPECT_EQ(textArg(*lastEntry(journal, "main_set_home_dir"), 0), "");
    const auto* init = lastEntry(journal, "main_init");
    EXPECT_EQ(textArg(*init, 0), "/home/tester/Documents");
    // The second argument is the empty text that init passes to mainInit.
    EXPECT_EQ(textArg(*init, 1), "");
    EXPECT_TRUE(window->platformFfi().hasBinding());
    EXPECT_EQ(window->isMain(), row.type == DesktopType::main);
  }
}

TEST_F(BridgeProcessTest, AFailedStartCallIsLoggedAndSkipsTheLaterOnes) {
  // Each operation is paired with a window kind that really calls it; cm_init, for example, would
  // never be reached in a main window.
  const std::vector<std::pair<std::string, DesktopType>> rows = {
      {"cm_init", DesktopType::cm},
      {"main_device_id", DesktopType::main},
      {"main_device_name", DesktopType::remote},
      {"main_set_home_dir", DesktopType::cm},
      {"main_init", DesktopType::main},
  };
  for (const auto& [failing, type] : rows) {
    SCOPED_TRACE(failing);
    standin::reset();
    standin::enableJournal(true);
    // Scripted before the window starts, since the start calls are made inside startWindow.
    standin::fail(failing, "E", "refused by the core");
    LogCapture log;
    auto window = startWindow(type);
    EXPECT_TRUE(log.contains(QStringLiteral("initialize failed: ")));
    const auto calls = startCalls();
    // Guards back() below, which must not be used on an empty vector. That the last recorded call
    // is the failing one proves that the later steps were skipped.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), failing);
    // The binding and the stream stay usable after the failure.
    EXPECT_TRUE(window->platformFfi().hasBinding());
    // The stream is opened before the first awaited start call, so each of these failures comes
    // after it and leaves exactly one stream.
    EXPECT_EQ(standin::globalStreamKinds().size(), 1u);
  }
}

TEST_F(BridgeProcessTest, WithoutTheFrameFunctionNoBindingIsCreated) {
  LogCapture log;
  // makeWindow leaves init to the test. The library answers null for session_get_rgba alone and
  // passes other lookups on, so the failure can come from nothing but that symbol.
  auto window = makeWindow(
      DesktopType::main, TestWindowOptions{.library = CoreLibrary([](const char* symbol) -> void* {
                                             if (std::strcmp(symbol, "session_get_rgba") == 0)
                                               return nullptr;
                                             return CoreLibrary::process().lookup(symbol);
                                           })});
  await(window->platformFfi().init(QStringLiteral("main")));
  EXPECT_TRUE(log.contains(QStringLiteral("initialize failed: ")));
  // The symbol is looked up ahead of the IPC URL server and the stream, so the core has seen no
  // call at all.
  EXPECT_TRUE(standin::callNames().empty());
  EXPECT_THROW(window->bind(), BindingError);
  // The function pointer is null here, and getRgba must answer with nothing instead of calling
  // through it.
  EXPECT_FALSE(window->platformFfi().getRgba(QUuid::createUuid(), 0, 16).has_value());
}

TEST_F(BridgeProcessTest, MissingDocumentsDirectoryAndGuidBecomeEmptyTexts) {
  LogCapture log;
  // The two gaps take different paths in init: the directory error is caught and logged on its
  // own, while an absent guid silently becomes an empty text. Neither one ends the start.
  auto window = startWindow(DesktopType::main,
                            TestWindowOptions{.documentsMissing = true, .guidMissing = true});
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to get documents directory: ")));
  EXPECT_FALSE(log.contains(QStringLiteral("initialize failed: ")));
  const auto journal = standin::journal();
  EXPECT_EQ(textArg(*lastEntry(journal, "main_device_id"), 0), "");
  EXPECT_EQ(textArg(*lastEntry(journal, "main_init"), 0), "");
}

TEST_F(BridgeProcessTest, TwoWindowsInOneProcessBothStartAndCallTheCore) {
  auto first = startWindow(DesktopType::main);
  auto second = startWindow(DesktopType::main);
  auto remote = startWindow(DesktopType::remote, TestWindowOptions{.windowId = 7});
  // Two windows of the same kind do not share a start: main, main and remote give three main_init
  // calls and three streams.
  EXPECT_EQ(standin::startState().initCount, 3);
  EXPECT_EQ(standin::globalStreamKinds(), (std::vector<std::string>{"main", "main", "remote,7"}));
  // The option is written through one window and read through the other two, once by the
  // synchronous call and once by the awaited one, which shows that the bindings share one core
  // state.
  await(first->bind().mainSetOption(QStringLiteral("whitelist"), QStringLiteral("10.0.0.1")));
  EXPECT_EQ(second->bind().mainGetOptionSync(QStringLiteral("whitelist")),
            QStringLiteral("10.0.0.1"));
  EXPECT_EQ(await(remote->bind().mainGetOption(QStringLiteral("whitelist"))),
            QStringLiteral("10.0.0.1"));
}

TEST_F(BridgeProcessTest, BindBeforeInitIsAnError) {
  auto window = makeWindow(DesktopType::main);
  EXPECT_THROW(window->bind(), BindingError);
  // The desktop type given to makeWindow is not enough; the window counts as main only after init
  // has stored its kind.
  EXPECT_FALSE(window->isMain());
}

// ---- global events ---------------------------------------------------------------

TEST_F(BridgeProcessTest, GlobalEventsReachTheirHandlersInOrderAndTheRestTheFallback) {
  auto window = startWindow(DesktopType::main);
  auto& ffi = window->platformFfi();
  std::vector<QString> seen;
  EXPECT_TRUE(ffi.registerEventHandler(
      QStringLiteral("load_recent_peers"), QStringLiteral("recent peer"),
      [&](const EventMap& e) -> Task<void> {
        seen.push_back(QStringLiteral("first:") + e.text(QStringLiteral("peers")));
        co_return;
      }));
  // Same event and same handler name as above, so the registration is refused and "duplicate" must
  // not turn up in seen.
  EXPECT_FALSE(ffi.registerEventHandler(QStringLiteral("load_recent_peers"),
                                        QStringLiteral("recent peer"),
                                        [&](const EventMap&) -> Task<void> {
                                          seen.push_back(QStringLiteral("duplicate"));
                                          co_return;
                                        }));
  // The second handler waits on the core; the event is handled only once it is done.
  EXPECT_TRUE(ffi.registerEventHandler(QStringLiteral("load_recent_peers"), QStringLiteral("other"),
                                       [&](const EventMap&) -> Task<void> {
                                         const QString id = co_await window->bind().mainGetMyId();
                                         seen.push_back(QStringLiteral("second:") + id);
                                       }));
  // Setting the fallback finishes at once, so the task is ready without pumping the loop.
  auto fallbackDone = ffi.setEventCallback([&](const EventMap& e) -> Task<void> {
    seen.push_back(QStringLiteral("fallback:") + e.name());
    co_return;
  });
  EXPECT_TRUE(fallbackDone.isReady());

  // The first event runs its first handler, then waits for the core's id reply in the second.
  // Meanwhile the other event, which has no handler, reaches the fallback, so its entry lands
  // between the two.
  standin::postGlobalEvent("main", R"({"name":"load_recent_peers","peers":"[]"})");
  standin::postGlobalEvent("main", R"({"name":"something_else"})");
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 3; }));
  // The loop above stops at three entries; pumping once more gives a surplus call the chance to
  // show up before the comparison.
  pumpPending();
  // The unknown event's handling did not wait for the slow handler.
  EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("first:[]"),
                                        QStringLiteral("fallback:something_else"),
                                        QStringLiteral("second:100200300")}));

  // Called directly, without the stream: the awaited result comes after both handlers, including
  // the one that waits for the core.
  auto handled = ffi.tryHandle(
      EventMap::fromTexts({{QStringLiteral("name"), QStringLiteral("load_recent_peers")}}));
  EXPECT_TRUE(await(handled));
  // An event without a name and an event whose name nobody registered both answer false, which is
  // what sends an event to the fallback.
  EXPECT_FALSE(
      await(ffi.tryHandle(EventMap::fromTexts({{QStringLiteral("peers"), QStringLiteral("x")}}))));
  EXPECT_FALSE(await(
      ffi.tryHandle(EventMap::fromTexts({{QStringLiteral("name"), QStringLiteral("nobody")}}))));
}

TEST_F(BridgeProcessTest, EventTextsThatAreNotObjectsAreLoggedAndTheStreamGoesOn) {
  auto window = startWindow(DesktopType::main);
  std::vector<QString> names;
  auto set = window->platformFfi().setEventCallback([&](const EventMap& e) -> Task<void> {
    names.push_back(e.name());
    co_return;
  });
  LogCapture log;
  // An array, bare words, a JSON string and a broken object: two are valid JSON and still
  // rejected, because an event must be an object.
  for (const char* text : {R"([1,2])", "not json", R"("text")", R"({"name":"x",)"})
    standin::postGlobalEvent("main", text);
  // Posted last. The bad texts fail while being parsed, before their tasks wait for anything, so
  // their log lines are there when this name arrives.
  standin::postGlobalEvent("main", R"({"name":"after"})");
  ASSERT_TRUE(pumpUntil([&] { return !names.empty(); }));
  EXPECT_EQ(names, std::vector<QString>{QStringLiteral("after")});
  EXPECT_EQ(std::count_if(log.lines().begin(), log.lines().end(),
                          [](const QString& l) {
                            return l.startsWith(QStringLiteral("json.decode fail(): "));
                          }),
            4);
}

TEST_F(BridgeProcessTest, AFailingHandlerIsLoggedAndLaterEventsStillArrive) {
  auto window = startWindow(DesktopType::cm);
  int after = 0;
  window->platformFfi().registerEventHandler(QStringLiteral("boom"), QStringLiteral("boom"),
                                             [](const EventMap&) -> Task<void> {
                                               throw std::runtime_error("handler broke");
                                               // Not reached, but it makes the lambda a coroutine,
                                               // so the exception is raised inside the handler's
                                               // task and not by the call that creates it.
                                               co_return;
                                             });
  window->platformFfi().registerEventHandler(QStringLiteral("next"), QStringLiteral("next"),
                                             [&](const EventMap&) -> Task<void> {
                                               ++after;
                                               co_return;
                                             });
  LogCapture log;
  standin::postGlobalEvent("cm", R"({"name":"boom"})");
  // Handled as a task of its own, so the exception from the event before it cannot stop it.
  standin::postGlobalEvent("cm", R"({"name":"next"})");
  ASSERT_TRUE(pumpUntil([&] { return after == 1; }));
  EXPECT_TRUE(log.contains(QStringLiteral("json.decode fail(): handler broke")));
}

// Which windows each routed core event reaches.
TEST_F(BridgeProcessTest, RoutedEventsReachExactlyTheirWindowKinds) {
  // The label tells the two terminal windows apart, which have the same type and differ only in
  // their id.
  struct Open {
    DesktopType type;
    int id;
    QString label;
  };
  const std::vector<Open> kinds = {{DesktopType::main, 0, QStringLiteral("main")},
                                   {DesktopType::cm, 0, QStringLiteral("cm")},
                                   {DesktopType::remote, 3, QStringLiteral("remote")},
                                   {DesktopType::fileTransfer, 4, QStringLiteral("file transfer")},
                                   {DesktopType::terminal, 5, QStringLiteral("terminal A")},
                                   {DesktopType::terminal, 6, QStringLiteral("terminal B")}};
  std::vector<std::unique_ptr<WindowContext>> windows;
  std::map<QString, std::vector<QString>> received;  // event name -> window labels
  int total = 0;
  for (const auto& open : kinds) {
    auto window = startWindow(open.type, TestWindowOptions{.windowId = open.id});
    // label is copied because the callback outlives this loop step; received and total are
    // references, so the six windows count into the same place.
    auto set = window->platformFfi().setEventCallback(
        [&received, &total, label = open.label](const EventMap& e) -> Task<void> {
          received[e.name()].push_back(label);
          ++total;
          co_return;
        });
    windows.push_back(std::move(window));
  }
  auto& main = windows[0]->bind();
  auto& cm = windows[1]->bind();
  standin::setSoftwareUpdateUrl("https://example.invalid/new");
  standin::IncomingClient client;
  client.id = 11;
  client.peerId = "987654321";
  await(main.mainChangeTheme(QStringLiteral("dark")));
  await(main.mainChangeLanguage(QStringLiteral("de")));
  await(main.mainGetSoftwareUpdateUrl());
  await(main.queryOnlines({QStringLiteral("1"), QStringLiteral("2")}));
  // The client is added first because the chat, the call and the close below refer to its id 11.
  // The six actions from here to the close bring one cm event each.
  standin::addIncomingClient(client);
  standin::chatFromClient(11, "hello");
  standin::callFromClient(11);
  standin::offerElevation(true);
  standin::logFileTransfer("remove", R"({"path":"/tmp/a"})");
  await(cm.cmCloseConnection(11));
  // Theme and language reach the five windows other than main, so the sum is 5 + 5 + 1 + 1 + 6 =
  // 18.
  const int expected = 5 /*theme*/ + 5 /*language*/ + 1 + 1 + 6 /*cm events*/;
  // Waits for at least the expected number, then pumps again, so that an event sent to one window
  // too many raises total and fails the exact comparison at the end.
  ASSERT_TRUE(pumpUntil([&] { return total >= expected; }));
  pumpPending();
  // Windows are served in any order; each window only once.
  for (auto& [name, labels] : received) std::sort(labels.begin(), labels.end());
  // Written in sorted order to match the sorted labels. main is absent although it made both
  // changes, and both terminals are present.
  const std::vector<QString> others = {QStringLiteral("cm"), QStringLiteral("file transfer"),
                                       QStringLiteral("remote"), QStringLiteral("terminal A"),
                                       QStringLiteral("terminal B")};
  // A name that never arrived gives an empty list here, which fails the comparison.
  EXPECT_EQ(received[QStringLiteral("theme")], others);
  EXPECT_EQ(received[QStringLiteral("language")], others);
  const std::vector<QString> mainOnly = {QStringLiteral("main")};
  const std::vector<QString> cmOnly = {QStringLiteral("cm")};
  EXPECT_EQ(received[QStringLiteral("check_software_update_finish")], mainOnly);
  EXPECT_EQ(received[QStringLiteral("callback_query_onlines")], mainOnly);
  for (const char* name : {"add_connection", "chat_server_mode", "update_voice_call_state",
                           "show_elevation", "cm_file_transfer_log", "on_client_remove"}) {
    EXPECT_EQ(received[QString::fromLatin1(name)], cmOnly) << name;
  }
  // Also catches events under names that the checks above do not look at.
  EXPECT_EQ(total, expected);
}

TEST_F(BridgeProcessTest, FrameAccessWithoutAFrameAndInvokeMethod) {
  auto window = startWindow(DesktopType::remote, TestWindowOptions{.windowId = 1});
  auto& ffi = window->platformFfi();
  // The window is started and the frame function was found, so the empty answer means that the
  // core holds no frame for this random session id.
  EXPECT_FALSE(ffi.getRgba(QUuid::createUuid(), 0, 64).has_value());
  EXPECT_FALSE(await(ffi.invokeMethod(QStringLiteral("anything"))));
  EXPECT_EQ(ffi.translate(QStringLiteral("Logging in..."), ffi.localeName()),
            QStringLiteral("Logging in..."));
  // The braces mark a part of the text that is kept: "{GitHub}" comes back as "GitHub", while the
  // text before it, which had none, came back unchanged.
  EXPECT_EQ(ffi.translate(QStringLiteral("Continue with {GitHub}"), ffi.localeName()),
            QStringLiteral("Continue with GitHub"));
  EXPECT_EQ(ffi.localeName(), QStringLiteral("en_US"));
  EXPECT_EQ(await(ffi.getVersion()), QStringLiteral("1.3.0"));
}

// ---- host channel -------------------------------------------------------------------

TEST_F(BridgeProcessTest, HostChannelCallsCarryTheirExactArguments) {
  standin::host::RecordingHost host;
  // init is not run: host calls work without a core binding.
  auto window = makeWindow(DesktopType::main, TestWindowOptions{.host = &host});
  auto& channel = window->hostChannel();
  await(channel.changeSystemWindowTheme(SystemWindowTheme::Dark));
  await(channel.changeSystemWindowTheme(SystemWindowTheme::Light));
  await(channel.terminate());
  // Stops the test before the indexed reads below if a call is missing.
  ASSERT_EQ(host.calls().size(), 3u);
  EXPECT_EQ(host.calls()[0].method, QStringLiteral("setWindowTheme"));
  EXPECT_EQ(host.calls()[0].arguments.toMap(),
            (QVariantMap{{QStringLiteral("themeName"), QStringLiteral("dark")}}));
  EXPECT_EQ(host.calls()[1].arguments.toMap(),
            (QVariantMap{{QStringLiteral("themeName"), QStringLiteral("light")}}));
  EXPECT_EQ(host.calls()[2].method, QStringLiteral("terminate"));
  // A call without arguments carries an invalid QVariant, not an empty map.
  EXPECT_FALSE(host.calls()[2].arguments.isValid());

  // Unscripted: no pointer to move on this platform.
  EXPECT_FALSE(await(channel.bumpMouse(2, 2)));
  host.replyWith(QStringLiteral("bumpMouse"), true);
  EXPECT_TRUE(await(channel.bumpMouse(3, -4)));
  // The deltas travel as signed numbers, so -4 keeps its sign.
  EXPECT_EQ(host.calls().back().arguments.toMap(),
            (QVariantMap{{QStringLiteral("dx"), 3}, {QStringLiteral("dy"), -4}}));
  // A reply that holds no value counts as false, the same as a pointer that did not move.
  host.replyWith(QStringLiteral("bumpMouse"), QVariant());
  EXPECT_FALSE(await(channel.bumpMouse(1, 1)));
  host.refuse(QStringLiteral("terminate"), QStringLiteral("not now"));
  // A refusal by the host reaches the caller as an exception; it is not turned into a default
  // answer.
  EXPECT_THROW(await(channel.terminate()), HostCallError);

  // With no host attached, bumpMouse answers false and terminate simply completes without
  // throwing.
  auto hostless = makeWindow(DesktopType::cm);
  EXPECT_FALSE(await(hostless->hostChannel().bumpMouse(1, 1)));
  await(hostless->hostChannel().terminate());
}

TEST_F(BridgeProcessTest, MouseDeltasGoToTheWindowThatCapturedThePointer) {
  standin::host::RecordingHost host;
  // Both windows share one host, so the capture, not the host, has to decide which of them gets a
  // delta.
  auto first = makeWindow(DesktopType::remote, TestWindowOptions{.windowId = 1, .host = &host});
  auto second = makeWindow(DesktopType::remote, TestWindowOptions{.windowId = 2, .host = &host});
  std::vector<std::pair<int, int>> firstDeltas;
  std::vector<std::pair<int, int>> secondDeltas;
  first->hostChannel().setMouseDeltaHandler(
      [&](int dx, int dy) { firstDeltas.emplace_back(dx, dy); });
  second->hostChannel().setMouseDeltaHandler(
      [&](int dx, int dy) { secondDeltas.emplace_back(dx, dy); });
  // Nobody has captured the pointer yet, so the delta is delivered to no window and the host
  // reports false.
  EXPECT_FALSE(host.sendMouseDelta(1, 1));
  EXPECT_TRUE(await(second->hostChannel().enableNativeRelativeMouseMode()));
  EXPECT_EQ(host.pointerWindow(), QStringLiteral("remote,2"));
  EXPECT_TRUE(host.sendMouseDelta(5, -2));
  EXPECT_TRUE(await(second->hostChannel().disableNativeRelativeMouseMode()));
  // Sent after the capture ended, so 9,9 must be missing from secondDeltas, which keeps the single
  // pair 5,-2.
  EXPECT_FALSE(host.sendMouseDelta(9, 9));
  EXPECT_TRUE(firstDeltas.empty());
  EXPECT_EQ(secondDeltas, (std::vector<std::pair<int, int>>{{5, -2}}));
  // A window that goes releases the pointer.
  EXPECT_TRUE(await(first->hostChannel().enableNativeRelativeMouseMode()));
  // The window is destroyed while it still holds the pointer, without disabling the mode first.
  // The next delta must find no receiver and not call the handler of a window that is gone.
  first.reset();
  EXPECT_FALSE(host.sendMouseDelta(1, 1));
}

TEST_F(BridgeProcessTest, TextureRegistriesHandOutPointersAndFailWhenScripted) {
  standin::host::RecordingHost host;
  auto window = startWindow(DesktopType::remote, TestWindowOptions{.windowId = 1, .host = &host});
  HostTextureRegistry* textures = window->textures();
  ASSERT_NE(textures, nullptr);
  const qint64 id = await(textures->registerTexture());
  EXPECT_NE(await(textures->output(id)), 0u);
  // The two texture kinds are addressed differently: the host returns the id of a GPU texture,
  // while a pixel buffer is created under a key taken from the core. That is why this window has
  // to be started and not just made.
  const qint32 key = window->bind().getNextTextureKey();
  await(textures->createPixelbufferTexture(key));
  EXPECT_NE(await(textures->pixelbufferPointer(key)), 0u);
  EXPECT_EQ(host.openGpuTextures(), 1u);
  EXPECT_EQ(host.openPixelbufferTextures(), 1u);
  // Both counters are checked before and after, so releasing one kind cannot hide a leak of the
  // other.
  await(textures->unregisterTexture(id));
  await(textures->closePixelbufferTexture(key));
  EXPECT_EQ(host.openGpuTextures(), 0u);
  EXPECT_EQ(host.openPixelbufferTextures(), 0u);
  // An id is useless once unregistered: asking for its output fails and does not return an old
  // pointer.
  EXPECT_THROW(await(textures->output(id)), HostCallError);

  host.refuseTexture(QStringLiteral("registerTexture"), QStringLiteral("no GPU"));
  EXPECT_THROW(await(textures->registerTexture()), HostCallError);
  // A refused registration must leave nothing open.
  EXPECT_EQ(host.openGpuTextures(), 0u);
  // A window without a host has no registry at all, so callers must test the pointer before using
  // it.
  EXPECT_EQ(makeWindow(DesktopType::main)->textures(), nullptr);
}

}  // namespace
}  // namespace tellmora::bridge
