// The keyboard injector: turns a key into a virtual key code and posts
// keyboard events into the HID event stream, marked as the program's own so
// that the privacy-mode tap lets them through.
//
// Characters go through the user's current keyboard layout (one map per
// input-source id, built once and kept), with a fixed US ANSI table behind it.
//
// Threads: one injector per process behind a mutex (`KEY_INJECTOR`); every
// use, layout maps included, happens under it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "platform/platform.h"

namespace zel::input {

enum class NamedKey : std::uint8_t {
  Alt,
  Backspace,
  CapsLock,
  Command,
  Control,
  Delete,
  DownArrow,
  End,
  Escape,
  F1,
  F10,
  F11,
  F12,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  Home,
  LeftArrow,
  Meta,
  Option,
  PageDown,
  PageUp,
  Return,
  RightArrow,
  Shift,
  Space,
  Super,
  Tab,
  UpArrow,
  Windows,
  Numpad0,
  Numpad1,
  Numpad2,
  Numpad3,
  Numpad4,
  Numpad5,
  Numpad6,
  Numpad7,
  Numpad8,
  Numpad9,
  Cancel,
  Clear,
  Pause,
  Kana,
  Hangul,
  Junja,
  Final,
  Hanja,
  Kanji,
  Convert,
  Select,
  Print,
  Execute,
  Snapshot,
  Insert,
  Help,
  Sleep,
  Separator,
  VolumeUp,
  VolumeDown,
  Mute,
  Scroll,
  NumLock,
  RWin,
  Apps,
  Multiply,
  Add,
  Subtract,
  Decimal,
  Divide,
  Equals,
  NumpadEnter,
  RightShift,
  RightControl,
  RightAlt,
};
inline constexpr std::size_t kNamedKeyCount = static_cast<std::size_t>(NamedKey::RightAlt) + 1;

// The member name ("Alt", "F11", ...), as log texts show it.
std::string_view key_name(NamedKey key);

// A character typed through the current layout.
struct LayoutKey {
  char32_t character = 0;
};
// A virtual key code as it is.
struct RawKey {
  std::uint16_t code = 0;
};
using InjectorKey = std::variant<NamedKey, LayoutKey, RawKey>;

struct KeyInjector {
  platform::EventSourceRef event_source;  // null: creation failed, nothing is posted
  std::uint32_t double_click_interval_ms = 500;
  std::map<std::string, std::map<char32_t, std::uint16_t>> layout_maps;
  platform::EventFlags flags = 0;
  bool keep_event_flags = false;
};

// Reads the double-click interval and creates the combined-session event
// source; built even when the source cannot be made.
KeyInjector make_key_injector(platform::Platform& platform);

std::uint16_t injector_key_code(platform::Platform& platform, KeyInjector& injector,
                                const InjectorKey& key);
// The key that types `character` on the current layout, else the ANSI table's.
std::uint16_t layout_key_code(platform::Platform& platform, KeyInjector& injector,
                              char32_t character);
// The US ANSI key typing `character` without modifiers, or `vk::kNoKey`.
std::uint16_t ansi_key_code(char32_t character);

// Sets the flags (unless kept, or F11 with no flags), marks the event as the
// program's own and posts it at the HID level.
void post_key_event(platform::Platform& platform, platform::EventFlags flags, bool keep_event_flags,
                    platform::Event event, std::uint16_t key_code);

// An injector created at first use, behind its mutex.
class KeyInjectorCell {
 public:
  explicit KeyInjectorCell(platform::Platform& platform) : platform_(platform) {}

  platform::Platform& platform() { return platform_; }

  // Runs `work(injector)` under the mutex, creating the injector first if needed.
  template <typename F>
  auto with(F&& work) {
    std::lock_guard lock(mutex_);
    if (!injector_) injector_.emplace(make_key_injector(platform_));
    return work(*injector_);
  }

 private:
  platform::Platform& platform_;
  std::mutex mutex_;
  std::optional<KeyInjector> injector_;
};

// The process-wide injector, over the process's platform.
KeyInjectorCell& KEY_INJECTOR();

}  // namespace zel::input
