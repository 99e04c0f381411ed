// Touch on the remote image of a page connected to the stand-in: what the
// peer receives, from the core's journal, in order.
#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "common/widgets/remote_input.h"
#include "desktop/pages/remote_image.h"
#include "desktop/pages/remote_page.h"
#include "desktop/widgets/remote_toolbar.h"
#include "models/canvas_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "standin_core.h"
#include "testing/screenshot.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPointingDevice>
#include <QTest>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tellmora::desktop {
namespace {

using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using common::PointerPhase;
using common::PointerRecord;

// Sends touches to a connected remote page and checks, in order, the mouse and pointer messages
// that reach the core. Touches enter in two ways: as Qt touch events on the root widget, or
// through record(), which feeds the gesture region directly for finer control of several fingers.
// Time is a manual clock shared with the window, so long presses and tap delays pass only when
// settle() moves it. sent() turns the journal into short words for comparison; it gathers
// everything since the last clearing, so tests clear it to look at one step.
class RemoteTouchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tellmora::testing::guiApp();
    standin::reset();
    standin::SimulatedPeer peer;
    peer.displays = {standin::DisplaySize{640, 360}};
    // The call is virtual and works here because SetUp() runs after construction, so a derived
    // fixture can name another platform before the page connects.
    peer.platform = platform();
    peer.version = "1.4.6";
    standin::setPeer("p1", peer);
    // At its original size the 640 by 360 image leaves room around it in the 1000 by 600 page,
    // which the tap beside the image needs.
    standin::setOption(standin::OptionStore::UserDefault, "view_style", "original");
    window =
        bridge::testing::startWindow(bridge::DesktopType::remote, {.windowId = 1, .clock = clock});
    root = std::make_unique<QWidget>();
    root->resize(1000, 600);
    page = new RemotePage(*window, RemotePageArgs{.id = QStringLiteral("p1")},
                          std::make_shared<ToolbarState>(*window), nullptr, root.get());
    page->setGeometry(root->rect());
    root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    auto& hub = *page->ffi();
    ASSERT_TRUE(pumpUntil(
        [&] { return hub.imageModel->hasImage() && !hub.ffiModel->waitingForFirstImage(); }));
    settle();
    region = page->imageView()->touchRegion();
    ASSERT_NE(region, nullptr);
    device = QTest::createTouchDevice();
    // The journal is switched on and cleared last, so the traffic of connecting does not show up
    // in sent().
    standin::enableJournal(true);
    standin::clearJournal();
  }
  void TearDown() override {
    // The page uses the window context, so the widgets go first and the context after them. The
    // rounds between let deferred deletions and the work they post finish while the context still
    // exists.
    root.reset();
    for (int i = 0; i < 3; ++i) {
      pumpPending();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      clock->advance(0);
    }
    pumpPending();
    window.reset();
    standin::reset();
  }
  virtual const char* platform() const { return "Windows"; }

  // The time moves once, then several rounds run with no further time, because handling one event
  // may post another or start a timer with no delay.
  void settle(int ms = 0) {
    clock->advance(ms);
    for (int i = 0; i < 4; ++i) {
      pumpPending();
      QCoreApplication::processEvents();
      clock->advance(0);
    }
  }
  // The image's top-left corner in the region.
  QPoint image() const {
    const auto& canvas = *page->ffi()->canvasModel;
    return QPoint(static_cast<int>(canvas.x), static_cast<int>(canvas.y));
  }
  void tapAt(QPoint at) {
    // The temporary sequence sends its event when it is destroyed at the end of the statement, so
    // press and release arrive as two separate events.
    QTest::touchEvent(root.get(), device).press(0, region->mapTo(root.get(), at), root.get());
    QTest::touchEvent(root.get(), device).release(0, region->mapTo(root.get(), at), root.get());
  }
  // The position is in the region's coordinates and the delta comes from the pointer's last
  // position. A pointer must therefore go down before it moves, or its first delta would be
  // measured from (0, 0).
  void record(int pointer, PointerPhase phase, QPointF at) {
    region->gestures().handle(
        PointerRecord{pointer, phase, region->mapToGlobal(at), at,
                      phase == PointerPhase::down ? QPointF() : at - last[pointer],
                      common::kPrimaryButton, common::PointerKind::touch});
    last[pointer] = at;
  }
  // What the peer got: mouse messages as "move", "<button> down/up", "wheel <y>"; pointer messages
  // as sent.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& entry : standin::journal()) {
      // Entries for other core calls are skipped, so unrelated traffic does not disturb the
      // comparisons.
      const bool mouse = entry.symbol == "wire_session_send_mouse";
      if (!mouse && entry.symbol != "wire_session_send_pointer") continue;
      for (const auto& arg : entry.args) {
        const auto* text = std::get_if<std::string>(&arg.value);
        if (arg.name != "msg" || !text) continue;
        if (!mouse) {
          out.push_back(*text);
        } else if (text->find(R"("type":"move_relative")") != std::string::npos) {
          out.push_back("relative");
        } else if (text->find(R"("type":"wheel")") != std::string::npos) {
          // Only "-1" is told apart; a wheel message with another vertical value reads as "wheel
          // 1".
          out.push_back(text->find(R"("y":"-1")") != std::string::npos ? "wheel -1" : "wheel 1");
        } else if (text->find(R"("type":"down")") != std::string::npos ||
                   text->find(R"("type":"up")") != std::string::npos) {
          const bool down = text->find(R"("type":"down")") != std::string::npos;
          // A button message that does not mention "right" is taken as the left button, and a
          // mouse message that matches none of the tests becomes "move".
          const bool right = text->find("right") != std::string::npos;
          out.push_back(std::string(right ? "right " : "left ") + (down ? "down" : "up"));
        } else {
          out.push_back("move");
        }
      }
    }
    return out;
  }
  using Sent = std::vector<std::string>;

  std::shared_ptr<bridge::testing::ManualClock> clock =
      std::make_shared<bridge::testing::ManualClock>();
  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<QWidget> root;
  RemotePage* page = nullptr;
  common::RawTouchGestureDetectorRegion* region = nullptr;
  QPointingDevice* device = nullptr;
  std::map<int, QPointF> last;
};

