// Release of keys held down too long.
//
// The program records every key it presses on behalf of a remote user with
// the moment it went down. A watchdog pass releases each key held 360,000 ms
// or more; a forced pass releases every recorded key. A released key leaves
// the record before its key-up is queued, so no two passes release it twice.
//
// Key-ups run later on the platform's main queue: through the keyboard
// injector for a program key code, through the event simulator for a raw
// platform key. The main thread must serve that queue for them to happen
// (see `fix_key_down_timeout_at_exit` for the service's exit).
//
// Threads: the record has its own mutex, held only to read, copy, insert or
// remove; key-ups never take it.
#pragma once

#include <atomic>
#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <variant>

#include "input/event_simulator.h"
#include "input/key_injector.h"
#include "platform/platform.h"

namespace zel::input {

// A key in the program's control-key numbering.
struct HeldKeyCode {
  std::uint64_t code = 0;
  auto operator<=>(const HeldKeyCode&) const = default;
};
using HeldKey = std::variant<HeldKeyCode, RawPlatformKey>;

inline constexpr std::chrono::milliseconds kHoldLimit{360'000};
// Codes above this are not control keys.
inline constexpr std::uint64_t kMaxControlKeyCode = 9998;

// The injector key of a control-key code (1 Alt ... 75 RightAlt); nothing for
// codes outside the table.
std::optional<NamedKey> control_key(std::uint64_t code);

class HeldKeys {
 public:
  HeldKeys(platform::Platform& platform, KeyInjectorCell& injector, EventSimulator& simulator);

  // Down: records the key now (replacing an earlier instant); up: forgets it.
  void set_key_held(const HeldKey& key, bool down);
  // One watchdog pass; `force` releases every key whatever its age.
  void fix_key_down_timeout(bool force);
  // The key-up of one released key. Runs on the main queue.
  void release_held_key(const HeldKey& key);

  std::size_t held_count();
  bool is_held(const HeldKey& key);
  platform::Platform& platform() { return platform_; }

 private:
  platform::Platform& platform_;
  KeyInjectorCell& injector_;
  EventSimulator& simulator_;
  std::mutex mutex_;
  std::map<HeldKey, std::chrono::nanoseconds> held_;
  std::atomic<bool> exit_pass_done_{false};
  friend void fix_key_down_timeout_at_exit(HeldKeys& keys);
};

// The process-wide record, over the process's platform, injector and simulator.
HeldKeys& HELD_KEYS();

void set_key_held(const HeldKey& key, bool down);
void fix_key_down_timeout(bool force);

// The "Close" step: once per record, a forced pass, then the Info record
// "fix_key_down_timeout_at_exit"; later calls return at once. Called on the
// main thread it also runs the queued key-ups before returning, so they
// happen before the process ends.
void fix_key_down_timeout_at_exit(HeldKeys& keys);
void fix_key_down_timeout_at_exit();

}  // namespace zel::input
