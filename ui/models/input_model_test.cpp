// The input model against the stand-in core: each row is checked as the exact
// call the core received (its journal), in call order.
#include "models/input_model.h"

#include "bridge/spawn.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/log_capture.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/recording_window_calls.h"
#include "bridge/testing/test_window.h"
#include "models/model.h"
#include "models/state_model.h"
#include "models/testing/hub_testing.h"
#include "standin_core.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

#include <limits>

namespace tellmora::models {
namespace {

using bridge::DesktopType;
using bridge::testing::await;
using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using bridge::testing::startWindow;
using bridge::testing::TestWindowOptions;
using platform::ModifierKey;

// Returns the first argument whose name matches, as a pointer into the entry, so it stays valid
// only as long as the journal entry does. An absent name gives nullptr.
const standin::Arg* argOf(const standin::JournalEntry& entry, const char* name) {
  for (const auto& arg : entry.args) {
    if (arg.name == name) return &arg;
  }
  return nullptr;
}
// The three typed readers below require the argument to be present in the entry. A value of
// another type makes std::get throw std::bad_variant_access, which ends the test with an error
// instead of comparing a wrong value.
std::string textArg(const standin::JournalEntry& e, const char* name) {
  return std::get<std::string>(argOf(e, name)->value);
}
bool flagArg(const standin::JournalEntry& e, const char* name) {
  return std::get<bool>(argOf(e, name)->value);
}
// The core may record an integer as signed or unsigned. Both end up as int64_t here, so the
// callers can format usages and lock modes the same way.
int64_t intArg(const standin::JournalEntry& e, const char* name) {
  const auto& v = argOf(e, name)->value;
  if (const auto* u = std::get_if<uint64_t>(&v)) return static_cast<int64_t>(*u);
  return std::get<int64_t>(v);
}

// The input calls of the journal, one short line each.
std::vector<std::string> inputCalls() {
  // Entries are visited in journal order and calls with other names are dropped, so comparing the
  // whole list checks the order of input calls and that no extra one was sent.
  std::vector<std::string> out;
  for (const auto& e : standin::journal()) {
    // Cuts the five-character prefix that the symbols carry, so the names below are compared
    // without it.
    const std::string name = e.symbol.substr(5);
    if (name == "session_send_mouse") {
      out.push_back(textArg(e, "msg"));
    } else if (name == "session_send_pointer") {
      out.push_back("pointer " + textArg(e, "msg"));
    } else if (name == "session_handle_ui_key_event") {
      char usage[16];
      // The cast matches what %llX expects. Usage 225 becomes 0xE1, and usage 0 becomes 0x0.
      std::snprintf(usage, sizeof usage, "0x%llX",
                    static_cast<unsigned long long>(intArg(e, "usbHid")));
      // Gives, for instance, key 'a' 0x4 10 down: character, usage, lock modes, direction. An
      // empty character still shows as two quotes.
      out.push_back("key '" + textArg(e, "character") + "' " + usage + " " +
                    std::to_string(intArg(e, "lockModes")) +
                    (flagArg(e, "downOrUp") ? " down" : " up"));
    } else if (name == "session_input_key") {
      // The flags follow in the fixed order down, press, alt, ctrl, shift, command. A single press
      // with Control held thus reads 0 1 0 1 0 0.
      std::string line = "input " + textArg(e, "name");
      for (const char* f : {"down", "press", "alt", "ctrl", "shift", "command"})
        line += flagArg(e, f) ? " 1" : " 0";
      out.push_back(line);
    } else if (name == "session_enter_or_leave") {
      out.push_back(std::string("enter_or_leave ") + (flagArg(e, "enter") ? "1" : "0"));
    } else if (name == "set_cur_session_id") {
      out.push_back("set_cur_session_id");
    }
  }
  return out;
}

using Lines = std::vector<std::string>;

// Each test gets a fresh core, a window on a manual clock and one connected hub. Time moves only
// when a test advances the clock, so delays can be checked to the millisecond.
class InputModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::guiApp();
    bridge::testing::testApp();
    standin::reset();
    standin::SimulatedPeer peer;
    peer.displays = {standin::DisplaySize{.width = 1920, .height = 1080}};
    // The peer has to be registered before connect() runs, since that starts a session to p1 and
    // waits for its peer information.
    standin::setPeer("p1", peer);
    standin::enableJournal(true);
    window = startWindow(DesktopType::remote, TestWindowOptions{.windowId = 1, .clock = clock});
    window->setWindowCalls(&calls);
    testing::initSharedStates(*window, QStringLiteral("p1"));
    auto keys = std::make_unique<platform::RecordingKeyboard>();
    // The raw pointer is taken before ownership moves to the window, because keys is null
    // afterwards. Tests use it to set the lock state the model will read.
    keyboard = keys.get();
    platform::setKeyboardPlatform(*window, std::move(keys));
    hub = connect();
  }
  // Queued work runs while its hub still exists. The hubs go before the window because they were
  // built on a reference to it, and the core is reset last, when nothing uses it any more.
  void TearDown() override {
    pumpPending();
    hub.reset();
    other.reset();
    window.reset();
    standin::reset();
  }
  std::unique_ptr<FFI> connect(StartArgs args = {}) {
    auto made = std::make_unique<FFI>(*window);
    made->start(QStringLiteral("p1"), args);
    // Uses EXPECT because ASSERT needs a function returning void. The geometry below is set only
    // after the peer information has arrived and the queue is empty, so late session events do not
    // overwrite it.
    EXPECT_TRUE(pumpUntil([&] { return made->ffiModel->peerInfo().infoReceived(); }));
    pumpPending();
    // The geometry the rows assume: scale 1, offset 0, `scrollauto`, the
    // canvas as large as the display.
    made->ffiModel->rect = QRectF(0, 0, 1920, 1080);
    CanvasModel& c = *made->canvasModel;
    c.x = c.y = 0;
    c.scale = 1;
    c.size = QSizeF(1920, 1080);
    c.scrollStyle = common::ScrollStyle::scrollauto;
    // Drops the calls made while connecting, so a test sees only what it causes itself.
    standin::clearJournal();
    return made;
  }
  InputModel& input() { return *hub->inputModel; }
  CanvasModel& canvas() { return *hub->canvasModel; }
  // A canvas point as a window position.
  QPointF at(double x, double y) { return {x + canvas().leftToEdge(), y + canvas().topToEdge()}; }
  // The buttons are a bit mask: 1 is left, 2 is right, 3 is both. The default 0 is a hover or a
  // completed release.
  PointerEventRec mouse(double x, double y, int buttons = 0) {
    return PointerEventRec{PointerKind::mouse, at(x, y), {}, buttons};
  }
  // Runs queued work first, as calls may reach the core later than the event that caused them.
  // Clearing the journal makes each result cover only the time since the previous one.
  Lines take() {
    pumpPending();
    Lines lines = inputCalls();
    standin::clearJournal();
    return lines;
  }
  KeyEventRec key(KeyEventType type, ModifierKey modifier, quint32 usage, QString character = {}) {
    return KeyEventRec{type, std::move(character), 0, modifier, usage, 7};
  }
  // Delivers a cursor position as the peer would and waits until the cursor model has taken it in.
  void postCursorPosition() {
    ASSERT_TRUE(standin::postSessionEvent(testing::bytesOf(hub->sessionId()),
                                          R"({"name":"cursor_position","x":"10","y":"10"})"));
    ASSERT_TRUE(pumpUntil([&] { return hub->cursorModel->x == 10; }));
    // Moves x away from 10 again. Otherwise the wait in a second call would be satisfied at once
    // by the old value, before the new event had been handled.
    hub->cursorModel->x = -10000;
  }

