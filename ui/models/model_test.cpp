/*
 * Runs real session hubs against the simulated core in `standin` and checks both sides of the
 * conversation. A test starts a hub, lets the core post events and frames to the hub's stream,
 * pumps the event loop until the models react, then compares model state with the core's session
 * state and its journal of calls. Because replies and events arrive through the loop, a result can
 * be read only after `pumpUntil`, `pumpPending` or `await` has let it land. The simulated core is
 * shared global state, so the fixture resets it around each test, and tests clear the journal
 * again where they count calls from a later point.
 */
#include "models/model.h"
#include "models/printer_model.h"
#include "models/session_dialogs.h"

#include "bridge/quorvex_impl.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/recording_window_calls.h"
#include "bridge/testing/test_window.h"
#include "models/terminal_model.h"
#include "models/testing/hub_testing.h"
#include "standin_core.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <functional>
#include <map>

// Declared by hand so that a test can ask the core for its frame buffer directly and compare that
// address with the one the hub hands to its consumer.
extern "C" uint8_t* session_get_rgba(const char* sessionId, int32_t display);

namespace tellmora::models {
namespace {

using bridge::DesktopType;
using bridge::Task;
using bridge::testing::await;
using bridge::testing::LogCapture;
using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using bridge::testing::startWindow;
using bridge::testing::TestWindowOptions;
using testing::bytesOf;

// Gives each test one remote window with id 1 and a journal that starts empty. Tests that move a
// tab add a second window themselves and name this one by its id, 1.
class BridgeHubTest : public ::testing::Test {
 protected:
  // The order matters: the core is reset before the window starts, so nothing from an earlier test
  // is seen, and the journal is cleared last, so calls made while the window starts do not add to
  // the counts a test checks.
  void SetUp() override {
    bridge::testing::testApp();
    standin::reset();
    standin::enableJournal(true);
    window = startWindow(DesktopType::remote, TestWindowOptions{.windowId = 1});
    standin::clearJournal();
  }
  // Queued work is pumped while the window still exists, since it may refer to it. The core is
  // reset only after the window is gone.
  void TearDown() override {
    pumpPending();
    window.reset();
    standin::reset();
  }

  // Adds one for each exact match, as a true comparison converts to 1. Names are given here
  // without the `wire_` prefix that the journal entries carry in `symbol`.
  int count(const std::string& operation) {
    int n = 0;
    for (const auto& name : standin::callNames()) n += name == operation;
    return n;
  }

  std::unique_ptr<bridge::WindowContext> window;
};

TEST_F(BridgeHubTest, SessionIdIsKeptOrFreshlyDrawn) {
  const QUuid given = QUuid::createUuid();
  FFI kept(*window, given);
  EXPECT_EQ(kept.sessionId(), given);
  FFI fresh(*window);
  // A drawn id must be a random (version 4) UUID. The chat model has to carry the same id as its
  // hub, or its messages would belong to another session.
  EXPECT_EQ(fresh.sessionId().version(), QUuid::Random);
  EXPECT_NE(fresh.sessionId(), given);
  EXPECT_EQ(fresh.chatModel->sessionId, fresh.sessionId());
  EXPECT_TRUE(fresh.id().isEmpty());
  EXPECT_EQ(fresh.connType(), ConnType::defaultConn);
}

// The first three rows set two flags at once to fix which one wins: file transfer over camera,
// camera over port forward, and RDP as a variant of port forward. RDP keeps
// `ConnType::portForward` on the hub side and differs only in the number the core gets, 3 instead
// of 2.
TEST_F(BridgeHubTest, StartFlagsChooseTheConnectionKind) {
  struct Row {
    StartArgs args;
    ConnType type;
    int coreKind;
  };
  const std::vector<Row> rows = {
      {StartArgs{.isFileTransfer = true, .isViewCamera = true}, ConnType::fileTransfer, 1},
      {StartArgs{.isViewCamera = true, .isPortForward = true}, ConnType::viewCamera, 5},
      {StartArgs{.isPortForward = true, .isRdp = true}, ConnType::portForward, 3},
      {StartArgs{.isPortForward = true}, ConnType::portForward, 2},
      {StartArgs{.isTerminal = true}, ConnType::terminal, 4},
      {StartArgs{}, ConnType::defaultConn, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.type));
    FFI hub(*window);
    hub.start(QStringLiteral("p1"), row.args);
    EXPECT_EQ(hub.connType(), row.type);
    EXPECT_EQ(hub.id(), QStringLiteral("p1"));
    EXPECT_EQ(standin::sessionState(bytesOf(hub.sessionId()))->connType, row.coreKind);
    // The core counts sessions by peer and kind together, so the same kind under another peer id
    // must give zero.
    EXPECT_EQ(hub.bind().peerGetSessionsCount(QStringLiteral("p1"), row.coreKind), 1u);
    EXPECT_EQ(hub.bind().peerGetSessionsCount(QStringLiteral("p2"), row.coreKind), 0u);
    // The cursor model learns the peer id for a default connection only; for the other kinds it
    // stays empty.
    EXPECT_EQ(hub.cursorModel->id,
              row.type == ConnType::defaultConn ? QStringLiteral("p1") : QString());
    await(hub.close());
  }
  // The defaults of session_add_sync: empty texts, false flags, no token.
  const auto journal = standin::journal();
  // `find_if` stops at the first match, which is the call made by the file transfer row. The
  // assertion below must stop the test before `add` is dereferenced if there was no such call.
  const auto add = std::find_if(journal.begin(), journal.end(),
                                [](const auto& e) { return e.symbol == "wire_session_add_sync"; });
  ASSERT_NE(add, journal.end());
  EXPECT_EQ(std::get<std::string>(add->args[7].value), "");
  EXPECT_EQ(std::get<bool>(add->args[8].value), false);
  EXPECT_EQ(std::get<std::string>(add->args[9].value), "");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(add->args[11].value));
}

