/*
 * Drives the layer through a simulated platform whose displays, event taps and main queue are
 * scripted by the tests. A typical test attaches displays, switches the mode, provokes a hot plug,
 * a refused write or a disabled tap, and then checks tables, log lines, recorded calls and
 * leftover work. Delayed work runs when a test advances or drains the queue, which gives control
 * over each monitor tick. Two parameterized suites run one case per cause for a refused switch-on
 * and for a failed attach.
 */
#include "privacy_mode/native_privacy_layer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/event_marker.h"
#include "platform/stand_in_platform.h"

namespace zel::privacy_mode {
namespace {

using platform::DisplayId;
using platform::Event;
using platform::StandInDisplay;
using std::chrono::milliseconds;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The UUID follows from the id, so display 2 is UUID-2, the text that the expected log lines and
// map keys spell out.
StandInDisplay display(DisplayId id, std::uint32_t capacity = 256) {
  return StandInDisplay{.id = id, .uuid = "UUID-" + std::to_string(id), .capacity = capacity};
}

class NativePrivacyLayerTest : public ::testing::Test {
 protected:
  std::size_t count_log(std::string_view text) {
    // Lines are compared whole, so an expected text must match the log line exactly, numbers
    // included.
    const auto lines = p.log_lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
  }
  bool has_log(std::string_view text) { return count_log(text) > 0; }
  // Compares with the display's native tables, so it suits tests that set no custom ones before
  // switching on.
  bool tables_are_native(DisplayId id) {
    const auto now = p.current_tables(id);
    const auto own = p.native_tables(id);
    return now.red == own.red && now.green == own.green && now.blue == own.blue;
  }
  // Runs every queued main-queue item due within `ms`.
  void run_for(int ms) { p.advance(milliseconds(ms)); }