  std::shared_ptr<bridge::testing::ManualClock> clock =
      std::make_shared<bridge::testing::ManualClock>();
  // The window receives a pointer to this object, so it is declared before the window and outlives
  // it.
  bridge::testing::RecordingWindowCalls calls;
  std::unique_ptr<bridge::WindowContext> window;
  // Not owned: the object belongs to the window's keyboard platform and must not be used once the
  // window is gone.
  platform::RecordingKeyboard* keyboard = nullptr;
  std::unique_ptr<FFI> hub;
  std::unique_ptr<FFI> other;
};

TEST_F(InputModelTest, MouseMovesPressesAndReleasesMapToTheRemoteRectangle) {
  InputModel& m = input();
  m.onPointHoverImage(mouse(-3, 500));
  m.onPointHoverImage(mouse(-6, 500));
  // Only one line for two hovers: 3 outside the left edge snaps to 0, while 6 outside is too far
  // and is dropped.
  EXPECT_EQ(take(), (Lines{R"({"buttons":"","type":"","x":"0","y":"500"})"}));
  // Out of the rectangle only a primary release still goes.
  m.onPointDownImage(mouse(-6, 500, 1));
  m.onPointUpImage(mouse(-6, 500, 0));
  m.onPointDownImage(mouse(-6, 500, 2));
  m.onPointUpImage(mouse(-6, 500, 0));
  // The left release is sent even though its press was not, so a button cannot stay down on the
  // peer when a drag ends outside. The right button gets no such exception. Button messages carry
  // 0,0 as their position.
  EXPECT_EQ(take(), (Lines{R"({"buttons":"left","type":"up","x":"0","y":"0"})"}));

  m.onPointHoverImage(mouse(1922, 500));
  // The right limit depends on the peer's platform: the same hover at 1922 is cut to 1919 before
  // this change and to 1920 after it.
  hub->ffiModel->peerInfo().platform = QStringLiteral("Windows");
  m.onPointHoverImage(mouse(1922, 500));
  EXPECT_EQ(take(), (Lines{R"({"buttons":"","type":"","x":"1919","y":"500"})",
                           R"({"buttons":"","type":"","x":"1920","y":"500"})"}));

  // Non-finite positions and a hub without a rectangle send nothing.
  m.onPointHoverImage(mouse(std::numeric_limits<double>::quiet_NaN(), 5));
  // With no remote rectangle there is nothing to map a position to, so even a valid point is
  // dropped.
  hub->ffiModel->rect.reset();
  m.onPointHoverImage(mouse(5, 5));
  EXPECT_EQ(take(), Lines{});
}

// A menu over the image keeps the pointer where it rested; the refresh sends
// it there. Non-finite positions are not kept.
TEST_F(InputModelTest, TheLastPointerPositionIsWhereTheRefreshSendsTheMove) {
  InputModel& m = input();
  m.setLastPointerPos(at(300, 400));
  EXPECT_EQ(m.lastPointerPos(), at(300, 400));
  // An infinite coordinate is ignored as a whole and the earlier point stays in force, which the
  // refresh below then sends.
  m.setLastPointerPos(QPointF(std::numeric_limits<double>::infinity(), 1));
  EXPECT_EQ(m.lastPointerPos(), at(300, 400));
  m.refreshMousePos();
  EXPECT_EQ(take(), (Lines{R"({"buttons":"","type":"","x":"300","y":"400"})"}));
}

