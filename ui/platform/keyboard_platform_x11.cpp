// The keyboard of an xcb window: the tables of keyboard_platform.cpp for
// keycodes and keysyms, the lock modes from the Xkb named indicators.
#include "platform/keyboard_platform.h"

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>

#include <X11/XKBlib.h>

namespace tellmora::platform {
namespace {

class X11Keyboard : public KeyboardPlatform {
 public:
  quint32 hidUsage(quint32 nativeScanCode) const override {
    return x11KeycodeToHidUsage(nativeScanCode);
  }
  ModifierKey modifierOf(int qtKey, quint32 nativeVirtualKey) const override {
    // The keysym goes first because it tells left from right. Only when it is no modifier's does
    // the Qt key decide, and that yields the left key of the pair.
    const ModifierKey bySym = modifierOfKeysym(nativeVirtualKey);
    return bySym != ModifierKey::none ? bySym : modifierOfQtKey(qtKey);
  }
  LockModes lockModes() const override {
    LockModes modes;
    Display* display = this->display();
    if (!display) return modes;
    modes.caps = indicator(display, "Caps Lock");
    modes.num = indicator(display, "Num Lock");
    modes.scroll = indicator(display, "Scroll Lock");
    return modes;
  }

 private:
  static Display* display() {
    // Null before the application object exists or when the platform is not xcb; lockModes() then
    // leaves all three off.
    auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return app ? app->display() : nullptr;
  }
  static bool indicator(Display* display, const char* name) {
    // True means only an existing atom is looked up, so asking never creates the name on the
    // server.
    const Atom atom = XInternAtom(display, name, True);
    if (atom == None) return false;
    Bool on = False;
    // The null arguments are results not needed here: index, map and whether the indicator is
    // real.
    if (!XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr)) return false;
    return on == True;
  }
};

}  // namespace

std::unique_ptr<KeyboardPlatform> makeX11Keyboard() { return std::make_unique<X11Keyboard>(); }

}  // namespace tellmora::platform
