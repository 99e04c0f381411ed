/*
 * Turns an input request into a desktop event and posts it while posting is on. A simulation takes
 * the mutex, ends early if no location and source are set, and otherwise has the event built from
 * the stored source and posts it at the stored location. For key requests the key is first
 * resolved to a virtual key code, and a key-up then has its flags trimmed according to that code.
 * A request that cannot be built comes back as an empty optional, which the simulator reports as
 * its one error.
 */
#include "input/event_simulator.h"

#include <array>
#include <limits>

#include "input/virtual_key_codes.h"
#include "platform/system_platform.h"

namespace zel::input {
namespace {

// Minus one lies outside the 16-bit code range. Zero could not mark a missing code, because it is
// the real code of the A key; for the same reason a row left off the end of the table would be
// filled with 0 and read as A, not as unmapped.
constexpr std::int32_t kNone = -1;

// Virtual key code of each `PhysicalKey`, in member order.
constexpr std::array<std::int32_t, kPhysicalKeyCount> kPhysicalCodes{
    vk::Option,
    vk::RightOption,
    vk::Delete,
    vk::CapsLock,
    vk::Control,
    vk::RightControl,
    vk::ForwardDelete,
    vk::DownArrow,
    vk::End,
    vk::Escape,
    vk::F1,
    vk::F10,
    vk::F11,
    vk::F12,
    vk::F13,
    vk::F14,
    vk::F15,
    vk::F16,
    vk::F17,
    vk::F18,
    vk::F19,
    vk::F20,
    kNone,
    kNone,
    kNone,
    kNone,
    vk::F2,
    vk::F3,
    vk::F4,
    vk::F5,
    vk::F6,
    vk::F7,
    vk::F8,
    vk::F9,
    vk::Home,
    vk::LeftArrow,
    vk::Command,
    vk::RightCommand,
    vk::PageDown,
    vk::PageUp,
    vk::Return,
    vk::RightArrow,
    vk::Shift,
    vk::RightShift,
    vk::Space,
    vk::Tab,
    vk::UpArrow,
    kNone,
    kNone,
    kNone,
    vk::ANSI_KeypadClear,
    vk::ANSI_Grave,
    vk::ANSI_1,
    vk::ANSI_2,
    vk::ANSI_3,
    vk::ANSI_4,
    vk::ANSI_5,
    vk::ANSI_6,
    vk::ANSI_7,
    vk::ANSI_8,
    vk::ANSI_9,
    vk::ANSI_0,
    vk::ANSI_Minus,
    vk::ANSI_Equal,
    vk::ANSI_Q,
    vk::ANSI_W,
    vk::ANSI_E,
    vk::ANSI_R,
    vk::ANSI_T,
    vk::ANSI_Y,
    vk::ANSI_U,
    vk::ANSI_I,
    vk::ANSI_O,
    vk::ANSI_P,
    vk::ANSI_LeftBracket,
    vk::ANSI_RightBracket,
    vk::ANSI_A,
    vk::ANSI_S,
    vk::ANSI_D,
    vk::ANSI_F,
    vk::ANSI_G,
    vk::ANSI_H,
    vk::ANSI_J,
    vk::ANSI_K,
    vk::ANSI_L,
    vk::ANSI_Semicolon,
    vk::ANSI_Quote,
    vk::ANSI_Backslash,
    vk::ISO_Section,
    vk::JIS_Underscore,
    vk::JIS_Yen,
    kNone,
    vk::ANSI_Z,
    vk::ANSI_X,
    vk::ANSI_C,
    vk::ANSI_V,
    vk::ANSI_B,
    vk::ANSI_N,
    vk::ANSI_M,
    vk::ANSI_Comma,
    vk::ANSI_Period,
    vk::ANSI_Slash,
    vk::Help,
    vk::ANSI_KeypadEnter,
    vk::ANSI_KeypadMinus,
    vk::ANSI_KeypadPlus,
    vk::ANSI_KeypadMultiply,
    vk::ANSI_KeypadDivide,
    vk::ANSI_KeypadDecimal,
    vk::ANSI_KeypadEquals,
    vk::JIS_KeypadComma,
    vk::ANSI_Keypad0,
    vk::ANSI_Keypad1,
    vk::ANSI_Keypad2,
    vk::ANSI_Keypad3,
    vk::ANSI_Keypad4,
    vk::ANSI_Keypad5,
    vk::ANSI_Keypad6,
    vk::ANSI_Keypad7,
    vk::ANSI_Keypad8,
    vk::ANSI_Keypad9,
    vk::VolumeUp,
    vk::VolumeDown,
    vk::Mute,
    vk::JIS_Kana,
    vk::JIS_Eisu,
    kNone,
    kNone,
    kNone,
    vk::Function,
    vk::ContextMenu,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
};

// Which flag bits a key-up keeps: caps lock, shift, control, option, command,
// numeric pad, help and non-coalesced. Arrows also lose the numeric-pad bit,
// Help its own; the secondary-function and device bits always go.
constexpr platform::EventFlags kKeyUpMask = 0x7F0100;
// The general mask less 0x400000, the help bit.
constexpr platform::EventFlags kKeyUpMaskHelp = 0x3F0100;
// The general mask less 0x200000, the numeric-pad bit.
constexpr platform::EventFlags kKeyUpMaskArrows = 0x5F0100;

// Chooses by virtual key code, so a raw or unknown key is treated like the named key with the same
// code. Nothing means "leave the flags alone", unlike a zero mask, which would clear them all.
// Unlisted codes, such as 0 for A, 36 for Return and 63 for Function, take that path.
std::optional<platform::EventFlags> key_up_mask(std::uint16_t code) {
  switch (code) {
    case 64:
    case 71:
    case 79:
    case 80:
    case 96:
    case 97:
    case 98:
    case 99:
    case 100:
    case 101:
    case 103:
    case 105:
    case 106:
    case 107:
    case 109:
    case 111:
    case 113:
    case 115:
    case 116:
    case 117:
    case 118:
    case 119:
    case 120:
    case 121:
    case 122:
    case 129:
    case 130:
    case 131:
    case 144:
    case 145:
      return kKeyUpMask;
    case 114:
      return kKeyUpMaskHelp;
    case 123:
    case 124:
    case 125:
    case 126:
      return kKeyUpMaskArrows;
    default:
      return std::nullopt;
  }
}

// Raw keys are settled here because `sim_key_code` gives nothing for them. {4, 36} passes through
// as 36; {1, 36} gives nothing, since codes are not translated between numberings.
std::optional<std::uint16_t> key_code_of(const SimKey& key) {
  if (const auto* raw = std::get_if<RawPlatformKey>(&key)) {
    if (raw->kind == kRawKeyKindMac) return raw->code;
    return std::nullopt;
  }
  return sim_key_code(key);
}

// Both ends are included: -2^31 fits, 2^31 does not. Must hold before a wheel amount is narrowed,
// or the cast would change its value.
bool fits_i32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() &&
         v <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

std::optional<std::uint16_t> sim_key_code(const SimKey& key) {
  if (const auto* physical = std::get_if<PhysicalKey>(&key)) {
    // The enum value is the row number and is not range-checked, so the key must be a declared
    // member and a new member needs its row at the same position.
    const std::int32_t code = kPhysicalCodes[static_cast<std::size_t>(*physical)];
    if (code == kNone) return std::nullopt;
    return static_cast<std::uint16_t>(code);
  }
  if (const auto* unknown = std::get_if<UnknownKey>(&key)) {
    // The upper half is dropped, not refused: 0x10024 becomes 0x24, which is 36, Return.
    return static_cast<std::uint16_t>(unknown->code & 0xFFFF);
  }
  return std::nullopt;
}

// Can only clear bits: with all 32 low bits set, F1 is left with 0x7F0100 and Return keeps
// everything. Key-down events are built without this step.
void fix_key_up_flags(platform::Event& event, std::uint16_t key_code) {
  if (const auto mask = key_up_mask(key_code)) event.flags &= *mask;
}

std::optional<platform::Event> build_cg_event(platform::Platform& platform,
                                              const SimulatedEvent& event,
                                              platform::EventSourceRef source) {
  if (const auto* press = std::get_if<KeyPress>(&event)) {
    const auto code = key_code_of(press->key);
    if (!code) return std::nullopt;
    return platform.create_keyboard_event(source, *code, true);
  }
  if (const auto* release = std::get_if<KeyRelease>(&event)) {
    const auto code = key_code_of(release->key);
    if (!code) return std::nullopt;
    auto created = platform.create_keyboard_event(source, *code, false);
    if (created) fix_key_up_flags(*created, *code);
    return created;
  }
  if (std::holds_alternative<ButtonPress>(event) || std::holds_alternative<ButtonRelease>(event)) {
    const bool down = std::holds_alternative<ButtonPress>(event);
    const SimButton button =
        down ? std::get<ButtonPress>(event).button : std::get<ButtonRelease>(event).button;
    // A button request carries no position, so a throwaway event is made just to read where the
    // pointer is. The event that gets posted still comes from the caller's `source`.
    const auto hid = platform.create_event_source(platform::EventSourceState::HIDSystem);
    if (!hid) return std::nullopt;
    const auto probe = platform.create_event(hid);
    if (!probe) return std::nullopt;
    platform::EventType type = 0;
    platform::MouseButton which = platform::MouseButton::Left;
    if (button == SimButton::Left) {
      type = down ? platform::kEventLeftMouseDown : platform::kEventLeftMouseUp;
    } else if (button == SimButton::Right) {
      type = down ? platform::kEventRightMouseDown : platform::kEventRightMouseUp;
      which = platform::MouseButton::Right;
    } else {
      // Middle, Back and Forward are refused here, after the probe has been made.
      return std::nullopt;
    }
    return platform.create_mouse_event(source, type, probe->location, which);
  }
  if (const auto* move = std::get_if<MouseMove>(&event)) {
    return platform.create_mouse_event(source, platform::kEventMouseMoved,
                                       platform::Point{move->x, move->y},
                                       platform::MouseButton::Left);
  }
  // Wheel is the one alternative left. A kind added to the variant needs its own branch above, or
  // this `get` throws.
  const auto& wheel = std::get<Wheel>(event);
  if (!fits_i32(wheel.horizontal) || !fits_i32(wheel.vertical)) return std::nullopt;
  // The vertical amount goes first, as wheel 1, and the horizontal one second, so {horizontal 5,
  // vertical 3} is sent as 3, 5.
  return platform.create_scroll_wheel_event(source, platform::ScrollUnit::Pixel, 2,
                                            static_cast<std::int32_t>(wheel.vertical),
                                            static_cast<std::int32_t>(wheel.horizontal));
}

std::optional<SimulateError> EventSimulator::simulate_event(const SimulatedEvent& event) {
  std::lock_guard lock(mutex_);
  // Tested before building, so with posting off even a request that could not be built counts as a
  // success.
  if (!post_location_ || !event_source_) return std::nullopt;
  // The source is passed as a copy of the reference; the simulator keeps its own for the next
  // event.
  auto built = build_cg_event(platform_, event, event_source_);
  if (!built) return SimulateError{};
  platform_.post_event(*post_location_, *built);
  return std::nullopt;
}

// A refusal leaves earlier settings as they were. Otherwise location and source are replaced under
// one lock, so a simulation cannot see a new location with an old source.
bool EventSimulator::enable_posting(platform::EventTapLocation location,
                                    platform::EventSourceRef source) {
  if (!source) return false;
  std::lock_guard lock(mutex_);
  post_location_ = location;
  event_source_ = std::move(source);
  return true;
}

// Waits for a simulation in progress; once this returns, nothing is posted until posting is
// enabled again.
void EventSimulator::disable_posting() {
  std::lock_guard lock(mutex_);
  post_location_.reset();
  event_source_.reset();
}

// Built at the first call. The platform is finished before the simulator that refers to it, so it
// is also destroyed later.
EventSimulator& EVENT_SIMULATOR() {
  static EventSimulator simulator(platform::system_platform());
  return simulator;
}

}  // namespace zel::input