TEST_F(InputModelTest, ButtonsModifiersAndTheMoveBeforeTheFirstPress) {
  InputModel& m = input();
  m.enterOrLeave(true);
  m.usingPhysicalMouse.set(true);
  m.onPointDownImage(mouse(100, 200, 1));
  // The mask going from 1 to 3 is reported as a right press, and going back to 1 as a right
  // release. Neither of these moves sends its own position.
  m.onPointMoveImage(mouse(101, 200, 3));  // the right button joins the drag
  m.onPointMoveImage(mouse(102, 200, 1));
  m.onPointUpImage(mouse(102, 200, 0));
  // Because button messages hold no usable position, the first press is preceded by a move to
  // 100,200. Without it the peer would click wherever its cursor happened to be.
  EXPECT_EQ(take(), (Lines{"set_cur_session_id", R"({"buttons":"","type":"","x":"100","y":"200"})",
                           R"({"buttons":"left","type":"down","x":"0","y":"0"})",
                           R"({"buttons":"right","type":"down","x":"0","y":"0"})",
                           R"({"buttons":"right","type":"up","x":"0","y":"0"})",
                           R"({"buttons":"left","type":"up","x":"0","y":"0"})"}));

  m.handleKeyEvent(key(KeyEventType::down, ModifierKey::shiftLeft, 0xE1));
  m.handleKeyEvent(key(KeyEventType::down, ModifierKey::metaLeft, 0xE3));
  m.onPointHoverImage(mouse(5, 5));
  Lines lines = take();
  // The two key events come first in the journal, so only the last line is the hover. Held
  // modifiers are added to the text as strings, and absent ones are left out.
  EXPECT_EQ(lines.back(),
            R"({"buttons":"","type":"","x":"5","y":"5","shift":"true","command":"true"})");
}

TEST_F(InputModelTest, ScaleScrollStyleAndEdgeSnapping) {
  InputModel& m = input();
  // Each row sets a canvas width and scroll style, then moves to x. At scale 0.5 the display is
  // 960 by 540 on the canvas. In the first row 958 / 0.5 = 1916, and the edge step 1 / 0.5 - 1 = 1
  // makes it 1917. In the second, 10 away from the edge, 950 / 0.5 stays 1900.
  struct Row {
    double scale, width;
    common::ScrollStyle style;
    double x;
    const char* remoteX;
  };
  const std::vector<Row> rows = {
      {0.5, 960, common::ScrollStyle::scrollauto, 958, "1917"},  // 2 from the right edge: + 1/s − 1
      {0.5, 960, common::ScrollStyle::scrollauto, 950, "1900"},
      {0.5, 1200, common::ScrollStyle::scrollbar, 120, "0"},
      {0.5, 1200, common::ScrollStyle::scrollbar, 600, "960"},
  };
  for (const Row& row : rows) {
    canvas().scale = row.scale;
    // With scroll bars the display is centred: a width of 1200 leaves (1200 - 960) / 2 = 120 at
    // the left, so x 120 maps to 0 and 600 to (600 - 120) / 0.5 = 960. The height of 600 leaves 30
    // at the top, so y is (100 - 30) / 0.5 = 140 instead of 200.
    canvas().size = QSizeF(row.width, 600);
    canvas().scrollStyle = row.style;
    const auto sent = m.handleMouse(0, PointerEventType::move, at(row.x, 100));
    // Stops here if nothing was sent, since the next check reads the optional's value.
    ASSERT_TRUE(sent) << row.x;
    EXPECT_EQ(*sent, std::string(R"({"buttons":"","type":"","x":")") + row.remoteX + R"(","y":")" +
                         (row.style == common::ScrollStyle::scrollauto ? "200" : "140") + "\"}")
        << row.x;
  }
  canvas().scale = 1;
  canvas().size = QSizeF(1920, 1080);
  canvas().scrollStyle = common::ScrollStyle::scrollauto;
  // On leaving, a point 3 from the left edge is moved onto it, so the peer's cursor reaches the
  // edge even if the last event fell short. Close to two edges at once, as at 3,3, the point is
  // sent unchanged.
  EXPECT_EQ(m.tryMoveEdgeOnExit(at(3, 500)),
            std::optional<std::string>(R"({"buttons":"","type":"","x":"0","y":"500"})"));
  EXPECT_EQ(m.tryMoveEdgeOnExit(at(3, 3)),
            std::optional<std::string>(R"({"buttons":"","type":"","x":"3","y":"3"})"));
}

TEST_F(InputModelTest, PeerControlProtectionHoldsLocalInputBack) {
  InputModel& m = input();
  postCursorPosition();  // the first two seconds of positions do not count
  m.onPointHoverImage(mouse(100, 100));
  EXPECT_EQ(take().size(), 1u);

  // Passes the two seconds in which peer positions are ignored, so the next one puts the peer in
  // control.
  clock->advance(2001);
  postCursorPosition();
  m.onPointHoverImage(mouse(300, 300));
  // The hovers at 0 and 999 ms after the peer's position are both held back. From 1000 ms on, the
  // size of the step decides.
  clock->advance(999);
  m.onPointHoverImage(mouse(500, 500));
  clock->advance(1);
  m.onPointHoverImage(mouse(512, 512));  // a step of 12: still the peer's
  // The step is measured from 512, a position that was held back, so the model keeps track of
  // moves it does not send. After this larger step control stays local, and the step of just 1
  // that follows is sent too.
  m.onPointHoverImage(mouse(525, 512));  // 13: local control again
  m.onPointHoverImage(mouse(526, 512));
  EXPECT_EQ(take(), (Lines{R"({"buttons":"","type":"","x":"525","y":"512"})",
                           R"({"buttons":"","type":"","x":"526","y":"512"})"}));
}

