// The gesture arena and recognisers, scripted on the manual clock.
#include "common/widgets/gestures.h"

#include "bridge/testing/manual_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace tellmora::common {
namespace {

// Each test adds recognisers to one dispatcher, scripts fingers with down, move and up, advances
// time with wait, and compares the labels its callbacks push into seen. Time passes only through
// wait, so touches sent without one share the same millisecond and timeouts can be checked to the
// exact tick.
class GesturesTest : public ::testing::Test {
 protected:
  template <typename R>
  R& add() {
    // The dispatcher takes ownership, and the returned reference stays valid for the test because
    // moving the unique_ptr does not move the recogniser it points to.
    auto recognizer = std::make_unique<R>(dispatcher.context());
    R& ref = *recognizer;
    dispatcher.add(std::move(recognizer));
    return ref;
  }
  // The delta must be taken before the stored position is overwritten. A pointer's first record
  // gets a zero delta. Positions are kept after an up, so a reused number measures from its old
  // place: pointer 4 going down at 110 after an earlier touch at 201 carries a delta of -91.
  void send(int pointer, PointerPhase phase, QPointF at, int buttons = kPrimaryButton) {
    const auto last = positions.find(pointer);
    const QPointF delta = last == positions.end() ? QPointF() : at - last->second;
    positions[pointer] = at;
    dispatcher.handle(PointerRecord{pointer, phase, at, at, delta, buttons, PointerKind::touch});
  }
  void down(int p, QPointF at, int buttons = kPrimaryButton) {
    send(p, PointerPhase::down, at, buttons);
  }
  void move(int p, QPointF at) { send(p, PointerPhase::move, at); }
  // Lifts where the pointer was last seen, so the delta is zero. The pointer needs an earlier
  // down, or the lookup would insert one at the origin.
  void up(int p) { send(p, PointerPhase::up, positions[p]); }
  void wait(int ms) { clock.advance(ms); }