TEST_F(RemoteTouchTest, TapsClickWhereTheyTouchAndNowhereOutsideOrAfterAMouse) {
  EXPECT_FALSE(region->lastPointerKind().has_value());
  tapAt(image() + QPoint(100, 50));
  settle(300);
  settle(300);
  EXPECT_EQ(sent(), (Sent{"move", "left down", "left up"}));

  // Beside the image: nothing at all.
  standin::clearJournal();
  // 60 pixels left of the image's edge, so the touch is in the page but not on the image.
  tapAt(image() + QPoint(-60, 50));
  settle(300);
  settle(300);
  EXPECT_EQ(sent(), Sent{});

  // A real mouse press: the touch actions stay off for what the mouse does.
  QTest::mousePress(page->imageRegion(), Qt::LeftButton, Qt::NoModifier, image() + QPoint(10, 10));
  QTest::mouseRelease(page->imageRegion(), Qt::LeftButton, Qt::NoModifier,
                      image() + QPoint(10, 10));
  settle();
  EXPECT_EQ(region->lastPointerKind(), common::PointerKind::mouse);
}

TEST_F(RemoteTouchTest, ALongPressRightClicksAndTheLiftSendsALeftUp) {
  const QPoint at = image() + QPoint(100, 50);
  QTest::touchEvent(root.get(), device).press(0, region->mapTo(root.get(), at), root.get());
  // The long press comes at 500 ms: nothing at 499, the whole right click one millisecond later.
  settle(499);
  EXPECT_EQ(sent(), Sent{});
  settle(1);
  EXPECT_EQ(sent(), (Sent{"move", "right down", "right up"}));
  QTest::touchEvent(root.get(), device).release(0, region->mapTo(root.get(), at), root.get());
  settle();
  // The lift adds a "left up" although no "left down" was sent before it.
  EXPECT_EQ(sent(), (Sent{"move", "right down", "right up", "left up"}));
}

