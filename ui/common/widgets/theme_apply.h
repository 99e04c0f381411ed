// Puts a theme on a window's top-level widget: palette, font and style sheet
// on that widget only (never the application's), so each window shows its
// own theme. Windows parented to it (menus, dialogs) that exist get the same;
// later ones get it through Qt::WA_WindowPropagation or another call.
// GUI thread only.
#pragma once

#include "common/theme.h"

class QWidget;

namespace tellmora {

namespace bridge {
class WindowContext;
}

void applyTheme(QWidget* topLevel, const ThemeData& theme);

// Keeps a window's top-level widget in the window's theme: starts the view's
// mode (MyTheme::startView), applies the theme now and again on every change
// of it, as long as the widget lives. Once per widget; later calls for the
// same widget only apply.
void followWindowTheme(QWidget* topLevel, bridge::WindowContext& window);

// Puts the theme into the window's start-up hooks (window_hooks.h):
// updateSystemWindowTheme, changeDarkMode (a mode's text: "light", "dark",
// anything else system) and applyTheme (followWindowTheme). Install it before
// the start-up runs (StartOptions::prepare or the default hooks).
void installThemeHooks(bridge::WindowContext& window);

}  // namespace tellmora
