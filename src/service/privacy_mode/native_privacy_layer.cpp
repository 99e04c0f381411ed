/*
 * Switches the privacy mode on and off and keeps it in force while displays come and go. Switching
 * on runs in a fixed order: event tap, reconfiguration callback, then saving and blacking out the
 * listed displays; a failure on the way undoes the steps already done. Afterwards the callback
 * handles display changes and starts a monitor whose ticks reapply black, while a failure on an
 * attached display queues a deferred shutdown. These paths share one state under a mutex that is
 * not recursive: methods ending in _locked expect it held, and queued work takes it afresh.
 */
#include "privacy_mode/native_privacy_layer.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/event_marker.h"
#include "platform/system_platform.h"

namespace zel::privacy_mode {

using platform::DisplayId;
using platform::EventTapHandle;
using platform::ReconfigurationToken;
using platform::RunLoopSourceHandle;

namespace {

// The UUID text goes through a buffer of this size on the desktop system.
constexpr std::size_t kUuidBufferSize = 128;
// A table entry above this counts as restored.
constexpr float kBlackThreshold = 0.01f;

bool is_black(const platform::GammaTables& t) {
  const auto n = t.sample_count;
  // A channel shorter than the claimed sample count cannot be judged, so it counts as not black;
  // the check also keeps the loop within bounds.
  if (t.red.size() < n || t.green.size() < n || t.blue.size() < n) return false;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (t.red[i] > kBlackThreshold || t.green[i] > kBlackThreshold || t.blue[i] > kBlackThreshold) {
      return false;
    }
  }
  // A sample count of zero ends up here too, which is why the monitor skips such tables before
  // asking.
  return true;
}

}  // namespace

NativePrivacyLayer::NativePrivacyLayer(platform::Platform& platform) : platform_(platform) {}

NativePrivacyLayer::~NativePrivacyLayer() {
  std::lock_guard lock(privacy_mutex_);
  if (state_.active) turn_off_locked();
}

void NativePrivacyLayer::log(const std::string& line) { platform_.system_log(line); }

std::uint64_t NativePrivacyLayer::now_ms() const {
  const double t = platform_.absolute_time();
  // A negative double has no defined conversion to an unsigned integer, so such a clock value
  // becomes 0. Fractions are cut off: 1.2345 s gives 1234.
  return t > 0 ? static_cast<std::uint64_t>(t * 1000.0) : 0;
}

bool NativePrivacyLayer::set_privacy_mode(bool on) {
  if (!platform_.is_main_thread()) {
    // The whole switch runs on the main thread; waiting here with the lock
    // held would stall a main thread that is about to take it.
    bool result = false;
    // The lambda writes into this stack frame, which works because the call waits for it. On the
    // main thread the nested call takes the locking path below. The main thread must be serving
    // its queue, or the caller stays blocked.
    platform_.dispatch_sync_main([&] { result = set_privacy_mode(on); });
    return result;
  }
  std::lock_guard lock(privacy_mutex_);
  return on ? turn_on_locked() : turn_off_locked();
}

bool NativePrivacyLayer::privacy_mode_active() {
  std::lock_guard lock(privacy_mutex_);
  return state_.active;
}

bool NativePrivacyLayer::shutdown_requested() {
  std::lock_guard lock(privacy_mutex_);
  return state_.shutdown_requested;
}

bool NativePrivacyLayer::monitor_running() {
  std::lock_guard lock(privacy_mutex_);
  return state_.monitor_running;
}

std::map<std::string, std::vector<float>> NativePrivacyLayer::saved_gamma() {
  std::lock_guard lock(privacy_mutex_);
  return state_.saved_gamma;
}

std::string NativePrivacyLayer::GetDisplayUuid(DisplayId display) {
  std::string uuid = platform_.display_uuid(display);
  // Room is kept for a terminating zero, so 127 characters pass and 128 do not. Too long and
  // unavailable both come out as an empty string, which callers treat as a failure.
  if (uuid.size() >= kUuidBufferSize) return {};
  return uuid;
}

