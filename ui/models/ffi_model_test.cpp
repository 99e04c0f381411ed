// The session model over the stand-in core: every event name reaches its one
// handler, permissions, session flags and shared states, cursors, the global
// fallback, and events whose members have the wrong type.
#include "models/model.h"
#include "models/terminal_model.h"

#include "bridge/quorvex_impl.h"
#include "bridge/testing/test_window.h"
#include "common/shared_objects.h"
#include "models/session_dialogs.h"
#include "models/session_hooks.h"
#include "models/testing/hub_testing.h"
#include "standin_core.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QClipboard>
#include <QSignalSpy>

#include <functional>

namespace tellmora::models {
namespace {

// A complete client record of a connection no window lists.
constexpr const char* kUnknownClient =
    R"("client":"{\"id\":77,\"authorized\":true,\"is_file_transfer\":false,\"is_view_camera\":false,)"
    R"(\"is_terminal\":false,\"port_forward\":\"\",\"name\":\"n\",\"peer_id\":\"p\",\"keyboard\":true,)"
    R"(\"clipboard\":true,\"audio\":true,\"file\":true,\"restart\":true,\"recording\":true,\"block_input\":false,)"
    R"(\"disconnected\":false,\"from_switch\":false,\"in_voice_call\":false,\"incoming_voice_call\":true}")";

using bridge::DesktopType;
using bridge::EventMap;
using bridge::testing::await;
using bridge::testing::LogCapture;
using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using bridge::testing::startWindow;
using bridge::testing::TestWindowOptions;
using common::BlockInputState;
using common::CurrentDisplayState;
using common::FingerprintState;
using common::KeyboardEnabledState;
using common::PrivacyModeState;
using common::ShowRemoteCursorState;
using testing::bytesOf;

// The parse result is dereferenced unchecked, so this is only for literals known to hold a valid
// JSON object.
EventMap event(const char* json) { return *EventMap::parse(QString::fromUtf8(json)); }

// Gives each test a fresh window and hub over a core that records its calls. A test calls connect,
// posts JSON events, pumps the event loop until an effect shows, and then checks the models, the
// hooks, the dialogs or the journal.
class SessionModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clipboard checks need a running GUI application, so it must exist before anything else
    // is built.
    testing::guiApp();
    standin::reset();
    standin::enableJournal(true);
    // No quality reports unless a test moves the stand-in's time.
    standin::setQualityClock([] { return int64_t{0}; });
  }
  void TearDown() override {
    // Events and tasks still queued refer to the hub and the window, so they run before either is
    // destroyed; the hub goes first because it is built on the window.
    pumpPending();
    hub.reset();
    window.reset();
    standin::reset();
  }

  // A connected hub of `peer` in a window of `kind`, its page's shared states
  // registered, once the peer info is in.
  void connect(DesktopType kind = DesktopType::remote, StartArgs args = {},
               const QString& peer = QStringLiteral("p1")) {
    window = startWindow(kind, TestWindowOptions{.windowId = 1});
    // Done before the start because handling the first events looks these states up by peer.
    testing::initSharedStates(*window, peer);
    hub = std::make_unique<FFI>(*window);
    hub->start(peer, args);
    // A failed ASSERT in a helper returns from the helper only, so the test body would carry on;
    // read the first failure reported.
    ASSERT_TRUE(pumpUntil([&] { return hub->ffiModel->peerInfo().infoReceived(); }));
    pumpPending();
    // Drops the calls made while connecting, so that counts in a test cover only what the test
    // itself caused.
    standin::clearJournal();
  }
  // Only queues the event: no handler has run when this returns, so a test must pump before it
  // checks anything.
  void post(const std::string& json) {
    ASSERT_TRUE(standin::postSessionEvent(bytesOf(hub->sessionId()), json));
  }
  // The journal stores names with a "wire_" prefix, so calls("session_input_key") finds entries
  // named wire_session_input_key, in the order they were made.
  std::vector<standin::JournalEntry> calls(const std::string& operation) {
    std::vector<standin::JournalEntry> found;
    for (auto& entry : standin::journal()) {
      if (entry.symbol == "wire_" + operation) found.push_back(entry);
    }
    return found;
  }
  SessionHooks& hooks() { return sessionHooks(*window); }
  SessionDialogs& dialogs() { return sessionDialogs(*window); }

  // Declared before the hub so that, even without TearDown, the hub would be destroyed first.
  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<FFI> hub;
};

// Returns the names recorded from a given index on. Taking the size before a step and passing it
// here isolates what that step added.
QStringList methodsSince(const std::vector<PendingCall>& calls, std::size_t from) {
  QStringList methods;
  for (std::size_t i = from; i < calls.size(); ++i) methods << calls[i].method;
  return methods;
}

