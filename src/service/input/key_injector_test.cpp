#include "input/key_injector.h"

#include <gtest/gtest.h>

#include "input/virtual_key_codes.h"
#include "platform/event_marker.h"
#include "platform/stand_in_platform.h"
#include "privacy_mode/native_privacy_layer.h"

namespace zel::input {
namespace {

using platform::InputSourceKind;
using platform::StandInLayout;

// The codes are written as plain numbers, so a wrong constant in the key-code header is caught as
// well as a row out of place in the injector's table. 65535 stands for a key without a code.
TEST(KeyInjector, EveryNamedKeyHasItsCode) {
  // In `NamedKey` order.
  const std::uint16_t expected[kNamedKeyCount] = {
      58, 51, 57, 55, 59, 117, 125, 119, 53,  // Alt .. Escape
      122, 109, 103, 111, 120, 99, 118, 96, 97, 98, 100,
      101,  // F1, F10, F11, F12, F2 .. F9
      115, 123, 55, 58, 121, 116, 36, 124, 56, 49, 55,
      48,                                      // Home .. Tab
      126, 55,                                 // UpArrow, Windows
      82, 83, 84, 85, 86, 87, 88, 89, 91, 92,  // Numpad0 ..
                                               // Numpad9
      65535, 71, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 105,
      65535, 114, 65535, 65535,                // Snapshot .. Separator
      72, 73, 74, 65535, 71, 54, 65535,        // VolumeUp .. Apps
      67, 69, 78, 65, 75, 81, 76, 60, 62, 61,  // Multiply ..
                                               // RightAlt
  };
  platform::StandInPlatform p;
  KeyInjector injector = make_key_injector(p);
  for (std::size_t i = 0; i < kNamedKeyCount; ++i) {
    const auto key = static_cast<NamedKey>(i);
    EXPECT_EQ(injector_key_code(p, injector, key), expected[i]) << key_name(key);
  }
  // The last row is checked by name because a table that is one row short would end in an empty
  // name.
  EXPECT_EQ(key_name(NamedKey::RightAlt), "RightAlt");
  // Raw codes are not limited to the 128 that a layout is asked about.
  EXPECT_EQ(injector_key_code(p, injector, RawKey{0x1234}), 0x1234);
}

// Two layouts: a US-like one, and one that moves letters around, types "é",
// and has two keys for "a".
StandInLayout us_layout() {
  StandInLayout l{.id = "com.example.keylayout.US"};
  const char* letters = "asdfhgzxcv";
  // Codes 0 to 9 follow key positions, so the string is in that order: code 4 types 'h' and code 5
  // types 'g'. Letters not set here, such as 'm', are absent from the layout and exercise the ANSI
  // fallback.
  for (std::uint16_t code = 0; code < 10; ++code) l.keys[code] = std::u16string(1, letters[code]);
  l.keys[vk::ANSI_Q] = u"q";
  l.keys[vk::ANSI_W] = u"w";
  l.keys[vk::ANSI_Semicolon] = u";";
  return l;
}

StandInLayout moved_layout() {
  StandInLayout l{.id = "com.example.keylayout.Moved"};
  l.keys[vk::ANSI_A] = u"q";
  l.keys[vk::ANSI_Q] = u"a";
  l.keys[vk::ANSI_Grave] = u"a";  // a second "a", higher code
  l.keys[vk::ANSI_W] = u"z";
  l.keys[vk::ANSI_Z] = u"w";
  // The key that carries the digit 2 types a letter here, so a digit looked up through this layout
  // would not be found on its usual key.
  l.keys[vk::ANSI_2] = u"\u00e9";
  // With 'm' on this key, no key types ';' any more, which gives the fallback something to do.
  l.keys[vk::ANSI_Semicolon] = u"m";
  // A high surrogate with no low half after it makes first_character return nothing, so this key
  // gets no entry.
  l.keys[vk::ANSI_M] = std::u16string(1, char16_t{0xD800});  // not valid UTF-16: ignored
  return l;
}

// One lookup: which of the two layouts is current, the character asked for and the code it must
// give.
struct LayoutCase {
  bool moved;
  char32_t character;
  std::uint16_t code;
};

// The moved layout finds 'a' on Grave because the highest code wins over Q. 'A' gives no key on
// the US layout: the map is built without modifiers, and the ANSI table has lower-case letters
// only.
TEST(KeyInjector, CharactersGoThroughTheCurrentLayoutWithTheAnsiFallback) {
  const LayoutCase cases[] = {
      {false, U'a', vk::ANSI_A},
      {true, U'a', vk::ANSI_Grave},
      {false, U'q', vk::ANSI_Q},
      {true, U'q', vk::ANSI_A},
      {true, U'z', vk::ANSI_W},
      {true, U'w', vk::ANSI_Z},
      {true, U'\u00e9', vk::ANSI_2},
      {false, U'\u00e9', vk::kNoKey},
      {false, U';', vk::ANSI_Semicolon},
      {true, U';', vk::ANSI_Semicolon},  // not on the layout: the ANSI table's key
      {true, U'm', vk::ANSI_Semicolon},
      {false, U'm', vk::ANSI_M},
      {true, U'\u00df', vk::kNoKey},
      {false, U'A', vk::kNoKey},
  };
  for (const auto& c : cases) {
    platform::StandInPlatform p;
    p.set_input_source(InputSourceKind::CurrentKeyboard, c.moved ? moved_layout() : us_layout());
    KeyInjector injector = make_key_injector(p);
    EXPECT_EQ(layout_key_code(p, injector, c.character), c.code)
        << (c.moved ? "moved " : "us ") << static_cast<std::uint32_t>(c.character);
  }
}

TEST(KeyInjector, DigitsAndFixedMarksSkipTheLayout) {
  platform::StandInPlatform p;
  p.set_input_source(InputSourceKind::CurrentKeyboard, moved_layout());
  KeyInjector injector = make_key_injector(p);
  // Building the injector calls the platform too, so the log is cleared to count only what the
  // lookups do.
  p.clear_calls();
  EXPECT_EQ(layout_key_code(p, injector, U'5'), vk::ANSI_5);
  EXPECT_EQ(layout_key_code(p, injector, U'='), vk::ANSI_Equal);
  EXPECT_EQ(layout_key_code(p, injector, U'/'), vk::ANSI_Slash);
  EXPECT_EQ(p.count_calls("copy_input_source"), 0u);
}

TEST(KeyInjector, LayoutMapIsBuiltOncePerInputSource) {
  platform::StandInPlatform p;
  p.set_input_source(InputSourceKind::CurrentKeyboard, moved_layout());
  KeyInjector injector = make_key_injector(p);
  EXPECT_EQ(layout_key_code(p, injector, U'a'), vk::ANSI_Grave);
  EXPECT_EQ(p.count_calls("translate_key"), 128u);
  // There are 128 translations in all, and the entry 128 places from the end is the one for key
  // code 0. The loop therefore ran from code 0 up, with no other logged call in between or after
  // it.
  EXPECT_EQ(p.calls()[p.calls().size() - 128], "translate_key 0 3 0 40 0x80000000 0");

  // The layout's data changes; the kept map still answers.
  StandInLayout emptied = moved_layout();
  emptied.keys.clear();
  // The id is unchanged, and the id alone decides whether a kept map is used.
  p.set_input_source(InputSourceKind::CurrentKeyboard, emptied);
  EXPECT_EQ(layout_key_code(p, injector, U'a'), vk::ANSI_Grave);
  EXPECT_EQ(p.count_calls("translate_key"), 128u);
  EXPECT_EQ(injector.layout_maps.size(), 1u);
}

// Each variant spoils one thing in a layout that otherwise works: no Unicode data, an unreadable
// id, an id of 255 bytes (one over the limit), and an id with 0xFF, which never occurs in UTF-8.
TEST(KeyInjector, SourcesWithoutUsableLayoutFallBackInOrder) {
  StandInLayout no_data = moved_layout();
  no_data.has_unicode_data = false;
  StandInLayout no_id = moved_layout();
  no_id.id_readable = false;
  StandInLayout long_id = moved_layout();
  long_id.id = std::string(255, 'x');
  StandInLayout bad_id = moved_layout();
  bad_id.id = "com.example.\xff";

  {  // The first source has no Unicode data: the next one is used.
    platform::StandInPlatform p;
    p.set_input_source(InputSourceKind::CurrentKeyboard, no_data);
    // The second kind, CurrentKeyboardLayout, is left unset, so the search has to pass over a
    // missing source as well before it reaches this one.
    p.set_input_source(InputSourceKind::CurrentAsciiCapableKeyboardLayout, moved_layout());
    KeyInjector injector = make_key_injector(p);
    EXPECT_EQ(layout_key_code(p, injector, U'a'), vk::ANSI_Grave);
  }
  for (const auto& unusable : {no_data, no_id, long_id, bad_id}) {
    platform::StandInPlatform p;
    p.set_input_source(InputSourceKind::CurrentKeyboard, unusable);
    KeyInjector injector = make_key_injector(p);
    // The moved layout would answer Grave, so ANSI_A proves that the fixed table was used.
    EXPECT_EQ(layout_key_code(p, injector, U'a'), vk::ANSI_A) << unusable.id;
    EXPECT_EQ(layout_key_code(p, injector, U'\u00e9'), vk::kNoKey);
    // A source that cannot be used must not leave a map behind, not even an empty one.
    EXPECT_TRUE(injector.layout_maps.empty());
  }
  {  // An id of exactly 254 bytes is fine.
    platform::StandInPlatform p;
    StandInLayout edge = moved_layout();
    edge.id = std::string(254, 'x');
    p.set_input_source(InputSourceKind::CurrentKeyboard, edge);
    KeyInjector injector = make_key_injector(p);
    EXPECT_EQ(layout_key_code(p, injector, U'a'), vk::ANSI_Grave);
  }
}

TEST(KeyInjector, DoubleClickIntervalAndEventSource) {
  struct Case {
    std::optional<double> seconds;
    std::uint32_t ms;
  };
  // The missing, zero and negative intervals keep the default of 500. 1e12 s would be 1e15 ms and
  // stops at the largest 32-bit value.
  for (const auto& c : {Case{std::nullopt, 500}, Case{0.0, 500}, Case{-1.0, 500}, Case{0.25, 250},
                        Case{1e12, 4294967295u}}) {
    platform::StandInPlatform p;
    p.set_double_click_interval(c.seconds);
    EXPECT_EQ(make_key_injector(p).double_click_interval_ms, c.ms);
  }
  platform::StandInPlatform p;
  // Must be set before the injector is made, because the event source is created there and the
  // call still has to return an injector.
  p.set_event_source_creation_fails(platform::EventSourceState::CombinedSession, true);
  const KeyInjector injector = make_key_injector(p);
  EXPECT_EQ(injector.event_source, nullptr);
  EXPECT_EQ(injector.flags, 0u);
  EXPECT_FALSE(injector.keep_event_flags);
}

TEST(KeyInjector, PostedEventsCarryFlagsAndTheMarker) {
  platform::StandInPlatform p;
  const auto source = p.create_event_source(platform::EventSourceState::CombinedSession);
  constexpr platform::EventFlags kCreated = platform::kEventFlagMaskSecondaryFn;
  // Both keys are created with the same flag, so any difference in the posted events comes from
  // post_key_event alone.
  p.set_key_creation_flags(vk::F11, kCreated);
  p.set_key_creation_flags(vk::F10, kCreated);
  struct Case {
    std::uint16_t code;
    platform::EventFlags flags;
    bool keep;
    platform::EventFlags expected;
  };
  // In order: F11 without modifiers keeps its creation flags, F10 without modifiers loses them,
  // F11 with Shift gets just Shift, and keep leaves the event as created even though Shift is
  // passed.
  for (const auto& c :
       {Case{vk::F11, 0, false, kCreated}, Case{vk::F10, 0, false, 0},
        Case{vk::F11, platform::kEventFlagMaskShift, false, platform::kEventFlagMaskShift},
        Case{vk::F10, platform::kEventFlagMaskShift, true, kCreated}}) {
    // The platform is shared by the cases, so the list is emptied to make the single event below
    // belong to this one.
    p.clear_posted();
    post_key_event(p, c.flags, c.keep, *p.create_keyboard_event(source, c.code, true), c.code);
    const auto posted = p.posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].event.flags, c.expected) << c.code;
    EXPECT_EQ(posted[0].location, platform::EventTapLocation::HID);
    EXPECT_EQ(posted[0].event.integer_field(platform::kEventSourceUserData),
              platform::kProgramEventMarker);
  }
}

TEST(KeyInjector, PrivacyTapLetsInjectedKeysThroughAndDropsHardwareKeys) {
  platform::StandInPlatform p;
  privacy_mode::NativePrivacyLayer layer(p);
  ASSERT_TRUE(layer.set_privacy_mode(true));
  KeyInjectorCell cell(p);
  // The callback runs with the cell's mutex held. Calling with again from inside it would lock the
  // same non-recursive mutex twice.
  cell.with([&](KeyInjector& injector) {
    const auto code = injector_key_code(p, injector, NamedKey::Return);
    post_key_event(p, injector.flags, injector.keep_event_flags,
                   *p.create_keyboard_event(injector.event_source, code, true), code);
  });
  ASSERT_EQ(p.posted().size(), 1u);
  EXPECT_TRUE(p.posted()[0].delivered);

  // The same key as above but without the marker, so the marker is what decides between passing
  // and being dropped.
  platform::Event hardware{.type = platform::kEventKeyDown, .key_code = vk::Return};
  EXPECT_FALSE(p.inject_hardware_event(hardware));
}

}  // namespace
}  // namespace zel::input