// Follows one login from start to stream: the start opens the password dialog, a wrong password
// opens a second one, and the right password brings peer info, cursor and the first frame. Four
// more frames then check that each is shown, matches the pattern and is released once.
TEST_F(BridgeHubTest, PasswordLoginThenPeerInfoCursorsAndTestPatternFrames) {
  standin::SimulatedPeer peer;
  peer.password = "pw";
  peer.displays = {standin::DisplaySize{32, 8}};
  standin::setPeer("p1", peer);
  FFI hub(*window);
  std::vector<uint64_t> frameNumbers;
  bool pendingWhileHeld = true;
  bool inPlace = true;
  // Runs while the hub still holds the frame. A failed ASSERT leaves just this lambda, before
  // `push_back`, so a bad frame is not counted and the waits for 1 or 5 frames below fail as well.
  hub.imageModel->frameConsumer = [&](int display, std::span<const uint8_t> frame) {
    const auto state = standin::sessionState(bytesOf(hub.sessionId()));
    // The two flags are joined with `&&`, so one bad frame keeps them false to the end. `pending`
    // must still be true here, because releasing early would let the core reuse the buffer while
    // it is read. Equal addresses show that the consumer gets the core's own buffer and not a
    // copy.
    pendingWhileHeld = pendingWhileHeld && state->frames.at(display).pending;
    const QByteArray text = hub.sessionId().toString(QUuid::WithoutBraces).toUtf8();
    inPlace = inPlace && session_get_rgba(text.constData(), display) == frame.data();
    ASSERT_EQ(frame.size(), 32u * 8u * 4u);
    // The number of frames accepted so far is the number of this one, counted from 0, so a lost or
    // repeated frame shows up as a wrong first byte.
    const uint64_t number = frameNumbers.size();
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 32; ++x) {
        // Four bytes per pixel, rows without padding: x = 5, y = 2 gives (2 * 32 + 5) * 4 = 276.
        // The bytes there depend on the frame number, the column, the row and a fixed 0xff, so
        // swapped axes or a wrong stride are caught.
        const uint8_t* px = frame.data() + (y * 32 + x) * 4;
        ASSERT_EQ(px[0], standin::testPatternBlue(number));
        ASSERT_EQ(px[1], x);
        ASSERT_EQ(px[2], y);
        ASSERT_EQ(px[3], 0xff);
      }
    }
    frameNumbers.push_back(number);
  };
  hub.start(QStringLiteral("p1"));
  // The dialogs the messages opened: the password dialog, then "wrong password".
  const auto boxes = [&] {
    QStringList kinds;
    // The list is built anew on each call, so the waits below see dialogs as they open. The login
    // dialog is recognised by its body, the others by their type text.
    for (const auto& kept : sessionDialogs(*window).shown) {
      kinds << (kept.dialog->body == DialogBody::connect ? QStringLiteral("password")
                                                         : kept.dialog->type);
    }
    return kinds;
  };
  ASSERT_TRUE(pumpUntil([&] { return boxes().size() == 1; }));
  EXPECT_EQ(boxes().front(), QStringLiteral("password"));
  EXPECT_TRUE(frameNumbers.empty());

  hub.login(QString(), QString(), hub.sessionId(), QStringLiteral("wrong"), false);
  ASSERT_TRUE(pumpUntil([&] { return boxes().size() == 2; }));
  EXPECT_EQ(boxes().back(), QStringLiteral("re-input-password"));

  // The spy is attached before the successful login, since the one change it must count happens
  // during that login.
  QSignalSpy recordStatus(hub.recordingModel.get(), &RecordingModel::changed);
  // The final `true` differs from the failed attempt and is what `sessionGetRemember` is expected
  // to report at the end.
  hub.login(QString(), QString(), hub.sessionId(), QStringLiteral("pw"), true);
  ASSERT_TRUE(pumpUntil([&] { return frameNumbers.size() == 1; }));
  EXPECT_TRUE(hub.ffiModel->peerInfo().infoReceived());
  EXPECT_EQ(hub.ffiModel->peerInfo().displayList().at(0).width, 32);
  EXPECT_EQ(hub.ffiModel->secure, true);
  EXPECT_EQ(hub.cursorModel->cursorDataCache.size(), 1u);
  EXPECT_TRUE(hub.cursorModel->image.has_value());
  EXPECT_NE(hub.cursorModel->x, -10000);
  EXPECT_EQ(hub.cursorModel->currentCursorId, QStringLiteral("1"));
  EXPECT_EQ(recordStatus.count(), 1);
  EXPECT_FALSE(hub.recordingModel->start());
  EXPECT_TRUE(hub.ffiModel->permissions().value(QStringLiteral("keyboard")));
  EXPECT_FALSE(hub.ffiModel->waitingForFirstImage());
  // One frame came with the login, so these four bring the total to five.
  standin::sendFrames(bytesOf(hub.sessionId()), 0, 4);
  ASSERT_TRUE(pumpUntil([&] { return frameNumbers.size() == 5; }));
  // The consumer runs before the release, so when the fifth frame is counted its release may still
  // be due. Pumping once more lets it reach the core before sent and released are compared.
  pumpPending();
  const auto state = standin::sessionState(bytesOf(hub.sessionId()));
  EXPECT_EQ(state->frames.at(0).sent, 5u);
  EXPECT_EQ(state->frames.at(0).released, 5u);
  // A stray release is a `session_next_rgba` call made while no frame is pending. Zero strays with
  // five calls means one release for each frame.
  EXPECT_EQ(state->frames.at(0).strayReleases, 0u);
  EXPECT_EQ(count("session_next_rgba"), 5);
  EXPECT_TRUE(pendingWhileHeld);
  EXPECT_TRUE(inPlace);
  EXPECT_TRUE(await(hub.bind().sessionGetRemember(hub.sessionId())).value_or(false));
  await(hub.close());
}

