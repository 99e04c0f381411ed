// The address-book tab: the tags panel (book drop-down, tag header with the
// panel menu, tag chips, permission line) beside the book's peers view, the
// loading bar and the pull and push error banners. Everything it shows is
// read from the window's AbModel and UserModel at each rebuild.
//
// What the panel offers is decided by plain functions (the menu as entry
// records, the drop-down's items, the permission line, the Add Tag split), so
// they run without the panel. Loop thread of the window only.
#pragma once

#include "common/observable.h"

#include <QLineEdit>
#include <QListWidget>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QScrollArea;

namespace tellmora::bridge {
class WindowContext;
}
namespace tellmora::desktop {
class MenuEntryBase;
}
namespace tellmora::models {
class AbModel;
class BaseAb;
}  // namespace tellmora::models

namespace tellmora::common {

class AddressBookTag;
class PeersView;

// The window's "tags panel hidden" flag (false until loaded).
Observable<bool>& hideAbTagsPanel(bridge::WindowContext& ctx);
std::shared_ptr<Observable<bool>> hideAbTagsPanelFlag(bridge::WindowContext& ctx);

// The drop-down's items: the personal name first, a divider after it when
// more books follow, the others sorted case-insensitively. An empty name is
// the divider.
QStringList abDropdownItems(const QStringList& names);
inline constexpr int kAbItemHeight = 36;
inline constexpr int kAbDividerHeight = 4;
inline constexpr int kAbSearchHeight = 48 + 2;

enum class AbMenuId {
  addId,
  addTag,
  unselectAll,
  sortTags,
  syncRecent,
  intersection,
  divider,
  webConsole
};
struct AbMenuFacts {
  bool writable = false;
  bool legacy = false;
};
std::vector<AbMenuId> abMenuEntries(const AbMenuFacts& facts);

// The permission line: icon names with their tooltip keys, then the owner
// text (empty: none).
struct AbPermissionLine {
  std::vector<std::pair<QString, QString>> icons;  // {icon, tooltip key}
  QString owner;
};
AbPermissionLine abPermissionLine(bool legacy, bool personal, int rule, const QString& owner);

// The Add Tag text split at runs of white space, commas and semicolons.
QStringList splitAbTags(const QString& text);

// A boolean local option of the panel: "Y" on; off "N" in a custom client,
// else "".
QString abSwitchValue(bridge::WindowContext& ctx, bool on);

// The web console opens only an absolute http or https address.
bool openableWebConsole(const QString& address);

// The book drop-down: a button showing the current book's name, and its own
// popup with a search field over the items.
class AbBookDropdown : public QWidget {
  Q_OBJECT
 public:
  explicit AbBookDropdown(bridge::WindowContext& ctx, QWidget* parent = nullptr);
  void open();
  // The open popup's parts (null while closed).
  QWidget* popup() const { return popup_; }
  QLineEdit* searchField() const { return search_; }
  QListWidget* list() const { return list_; }
  // Chooses a book as a click in the popup does.
  void choose(const QString& name);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void filter(const QString& text);

  bridge::WindowContext& ctx_;
  QPointer<QWidget> popup_;
  QPointer<QLineEdit> search_;
  QPointer<QListWidget> list_;
};

// The Add Tag dialog: the text split into tags, "Untagged" (or its
// translation) refused with a red toast, the rest handed to the model.
void abAddTagDialog(bridge::WindowContext& ctx);
// The Add ID dialog of the current book; a full book opens nothing.
void addIdToCurrentAbDialog(bridge::WindowContext& ctx);

// The panel menu's entries for the current book, in abMenuEntries' order.
std::vector<std::shared_ptr<desktop::MenuEntryBase>> abPanelMenu(bridge::WindowContext& ctx);
// Opens the panel menu at a global position.
void showAbPanelMenu(bridge::WindowContext& ctx, QWidget* opener, QPoint globalPos);

class AddressBook : public QWidget {
  Q_OBJECT
 public:
  explicit AddressBook(bridge::WindowContext& ctx, QWidget* parent = nullptr);
  ~AddressBook() override;

  // What shows: "login", "network", "panel".
  QString mode() const { return mode_; }
  QWidget* tagsPanel() const { return tagsPanel_; }
  AbBookDropdown* dropdown() const { return dropdown_; }
  std::vector<AddressBookTag*> chips() const;
  QWidget* permissionLine() const { return permission_; }
  PeersView* peersView() const { return view_; }
  QWidget* moreButton() const { return more_; }

 private:
  void rebuild();
  void schedule();
  void followCurrentBook();

  bridge::WindowContext& ctx_;
  QString mode_;
  QWidget* body_ = nullptr;
  QWidget* tagsPanel_ = nullptr;
  AbBookDropdown* dropdown_ = nullptr;
  QWidget* permission_ = nullptr;
  QWidget* more_ = nullptr;
  PeersView* view_ = nullptr;
  std::vector<QMetaObject::Connection> bookConnections_;
  bool pending_ = false;
};

}  // namespace tellmora::common