TEST_F(InputModelTest, ViewOnlyAndCameraViewGates) {
  InputModel& m = input();
  hub->ffiModel->setViewOnly(QStringLiteral("p1"), true);
  m.onPointHoverImage(mouse(10, 10));
  m.onPointDownImage(mouse(10, 10, 1));
  m.onPointUpImage(mouse(10, 10, 0));
  EXPECT_EQ(take(), Lines{});
  // Showing the own cursor opens the mouse path again although view-only is still on.
  hub->ffiModel->setShowMyCursor(true);
  m.onPointHoverImage(mouse(10, 10));
  m.onPointDownImage(mouse(10, 10, 1));
  m.onPointUpImage(mouse(10, 10, 0));
  EXPECT_EQ(take(), (Lines{R"({"buttons":"","type":"","x":"10","y":"10"})",
                           R"({"buttons":"left","type":"down","x":"0","y":"0"})",
                           R"({"buttons":"left","type":"up","x":"0","y":"0"})"}));

  // The new hub is complete before the assignment destroys the old one, so both share the window
  // for a moment. References taken from the first hub, such as m, must not be used after this.
  hub = connect(StartArgs{.isViewCamera = true});
  input().onPointHoverImage(mouse(10, 10));
  input().onPointDownImage(mouse(10, 10, 1));
  input().onPointUpImage(mouse(10, 10, 0));
  input().handleKeyEvent(key(KeyEventType::down, ModifierKey::shiftLeft, 0xE1));
  EXPECT_EQ(take(), Lines{});
  // The key is refused before it changes any state, so no modifier remains held that would never
  // be released.
  EXPECT_FALSE(input().keyboard().held().shift);
}

// A drag that leaves this window is mapped with the coordinates another window reports. These are
// requested when the drag starts and arrive later, so the test waits for them before moving
// across.
TEST_F(InputModelTest, DragIntoAnotherRemoteWindowUsesThatWindowsGeometry) {
  InputModel& m = input();
  canvas().size = QSizeF(1000, 600);  // smaller than the display: the canvas follows the pointer
  RemoteWindowCoords coords;
  coords.windowRect = QRectF(1100, 0, 1000, 700);
  coords.canvas.size = QSizeF(1000, 600);
  coords.remoteRect = QRectF(1920, 0, 1920, 1080);
  // The answer is a JSON array of strings, each holding one window's coordinates as JSON text.
  // That is why the inner quotes are escaped. The second string cannot be parsed and checks that
  // one bad entry is logged without losing the good one.
  const std::string list = R"([")" + [&] {
    std::string escaped;
    for (char ch : coords.toJson()) {
      if (ch == '"') escaped += '\\';
      escaped += ch;
    }
    return escaped;
  }() + R"(","not json"])";
  // Only the coordinate request is answered, and other methods get no value. The key 0 is the
  // window asked, while 1 below is the fixture's own window.
  calls.handlers[0] = [&](const QString& method, const QString&) -> bridge::WindowCalls::Answer {
    if (method == QLatin1String("remote_window_coords")) return QString::fromStdString(list);
    return std::nullopt;
  };
  calls.frames[1] = QRectF(0, 0, 1000, 700);

  bridge::testing::LogCapture log;
  m.usingPhysicalMouse.set(true);
  m.onPointDownImage(mouse(100, 100, 1));
  m.onPointMoveImage(mouse(110, 100, 1));
  clock->advance(0);
  ASSERT_TRUE(pumpUntil([&] { return m.pointer().currentWindowFrame().has_value(); }));
  ASSERT_EQ(m.pointer().otherWindowCoords().size(), 1u);
  // The offset is the other window's corner minus this one's: 1100,0 minus 0,0. Positions local to
  // this window can then be compared without knowing where either is on the screen.
  EXPECT_EQ(m.pointer().otherWindowCoords()[0].relativeOffset, QPointF(1100, 0));
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to read the coordinates of a remote window")));
  take();

  const double canvasX = canvas().x;
  // 1200 is beyond this window's width of 1000 but 100 inside the other, which starts at 1100. The
  // remote x is therefore 1920 + 100 less the canvas margin.
  m.onPointMoveImage(PointerEventRec{PointerKind::mouse, QPointF(1200, 300), {}, 1});
  // The canvas normally follows the pointer here because it is smaller than the display. It has to
  // stay still while the pointer is over another window.
  EXPECT_EQ(canvas().x, canvasX);
  const int remoteX = static_cast<int>(1920 + 100 - canvas().leftToEdge());
  const int remoteY = static_cast<int>(300 - canvas().topToEdge());
  // A drag's move names the held button.
  EXPECT_EQ(take(), (Lines{R"({"buttons":"left","type":"","x":")" + std::to_string(remoteX) +
                           R"(","y":")" + std::to_string(remoteY) + "\"}"}));

  // A frame that cannot be read keeps drags in this window.
  calls.frames[1].reset();
  // Ends the first drag, as the frame and the other windows' coordinates are fetched again only
  // for a new one.
  m.onPointUpImage(mouse(110, 100, 0));
  m.onPointDownImage(mouse(100, 100, 1));
  m.onPointMoveImage(mouse(110, 100, 1));
  clock->advance(0);
  ASSERT_TRUE(pumpUntil([&] {
    return log.contains(QStringLiteral("Failed to get frame of window 1, it may be hidden"));
  }));
  // The failed read also clears what the first drag had stored, so old geometry cannot send this
  // drag to another window.
  EXPECT_FALSE(m.pointer().currentWindowFrame());
  EXPECT_TRUE(m.pointer().otherWindowCoords().empty());
}

