// The colours that are the same in both themes, each defined here once. The
// themes of common/theme.h are made of them; code that draws one of them
// without a window's theme at hand (defaults of shared widgets, models)
// names it here. common/theme_colors_check.py fails the tests when one of
// these values is defined again anywhere else in the App's code.
#pragma once

#include <QRgb>

namespace tellmora {

inline constexpr QRgb kAccentColor = 0xFFF64908;  // the brand colour: primary, selections, marks
// Online, a strong password, the relay choice, highlighted figures, the
// "Me" badge (the Material Design palette's green 500).
inline constexpr QRgb kGreenColor = 0xFF4CAF50;
// Offline, a service that is not running, a warning.
inline constexpr QRgb kOrangeColor = 0xFFF5853B;
// Errors, deleting, a required field, closing (the palette's red 500).
inline constexpr QRgb kRedColor = 0xFFF44336;
// A message box's colour and the service status: success or ready in
// green, anything else in red.
inline constexpr QRgb kStatusGreenColor = 0xFF32BEA6;
inline constexpr QRgb kStatusRedColor = 0xFFE04F5F;

// A peer's online dot.
inline constexpr QRgb kOnlineColor = kGreenColor;
inline constexpr QRgb kOfflineColor = kOrangeColor;

}  // namespace tellmora