  // Must stay declared before the dispatcher, whose context keeps a reference to it.
  bridge::testing::ManualClock clock;
  GestureDispatcher dispatcher{clock};
  std::map<int, QPointF> positions;
  std::vector<std::string> seen;
};

TEST_F(GesturesTest, TheArenaGivesASweptPointerToItsFirstMemberUnlessHeld) {
  struct Member : GestureArenaMember {
    std::vector<std::string>& log;
    std::string name;
    Member(std::vector<std::string>& l, std::string n) : log(l), name(std::move(n)) {}
    void acceptGesture(int) override { log.push_back(name + "+"); }
    void rejectGesture(int) override { log.push_back(name + "-"); }
  };
  GestureArena arena;
  Member a(seen, "a"), b(seen, "b"), c(seen, "c");
  arena.add(1, &a);
  arena.add(1, &b);
  arena.close(1);
  arena.hold(1);
  // The sweep arrives while the arena is held, so nobody is told until the release. Then the first
  // to join wins, and the winner hears before the loser.
  arena.sweep(1);
  EXPECT_TRUE(seen.empty());
  arena.release(1);
  EXPECT_EQ(seen, (std::vector<std::string>{"a+", "b-"}));

  // An accept while open wins at the close; the last member not rejected wins.
  seen.clear();
  ArenaEntry early = arena.add(2, &a);
  ArenaEntry eager = arena.add(2, &b);
  // Only noted while the arena is open. At the close b wins although a joined first, and here the
  // loser is told before the winner.
  eager.accept();
  EXPECT_TRUE(seen.empty());
  arena.close(2);
  EXPECT_EQ(seen, (std::vector<std::string>{"a-", "b+"}));
  seen.clear();
  arena.add(3, &a);
  ArenaEntry leaving = arena.add(3, &b);
  arena.add(3, &c);
  arena.close(3);
  // Three members joined, so this rejection leaves two and no winner by default.
  leaving.reject();
  // Still undecided between a and c.
  EXPECT_EQ(seen, (std::vector<std::string>{"b-"}));
  (void)early;
}

TEST_F(GesturesTest, HoldTapMoveStartsOnAHeldSecondTouchAndIgnoresFarOrEarlyOnes) {
  auto& r = add<HoldTapMoveGestureRecognizer>();
  r.onHoldDragStart = [&](const DragDetails&) { seen.push_back("start"); };
  r.onHoldDragUpdate = [&](const DragDetails&) { seen.push_back("update"); };
  r.onHoldDragEnd = [&](const DragDetails&) { seen.push_back("end"); };
  r.onHoldDragCancel = [&] { seen.push_back("cancel"); };

  // Held 300 ms without moving beyond 18: the start, no update, then the end.
  down(1, {100, 100});
  wait(50);
  up(1);
  wait(50);
  down(2, {110, 100});
  // About 12.8 from the second touch's down point, so still within 18.
  move(2, {118, 110});
  wait(299);
  EXPECT_TRUE(seen.empty());
  wait(1);
  EXPECT_EQ(seen, (std::vector<std::string>{"start"}));
  // About 15.6 from the down point: still within the slop, so even after the start no update is
  // told.
  move(2, {120, 112});
  EXPECT_EQ(seen, (std::vector<std::string>{"start"}));
  up(2);
  EXPECT_EQ(seen, (std::vector<std::string>{"start", "end"}));
  // Longer than any timeout used here, so the next sequence begins from rest.
  wait(1000);

  // A second touch 101 away is not taken at all; one within 40 ms of the
  // first down, or with other buttons, starts over from that touch.
  for (const auto& [at, afterMs, buttons] : {std::tuple{QPointF(201, 100), 50, kPrimaryButton},
                                             std::tuple{QPointF(110, 100), 20, kPrimaryButton},
                                             std::tuple{QPointF(110, 100), 50, kSecondaryButton}}) {
    seen.clear();
    down(3, {100, 100});
    wait(10);
    up(3);
    // The offset counts from the first down, and 10 ms of it have already passed: 50 becomes a
    // wait of 40, 20 a wait of 10.
    wait(afterMs - 10);
    down(4, at, buttons);
    wait(300);
    // Counts only starts, because a cancel may be reported in these cases. The 300 ms wait is just
    // long enough for an accepted second touch to have started.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "start"), 0) << at.x() << " " << afterMs;
    up(4);
    wait(1000);
  }
}

TEST_F(GesturesTest, HoldTapMoveOfTwoFingersTogetherOnlyCancels) {
  auto& r = add<HoldTapMoveGestureRecognizer>();
  r.onHoldDragStart = [&](const DragDetails&) { seen.push_back("start"); };
  r.onHoldDragUpdate = [&](const DragDetails&) { seen.push_back("update"); };
  r.onHoldDragEnd = [&](const DragDetails&) { seen.push_back("end"); };
  r.onHoldDragCancel = [&] { seen.push_back("cancel"); };
  down(1, {100, 100});
  // The first finger is still down, so this is not a tap followed by a second touch.
  down(2, {150, 100});
  up(1);
  EXPECT_TRUE(seen.empty());
  up(2);
  // The loop below would pass on an empty list, so at least one cancel is required first. Their
  // number is left open.
  ASSERT_FALSE(seen.empty());
  for (const auto& s : seen) EXPECT_EQ(s, "cancel");
  // A second touch that moves beyond 18 starts at once and reports the move.
  seen.clear();
  wait(1000);
  down(3, {100, 100});
  wait(50);
  up(3);
  wait(50);
  down(4, {100, 100});
  // A distance of 19 is just past the slop, so this single move yields both the start and its
  // update without the 300 ms hold.
  move(4, {100, 119});
  EXPECT_EQ(seen, (std::vector<std::string>{"start", "update"}));
}

TEST_F(GesturesTest, TwoFingerTapComesAtTheWindowsEndForExactlyTwoFingers) {
  auto& r = add<DoubleFinerTapGestureRecognizer>();
  r.onDoubleFinerTapDown = [&](const TapDetails& d) {
    seen.push_back("down " + std::to_string(int(d.localPosition.x())));
  };
  r.onDoubleFinerTap = [&](const TapDetails&) { seen.push_back("tap"); };
  down(1, {10, 10});
  down(2, {50, 10});
  up(1);
  up(2);
  wait(299);
  // The down is told once, with the position of the second finger (x 50), not the first (x 10).
  EXPECT_EQ(seen, (std::vector<std::string>{"down 50"}));
  wait(1);
  EXPECT_EQ(seen, (std::vector<std::string>{"down 50", "tap"}));

  const struct {
    int fingers;
    bool lift;
  } none[] = {{3, true}, {2, false}, {1, true}};
  // Three fingers, two that stay down past the window, and a single finger must each give no tap.
  for (const auto& c : none) {
    seen.clear();
    for (int f = 0; f < c.fingers; ++f) down(10 + f, {10.0 + 40 * f, 10});
    if (c.lift) {
      for (int f = 0; f < c.fingers; ++f) up(10 + f);
    }
    wait(300);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "tap"), 0) << c.fingers;
    // Fingers left down are lifted only after the check, so the next case starts with none on the
    // surface.
    if (!c.lift) {
      for (int f = 0; f < c.fingers; ++f) up(10 + f);
    }
    wait(500);
  }
}

