// Resolves a key to a macOS virtual key code and posts keyboard events. A named key indexes a
// table, a raw code passes through, and a character is looked up in an inverted copy of the
// current keyboard layout. That copy is built by asking the platform what each key code types, and
// is kept in the injector under the input-source id, so threads sharing an injector must resolve
// keys under its mutex. When the layout path fails, the US ANSI table answers, and its own last
// answer is vk::kNoKey. Posting is a separate step on an event the caller has already created.
#define ZEL_LOG_TARGET "service::input"
#include "input/key_injector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "input/virtual_key_codes.h"
#include "log/log.h"
#include "platform/event_marker.h"
#include "platform/system_platform.h"

namespace zel::input {
namespace {

// A row is found by its position alone, so a key added to NamedKey needs its row at the same place
// here, or every later key gets its neighbour's name and code. Too many rows do not compile, but
// too few do: the missing ones at the end get an empty name and code 0.
struct NamedKeyRow {
  std::string_view name;
  std::uint16_t code;
};

// In the order of `NamedKey`.
constexpr std::array<NamedKeyRow, kNamedKeyCount> kNamedKeys{{
    {"Alt", vk::Option},
    {"Backspace", vk::Delete},
    {"CapsLock", vk::CapsLock},
    {"Command", vk::Command},
    {"Control", vk::Control},
    {"Delete", vk::ForwardDelete},
    {"DownArrow", vk::DownArrow},
    {"End", vk::End},
    {"Escape", vk::Escape},
    {"F1", vk::F1},
    {"F10", vk::F10},
    {"F11", vk::F11},
    {"F12", vk::F12},
    {"F2", vk::F2},
    {"F3", vk::F3},
    {"F4", vk::F4},
    {"F5", vk::F5},
    {"F6", vk::F6},
    {"F7", vk::F7},
    {"F8", vk::F8},
    {"F9", vk::F9},
    {"Home", vk::Home},
    {"LeftArrow", vk::LeftArrow},
    {"Meta", vk::Command},
    {"Option", vk::Option},
    {"PageDown", vk::PageDown},
    {"PageUp", vk::PageUp},
    {"Return", vk::Return},
    {"RightArrow", vk::RightArrow},
    {"Shift", vk::Shift},
    {"Space", vk::Space},
    {"Super", vk::Command},
    {"Tab", vk::Tab},
    {"UpArrow", vk::UpArrow},
    {"Windows", vk::Command},
    {"Numpad0", vk::ANSI_Keypad0},
    {"Numpad1", vk::ANSI_Keypad1},
    {"Numpad2", vk::ANSI_Keypad2},
    {"Numpad3", vk::ANSI_Keypad3},
    {"Numpad4", vk::ANSI_Keypad4},
    {"Numpad5", vk::ANSI_Keypad5},
    {"Numpad6", vk::ANSI_Keypad6},
    {"Numpad7", vk::ANSI_Keypad7},
    {"Numpad8", vk::ANSI_Keypad8},
    {"Numpad9", vk::ANSI_Keypad9},
    {"Cancel", vk::kNoKey},
    {"Clear", vk::ANSI_KeypadClear},
    {"Pause", vk::kNoKey},
    {"Kana", vk::kNoKey},
    {"Hangul", vk::kNoKey},
    {"Junja", vk::kNoKey},
    {"Final", vk::kNoKey},
    {"Hanja", vk::kNoKey},
    {"Kanji", vk::kNoKey},
    {"Convert", vk::kNoKey},
    {"Select", vk::kNoKey},
    {"Print", vk::kNoKey},
    {"Execute", vk::kNoKey},
    {"Snapshot", vk::F13},
    {"Insert", vk::kNoKey},
    {"Help", vk::Help},
    {"Sleep", vk::kNoKey},
    {"Separator", vk::kNoKey},
    {"VolumeUp", vk::VolumeUp},
    {"VolumeDown", vk::VolumeDown},
    {"Mute", vk::Mute},
    {"Scroll", vk::kNoKey},
    {"NumLock", vk::ANSI_KeypadClear},
    {"RWin", vk::RightCommand},
    {"Apps", vk::kNoKey},
    {"Multiply", vk::ANSI_KeypadMultiply},
    {"Add", vk::ANSI_KeypadPlus},
    {"Subtract", vk::ANSI_KeypadMinus},
    {"Decimal", vk::ANSI_KeypadDecimal},
    {"Divide", vk::ANSI_KeypadDivide},
    {"Equals", vk::ANSI_KeypadEquals},
    {"NumpadEnter", vk::ANSI_KeypadEnter},
    {"RightShift", vk::RightShift},
    {"RightControl", vk::RightControl},
    {"RightAlt", vk::RightOption},
}};

// Longest input-source id the system's text conversion takes.
constexpr std::size_t kMaxInputSourceIdBytes = 254;
// Key codes a layout is asked about.
constexpr std::uint16_t kLayoutKeyCodes = 128;
// Limit in UTF-16 units per key. Only the first character is used, and that takes one or two
// units.
constexpr std::size_t kMaxTranslatedUnits = 4;

// Strict check: besides malformed bytes it refuses overlong forms, surrogates and values above
// 0x10FFFF. An empty string passes.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the sequence length: 0xC3 >> 5 is 0x6, so two bytes. A
    // stray continuation byte, or 0xF8 and above, gives 0.
    std::size_t len = c < 0x80           ? 1
                      : (c >> 5) == 0x6  ? 2
                      : (c >> 4) == 0xE  ? 3
                      : (c >> 3) == 0x1E ? 4
                                         : 0;
    // The length test also keeps the reads of s[i + k] below inside the string.
    if (len == 0 || i + len > s.size()) return false;
    // The shifted mask strips the length bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // For C3 A9 this leaves 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The smallest value that needs this many bytes. C0 80 decodes to 0, below 0x80, and is
    // refused as overlong.
    const char32_t min = len == 1 ? 0 : len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// The first character of valid UTF-16 units; nothing for invalid or empty units.
std::optional<char32_t> first_character(const std::u16string& units) {
  // The loop runs to the end even after the first character is known, so a broken surrogate
  // further on still voids the whole result.
  std::optional<char32_t> first;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    char32_t cp = u;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
        return std::nullopt;
      }
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra increment skips the low half, which would otherwise be refused as unpaired.
      cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    }
    if (!first) first = cp;
  }
  return first;
}

