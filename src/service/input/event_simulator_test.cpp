#include "input/event_simulator.h"

#include <gtest/gtest.h>

#include <set>

#include "input/virtual_key_codes.h"
#include "platform/stand_in_platform.h"

namespace zel::input {
namespace {

using platform::EventTapLocation;
using platform::StandInPlatform;

// With posting on, the unmapped key and the wheel amount of 2^40 would both be errors. Here they
// must succeed, and the empty call list shows that the platform is not even asked to build an
// event.
TEST(EventSimulator, WithoutPostingEveryRequestSucceedsAndNothingIsPosted) {
  StandInPlatform p;
  EventSimulator sim(p);
  for (const SimulatedEvent& e :
       {SimulatedEvent{KeyPress{PhysicalKey::Unmapped22}}, SimulatedEvent{MouseMove{1, 2}},
        SimulatedEvent{Wheel{0, std::int64_t{1} << 40}}}) {
    EXPECT_FALSE(sim.simulate_event(e).has_value());
  }
  EXPECT_TRUE(p.calls().empty());

  // A location without a source is refused and posting stays off.
  EXPECT_FALSE(sim.enable_posting(EventTapLocation::HID, nullptr));
  EXPECT_FALSE(sim.simulate_event(KeyPress{PhysicalKey::Return}).has_value());
  EXPECT_TRUE(p.posted().empty());
}

// A refused row stops at `ok`, because its remaining fields are not read. Key code and flags are
// compared only for key events, so mouse and wheel rows leave them at zero.
struct SimCase {
  const char* name;
  SimulatedEvent event;
  bool ok;
  platform::EventType type = 0;
  std::uint16_t key_code = 0;
  platform::EventFlags flags = 0;
};

// Every low bit is set, so a bit removed by a key-up mask shows in the result, and so does a mask
// applied where none belongs.
constexpr platform::EventFlags kAllFlags = 0xFFFFFFFFull;

TEST(EventSimulator, BuildsOrRefusesEachEventKind) {
  // The wheel rows sit on the edges of the 32-bit range: 2^31 is one too large, -2^31 - 1 is one
  // too small and -2^31 just fits. The F1 pair shows that the same key is masked going up but not
  // going down.
  const SimCase cases[] = {
      {"raw return up, flags untouched", KeyRelease{RawPlatformKey{kRawKeyKindMac, 36}}, true,
       platform::kEventKeyUp, vk::Return, kAllFlags},
      {"raw key of another platform", KeyRelease{RawPlatformKey{1, 36}}, false},
      {"down arrow up", KeyRelease{PhysicalKey::DownArrow}, true, platform::kEventKeyUp,
       vk::DownArrow, 0x5F0100},
      {"help up", KeyRelease{PhysicalKey::Help}, true, platform::kEventKeyUp, vk::Help, 0x3F0100},
      {"F1 up", KeyRelease{PhysicalKey::F1}, true, platform::kEventKeyUp, vk::F1, 0x7F0100},
      {"function up", KeyRelease{PhysicalKey::Function}, true, platform::kEventKeyUp, vk::Function,
       kAllFlags},
      {"A up", KeyRelease{PhysicalKey::A}, true, platform::kEventKeyUp, vk::ANSI_A, kAllFlags},
      {"F1 down keeps its flags", KeyPress{PhysicalKey::F1}, true, platform::kEventKeyDown, vk::F1,
       kAllFlags},
      {"unmapped member", KeyPress{PhysicalKey::Unmapped22}, false},
      {"unknown code, low 16 bits", KeyPress{UnknownKey{0x10024}}, true, platform::kEventKeyDown,
       vk::Return, kAllFlags},
      {"middle button", ButtonPress{SimButton::Middle}, false},
      {"left button down", ButtonPress{SimButton::Left}, true, platform::kEventLeftMouseDown},
      {"right button up", ButtonRelease{SimButton::Right}, true, platform::kEventRightMouseUp},
      {"move", MouseMove{10.5, -3}, true, platform::kEventMouseMoved},
      {"wheel 2^31", Wheel{0, std::int64_t{1} << 31}, false},
      {"wheel -2^31 - 1 horizontal", Wheel{-(std::int64_t{1} << 31) - 1, 0}, false},
      {"wheel -2^31", Wheel{0, -(std::int64_t{1} << 31)}, true, platform::kEventScrollWheel},
      {"wheel", Wheel{5, 3}, true, platform::kEventScrollWheel},
  };
  for (const auto& c : cases) {
    // A fresh platform for each row keeps earlier events out of the count of exactly one below.
    StandInPlatform p;
    // Has created key events start with all flags set; otherwise there would be nothing for the
    // masks to remove.
    for (std::uint16_t code = 0; code < 256; ++code) p.set_key_creation_flags(code, kAllFlags);
    p.set_pointer_location({40, 50});
    EventSimulator sim(p);
    // The source is private so that its state number, -1, can be recognised at the end of the
    // loop. A button event wrongly made from the hardware-state source used for the pointer probe
    // would not carry it.
    ASSERT_TRUE(sim.enable_posting(EventTapLocation::Session,
                                   p.create_event_source(platform::EventSourceState::Private)));
    const auto error = sim.simulate_event(c.event);
    EXPECT_EQ(!error.has_value(), c.ok) << c.name;
    const auto posted = p.posted();
    if (!c.ok) {
      EXPECT_EQ(error->message, "Could not simulate event");
      EXPECT_TRUE(posted.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(posted.size(), 1u) << c.name;
    const auto& e = posted[0].event;
    EXPECT_EQ(posted[0].location, EventTapLocation::Session);
    EXPECT_EQ(e.type, c.type) << c.name;
    if (c.type == platform::kEventKeyDown || c.type == platform::kEventKeyUp) {
      EXPECT_EQ(e.key_code, c.key_code) << c.name;
      EXPECT_EQ(e.flags, c.flags) << c.name;
    }
    // The request has no position of its own, so {40, 50} can only have come from the pointer
    // location set above.
    if (std::holds_alternative<ButtonPress>(c.event)) {
      EXPECT_EQ(e.location, (platform::Point{40, 50}));
    }
    if (std::holds_alternative<MouseMove>(c.event)) {
      EXPECT_EQ(e.location, (platform::Point{10.5, -3}));
    }
    if (const auto* wheel = std::get_if<Wheel>(&c.event)) {
      EXPECT_EQ(e.scroll_unit, platform::ScrollUnit::Pixel);
      EXPECT_EQ(e.wheel_count, 2u);
      // Wheel 1 is vertical and wheel 2 horizontal, the reverse of the field order in `Wheel`. The
      // row {5, 3} would expose a swap.
      EXPECT_EQ(e.wheel1, wheel->vertical);
      EXPECT_EQ(e.wheel2, wheel->horizontal);
    }
    // Made from the simulator's source.
    EXPECT_EQ(e.integer_field(platform::kEventSourceStateID), -1) << c.name;
  }
}

TEST(EventSimulator, FailedCreationPostsNothing) {
  StandInPlatform p;
  EventSimulator sim(p);
  ASSERT_TRUE(sim.enable_posting(EventTapLocation::HID,
                                 p.create_event_source(platform::EventSourceState::Private)));
  // Posting already has its source, so this breaks only the second source, which a button request
  // needs to find the pointer.
  p.set_event_source_creation_fails(platform::EventSourceState::HIDSystem, true);
  EXPECT_TRUE(sim.simulate_event(ButtonPress{SimButton::Left}).has_value());
  p.set_event_source_creation_fails(platform::EventSourceState::HIDSystem, false);
  // With that source working again, the button request now fails at the event itself. The key
  // release fails too, and must not try to trim the flags of an event that does not exist.
  p.set_event_creation_fails(true);
  EXPECT_TRUE(sim.simulate_event(ButtonPress{SimButton::Left}).has_value());
  EXPECT_TRUE(sim.simulate_event(KeyRelease{PhysicalKey::A}).has_value());
  EXPECT_TRUE(p.posted().empty());
}

// Each mapped member must have a code of its own. That also catches a missing last row, since its
// zero fill would repeat the code of A.
TEST(SimKeyCode, MembersMapToDistinctCodesAndUnmappedOnesToNone) {
  std::set<std::uint16_t> seen;
  std::size_t unmapped = 0;
  for (std::size_t i = 0; i < kPhysicalKeyCount; ++i) {
    const auto code = sim_key_code(static_cast<PhysicalKey>(i));
    if (!code) {
      ++unmapped;
      continue;
    }
    EXPECT_TRUE(seen.insert(*code).second) << "member " << i << " repeats " << *code;
  }
  // One term for each run of unmapped members: 22 to 25, 47 to 49, 91, 126 to 128, and 131 to 144.
  // That makes 25 of 145, leaving 120 distinct codes.
  EXPECT_EQ(unmapped, 4u + 3u + 1u + 3u + 14u);

  // Distinct codes alone would not reveal two swapped rows. Many of these samples border an
  // unmapped run, where a shifted table would show first; A checks that code 0 counts as a real
  // code.
  const std::pair<PhysicalKey, std::uint16_t> samples[] = {
      {PhysicalKey::Option, 58},
      {PhysicalKey::F20, 90},
      {PhysicalKey::F2, 120},
      {PhysicalKey::UpArrow, 126},
      {PhysicalKey::KeypadClear, 71},
      {PhysicalKey::Num0, 29},
      {PhysicalKey::A, 0},
      {PhysicalKey::JisYen, 93},
      {PhysicalKey::Z, 6},
      {PhysicalKey::Help, 114},
      {PhysicalKey::JisKeypadComma, 95},
      {PhysicalKey::Keypad9, 92},
      {PhysicalKey::JisEisu, 102},
      {PhysicalKey::Function, 63},
      {PhysicalKey::ContextMenu, 110},
  };
  for (const auto& [key, code] : samples) {
    EXPECT_EQ(sim_key_code(key), code) << static_cast<int>(key);
  }
  // Even the kind with native codes gives nothing here; raw keys are resolved only while an event
  // is being built.
  EXPECT_EQ(sim_key_code(RawPlatformKey{kRawKeyKindMac, 36}), std::nullopt);
}

}  // namespace
}  // namespace zel::input