TEST_F(InputModelTest, KeysCarryUsagesLockModesAndModifierSlots) {
  InputModel& m = input();
  // The converter: native scan code and keysym of the left Shift.
  const QKeyEvent shiftDown(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, 50, 0xffe1, 0);
  const QKeyEvent shiftUp(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier, 50, 0xffe1, 0);
  m.onKeyEvent(shiftDown);
  EXPECT_TRUE(m.keyboard().held().shift);
  m.onKeyEvent(shiftUp);
  EXPECT_FALSE(m.keyboard().held().shift);
  // Repeats are downs; the release half of an auto-repeat is not a key.
  const QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0x61, 0, QStringLiteral("a"));
  const QKeyEvent aRepeat(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0x61, 0,
                          QStringLiteral("a"), true);
  const QKeyEvent aRepeatUp(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 38, 0x61, 0,
                            QStringLiteral("a"), true);
  const QKeyEvent aUp(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 38, 0x61, 0,
                      QStringLiteral("a"));
  // Caps and scroll lock without num lock give the lock value 10 in the lines below. The Shift
  // events came before this and carry 0.
  keyboard->locks = platform::LockModes{.caps = true, .num = false, .scroll = true};
  for (const QKeyEvent* e : {&a, &aRepeatUp, &aRepeat, &aUp}) m.onKeyEvent(*e);
  // Synthesised events: no native codes, usage 0, the left key of the pair.
  const QKeyEvent synthetic(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
  m.onKeyEvent(synthetic);
  // A usage of 0 is stored as a pending key-up like any other, so the slot has to be filled here
  // even though the event had no native code.
  EXPECT_EQ(
      m.keyboard().pendingKeyUps().slots[ToReleaseKeys::slotOf(ModifierKey::controlLeft)]->usbHid,
      0u);
  EXPECT_EQ(take(), (Lines{"key '' 0xE1 0 down", "key '' 0xE1 0 up", "key 'a' 0x4 10 down",
                           "key 'a' 0x4 10 down", "key 'a' 0x4 10 up", "key '' 0x0 10 down"}));
  // Clears the held Control, its pending release and the locks. Otherwise leaving the image below
  // would also release that Control and the expected lines would carry 10.
  m.resetModifiers();
  m.keyboard().setPendingKeyUps(ToReleaseKeys{});
  keyboard->locks = {};

  // The right Alt is released when the pointer leaves; the left slot stays empty.
  m.handleKeyEvent(key(KeyEventType::down, ModifierKey::altRight, 0xE6));
  EXPECT_TRUE(m.keyboard().held().alt);
  // Leaving sends the missing release with the usage stored at the press, 0xE6. The peer would
  // otherwise keep Alt down, as the real release goes to another widget.
  m.enterOrLeave(false);
  EXPECT_FALSE(m.keyboard().held().alt);
  EXPECT_FALSE(m.keyboard().pendingKeyUps().slots[ToReleaseKeys::slotOf(ModifierKey::altLeft)]);
  EXPECT_EQ(take(), (Lines{"key '' 0xE6 0 down", "key '' 0xE6 0 up"}));

  // Releasing one Shift clears the flag; the other's slot is replayed later.
  m.handleKeyEvent(key(KeyEventType::down, ModifierKey::shiftLeft, 0xE1));
  m.handleKeyEvent(key(KeyEventType::down, ModifierKey::shiftRight, 0xE5));
  m.handleKeyEvent(key(KeyEventType::up, ModifierKey::shiftLeft, 0xE1));
  EXPECT_FALSE(m.keyboard().held().shift);
  EXPECT_TRUE(m.keyboard().pendingKeyUps().slots[ToReleaseKeys::slotOf(ModifierKey::shiftRight)]);
  m.enterOrLeave(true);
  // The right Shift's release comes before set_cur_session_id: keys still pending are let go first
  // when the pointer enters.
  EXPECT_EQ(take(), (Lines{"key '' 0xE1 0 down", "key '' 0xE5 0 down", "key '' 0xE1 0 up",
                           "key '' 0xE5 0 up", "set_cur_session_id"}));
}

TEST_F(InputModelTest, KeyGatesAndKeysByName) {
  InputModel& m = input();
  hub->ffiModel->setViewOnly(QStringLiteral("p1"), true);
  m.handleKeyEvent(key(KeyEventType::down, ModifierKey::shiftLeft, 0xE1));
  hub->ffiModel->setViewOnly(QStringLiteral("p1"), false);
  await(stateGlobal(*window).setInputSource(hub->sessionId(), QStringLiteral("Input source 1")));
  m.handleKeyEvent(key(KeyEventType::down, ModifierKey::shiftLeft, 0xE1));
  // Covers both presses above: had view-only or the other input source let one through, the flag
  // would be set.
  EXPECT_FALSE(m.keyboard().held().shift);
  // Off the UI's own source, enter and leave tell the core, after the key-ups.
  ToReleaseKeys held;
  held.set(key(KeyEventType::down, ModifierKey::controlRight, 0xE4));
  m.keyboard().setPendingKeyUps(held);
  m.enterOrLeave(true);
  // The pending right Control adds no key line, since key events are not sent under this source.
  EXPECT_EQ(take(), (Lines{"enter_or_leave 1", "set_cur_session_id"}));
  await(stateGlobal(*window).setInputSource(hub->sessionId(), QStringLiteral("Input source 2")));
  // Discards whatever switching the source wrote to the journal, so the next check starts empty.
  take();

  m.keyboard().setHeld({.ctrl = true});
  m.inputKey(QStringLiteral("VK_BACK"));
  hub->ffiModel->setPermissions(PermissionMap{{QStringLiteral("keyboard"), false}});
  m.inputKey(QStringLiteral("VK_BACK"));
  // A single line for two calls: the second is stopped by the missing keyboard permission. The
  // held Control shows up as the fourth flag.
  EXPECT_EQ(take(), (Lines{"input VK_BACK 0 1 0 1 0 0"}));

  // An empty answer stands for a peer without a stored mode, for which the model falls back to
  // legacy.
  standin::answer("session_get_keyboard_mode", standin::Value());
  await(m.updateKeyboardMode());
  EXPECT_EQ(m.keyboard().sessionKeyboardMode(), QStringLiteral("legacy"));
}

// ---- wheel, trackpad, touch and mobile actions ------------------------------------------------

