/*
 * Runs the toolbar's menu entries and picks button colours and icons. An entry first checks its
 * own callback: when that is empty it returns before touching the context, so the menu stays open.
 * Otherwise the context's callbacks run around the entry's action in a fixed order.
 */
#include "desktop/widgets/menu_items.h"

#include "common/theme.h"

namespace tellmora::desktop {

namespace {
// Either callback of a MenuItemContext may be empty; that step is then skipped.
void run(const std::function<void()>& fn) {
  if (fn) fn();
}
}  // namespace

void MenuButtonItem::activate(const MenuItemContext& ctx) const {
  if (!action) return;
  run(ctx.refreshPointer);
  action();
  run(ctx.closeMenu);
}

void MenuButtonItem::activateTrailing(const MenuItemContext& ctx) const {
  // Tests trailing, not action, so a disabled entry can still have a working icon.
  if (!trailing) return;
  run(ctx.refreshPointer);
  trailing();
  run(ctx.closeMenu);
}

void CheckMenuItem::activate(const MenuItemContext& ctx, std::optional<bool> newValue) const {
  if (!onChanged) return;
  run(ctx.refreshPointer);
  onChanged(newValue);
  run(ctx.closeMenu);
}

void RadioMenuItem::activate(const MenuItemContext& ctx) const {
  if (!onChanged) return;
  // A radio that keeps its menu open leaves the pointer where it is.
  if (closeOnActivate) run(ctx.refreshPointer);
  onChanged(value);
  if (closeOnActivate) run(ctx.closeMenu);
}

ButtonColors toolbarButtonColors(ToolbarButtonKind kind, bool on) {
  // A default theme is enough: colors() reads only members that have defaults and that of() leaves
  // unchanged.
  return ToolbarTheme{}.colors(kind, on);
}

ToolbarTheme ToolbarTheme::of(const ThemeData& theme) {
  ToolbarTheme t;
  t.dark = theme.isDark();
  t.menuBarBackground = theme.menuBarBackground;
  t.border = theme.colors.toolbarBorder;
  t.divider = theme.colors.divider;
  t.dragIndicator = theme.colors.dragIndicator;
  t.shadow = theme.colors.shadow;
  // Without a valid title colour the text falls back by t.dark, which must be set before this.
  t.text = theme.text.titleLarge.color.isValid() ? theme.text.titleLarge.color
                                                 : (t.dark ? QColor(Qt::white) : QColor(Qt::black));
  t.disabledText = QColor::fromRgba(0xFF9E9E9E);
  return t;
}

ButtonColors ToolbarTheme::colors(ToolbarButtonKind kind, bool on) const {
  switch (kind) {
    case ToolbarButtonKind::state:
      return on ? ButtonColors{accent, accent} : ButtonColors{inactive, inactiveHover};
    case ToolbarButtonKind::close:
    case ToolbarButtonKind::stopRecording:
    case ToolbarButtonKind::callWaiting:
      return {redAccent, red};
    case ToolbarButtonKind::submenu:
    case ToolbarButtonKind::startRecording:
      // Both kinds leave the switch for the accent pair below, whatever `on` is.
      break;
  }
  return {accent, accent};
}

IconSource iconSource(bool hasIconView, const QString& assetPath) {
  if (hasIconView) return IconSource::view;
  return assetPath.isEmpty() ? IconSource::none : IconSource::asset;
}

}  // namespace tellmora::desktop