// Hands a live session from window 1 to window 2. The new hub takes the same session id, asks the
// old window for its cached peer data instead of logging in again, and becomes the receiver of the
// stream. Both hubs exist together for a while, so the test also checks that the old one neither
// shows nor releases frames any more.
TEST_F(BridgeHubTest, AMovedTabKeepsItsSessionAndTheOldHubStopsReleasing) {
  FFI first(*window);
  int firstFrames = 0;
  first.imageModel->frameConsumer = [&](int, std::span<const uint8_t>) { ++firstFrames; };
  first.start(QStringLiteral("p1"));
  ASSERT_TRUE(pumpUntil([&] { return firstFrames == 1; }));
  // Granted after the start: the old window's record holds the live map.
  standin::postSessionEvent(bytesOf(first.sessionId()), R"({"name":"permission","file":"false"})");
  // Waits for the key to be present and not for its value, because the value sent is false and a
  // missing key could read as false too.
  ASSERT_TRUE(
      pumpUntil([&] { return first.ffiModel->permissions().contains(QStringLiteral("file")); }));
  pumpPending();

  // Declared before `second`, which keeps a pointer to it, so that it is destroyed after that
  // window.
  bridge::testing::RecordingWindowCalls calls;
  // Answers for window 1. The cached data is turned into text when the request arrives, so it
  // includes the permission changed after the start.
  calls.handlers[1] = [&](const QString&, const QString&) {
    return first.ffiModel->cachedPeerData().toString();
  };
  auto second = startWindow(DesktopType::remote, TestWindowOptions{.windowId = 2});
  second->setWindowCalls(&calls);
  // From here the counts cover the move alone and leave out the calls the first hub made.
  standin::clearJournal();
  FFI moved(*second, first.sessionId());
  int movedFrames = 0;
  moved.imageModel->frameConsumer = [&](int, std::span<const uint8_t>) { ++movedFrames; };
  // A `tabWindowId` without a display means taking over the whole session: it is started again on
  // the new stream, and neither of the two add calls is made.
  moved.start(QStringLiteral("p1"), StartArgs{.tabWindowId = 1});
  ASSERT_TRUE(pumpUntil([&] { return movedFrames >= 1 && !calls.calls.empty(); }));
  pumpPending();
  EXPECT_EQ(count("session_add_sync"), 0);
  EXPECT_EQ(count("session_add_existed_sync"), 0);
  EXPECT_EQ(count("session_start"), 1);
  ASSERT_EQ(calls.calls.size(), 1u);
  EXPECT_EQ(
      calls.calls[0],
      std::make_pair(1, QStringLiteral(R"(get_cached_session_data {"id":"p1","close":true})")));
  // The new window ends with the old one's peer info, cursors and permissions.
  const FfiModel& taken = *moved.ffiModel;
  EXPECT_EQ(taken.permissions(), first.ffiModel->permissions());
  // The default is true here, so a permission lost in the move would fail the check instead of
  // passing as false.
  EXPECT_FALSE(taken.permissions().value(QStringLiteral("file"), true));
  EXPECT_EQ(taken.peerInfo().hostname, QStringLiteral("peer-host"));
  EXPECT_TRUE(taken.peerInfo().displays() == first.ffiModel->peerInfo().displays());
  EXPECT_TRUE(taken.peerInfo().infoReceived());
  EXPECT_EQ(taken.secure, true);
  EXPECT_EQ(moved.cursorModel->currentCursorId, QStringLiteral("1"));
  EXPECT_EQ(moved.cursorModel->cursorDataCache.size(), 1u);
  EXPECT_TRUE(moved.cursorModel->image.has_value());
  EXPECT_EQ(taken.cachedPeerData().cursorDataList, first.ffiModel->cachedPeerData().cursorDataList);
  EXPECT_EQ(taken.cachedPeerData().peerInfo, first.ffiModel->cachedPeerData().peerInfo);
  EXPECT_EQ(count("session_refresh"), 1);
  EXPECT_EQ(count("session_request_new_display_init_msgs"), 1);
  // The old stream was ended; the old hub releases nothing more.
  EXPECT_FALSE(first.listening());
  // Both hubs share this id, so the frames go to whichever stream is current. At least one had
  // arrived before, and three more make four or more for the moved hub, while the old hub stays at
  // one.
  standin::sendFrames(bytesOf(first.sessionId()), 0, 3);
  ASSERT_TRUE(pumpUntil([&] { return movedFrames >= 4; }));
  pumpPending();
  EXPECT_EQ(firstFrames, 1);
  // With `false` the old hub goes away without `session_close`, which would have ended the session
  // the new window is using.
  await(first.close(false));
  EXPECT_EQ(count("session_close"), 0);
  const auto state = standin::sessionState(bytesOf(moved.sessionId()));
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->frames.at(0).strayReleases, 0u);
  EXPECT_EQ(state->frames.at(0).sent, state->frames.at(0).released);
  // The plain `close()` does end the core session, so its state is gone afterwards.
  await(moved.close());
  EXPECT_FALSE(standin::sessionState(bytesOf(moved.sessionId())).has_value());
}