// Inverts the layout from "key code to text" into "character to key code". The result may be
// empty, and the caller keeps it all the same.
std::map<char32_t, std::uint16_t> build_layout_map(platform::Platform& platform,
                                                   std::span<const std::uint8_t> layout) {
  std::map<char32_t, std::uint16_t> map;
  const std::uint32_t keyboard_type = platform.keyboard_type();
  std::uint32_t dead_key_state = 0;  // shared by the whole loop
  for (std::uint16_t code = 0; code < kLayoutKeyCodes; ++code) {
    // The 0 after the action is the modifier state, so the map holds only what keys type without
    // modifiers. The mask asks for a dead key's own character instead of starting a sequence with
    // the next key.
    const platform::KeyTranslation t = platform.translate_key(
        layout, code, platform::kKeyActionDisplay, 0, keyboard_type,
        platform::kKeyTranslateNoDeadKeysMask, dead_key_state, kMaxTranslatedUnits);
    // A key that fails or types nothing is left out, and the other keys still get their entries.
    if (t.status != 0 || t.units.empty()) continue;
    if (auto c = first_character(t.units)) map[*c] = code;  // the highest code wins
  }
  return map;
}

}  // namespace

// There is no range check: the value must be a declared enumerator, because anything past RightAlt
// would read beyond the table.
std::string_view key_name(NamedKey key) { return kNamedKeys[static_cast<std::size_t>(key)].name; }

