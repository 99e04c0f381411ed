// Whether local controls can and should be blocked, on the manual clock.
#include "common/input_block.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "common/helpers.h"
#include "common/testing/core_window_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace tellmora::common {
namespace {

using bridge::testing::await;
using bridge::testing::ManualClock;
using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using testing::CoreWindowTest;

// The core's answer outranks the options: "true" gives false even with mode "view", and "false"
// gives true even with "full" and "Y". The other rows answer "" or "maybe", which leaves the
// decision to the options.
TEST_F(CoreWindowTest, CanBeBlockedFromControlPermissionsElseAccessMode) {
  auto& ctx = window();
  struct Row {
    const char* common;
    const char* mode;
    const char* allowModify;
    bool expected;
  };
  // The letter case of the modify option counts: with mode "", "Y" gives false but "y" gives true.
  // Mode "custom" behaves like "".
  const Row rows[] = {
      {"true", "view", "", false}, {"true", "", "", false},  {"false", "full", "Y", true},
      {"", "view", "Y", true},     {"", "full", "", false},  {"", "", "", true},
      {"", "", "Y", false},        {"", "", "y", true},      {"", "custom", "Y", false},
      {"", "custom", "N", true},   {"maybe", "", "N", true},
  };
  for (const auto& row : rows) {
    standin::setRemoteModifyAnswer(row.common);
    standin::setOption(standin::OptionStore::Machine, "access-mode", row.mode);
    standin::setOption(standin::OptionStore::Machine, "allow-remote-config-modification",
                       row.allowModify);
    EXPECT_EQ(await(canBeBlocked(ctx)), row.expected)
        << "common '" << row.common << "' mode '" << row.mode << "' allow '" << row.allowModify
        << "'";
  }
}

class ShouldBeBlocked : public CoreWindowTest {
 protected:
  void SetUp() override {
    CoreWindowTest::SetUp();
    // The tests hand this clock to the window, so wall time and the late timer move only when a
    // test advances it.
    clock = std::make_shared<ManualClock>();
  }
  void setMouseTime(double ms) {
    standin::LocalSystem local;
    local.mouseTime = ms;
    standin::setLocalSystem(local);
  }
  std::shared_ptr<ManualClock> clock;
};

TEST_F(ShouldBeBlocked, RecentMouseInputWithin120msBlocks) {
  auto& ctx = window(false, clock);
  struct Row {
    double offsetFromT0;  // mouse time minus t0
    bool expected;
  };
  // The rule is t0 minus mouse time below 120: offset -119 gives 119 and blocks, -120 gives 120
  // and does not, 300 gives -300 and blocks.
  const Row rows[] = {{-50, true},    {-119, true}, {-120, false},
                      {-5000, false}, {0, true},    {300, true}};
  for (const auto& row : rows) {
    // Read anew per row, because the row before moved the clock on by 120 ms. The clock stands
    // still until the call, so shouldBeBlocked takes the same t0.
    const qint64 t0 = wallTimeMs(ctx);
    setMouseTime(static_cast<double>(t0) + row.offsetFromT0);
    // Starts at the opposite of the expected value; otherwise a flag that was not written would
    // pass.
    Observable<bool> block(!row.expected);
    standin::clearJournal();
    await(shouldBeBlocked(ctx, block, false));
    EXPECT_EQ(calls("main_check_mouse_time"), 1);

    clock->advance(kMouseTimeWindowMs - 1);
    pumpPending();
    EXPECT_EQ(calls("main_get_mouse_time"), 0);
    EXPECT_EQ(block(), !row.expected);

    clock->advance(1);
    EXPECT_TRUE(pumpUntil([&] { return block() == row.expected; })) << row.offsetFromT0;
    EXPECT_EQ(calls("main_get_mouse_time"), 1);
  }
}

TEST_F(ShouldBeBlocked, CheckThatForbidsBlockingClearsTheFlagAtOnce) {
  auto& ctx = window(false, clock);
  setMouseTime(static_cast<double>(wallTimeMs(ctx)));
  standin::setRemoteModifyAnswer("true");
  Observable<bool> block(true);
  await(shouldBeBlocked(ctx, block, true));
  EXPECT_FALSE(block());
  EXPECT_EQ(calls("main_check_mouse_time"), 0);

  // Allowed: the test runs as without a check.
  standin::setRemoteModifyAnswer("false");
  // The mouse time equals t0 and the clock has not moved, so the difference is 0 and the flag
  // cleared above must turn true.
  await(shouldBeBlocked(ctx, block, true));
  EXPECT_EQ(calls("main_check_mouse_time"), 1);
  clock->advance(kMouseTimeWindowMs);
  EXPECT_TRUE(pumpUntil([&] { return block(); }));
}

TEST_F(ShouldBeBlocked, LateTimerNeverWritesAFlagThatIsGone) {
  auto& ctx = window(false, clock);
  setMouseTime(static_cast<double>(wallTimeMs(ctx)));

  // Gone before the timer fires: the core is not even asked.
  auto block = std::make_unique<Observable<bool>>(false);
  await(shouldBeBlocked(ctx, *block, false));
  block.reset();
  clock->advance(kMouseTimeWindowMs);
  pumpPending();
  EXPECT_EQ(calls("main_get_mouse_time"), 0);

  // Gone while the core's answer is on its way.
  standin::delayReplies("main_get_mouse_time");
  block = std::make_unique<Observable<bool>>(false);
  await(shouldBeBlocked(ctx, *block, false));
  clock->advance(kMouseTimeWindowMs);
  ASSERT_TRUE(pumpUntil([] { return standin::delayedCount() == 1; }));
  block.reset();
  // No expectation follows the release: the point is that the reply is handled without touching
  // the destroyed flag.
  standin::releaseDelayed();
  pumpPending();
}

TEST_F(ShouldBeBlocked, LateTimerGoesWithTheWindow) {
  auto& ctx = window(false, clock);
  Observable<bool> block(false);
  const auto before = clock->pendingTimers();
  await(shouldBeBlocked(ctx, block, false));
  // Compared with a count taken before the call, since the window may have timers of its own;
  // closing it may remove those too.
  EXPECT_EQ(clock->pendingTimers(), before + 1);
  closeWindows();
  EXPECT_LE(clock->pendingTimers(), before);
  clock->advance(kMouseTimeWindowMs);
  pumpPending();
  EXPECT_FALSE(block());
}

}  // namespace
}  // namespace tellmora::common
