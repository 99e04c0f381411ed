#include "platform/stand_in_platform.h"

#include "platform/system_platform.h"

#include <gtest/gtest.h>

#include <thread>

namespace zel::platform {
namespace {

using std::chrono::milliseconds;

TEST(StandInMainQueue, RunsWorkInDueOrderAtItsOwnTime) {
  StandInPlatform p;
  std::vector<std::pair<int, std::int64_t>> ran;
  p.dispatch_after_main(milliseconds(300), [&] { ran.emplace_back(3, p.now_ms()); });
  p.dispatch_after_main(milliseconds(100), [&] {
    ran.emplace_back(1, p.now_ms());
    // Queued while running: due at 100 + 50.
    p.dispatch_after_main(milliseconds(50), [&] { ran.emplace_back(2, p.now_ms()); });
  });
  std::vector<std::int64_t> wakeups;
  // Set after the two delayed items are queued, so their 300 and 100 never show up in `wakeups`;
  // only later queueing reports its delay.
  p.set_main_queue_wakeup([&](milliseconds due_in) { wakeups.push_back(due_in.count()); });
  p.dispatch_async_main([&] { ran.emplace_back(0, p.now_ms()); });
  EXPECT_EQ(wakeups, std::vector<std::int64_t>{0});

  p.drain_main_queue();
  ASSERT_EQ(ran.size(), 1u);
  // Stops 1 ms short of the last item. The item due at 100 queues another for 150, which still
  // falls inside this one call, so both run and each reads its own due time from the clock.
  p.advance(milliseconds(299));
  EXPECT_EQ(ran, (std::vector<std::pair<int, std::int64_t>>{{0, 0}, {1, 100}, {2, 150}}));
  EXPECT_EQ(wakeups, (std::vector<std::int64_t>{0, 50}));
  p.advance(milliseconds(1));
  ASSERT_EQ(ran.size(), 4u);
  EXPECT_EQ(ran.back(), std::make_pair(3, std::int64_t{300}));
  EXPECT_EQ(p.pending_main_work(), 0u);
}

TEST(StandInMainQueue, SyncFromAnotherThreadRunsOnTheMainThread) {
  StandInPlatform p;
  std::thread::id ran_on;
  std::atomic<bool> done{false};
  std::thread other([&] {
    p.dispatch_sync_main([&] { ran_on = std::this_thread::get_id(); });
    done = true;
  });
  // Must come before the join: the other thread waits in `dispatch_sync_main` until this thread
  // runs its work, so joining first would deadlock.
  p.serve_main_queue_until([&] { return done.load(); });
  other.join();
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  // On the main thread itself the work runs at once.
  bool inline_ran = false;
  p.dispatch_sync_main([&] { inline_ran = true; });
  EXPECT_TRUE(inline_ran);
}

TEST(StandInEventTap, SeesOnlyMaskedEventsWhileEnabledOnTheRunLoop) {
  StandInPlatform p;
  int seen = 0;
  // The callback counts the event, then returns false to drop it, which makes
  // `inject_hardware_event` return false.
  const auto tap = p.create_event_tap(EventTapRequest{.mask = event_mask_bit(kEventKeyDown)},
                                      [&](EventType, const Event&) { return ++seen, false; });
  const auto source = p.create_run_loop_source(tap);
  Event key{.type = kEventKeyDown};
  Event flags{.type = kEventFlagsChanged};

  EXPECT_TRUE(p.inject_hardware_event(key));  // not enabled yet
  p.add_run_loop_source(source);
  p.enable_event_tap(tap, true);
  EXPECT_FALSE(p.inject_hardware_event(key));
  // The mask holds only key-down, so this event passes without reaching the callback and `seen`
  // stays at 1.
  EXPECT_TRUE(p.inject_hardware_event(flags));
  EXPECT_EQ(seen, 1);

  p.remove_run_loop_source(source);
  p.release_run_loop_source(source);
  p.release_event_tap(tap);
  EXPECT_TRUE(p.inject_hardware_event(key));
  EXPECT_EQ(p.live_taps(), 0u);
}

TEST(StandInKeyLayout, TranslatesThroughItsLayoutBytes) {
  StandInPlatform p;
  p.set_input_source(
      InputSourceKind::CurrentKeyboard,
      StandInLayout{.id = "com.example.two", .keys = {{0, u"q"}, {127, u"\U0001F600"}}});
  auto source = p.copy_input_source(InputSourceKind::CurrentKeyboard);
  auto data = p.unicode_key_layout_data(source);
  ASSERT_TRUE(data);
  std::uint32_t dead = 0;
  EXPECT_EQ(p.translate_key(*data, 0, kKeyActionDisplay, 0, 40, 0, dead, 4).units, u"q");
  // One key may yield several UTF-16 units: this character is a surrogate pair, two units within
  // the limit of 4.
  EXPECT_EQ(p.translate_key(*data, 127, kKeyActionDisplay, 0, 40, 0, dead, 4).units, u"\U0001F600");
  EXPECT_EQ(p.translate_key(*data, 5, kKeyActionDisplay, 0, 40, 0, dead, 4).units, u"");
  EXPECT_NE(
      p.translate_key(std::vector<std::uint8_t>{1, 2}, 0, kKeyActionDisplay, 0, 40, 0, dead, 4)
          .status,
      0);
  EXPECT_EQ(p.copy_input_source(InputSourceKind::CurrentKeyboardLayout), nullptr);
}

TEST(SystemPlatform, ItsMainThreadIsTheProcessMainThread) {
  Platform& p = system_platform();
  EXPECT_TRUE(p.is_main_thread());
  // Starts as true so that the check fails unless the thread really writes false; the join makes
  // that write visible here.
  bool other_is_main = true;
  std::thread([&] { other_is_main = p.is_main_thread(); }).join();
  EXPECT_FALSE(other_is_main);
}

}  // namespace
}  // namespace zel::platform