KeyInjector make_key_injector(platform::Platform& platform) {
  KeyInjector injector;
  // A missing, zero, negative or NaN interval leaves the default of 500 ms in place.
  if (const auto seconds = platform.double_click_interval(); seconds && *seconds > 0) {
    // Clamped before the cast, since converting a double that does not fit into 32 bits is
    // undefined. 0.25 s gives 250, and 1e12 s gives 4294967295.
    const double ms = std::clamp(*seconds * 1000.0, 0.0,
                                 static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
    injector.double_click_interval_ms = static_cast<std::uint32_t>(ms);
    ZLOG_INFO("double click interval: {}ms", injector.double_click_interval_ms);
  }
  injector.event_source = platform.create_event_source(platform::EventSourceState::CombinedSession);
  return injector;
}

// Knows only what keys type without Shift: 'a' has a code, while 'A' and '!' give vk::kNoKey.
std::uint16_t ansi_key_code(char32_t c) {
  if (c >= U'a' && c <= U'z') {
    // A table is needed because ANSI codes follow the position of the keys on the board, not the
    // alphabet.
    static constexpr std::array<std::uint16_t, 26> kLetters{
        vk::ANSI_A, vk::ANSI_B, vk::ANSI_C, vk::ANSI_D, vk::ANSI_E, vk::ANSI_F, vk::ANSI_G,
        vk::ANSI_H, vk::ANSI_I, vk::ANSI_J, vk::ANSI_K, vk::ANSI_L, vk::ANSI_M, vk::ANSI_N,
        vk::ANSI_O, vk::ANSI_P, vk::ANSI_Q, vk::ANSI_R, vk::ANSI_S, vk::ANSI_T, vk::ANSI_U,
        vk::ANSI_V, vk::ANSI_W, vk::ANSI_X, vk::ANSI_Y, vk::ANSI_Z};
    return kLetters[c - U'a'];
  }
  if (c >= U'0' && c <= U'9') {
    static constexpr std::array<std::uint16_t, 10> kDigits{
        vk::ANSI_0, vk::ANSI_1, vk::ANSI_2, vk::ANSI_3, vk::ANSI_4,
        vk::ANSI_5, vk::ANSI_6, vk::ANSI_7, vk::ANSI_8, vk::ANSI_9};
    return kDigits[c - U'0'];
  }
  switch (c) {
    case U'\'':
      return vk::ANSI_Quote;
    case U',':
      return vk::ANSI_Comma;
    case U'-':
      return vk::ANSI_Minus;
    case U'.':
      return vk::ANSI_Period;
    case U'/':
      return vk::ANSI_Slash;
    case U';':
      return vk::ANSI_Semicolon;
    case U'=':
      return vk::ANSI_Equal;
    case U'[':
      return vk::ANSI_LeftBracket;
    case U'\\':
      return vk::ANSI_Backslash;
    case U']':
      return vk::ANSI_RightBracket;
    case U'`':
      return vk::ANSI_Grave;
    default:
      return vk::kNoKey;
  }
}

std::uint16_t layout_key_code(platform::Platform& platform, KeyInjector& injector, char32_t c) {
  // Digits and these marks sit on the same keys on every layout the product supports.
  if ((c >= U'0' && c <= U'9') || c == U'-' || c == U'.' || c == U'/' || c == U'=') {
    return ansi_key_code(c);
  }

  platform::InputSourceRef source;
  std::optional<std::vector<std::uint8_t>> layout;
  // The order is the order of preference: the first source with layout data ends the search. Data
  // that is present but empty ends it too, and then the ANSI table answers.
  for (const auto kind : {platform::InputSourceKind::CurrentKeyboard,
                          platform::InputSourceKind::CurrentKeyboardLayout,
                          platform::InputSourceKind::CurrentAsciiCapableKeyboardLayout}) {
    source = platform.copy_input_source(kind);
    if (!source) continue;
    layout = platform.unicode_key_layout_data(source);
    if (layout) break;
    // A source without layout data is dropped, so the id read below belongs to the same source as
    // the layout.
    source.reset();
  }
  if (!source || !layout || layout->empty()) return ansi_key_code(c);
  // The id is the key under which the map is kept, so without a usable one no map is built or
  // stored.
  const std::optional<std::string> id = platform.input_source_id(source);
  if (!id || id->size() > kMaxInputSourceIdBytes || !valid_utf8(*id)) return ansi_key_code(c);

  // Found by id alone: if the layout data changes under the same id, the map built first goes on
  // answering for as long as the injector lives.
  auto it = injector.layout_maps.find(*id);
  if (it == injector.layout_maps.end()) {
    ZLOG_INFO("Create keyboard map for {}", *id);
    it = injector.layout_maps.emplace(*id, build_layout_map(platform, *layout)).first;
  }
  const auto found = it->second.find(c);
  return found == it->second.end() ? ansi_key_code(c) : found->second;
}

// Only a LayoutKey asks the platform or touches the injector's maps. Named and raw keys need
// neither.
std::uint16_t injector_key_code(platform::Platform& platform, KeyInjector& injector,
                                const InjectorKey& key) {
  if (const auto* named = std::get_if<NamedKey>(&key)) {
    return kNamedKeys[static_cast<std::size_t>(*named)].code;
  }
  if (const auto* layout = std::get_if<LayoutKey>(&key)) {
    return layout_key_code(platform, injector, layout->character);
  }
  return std::get<RawKey>(key).code;
}

// The event is taken by value, so the flags and marker set here do not reach the caller's copy.
// The key code serves only the F11 test and must be the one the event was created with. With flags
// 0, an F10 event loses its creation flags while an F11 event keeps them.
void post_key_event(platform::Platform& platform, platform::EventFlags flags, bool keep_event_flags,
                    platform::Event event, std::uint16_t key_code) {
  // F11 with no modifiers keeps the flags it was created with.
  if (!keep_event_flags && !(key_code == vk::F11 && flags == 0)) event.flags = flags;
  event.set_integer_field(platform::kEventSourceUserData, platform::kProgramEventMarker);
  platform.post_event(platform::EventTapLocation::HID, event);
}

// The static is built on the first call, even when several threads race for it. That stores only
// the platform reference; the injector itself waits for the first use of with.
KeyInjectorCell& KEY_INJECTOR() {
  static KeyInjectorCell cell(platform::system_platform());
  return cell;
}

}  // namespace zel::input
