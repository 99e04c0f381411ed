// Toasts: a short text over the window for 3 seconds, transparent to the
// pointer. Two in a row are both shown, the later on top.
//
// Loop thread of the window only.
#pragma once

#include <QString>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {

inline constexpr int kToastMs = 3000;

// In the window's root overlay (nothing without one); (alignX, alignY) from
// -1 to 1, by default centred across and 0.8 of the way down from the centre.
// The text is shown as given: callers translate it.
void showToast(bridge::WindowContext& window, const QString& text, double alignX = 0,
               double alignY = 0.8);

// Puts a fingerprint on the clipboard and tells so in a toast ("no
// fingerprints" for an empty one).
void onCopyFingerprint(bridge::WindowContext& window, const QString& fingerprint);

}  // namespace tellmora::common