TEST_F(RemoteTouchTest, AOneFingerPanDragsWithTheLeftButtonFromWhereItTouched) {
  const QPointF at = image() + QPoint(100, 50);
  record(1, PointerPhase::down, at);
  record(1, PointerPhase::move, at + QPointF(40, 0));
  settle();
  // Within 500 ms of touching: first to the touch point, then down, then to
  // the start; the first update's move may come while the start waits.
  const Sent started = sent();
  // Only the first message and the counts are fixed, one press and three moves, because the order
  // of the others may vary.
  ASSERT_EQ(started.size(), 4U);
  EXPECT_EQ(started.front(), "move");
  EXPECT_EQ(std::count(started.begin(), started.end(), "left down"), 1);
  EXPECT_EQ(std::count(started.begin(), started.end(), "move"), 3);
  record(1, PointerPhase::move, at + QPointF(60, 10));
  settle();
  // Once the drag has begun, an update adds exactly one move and no further press.
  EXPECT_EQ(sent(), [&] {
    Sent more = started;
    more.push_back("move");
    return more;
  }());
  record(1, PointerPhase::up, at + QPointF(60, 10));
  settle();
  EXPECT_EQ(sent().back(), "left up");
  EXPECT_FALSE(region->panActive());
}

TEST_F(RemoteTouchTest, InRelativeModeAPanSendsRelativeMovesAndNoButtons) {
  page->ffi()->inputModel->relativeModeOn.set(true);
  settle();
  // Cleared after settling, so anything sent by switching the mode is not counted as part of the
  // pan.
  standin::clearJournal();
  const QPointF at = image() + QPoint(100, 50);
  record(1, PointerPhase::down, at);
  record(1, PointerPhase::move, at + QPointF(40, 0));
  record(1, PointerPhase::move, at + QPointF(50, 5));
  record(1, PointerPhase::up, at + QPointF(50, 5));
  settle(300);
  const Sent got = sent();
  EXPECT_EQ(std::count(got.begin(), got.end(), "left down") +
                std::count(got.begin(), got.end(), "left up"),
            0);
  // How many relative moves arrive is left open; what matters is that the pan moves the pointer
  // without a button.
  EXPECT_GE(std::count(got.begin(), got.end(), "relative"), 1);
  page->ffi()->inputModel->relativeModeOn.set(false);
}

TEST_F(RemoteTouchTest, APinchSendsScaleStepsThenZeroAndALeftUp) {
  const QPointF centre = image() + QPoint(300, 150);
  record(1, PointerPhase::down, centre - QPointF(50, 0));
  record(2, PointerPhase::down, centre + QPointF(50, 0));
  // Past the slop: span 50 -> 75, scale 1.5.
  record(2, PointerPhase::move, centre + QPointF(100, 0));
  settle();
  standin::clearJournal();
  // Scale 1.5 -> 1.5123, then a change under 0.001.
  record(2, PointerPhase::move, centre + QPointF(101.23, 0));
  settle();
  record(2, PointerPhase::move, centre + QPointF(101.2335, 0));
  settle();
  EXPECT_EQ(sent(), (Sent{R"({"k":"touch","v":{"t":"scale","v":12}})"}));
  // Lifting one of the two fingers already ends the pinch: a scale of 0 closes it for the peer,
  // followed by the left up.
  record(2, PointerPhase::up, centre + QPointF(101.2335, 0));
  settle();
  EXPECT_EQ(sent(), (Sent{R"({"k":"touch","v":{"t":"scale","v":12}})",
                          R"({"k":"touch","v":{"t":"scale","v":0}})", "left up"}));
  record(1, PointerPhase::up, centre - QPointF(50, 0));
  settle(300);
}

