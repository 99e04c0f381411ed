// Real Qt events into the input model through a plain widget that forwards
// them as the remote page does. Offscreen: QTest's synthesised events.
// Under a virtual X server (xcb): XTest moves, clicks and keys, so the events
// carry native scan codes and keysyms and the Xkb indicators give the locks.
#include "bridge/testing/event_loop.h"
#include "bridge/testing/test_window.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/testing/hub_testing.h"
#include "recording_host.h"
#include "standin_core.h"

#include <gtest/gtest.h>

#include <QtGui/qguiapplication_platform.h>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <memory>

namespace tellmora::models {
namespace {

using bridge::DesktopType;
using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;

// Stands in for the remote page: passes mouse, key, wheel and gesture events unchanged to the
// input model, which must outlive it.
class ForwardingWidget : public QWidget {
 public:
  explicit ForwardingWidget(InputModel& model) : model_(model) {
    // Without tracking Qt delivers moves only while a button is down; without a focus policy a
    // click or Tab would not give the widget the keyboard.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override { model_.onMouseEvent(*e); }
  void mouseReleaseEvent(QMouseEvent* e) override { model_.onMouseEvent(*e); }
  void mouseMoveEvent(QMouseEvent* e) override { model_.onMouseEvent(*e); }
  void keyPressEvent(QKeyEvent* e) override { model_.onKeyEvent(*e); }
  void keyReleaseEvent(QKeyEvent* e) override { model_.onKeyEvent(*e); }
  void wheelEvent(QWheelEvent* e) override { model_.onWheel(*e); }
  // QWidget has no handler of its own for native gestures, so they are caught here and reported as
  // handled. Everything else must go on to QWidget::event, which calls the handlers above.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::NativeGesture) {
      model_.onNativeGesture(*static_cast<QNativeGestureEvent*>(e));
      return true;
    }
    return QWidget::event(e);
  }

