// How the toolbar's menu entries act, apart from their widgets: a plain
// entry, a check box and a radio refresh the remote pointer before their
// action and close the menu (a radio only when it closes on activate); an
// entry without an action is disabled and does nothing. Also the colour rule
// of the toolbar's buttons and which icon an icon button shows.
//
// Loop thread of the window only.
#pragma once

#include <QColor>
#include <QString>

#include <functional>
#include <optional>

namespace tellmora::desktop {

inline constexpr QRgb kMenuAccent = 0xFFF64908;
inline constexpr QRgb kMenuInactive = 0xFF424242;
inline constexpr QRgb kMenuInactiveHover = 0xFF303030;
inline constexpr QRgb kMenuRedAccent = 0xFFF44336;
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
  bool enabled() const { return static_cast<bool>(action); }
  void activate(const MenuItemContext& ctx) const;
};

struct CheckMenuItem {
  QString label;
  std::optional<bool> value;
  std::function<void(std::optional<bool>)> onChanged;  // none: disabled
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

// An icon button given both shows the icon view; else the asset.
enum class IconSource { view, asset, none };
IconSource iconSource(bool hasIconView, const QString& assetPath);

}  // namespace tellmora::desktop