WheelEventRec wheel(QPointF angleDelta) {
  return WheelEventRec{PointerKind::mouse, {}, {}, angleDelta, {}, ScrollPhase::none};
}
// A scale of 1 means no pinch, so by default an update is a pure two-finger move.
PanZoomEventRec pan(QPointF delta, double scale = 1.0) {
  return PanZoomEventRec{{}, {}, delta, scale};
}

TEST_F(InputModelTest, WheelAndTrackpadTexts) {
  InputModel& m = input();
  m.onPointerSignalImage(wheel({0, -120}));  // Qt's angle delta: towards the user
  m.onPointerSignalImage(wheel({0, -0.5}));
  m.onPointerSignalImage(wheel({120, 120}));
  // A notch of 120 becomes one step with its sign kept. A delta too small for a step is still
  // sent, as 0.
  EXPECT_EQ(take(), (Lines{R"({"type": "wheel", "x": "0", "y": "-1"})",
                           R"({"type": "wheel", "x": "0", "y": "0"})",
                           R"({"type": "wheel", "x": "1", "y": "1"})"}));

  struct Row {
    const char* platform;
    std::vector<QPointF> deltas;
    Lines sent;
  };
  // Fractions are cut towards zero, so -3.7 becomes -3. If both axes would be 0, a large enough
  // delta such as 0.3 still sends 1, while 0.08 sends nothing. For Windows 2 becomes 5. For Linux
  // five deltas of 4 are needed before the first whole step.
  const std::vector<Row> rows = {
      {"Mac OS", {{0.05, 0.3}}, {R"({"type": "trackpad", "x": "0", "y": "1"})"}},
      {"Mac OS", {{0.05, 0.08}}, {}},
      {"Mac OS", {{-3.7, 0.2}}, {R"({"type": "trackpad", "x": "-3", "y": "0"})"}},
      {"Windows", {{2, 0}}, {R"({"type": "trackpad", "x": "5", "y": "0"})"}},
      {"Linux",
       {{4, 0}, {4, 0}, {4, 0}, {4, 0}, {4, 0}},
       {R"({"type": "trackpad", "x": "1", "y": "0"})"}},
  };
  for (const Row& row : rows) {
    hub->ffiModel->peerInfo().platform = QString::fromLatin1(row.platform);
    m.onPointerPanZoomStart(pan({}));
    for (const QPointF& d : row.deltas) m.onPointerPanZoomUpdate(pan(d));
    m.onPointerPanZoomUpdate(pan({}));  // the fingers rest before they lift: no fling in this table
    m.onPointerPanZoomEnd(pan({}));
    Lines sent = take();
    ASSERT_FALSE(sent.empty());
    // Each gesture ends with a scale of 0, even if nothing else was sent. It is checked and
    // removed here so the table lists only the moves.
    EXPECT_EQ(sent.back(), R"(pointer {"k":"touch","v":{"t":"scale","v":0}})") << row.platform;
    sent.pop_back();
    EXPECT_EQ(sent, row.sent) << row.platform;
  }
  // The five Linux deltas add up to 1.2, of which 1 was sent. The subtraction is written out
  // because its result in floating point is not exactly 0.2. The Linux row must stay last for this
  // check.
  EXPECT_EQ(m.trackpad().linuxTrackpadRemainder().x(), 1.2 - 1);

  // A pinch below a thousandth moves instead; the next step counts from there.
  hub->ffiModel->peerInfo().platform = QStringLiteral("Mac OS");
  m.onPointerPanZoomStart(pan({}));
  m.onPointerPanZoomUpdate(pan({0, 3}, 1.0004));
  m.onPointerPanZoomUpdate(pan({0, 3}, 1.0014));
  // The first step of 0.0004 is 0 in thousandths, so the move of 3 is sent. The second, from
  // 1.0004 to 1.0014, is 1, and the pinch is sent in place of the move.
  EXPECT_EQ(take(), (Lines{R"({"type": "trackpad", "x": "0", "y": "3"})",
                           R"(pointer {"k":"touch","v":{"t":"scale","v":1}})"}));
  EXPECT_DOUBLE_EQ(m.trackpad().lastPinchScale(), 1.0014);
}

TEST_F(InputModelTest, FlingStepsOnTheWindowClockUntilZeroOrAHover) {
  InputModel& m = input();
  m.onPointerPanZoomStart(pan({}));
  m.onPointerPanZoomUpdate(pan({30, 0}));
  m.onPointerPanZoomEnd(pan({}));
  take();
  EXPECT_TRUE(m.trackpad().flingRunning());
  Lines steps;
  for (int i = 0; i < 3; ++i) {
    clock->advance(30);
    for (auto& line : take()) steps.push_back(line);
  }
  // One step per 30 ms, each slower than the one before. The figures fit a loss of 3 percent per
  // step: 29.1, 28.2 and 27.4, cut to whole numbers.
  EXPECT_EQ(steps, (Lines{R"({"type": "trackpad", "x": "29", "y": "0"})",
                          R"({"type": "trackpad", "x": "28", "y": "0"})",
                          R"({"type": "trackpad", "x": "27", "y": "0"})"}));
  clock->advance(29);
  EXPECT_EQ(take(), Lines{});
  // Arrives 29 ms after the last step. The hover has to stop the fling before the step due one
  // millisecond later, or the image would scroll under a pointer already in use.
  m.onPointHoverImage(mouse(10, 10));
  take();
  clock->advance(1);
  EXPECT_EQ(take(), Lines{});
  EXPECT_FALSE(m.trackpad().flingRunning());

  // Until its step rounds to zero: 111 steps of at least 1.
  m.onPointerPanZoomStart(pan({}));
  m.onPointerPanZoomUpdate(pan({30, 0}));
  m.onPointerPanZoomEnd(pan({}));
  take();
  // Time for 200 steps in one go, more than the fling needs, so the count shows that it ended by
  // itself. With 3 percent lost per step, 30 is about 1.02 after 111 steps and below 1 after 112.
  clock->advance(30 * 200);
  EXPECT_EQ(take().size(), 111u);
  EXPECT_FALSE(m.trackpad().flingRunning());

  // (2, 0) is not above the threshold 2; a new gesture's end stops a running
  // fling before it decides (no step in between).
  m.onPointerPanZoomStart(pan({}));
  m.onPointerPanZoomUpdate(pan({2, 0}));
  m.onPointerPanZoomEnd(pan({}));
  EXPECT_FALSE(m.trackpad().flingRunning());
  m.onPointerPanZoomUpdate(pan({40, 0}));
  m.onPointerPanZoomEnd(pan({}));
  clock->advance(30);
  take();
  EXPECT_FALSE(m.trackpad().flingStopRequested());  // as a cancelled timer leaves it
  m.enterOrLeave(false);
  m.onPointerPanZoomEnd(pan({}));
  EXPECT_FALSE(m.trackpad().flingRunning());
  // Long enough for ten steps, so a fling still alive would show in the journal. Only the closing
  // scale of the last gesture is there.
  clock->advance(300);
  EXPECT_EQ(take(), Lines{R"(pointer {"k":"touch","v":{"t":"scale","v":0}})"});
}

