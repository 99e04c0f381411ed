// The relative mouse mode against the stand-in core and host: turning on and
// off (every way off sends the off marker and frees the pointer), the host's
// deltas, the exit shortcut, the pointer-lock path's batching and re-centres.
#include "models/relative_mouse_model.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/log_capture.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/recording_window_calls.h"
#include "bridge/testing/test_window.h"
#include "common/translate.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/session_hooks.h"
#include "models/state_model.h"
#include "models/testing/hub_testing.h"
#include "recording_host.h"
#include "standin_core.h"
#include "utils/relative_mouse_accumulator.h"

#include <gtest/gtest.h>

namespace tellmora::models {
namespace {

using bridge::DesktopType;
using bridge::testing::await;
using bridge::testing::LogCapture;
using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using bridge::testing::startWindow;
using bridge::testing::TestWindowOptions;

// Pumps the loop first, so sends still queued as tasks reach the journal before it is read. The
// whole journal is then cleared, entries of other calls included, so each call returns just the
// messages sent since the previous one.
std::vector<std::string> mouseSends() {
  pumpPending();
  std::vector<std::string> out;
  for (const auto& e : standin::journal()) {
    if (e.symbol != "wire_session_send_mouse") continue;
    for (const auto& arg : e.args) {
      if (arg.name == "msg") out.push_back(std::get<std::string>(arg.value));
    }
  }
  standin::clearJournal();
  return out;
}
using Lines = std::vector<std::string>;

// A ratio of 1 and no padding make logical and device pixels equal, so positions in the tests need
// no conversion. The size matches the window frame set in SetUp.
class FakeView : public CanvasView {
 public:
  QSizeF logicalSize() const override { return {1000, 700}; }
  double devicePixelRatio() const override { return 1; }
  double topPadding() const override { return 0; }
};

class RelativeMouseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::guiApp();
    bridge::testing::testApp();
    standin::reset();
    standin::SimulatedPeer peer;
    // The lowest version that the support table below accepts.
    peer.version = "1.4.5";
    standin::setPeer("p1", peer);
    window = startWindow(DesktopType::remote,
                         TestWindowOptions{.windowId = 1, .host = &host, .clock = clock});
    window->setWindowCalls(&calls);
    calls.frames[1] = QRectF(100, 50, 1000, 700);
    hub = connect();
    // Switched on after connect(), so the journal starts without the traffic of connecting.
    standin::enableJournal(true);
  }
  // Pumping comes first, while the hubs and the window that pending tasks may use still exist. The
  // hubs go before the window, since each was built on a reference to it.
  void TearDown() override {
    pumpPending();
    hub.reset();
    second.reset();
    window.reset();
    standin::reset();
  }
  // Returns a hub whose peer info has arrived and whose canvas has the fake view. A second call
  // gives another session of the same peer in the same window, which the capture test relies on.
  std::unique_ptr<FFI> connect() {
    testing::initSharedStates(*window, QStringLiteral("p1"));
    auto made = std::make_unique<FFI>(*window);
    made->start(QStringLiteral("p1"));
    EXPECT_TRUE(pumpUntil([&] { return made->ffiModel->peerInfo().infoReceived(); }));
    pumpPending();
    made->canvasModel->setView(&view);
    return made;
  }
  InputModel& input() { return *hub->inputModel; }
  RelativeMouseModel& relative() { return input().relativeMouse(); }
  // The image size has to come first, because the turn-on is refused without one. The mode goes on
  // asynchronously, hence the pumping, and the last call throws away the on marker so that a test
  // starts with an empty journal.
  void turnOn() {
    input().updateImageWidgetSize(QSizeF(800, 600));
    ASSERT_TRUE(input().setRelativeMouseMode(true));
    ASSERT_TRUE(pumpUntil([&] { return input().relativeModeOn(); }));
    mouseSends();
  }
  // Compares the translated text, as the toast hook receives it. Nothing here clears the recorded
  // calls, so the result is a running total for the test.
  int toasts(const QString& key) {
    int n = 0;
    const QString text = common::translate(*window, key);
    for (const auto& call : sessionHooks(*window).calls)
      n += call.name == QLatin1String("showToast") && call.args.value(0) == text;
    return n;
  }