bool NativePrivacyLayer::turn_on_locked() {
  if (state_.active) return true;

  // Nothing else has been changed yet and CreateEventTap cleans up after its own failure, so a
  // plain return is enough here.
  if (!CreateEventTap()) return false;

  // The callback needs the mutex held here, so it can act on a change only after this switch has
  // finished. Registering before the displays are listed leaves no unwatched gap after the
  // listing.
  state_.reconfiguration =
      platform_.register_display_reconfiguration([this](DisplayId display, std::uint32_t flags) {
        DisplayReconfigurationCallback(display, flags);
      });
  if (state_.reconfiguration == ReconfigurationToken::None) {
    // Without it an attached display would stay visible.
    log("MacSetPrivacyMode: Failed to register display reconfiguration callback");
    undo_turn_on_locked(false);
    return false;
  }

  const platform::DisplayList displays = platform_.online_displays();
  if (displays.error != 0) {
    log(fmt::format("MacSetPrivacyMode: Failed to get online display list (error {})",
                    displays.error));
    undo_turn_on_locked(false);
    return false;
  }
  // Having no display is still a success: input is blocked, and a display attached later goes
  // through the callback.
  if (displays.ids.empty()) {
    state_.active = true;
    return true;
  }

  std::uint32_t attempted = 0;
  std::uint32_t succeeded = 0;
  for (const DisplayId display : displays.ids) {
    const std::string uuid = GetDisplayUuid(display);
    if (uuid.empty()) {
      log(fmt::format(
          "MacSetPrivacyMode: Failed to get UUID for display {}, privacy mode requires all "
          "displays",
          display));
      undo_turn_on_locked(false);
      return false;
    }

    // The map is empty when a switch-on begins, so a hit here means two listed displays share a
    // UUID; the tables saved first are kept.
    if (!state_.saved_gamma.contains(uuid)) {
      // A display whose tables cannot be saved would stay visible: refuse.
      const std::uint32_t capacity = platform_.gamma_table_capacity(display);
      if (capacity == 0) {
        log(fmt::format(
            "MacSetPrivacyMode: Display {} (UUID: {}) has zero gamma table capacity, not "
            "supported",
            display, uuid));
        undo_turn_on_locked(false);
        return false;
      }
      platform::GammaTables tables = platform_.get_transfer_tables(display, capacity);
      if (tables.error != 0) {
        log(fmt::format("MacSetPrivacyMode: Failed to get gamma table for display {} (UUID: {})",
                        display, uuid));
        undo_turn_on_locked(false);
        return false;
      }
      // Red, green and blue are stored back to back, and RestoreSavedGamma cuts the vector into
      // thirds again. With 512 samples it holds 1536 values, starting at 0, 512 and 1024.
      const std::size_t n = tables.sample_count;
      std::vector<float> saved;
      saved.reserve(3 * n);
      saved.insert(saved.end(), tables.red.begin(), tables.red.begin() + n);
      saved.insert(saved.end(), tables.green.begin(), tables.green.begin() + n);
      saved.insert(saved.end(), tables.blue.begin(), tables.blue.begin() + n);
      state_.saved_gamma.emplace(uuid, std::move(saved));
    }

    const std::uint32_t capacity = platform_.gamma_table_capacity(display);
    ++attempted;
    if (capacity == 0) {
      // Counted as a failed blackout: the display would stay visible.
      log(fmt::format(
          "MacSetPrivacyMode: Display {} (UUID: {}) has zero gamma table capacity for blackout",
          display, uuid));
      continue;
    }
    // The zeros fill the capacity rather than the saved sample count: a display with capacity 1024
    // and 512 saved samples gets 1024 zeros per channel.
    const std::vector<float> zeros(capacity, 0.0f);
    const int error = platform_.set_transfer_tables(display, zeros, zeros, zeros);
    if (error == 0) {
      ++succeeded;
    } else {
      // The loop goes on after a refusal, so the log names each display that failed before the
      // rollback.
      log(fmt::format("MacSetPrivacyMode: Failed to blackout display (ID: {}, UUID: {}, error: {})",
                      display, uuid, error));
    }
  }

  // One display left visible fails the whole switch: with two displays and one refusal this
  // compares 1 with 2, and the display already black gets its tables back.
  if (attempted == 0 || succeeded >= attempted) {
    state_.active = true;
    return true;
  }
  log(fmt::format("MacSetPrivacyMode: Failed to blackout all displays ({}/{} succeeded)", succeeded,
                  attempted));
  undo_turn_on_locked(true);
  return false;
}

// Works from any stage after the tap exists: a missing token is skipped, and an empty map of saved
// tables restores nothing and counts as success.
void NativePrivacyLayer::undo_turn_on_locked(bool log_fallback) {
  if (state_.reconfiguration != ReconfigurationToken::None) {
    platform_.remove_display_reconfiguration(state_.reconfiguration);
    state_.reconfiguration = ReconfigurationToken::None;
  }
  RemoveEventTap();
  // The ColorSync reset replaces tables on the displays at large, so a rollback that wrote the
  // saved ones back leaves it out and custom tables survive. The parameter decides only about the
  // log line.
  if (!RestoreSavedGamma()) {
    if (log_fallback) {
      log("Some displays failed to restore gamma during cleanup, using "
          "CGDisplayRestoreColorSyncSettings as fallback");
    }
    platform_.restore_color_sync_settings();
  }
  state_.saved_gamma.clear();
}

