// The toolbar's submenus: a list of entries (buttons, check boxes, radios,
// dividers, nested submenus and ready widgets such as a slider) shown in the
// shell's own popup under a toolbar button. The entries come from a getter
// called on every open and on every rebuild the open menu is asked for, so an
// entry can change the menu while it stays open (a radio that does not close
// it, a row that appears). Entries act as menu_items.h says: pointer refresh
// of the session, the action, then the close. While the pointer is over an
// entry its position is the session's last pointer position, so the refresh
// puts the peer's cursor where the local pointer was.
//
// Loop thread of the window only. The hub outlives the open menu (the page
// owns both); a menu left open after the hub went does nothing.
#pragma once

#include "desktop/widgets/menu_items.h"

#include "bridge/task.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <variant>
#include <vector>

namespace tellmora::bridge {
class WindowContext;
}
namespace tellmora::models {
class FFI;
}

namespace tellmora::desktop {

class ToolbarMenuBody;

struct MenuDividerItem {};
// A ready widget as one row (the menu takes it).
struct MenuWidgetItem {
  std::function<QWidget*(ToolbarMenuBody& menu)> build;
};
struct SubmenuItem;
using ToolbarEntry = std::variant<MenuButtonItem, CheckMenuItem, RadioMenuItem, MenuDividerItem,
                                  MenuWidgetItem, SubmenuItem>;
using ToolbarEntries = std::function<std::vector<ToolbarEntry>(ToolbarMenuBody& menu)>;
struct SubmenuItem {
  QString label;
  ToolbarEntries children;
};

// The rows of one open menu.
class ToolbarMenuBody : public QWidget {
  Q_OBJECT
 public:
  ToolbarMenuBody(bridge::WindowContext& window, models::FFI* hub, ToolbarEntries entries,
                  QWidget* parent = nullptr);

  // Builds the rows again from the getter and resizes the open popup.
  void rebuild();
  // The open popup takes the body's size (a row that changed its height).
  void fitPopup();
  // Closes the popup this menu is in, and those of the menus it opened from.
  void close();
  // The row of an entry by its label (tests and screenshots).
  QWidget* row(const QString& label) const;
  const std::vector<QWidget*>& rows() const { return rows_; }
  // The session's window: pointer positions are kept in its coordinates.
  void setPointerWindow(QWidget* window);
  const ToolbarTheme& theme() const { return theme_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* buildRow(const ToolbarEntry& entry);
  // The pointer tracker over a row and what it holds.
  void track(QWidget* row);
  MenuItemContext itemContext();

  bridge::WindowContext& window_;
  QPointer<models::FFI> hub_;
  ToolbarEntries entries_;
  ToolbarTheme theme_;
  QPointer<QWidget> pointerWindow_;
  std::vector<QWidget*> rows_;
  bool rebuildQueued_ = false;
  QPointer<ToolbarMenuBody> openedFrom_;  // the menu whose row opened this one
};

// Opens the entries' menu under `opener` (its window's own popup) and
// completes when it closes.
bridge::Task<void> openToolbarMenu(bridge::WindowContext& window, models::FFI* hub, QWidget* opener,
                                   ToolbarEntries entries);

// The body of the menu open in the window, if any (tests).
ToolbarMenuBody* openToolbarMenuBody(bridge::WindowContext& window);

}  // namespace tellmora::desktop
