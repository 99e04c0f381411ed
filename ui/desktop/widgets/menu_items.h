// How the toolbar's menu entries act, apart from their widgets: a plain
// entry, a check box and a radio refresh the remote pointer before their
// action and close the menu (a radio only when it closes on activate); an
// entry without an action is disabled and does nothing. Also the colour rule
// of the toolbar's buttons, which icon an icon button shows, and the look
// the toolbar and its menus share (ToolbarTheme, light or dark).
//
// Loop thread of the window only.
#pragma once

#include "common/theme_colors.h"

#include <QColor>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

namespace tellmora {
struct ThemeData;
}

namespace tellmora::desktop {

inline constexpr QRgb kMenuInactive = 0xFF424242;
inline constexpr QRgb kMenuInactiveHover = 0xFF303030;
inline constexpr QRgb kMenuRed = 0xFFD32F2F;

// What an activated entry reaches: the pointer refresh (a "mousemove" at the
// last pointer position) and the menu's close.
struct MenuItemContext {
  std::function<void()> refreshPointer;
  std::function<void()> closeMenu;
};

struct MenuButtonItem {
  QString label;
  std::function<void()> action;  // none: disabled
  // The icon button at the row's end (the edit icon) and what it runs.
  std::function<void()> trailing = nullptr;
  QString trailingIcon = QStringLiteral("edit");
  int indent = 0;  // px the row is moved in from the start
  bool enabled() const { return static_cast<bool>(action); }
  void activate(const MenuItemContext& ctx) const;
  // A press on the trailing icon: refresh, its action, close; the entry's
  // own action does not run.
  void activateTrailing(const MenuItemContext& ctx) const;
};

struct CheckMenuItem {
  QString label;
  std::optional<bool> value;
  std::function<void(std::optional<bool>)> onChanged;  // none: disabled
  int indent = 0;                                      // px the row is moved in from the start
  bool enabled() const { return static_cast<bool>(onChanged); }
  // With the value the check box shows after the click.
  void activate(const MenuItemContext& ctx, std::optional<bool> newValue) const;
};

struct RadioMenuItem {
  QString label;
  QString value;
  QString groupValue;
  std::function<void(const QString&)> onChanged;  // none: disabled
  bool closeOnActivate = true;
  bool enabled() const { return static_cast<bool>(onChanged); }
  bool selected() const { return value == groupValue; }
  void activate(const MenuItemContext& ctx) const;
};

struct ButtonColors {
  QRgb color;
  QRgb hover;
  bool operator==(const ButtonColors&) const = default;
};
enum class ToolbarButtonKind { state, submenu, close, stopRecording, callWaiting, startRecording };
// State buttons (pin, monitors, mobile actions): accent when on, grey off;
// close, stop-recording and call-waiting: red; the rest: accent.
ButtonColors toolbarButtonColors(ToolbarButtonKind kind, bool on = false);

// The look the toolbar's row, handle and menus share. The accent, greys and
// reds are the same in both themes; panel, border, divider and text follow
// the window's theme.
struct ToolbarTheme {
  QRgb accent = kAccentColor;
  QRgb inactive = kMenuInactive;
  QRgb inactiveHover = kMenuInactiveHover;
  QRgb redAccent = kRedColor;
  QRgb red = kMenuRed;
  QColor menuBarBackground;  // the row's and the handle's panel
  QColor border;             // panel and menu borders
  QColor divider;
  QColor dragIndicator;  // the handle's grip
  QColor shadow;
  QColor text;  // menu entries
  QColor disabledText;
  // Menus: border, corner radius, padding (horizontal, vertical).
  int menuCornerRadius = 7;
  int menuPaddingX = 6;
  int menuPaddingY = 14;
  int dividerSpacing = 14;
  // Entries: weight, minimum size and hover corners.
  int entryWeight = 400;
  QSize entryMinimumSize{64, 32};
  int entryCornerRadius = 3;
  bool dark = false;

  static ToolbarTheme of(const ThemeData& theme);
  ButtonColors colors(ToolbarButtonKind kind, bool on = false) const;
};

// An icon button given both shows the icon view; else the asset.
enum class IconSource { view, asset, none };
IconSource iconSource(bool hasIconView, const QString& assetPath);

}  // namespace tellmora::desktop