  std::shared_ptr<bridge::testing::ManualClock> clock =
      std::make_shared<bridge::testing::ManualClock>();
  // The host, the window calls and the view are handed out as plain pointers, so they are declared
  // before the window and the hubs and are destroyed after them.
  standin::host::RecordingHost host;
  bridge::testing::RecordingWindowCalls calls;
  FakeView view;
  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<FFI> hub;
  std::unique_ptr<FFI> second;
};

TEST_F(RelativeMouseTest, SupportNeedsANonLinuxPeerOfVersionOneFourFive) {
  struct Row {
    const char* platform;
    const char* version;
    bool supported;
  };
  for (const Row& row : std::vector<Row>{{"Windows", "1.4.5", true},
                                         {"Windows", "1.4.4", false},
                                         {"Linux", "1.5.0", false},
                                         {"Mac OS", "", false}}) {
    // Overwrites the received peer info in place, so one connection serves all the rows. The empty
    // version in the last row counts as too old.
    hub->ffiModel->peerInfo().platform = QString::fromLatin1(row.platform);
    hub->ffiModel->peerInfo().version = QString::fromLatin1(row.version);
    EXPECT_EQ(input().isRelativeMouseModeSupported(), row.supported)
        << row.platform << " " << row.version;
  }
}

TEST_F(RelativeMouseTest, TurningOnAndTheWaysOff) {
  // No image size yet: refused with a tip, nothing sent.
  EXPECT_FALSE(input().setRelativeMouseMode(true));
  EXPECT_EQ(toasts(QStringLiteral("rel-mouse-not-ready-tip")), 1);
  EXPECT_TRUE(mouseSends().empty());
  EXPECT_FALSE(input().relativeModeOn());

  input().updateImageWidgetSize(QSizeF(800, 600));
  ASSERT_TRUE(input().setRelativeMouseMode(true));
  ASSERT_TRUE(pumpUntil([&] { return input().relativeModeOn(); }));
  // The on marker travels as a relative move of zero, so it shifts nothing on the peer.
  EXPECT_EQ(mouseSends(),
            Lines{R"({"relative_mouse_mode":"1","type":"move_relative","x":"0","y":"0"})"});
  EXPECT_EQ(toasts(QStringLiteral("rel-mouse-exit-{Cmd+G}-tip")), 1);
  EXPECT_FALSE(host.pointerWindow().isEmpty());
  EXPECT_TRUE(stateGlobal(*window).relativeMouseModes().value(QStringLiteral("p1")));

  // The host's deltas, with the modifiers held; a move over the image is taken.
  input().keyboard().setHeld({.command = true});
  // The delta and the hover are sent before the journal is read. A single message must come out,
  // which shows that the hover was taken by the mode and not sent as an absolute position.
  EXPECT_TRUE(host.sendMouseDelta(5, -3));
  input().onPointHoverImage(PointerEventRec{PointerKind::mouse, {300, 300}, {300, 300}, 0});
  EXPECT_EQ(mouseSends(), Lines{R"({"type":"move_relative","x":"5","y":"-3","command":"true"})"});
  // Malformed deltas move nothing.
  for (const QVariant& bad :
       {QVariant(5), QVariant(QVariantMap{{QStringLiteral("dx"), 1.5}, {QStringLiteral("dy"), 2}}),
        QVariant(
            QVariantMap{{QStringLiteral("dx"), QStringLiteral("1")}, {QStringLiteral("dy"), 2}}),
        QVariant(QVariantMap{{QStringLiteral("dx"), 1}})}) {
    // The payloads are a bare number, a fractional dx, a dx given as text and a map without dy.
    // Each must be answered with false.
    EXPECT_EQ(host.callPointerWindow(QStringLiteral("onMouseDelta"), bad),
              std::optional<QVariant>(QVariant(false)));
  }
  EXPECT_TRUE(mouseSends().empty());

  // Plain G and Ctrl+G go their way; Command+G ends the mode.
  KeyEventRec g{
      KeyEventType::down, QStringLiteral("g"), Qt::Key_G, platform::ModifierKey::none, 0x0A, 1};
  input().keyboard().setHeld({});
  EXPECT_FALSE(relative().handleKeyEvent(g, false, false, false));
  EXPECT_FALSE(relative().handleKeyEvent(g, false, false, true));
  // Goes through the input model this time, which passes on the held modifiers. They are still
  // held when the mode ends, so the off marker carries "command" too.
  input().keyboard().setHeld({.command = true});
  input().handleKeyEvent(g);
  EXPECT_FALSE(input().relativeModeOn());
  EXPECT_EQ(mouseSends(), Lines{R"({"relative_mouse_mode":"0","command":"true"})"});
  EXPECT_TRUE(host.pointerWindow().isEmpty());
  EXPECT_FALSE(stateGlobal(*window).relativeMouseModes().value(QStringLiteral("p1")));
  // Released again, or the messages expected further down would carry the modifier.
  input().keyboard().setHeld({});

  // A failed move turns it off with clean-up; the off marker's failure only logs.
  turnOn();
  LogCapture log;
  // The failure stays in force until the reset, so the off marker that follows the failed move
  // fails as well. That must not keep the mode on or the pointer captured.
  standin::fail("session_send_mouse", "gone", "session closed");
  EXPECT_TRUE(host.sendMouseDelta(1, 1));
  ASSERT_TRUE(pumpUntil([&] { return !input().relativeModeOn(); }));
  EXPECT_TRUE(log.contains(QStringLiteral("[RelMouse] Error sending mouse message: ")));
  EXPECT_TRUE(host.pointerWindow().isEmpty());
  standin::reset();
  standin::enableJournal(true);

  // The hub's close disposes of it.
  turnOn();
  input().disposeRelativeMouseMode();
  EXPECT_EQ(mouseSends(), Lines{R"({"relative_mouse_mode":"0"})"});
  EXPECT_TRUE(host.pointerWindow().isEmpty());
  // Checks for the key itself, because value() also gives false for a missing entry. Disposal has
  // to remove the session's entry, not just set it to false.
  EXPECT_FALSE(stateGlobal(*window).relativeMouseModes().contains(QStringLiteral("p1")));
}