 private:
  InputModel& model_;
};

// Collects one text argument from every journalled call of an operation, in call order. The
// journal's symbols carry a wire_ prefix that callers leave out. The argument must be text, as
// std::get throws on another type.
std::vector<std::string> journalOf(const char* operation, const char* argument) {
  std::vector<std::string> out;
  for (const auto& e : standin::journal()) {
    if (e.symbol != std::string("wire_") + operation) continue;
    for (const auto& arg : e.args) {
      if (arg.name == argument) out.push_back(std::get<std::string>(arg.value));
    }
  }
  return out;
}

// One key call as the core received it; locks is a bit mask of the lock modes at that moment.
struct KeyCall {
  std::string character;
  int64_t usage;
  int64_t locks;
  bool down;
};
// Reads the key calls back in the order sent, one entry for each press and each release. The
// journal may hold a number as signed or unsigned, so both forms are accepted and brought to
// int64_t.
std::vector<KeyCall> keyCalls() {
  std::vector<KeyCall> out;
  for (const auto& e : standin::journal()) {
    if (e.symbol != "wire_session_handle_ui_key_event") continue;
    KeyCall call;
    for (const auto& arg : e.args) {
      if (arg.name == "character") call.character = std::get<std::string>(arg.value);
      if (arg.name == "usbHid")
        call.usage = std::holds_alternative<int64_t>(arg.value)
                         ? std::get<int64_t>(arg.value)
                         : static_cast<int64_t>(std::get<uint64_t>(arg.value));
      if (arg.name == "lockModes")
        call.locks = std::holds_alternative<int64_t>(arg.value)
                         ? std::get<int64_t>(arg.value)
                         : static_cast<int64_t>(std::get<uint64_t>(arg.value));
      if (arg.name == "downOrUp") call.down = std::get<bool>(arg.value);
    }
    out.push_back(call);
  }
  return out;
}

class InputEventsTest : public ::testing::Test {
 protected:
  // Widgets need a QApplication, and a process can have only one, so an existing one is kept. argc
  // and argv are static because Qt refers to them for as long as the application lives.
  static void SetUpTestSuite() {
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "app_input_events_test";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
  }
  // Brings up a started session with a 1920 by 1080 display and a visible widget. Journalling is
  // switched on only at the end, so the tests see no calls from the start-up.
  void SetUp() override {
    bridge::testing::testApp();
    standin::reset();
    standin::SimulatedPeer peer;
    peer.displays = {standin::DisplaySize{.width = 1920, .height = 1080}};
    standin::setPeer("p1", peer);
    window = bridge::testing::startWindow(DesktopType::remote, {.windowId = 1, .host = &host});
    testing::initSharedStates(*window, QStringLiteral("p1"));
    hub = std::make_unique<FFI>(*window);
    hub->start(QStringLiteral("p1"));
    // Rect and canvas are set by hand below, so the peer info and the work it sets off must be
    // through first, or they could overwrite the values.
    ASSERT_TRUE(pumpUntil([&] { return hub->ffiModel->peerInfo().infoReceived(); }));
    pumpPending();
    hub->ffiModel->rect = QRectF(0, 0, 1920, 1080);
    CanvasModel& c = *hub->canvasModel;
    // Scale 1 and no offset make one widget pixel one remote pixel; only the canvas edges remain
    // to be subtracted, which remote() does.
    c.x = c.y = 0;
    c.scale = 1;
    c.size = QSizeF(1920, 1080);
    widget = std::make_unique<ForwardingWidget>(*hub->inputModel);
    widget->setGeometry(100, 100, 800, 600);
    widget->show();
    // An unexposed window may not get the input events sent to it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
    standin::enableJournal(true);
    standin::clearJournal();
  }
  void TearDown() override {
    // The widget holds a reference to the hub's input model, so it goes first.
    widget.reset();
    pumpPending();
    hub.reset();
    window.reset();
    standin::reset();
  }
  // The remote x and y text of a window position.
  std::string remote(int x, int y) const {
    // Gives only the two members, without braces, so that callers can put others around them. With
    // both edges at 0, (200, 150) becomes "x":"200","y":"150".
    const CanvasModel& c = *hub->canvasModel;
    return R"("x":")" + std::to_string(x - static_cast<int>(c.leftToEdge())) + R"(","y":")" +
           std::to_string(y - static_cast<int>(c.topToEdge())) + "\"";
  }

  standin::host::RecordingHost host;
  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<FFI> hub;
  std::unique_ptr<ForwardingWidget> widget;
};