// Opens one display of a running session in another window. This path needs both a display list
// and the peer id that the session belongs to; the first two rows each miss one of these and must
// leave the hub not listening and the session usable for the third.
TEST_F(BridgeHubTest, AMovedTabWithADisplayAddsTheExistingSession) {
  standin::SimulatedPeer peer;
  peer.displays = {standin::DisplaySize{8, 8}, standin::DisplaySize{16, 8}};
  standin::setPeer("p1", peer);
  FFI first(*window);
  first.start(QStringLiteral("p1"));
  pumpPending();
  auto second = startWindow(DesktopType::remote, TestWindowOptions{.windowId = 2});
  // Spans all three rows, because the two refusals are looked up after the loop.
  LogCapture log;
  struct Row {
    const char* peer;
    std::optional<QList<qint32>> displays;
    bool listens;
  };
  for (const auto& row : std::vector<Row>{{"p1", std::nullopt, false},
                                          {"other", QList<qint32>{1}, false},
                                          {"p1", QList<qint32>{1}, true}}) {
    SCOPED_TRACE(row.peer);
    FFI moved(*second, first.sessionId());
    moved.start(QString::fromLatin1(row.peer),
                StartArgs{.tabWindowId = 1, .display = 1, .displays = row.displays});
    EXPECT_EQ(moved.listening(), row.listens);
    if (row.listens) {
      EXPECT_EQ(moved.ffiModel->peerInfo().currentDisplay, 1);
      // The core now shows display 1 alone for this session, the second of the two set up above.
      EXPECT_EQ(standin::sessionState(bytesOf(first.sessionId()))->shown, std::vector<int>{1});
      EXPECT_EQ(count("session_start_with_displays"), 1);
    }
  }
  EXPECT_TRUE(
      log.contains(QStringLiteral("Unreachable, failed to add existed session to p1, the displays "
                                  "is null while display is 1")));
  EXPECT_TRUE(
      log.contains(QStringLiteral("Unreachable, failed to add existed session to other, ")));
}

