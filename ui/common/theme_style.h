// One theme as the widgets toolkit takes it: a palette, a style sheet and a
// font for a window's top-level widgets (never the application's).
//
// The style sheet gives every widget of the window its text colour, font
// family and body size, also widgets made later (which inherit neither the
// palette nor the font under a style sheet). So views pick text sizes with
// `textStyle` or a style sheet of their own, not with setFont; views that
// paint themselves take their colours from MyTheme, not from the palette.
//
// The style sheet styles widgets by class and by two dynamic properties that
// views set on their widgets:
//   themeRole:   "card", "dialog", "appBar", "bottomNavigation", "page"
//   buttonStyle: "outlined", "text" (a QPushButton without it is filled,
//                unless it is flat: QPushButton::setFlat)
//   textStyle:   "titleLarge", "titleSmall", "bodyMedium", "bodySmall",
//                "labelLarge" (on QLabel)
#pragma once

#include "common/theme.h"

#include <QFont>
#include <QPalette>
#include <QString>

namespace tellmora {

inline constexpr char kThemeRoleProperty[] = "themeRole";
inline constexpr char kButtonStyleProperty[] = "buttonStyle";
inline constexpr char kTextStyleProperty[] = "textStyle";

QPalette themePalette(const ThemeData& theme);
QString themeStyleSheet(const ThemeData& theme);
// The bundled family first, the fallback family after it; body size.
QFont themeFont(const ThemeData& theme);

// "#AARRGGBB", the form style sheets read.
QString cssColor(const QColor& color);

}  // namespace tellmora