TEST_F(GesturesTest, FingerCountsSwitchStatesWithTheirWaits) {
  auto& r = add<CustomTouchGestureRecognizer>();
  r.onOneFingerPanStart = [&](const DragDetails&) { seen.push_back("pan start"); };
  r.onOneFingerPanUpdate = [&](const DragDetails&) { seen.push_back("pan"); };
  r.onOneFingerPanEnd = [&](const DragDetails&) { seen.push_back("pan end"); };
  r.onTwoFingerScaleStart = [&](const ScaleDetails&) { seen.push_back("scale start"); };
  r.onTwoFingerScaleUpdate = [&](const ScaleDetails&) { seen.push_back("scale"); };
  r.onTwoFingerScaleEnd = [&](const ScaleDetails&) { seen.push_back("scale end"); };
  r.onThreeFingerVerticalDragUpdate = [&](const DragDetails&) { seen.push_back("three"); };

  down(1, {100, 100});
  // A move of 40 passes the pan slop of 36, so it is enough on its own.
  move(1, {100, 140});
  // From rest: the pan starts with its first update.
  EXPECT_EQ(seen, (std::vector<std::string>{"pan start", "pan"}));
  EXPECT_EQ(r.state(), GestureState::oneFingerPan);
  down(2, {200, 100});
  down(3, {300, 100});
  // Drops whatever the added fingers caused, leaving only the effect of the next move.
  seen.clear();
  move(1, {100, 150});
  // Three fingers: at once.
  EXPECT_EQ(r.state(), GestureState::threeFingerVerticalDrag);
  EXPECT_EQ(seen.back(), "three");
  up(3);
  seen.clear();
  move(1, {100, 160});
  wait(199);
  move(1, {100, 170});
  // Back to two waits for 200 ms without updates; meanwhile three-finger updates.
  EXPECT_EQ(seen, (std::vector<std::string>{"three", "three"}));
  // The second move came 199 ms after the first, so 200 ms more completes the wait whichever of
  // the two it is counted from.
  wait(200);
  EXPECT_EQ(r.state(), GestureState::twoFingerScale);
  move(2, {240, 100});
  EXPECT_EQ(seen.back(), "scale");
  up(2);
  up(1);
  EXPECT_EQ(seen.back(), "scale end");
  // The scale end has already been told, but the state outlasts it: still two-finger at 199 ms,
  // none at 200.
  wait(199);
  EXPECT_EQ(r.state(), GestureState::twoFingerScale);
  wait(1);
  EXPECT_EQ(r.state(), GestureState::none);
  EXPECT_EQ(gestureStateText(r.state()), QStringLiteral("GestureState.none"));
}

}  // namespace
}  // namespace tellmora::common