// Sets two kinds of bad input apart: an event text that cannot be used is logged and skipped,
// while an unknown message tag ends the listening.
TEST_F(BridgeHubTest, BadEventTextsAreLoggedAndAnUnknownTagEndsTheStream) {
  FFI hub(*window);
  hub.start(QStringLiteral("p1"));
  ASSERT_TRUE(pumpUntil([&] { return hub.ffiModel->peerInfo().infoReceived(); }));
  const auto id = bytesOf(hub.sessionId());
  LogCapture log;
  // This is valid JSON but an array and not an event object; the next text is not JSON at all. The
  // toast is posted last, so seeing it shows that the stream outlived both.
  standin::postSessionEvent(id, "[1,2]");
  standin::postSessionEvent(id, "not json");
  standin::postSessionEvent(id, R"({"name":"toast","text":"hi"})");
  ASSERT_TRUE(pumpUntil([&] { return sessionDialogs(*window).toasts.size() == 1; }));
  EXPECT_TRUE(log.contains(QStringLiteral("json.decode fail1(): ")));
  EXPECT_TRUE(log.contains(QStringLiteral(", not json")));
  const int64_t port = standin::sessionState(id)->streamPort;
  // Bypasses the event helper to post a message whose inner list starts with tag 7, which the hub
  // does not know.
  standin::postRaw(
      port, standin::Value::list({standin::Value(0),
                                  standin::Value::list({standin::Value(7), standin::Value("x")})}));
  ASSERT_TRUE(pumpUntil([&] { return !hub.listening(); }));
  EXPECT_TRUE(log.contains(QStringLiteral("unreachable")));
  await(hub.close());
}

// The close event is the bare word `close`, not a JSON object. Once it has been handled the hub
// must ignore frames that still arrive, even though the core session itself exists.
TEST_F(BridgeHubTest, TheCoreCloseEventStopsAllLaterHandling) {
  FFI hub(*window);
  int frames = 0;
  hub.imageModel->frameConsumer = [&](int, std::span<const uint8_t>) { ++frames; };
  hub.start(QStringLiteral("p1"));
  ASSERT_TRUE(pumpUntil([&] { return frames == 1; }));
  // Lets the release of the first frame reach the core before the close, so that the single
  // `session_next_rgba` counted at the end is that one.
  pumpPending();
  const auto id = bytesOf(hub.sessionId());
  standin::postSessionEvent(id, "close");
  pumpPending();
  EXPECT_TRUE(hub.closed());
  standin::sendFrames(id, 0, 1);
  pumpPending();
  EXPECT_EQ(frames, 1);
  // The late frame stays pending because the closed hub neither shows nor releases it.
  EXPECT_TRUE(standin::sessionState(id)->frames.at(0).pending);
  EXPECT_EQ(count("session_next_rgba"), 1);
}

// A frame notice must be answered even if the core has no frame to give, or the core would keep
// waiting for the release.
TEST_F(BridgeHubTest, ANoticeWithoutAFrameIsAnsweredAtOnce) {
  FFI hub(*window);
  hub.start(QStringLiteral("p1"));
  // The first real frame has to be released before the notice is posted; otherwise the notice
  // would find a pending frame and the release would not count as stray.
  ASSERT_TRUE(pumpUntil([&] { return count("session_next_rgba") == 1; }));
  const auto id = bytesOf(hub.sessionId());
  // The inner list is a frame notice: tag 1, then display 0.
  standin::postRaw(
      standin::sessionState(id)->streamPort,
      standin::Value::list(
          {standin::Value(0), standin::Value::list({standin::Value(1), standin::Value(0)})}));
  ASSERT_TRUE(pumpUntil([&] { return count("session_next_rgba") == 2; }));
  EXPECT_EQ(standin::sessionState(id)->frames.at(0).strayReleases, 1u);
}