TEST_F(RemoteTouchTest, ThreeFingersScrollOneStepPerFourPixels) {
  const QPointF at = image() + QPoint(200, 150);
  for (int f = 0; f < 3; ++f) record(f, PointerPhase::down, at + QPointF(40.0 * f, 0));
  // Sideways past the slop: the vertical drag starts without a step.
  record(0, PointerPhase::move, at + QPointF(120, 0));
  settle();
  standin::clearJournal();
  QPointF finger = at + QPointF(120, 0);
  // Each move of one finger moves the focal point by a third of it.
  const auto drag = [&](double focalDy) {
    finger += QPointF(0, 3 * focalDy);
    record(0, PointerPhase::move, finger);
    settle();
  };
  // A focal move of exactly 4 is not yet enough for a step.
  drag(4);
  EXPECT_EQ(sent(), Sent{});
  // Each drag of 10 gives one step, not two, so an update sends at most one here. The turn back by
  // 8 gives a step at once, so no earlier distance is left over to be used up first.
  for (int i = 0; i < 4; ++i) drag(10);
  drag(-8);
  EXPECT_EQ(sent(), (Sent{"wheel 1", "wheel 1", "wheel 1", "wheel 1", "wheel -1"}));
  for (int f = 0; f < 3; ++f)
    record(f, PointerPhase::up, f == 0 ? finger : at + QPointF(40.0 * f, 0));
  settle(300);
}

TEST_F(RemoteTouchTest, TwoFingersTappedTogetherRightClick) {
  const QPoint at = image() + QPoint(100, 50);
  // Both presses are chained into one sequence and so arrive in a single event, as do both lifts.
  QTest::touchEvent(root.get(), device)
      .press(0, region->mapTo(root.get(), at), root.get())
      .press(1, region->mapTo(root.get(), at + QPoint(40, 0)), root.get());
  QTest::touchEvent(root.get(), device)
      .release(0, region->mapTo(root.get(), at), root.get())
      .release(1, region->mapTo(root.get(), at + QPoint(40, 0)), root.get());
  // The right click waits until 300 ms after the lift, and no move is sent before it.
  settle(299);
  EXPECT_EQ(sent(), Sent{});
  settle(1);
  EXPECT_EQ(sent(), (Sent{"right down", "right up"}));
}

TEST_F(RemoteTouchTest, ACameraViewSendsNoScaleAndNoFinalUp) {
  auto* child = new QWidget;
  // A second region over the same session, with the camera flag set. record() goes through the
  // region pointer, so it is pointed here for this test and set back before this local object is
  // destroyed.
  common::RawTouchGestureDetectorRegion camera(*window, *page->ffi(), child, true, root.get());
  camera.setGeometry(page->imageView()->geometry());
  region = &camera;
  const QPointF centre = image() + QPoint(300, 150);
  record(1, PointerPhase::down, centre - QPointF(50, 0));
  record(2, PointerPhase::down, centre + QPointF(50, 0));
  record(2, PointerPhase::move, centre + QPointF(100, 0));
  record(2, PointerPhase::move, centre + QPointF(110, 0));
  record(2, PointerPhase::up, centre + QPointF(110, 0));
  record(1, PointerPhase::up, centre - QPointF(50, 0));
  settle(300);
  // The same kind of pinch on the normal region sends scale steps, a closing 0 and a left up; here
  // even the left up must be missing.
  EXPECT_EQ(sent(), Sent{});
  region = page->imageView()->touchRegion();
}

class AndroidTouchTest : public RemoteTouchTest {
 protected:
  const char* platform() const override { return "Android"; }
};

// For an Android peer the touch itself is the press: the left button goes down without any wait,
// stays down past the 500 ms where another peer would get a right click, and comes up only with
// the lift.
TEST_F(AndroidTouchTest, ATouchPressesTheLeftButtonAtOnceAndALongPressDragsWithIt) {
  const QPoint at = image() + QPoint(100, 50);
  QTest::touchEvent(root.get(), device).press(0, region->mapTo(root.get(), at), root.get());
  settle();
  EXPECT_EQ(sent(), (Sent{"move", "left down"}));
  settle(500);
  EXPECT_EQ(sent(), (Sent{"move", "left down"}));
  QTest::touchEvent(root.get(), device)
      .move(0, region->mapTo(root.get(), at + QPoint(30, 0)), root.get());
  settle();
  EXPECT_EQ(sent(), (Sent{"move", "left down", "move"}));
  QTest::touchEvent(root.get(), device)
      .release(0, region->mapTo(root.get(), at + QPoint(30, 0)), root.get());
  settle();
  EXPECT_EQ(sent(), (Sent{"move", "left down", "move", "left up"}));
}

}  // namespace
}  // namespace tellmora::desktop