  // Declared before the layer, so it is built first and destroyed last: the layer's destructor may
  // still switch the mode off through it.
  platform::StandInPlatform p;
  NativePrivacyLayer layer{p};
};

TEST_F(NativePrivacyLayerTest, OnBlacksOutEveryDisplayAndInstallsTheTapOffRestoresSavedTables) {
  // Tables the user set before; the system's own curves would hide a lazy restore.
  p.set_color_sync_restores_tables(false);
  p.add_display(display(1, 256));
  // Fewer samples than capacity sets the two sizes apart: 512 per channel are saved, while 1024
  // zeros are written.
  p.add_display(StandInDisplay{.id = 2, .uuid = "UUID-2", .capacity = 1024, .sample_count = 512});
  // A flat 0.5 differs from the native curve, so only a write of the saved values can bring it
  // back.
  const std::vector<float> custom(256, 0.5f);
  ASSERT_EQ(p.set_transfer_tables(1, custom, custom, custom), 0);
  const auto before1 = p.current_tables(1);
  const auto before2 = p.current_tables(2);

  ASSERT_TRUE(layer.set_privacy_mode(true));
  EXPECT_TRUE(layer.privacy_mode_active());
  EXPECT_TRUE(p.is_black(1));
  EXPECT_TRUE(p.is_black(2));
  EXPECT_EQ(p.current_tables(2).sample_count, 1024u);  // zeros fill the whole capacity
  EXPECT_EQ(p.active_taps(), 1u);
  EXPECT_EQ(p.reconfiguration_callbacks(), 1u);
  EXPECT_THAT(p.calls(), Contains("create_event_tap 0xe400cfe"));
  const auto saved = layer.saved_gamma();
  ASSERT_EQ(saved.size(), 2u);
  // Three channels of 512 samples give 1536 values; saving by capacity would give 3072.
  EXPECT_EQ(saved.at("UUID-2").size(), 3u * 512u);

  EXPECT_TRUE(layer.set_privacy_mode(false));
  EXPECT_FALSE(layer.privacy_mode_active());
  const auto after1 = p.current_tables(1);
  const auto after2 = p.current_tables(2);
  EXPECT_EQ(after1.red, before1.red);
  EXPECT_EQ(after1.green, before1.green);
  EXPECT_EQ(after1.blue, before1.blue);
  EXPECT_EQ(after2.red, before2.red);
  EXPECT_EQ(after2.green, before2.green);
  EXPECT_EQ(after2.blue, before2.blue);
  EXPECT_EQ(p.live_taps(), 0u);
  EXPECT_EQ(p.reconfiguration_callbacks(), 0u);
  // The reset runs once even though both displays took their saved tables back.
  EXPECT_EQ(p.count_calls("restore_color_sync_settings"), 1u);
  EXPECT_TRUE(layer.saved_gamma().empty());
}

TEST_F(NativePrivacyLayerTest, RepeatedSwitchesTouchNothing) {
  p.add_display(display(1));
  EXPECT_TRUE(layer.set_privacy_mode(false));
  EXPECT_EQ(p.count_calls("restore_color_sync_settings"), 0u);

  ASSERT_TRUE(layer.set_privacy_mode(true));
  // Dropping the records of the first switch lets the empty list below prove that the second one
  // made no recorded platform call.
  p.clear_calls();
  EXPECT_TRUE(layer.set_privacy_mode(true));
  EXPECT_TRUE(p.calls().empty());
  EXPECT_EQ(p.live_taps(), 1u);
}

TEST_F(NativePrivacyLayerTest, WithoutDisplaysOnlyInputIsLocked) {
  ASSERT_TRUE(layer.set_privacy_mode(true));
  // The tap is installed before displays are listed, so input is blocked even when the list is
  // empty.
  EXPECT_EQ(p.active_taps(), 1u);
  EXPECT_EQ(p.count_calls("set_transfer_tables"), 0u);
}

struct RefusalCase {
  const char* name;
  // Runs after both displays are attached and before the switch, so the failure is met during the
  // switch-on itself.
  std::function<void(platform::StandInPlatform&)> script;
  std::vector<std::string> log_lines;
};

class NativePrivacyRefusal : public NativePrivacyLayerTest,
                             public ::testing::WithParamInterface<RefusalCase> {};

// Every refusal leaves no tap, no callback and every display with its own tables.
TEST_P(NativePrivacyRefusal, RollsBackCompletely) {
  p.add_display(display(1));
  p.add_display(display(2));
  GetParam().script(p);

  EXPECT_FALSE(layer.set_privacy_mode(true));
  EXPECT_FALSE(layer.privacy_mode_active());
  EXPECT_EQ(p.live_taps(), 0u);
  EXPECT_EQ(p.reconfiguration_callbacks(), 0u);
  EXPECT_TRUE(layer.saved_gamma().empty());
  // In the case where display 1 refuses its own tables, the write-back fails and the ColorSync
  // fallback is what makes this hold. In the other cases the display was never blackened or took
  // its saved tables back.
  EXPECT_TRUE(tables_are_native(1));
  EXPECT_TRUE(tables_are_native(2));
  for (const auto& line : GetParam().log_lines) EXPECT_TRUE(has_log(line)) << line;
  // A refused switch-on leaves the layer usable.
  p.script_display(2, [](StandInDisplay& d) { d = display(2); });
  // All failures are lifted whichever case ran. An error that display 1 has for nonzero tables may
  // stay, since switching on writes only zeros.
  p.set_event_tap_creation_fails(false);
  p.set_display_list_error(0);
  p.set_reconfiguration_registration_fails(false);
  EXPECT_TRUE(layer.set_privacy_mode(true));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NativePrivacyRefusal,
    ::testing::Values(
        RefusalCase{"NoUuid",
                    [](auto& p) { p.script_display(2, [](StandInDisplay& d) { d.uuid.clear(); }); },
                    {"MacSetPrivacyMode: Failed to get UUID for display 2, privacy mode requires "
                     "all displays"}},
        // Tables that cannot be saved would leave the display visible.
        RefusalCase{
            "TablesUnreadable",
            [](auto& p) { p.script_display(2, [](StandInDisplay& d) { d.get_error = 1001; }); },
            {"MacSetPrivacyMode: Failed to get gamma table for display 2 (UUID: UUID-2)"}},
        RefusalCase{"ZeroCapacity",
                    [](auto& p) { p.script_display(2, [](StandInDisplay& d) { d.capacity = 0; }); },
                    {"MacSetPrivacyMode: Display 2 (UUID: UUID-2) has zero gamma table capacity, "
                     "not supported"}},
        RefusalCase{"BlackoutRefused",
                    [](auto& p) {
                      // Display 1 is black by the time display 2 refuses the zeros, hence 1/2 in
                      // the log and a real table to put back.
                      p.script_display(2, [](StandInDisplay& d) { d.zero_set_error = 1004; });
                    },
                    {"MacSetPrivacyMode: Failed to blackout display (ID: 2, UUID: UUID-2, error: "
                     "1004)",
                     "MacSetPrivacyMode: Failed to blackout all displays (1/2 succeeded)"}},
        RefusalCase{"BlackoutAndRestoreRefused",
                    [](auto& p) {
                      // Display 1 accepts the zeros but not its own tables afterwards, which
                      // forces the rollback into its logged fallback.
                      p.script_display(1, [](StandInDisplay& d) { d.nonzero_set_error = 1005; });
                      p.script_display(2, [](StandInDisplay& d) { d.zero_set_error = 1004; });
                    },
                    {"MacSetPrivacyMode: Failed to blackout all displays (1/2 succeeded)",
                     "Failed to restore gamma for display (ID: 1, UUID: UUID-1, error: 1005)",
                     "Some displays failed to restore gamma during cleanup, using "
                     "CGDisplayRestoreColorSyncSettings as fallback"}},
        RefusalCase{"NoEventTap",
                    [](auto& p) { p.set_event_tap_creation_fails(true); },
                    {"MacSetPrivacyMode: Failed to create CGEventTap; input blocking not "
                     "enabled."}},
        RefusalCase{"NoDisplayList",
                    [](auto& p) { p.set_display_list_error(1000); },
                    {"MacSetPrivacyMode: Failed to get online display list (error 1000)"}},
        RefusalCase{"NoReconfigurationCallback",
                    [](auto& p) { p.set_reconfiguration_registration_fails(true); },
                    {"MacSetPrivacyMode: Failed to register display reconfiguration callback"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(NativePrivacyLayerTest, TapDropsHardwareInputAndPassesMarkedEvents) {
  ASSERT_TRUE(layer.set_privacy_mode(true));
  for (const auto type : {platform::kEventKeyDown, platform::kEventKeyUp,
                          platform::kEventLeftMouseDown, platform::kEventMouseMoved,
                          platform::kEventScrollWheel, platform::kEventOtherMouseDragged}) {
    // False means the event was dropped. These types cover keys, buttons, moves, drags and the
    // wheel, each selected by the tap's mask.
    EXPECT_FALSE(p.inject_hardware_event(Event{.type = type})) << type;
  }
  // Not selected by the tap: modifier changes.
  EXPECT_TRUE(p.inject_hardware_event(Event{.type = platform::kEventFlagsChanged}));

  Event marked{.type = platform::kEventKeyDown};
  marked.set_integer_field(platform::kEventSourceUserData, platform::kProgramEventMarker);
  EXPECT_TRUE(p.inject_hardware_event(marked));
  Event other_marker{.type = platform::kEventKeyDown};
  // A value one off the marker must not pass: the comparison is for equality, so the event is
  // judged by its hardware source and dropped.
  other_marker.set_integer_field(platform::kEventSourceUserData, platform::kProgramEventMarker + 1);
  EXPECT_FALSE(p.inject_hardware_event(other_marker));
  // Posted by some program from a session-level source: not hardware, passes.
  Event session{.type = platform::kEventKeyDown};
  session.set_integer_field(platform::kEventSourceStateID,
                            static_cast<int>(platform::EventSourceState::CombinedSession));
  EXPECT_TRUE(p.inject_hardware_event(session));

  ASSERT_TRUE(layer.set_privacy_mode(false));
  // The same key press that was dropped before now passes, which shows that switching off removed
  // the filter.
  EXPECT_TRUE(p.inject_hardware_event(Event{.type = platform::kEventKeyDown}));
}

TEST_F(NativePrivacyLayerTest, TapDisabledBySystemIsEnabledAgain) {
  ASSERT_TRUE(layer.set_privacy_mode(true));
  p.disable_taps(platform::kEventTapDisabledByTimeout);
  EXPECT_TRUE(has_log("EventTap was disabled by timeout, re-enabling"));
  EXPECT_EQ(p.active_taps(), 1u);
  p.disable_taps(platform::kEventTapDisabledByUserInput);
  EXPECT_TRUE(has_log("EventTap was disabled by user input, re-enabling"));
  // Dropping a key press shows that the tap filters again after both interruptions, not just that
  // it is listed as active.
  EXPECT_FALSE(p.inject_hardware_event(Event{.type = platform::kEventKeyDown}));
}

TEST_F(NativePrivacyLayerTest, AttachedDisplayIsBlackedOutAndMonitoredForFiveSeconds) {
  p.add_display(display(1));
  ASSERT_TRUE(layer.set_privacy_mode(true));

  // The tables of display 2 have to be saved before its blackout; the last check of this test
  // depends on it.
  p.hot_plug(display(2, 512));
  EXPECT_TRUE(has_log("Display 2 added during privacy mode, applying blackout"));
  EXPECT_TRUE(has_log("Starting blackout monitor: after new display added"));
  EXPECT_TRUE(p.is_black(2));
  EXPECT_TRUE(layer.saved_gamma().contains("UUID-2"));
  EXPECT_TRUE(layer.monitor_running());

  // The system puts a display's gamma back one second later: black again at the next tick.
  run_for(1000);
  // Ticks come every 200 ms, so the one at 1.2 s is the first that can notice this change. Only
  // display 1 is altered, but both are written again.
  p.system_restore_gamma(1);
  run_for(200);
  EXPECT_TRUE(has_log("Gamma was restored by system, reapplying blackout"));
  EXPECT_TRUE(p.is_black(1));
  EXPECT_TRUE(p.is_black(2));

  // A mode change at 2 s measures the period from there.
  run_for(800);
  p.change_mode(1);
  EXPECT_TRUE(has_log("Display 1 mode changed during privacy mode, reapplying blackout"));
  EXPECT_TRUE(has_log("Starting blackout monitor: after display mode change"));
  // This reaches 6.6 s. Counted from the attach, the period would have ended at 5 s; counted from
  // the mode change at 2 s, it lasts until 7 s.
  run_for(4600);
  EXPECT_TRUE(layer.monitor_running());
  EXPECT_FALSE(has_log("Blackout monitoring period ended"));
  // Reaching 7.2 s passes the tick at 7 s and leaves room for one more, in case rounding to whole
  // milliseconds puts that one just before the deadline.
  run_for(600);
  EXPECT_FALSE(layer.monitor_running());
  EXPECT_EQ(count_log("Blackout monitoring period ended"), 1u);
  // The last tick queued no successor, so nothing is left waiting.
  EXPECT_EQ(p.pending_main_work(), 0u);

  // Off restores the attached display from its saved tables too.
  ASSERT_TRUE(layer.set_privacy_mode(false));
  EXPECT_TRUE(tables_are_native(2));
}

TEST_F(NativePrivacyLayerTest, RemovedDisplayIsSkippedOnRestore) {
  p.add_display(display(1));
  p.add_display(display(2));
  ASSERT_TRUE(layer.set_privacy_mode(true));
  p.unplug(2);
  EXPECT_TRUE(has_log("Display 2 removed during privacy mode"));
  EXPECT_TRUE(has_log("Starting blackout monitor: after display removal"));
  // True although display 2 got nothing back, because a display that is offline is skipped and not
  // counted as a failure.
  EXPECT_TRUE(layer.set_privacy_mode(false));
  EXPECT_TRUE(has_log("Display with UUID UUID-2 no longer online, skipping gamma restore"));
  EXPECT_TRUE(tables_are_native(1));
  // The stale monitor tick finds the mode off and stops.
  run_for(200);
  // The tick queued by the removal carried the old generation number, so it returned without
  // queuing another.
  EXPECT_EQ(p.pending_main_work(), 0u);
}

TEST_F(NativePrivacyLayerTest, RestoreFailureOnOffIsReportedAndTheModeIsOffAnyway) {
  p.add_display(display(1));
  ASSERT_TRUE(layer.set_privacy_mode(true));
  // Set after the switch-on, so the blackout has worked and only the way back fails.
  p.script_display(1, [](StandInDisplay& d) { d.nonzero_set_error = 1005; });
  EXPECT_FALSE(layer.set_privacy_mode(false));
  EXPECT_FALSE(layer.privacy_mode_active());
  EXPECT_EQ(p.live_taps(), 0u);
  EXPECT_EQ(p.count_calls("restore_color_sync_settings"), 1u);
}

struct HotPlugFailure {
  const char* name;
  StandInDisplay attached;
  std::string reason;
};

class NativePrivacyHotPlugFailure : public NativePrivacyLayerTest,
                                    public ::testing::WithParamInterface<HotPlugFailure> {};

TEST_P(NativePrivacyHotPlugFailure, EndsTheModeThroughOneDeferredShutdown) {
  p.add_display(display(1));
  ASSERT_TRUE(layer.set_privacy_mode(true));

  p.hot_plug(GetParam().attached);
  auto second = GetParam().attached;
  // Another id with the same settings makes the second attach fail for the same reason while the
  // first request is still waiting.
  second.id = 9;
  p.hot_plug(second);  // a second failure before the shutdown ran
  const std::string requested = "Privacy mode shutdown requested: " + GetParam().reason;
  // The second request returns before it logs, so one line also stands for one queued shutdown.
  EXPECT_EQ(count_log(requested), 1u);
  // Nothing is switched off from inside the callback.
  EXPECT_TRUE(layer.privacy_mode_active());
  EXPECT_TRUE(layer.shutdown_requested());

  // Stands for the main queue getting its turn after the callback has returned; the shutdown can
  // take the mutex only then.
  p.drain_main_queue();
  EXPECT_EQ(count_log("Executing deferred privacy mode shutdown"), 1u);
  EXPECT_FALSE(layer.privacy_mode_active());
  EXPECT_FALSE(layer.shutdown_requested());
  EXPECT_EQ(p.live_taps(), 0u);
  EXPECT_EQ(p.reconfiguration_callbacks(), 0u);
  EXPECT_TRUE(tables_are_native(1));
  // The mode is already off, and asking for off again counts as success.
  EXPECT_TRUE(layer.set_privacy_mode(false));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NativePrivacyHotPlugFailure,
    ::testing::Values(
        HotPlugFailure{"NoUuid", StandInDisplay{.id = 2, .uuid = ""},
                       "Failed to get UUID for newly added display"},
        HotPlugFailure{"ZeroCapacity", StandInDisplay{.id = 2, .uuid = "UUID-2", .capacity = 0},
                       "Newly added display has zero gamma table capacity"},
        HotPlugFailure{"TablesUnreadable",
                       StandInDisplay{.id = 2, .uuid = "UUID-2", .get_error = 1001},
                       "Failed to get gamma table for newly added display"},
        HotPlugFailure{"BlackoutRefused",
                       StandInDisplay{.id = 2, .uuid = "UUID-2", .zero_set_error = 1004},
                       "Failed to blackout newly added display"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(NativePrivacyLayerTest, SwitchingOffBeforeTheDeferredShutdownLeavesItNothingToDo) {
  p.add_display(display(1));
  ASSERT_TRUE(layer.set_privacy_mode(true));
  p.hot_plug(StandInDisplay{.id = 2, .uuid = "UUID-2", .capacity = 0});
  ASSERT_TRUE(layer.shutdown_requested());
  EXPECT_TRUE(layer.set_privacy_mode(false));
  // Switching off clears the request, but the queued item remains. Draining the queue runs it, and
  // it finds nothing to do.
  EXPECT_FALSE(layer.shutdown_requested());
  p.drain_main_queue();
  EXPECT_FALSE(has_log("Executing deferred privacy mode shutdown"));
}

TEST_F(NativePrivacyLayerTest, CallFromAnotherThreadRunsOnTheMainThreadWithoutDeadlock) {
  p.add_display(display(1));
  ASSERT_TRUE(layer.set_privacy_mode(true));
  p.change_mode(1);  // a monitor tick is queued and needs the layer's lock
  // This item takes the lock too, so a caller that kept the lock while waiting for the main queue
  // would block it and hang the test.
  p.dispatch_async_main([&] { (void)layer.privacy_mode_active(); });

  // Atomic because the main thread polls it while the other thread writes it. The plain result is
  // read only after the join, which orders the two accesses.
  std::atomic<bool> done{false};
  bool result = true;
  std::thread other([&] {
    result = layer.set_privacy_mode(false);
    done = true;
  });
  while (p.pending_main_work() < 3) std::this_thread::yield();
  run_for(200);  // the tick and the lock-taking item run before the switch
  // The other thread waits inside its call until the main queue has run the switch, so joining
  // without serving the queue first could wait forever.
  p.serve_main_queue_until([&] { return done.load(); });
  other.join();
  EXPECT_TRUE(result);
  EXPECT_FALSE(layer.privacy_mode_active());
  EXPECT_EQ(p.live_taps(), 0u);
}

}  // namespace
}  // namespace zel::privacy_mode
