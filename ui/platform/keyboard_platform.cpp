/*
 * Translates key codes into HID usages and modifier keys, and gives each window its keyboard
 * backend. Modifiers are looked up by native keysym first and by Qt key second. The backend is
 * made on first request, from the Qt platform in use, unless one was set before.
 */
#include "platform/keyboard_platform.h"

#include "bridge/window_context.h"

#include <QGuiApplication>

#include <utility>

namespace tellmora::platform {
namespace {

// Linux input event codes to HID usages (keyboard page). An X11 keycode is the
// event code plus 8.
constexpr std::pair<quint16, quint16> kEvdevToHid[] = {
    {1, 0x29},   {2, 0x1E},   {3, 0x1F},   {4, 0x20},   {5, 0x21},   {6, 0x22},   {7, 0x23},
    {8, 0x24},   {9, 0x25},   {10, 0x26},  {11, 0x27},  {12, 0x2D},  {13, 0x2E},  {14, 0x2A},
    {15, 0x2B},  {16, 0x14},  {17, 0x1A},  {18, 0x08},  {19, 0x15},  {20, 0x17},  {21, 0x1C},
    {22, 0x18},  {23, 0x0C},  {24, 0x12},  {25, 0x13},  {26, 0x2F},  {27, 0x30},  {28, 0x28},
    {29, 0xE0},  {30, 0x04},  {31, 0x16},  {32, 0x07},  {33, 0x09},  {34, 0x0A},  {35, 0x0B},
    {36, 0x0D},  {37, 0x0E},  {38, 0x0F},  {39, 0x33},  {40, 0x34},  {41, 0x35},  {42, 0xE1},
    {43, 0x31},  {44, 0x1D},  {45, 0x1B},  {46, 0x06},  {47, 0x19},  {48, 0x05},  {49, 0x11},
    {50, 0x10},  {51, 0x36},  {52, 0x37},  {53, 0x38},  {54, 0xE5},  {55, 0x55},  {56, 0xE2},
    {57, 0x2C},  {58, 0x39},  {59, 0x3A},  {60, 0x3B},  {61, 0x3C},  {62, 0x3D},  {63, 0x3E},
    {64, 0x3F},  {65, 0x40},  {66, 0x41},  {67, 0x42},  {68, 0x43},  {69, 0x53},  {70, 0x47},
    {71, 0x5F},  {72, 0x60},  {73, 0x61},  {74, 0x56},  {75, 0x5C},  {76, 0x5D},  {77, 0x5E},
    {78, 0x57},  {79, 0x59},  {80, 0x5A},  {81, 0x5B},  {82, 0x62},  {83, 0x63},  {86, 0x64},
    {87, 0x44},  {88, 0x45},  {96, 0x58},  {97, 0xE4},  {98, 0x54},  {99, 0x46},  {100, 0xE6},
    {102, 0x4A}, {103, 0x52}, {104, 0x4B}, {105, 0x50}, {106, 0x4F}, {107, 0x4D}, {108, 0x51},
    {109, 0x4E}, {110, 0x49}, {111, 0x4C}, {113, 0x7F}, {114, 0x81}, {115, 0x80}, {116, 0x66},
    {117, 0x67}, {119, 0x48}, {125, 0xE3}, {126, 0xE7}, {127, 0x65}, {183, 0x68}, {184, 0x69},
    {185, 0x6A}, {186, 0x6B}, {187, 0x6C}, {188, 0x6D}, {189, 0x6E}, {190, 0x6F}, {191, 0x70},
    {192, 0x71}, {193, 0x72}, {194, 0x73}, {121, 0x85}, {124, 0x89}, {89, 0x87},  {92, 0x8A},
};

// Wraps the pointer so that the window's slot can start empty and take either backend.
struct KeyboardHolder {
  std::unique_ptr<KeyboardPlatform> keyboard;
};

}  // namespace

// Returns 0 for a key without a table row. Keycode 38 is event code 30, which gives usage 0x04.
quint32 x11KeycodeToHidUsage(quint32 keycode) {
  // The subtraction is unsigned: keycode 3 would wrap to 4294967291 instead of going negative.
  if (keycode < 8) return 0;
  const quint32 code = keycode - 8;
  // A plain scan, because the rows are not sorted: 121, 124, 89 and 92 follow 194. A binary search
  // would miss keys.
  for (const auto& [evdev, usage] : kEvdevToHid) {
    if (evdev == code) return usage;
  }
  return 0;
}

// Tells left from right, which most Qt key values cannot. Several keysyms may share a result:
// 0xffe7 and 0xffeb both give metaLeft. Anything not listed, including 0, gives none.
ModifierKey modifierOfKeysym(quint32 keysym) {
  switch (keysym) {
    case 0xffe1:
      return ModifierKey::shiftLeft;
    case 0xffe2:
      return ModifierKey::shiftRight;
    case 0xffe3:
      return ModifierKey::controlLeft;
    case 0xffe4:
      return ModifierKey::controlRight;
    case 0xffe7:
      return ModifierKey::metaLeft;
    case 0xffe8:
      return ModifierKey::metaRight;
    case 0xffe9:
      return ModifierKey::altLeft;
    case 0xffea:
      return ModifierKey::altRight;
    case 0xfe03:
      return ModifierKey::altRight;  // ISO_Level3_Shift: the right Alt of most layouts
    case 0xffeb:
      return ModifierKey::metaLeft;  // Super_L: Command
    case 0xffec:
      return ModifierKey::metaRight;
    case 0xffed:
    case 0xffee:
      return ModifierKey::super;  // Hyper
    default:
      return ModifierKey::none;
  }
}

// Qt has one value for both Shift keys, and likewise for Control, Alt and Meta, so these are
// reported as the left key. AltGr and Super_R are the ones that yield a right key.
ModifierKey modifierOfQtKey(int qtKey) {
  switch (qtKey) {
    case Qt::Key_Shift:
      return ModifierKey::shiftLeft;
    case Qt::Key_Control:
      return ModifierKey::controlLeft;
    case Qt::Key_Alt:
      return ModifierKey::altLeft;
    case Qt::Key_AltGr:
      return ModifierKey::altRight;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
      return ModifierKey::metaLeft;
    case Qt::Key_Super_R:
      return ModifierKey::metaRight;
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
      return ModifierKey::super;
    default:
      return ModifierKey::none;
  }
}

// The keysym goes first because it knows the side: 0xffe2 with Key_Shift gives shiftRight, while
// the Qt key alone would give shiftLeft. A keysym that is no modifier falls back to the Qt key.
ModifierKey RecordingKeyboard::modifierOf(int qtKey, quint32 nativeVirtualKey) const {
  const ModifierKey bySym = modifierOfKeysym(nativeVirtualKey);
  return bySym != ModifierKey::none ? bySym : modifierOfQtKey(qtKey);
}

KeyboardPlatform& keyboardPlatform(bridge::WindowContext& ctx) {
  auto& holder = ctx.slot<KeyboardHolder>();
  if (!holder.keyboard) {
    // "xcb" is the name of Qt's X11 platform. The choice is made once for a window, and later
    // calls return the same object.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
      holder.keyboard = makeX11Keyboard();
    } else {
      holder.keyboard = std::make_unique<RecordingKeyboard>();
    }
  }
  return *holder.keyboard;
}

// Replacing destroys the former backend, so a reference obtained earlier from keyboardPlatform
// must not be used afterwards. Passing null makes the next keyboardPlatform call create the
// default again.
void setKeyboardPlatform(bridge::WindowContext& ctx, std::unique_ptr<KeyboardPlatform> keyboard) {
  ctx.slot<KeyboardHolder>().keyboard = std::move(keyboard);
}

}  // namespace tellmora::platform