// Common end of an on period: everything back, state Off.
void NativePrivacyLayer::end_mode_locked() {
  // Only the watch and the tap are taken down here; both callers go on to restore the tables and
  // reset the state themselves.
  if (state_.reconfiguration != ReconfigurationToken::None) {
    platform_.remove_display_reconfiguration(state_.reconfiguration);
    state_.reconfiguration = ReconfigurationToken::None;
  }
  RemoveEventTap();
}

bool NativePrivacyLayer::turn_off_locked() {
  if (!state_.active) return true;
  end_mode_locked();
  // The saved tables must be written before the map is cleared below. The result reflects these
  // writes alone, not the ColorSync reset that follows in either case.
  const bool restored = RestoreSavedGamma();
  platform_.restore_color_sync_settings();
  state_.saved_gamma.clear();
  state_.active = false;
  // A shutdown still waiting in the main queue finds this flag clear and does nothing.
  state_.shutdown_requested = false;
  state_.monitor_start_ms = 0;
  state_.monitor_running = false;
  // Ticks already queued cannot be withdrawn. The new number makes them stop, even if the mode is
  // on again with a monitor of its own.
  ++state_.monitor_generation;
  return restored;
}

bool NativePrivacyLayer::CreateEventTap() {
  if (state_.event_tap.load() != EventTapHandle::None) return true;
  const platform::EventTapRequest request{
      .location = platform::EventTapLocation::HID,
      .placement = platform::EventTapPlacement::HeadInsert,
      .options = platform::EventTapOptions::Default,
      .mask = kPrivacyTapMask,
  };
  const EventTapHandle tap = platform_.create_event_tap(
      request, [this](platform::EventType type, const platform::Event& event) {
        return MyEventTapCallback(type, event);
      });
  RunLoopSourceHandle source = RunLoopSourceHandle::None;
  // The source stays None when the tap failed, so the one test below covers both failures; only a
  // tap that was created has to be released.
  if (tap != EventTapHandle::None) source = platform_.create_run_loop_source(tap);
  if (source == RunLoopSourceHandle::None) {
    if (tap != EventTapHandle::None) platform_.release_event_tap(tap);
    log("MacSetPrivacyMode: Failed to create CGEventTap; input blocking not enabled.");
    return false;
  }
  platform_.add_run_loop_source(source);
  platform_.enable_event_tap(tap, true);
  state_.run_loop_source = source;
  state_.event_tap.store(tap);
  return true;
}

void NativePrivacyLayer::RemoveEventTap() {
  const EventTapHandle tap = state_.event_tap.load();
  if (tap == EventTapHandle::None) return;
  platform_.enable_event_tap(tap, false);
  // Cleared before the handles are released, so the tap callback finds no handle and cannot enable
  // a tap that is being taken down. The source leaves the run loop before its release, and the tap
  // it was made from goes last.
  state_.event_tap.store(EventTapHandle::None);
  platform_.remove_run_loop_source(state_.run_loop_source);
  platform_.release_run_loop_source(state_.run_loop_source);
  platform_.release_event_tap(tap);
  state_.run_loop_source = RunLoopSourceHandle::None;
}

bool NativePrivacyLayer::MyEventTapCallback(platform::EventType type,
                                            const platform::Event& event) {
  // These two types are notices from the system, not input. Without enabling the tap again, local
  // input would get through for the rest of the on period. Returning true passes an event on,
  // false drops it.
  if (type == platform::kEventTapDisabledByTimeout ||
      type == platform::kEventTapDisabledByUserInput) {
    log(type == platform::kEventTapDisabledByTimeout
            ? "EventTap was disabled by timeout, re-enabling"
            : "EventTap was disabled by user input, re-enabling");
    const EventTapHandle tap = state_.event_tap.load();
    if (tap != EventTapHandle::None) platform_.enable_event_tap(tap, true);
    return true;
  }
  // Tested before the source, so the program's own events pass even when they carry the hardware
  // source state.
  if (event.integer_field(platform::kEventSourceUserData) == platform::kProgramEventMarker) {
    return true;
  }
  return event.integer_field(platform::kEventSourceStateID) !=
         static_cast<std::int64_t>(platform::EventSourceState::HIDSystem);
}

