// The native layer under privacy mode: blacks out every online display by
// loading all-zero gamma tables (after saving each display's own) and blocks
// local input with an event tap that drops hardware input while letting the
// program's own marked events through.
//
// While the mode is on, display reconfiguration is watched: an attached
// display is blacked out too, and for five seconds after each reconfiguration
// a monitor checks every 200 ms whether the system put a display's gamma back.
// Failures inside those callbacks end the mode through one deferred shutdown
// on the main queue.
//
// Threads: all work runs on the platform's main thread. A call from another
// thread is carried over to the main queue as a whole and waits for it, and
// holds no lock of this layer while it waits, so queued monitor ticks and
// shutdowns (which take the layer's lock) can always run first. The event-tap
// callback takes no lock; it reads the tap handle atomically.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zel::privacy_mode {

// What the privacy-mode manager drives: on, off, and whether the mode is on.
class NativePrivacySwitch {
 public:
  virtual ~NativePrivacySwitch() = default;
  // True when the requested state was reached (see `NativePrivacyLayer`).
  virtual bool set_privacy_mode(bool on) = 0;
  // False once a deferred shutdown has ended the mode.
  virtual bool privacy_mode_active() = 0;
};

// Event types the tap selects: mouse buttons, moves and drags, keys, and the
// scroll wheel; modifier changes and tablet events pass untouched.
inline constexpr platform::EventMask kPrivacyTapMask = 0x0E400CFE;
// How long and how often gamma is re-checked after a reconfiguration.
inline constexpr std::uint64_t kBlackoutMonitorPeriodMs = 5000;
inline constexpr std::chrono::milliseconds kBlackoutMonitorInterval{200};

class NativePrivacyLayer final : public NativePrivacySwitch {
 public:
  explicit NativePrivacyLayer(platform::Platform& platform);
  // Switches the mode off if it is on. Main thread.
  ~NativePrivacyLayer() override;
  NativePrivacyLayer(const NativePrivacyLayer&) = delete;
  NativePrivacyLayer& operator=(const NativePrivacyLayer&) = delete;

  // On: true when the mode is on afterwards (also when it already was); false
  // when it could not be switched on, and then nothing stays changed. Off:
  // true when it was off or every saved table went back; false when a table
  // could not be restored (the mode is off all the same).
  bool set_privacy_mode(bool on) override;
  bool privacy_mode_active() override;

  // For tests.
  bool shutdown_requested();
  bool monitor_running();
  std::map<std::string, std::vector<float>> saved_gamma();

 private:
  // Guarded by `privacy_mutex_`, except `event_tap`.
  struct NativePrivacyState {
    std::map<std::string, std::vector<float>> saved_gamma;
    std::atomic<platform::EventTapHandle> event_tap{platform::EventTapHandle::None};
    platform::RunLoopSourceHandle run_loop_source = platform::RunLoopSourceHandle::None;
    platform::ReconfigurationToken reconfiguration = platform::ReconfigurationToken::None;
    bool active = false;
    bool shutdown_requested = false;
    std::uint64_t monitor_start_ms = 0;
    bool monitor_running = false;
    // Ticks of an earlier monitor (before an off) find a newer number and stop.
    std::uint64_t monitor_generation = 0;
  };

  bool turn_on_locked();
  bool turn_off_locked();
  void undo_turn_on_locked(bool log_fallback);
  void end_mode_locked();

  std::string GetDisplayUuid(platform::DisplayId display);
  bool CreateEventTap();
  void RemoveEventTap();
  bool MyEventTapCallback(platform::EventType type, const platform::Event& event);
  void DisplayReconfigurationCallback(platform::DisplayId display, std::uint32_t flags);
  bool ApplyBlackoutToDisplay(platform::DisplayId display);
  bool RestoreSavedGamma();
  void RequestPrivacyModeShutdown(const char* reason);
  void ExecuteDeferredShutdown();
  void BlackoutMonitorTick(std::uint64_t generation);
  void start_monitor_locked(const char* why);
  std::uint64_t now_ms() const;
  void log(const std::string& line);

  platform::Platform& platform_;
  std::mutex privacy_mutex_;
  NativePrivacyState state_;
};

// The process's own layer, over the process's platform.
NativePrivacyLayer& native_privacy_layer();

}  // namespace zel::privacy_mode

// Exported switch of the process's layer; see `NativePrivacyLayer::set_privacy_mode`.
extern "C" bool MacSetPrivacyMode(bool on);
