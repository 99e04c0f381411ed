// The hardware keyboard as the input model needs it: the USB HID usage of a
// physical key, which key of a modifier pair was pressed, and the lock modes.
//
// One per window (keyboardPlatform(ctx)); the X11 implementation serves xcb
// windows, the recording stand-in every other platform (offscreen, tests).
// Loop thread of the window only.
#pragma once

#include <QtGlobal>

#include <memory>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::platform {

// The modifier keys with a slot of their own, in release order.
enum class ModifierKey {
  none,
  shiftLeft,
  shiftRight,
  controlLeft,
  controlRight,
  altLeft,
  altRight,
  metaLeft,
  metaRight,
  super
};

struct LockModes {
  bool caps = false;
  bool num = false;
  bool scroll = false;
  // 2 caps, 4 num, 8 scroll; bit 0 never.
  int bits() const { return (caps ? 2 : 0) | (num ? 4 : 0) | (scroll ? 8 : 0); }
};

class KeyboardPlatform {
 public:
  virtual ~KeyboardPlatform() = default;
  // The usage id (page 7, without the page) of the key with this native scan
  // code; 0 for an unknown key or a synthesised event (scan code 0).
  virtual quint32 hidUsage(quint32 nativeScanCode) const = 0;
  // Which modifier key a Qt key with its native virtual key is; a modifier
  // without native data counts as the left one.
  virtual ModifierKey modifierOf(int qtKey, quint32 nativeVirtualKey) const = 0;
  virtual LockModes lockModes() const = 0;
};

// X11 keycodes (evdev code + 8) to usages; 0 when unknown.
quint32 x11KeycodeToHidUsage(quint32 keycode);
// X11 keysyms of the modifier keys; none for any other keysym.
ModifierKey modifierOfKeysym(quint32 keysym);
// A Qt key without native data: the left key of its pair.
ModifierKey modifierOfQtKey(int qtKey);

// Over the X11 connection of the xcb platform (keycodes, keysyms, the Xkb
// named indicators). Lock modes read as all off without a connection.
std::unique_ptr<KeyboardPlatform> makeX11Keyboard();

// The same tables without a display; lock modes are scripted.
class RecordingKeyboard : public KeyboardPlatform {
 public:
  quint32 hidUsage(quint32 nativeScanCode) const override {
    return x11KeycodeToHidUsage(nativeScanCode);
  }
  ModifierKey modifierOf(int qtKey, quint32 nativeVirtualKey) const override;
  LockModes lockModes() const override {
    ++lockReads;
    return locks;
  }
  LockModes locks;
  mutable int lockReads = 0;
};

// The window's keyboard: X11 under xcb, else a RecordingKeyboard. A test
// may replace it (the holder keeps it for the window's life).
KeyboardPlatform& keyboardPlatform(bridge::WindowContext& ctx);
void setKeyboardPlatform(bridge::WindowContext& ctx, std::unique_ptr<KeyboardPlatform> keyboard);

}  // namespace tellmora::platform
