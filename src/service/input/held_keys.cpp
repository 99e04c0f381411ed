// Keeps the moment each key went down and sends a key-up for those held too long. A pass copies
// the record, removes each key that is due and queues its release on the main queue; the release
// then goes through the keyboard injector or the event simulator, depending on the kind of key.
// The exit step forces one last pass and, on the main thread, runs the queue itself.
#define ZEL_LOG_TARGET "dodudozari::server::input_service"
#include "input/held_keys.h"

#include <array>

#include "log/log.h"
#include "platform/system_platform.h"

namespace zel::input {
namespace {

// Control-key code n maps to entry n - 1.
constexpr std::array<NamedKey, 75> kControlKeys{
    NamedKey::Alt,        NamedKey::Backspace,    NamedKey::CapsLock, NamedKey::Control,
    NamedKey::Delete,     NamedKey::DownArrow,    NamedKey::End,      NamedKey::Escape,
    NamedKey::F1,         NamedKey::F10,          NamedKey::F11,      NamedKey::F12,
    NamedKey::F2,         NamedKey::F3,           NamedKey::F4,       NamedKey::F5,
    NamedKey::F6,         NamedKey::F7,           NamedKey::F8,       NamedKey::F9,
    NamedKey::Home,       NamedKey::LeftArrow,    NamedKey::Meta,     NamedKey::Option,
    NamedKey::PageDown,   NamedKey::PageUp,       NamedKey::Return,   NamedKey::RightArrow,
    NamedKey::Shift,      NamedKey::Space,        NamedKey::Tab,      NamedKey::UpArrow,
    NamedKey::Numpad0,    NamedKey::Numpad1,      NamedKey::Numpad2,  NamedKey::Numpad3,
    NamedKey::Numpad4,    NamedKey::Numpad5,      NamedKey::Numpad6,  NamedKey::Numpad7,
    NamedKey::Numpad8,    NamedKey::Numpad9,      NamedKey::Cancel,   NamedKey::Clear,
    NamedKey::Alt,        NamedKey::Pause,        NamedKey::Kana,     NamedKey::Hangul,
    NamedKey::Junja,      NamedKey::Final,        NamedKey::Hanja,    NamedKey::Kanji,
    NamedKey::Convert,    NamedKey::Select,       NamedKey::Print,    NamedKey::Execute,
    NamedKey::Snapshot,   NamedKey::Insert,       NamedKey::Help,     NamedKey::Sleep,
    NamedKey::Separator,  NamedKey::Scroll,       NamedKey::NumLock,  NamedKey::RWin,
    NamedKey::Apps,       NamedKey::Multiply,     NamedKey::Add,      NamedKey::Subtract,
    NamedKey::Decimal,    NamedKey::Divide,       NamedKey::Equals,   NamedKey::NumpadEnter,
    NamedKey::RightShift, NamedKey::RightControl, NamedKey::RightAlt,
};

}  // namespace

// Zero is refused first because `code - 1` would wrap around. Code 1 gives the first entry, 75 the
// last and 76 nothing. Codes 1 and 45 both give Alt, so a name does not lead back to a single
// code, and the two are recorded as separate keys.
std::optional<NamedKey> control_key(std::uint64_t code) {
  if (code == 0 || code > kControlKeys.size()) return std::nullopt;
  return kControlKeys[code - 1];
}

// Only references are kept, so all three objects must outlive this one.
HeldKeys::HeldKeys(platform::Platform& platform, KeyInjectorCell& injector,
                   EventSimulator& simulator)
    : platform_(platform), injector_(injector), simulator_(simulator) {}

void HeldKeys::set_key_held(const HeldKey& key, bool down) {
  std::lock_guard lock(mutex_);
  if (down) {
    // A repeated down restarts the clock: pressed at 0 ms and again at 300,000 ms, the key is due
    // at 660,000 ms.
    held_.insert_or_assign(key, platform_.uptime());
  } else {
    // Forgetting a key that is not recorded does nothing.
    held_.erase(key);
  }
}

// A key whose release is queued but has not yet run is no longer counted.
std::size_t HeldKeys::held_count() {
  std::lock_guard lock(mutex_);
  return held_.size();
}

bool HeldKeys::is_held(const HeldKey& key) {
  std::lock_guard lock(mutex_);
  return held_.contains(key);
}

// Works on a copy because `set_key_held` takes the same mutex, which is not recursive: calling it
// with the lock held would deadlock, and erasing would disturb a loop over the live map.
void HeldKeys::fix_key_down_timeout(bool force) {
  std::map<HeldKey, std::chrono::nanoseconds> snapshot;
  {
    std::lock_guard lock(mutex_);
    if (held_.empty()) return;
    snapshot = held_;
  }
  // Key-ups are produced without the record's mutex held.
  for (const auto& [key, down_at] : snapshot) {
    if (!force) {
      const auto now = platform_.uptime();
      if (now < down_at) continue;
      // The age is cut down to whole milliseconds: 359,999.9 ms counts as 359,999 and waits for a
      // later pass, while exactly 360,000 ms is released.
      if (std::chrono::duration_cast<std::chrono::milliseconds>(now - down_at) < kHoldLimit) {
        continue;
      }
    }
    // Removed before queueing, so a pass that starts while the key-up is still waiting does not
    // find the key again.
    set_key_held(key, false);
    // The key is copied into the task, which may run after the snapshot is gone. The task also
    // uses `this`, so the record must live until the queue has run.
    platform_.dispatch_async_main([this, key = key] { release_held_key(key); });
  }
}

// Reads only the key it is given, since the record has already dropped it. A raw key goes out only
// while the simulator has posting on.
void HeldKeys::release_held_key(const HeldKey& key) {
  if (const auto* code = std::get_if<HeldKeyCode>(&key)) {
    if (code->code > kMaxControlKeyCode) return;
    const auto named = control_key(code->code);
    if (!named) return;
    injector_.with([&](KeyInjector& injector) {
      // Leaves just the lambda, not the method.
      if (!injector.event_source) return;
      auto& platform = injector_.platform();
      // A key without a code of its own goes out as 65535, like any other.
      const std::uint16_t key_code = injector_key_code(platform, injector, *named);
      auto event = platform.create_keyboard_event(injector.event_source, key_code, false);
      if (event) {
        post_key_event(platform, injector.flags, injector.keep_event_flags, std::move(*event),
                       key_code);
      }
    });
    // Written for any key found in the table, so it does not prove that an event was posted.
    ZLOG_DEBUG("Fixed {} timeout", key_name(*named));
    return;
  }
  // A failure has nowhere to go: the key is already out of the record.
  (void)simulator_.simulate_event(KeyRelease{std::get<RawPlatformKey>(key)});
}

HeldKeys& HELD_KEYS() {
  static HeldKeys keys(platform::system_platform(), KEY_INJECTOR(), EVENT_SIMULATOR());
  return keys;
}

void set_key_held(const HeldKey& key, bool down) { HELD_KEYS().set_key_held(key, down); }

void fix_key_down_timeout(bool force) { HELD_KEYS().fix_key_down_timeout(force); }

// The exchange lets exactly one caller through, even if several arrive together. Off the main
// thread the key-ups stay queued for the main thread to run.
void fix_key_down_timeout_at_exit(HeldKeys& keys) {
  if (keys.exit_pass_done_.exchange(true)) return;
  keys.fix_key_down_timeout(true);
  ZLOG_INFO("fix_key_down_timeout_at_exit");
  // The process ends right after; nobody else would run the queued key-ups.
  if (keys.platform().is_main_thread()) keys.platform().drain_main_queue();
}

void fix_key_down_timeout_at_exit() { fix_key_down_timeout_at_exit(HELD_KEYS()); }

}  // namespace zel::input
