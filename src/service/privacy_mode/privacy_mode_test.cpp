#include "privacy_mode/privacy_mode.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/stand_in_platform.h"

namespace zel::privacy_mode {
namespace {

// Counts every attempt, including failed ones, but changes its active state on success alone.
// Tests can also write the active field directly to imitate a layer that went off by itself.
class FakeSwitch final : public NativePrivacySwitch {
 public:
  bool set_privacy_mode(bool on) override {
    (on ? on_calls : off_calls)++;
    const bool ok = on ? on_result : off_result;
    if (ok) active = on;
    return ok;
  }
  bool privacy_mode_active() override { return active; }

  bool on_result = true;
  bool off_result = true;
  bool active = false;
  int on_calls = 0;
  int off_calls = 0;
};

enum class Op { On, Off, CheckOn, CheckOff };

// One row of the table: the state before, one call, and what must hold afterwards. native_calls
// adds on and off attempts made by that call, leaving out setup and destruction.
struct OwnerCase {
  const char* name;
  ConnId owner;  // owner before the call
  Op op;
  ConnId conn;
  bool native_ok;
  std::string error;          // empty: success
  std::optional<bool> value;  // for On and CheckOn
  ConnId owner_after;
  int native_calls;
};

class OwnerRules : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(OwnerRules, MatchTheTable) {
  const auto& c = GetParam();
  FakeSwitch native;
  {
    MacPrivacyMode mode(PRIVACY_MODE_DEFAULT_KEY, native);
    // The owner is set up through the real call while the fake still succeeds, so its active flag
    // agrees with the owner. Otherwise the first query would forget the owner.
    if (c.owner != 0) {
      ASSERT_TRUE(mode.turn_on_privacy(c.owner).ok());
    }
    // Reset after the setup, so that the counts and the forced result apply to the tested call
    // alone.
    native.on_calls = native.off_calls = 0;
    native.on_result = native.off_result = c.native_ok;

    std::string error;
    std::optional<bool> value;
    switch (c.op) {
      case Op::On: {
        auto r = mode.turn_on_privacy(c.conn);
        error = r.error();
        // Read on success alone, because value() throws when the result holds an error. A failed
        // call thus leaves the optional empty, as the table expects.
        if (r.ok()) value = r.value();
        break;
      }
      case Op::Off:
        error = mode.turn_off_privacy(c.conn, std::nullopt).error();
        break;
      case Op::CheckOn: {
        auto r = mode.check_privacy_on(c.conn);
        error = r.error();
        if (r.ok()) value = r.value();
        break;
      }
      case Op::CheckOff:
        error = mode.check_privacy_off(c.conn).error();
        break;
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(value, c.value);
    // Asking for the owner reads the native state but does not switch it, so the call count
    // checked next is not disturbed.
    EXPECT_EQ(mode.privacy_owner(), c.owner_after);
    EXPECT_EQ(native.on_calls + native.off_calls, c.native_calls);
    // Cleared just before the scope ends, so the count checked after it belongs to the destructor.
    // It is 1 even in rows where the native switch fails, since the fake counts before it decides.
    native.off_calls = 0;
  }
  // Destruction switches the native layer off.
  EXPECT_EQ(native.off_calls, 1);
}

const std::string kNone;

// Rows with 0 native calls prove that a refusal, a check or a repeated turn-on is settled from the
// owner id. OffWhenFree expects 1, because turning off reaches the native layer even with no
// owner. OffNativeFails keeps owner 5, since the fake stays active and the id is cleared only
// after success.
INSTANTIATE_TEST_SUITE_P(
    Cases, OwnerRules,
    ::testing::Values(
        OwnerCase{"OnWhenFree", 0, Op::On, 5, true, kNone, true, 5, 1},
        OwnerCase{"OnAgainBySameOwner", 5, Op::On, 5, true, kNone, true, 5, 0},
        OwnerCase{"OnByAnother", 5, Op::On, 6, true, std::string(kErrOccupied), {}, 5, 0},
        OwnerCase{"OnNativeFails", 0, Op::On, 5, false, std::string(kErrTurnOn), {}, 0, 1},
        // Nobody cannot own the mode: refused before anything native.
        OwnerCase{"OnForNobody", 0, Op::On, 0, true, std::string(kErrTurnOn), {}, 0, 0},
        OwnerCase{"OnForNobodyWhileOwned", 5, Op::On, 0, true, std::string(kErrTurnOn), {}, 5, 0},
        OwnerCase{"OffByAnother", 5, Op::Off, 6, true, std::string(kErrNotOwner), {}, 5, 0},
        OwnerCase{"OffByOwner", 5, Op::Off, 5, true, kNone, {}, 0, 1},
        OwnerCase{"OffByNobody", 5, Op::Off, 0, true, kNone, {}, 0, 1},
        OwnerCase{"OffWhenFree", 0, Op::Off, 5, true, kNone, {}, 0, 1},
        OwnerCase{"OffNativeFails", 5, Op::Off, 5, false, std::string(kErrTurnOff), {}, 5, 1},
        OwnerCase{"CheckOnWhenFree", 0, Op::CheckOn, 3, true, kNone, false, 0, 0},
        OwnerCase{"CheckOnByOwner", 5, Op::CheckOn, 5, true, kNone, true, 5, 0},
        OwnerCase{"CheckOnByAnother", 5, Op::CheckOn, 3, true, std::string(kErrOccupied), {}, 5, 0},
        OwnerCase{
            "CheckOffByAnother", 5, Op::CheckOff, 3, true, std::string(kErrNotOwner), {}, 5, 0},
        OwnerCase{"CheckOffByNobody", 5, Op::CheckOff, 0, true, kNone, {}, 5, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Covers the two ways the owner is lost without a successful turn_off_privacy: a forced clear, and
// a native layer found inactive.
TEST(MacPrivacyMode, ClearAlwaysFreesTheModeAndAShutdownBehindItsBackReadsAsOff) {
  FakeSwitch native;
  MacPrivacyMode mode(PRIVACY_MODE_DEFAULT_KEY, native);
  ASSERT_TRUE(mode.turn_on_privacy(5).ok());
  // The fake stays active after this failed switch-off, so the owner reading 0 comes from
  // clear_privacy itself and not from the check of the native state.
  native.off_result = false;
  mode.clear_privacy();
  EXPECT_EQ(mode.privacy_owner(), 0);

  native.off_result = true;
  ASSERT_TRUE(mode.turn_on_privacy(5).ok());
  native.active = false;  // the native layer shut itself down
  EXPECT_EQ(mode.privacy_owner(), 0);
  // Connection 6 gets a successful result holding false. Had owner 5 been remembered, this would
  // be an error and value() would throw.
  EXPECT_FALSE(mode.check_privacy_on(6).value());
  native.on_calls = 0;
  ASSERT_TRUE(mode.turn_on_privacy(5).ok());
  EXPECT_EQ(native.on_calls, 1);  // really switched on again, not "already on"
}

// A registry with the default key and a second one, each over its own fake switch.
class HolderTest : public ::testing::Test {
 protected:
  // The constructors capture this and count each object they build. The holders are locals of the
  // tests, so they are destroyed before the fakes they refer to.
  HolderTest()
      : creators({{std::string(PRIVACY_MODE_DEFAULT_KEY),
                   [this](std::string_view key) {
                     ++created;
                     return std::make_unique<MacPrivacyMode>(key, mac);
                   }},
                  {"other", [this](std::string_view key) {
                     ++created;
                     return std::make_unique<MacPrivacyMode>(key, other);
                   }}}) {}

  // Returned as a prvalue, which needs no move; the holder has a mutex and cannot be moved. The
  // lookup answers for the implementation option alone.
  PrivacyModeHolder holder_with(std::string option) {
    return PrivacyModeHolder(p, creators, [option](std::string_view key) {
      return key == kPrivacyModeImplOption ? option : std::string();
    });
  }

  platform::StandInPlatform p;
  FakeSwitch mac;
  FakeSwitch other;
  int created = 0;
  PrivacyModeCreators creators;
};

TEST_F(HolderTest, UnknownOptionAtFirstUseGivesTheDefaultImplementation) {
  // The last value is a registered key, yet the first use still gives the default: the option
  // cannot select another implementation.
  for (const char* option : {"", "privacy_mode_impl_virtual_display", "other"}) {
    auto holder = holder_with(option);
    EXPECT_EQ(holder.with_current([](PrivacyModeBackend* b) { return b->privacy_impl_key(); }),
              PRIVACY_MODE_DEFAULT_KEY)
        << option;
  }
}

TEST_F(HolderTest, SwitchReplacesOnlyForAnotherRegisteredKey) {
  auto holder = holder_with("");
  holder.with_current([](PrivacyModeBackend* b) { ASSERT_TRUE(b->turn_on_privacy(5).ok()); });
  mac.off_calls = 0;
  // The call above already built the default object, so this is 1 and any further construction
  // would show.
  const int before = created;

  // The same key returns before the registry is asked; the unknown key is asked for and gives
  // null. Both leave the object in place, so owner 5 survives.
  holder.switch_privacy_mode_impl(PRIVACY_MODE_DEFAULT_KEY);
  holder.switch_privacy_mode_impl("privacy_mode_impl_unknown");
  EXPECT_EQ(created, before);
  EXPECT_EQ(mac.off_calls, 0);
  EXPECT_EQ(holder.with_current([](PrivacyModeBackend* b) { return b->privacy_owner(); }), 5);

  holder.switch_privacy_mode_impl("other");
  EXPECT_EQ(mac.off_calls, 1);  // the old object switched its layer off
  EXPECT_FALSE(mac.active);
  EXPECT_EQ(holder.with_current([](PrivacyModeBackend* b) { return b->privacy_impl_key(); }),
            "other");
}

TEST_F(HolderTest, TurnOffCurrentWithoutImplementationGivesNothing) {
  PrivacyModeCreators empty;
  // With no lookup function the key starts empty and becomes the default, which this registry does
  // not contain, so the holder has a null implementation.
  PrivacyModeHolder holder(p, empty, {});
  EXPECT_FALSE(holder.turn_off_current_privacy(0, std::nullopt).has_value());
  EXPECT_TRUE(turn_off_privacy_on_close(holder, true));  // tries, finds nothing, no crash
}

TEST_F(HolderTest, CloseTurnsTheModeOffOnlyInTheServerProcess) {
  auto holder = holder_with("");
  holder.with_current([](PrivacyModeBackend* b) { ASSERT_TRUE(b->turn_on_privacy(7).ok()); });

  EXPECT_FALSE(turn_off_privacy_on_close(holder, false));
  EXPECT_TRUE(mac.active);

  // The failed attempt still returns true, and owner 7 stays with the layer active. The second
  // attempt can therefore succeed, and connection id 0 passes the owner check.
  mac.off_result = false;  // the error is dropped
  EXPECT_TRUE(turn_off_privacy_on_close(holder, true));
  mac.off_result = true;
  EXPECT_TRUE(turn_off_privacy_on_close(holder, true));
  EXPECT_FALSE(mac.active);
  EXPECT_EQ(holder.with_current([](PrivacyModeBackend* b) { return b->privacy_owner(); }), 0);
}

// The whole stack: holder, macOS implementation, native layer, stand-in.
TEST(PrivacyModeStack, CloseRestoresTheDisplaysAndACallFromAnotherThreadDoesNotDeadlock) {
  platform::StandInPlatform p;
  p.add_display(platform::StandInDisplay{.id = 1, .uuid = "UUID-1"});
  NativePrivacyLayer layer(p);
  PrivacyModeCreators creators({{std::string(PRIVACY_MODE_DEFAULT_KEY), [&](std::string_view key) {
                                   return std::make_unique<MacPrivacyMode>(key, layer);
                                 }}});
  PrivacyModeHolder holder(p, creators, {});

  // Turned on from another thread while the main queue holds lock-taking work.
  p.dispatch_async_main([&] { (void)layer.privacy_mode_active(); });
  std::atomic<bool> done{false};
  std::string error = "not run";
  std::thread other([&] {
    // Off the main thread, this queues the work and waits; the holder's mutex is taken inside the
    // queued work, not before it.
    error =
        holder.with_current([](PrivacyModeBackend* b) { return b->turn_on_privacy(4).error(); });
    done = true;
  });
  while (p.pending_main_work() < 2) std::this_thread::yield();
  p.serve_main_queue_until([&] { return done.load(); });
  // The join also makes it valid to read error here, since the other thread wrote it.
  other.join();
  EXPECT_EQ(error, "");
  EXPECT_TRUE(p.is_black(1));
  // False means the key press did not get through while the mode was on.
  EXPECT_FALSE(p.inject_hardware_event(platform::Event{.type = platform::kEventKeyDown}));

  EXPECT_TRUE(turn_off_privacy_on_close(holder, true));
  EXPECT_FALSE(p.is_black(1));
  EXPECT_EQ(p.live_taps(), 0u);
  EXPECT_EQ(holder.with_current([](PrivacyModeBackend* b) { return b->privacy_owner(); }), 0);
}

// Uses the real layer instead of setting a flag: the added display leads to a shutdown that runs
// from the main queue.
TEST(PrivacyModeStack, DeferredShutdownLeavesTheOwnerQueriesReportingOff) {
  platform::StandInPlatform p;
  p.add_display(platform::StandInDisplay{.id = 1, .uuid = "UUID-1"});
  NativePrivacyLayer layer(p);
  MacPrivacyMode mode(PRIVACY_MODE_DEFAULT_KEY, layer);
  ASSERT_TRUE(mode.turn_on_privacy(4).ok());

  p.hot_plug(platform::StandInDisplay{.id = 2, .uuid = "UUID-2", .capacity = 0});
  // The shutdown takes effect here, and nothing tells the mode object. It finds out at the next
  // query.
  p.drain_main_queue();
  EXPECT_EQ(mode.privacy_owner(), 0);
  // With owner 4 still remembered, connection 9 would get an error from both checks; with the
  // owner forgotten, the first succeeds and the second reports false.
  EXPECT_TRUE(mode.check_privacy_off(9).ok());
  EXPECT_FALSE(mode.check_privacy_on(9).value());
}

}  // namespace
}  // namespace zel::privacy_mode