TEST_F(InputEventsTest, QTestMovesClicksAndKeys) {
  if (QGuiApplication::platformName() == QLatin1String("xcb"))
    GTEST_SKIP() << "synthesised events: offscreen run";
  // The move alone carries the position; the press and release at the same point are expected with
  // x and y 0.
  QTest::mouseMove(widget.get(), QPoint(200, 150));
  QTest::mousePress(widget.get(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
  QTest::mouseRelease(widget.get(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
  // Shift is held across the next move, which must therefore carry "shift":"true", and is let go
  // before the A key.
  QTest::keyPress(widget.get(), Qt::Key_Shift);
  QTest::mouseMove(widget.get(), QPoint(210, 160));
  QTest::keyRelease(widget.get(), Qt::Key_Shift);
  QTest::keyClick(widget.get(), Qt::Key_A);
  pumpPending();
  // The comparison is exact, so it also shows that the key events send no mouse message of their
  // own.
  EXPECT_EQ(journalOf("session_send_mouse", "msg"),
            (std::vector<std::string>{
                "{\"buttons\":\"\",\"type\":\"\"," + remote(200, 150) + "}",
                R"({"buttons":"left","type":"down","x":"0","y":"0"})",
                R"({"buttons":"left","type":"up","x":"0","y":"0"})",
                "{\"buttons\":\"\",\"type\":\"\"," + remote(210, 160) + ",\"shift\":\"true\"}"}));
  // Two calls for Shift and two for A, a press and a release each.
  const auto keys = keyCalls();
  ASSERT_EQ(keys.size(), 4u);
  // Synthesised keys carry no native codes: usage 0.
  EXPECT_EQ(keys[0].usage, 0);
  EXPECT_TRUE(keys[0].down);
  EXPECT_FALSE(keys[1].down);
  EXPECT_EQ(keys[2].character, "a");
}

// The messages after the first from ones, for tests that ignore what came before. from is capped
// at the size, so 5 with only 3 messages gives an empty list instead of running past the end.
std::vector<std::string> sentSince(std::size_t from, const char* operation) {
  auto all = journalOf(operation, "msg");
  return std::vector<std::string>(all.begin() + static_cast<long>(std::min(from, all.size())),
                                  all.end());
}

TEST_F(InputEventsTest, WheelPhasesAndPinchGesturesAsQtSendsThem) {
  if (QGuiApplication::platformName() == QLatin1String("xcb"))
    GTEST_SKIP() << "synthesised events: offscreen run";
  const QPointF at(200, 150);
  const QPointF global = widget->mapToGlobal(at);
  // Sends at once and returns when the widget has handled the event, so the order of the calls is
  // the order of the messages.
  const auto send = [&](QPoint pixel, QPoint angle, Qt::ScrollPhase phase) {
    QWheelEvent e(at, global, pixel, angle, Qt::NoButton, Qt::NoModifier, phase, false);
    QCoreApplication::sendEvent(widget.get(), &e);
  };
  send({}, {0, -120}, Qt::NoScrollPhase);  // towards the user: down
  send({}, {120, 0}, Qt::NoScrollPhase);   // left
  // A begin and an end without deltas send nothing, so these three events give one trackpad
  // message, with the 7 pixels of the update.
  send({}, {}, Qt::ScrollBegin);
  send({0, 7}, {0, 7}, Qt::ScrollUpdate);
  send({}, {}, Qt::ScrollEnd);
  const auto* pad = QPointingDevice::primaryPointingDevice();
  const auto gesture = [&](Qt::NativeGestureType type, double value) {
    QNativeGestureEvent e(type, pad, 1, at, at, global, value, QPointF(), 0);
    QCoreApplication::sendEvent(widget.get(), &e);
  };
  // Zoom is sent in thousandths, so 0.25 becomes 250. The 0 before it comes from the begin; 0.0004
  // is less than one thousandth, and it and the end together give just one more 0.
  gesture(Qt::BeginNativeGesture, 0);
  gesture(Qt::ZoomNativeGesture, 0.25);
  gesture(Qt::ZoomNativeGesture, 0.0004);
  gesture(Qt::EndNativeGesture, 0);
  pumpPending();
  // Five events, three messages. One wheel notch of 120 becomes 1, and the text is compared to the
  // letter, including the spaces after the colons.
  EXPECT_EQ(journalOf("session_send_mouse", "msg"),
            (std::vector<std::string>{R"({"type": "wheel", "x": "0", "y": "-1"})",
                                      R"({"type": "wheel", "x": "1", "y": "0"})",
                                      R"({"type": "trackpad", "x": "0", "y": "7"})"}));
  EXPECT_EQ(journalOf("session_send_pointer", "msg"),
            (std::vector<std::string>{R"({"k":"touch","v":{"t":"scale","v":0}})",
                                      R"({"k":"touch","v":{"t":"scale","v":250}})",
                                      R"({"k":"touch","v":{"t":"scale","v":0}})"}));
}

// Makes the X server itself produce input, so the events come to Qt the way real devices' events
// do. Each call flushes, because Xlib otherwise keeps requests in its buffer and the test would
// wait for input that was never sent.
class XTestInput {
 public:
  // The native interface is null on other platforms than X11; display_ then stays null and the
  // object tests false. The other methods need a display.
  XTestInput() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    display_ = x11 ? x11->display() : nullptr;
  }
  explicit operator bool() const { return display_ != nullptr; }
  void focus(QWidget& w) {
    // Keys made by XTest go to the window with the server's focus, so Qt's own notion of focus is
    // not enough.
    XSetInputFocus(display_, static_cast<::Window>(w.winId()), RevertToParent, CurrentTime);
    XFlush(display_);
  }
  void motion(int x, int y) {
    // The -1 means the screen the pointer is on. Coordinates are those of the root window, so
    // callers add the widget's global origin.
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XFlush(display_);
  }
  void button(unsigned b, bool down) {
    XTestFakeButtonEvent(display_, b, down ? True : False, CurrentTime);
    XFlush(display_);
  }
  void click(unsigned b) {
    button(b, true);
    button(b, false);
  }
  // Takes a keycode of the server, not a keysym; which letter it gives depends on the keyboard
  // layout.
  void key(unsigned keycode, bool down) {
    XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
    XFlush(display_);
  }

 private:
  ::Display* display_ = nullptr;
};

TEST_F(InputEventsTest, XTestMovesClicksAndKeysUnderX11) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
  XTestInput x;
  ASSERT_TRUE(x);
  // No window manager: the window sits where it was put; give it the focus.
  x.focus(*widget);
  ASSERT_TRUE(
      pumpUntil([&] { return widget->hasFocus() || QApplication::focusWidget() == widget.get(); }));
  const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
  // The move is awaited before the click, so that the pointer is known to be over the widget when
  // the button goes down.
  x.motion(origin.x() + 200, origin.y() + 150);
  ASSERT_TRUE(pumpUntil([] { return !journalOf("session_send_mouse", "msg").empty(); }));
  x.button(1, true);
  x.button(1, false);
  // Three messages: the move, the press and the release.
  ASSERT_TRUE(pumpUntil([] { return journalOf("session_send_mouse", "msg").size() >= 3; }));
  EXPECT_EQ(journalOf("session_send_mouse", "msg"),
            (std::vector<std::string>{"{\"buttons\":\"\",\"type\":\"\"," + remote(200, 150) + "}",
                                      R"({"buttons":"left","type":"down","x":"0","y":"0"})",
                                      R"({"buttons":"left","type":"up","x":"0","y":"0"})"}));

  x.key(50, true);  // Shift_L
  x.key(50, false);
  x.key(38, true);  // a
  x.key(38, false);
  // Lock modes are read as each key is sent: let these go before Caps Lock.
  ASSERT_TRUE(pumpUntil([] { return keyCalls().size() >= 4; }));
  x.key(66, true);  // Caps Lock
  x.key(66, false);
  ASSERT_TRUE(pumpUntil([] { return keyCalls().size() >= 6; }));
  x.key(38, true);
  x.key(38, false);
  ASSERT_TRUE(pumpUntil([] { return keyCalls().size() >= 8; }));
  // The lock lives in the X server and would otherwise stay on for the tests that follow.
  x.key(66, true);  // Caps Lock off again
  x.key(66, false);
  // Entries come in pairs of press and release: 0 and 1 are Shift, 2 and 3 the first a, 4 and 5
  // Caps Lock, 6 and 7 the second a. Usages are USB HID codes: 0xE1 left Shift, 0x04 the A key,
  // 0x39 Caps Lock.
  const auto keys = keyCalls();
  EXPECT_EQ(keys[0].usage, 0xE1);
  EXPECT_TRUE(keys[0].down);
  EXPECT_EQ(keys[1].usage, 0xE1);
  EXPECT_FALSE(keys[1].down);
  EXPECT_EQ(keys[2].usage, 0x04);
  EXPECT_EQ(keys[2].character, "a");
  EXPECT_EQ(keys[2].locks & 2, 0);
  EXPECT_EQ(keys[4].usage, 0x39);
  EXPECT_EQ(keys[6].usage, 0x04);
  // The bit with value 2 stands for Caps Lock: clear for the first a, set for the second, whose
  // character is now a capital although the key is the same.
  EXPECT_EQ(keys[6].locks & 2, 2);
  EXPECT_EQ(keys[6].character, "A");
}

TEST_F(InputEventsTest, XTestWheelButtonsPinTheSigns) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
  XTestInput x;
  ASSERT_TRUE(x);
  const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
  x.motion(origin.x() + 300, origin.y() + 200);
  ASSERT_TRUE(pumpUntil([] { return !journalOf("session_send_mouse", "msg").empty(); }));
  // Counted after the first move has arrived, so that only wheel messages follow.
  const std::size_t from = journalOf("session_send_mouse", "msg").size();
  // 4 up, 5 down, 6 left, 7 right.
  for (unsigned b : {4u, 5u, 6u, 7u}) {
    // Each click is awaited before the next, which keeps the order fixed: button 4 waits for 1
    // message, button 7 for 4.
    x.click(b);
    ASSERT_TRUE(pumpUntil([&] { return sentSince(from, "session_send_mouse").size() >= b - 3; }))
        << b;
  }
  // Up and left are positive, down and right negative.
  EXPECT_EQ(sentSince(from, "session_send_mouse"),
            (std::vector<std::string>{R"({"type": "wheel", "x": "0", "y": "1"})",
                                      R"({"type": "wheel", "x": "0", "y": "-1"})",
                                      R"({"type": "wheel", "x": "1", "y": "0"})",
                                      R"({"type": "wheel", "x": "-1", "y": "0"})"}));
}

TEST_F(InputEventsTest, TheHostsCaptureSendsRelativeMovesUntilSuperG) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
  XTestInput x;
  ASSERT_TRUE(x);
  // The host must be able to capture and the window must have the focus before the relative mode
  // is asked for.
  host.setCapturing(true);
  x.focus(*widget);
  ASSERT_TRUE(pumpUntil([&] { return QGuiApplication::focusWindow() == widget->windowHandle(); }));
  hub->ffiModel->peerInfo().version = QStringLiteral("1.4.5");
  InputModel& m = *hub->inputModel;
  m.updateImageWidgetSize(QSizeF(800, 600));
  ASSERT_TRUE(m.setRelativeMouseMode(true));
  ASSERT_TRUE(pumpUntil([&] { return m.relativeModeOn(); }));
  EXPECT_FALSE(host.pointerWindow().isEmpty());
  const QPoint centre = widget->windowHandle()->geometry().center();
  // Turning the mode on puts the pointer in the middle of the window. The moves below are reckoned
  // from there, so the test waits until it has arrived.
  ASSERT_TRUE(pumpUntil([&] { return QCursor::pos() == centre; }));
  const std::size_t from = journalOf("session_send_mouse", "msg").size();
  x.motion(centre.x() + 5, centre.y() - 3);
  ASSERT_TRUE(pumpUntil([&] { return !sentSince(from, "session_send_mouse").empty(); }));
  // Expected as -2, 0, the distance from the centre. Measured from the last position, 5 right and
  // 3 up, it would be -7, 3.
  x.motion(centre.x() - 2, centre.y());
  ASSERT_TRUE(pumpUntil([&] { return sentSince(from, "session_send_mouse").size() >= 2; }));
  // Super has to be down when g is pressed, and both are let go only once the mode is off, so the
  // releases cannot be what ended it.
  x.key(133, true);  // Super_L: Command
  x.key(42, true);   // g
  ASSERT_TRUE(pumpUntil([&] { return !m.relativeModeOn(); }));
  x.key(42, false);
  x.key(133, false);
  pumpPending();
  // The last message tells the peer that the mode has ended; it carries "command" because Super
  // was still held.
  EXPECT_EQ(sentSince(from, "session_send_mouse"),
            (std::vector<std::string>{R"({"type":"move_relative","x":"5","y":"-3"})",
                                      R"({"type":"move_relative","x":"-2","y":"0"})",
                                      R"({"relative_mouse_mode":"0","command":"true"})"}));
  // The host names a pointer window only while the capture lasts, so an empty one shows that it
  // has been given up.
  EXPECT_TRUE(host.pointerWindow().isEmpty());
}

}  // namespace
}  // namespace tellmora::models
