// Puts a theme on a window's top-level widget: palette, font and style sheet
// on that widget only (never the application's), so each window shows its
// own theme. Windows parented to it (menus, dialogs) that exist get the same;
// later ones get it through Qt::WA_WindowPropagation or another call.
// GUI thread only.
#pragma once

#include "common/theme.h"

class QWidget;

namespace tellmora {

void applyTheme(QWidget* topLevel, const ThemeData& theme);

}  // namespace tellmora
