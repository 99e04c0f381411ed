// The wheel scrolls the page, not the setting under the pointer: drop-downs,
// sliders and spin boxes take a wheel notch only while they have the keyboard
// focus, and never take the focus from the wheel. An unfocused one passes the
// notch on to its parents (the scroll area it lies in), as if it were not
// there. Scroll bars keep the wheel.
//
// One filter on the application serves every window of the process; every
// window's root installs it (OverlayLayer::installAtRoot). GUI thread only.
#pragma once

class QWidget;

namespace tellmora::common {

// Installs the filter once per process; later calls do nothing. Needs a
// QApplication.
void ensureWheelNeedsFocus();

// Whether `widget` is one of the controls the rule applies to.
bool takesWheelOnlyWhenFocused(const QWidget* widget);

}  // namespace tellmora::common