bool NativePrivacyLayer::RestoreSavedGamma() {
  bool result = true;
  const std::vector<DisplayId> online = platform_.online_displays().ids;
  for (const auto& [uuid, saved] : state_.saved_gamma) {
    DisplayId found = 0;
    // Displays are matched by UUID because an id can differ after a display is attached again. An
    // empty UUID matches nothing, since none is saved under an empty key.
    for (const DisplayId display : online) {
      if (GetDisplayUuid(display) == uuid) {
        found = display;
        break;
      }
    }
    // A display that is gone does not count as a failure, so the result can still be true.
    if (found == 0) {
      log(fmt::format("Display with UUID {} no longer online, skipping gamma restore", uuid));
      continue;
    }
    const std::size_t n = saved.size() / 3;
    if (n == 0) continue;
    const std::span<const float> all(saved);
    const int error = platform_.set_transfer_tables(found, all.subspan(0, n), all.subspan(n, n),
                                                    all.subspan(2 * n, n));
    if (error != 0) {
      log(fmt::format("Failed to restore gamma for display (ID: {}, UUID: {}, error: {})", found,
                      uuid, error));
      // One failure is remembered but does not stop the loop; the remaining displays still get
      // their tables back.
      result = false;
    }
  }
  return result;
}

// Overwrites the tables without saving them, so the callback saves a new display's own tables
// before it comes here.
bool NativePrivacyLayer::ApplyBlackoutToDisplay(DisplayId display) {
  const std::uint32_t capacity = platform_.gamma_table_capacity(display);
  if (capacity == 0) {
    log(fmt::format(
        "ApplyBlackoutToDisplay: Display {} has zero gamma table capacity, blackout not supported",
        display));
    return false;
  }
  const std::vector<float> zeros(capacity, 0.0f);
  const int error = platform_.set_transfer_tables(display, zeros, zeros, zeros);
  if (error != 0) {
    log(fmt::format("ApplyBlackoutToDisplay: Failed to set gamma for display {} (error {})",
                    display, error));
  }
  return error == 0;
}

void NativePrivacyLayer::DisplayReconfigurationCallback(DisplayId display, std::uint32_t flags) {
  // This notice arrives before the change takes place, so there is no new display state to read
  // yet; the later notice does the work.
  if (flags & platform::kDisplayBeginConfigurationFlag) return;
  std::lock_guard lock(privacy_mutex_);
  if (!state_.active) return;

  // One notice can carry several flags, and only the first matching branch runs: an added display
  // that also reports a mode change is handled as added.
  if (flags & platform::kDisplayAddFlag) {
    log(fmt::format("Display {} added during privacy mode, applying blackout", display));
    const std::string uuid = GetDisplayUuid(display);
    if (uuid.empty()) {
      log(fmt::format("Failed to get UUID for newly added display {}, exiting privacy mode",
                      display));
      RequestPrivacyModeShutdown("Failed to get UUID for newly added display");
      return;
    }
    // A display unplugged and attached again keeps its first entry. Reading its tables anew could
    // record black ones as its own.
    if (!state_.saved_gamma.contains(uuid)) {
      const std::uint32_t capacity = platform_.gamma_table_capacity(display);
      if (capacity == 0) {
        log(fmt::format(
            "DisplayReconfigurationCallback: Display {} (UUID: {}) has zero gamma table "
            "capacity, exiting privacy mode",
            display, uuid));
        RequestPrivacyModeShutdown("Newly added display has zero gamma table capacity");
        return;
      }
      platform::GammaTables tables = platform_.get_transfer_tables(display, capacity);
      if (tables.error != 0) {
        log(fmt::format(
            "DisplayReconfigurationCallback: Failed to get gamma table for display {} (UUID: "
            "{}), exiting privacy mode",
            display, uuid));
        RequestPrivacyModeShutdown("Failed to get gamma table for newly added display");
        return;
      }
      const std::size_t n = tables.sample_count;
      std::vector<float> saved;
      saved.reserve(3 * n);
      saved.insert(saved.end(), tables.red.begin(), tables.red.begin() + n);
      saved.insert(saved.end(), tables.green.begin(), tables.green.begin() + n);
      saved.insert(saved.end(), tables.blue.begin(), tables.blue.begin() + n);
      state_.saved_gamma.emplace(uuid, std::move(saved));
    }
    if (ApplyBlackoutToDisplay(display)) {
      start_monitor_locked("after new display added");
    } else {
      log(fmt::format(
          "DisplayReconfigurationCallback: Failed to blackout display {} (UUID: {}), exiting "
          "privacy mode",
          display, uuid));
      RequestPrivacyModeShutdown("Failed to blackout newly added display");
    }
  } else if (flags & platform::kDisplayRemoveFlag) {
    log(fmt::format("Display {} removed during privacy mode", display));
    start_monitor_locked("after display removal");
  } else if (flags & platform::kDisplaySetModeFlag) {
    log(fmt::format("Display {} mode changed during privacy mode, reapplying blackout", display));
    // No table is written here. If the change reset the gamma, the next tick finds it and blackens
    // the displays again, within about 200 ms.
    start_monitor_locked("after display mode change");
  }
}