TEST_F(BridgeHubTest, TextureNoticesSetTheTextureKind) {
  // Set before the hub is made and started, so that the whole session runs with this option.
  standin::setOption(standin::OptionStore::Local, "use-texture-render", "Y");
  FFI hub(*window);
  hub.start(QStringLiteral("p1"));
  pumpPending();
  LogCapture log;
  window->platformFfi().registerPixelbufferTexture(hub.sessionId(), 0, 0x1000);
  // `isGpuTexture` is expected to be false after both registrations, so the flag alone cannot show
  // that a notice arrived. The log lines do, and each check waits for its own.
  ASSERT_TRUE(pumpUntil([&] {
    return log.contains(QStringLiteral("setTextureType: display=0, isGpuTexture=false"));
  }));
  EXPECT_FALSE(hub.textureModel->controls().at(0)->isGpuTexture);
  window->platformFfi().registerGpuTexture(hub.sessionId(), 0, 0x2000);
  ASSERT_TRUE(
      pumpUntil([&] { return log.contains(QStringLiteral("the gpuTexture is not supported.")); }));
  EXPECT_FALSE(hub.textureModel->controls().at(0)->isGpuTexture);
  await(hub.close());
}

// Runs the same teardown twice, first keeping the core session and then ending it. The models must
// be cleared in both cases; what differs is the `session_close` call.
TEST_F(BridgeHubTest, CloseTearsDownInOrderAndKeepsTheCoreSessionWhenAsked) {
  for (const bool closeSession : {false, true}) {
    SCOPED_TRACE(closeSession);
    // Each pass expects its own count of one, so calls from the previous pass must not remain.
    standin::clearJournal();
    FFI hub(*window);
    int frames = 0;
    hub.imageModel->frameConsumer = [&](int, std::span<const uint8_t>) { ++frames; };
    hub.start(QStringLiteral("p1"));
    ASSERT_TRUE(pumpUntil([&] { return frames == 1; }));
    // Two models use the same terminal id, 3. The one registered last takes the place, so the
    // output for 3 writes its single byte to `terminal` and none to `replaced`, and the output for
    // 4 finds no model and changes nothing. The shared pointers held here keep the model readable
    // after the hub has let go of it.
    auto terminal = std::make_shared<TerminalModel>(hub, 3);
    auto replaced = std::make_shared<TerminalModel>(hub, 3);
    hub.registerTerminalModel(3, replaced);
    hub.registerTerminalModel(3, terminal);
    const auto output = [](const char* id) {
      return bridge::EventMap::fromTexts({{QStringLiteral("terminal_id"), QString::fromLatin1(id)},
                                          {QStringLiteral("type"), QStringLiteral("data")},
                                          {QStringLiteral("data"), QStringLiteral("x")}});
    };
    hub.routeTerminalResponse(output("3"));
    hub.routeTerminalResponse(output("4"));
    EXPECT_EQ(terminal->emulator()->bytesWritten(), 1);
    EXPECT_EQ(replaced->emulator()->bytesWritten(), 0);
    LogCapture log;
    // Taken before the close, because the kept core session is asked about by this id afterwards.
    const QUuid sid = hub.sessionId();
    await(hub.close(closeSession));
    EXPECT_TRUE(terminal->isDisposed());
    EXPECT_TRUE(hub.terminalModels().empty());
    EXPECT_EQ(hub.chatModel->closes, 1);
    EXPECT_FALSE(hub.imageModel->hasImage());
    EXPECT_TRUE(hub.id().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("model p1 closed")));
    EXPECT_EQ(count("session_close"), closeSession ? 1 : 0);
    // The canvas position is stored once in either case, also when the session is about to end.
    EXPECT_EQ(count("session_set_ui_option"), 1);
    if (!closeSession) {
      // Can be read back only in the pass that left the core session open. The comparison is on
      // exact text, so key order and the `.0` of whole numbers count too.
      const auto canvas = await(window->bind().sessionGetUiOption(sid, QStringLiteral("canvas")));
      EXPECT_EQ(
          canvas.value_or(QString()).toStdString(),
          R"({"xCursor":1.0,"yCursor":1.0,"xCanvas":-32.0,"yCanvas":-24.0,"scale":1.0,"currentDisplay":0})");
      // Ends the session the hub left behind, so the next pass does not start beside it.
      await(window->bind().sessionClose(sid));
    }
  }
}