TEST_F(InputModelTest, AndroidPeersGetTouchEventsAndGatesHoldTheRest) {
  InputModel& m = input();
  hub->ffiModel->peerInfo().platform = QStringLiteral("Android");
  m.onPointerPanZoomStart(PanZoomEventRec{at(100, 200), {}, {}, 1.0});
  m.onPointerPanZoomUpdate(PanZoomEventRec{at(100, 200), {}, {12.7, -4.2}, 1.2});
  m.onPointerPanZoomEnd(PanZoomEventRec{at(150, 210), {}, {}, 1.2});
  // Positions are mapped to the remote rectangle and deltas are cut, 12.7 to 12 and -4.2 to -4.
  // The scale of 1.2 in the update produces no pinch event.
  EXPECT_EQ(take(), (Lines{R"(pointer {"k":"touch","v":{"t":"pan_start","v":{"x":100,"y":200}}})",
                           R"(pointer {"k":"touch","v":{"t":"pan_update","v":{"x":12,"y":-4}}})",
                           R"(pointer {"k":"touch","v":{"t":"pan_end","v":{"x":150,"y":210}}})"}));

  hub->ffiModel->peerInfo().platform = QStringLiteral("Mac OS");
  hub->ffiModel->setViewOnly(QStringLiteral("p1"), true);
  m.onPointerSignalImage(wheel({0, 120}));
  m.onPointerPanZoomStart(pan({}));
  m.onPointerPanZoomUpdate(pan({5, 5}, 1.5));
  m.onPointerPanZoomEnd(pan({}));
  // View-only stops the wheel, the move and the pinch, but the end of the gesture still sends its
  // closing scale.
  EXPECT_EQ(take(), Lines{R"(pointer {"k":"touch","v":{"t":"scale","v":0}})"});

  hub = connect(StartArgs{.isViewCamera = true});
  InputModel& camera = input();
  camera.onPointerSignalImage(wheel({0, 120}));
  camera.onPointerPanZoomStart(pan({}));
  camera.onPointerPanZoomUpdate(pan({5, 5}));
  camera.onPointerPanZoomEnd(pan({}));
  await(camera.tap(MouseButtons::left));
  await(camera.scroll(3));
  await(camera.moveMouse(5, 5));
  await(camera.onMobilePower());
  // The camera calls above finish without the clock moving, so they do not wait out a key or
  // button hold. The extra 200 ms would reveal a delayed release.
  clock->advance(200);
  EXPECT_EQ(take(), Lines{});
}