TEST_F(RelativeMouseTest, OneSessionOfAWindowHoldsTheCapture) {
  turnOn();
  second = connect();
  LogCapture log;
  second->inputModel->updateImageWidgetSize(QSizeF(800, 600));
  // True means no more than that the turn-on has started. The capture held by the first model is
  // found later in the task, so the refusal shows after pumping.
  EXPECT_TRUE(second->inputModel->setRelativeMouseMode(true));  // under way ...
  pumpPending();
  EXPECT_FALSE(second->inputModel->relativeModeOn());  // ... and refused
  EXPECT_TRUE(log.contains(
      QStringLiteral("[RelMouse] Another model already has native relative mouse mode active")));
  EXPECT_TRUE(input().relativeModeOn());

  // A host that fails the capture leaves the mode off, with its log line only.
  input().setRelativeMouseMode(false);
  host.refuse(QStringLiteral("enableNativeRelativeMouseMode"), QStringLiteral("no pointer"));
  EXPECT_TRUE(second->inputModel->setRelativeMouseMode(true));
  pumpPending();
  EXPECT_FALSE(second->inputModel->relativeModeOn());
  EXPECT_TRUE(
      log.contains(QStringLiteral("[RelMouse] Failed to enable native relative mouse mode: ")));
}

TEST_F(RelativeMouseTest, PointerLockPathBatchesMovesAndButtons) {
  // On without the host's capture: local moves are summed per 16 ms.
  relative().updateImageWidgetSize(QSizeF(1000, 600));
  // Sets the observable directly and so skips the host's capture, which is what puts the model on
  // the pointer-lock path.
  input().relativeModeOn.set(true);
  relative().lockCenterLocal = QPointF(500, 300);
  relative().lockCenterScreen = QPointF(600, 400);
  // The positions 500, 503 and 506 give steps of 0, 3 and 3, summed to 6. Measuring each position
  // from the centre would give 0 + 3 + 6 = 9 instead.
  EXPECT_TRUE(input().relativeMouse().handleRelativeMouseMove({500, 300}));
  EXPECT_TRUE(relative().handleRelativeMouseMove({503, 300}));
  EXPECT_TRUE(relative().handleRelativeMouseMove({506, 300}));
  clock->advance(15);
  EXPECT_TRUE(mouseSends().empty());
  clock->advance(1);
  EXPECT_EQ(mouseSends(), Lines{R"({"type":"move_relative","x":"6","y":"0"})"});

  // A mask of 3 has two bits set and sends nothing, while 8 goes out as "back". Hence two messages
  // from three calls.
  await(relative().sendRelativeMouseButton(3, PointerEventType::down));
  await(relative().sendRelativeMouseButton(8, PointerEventType::down));
  await(relative().sendRelativeMouseButton(8, PointerEventType::up));
  EXPECT_EQ(mouseSends(),
            (Lines{R"({"type":"down","buttons":"back"})", R"({"type":"up","buttons":"back"})"}));

  // A tenth of the shorter side is 15, 60 and 150 here. The first is raised to 20 and the last cut
  // to 100.
  for (const auto& [size, threshold] : std::vector<std::pair<QSizeF, double>>{
           {{1000, 150}, 20}, {{1000, 600}, 60}, {{2000, 1500}, 100}}) {
    EXPECT_EQ(relativeEdgeThreshold(size), threshold);
  }
}