// Posts each known event once and checks its effect and the hooks it calls. All rows share one
// session, so a row may build on what earlier rows left behind.
TEST_F(SessionModelTest, EveryEventNameReachesItsOneHandler) {
  connect();
  // A second hub is registered under the empty name so that calls recorded on it can be counted
  // alongside those on the session's own hub.
  auto global = std::make_shared<FFI>(*window);
  sharedObjects(*window).registerObject<FFI>(QString(), global);
  // The terminal_response row addresses id 5; the handler needs a terminal registered under that
  // number to deliver its data.
  auto terminal = std::make_shared<TerminalModel>(*hub, 5);
  hub->registerTerminalModel(5, terminal);
  auto& core = hub->bind();
  const QUuid sid = hub->sessionId();
  // With the mode on and its implementation key set to impl_x, the update_privacy_mode row has a
  // definite value to find in the shared state.
  await(core.sessionToggleOption(sid, QStringLiteral("privacy-mode")));
  await(core.sessionPeerOption(sid, QStringLiteral("privacy-mode-impl-key"),
                               QStringLiteral("impl_x")));
  standin::clearJournal();

  struct Route {
    const char* name;
    const char* members;
    // Null in pending and hook means that none is expected; an empty effect means the event is
    // logged or dropped without a change that is checked in the table.
    const char* pending;           // the one call recorded on the hub (or the global hub)
    const char* hook;              // the one call recorded on the window's hooks
    std::function<bool()> effect;  // or what the handler changes
  };
  FfiModel& m = *hub->ffiModel;
  // One transfer the job events find by its id.
  JobTable& table = hub->fileModel->jobController().jobTable();
  table.append(JobProgress{.id = 7, .jobName = QStringLiteral("/r/a.txt")});
  const auto jobs = [&]() -> JobTable& { return table; };
  // Looks the row up on every use instead of keeping a reference, because load_last_job appends to
  // the table and could move its elements.
  const auto job = [&]() -> JobProgress& { return table.at(0); };
  // Order matters. sync_peer_info makes two displays before switch_display and
  // follow_current_display use index 1, cursor_data stores cursor 9 before cursor_id selects it,
  // and the job rows act in turn on job 7.
  const std::vector<Route> routes = {
      {"msgbox", R"("type":"error","title":"t","text":"x","link":"","hasRetry":"false")", nullptr,
       nullptr, [&] { return dialogs().msgBoxes.size() == 1; }},
      {"toast", R"("type":"info","text":"hi","dur_msec":1000)", nullptr, nullptr,
       [&] { return dialogs().toasts.size() == 1 && dialogs().toasts[0].durationMs == 1000; }},
      {"set_multiple_windows_session", R"("windows_sessions":"[{\"sid\":\"1\",\"name\":\"a\"}]")",
       nullptr, nullptr,
       [&] { return dialogs().top() && dialogs().top()->body == DialogBody::windowsSessions; }},
      {"peer_info",
       R"("version":"1.3.0","username":"u","hostname":"routed-host","platform":"Mac OS","sas_enabled":"false","current_display":"0","displays":"[{\"x\":0,\"y\":0,\"width\":64,\"height\":48}]","features":"{}","resolutions":"[]")",
       nullptr, nullptr, [&] { return m.peerInfo().hostname == QLatin1String("routed-host"); }},
      {"sync_peer_info",
       R"("displays":"[{\"width\":64,\"height\":48},{\"x\":64,\"width\":32,\"height\":48}]")",
       nullptr, nullptr, [&] { return m.peerInfo().displayCount() == 2; }},
      {"sync_platform_additions", R"("platform_additions":"{\"headless\":true}")", nullptr, nullptr,
       [&] { return m.peerInfo().isHeadless(); }},
      {"connection_ready", R"("secure":"true","direct":"false","stream_type":"Relay")", nullptr,
       nullptr,
       [&] {
         // Both flags arrive as text, so the "false" must be read as a boolean and not as a
         // non-empty value.
         return m.direct == false && m.cachedPeerData().streamType == QLatin1String("Relay");
       }},
      {"switch_display",
       R"("display":"1","x":"64","y":"0","width":"40","height":"48","cursor_embedded":"0","resolutions":"[]")",
       nullptr, nullptr,
       [&] {
         // The second display was 32 wide after sync_peer_info, so 40 proves that the switch
         // updated the existing entry instead of adding a third.
         return m.peerInfo().displayList().size() == 2 && m.peerInfo().displayList()[1].width == 40;
       }},
      {"cursor_data",
       R"("id":"9","hotx":"0","hoty":"0","width":"1","height":"1","colors":"[0,0,0,0]")", nullptr,
       nullptr, [&] { return hub->cursorModel->cursorDataCache.count(QStringLiteral("9")) == 1; }},
      {"cursor_id", R"("id":"9")", nullptr, nullptr,
       [&] {
         // An image is present only because the cursor_data row has already cached cursor 9.
         return hub->cursorModel->currentCursorId == QLatin1String("9") &&
                hub->cursorModel->image.has_value();
       }},
      {"cursor_position", R"("x":"1","y":"2")", nullptr, nullptr,
       [&] { return hub->cursorModel->x == 1 && hub->cursorModel->y == 2; }},
      {"clipboard", R"("content":"copied text")", nullptr, nullptr,
       [] { return QGuiApplication::clipboard()->text() == QLatin1String("copied text"); }},
      {"permission", R"("audio":"false")", nullptr, nullptr,
       [&] { return m.permissions().value(QStringLiteral("audio"), true) == false; }},
      {"chat_client_mode", R"("text":"hi")", nullptr, nullptr,
       [&] {
         // Client-mode messages are filed under the session's peer with the fixed client-mode id,
         // whatever the event contains.
         const auto* body = hub->chatModel->body(MessageKey{QStringLiteral("p1"), kClientModeId});
         return body && body->chatMessages.size() == 1 &&
                body->chatMessages[0].text == QLatin1String("hi");
       }},
      {"chat_server_mode",
       R"("id":"3","text":"yo")",
       nullptr,
       nullptr,
       {}},  // no client 3: logged, dropped
      {"terminal_response", R"("terminal_id":5,"type":"data","data":"eA==")", nullptr, nullptr,
       [&] { return terminal->emulator()->bytesWritten() == 1; }},
      {"file_dir", R"("is_local":"false","value":"{}")", nullptr, nullptr, {}},
      {"empty_dirs", R"("is_local":"false","value":"[]")", nullptr, nullptr, {}},
      {"job_progress", R"("id":"7","file_num":"0","speed":"1","finished_size":"1")", nullptr,
       nullptr, [&] { return job().finishedSize == 1; }},
      {"job_done", R"("id":"7","file_num":"0","speed":"1")", nullptr, nullptr,
       [&] { return job().state == JobState::done; }},
      {"job_error", R"("id":"7","err":"x")", nullptr, nullptr,
       [&] { return job().err == QLatin1String("x"); }},
      {"override_file_confirm", R"("id":"7")", nullptr, nullptr,
       [&] { return hub->fileModel->eventLoop().pending() == 1; }},
      {"load_last_job",
       R"("value":"{\"remote\":\"/r\",\"to\":\"/l\",\"show_hidden\":false,\"is_remote\":true,\"file_num\":0}")",
       nullptr, nullptr, [&] { return jobs().rows().size() == 2; }},
      {"update_folder_files", R"("info":"{\"id\":7,\"num_entries\":3,\"total_size\":10.0}")",
       nullptr, nullptr, [&] { return job().fileCount == 3; }},
      {"add_connection",
       R"("client":"{}")",
       nullptr,
       nullptr,
       {}},  // an unreadable client: logged, dropped
      {"on_client_remove", R"("id":"1","close":"true")", nullptr, nullptr, {}},
      {"update_quality_status", R"("speed":"1.00kB/s")", nullptr, nullptr,
       [&] { return hub->qualityMonitorModel->data().speed == QStringLiteral("1.00kB/s"); }},
      {"update_block_input_state", R"("input_state":"on")", nullptr, nullptr,
       [&] { return BlockInputState::find(*window, QStringLiteral("p1"))(); }},
      {"update_privacy_mode", R"("x":"")", nullptr, nullptr,
       [&] {
         // The event carries no mode itself; the handler reads the option set at the top of the
         // test.
         return PrivacyModeState::find(*window, QStringLiteral("p1"))() == QLatin1String("impl_x");
       }},
      {"show_elevation", R"("show":"true")", nullptr, nullptr,
       [&] { return hub->serverModel->showElevation(); }},
      {"cancel_msgbox", R"("tag":"t")", nullptr, nullptr, {}},
      {"switch_back", R"("peer_id":"p1")", nullptr, "closeConnection",
       [&] { return calls("session_switch_sides").size() == 1; }},
      {"portable_service_running", R"("running":"true")", nullptr, nullptr,
       [&] { return hub->elevationModel->running(); }},
      {"on_url_scheme_received", R"("url":"close")", nullptr, nullptr,
       [&] { return dialogs().windowCloses == 1; }},
      {"on_voice_call_waiting", R"("x":"")", nullptr, nullptr,
       [&] { return hub->chatModel->voiceCallStatus() == VoiceCallStatus::waitingForResponse; }},
      {"on_voice_call_started", R"("x":"")", nullptr, nullptr,
       [&] { return hub->chatModel->voiceCallStatus() == VoiceCallStatus::connected; }},
      {"on_voice_call_closed", R"("x":"")", nullptr, nullptr,
       [&] { return hub->chatModel->voiceCallStatus() == VoiceCallStatus::notStarted; }},
      // Outside the connection manager an incoming call changes nothing.
      {"on_voice_call_incoming", R"("x":"")", nullptr, nullptr,
       [&] { return hub->chatModel->voiceCallStatus() == VoiceCallStatus::notStarted; }},
      {"update_voice_call_state", kUnknownClient, nullptr, nullptr, {}},
      {"fingerprint", R"("fingerprint":"ab:cd")", nullptr, nullptr,
       [&] {
         return FingerprintState::find(*window, QStringLiteral("p1"))() == QLatin1String("ab:cd");
       }},
      {"plugin_manager", R"("plugin_list":"[]")", nullptr, "PluginManager.handleEvent", {}},
      {"plugin_event", R"("content":"{}")", nullptr, "handlePluginEvent", {}},
      {"plugin_reload", R"("id":"a","location":"b","ui":"[]")", nullptr, "handleReloading", {}},
      {"plugin_option",
       R"("location":"b","id":"a","peer":"","key":"k","value":"v")",
       nullptr,
       "handleOption",
       {}},
      {"sync_peer_hash_password_to_personal_ab",
       R"("id":"p9","hash":"h")",
       nullptr,
       nullptr,
       {}},  // a remote window
      {"cm_file_transfer_log",
       R"("transfer":"{}")",
       nullptr,
       nullptr,
       {}},  // no log for connection 0: dropped
      {"sync_peer_option", R"("k":"keyboard_mode","v":"")", nullptr, nullptr,
       [&] { return calls("session_get_keyboard_mode").size() == 1; }},
      {"follow_current_display", R"("display_idx":"1")", nullptr, nullptr,
       [&] {
         // Needs the second display from the sync_peer_info row, and checks both that the core was
         // asked to switch and that the model followed.
         return calls("session_switch_display").size() == 1 && m.peerInfo().currentDisplay == 1;
       }},
      {"use_texture_render", R"("v":"Y")", nullptr, nullptr,
       [&] { return hub->imageModel->useTextureRender() && m.waitingForFirstImage(); }},
      {"selected_files", R"("x":"")", nullptr, nullptr, {}},
      {"send_emptry_dirs", R"("x":"")", nullptr, nullptr, {}},
      {"record_status", R"("start":"true")", nullptr, nullptr,
       [&] { return hub->recordingModel->start(); }},
      {"printer_request", R"("id":"5","path":"/tmp/a.pdf")", nullptr, nullptr,
       [&] { return dialogs().top() && dialogs().top()->body == DialogBody::printJob; }},
      {"screenshot", R"("msg":"")", nullptr, nullptr,
       [&] {
         return dialogs().top() && dialogs().top()->title == QLatin1String("Take screenshot");
       }},
      // The relative mode is on for this row only: its exit releases eight keys by name.
      {"exit_relative_mouse_mode", R"("x":"")", nullptr, nullptr,
       [&] {
         return calls("session_input_key").size() == 8 && !hub->inputModel->relativeModeOn();
       }},
  };
  QStringList routed;
  for (const auto& route : routes) routed << QLatin1String(route.name);
  routed.sort();
  // Ties the table to the model's own list: an event added there without a row here fails, and so
  // does a row for a name that is gone. Both lists must be sorted for the comparison.
  ASSERT_EQ(routed, FfiModel::eventNames());
  // The fixed count also catches an event removed from the table and the model's list together.
  ASSERT_EQ(routes.size(), 55u);
  // Starts after the setup, so the checks on failed and unhandled events cover the posted rows
  // alone.
  LogCapture log;
  for (const auto& route : routes) {
    SCOPED_TRACE(route.name);
    // Sizes are taken afresh for each row, so that a stray call is blamed on the event that made
    // it.
    const std::size_t before = hub->pendingCalls.size();
    const std::size_t globalBefore = global->pendingCalls.size();
    const std::size_t hooksBefore = hooks().calls.size();
    // Set just before its own event because the msgbox row, being an error, switches the relative
    // mode off earlier on.
    if (std::string(route.name) == "exit_relative_mouse_mode")
      hub->inputModel->relativeModeOn.set(true);
    // The members are pasted in as raw JSON, so the toast row becomes
    // {"name":"toast","type":"info","text":"hi","dur_msec":1000}.
    post(std::string(R"({"name":")") + route.name + "\"," + route.members + "}");
    if (route.effect) {
      EXPECT_TRUE(pumpUntil(route.effect, 2000));
    }
    // Meeting the effect is not the end: work still queued may make further calls, which have to
    // be in before they are counted.
    pumpPending();
    if (route.pending) {
      const QStringList mine = methodsSince(hub->pendingCalls, before);
      const QStringList global_ = methodsSince(global->pendingCalls, globalBefore);
      EXPECT_EQ(mine + global_, QStringList{QLatin1String(route.pending)});
    }
    // A row that names neither an effect nor a recorded call must leave both hubs' lists as they
    // were.
    if (!route.effect && !route.pending) {
      EXPECT_EQ(hub->pendingCalls.size(), before);
      EXPECT_EQ(global->pendingCalls.size(), globalBefore);
    }
    QStringList hooked;
    for (std::size_t i = hooksBefore; i < hooks().calls.size(); ++i)
      hooked << hooks().calls[i].name;
    // Compares the whole list, so a hook called twice, or one called by a row that names none,
    // fails as well.
    EXPECT_EQ(hooked, route.hook ? QStringList{QLatin1String(route.hook)} : QStringList{});
  }
  // Events that are dropped on purpose log other texts; these two would mean that a name had no
  // handler or that a handler had thrown.
  EXPECT_FALSE(log.contains(QStringLiteral("Event is not handled in the fixed branch: ")));
  EXPECT_FALSE(log.contains(QStringLiteral(" failed: ")));
  // Only the peer is checked here; the loop above has already tied the hook to its row.
  for (const auto& call : hooks().calls) {
    if (call.name == QLatin1String("closeConnection")) {
      EXPECT_EQ(call.args, QStringList{QStringLiteral("p1")});
    }
  }
  // Shows that the chat_server_mode event did reach its handler, since that row has no effect to
  // wait for.
  EXPECT_TRUE(log.contains(QStringLiteral("[ChatModel] Failed to receive msg, peerId is null")));
  // Covers add_connection with an empty client and the voice call update for an unlisted one:
  // neither may create an entry.
  EXPECT_TRUE(hub->serverModel->clients().empty());
  // No hash event came: the address book saved nothing.
  const auto names = standin::callNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "main_save_ab"), 0);
  // The registry holds a shared reference to this hub, so it has to let go before the window is
  // torn down.
  sharedObjects(*window).remove<FFI>(QString());
}

// Covers three shapes: a name nobody handles, no name at all, and a name that is not a text. Two
// carry a keyboard member, which would change the permissions if such events were taken for
// another kind.
TEST_F(SessionModelTest, AnUnknownNameOnlyLogs) {
  connect();
  QSignalSpy changed(hub->ffiModel.get(), &FfiModel::changed);
  const std::size_t before = hub->pendingCalls.size();
  LogCapture log;
  post(R"({"name":"no_such_event","keyboard":"false"})");
  post(R"({"keyboard":"false"})");
  post(R"({"name":5})");
  // Waits for the last event posted; events are handled in order, so the other two have been
  // logged by then. A numeric name is logged as its digits, a missing one as null.
  ASSERT_TRUE(pumpUntil([&] { return log.contains(QStringLiteral("fixed branch: 5")); }));
  pumpPending();
  EXPECT_TRUE(
      log.contains(QStringLiteral("Event is not handled in the fixed branch: no_such_event")));
  EXPECT_TRUE(log.contains(QStringLiteral("Event is not handled in the fixed branch: null")));
  EXPECT_EQ(hub->pendingCalls.size(), before);
  EXPECT_TRUE(hooks().calls.empty());
  // No notification and a keyboard still enabled together show that the stray members were
  // ignored.
  EXPECT_EQ(changed.count(), 0);
  EXPECT_TRUE(hub->ffiModel->keyboard());
}

// Sends the same events to four kinds of window: the hash password is taken only by the main
// window, recording only by the remote and camera windows, and file transfer takes neither.
TEST_F(SessionModelTest, WindowKindsGateTheHashPasswordAndRecordingEntries) {
  struct Row {
    DesktopType kind;
    StartArgs args;
    bool hashPassword;
    bool recording;
  };
  const std::vector<Row> rows = {
      {DesktopType::main, StartArgs{}, true, false},
      {DesktopType::remote, StartArgs{}, false, true},
      {DesktopType::viewCamera, StartArgs{.isViewCamera = true}, false, true},
      {DesktopType::fileTransfer, StartArgs{.isFileTransfer = true}, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.kind));
    connect(row.kind, row.args);
    auto global = std::make_shared<FFI>(*window);
    sharedObjects(*window).registerObject<FFI>(QString(), global);
    QSignalSpy recording(hub->recordingModel.get(), &RecordingModel::changed);
    // Cleared again because registering the global hub comes after connect and may itself have
    // called the core.
    standin::clearJournal();
    post(R"({"name":"sync_peer_hash_password_to_personal_ab","id":"p9","hash":"h"})");
    // Has no hash. The main window is expected to save exactly once for the two events, so this
    // one must not save.
    post(R"({"name":"sync_peer_hash_password_to_personal_ab","id":"p9"})");
    post(R"({"name":"record_status","start":"true"})");
    post(R"({"name":"toast","text":"last"})");
    // The toast is a marker. Most rows expect nothing to happen, which cannot be waited for, but
    // once the last event shows, the earlier ones have been handled.
    ASSERT_TRUE(pumpUntil([&] { return dialogs().toasts.size() == 1; }));
    pumpPending();
    // Without books the address book only saves its cache.
    const auto names = standin::callNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "main_save_ab"), row.hashPassword ? 1 : 0);
    EXPECT_EQ(recording.count(), row.recording ? 1 : 0);
    sharedObjects(*window).remove<FFI>(QString());
    global.reset();
    // The session is closed and its objects destroyed inside the loop, in the same order as in
    // TearDown, because the next row's connect builds a new window.
    await(hub->close());
    hub.reset();
    window.reset();
  }
}

