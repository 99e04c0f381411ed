// The injectable clock: manual time for tests, real time over one QTimer.
#include "bridge/clock.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"

#include <gtest/gtest.h>

#include <QObject>

#include <memory>
#include <string>
#include <vector>

namespace tellmora::bridge {
namespace {

using testing::ManualClock;

TEST(ManualClock, FiresDueTimersInTimeOrderEachAtItsOwnTime) {
  ManualClock clock;
  std::vector<std::string> fired;
  auto log = [&](const char* name) {
    // The name is copied because log's parameter is gone when the timer fires; the clock is read
    // at firing, so each entry records its own run time.
    return [&fired, &clock, name] { fired.push_back(name + std::to_string(clock.nowMs())); };
  };
  auto late = clock.singleShot(30, nullptr, log("late@"));
  auto early = clock.singleShot(10, nullptr, log("early@"));
  auto tie = clock.singleShot(10, nullptr, log("tie@"));
  auto tick = clock.periodic(12, nullptr, log("tick@"));
  clock.advance(9);
  EXPECT_TRUE(fired.empty());
  // This brings the clock to exactly 30, so the timer due at 30 still counts, while the third
  // tick, due at 36, stays out.
  clock.advance(21);
  EXPECT_EQ(fired,
            (std::vector<std::string>{"early@10", "tie@10", "tick@12", "tick@24", "late@30"}));
  EXPECT_EQ(clock.nowMs(), 30);
  EXPECT_FALSE(late.isActive());
  EXPECT_TRUE(tick.isActive());
}

TEST(ManualClock, ACancelledOrDroppedTimerNeverFires) {
  ManualClock clock;
  int runs = 0;
  auto cancelled = clock.singleShot(5, nullptr, [&] { ++runs; });
  cancelled.cancel();
  {
    // The handle dies with this block, which cancels the timer just as cancel() does.
    auto dropped = clock.periodic(5, nullptr, [&] { ++runs; });
  }
  TimerHandle self;
  self = clock.periodic(5, nullptr, [&] {
    ++runs;
    self.cancel();  // a timer may stop itself while it runs
  });
  // Ten runs of 5 ms would fit in here, yet only the first happens. Its callback erases its own
  // entry while running, which works because fireNext() holds the function through a shared
  // pointer.
  clock.advance(50);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ManualClock, ATimerOfAGoneContextNeverFires) {
  testing::testApp();
  ManualClock clock;
  int runs = 0;
  auto context = std::make_unique<QObject>();
  auto single = clock.singleShot(5, context.get(), [&] { ++runs; });
  auto repeating = clock.periodic(5, context.get(), [&] { ++runs; });
  context.reset();
  clock.advance(20);
  EXPECT_EQ(runs, 0);
  // The gone context does not remove the entry by itself; fireNext() drops it, without a call,
  // when it falls due at 5.
  EXPECT_FALSE(repeating.isActive());
}

TEST(ManualClock, DelayCompletesWhenDueAndTimersAddedOnTheWayFire) {
  ManualClock clock;
  auto wait = clock.delay(100);
  TimerHandle chained;
  auto first = clock.singleShot(
      10, nullptr, [&] { chained = clock.singleShot(10, nullptr, [&] { clock.nowMs(); }); });
  // The chained timer is made while the clock stands at 10, so it is due at 20, inside this same
  // advance.
  clock.advance(99);
  EXPECT_FALSE(wait.isReady());
  EXPECT_FALSE(chained.isActive());  // fired at 20
  clock.advance(1);
  EXPECT_TRUE(wait.isReady());
}

// Both parameters are references, so the coroutine must not resume after either is gone.
Task<void> waitThenMark(Clock& clock, bool& resumed) {
  Task<void> wait = clock.delay(50);
  co_await std::move(wait);
  resumed = true;
}

TEST(ManualClock, ADelayOutlivedByItsClockDropsTheWaitingCoroutine) {
  bool resumed = false;
  // Declared outside the block so that the task outlives the clock it waits on.
  Task<void> task;
  {
    ManualClock clock;
    task = waitThenMark(clock, resumed);
  }
  EXPECT_FALSE(resumed);
  EXPECT_FALSE(task.isReady());
}

TEST(SystemClock, RunsTimersOnTheEventLoopInDueOrder) {
  testing::testApp();
  SystemClock clock;
  std::vector<int> fired;
  // Armed later but due first. The gap is wide enough that no pause between
  // the two lines makes the first-armed timer really due first.
  auto second = clock.singleShot(50, nullptr, [&] { fired.push_back(2); });
  auto first = clock.singleShot(0, nullptr, [&] { fired.push_back(1); });
  // Due after both timers and made last, so once it is ready both have already run.
  auto wait = clock.delay(51);
  ASSERT_TRUE(testing::pumpUntil([&] { return wait.isReady(); }));
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
  EXPECT_GE(clock.nowMs(), 51);
}

}  // namespace
}  // namespace tellmora::bridge