// A hub closed while the core still owes its models an answer: the answer,
// when it comes, writes into nothing (under ASan a write into the freed model
// is reported).
TEST_F(BridgeHubTest, AHubGoneBeforeADelayedReplyLeavesItsModelsUntouched) {
  // A row names the core operation to hold back, the answer it gets later, and the hub call that
  // waits for it.
  struct Row {
    const char* operation;
    standin::Value answer;
    std::function<Task<void>(FFI&)> call;
  };
  const std::vector<Row> rows = {
      {"session_get_view_style", standin::Value("adaptive"),
       [](FFI& hub) { return hub.canvasModel->updateViewStyle(); }},
      {"session_get_scroll_style", standin::Value("scrollbar"),
       [](FFI& hub) { return hub.canvasModel->updateScrollStyle(); }},
      {"session_get_edge_scroll_edge_thickness", standin::Value(20),
       [](FFI& hub) { return hub.canvasModel->initializeEdgeScrollEdgeThickness(); }},
      {"session_get_trackpad_speed", standin::Value(200),
       [](FFI& hub) {
         // This call returns no task to wait for, so a finished one is returned in its place; the
         // row then rests on the held reply being delivered without touching the freed model.
         hub.inputModel->updateTrackpadSpeed();
         return bridge::readyTask();
       }},
      // The first-image steps: the hub itself resumes after the canvas step.
      {"session_get_view_style", standin::Value("adaptive"),
       [](FFI& hub) {
         // Puts the hub back to the state before its first image, as the frame received after the
         // start has already cleared the flag and the steps under test would be passed over.
         hub.ffiModel->waitingForFirstImage.set(true);
         return hub.onEvent2UIRgba();
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.operation);
    standin::reset();
    auto hub = std::make_unique<FFI>(*window);
    hub->start(QStringLiteral("p1"));
    // The start may use the same operation. Its own requests are finished first, so that exactly
    // one reply is held below.
    pumpPending();
    standin::answer(row.operation, row.answer);
    standin::delayReplies(row.operation);
    Task<void> pending = row.call(*hub);
    ASSERT_TRUE(pumpUntil([] { return standin::delayedCount() == 1; }));
    // The hub is destroyed without `close()` while the reply is held, and the reply is let go
    // afterwards. `pending` outlives the hub and must still finish without an error: a vanished
    // hub is a normal end for the waiting call.
    hub.reset();
    standin::releaseDelayed();
    pumpPending();
    EXPECT_EQ(standin::delayedCount(), 0u);
    EXPECT_TRUE(pending.isReady());
    EXPECT_FALSE(pending.hasFailed());
  }
}

// Writes each setting through one call and reads it through another, so a value sent under the
// wrong name or type would not come back.
TEST_F(BridgeHubTest, SessionSettingsRoundTrip) {
  FFI hub(*window);
  hub.start(QStringLiteral("p1"));
  auto& core = hub.bind();
  const QUuid sid = hub.sessionId();
  EXPECT_EQ(await(core.sessionGetViewStyle(sid)), QStringLiteral("original"));
  await(core.sessionSetViewStyle(sid, QStringLiteral("adaptive")));
  EXPECT_EQ(await(core.sessionGetViewStyle(sid)), QStringLiteral("adaptive"));
  await(core.sessionSetScrollStyle(sid, QStringLiteral("scrolledge")));
  EXPECT_EQ(await(core.sessionGetScrollStyle(sid)), QStringLiteral("scrolledge"));
  await(core.sessionSetImageQuality(sid, QStringLiteral("low")));
  EXPECT_EQ(await(core.sessionGetImageQuality(sid)), QStringLiteral("low"));
  await(core.sessionSetKeyboardMode(sid, QStringLiteral("map")));
  EXPECT_EQ(await(core.sessionGetKeyboardMode(sid)), QStringLiteral("map"));
  await(core.sessionSetReverseMouseWheel(sid, QStringLiteral("Y")));
  EXPECT_EQ(core.sessionGetReverseMouseWheelSync(sid), QStringLiteral("Y"));
  await(core.sessionSetTrackpadSpeed(sid, 250));
  EXPECT_EQ(await(core.sessionGetTrackpadSpeed(sid)), 250);
  await(core.sessionSetCustomImageQuality(sid, 70));
  EXPECT_EQ(await(core.sessionGetCustomImageQuality(sid)), QList<qint32>{70});
  // For an option never set, the direct getter reports false while the awaited one reports no
  // value, so just the latter can tell unset from off.
  EXPECT_FALSE(core.sessionGetToggleOptionSync(sid, QStringLiteral("disable-audio")));
  EXPECT_EQ(await(core.sessionGetToggleOption(sid, QStringLiteral("disable-audio"))), std::nullopt);
  await(core.sessionToggleOption(sid, QStringLiteral("disable-audio")));
  EXPECT_TRUE(core.sessionGetToggleOptionSync(sid, QStringLiteral("disable-audio")));
  await(core.sessionPeerOption(sid, QStringLiteral("codec-preference"), QStringLiteral("vp9")));
  EXPECT_EQ(await(core.sessionGetOption(sid, QStringLiteral("codec-preference"))),
            QStringLiteral("vp9"));
  EXPECT_EQ(await(core.sessionGetPeerOption(sid, QStringLiteral("local_dir"))), QString());
  EXPECT_EQ(core.sessionGetCommonSync(sid, QStringLiteral("is_screenshot_supported"), QString()),
            QStringLiteral("true"));
  // A reconnect keeps the stream and the session id.
  const int64_t port = standin::sessionState(bytesOf(sid))->streamPort;
  // The port identifies the stream, so an equal number before and after shows that the hub need
  // not listen anew.
  await(core.sessionReconnect(sid, false));
  EXPECT_EQ(standin::sessionState(bytesOf(sid))->streamPort, port);
  EXPECT_TRUE(hub.listening());
  await(hub.close());
}

}  // namespace
}  // namespace tellmora::models