TEST_F(InputModelTest, DirectMouseCallsAndMobileActions) {
  InputModel& m = input();
  m.keyboard().setHeld({.shift = true});
  await(m.tap(MouseButtons::right));
  await(m.scroll(3));
  await(m.moveMouse(10.9, -3.5));
  m.keyboard().setHeld({});
  // Held modifiers are added to these calls as well. Only the wheel text names the session id
  // here, and coordinates are cut towards zero: 10.9 to 10 and -3.5 to -3.
  EXPECT_EQ(take(), (Lines{R"({"type":"down","buttons":"right","shift":"true"})",
                           R"({"type":"up","buttons":"right","shift":"true"})",
                           R"({"id":"p1","type":"wheel","y":"3","shift":"true"})",
                           R"({"x":"10","y":"-3","shift":"true"})"}));

  // Relative moves carry their fractions; they need the relative mode on.
  await(m.sendMobileRelativeMouseMove(0.4, 0));
  hub->ffiModel->peerInfo().version = QStringLiteral("1.4.5");
  m.relativeModeOn.set(true);
  // 0.4 three times is 1.2, so only the third call sends a whole 1 and 0.2 is kept. The call made
  // before the mode was on left nothing behind, or 0.6 would remain.
  for (int i = 0; i < 3; ++i) await(m.sendMobileRelativeMouseMove(0.4, 0));
  m.relativeModeOn.set(false);
  EXPECT_EQ(take(), Lines{R"({"type":"move_relative","x":"1","y":"0"})"});
  EXPECT_NEAR(m.mobile().relativeMoveRemainder().x(), 0.2, 1e-9);

  hub->ffiModel->peerInfo().version = QStringLiteral("1.3.7");
  await(m.onMobileBack());
  // From version 1.3.8 on the peer is sent its own back button. Older ones get a right click
  // instead.
  hub->ffiModel->peerInfo().version = QStringLiteral("1.3.8");
  await(m.onMobileBack());
  await(m.onMobileHome());
  EXPECT_EQ(take(),
            (Lines{R"({"type":"down","buttons":"right"})", R"({"type":"up","buttons":"right"})",
                   R"({"type":"down","buttons":"back"})", R"({"type":"up","buttons":"back"})",
                   R"({"type":"down","buttons":"wheel"})", R"({"type":"up","buttons":"wheel"})"}));

  // Started without waiting, because the action holds the button for 500 ms of a clock that only
  // this test advances. Awaiting it here would never finish.
  bridge::spawn(m.onMobileApps(), "apps");
  EXPECT_EQ(take(), Lines{R"({"type":"down","buttons":"wheel"})"});
  clock->advance(499);
  EXPECT_EQ(take(), Lines{});
  clock->advance(1);
  EXPECT_EQ(take(), Lines{R"({"type":"up","buttons":"wheel"})"});

  const std::string marker = kHidTapMarker;
  for (int usage : {102, 128, 129}) {
    const auto action = usage == 102
                            ? MobileAction::power
                            : (usage == 128 ? MobileAction::volumeUp : MobileAction::volumeDown);
    // Each tap holds its key for 100 ms. The marker goes in the character field, and the usage is
    // sent in hexadecimal: 102 is 0x66, 128 is 0x80 and 129 is 0x81.
    bridge::spawn(m.mobile().run(action), "hid tap");
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%X", usage);
    EXPECT_EQ(take(), Lines{"key '" + marker + "' " + hex + " 0 down"});
    clock->advance(100);
    EXPECT_EQ(take(), Lines{"key '" + marker + "' " + hex + " 0 up"});
  }
  hub->ffiModel->setViewOnly(QStringLiteral("p1"), true);
  bridge::spawn(m.onMobilePower(), "hid tap");
  clock->advance(100);
  EXPECT_EQ(take(), Lines{});

  // Trackpad speeds outside 10..1000, or none, are 100.
  for (const auto& [stored, percent] : std::vector<std::pair<std::optional<int>, int>>{
           {std::nullopt, 100}, {5, 100}, {1001, 100}, {250, 250}}) {
    standin::answer("session_get_trackpad_speed",
                    stored ? standin::Value(int64_t{*stored}) : standin::Value());
    await(m.readTrackpadSpeed());
    EXPECT_EQ(m.trackpad().trackpadSpeedPercent(), percent);
    EXPECT_DOUBLE_EQ(m.trackpad().trackpadSpeedFactor(), percent / 100.0);
  }
}

TEST(RemoteWindowCoords, JsonFormAndReader) {
  RemoteWindowCoords coords;
  // Built from two corners, while the text holds position and size: 1380 - 100 = 1280 wide and 770
  // - 50 = 720 high.
  coords.windowRect = QRectF(QPointF(100, 50), QPointF(1380, 770));
  coords.remoteRect = QRectF(0, 0, 1920, 1080);
  coords.relativeOffset = QPointF(7, 7);
  const std::string text = coords.toJson();
  EXPECT_NE(text.find(R"("windowRect":{"l":100.0,"t":50.0,"w":1280.0,"h":720.0})"),
            std::string::npos)
      << text;
  // The offset depends on the window that reads the coordinates, so it is not written. The 7,7 set
  // above must therefore come back as 0,0.
  EXPECT_EQ(text.find("relativeOffset"), std::string::npos);
  // A search backwards from position 0 can only match at the start, so this checks that canvas is
  // the first key.
  EXPECT_EQ(text.rfind(R"({"canvas":)", 0), 0u);
  const RemoteWindowCoords back = RemoteWindowCoords::fromJson(text);
  EXPECT_EQ(back.windowRect, coords.windowRect);
  EXPECT_EQ(back.remoteRect, coords.remoteRect);
  EXPECT_EQ(back.relativeOffset, QPointF(0, 0));
  EXPECT_THROW(RemoteWindowCoords::fromJson(R"({"canvas":{},"cursor":{}})"), std::runtime_error);
}

TEST(GetPointInRemoteRect, SnapsClampsAndKeepsPrimaryReleases) {
  const QRectF rect(0, 0, 1920, 1080);
  const std::optional<QString> mac = QStringLiteral("Mac OS");
  struct Row {
    bool desktop;
    PointerKind kind;
    PointerEventType type;
    QPointF point;
    int buttons;
    std::optional<QPointF> expected;
  };
  // On the desktop 5 outside still snaps and 5.5 does not. A primary release and a touch pass
  // through unclamped. In the rows that are not desktop, one axis may be far out and is cut to the
  // edge, as -50 to 0 and 3000 to 1919, but with both far out nothing is returned.
  const std::vector<Row> rows = {
      {true, PointerKind::mouse, PointerEventType::move, {-5, 10}, 1, QPointF(0, 10)},
      {true, PointerKind::mouse, PointerEventType::move, {-5.5, 10}, 1, std::nullopt},
      {true, PointerKind::mouse, PointerEventType::up, {-50, 10}, 1, QPointF(-50, 10)},
      {true, PointerKind::mouse, PointerEventType::up, {-50, 10}, 2, std::nullopt},
      {true, PointerKind::touch, PointerEventType::move, {-50, 10}, 1, QPointF(-50, 10)},
      {false, PointerKind::mouse, PointerEventType::move, {-50, 2000}, 1, std::nullopt},
      {false, PointerKind::mouse, PointerEventType::move, {-50, 500}, 1, QPointF(0, 500)},
      {false, PointerKind::mouse, PointerEventType::move, {3000, 1084}, 1, QPointF(1919, 1079)},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(InputPointer::getPointInRemoteRect(row.desktop, mac, row.kind, row.type, rect,
                                                 row.point, row.buttons),
              row.expected)
        << row.point.x() << "," << row.point.y();
  }
}

}  // namespace
}  // namespace tellmora::models