TEST_F(SessionModelTest, PermissionsStoreTheTextTrueOnlyAndFollowTheKeyboard) {
  connect();
  FfiModel& m = *hub->ffiModel;
  auto& keyboardEnabled = KeyboardEnabledState::find(*window, QStringLiteral("p1"));
  m.clearPermissions();
  // With the map empty the keyboard counts as allowed, so a permission not yet reported does not
  // block input.
  EXPECT_TRUE(m.keyboard());
  struct Row {
    const char* event;
    PermissionMap after;
  };
  // The rows build on each other because events merge into the map. Only the text "true" grants:
  // "1" stores false, and a JSON true in the last row turns clipboard from true to false. The
  // entry with an empty key is left out.
  const std::vector<Row> rows = {
      {R"({"name":"permission","keyboard":"false","clipboard":"true"})",
       {{QStringLiteral("keyboard"), false}, {QStringLiteral("clipboard"), true}}},
      {R"({"name":"permission","audio":"1","":"true"})",
       {{QStringLiteral("keyboard"), false},
        {QStringLiteral("clipboard"), true},
        {QStringLiteral("audio"), false}}},
      {R"({"name":"permission","keyboard":"true","clipboard":true})",
       {{QStringLiteral("keyboard"), true},
        {QStringLiteral("clipboard"), false},
        {QStringLiteral("audio"), false}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.event);
    QSignalSpy changed(&m, &FfiModel::changed);
    m.updatePermission(event(row.event), QStringLiteral("p1"));
    EXPECT_EQ(m.permissions(), row.after);
    EXPECT_EQ(m.cachedPeerData().permissions.get(), &m.permissions());  // the very same map
    // The page's shared state must follow the model on every event, including the second, which
    // does not mention the keyboard.
    EXPECT_EQ(keyboardEnabled(), m.keyboard());
    // One notification for each event, however many permissions it changes.
    EXPECT_EQ(changed.count(), 1);
  }

  // Losing the keyboard ends the relative mouse mode once.
  hub->inputModel->relativeModeOn.set(true);
  // Sent twice on purpose: the first finds the relative mode on and ends it with a toast, the
  // second finds it off, so one toast is expected in all.
  m.updatePermission(event(R"({"name":"permission","keyboard":"false"})"), QStringLiteral("p1"));
  m.updatePermission(event(R"({"name":"permission","keyboard":"false"})"), QStringLiteral("p1"));
  EXPECT_FALSE(hub->inputModel->relativeModeOn());
  EXPECT_EQ(hooks().count(QStringLiteral("showToast")), 1);
  EXPECT_FALSE(hooks().calls.back().args.value(0).isEmpty());
  EXPECT_FALSE(keyboardEnabled());

  // Without the page's keyboard state the map is updated, then the event ends.
  KeyboardEnabledState::remove(*window, QStringLiteral("p1"));
  QSignalSpy changed(&m, &FfiModel::changed);
  LogCapture log;
  // Called directly and not posted, so that the exception reaches the test; through the event
  // stream it would end up in the log.
  EXPECT_THROW(
      m.updatePermission(event(R"({"name":"permission","file":"true"})"), QStringLiteral("p1")),
      std::exception);
  // The new permission stays although the update failed, and the zero below shows that the failure
  // came before listeners were told.
  EXPECT_TRUE(m.permissions().value(QStringLiteral("file")));
  EXPECT_EQ(changed.count(), 0);
  EXPECT_FALSE(log.contains(QStringLiteral("updatePermission: ")));
}

// Checks the version limit, the link to the remote cursor and the silence of repeated calls.
TEST_F(SessionModelTest, ViewOnlyNeedsAPeerOfVersionOneTwoAndShowsTheRemoteCursor) {
  connect();
  FfiModel& m = *hub->ffiModel;
  auto& cursor = ShowRemoteCursorState::find(*window, QStringLiteral("p1"));
  struct Row {
    const char* version;
    bool changes;
  };
  // 1.10.0 is the telling row: compared as text it would sort before 1.2.0, so it passes only when
  // the parts are compared as numbers.
  for (const auto& row : std::vector<Row>{{"1.1.9", false}, {"1.2.0", true}, {"1.10.0", true}}) {
    SCOPED_TRACE(row.version);
    // Each row starts with view-only off and the cursor hidden, so a change seen afterwards
    // belongs to that row's version.
    m.setViewOnly(QStringLiteral("p1"), false);
    cursor.set(false);
    m.peerInfo().version = QString::fromLatin1(row.version);
    QSignalSpy changed(&m, &FfiModel::changed);
    m.setViewOnly(QStringLiteral("p1"), true);
    EXPECT_EQ(m.viewOnly(), row.changes);
    EXPECT_EQ(cursor(), row.changes);
    EXPECT_EQ(changed.count(), row.changes ? 1 : 0);
    m.setViewOnly(QStringLiteral("p1"), true);
    // The count is unchanged by the repeat: setting the value it already has tells nobody.
    EXPECT_EQ(changed.count(), row.changes ? 1 : 0);
  }
  // Leaving view-only shows the remote cursor as the session toggle says.
  m.setViewOnly(QStringLiteral("p1"), false);
  // The session option is still off here, so leaving view-only hides the cursor that view-only had
  // shown.
  EXPECT_FALSE(cursor());
  await(hub->bind().sessionToggleOption(hub->sessionId(), QStringLiteral("show-remote-cursor")));
  // View-only is already off, yet the call reads the option again, and so the cursor appears after
  // the toggle.
  m.setViewOnly(QStringLiteral("p1"), false);
  EXPECT_TRUE(cursor());
  QSignalSpy changed(&m, &FfiModel::changed);
  m.setShowMyCursor(m.showMyCursor());
  EXPECT_EQ(changed.count(), 0);
}

// Drives the handler directly with good, missing and mistyped indexes, and checks the model, the
// shared state, the calls to the core and the notifications together.
TEST_F(SessionModelTest, FollowingThePeersCurrentDisplay) {
  connect();
  FfiModel& m = *hub->ffiModel;
  auto& current = CurrentDisplayState::find(*window, QStringLiteral("p1"));
  struct Row {
    int before;
    const char* event;
    int after;
    int switches;  // session_switch_display calls
    int notifies;
    bool fails;
  };
  // With no index nothing is switched but listeners are told once. In the all-displays view the
  // event is ignored. Index 7 is followed although the peer does not list it. A text that is not a
  // number, or a number that is not a text, fails and changes nothing.
  const std::vector<Row> rows = {
      {0, R"({"name":"follow_current_display"})", 0, 0, 1, false},
      {kAllDisplayValue, R"({"name":"follow_current_display","display_idx":"1"})", kAllDisplayValue,
       0, 0, false},
      {0, R"({"name":"follow_current_display","display_idx":"1"})", 1, 1, 1, false},
      {0, R"({"name":"follow_current_display","display_idx":"7"})", 7, 1, 1, false},
      {0, R"({"name":"follow_current_display","display_idx":"x"})", 0, 0, 0, true},
      {0, R"({"name":"follow_current_display","display_idx":1})", 0, 0, 0, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.event);
    // The model and the shared state are both put back, so no row depends on where the previous
    // one ended.
    m.peerInfo().currentDisplay = row.before;
    current.set(row.before);
    standin::clearJournal();
    QSignalSpy changed(&m, &FfiModel::changed);
    // Keeping the task lets the test ask whether it failed; a posted event would show this only in
    // the log.
    bridge::Task<void> followed =
        m.handleFollowCurrentDisplay(event(row.event), hub->sessionId(), QStringLiteral("p1"));
    pumpPending();
    EXPECT_EQ(followed.hasFailed(), row.fails);
    EXPECT_EQ(m.peerInfo().currentDisplay, row.after);
    EXPECT_EQ(current(), row.after);
    EXPECT_EQ(static_cast<int>(calls("session_switch_display").size()), row.switches);
    EXPECT_EQ(changed.count(), row.notifies);
    if (row.switches) {
      // The display is sent as a list with one element, {7} for the fourth row, not as a bare
      // number.
      EXPECT_EQ(calls("session_switch_display")[0].args.back().value,
                standin::ArgValue(std::vector<int32_t>{row.after}));
    }
  }
}

TEST_F(SessionModelTest, ConnectionTypeReachesTheSharedStateAndTheRecord) {
  connect();
  // connect does not leave this state to be relied on, so the test registers it before the model
  // writes to it.
  common::ConnectionTypeState::init(*window, QStringLiteral("p1"));
  FfiModel& m = *hub->ffiModel;
  m.setConnectionType(QStringLiteral("p1"), true, false, QStringLiteral("TCP"));
  const auto& type = common::ConnectionTypeState::find(*window, QStringLiteral("p1"));
  EXPECT_EQ(type.secure(), QStringLiteral("secure"));
  // The shared state keeps texts rather than booleans: direct = false is stored as "_relay", with
  // its leading underscore.
  EXPECT_EQ(type.direct(), QStringLiteral("_relay"));
  EXPECT_EQ(type.streamType(), QStringLiteral("TCP"));
  EXPECT_TRUE(m.cachedPeerData().secure);
  EXPECT_FALSE(m.cachedPeerData().direct);
  m.clear();
  EXPECT_FALSE(m.secure);
  EXPECT_FALSE(m.direct);
  EXPECT_TRUE(m.permissions().isEmpty());
  // Empty as well because the record and the model share one permission map, unlike secure, of
  // which the record keeps its own copy.
  EXPECT_TRUE(m.cachedPeerData().permissions->isEmpty());
  EXPECT_TRUE(m.cachedPeerData().secure);  // the record stays
  EXPECT_FALSE(m.peerInfo().infoReceived());
}

// Events on the global stream belong to no session, so they need a model to fall back on;
// installing this one's listener makes it that model.
TEST_F(SessionModelTest, TheGlobalStreamFallsBackToTheModelInstalledLast) {
  connect();
  await(hub->ffiModel->updateEventListener(hub->sessionId(), QStringLiteral("p1")));
  const std::string kind = window->platformFfi().globalStreamKind().toStdString();
  LogCapture log;
  standin::postGlobalEvent(kind, R"({"name":"toast","text":"from the global stream"})");
  // The id is no number, so the event fails. Being the last one posted, its log line also tells
  // the wait below that the toast has been handled.
  standin::postGlobalEvent(kind, R"({"name":"chat_server_mode","id":"x"})");
  ASSERT_TRUE(pumpUntil([&] { return log.contains(QStringLiteral("json.decode fail(): ")); }));
  pumpPending();
  EXPECT_EQ(dialogs().toasts.size(), 1u);
  EXPECT_EQ(hub->pendingCount(QStringLiteral("ChatModel.receive")), 0);
}

// Mistyped members end only their event; what the handler set before stays.
TEST_F(SessionModelTest, MistypedMembersEndOnlyTheirEvent) {
  connect();
  FfiModel& m = *hub->ffiModel;
  // Known values go in first, so that a handler which wrote something before failing would show up
  // below.
  QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
  m.peerInfo().currentDisplay = 0;
  LogCapture log;
  const std::size_t before = hub->pendingCalls.size();
  const std::size_t cursors = m.cachedPeerData().cursorDataList.size();
  post(R"({"name":"chat_server_mode","id":"three","text":"x"})");
  post(R"({"name":"cursor_data","id":7})");
  post(R"({"name":"cursor_id","id":7})");
  post(R"({"name":"clipboard","content":7})");
  post(R"({"name":"clipboard"})");
  post(R"({"name":"switch_display","display":"one"})");
  // The numbers are readable here, but the peer has one display, so index 4 would leave a gap; the
  // list must stay at one entry.
  post(R"({"name":"switch_display","display":"4","width":"10","height":"10"})");
  post(R"({"name":"sync_peer_option","k":"view-only","v":"true"})");
  post(R"({"name":"follow_current_display","display_idx":"zero"})");
  // A well-formed event among the bad ones: its value must arrive, which shows that the failures
  // before it did not stop the stream.
  post(R"({"name":"fingerprint","fingerprint":"ab"})");
  post(R"({"name":"toast","text":"after them"})");
  ASSERT_TRUE(pumpUntil([&] { return dialogs().toasts.size() == 1; }));
  pumpPending();
  EXPECT_EQ(methodsSince(hub->pendingCalls, before), QStringList{});
  EXPECT_EQ(dialogs().toasts.back().text, QStringLiteral("after them"));
  EXPECT_EQ(m.cachedPeerData().cursorDataList.size(), cursors);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
  EXPECT_EQ(m.peerInfo().displayList().size(), 1u);
  EXPECT_EQ(m.peerInfo().currentDisplay, 0);
  EXPECT_FALSE(m.viewOnly());
  EXPECT_EQ(FingerprintState::find(*window, QStringLiteral("p1"))(), QStringLiteral("ab"));
  // Nine of the eleven events fail: all except the fingerprint and the toast. The test asks for at
  // least nine, so that other logged failures do not break it.
  EXPECT_GE(log.lines().filter(QStringLiteral(" failed: ")).size(), 9);

  // A peer info whose current display is no text keeps what it set before.
  const qsizetype failures = log.lines().filter(QStringLiteral(" failed: ")).size();
  post(
      R"({"name":"peer_info","version":"1.3.0","username":"v","hostname":"new-host","platform":"Mac OS","current_display":1,"displays":"[]","features":"{}"})");
  // Waits for the number of failures to grow, since older lines with the same text are already in
  // the log.
  ASSERT_TRUE(
      pumpUntil([&] { return log.lines().filter(QStringLiteral(" failed: ")).size() > failures; }));
  // The host name is stored before the current display is read and so survives; the empty display
  // list in the same event is never applied.
  EXPECT_EQ(m.peerInfo().hostname, QStringLiteral("new-host"));
  EXPECT_EQ(m.peerInfo().displayList().size(), 1u);
  EXPECT_EQ(m.peerInfo().currentDisplay, 0);

  // A fingerprint without the page's state ends its event.
  FingerprintState::remove(*window, QStringLiteral("p1"));
  // Runs the listener's function by hand and asks for the result, which rethrows the handler's
  // exception so that its type can be checked.
  EXPECT_THROW(hub->ffiModel
                   ->startEventListener(hub->sessionId(), QStringLiteral("p1"))(
                       event(R"({"name":"fingerprint","fingerprint":"cd"})"))
                   .result(),
               common::SharedStateMissing);
}

// Changing how frames are drawn makes the session wait for an image again, with the same dialog as
// on connecting.
TEST_F(SessionModelTest, TextureRenderingSwitchWaitsForTheFirstImageAgain) {
  connect();
  FfiModel& m = *hub->ffiModel;
  // The first image has to be in beforehand; otherwise the check that the model is waiting would
  // pass without the switch doing anything.
  ASSERT_TRUE(pumpUntil([&] { return !m.waitingForFirstImage(); }));
  m.handleUseTextureRender(event(R"({"name":"use_texture_render","v":"N"})"), hub->sessionId());
  EXPECT_TRUE(m.waitingForFirstImage());
  // This flag also keeps the timer in showConnectedWaitingForImage from sending its request while
  // the picture is being renewed.
  EXPECT_TRUE(m.refreshing);
  const SessionDialog* waiting = dialogs().top();
  ASSERT_NE(waiting, nullptr);
  // Spells the tag out by hand, so a change to its form in the model, which clearWaitingForImage
  // depends on, is noticed here.
  EXPECT_EQ(waiting->tag,
            hub->sessionId().toString(QUuid::WithoutBraces) + QStringLiteral("-waiting-for-image"));
  EXPECT_EQ((QStringList{waiting->type, waiting->title, waiting->text}),
            (QStringList{QStringLiteral("success"), QStringLiteral("Successful"),
                         QStringLiteral("Connected, waiting for image...")}));
  EXPECT_FALSE(hub->imageModel->useTextureRender());
}

}  // namespace
}  // namespace tellmora::models