TEST_F(RelativeMouseTest, ThreeFailedRecentresTurnTheModeOff) {
  standin::LocalSystem local;
  local.cursorFailures = 3;
  standin::setLocalSystem(local);
  relative().updateImageWidgetSize(QSizeF(800, 600));
  input().relativeModeOn.set(true);
  // Entering the image starts the first re-centre at once. Each failed attempt is retried 100 ms
  // later, and the third failure in a row ends the mode with a toast.
  input().enterOrLeave(true);
  // Counts over the whole test, so the expected values grow 1, 2, 3 with the retries.
  const auto attempts = [] {
    pumpPending();
    int n = 0;
    for (const auto& name : standin::callNames()) n += name == "main_set_cursor_position";
    return n;
  };
  EXPECT_EQ(attempts(), 1);
  clock->advance(99);
  EXPECT_EQ(attempts(), 1);
  clock->advance(1);
  EXPECT_EQ(attempts(), 2);
  clock->advance(100);
  EXPECT_EQ(attempts(), 3);
  EXPECT_FALSE(input().relativeModeOn());
  EXPECT_EQ(toasts(QStringLiteral("rel-mouse-lock-failed-tip")), 1);
  EXPECT_TRUE(mouseSends().back() == R"({"relative_mouse_mode":"0"})");
  standin::setLocalSystem({});
}

TEST(RelativeMouseAccumulator, FractionsCarryAndStepsAreClamped) {
  utils::RelativeMouseAccumulator acc;
  // 0.4 and 0.8 hold no whole pixel, so nothing comes out. The third call reaches 1.2, which gives
  // 1 and carries 0.2.
  EXPECT_EQ(acc.add(0.4, 0), std::nullopt);
  EXPECT_EQ(acc.add(0.4, 0), std::nullopt);
  EXPECT_EQ(acc.add(0.4, 0), (utils::RelativeMouseDelta{1, 0}));
  EXPECT_NEAR(acc.remainderX, 0.2, 1e-9);
  acc.reset();
  // Truncation is towards zero, so -2.7 gives -2 and the remainder keeps its sign.
  EXPECT_EQ(acc.add(-2.7, 0), (utils::RelativeMouseDelta{-2, 0}));
  EXPECT_NEAR(acc.remainderX, -0.7, 1e-9);
  acc.reset();
  // One step is limited to 10000, and the excess of 15000.5 stays in the remainder instead of
  // being dropped.
  EXPECT_EQ(acc.add(25000.5, 0), (utils::RelativeMouseDelta{10000, 0}));
  EXPECT_NEAR(acc.remainderX, 15000.5, 1e-9);
}

}  // namespace
}  // namespace tellmora::models
