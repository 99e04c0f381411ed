#include "input/held_keys.h"

#include <gtest/gtest.h>

#include "input/virtual_key_codes.h"
#include "platform/event_marker.h"
#include "platform/stand_in_platform.h"
#include "platform/system_platform.h"

namespace zel::input {
namespace {

using std::chrono::milliseconds;

class HeldKeysTest : public ::testing::Test {
 protected:
  // Key codes of the key-ups posted so far.
  std::vector<std::uint16_t> released() {
    // Type and marker are checked on the way, so a test that compares only codes also proves that
    // nothing but marked key-ups was posted. The list is cumulative: later calls in a test still
    // contain the earlier keys.
    std::vector<std::uint16_t> codes;
    for (const auto& posted : p.posted()) {
      EXPECT_EQ(posted.event.type, platform::kEventKeyUp);
      EXPECT_EQ(posted.event.integer_field(platform::kEventSourceUserData),
                platform::kProgramEventMarker);
      codes.push_back(posted.event.key_code);
    }
    return codes;
  }

  platform::StandInPlatform p;
  KeyInjectorCell injector{p};
  EventSimulator simulator{p};
  // Must stay below the platform, injector and simulator: members are built in declaration order
  // and this one takes references to all three.
  HeldKeys keys{p, injector, simulator};
};

TEST_F(HeldKeysTest, EmptyRecordQueuesNothing) {
  keys.fix_key_down_timeout(false);
  keys.fix_key_down_timeout(true);
  EXPECT_EQ(p.pending_main_work(), 0u);
}

TEST_F(HeldKeysTest, KeysHeldSixMinutesAreReleasedOnceThroughTheMainQueue) {
  keys.set_key_held(HeldKeyCode{1}, true);  // Alt
  p.advance(milliseconds(1000));
  keys.set_key_held(HeldKeyCode{23}, true);  // Meta, a second younger

  // 1000 + 358'999 puts Alt at 359'999 ms, one short of six minutes, so nothing may expire yet.
  p.advance(milliseconds(359'999 - 1000));
  keys.fix_key_down_timeout(false);
  EXPECT_EQ(keys.held_count(), 2u);
  EXPECT_EQ(p.pending_main_work(), 0u);

  // Alt is now exactly 360'000 ms old, which already counts as expired. Meta is at 359'000 ms and
  // stays.
  p.advance(milliseconds(1));
  keys.fix_key_down_timeout(false);
  EXPECT_FALSE(keys.is_held(HeldKeyCode{1}));
  EXPECT_TRUE(keys.is_held(HeldKeyCode{23}));
  EXPECT_TRUE(released().empty());   // queued, not yet run
  keys.fix_key_down_timeout(false);  // a second pass finds it gone
  p.drain_main_queue();
  EXPECT_EQ(released(), std::vector<std::uint16_t>{vk::Option});

  p.advance(milliseconds(1000));
  keys.fix_key_down_timeout(false);
  p.drain_main_queue();
  EXPECT_EQ(released(), (std::vector<std::uint16_t>{vk::Option, vk::Command}));
  EXPECT_EQ(keys.held_count(), 0u);
}

TEST_F(HeldKeysTest, PressingAgainRestartsTheClockAndReleasingForgets) {
  keys.set_key_held(HeldKeyCode{29}, true);
  p.advance(milliseconds(300'000));
  keys.set_key_held(HeldKeyCode{29}, true);
  keys.set_key_held(HeldKeyCode{30}, true);
  keys.set_key_held(HeldKeyCode{30}, false);
  // Key 29 is 400'000 ms past its first press but only 100'000 past its second, so it stays. Key
  // 30 left the record on release without queuing anything.
  p.advance(milliseconds(100'000));
  keys.fix_key_down_timeout(false);
  EXPECT_EQ(keys.held_count(), 1u);
  EXPECT_EQ(p.pending_main_work(), 0u);
}

TEST_F(HeldKeysTest, ForcedPassReleasesEveryKeyExactlyOnce) {
  keys.set_key_held(HeldKeyCode{1}, true);
  keys.set_key_held(HeldKeyCode{45}, true);        // Alt as well
  keys.set_key_held(HeldKeyCode{75}, true);        // RightAlt
  keys.set_key_held(HeldKeyCode{9999}, true);      // above the limit: forgotten, no key-up
  keys.set_key_held(HeldKeyCode{76}, true);        // not in the table: the same
  keys.set_key_held(RawPlatformKey{1, 36}, true);  // another platform's key: fails silently
  keys.set_key_held(HeldKeyCode{43}, true);        // Cancel: no code, goes out as 65535
  // Far below six minutes, so only the forced flag can release these keys.
  p.advance(milliseconds(5));

  keys.fix_key_down_timeout(true);
  keys.fix_key_down_timeout(true);
  EXPECT_EQ(keys.held_count(), 0u);
  // Each of the seven recorded keys queues one piece of work, even the three that end without a
  // key-up. The second forced pass finds an empty record and adds none.
  EXPECT_EQ(p.pending_main_work(), 7u);
  p.drain_main_queue();
  // The order follows the key codes 1, 43, 45, 75, not the order of pressing: Cancel was recorded
  // last but comes second.
  EXPECT_EQ(released(),
            (std::vector<std::uint16_t>{vk::Option, vk::kNoKey, vk::Option, vk::RightOption}));
}

TEST_F(HeldKeysTest, RawMacKeysGoThroughTheSimulator) {
  keys.set_key_held(RawPlatformKey{kRawKeyKindMac, vk::Return}, true);
  keys.fix_key_down_timeout(true);
  p.drain_main_queue();
  EXPECT_TRUE(p.posted().empty());  // posting is off in this process

  const auto source = p.create_event_source(platform::EventSourceState::Private);
  ASSERT_TRUE(simulator.enable_posting(platform::EventTapLocation::HID, source));
  // Recorded again because the forced pass took the first entry away. The single event below shows
  // that the earlier key-up was dropped, not kept until posting was enabled.
  keys.set_key_held(RawPlatformKey{kRawKeyKindMac, vk::Return}, true);
  keys.fix_key_down_timeout(true);
  p.drain_main_queue();
  ASSERT_EQ(p.posted().size(), 1u);
  EXPECT_EQ(p.posted()[0].event.key_code, vk::Return);
  EXPECT_EQ(p.posted()[0].event.type, platform::kEventKeyUp);
}

TEST_F(HeldKeysTest, InjectorWithoutEventSourcePostsNothing) {
  // Has to come before the first key-up runs, because the cell creates its injector, event source
  // included, at first use and then keeps it.
  p.set_event_source_creation_fails(platform::EventSourceState::CombinedSession, true);
  keys.set_key_held(HeldKeyCode{1}, true);
  keys.fix_key_down_timeout(true);
  p.drain_main_queue();
  EXPECT_TRUE(p.posted().empty());
  EXPECT_EQ(keys.held_count(), 0u);
}

TEST_F(HeldKeysTest, ExitPassRunsOnceAndItsKeyUpsHappenBeforeItReturns) {
  keys.set_key_held(HeldKeyCode{4}, true);  // Control
  fix_key_down_timeout_at_exit(keys);
  EXPECT_EQ(released(), std::vector<std::uint16_t>{vk::Control});
  EXPECT_EQ(p.pending_main_work(), 0u);

  // A second exit pass on the same record does nothing: the key stays held and the count of posted
  // events stays at one.
  keys.set_key_held(HeldKeyCode{4}, true);
  fix_key_down_timeout_at_exit(keys);
  EXPECT_TRUE(keys.is_held(HeldKeyCode{4}));
  EXPECT_EQ(released().size(), 1u);
}

// The objects the service itself uses: the key-up happens before the exit step returns.
TEST(HeldKeysProcess, ExitPassReleasesThroughTheProcessPlatform) {
  auto& system = dynamic_cast<platform::StandInPlatform&>(platform::system_platform());
  set_key_held(HeldKeyCode{29}, true);  // Shift
  fix_key_down_timeout_at_exit();
  EXPECT_EQ(system.pending_main_work(), 0u);
  const auto posted = system.posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].event.key_code, vk::Shift);
  EXPECT_EQ(posted[0].event.type, platform::kEventKeyUp);
  EXPECT_EQ(posted[0].event.integer_field(platform::kEventSourceUserData),
            platform::kProgramEventMarker);
}

TEST(ControlKeyTable, MapsCodesToInjectorKeys) {
  EXPECT_EQ(control_key(1), NamedKey::Alt);
  EXPECT_EQ(control_key(45), NamedKey::Alt);
  EXPECT_EQ(control_key(23), NamedKey::Meta);
  EXPECT_EQ(control_key(32), NamedKey::UpArrow);
  EXPECT_EQ(control_key(33), NamedKey::Numpad0);
  EXPECT_EQ(control_key(62), NamedKey::Scroll);
  EXPECT_EQ(control_key(75), NamedKey::RightAlt);
  EXPECT_EQ(control_key(0), std::nullopt);
  EXPECT_EQ(control_key(76), std::nullopt);
  // Nothing maps to Command, Super or Windows.
  for (std::uint64_t code = 1; code <= 75; ++code) {
    const auto key = control_key(code);
    // Also proves that the table has no gap between 1 and 75. It has to be an ASSERT, since the
    // lines below dereference the optional.
    ASSERT_TRUE(key) << code;
    EXPECT_NE(*key, NamedKey::Command);
    EXPECT_NE(*key, NamedKey::Super);
    EXPECT_NE(*key, NamedKey::Windows);
  }
}

}  // namespace
}  // namespace zel::input