void NativePrivacyLayer::start_monitor_locked(const char* why) {
  // Moving the start extends a running monitor instead of adding a second chain of ticks: started
  // at 0 s and restarted at 2 s, it ends at about 7 s.
  state_.monitor_start_ms = now_ms();
  log(fmt::format("Starting blackout monitor: {}", why));
  // A running monitor measures from the new start.
  if (state_.monitor_running) return;
  state_.monitor_running = true;
  const std::uint64_t generation = state_.monitor_generation;
  platform_.dispatch_after_main(kBlackoutMonitorInterval,
                                [this, generation] { BlackoutMonitorTick(generation); });
}

void NativePrivacyLayer::BlackoutMonitorTick(std::uint64_t generation) {
  std::lock_guard lock(privacy_mutex_);
  // The running flag is left alone, because it may already belong to a newer monitor.
  if (generation != state_.monitor_generation) return;
  if (!state_.active) {
    state_.monitor_running = false;
    return;
  }
  const std::uint64_t now = now_ms();
  const std::uint64_t deadline = state_.monitor_start_ms + kBlackoutMonitorPeriodMs;

  for (const DisplayId display : platform_.online_displays().ids) {
    const std::uint32_t capacity = platform_.gamma_table_capacity(display);
    if (capacity == 0) continue;
    const platform::GammaTables tables = platform_.get_transfer_tables(display, capacity);
    if (tables.error != 0 || tables.sample_count == 0) continue;
    if (!is_black(tables)) {
      log("Gamma was restored by system, reapplying blackout");
      // The other displays may have been reset as well, so all online ones are written, which
      // makes checking the rest in this tick needless.
      for (const DisplayId again : platform_.online_displays().ids) ApplyBlackoutToDisplay(again);
      break;
    }
  }

  // Tested after the gamma check, so the last tick still repairs. At 200 ms steps a period of 5000
  // ms takes about 25 ticks.
  if (now < deadline) {
    platform_.dispatch_after_main(kBlackoutMonitorInterval,
                                  [this, generation] { BlackoutMonitorTick(generation); });
  } else {
    log("Blackout monitoring period ended");
    state_.monitor_running = false;
  }
}

void NativePrivacyLayer::RequestPrivacyModeShutdown(const char* reason) {
  // Further failures before the queued shutdown runs are dropped without a log line, so only the
  // first reason is reported.
  if (state_.shutdown_requested) return;
  state_.shutdown_requested = true;
  log(fmt::format("Privacy mode shutdown requested: {}", reason));
  // Queued because the caller holds the mutex that the shutdown takes, and because the shutdown
  // removes the very callback the request comes from.
  platform_.dispatch_async_main([this] { ExecuteDeferredShutdown(); });
}

void NativePrivacyLayer::ExecuteDeferredShutdown() {
  std::lock_guard lock(privacy_mutex_);
  if (state_.shutdown_requested && state_.active) {
    log("Executing deferred privacy mode shutdown");
    end_mode_locked();
    // No caller waits for an answer here, so a failed restore shows only in the log.
    RestoreSavedGamma();
    platform_.restore_color_sync_settings();
    state_.saved_gamma.clear();
    state_.active = false;
    state_.monitor_start_ms = 0;
    state_.monitor_running = false;
    ++state_.monitor_generation;
  }
  // Cleared even when the mode was already off, so that a later failure can queue a shutdown
  // again.
  state_.shutdown_requested = false;
}

NativePrivacyLayer& native_privacy_layer() {
  // Lives to the end of the process, like the system state it guards.
  static auto* layer = new NativePrivacyLayer(platform::system_platform());
  return *layer;
}

}  // namespace zel::privacy_mode

extern "C" bool MacSetPrivacyMode(bool on) {
  return zel::privacy_mode::native_privacy_layer().set_privacy_mode(on);
}