namespace tellmora::models {
namespace {

// Removal names just the local port, 8080, and leaves the entry for 2222. Each stored entry reads
// local port, host, remote port, and the check on the end of the text leaves the peer's other
// fields out of the comparison.
TEST_F(BridgeHubTest, PortForwardsUpdateTheStoredPeer) {
  FFI hub(*window);
  hub.start(QStringLiteral("p9"), StartArgs{.isPortForward = true});
  auto& core = hub.bind();
  await(core.sessionAddPortForward(hub.sessionId(), 8080, QStringLiteral("localhost"), 80));
  await(core.sessionAddPortForward(hub.sessionId(), 2222, QStringLiteral("10.0.0.2"), 22));
  await(core.sessionRemovePortForward(hub.sessionId(), 8080));
  EXPECT_TRUE(core.mainGetPeerSync(QStringLiteral("p9"))
                  .endsWith(QStringLiteral(R"("port_forwards":[[2222,"10.0.0.2",22]]})")));
  await(hub.close());
}

// Sends notes and chat to the core, then lets the peer send chat, a call and a print job. The
// print request is posted last, so once its dialog is open the earlier events have been handled
// and can be checked without further waits.
TEST_F(BridgeHubTest, AuditChatVoiceAndPrinterTriggers) {
  FFI hub(*window);
  hub.start(QStringLiteral("p1"));
  auto& core = hub.bind();
  const QUuid sid = hub.sessionId();
  const auto id = bytesOf(sid);
  await(core.sessionSendNote(sid, QStringLiteral("fixed the printer")));
  EXPECT_EQ(core.sessionGetLastAuditNote(sid), QStringLiteral("fixed the printer"));
  await(core.sessionSetAuditGuid(sid, QStringLiteral("g-1")));
  EXPECT_EQ(core.sessionGetAuditGuid(sid), QStringLiteral("g-1"));
  await(core.sessionSendChat(sid, QStringLiteral("hello")));
  EXPECT_EQ(standin::chatSentToPeer(id), std::vector<std::string>{"hello"});
  standin::chatFromPeer(id, "hi back");
  await(core.sessionRequestVoiceCall(sid));
  await(core.sessionCloseVoiceCall(sid));
  standin::callFromPeer(id);
  standin::requestPrint(id, 5, "/tmp/job.pdf");
  // The print job opens its dialog.
  const auto printJob = [&]() -> PrintJobState* {
    for (const auto& kept : sessionDialogs(*window).shown) {
      // The body kind decides the type of `state`, so it must be checked before the cast. Null
      // means the dialog is not open yet, which the wait below relies on.
      if (kept.dialog->body == DialogBody::printJob)
        return static_cast<PrintJobState*>(kept.dialog->state.get());
    }
    return nullptr;
  };
  ASSERT_TRUE(pumpUntil([&] { return printJob() != nullptr; }));
  const auto* chat = hub.chatModel->body(MessageKey{QStringLiteral("p1"), kClientModeId});
  ASSERT_NE(chat, nullptr);
  // The peer's reply is the first entry, because `hello` went straight to the core and not through
  // the chat model.
  EXPECT_EQ(chat->chatMessages.at(0).text, QStringLiteral("hi back"));
  // Waiting, started, closed, then an incoming call outside the connection manager.
  EXPECT_EQ(hub.chatModel->voiceCallStatus(), VoiceCallStatus::notStarted);
  // Confirms without choosing a printer. The answer must carry the job's own id, 5, and its path,
  // so that the core can match it to the request.
  printJob()->ok();
  ASSERT_TRUE(pumpUntil([&] { return standin::printerAnswers().size() == 1; }));
  EXPECT_EQ(standin::printerAnswers()[0].id, 5);
  EXPECT_EQ(standin::printerAnswers()[0].path, "/tmp/job.pdf");
  EXPECT_EQ(standin::printerAnswers()[0].printerName, "");  // the default printer
  await(hub.close());
}

}  // namespace
}  // namespace tellmora::models
