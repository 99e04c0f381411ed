#include "desktop/widgets/menu_items.h"

namespace tellmora::desktop {

namespace {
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
  switch (kind) {
    case ToolbarButtonKind::state:
      return on ? ButtonColors{kMenuAccent, kMenuAccent} : ButtonColors{kMenuInactive, kMenuInactiveHover};
    case ToolbarButtonKind::close:
    case ToolbarButtonKind::stopRecording:
    case ToolbarButtonKind::callWaiting:
      return {kMenuRedAccent, kMenuRed};
    case ToolbarButtonKind::submenu:
    case ToolbarButtonKind::startRecording:
      break;
  }
  return {kMenuAccent, kMenuAccent};
}

IconSource iconSource(bool hasIconView, const QString& assetPath) {
  if (hasIconView) return IconSource::view;
  return assetPath.isEmpty() ? IconSource::none : IconSource::asset;
}

}  // namespace tellmora::desktop
