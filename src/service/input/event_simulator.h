// The event simulator: turns a platform-neutral input event (key, mouse
// button, pointer move, wheel) into a desktop-system event and posts it.
//
// Posting is off until a location and an event source are set; until then
// every request succeeds and nothing is posted.
//
// Threads: all simulations of one simulator are serialised by its mutex, so
// events are built and posted one at a time in call order.
#pragma once

#include <compare>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

#include "platform/platform.h"

namespace zel::input {

// Physical keys, each standing for one virtual key code; the `UnmappedNN`
// members have none and can never be simulated.
enum class PhysicalKey : std::uint8_t {
  Option,
  RightOption,
  Delete,
  CapsLock,
  Control,
  RightControl,
  ForwardDelete,
  DownArrow,
  End,
  Escape,
  F1,
  F10,
  F11,
  F12,
  F13,
  F14,
  F15,
  F16,
  F17,
  F18,
  F19,
  F20,
  Unmapped22,
  Unmapped23,
  Unmapped24,
  Unmapped25,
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
  Command,
  RightCommand,
  PageDown,
  PageUp,
  Return,
  RightArrow,
  Shift,
  RightShift,
  Space,
  Tab,
  UpArrow,
  Unmapped47,
  Unmapped48,
  Unmapped49,
  KeypadClear,
  Grave,
  Num1,
  Num2,
  Num3,
  Num4,
  Num5,
  Num6,
  Num7,
  Num8,
  Num9,
  Num0,
  Minus,
  Equal,
  Q,
  W,
  E,
  R,
  T,
  Y,
  U,
  I,
  O,
  P,
  LeftBracket,
  RightBracket,
  A,
  S,
  D,
  F,
  G,
  H,
  J,
  K,
  L,
  Semicolon,
  Quote,
  Backslash,
  IsoSection,
  JisUnderscore,
  JisYen,
  Unmapped91,
  Z,
  X,
  C,
  V,
  B,
  N,
  M,
  Comma,
  Period,
  Slash,
  Help,
  KeypadEnter,
  KeypadMinus,
  KeypadPlus,
  KeypadMultiply,
  KeypadDivide,
  KeypadDecimal,
  KeypadEquals,
  JisKeypadComma,
  Keypad0,
  Keypad1,
  Keypad2,
  Keypad3,
  Keypad4,
  Keypad5,
  Keypad6,
  Keypad7,
  Keypad8,
  Keypad9,
  VolumeUp,
  VolumeDown,
  Mute,
  JisKana,
  JisEisu,
  Unmapped126,
  Unmapped127,
  Unmapped128,
  Function,
  ContextMenu,
  Unmapped131,
  Unmapped132,
  Unmapped133,
  Unmapped134,
  Unmapped135,
  Unmapped136,
  Unmapped137,
  Unmapped138,
  Unmapped139,
  Unmapped140,
  Unmapped141,
  Unmapped142,
  Unmapped143,
  Unmapped144,
};
inline constexpr std::size_t kPhysicalKeyCount =
    static_cast<std::size_t>(PhysicalKey::Unmapped144) + 1;

// A key in another platform's numbering: `kind` names the platform.
struct RawPlatformKey {
  std::uint16_t kind = 0;
  std::uint16_t code = 0;
  auto operator<=>(const RawPlatformKey&) const = default;
};
// The kind whose codes are this system's virtual key codes.
inline constexpr std::uint16_t kRawKeyKindMac = 4;

// A platform code without a name of its own.
struct UnknownKey {
  std::uint32_t code = 0;
};
using SimKey = std::variant<PhysicalKey, UnknownKey, RawPlatformKey>;

enum class SimButton { Left, Right, Middle, Back, Forward };

struct KeyPress {
  SimKey key;
};
struct KeyRelease {
  SimKey key;
};
struct ButtonPress {
  SimButton button;
};
struct ButtonRelease {
  SimButton button;
};
struct MouseMove {
  double x = 0;
  double y = 0;
};
struct Wheel {
  std::int64_t horizontal = 0;
  std::int64_t vertical = 0;
};
using SimulatedEvent =
    std::variant<KeyPress, KeyRelease, ButtonPress, ButtonRelease, MouseMove, Wheel>;

inline constexpr std::string_view kSimulateErrorText = "Could not simulate event";
struct SimulateError {
  std::string_view message = kSimulateErrorText;
};

// The virtual key code of a key; nothing for an unmapped member. For
// `UnknownKey` the low 16 bits of its code; a `RawPlatformKey` has none here.
std::optional<std::uint16_t> sim_key_code(const SimKey& key);

// Keeps only the flag bits a key-up of that key should carry.
void fix_key_up_flags(platform::Event& event, std::uint16_t key_code);

// A new event, or nothing; `source` is released on every path.
std::optional<platform::Event> build_cg_event(platform::Platform& platform,
                                              const SimulatedEvent& event,
                                              platform::EventSourceRef source);

class EventSimulator {
 public:
  explicit EventSimulator(platform::Platform& platform) : platform_(platform) {}

  // Success (also when posting is off and nothing was posted), or the error.
  std::optional<SimulateError> simulate_event(const SimulatedEvent& event);

  // Turns posting on. Refused (false) without a source: a location without
  // one is never used.
  bool enable_posting(platform::EventTapLocation location, platform::EventSourceRef source);
  void disable_posting();

 private:
  platform::Platform& platform_;
  std::mutex mutex_;  // SIMULATE_MUTEX
  std::optional<platform::EventTapLocation> post_location_;
  platform::EventSourceRef event_source_;
};

// The process-wide simulator, over the process's platform; posting stays off.
EventSimulator& EVENT_SIMULATOR();

}  // namespace zel::input
