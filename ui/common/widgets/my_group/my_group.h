// The accessible-devices tab: the device groups and users of the account
// (searchable, one of them selectable) beside the peers they narrow. The
// lists, the selection and the search text are the window's GroupModel; the
// panel only reads and writes them. Loop thread of the window only.
#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QStyledItemDelegate>
#include <QWidget>

#include <vector>

class QLineEdit;
class QListView;

namespace tellmora::bridge {
class WindowContext;
}
namespace tellmora::models {
class GroupModel;
}

namespace tellmora::common {

class PeersView;

// The first grapheme of a name, upper-cased; empty for an empty name.
QString avatarLetter(const QString& name);
// str2color of the name with alpha 175.
QColor avatarColor(const QString& name);

// One entry of the left list.
struct GroupEntry {
  bool isDeviceGroup = false;
  QString name;
};
// The device groups, then the users, each filtered by the search text
// (case-insensitive containment).
std::vector<GroupEntry> groupEntries(const QStringList& deviceGroups, const QStringList& users,
                                     const QString& searchText);
// A tap on an entry: its kind becomes the selection's kind; the name is
// selected, or cleared when it already is (a second tap, or a same-named
// entry of the other kind).
void tapGroupEntry(models::GroupModel& model, const GroupEntry& entry);
// Typing: the search text and no selection.
void searchGroupEntries(models::GroupModel& model, const QString& text);

class GroupEntryModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { kindRole = Qt::UserRole + 1, selectedRole, meRole };
  GroupEntryModel(bridge::WindowContext& ctx, models::GroupModel& model, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  const std::vector<GroupEntry>& entries() const { return entries_; }
  void reload();

 private:
  bridge::WindowContext& ctx_;
  models::GroupModel& model_;
  std::vector<GroupEntry> entries_;
};

// Icon or avatar, the name, and "Me" on the own entry.
class GroupEntryDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 36;
  static constexpr int kAvatarSize = 20;
  GroupEntryDelegate(bridge::WindowContext& ctx, QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  bridge::WindowContext& ctx_;
};

class MyGroup : public QWidget {
  Q_OBJECT
 public:
  explicit MyGroup(bridge::WindowContext& ctx, QWidget* parent = nullptr);
  ~MyGroup() override;

  // What shows: "login", "network", "progress", "panel".
  QString mode() const { return mode_; }
  QLineEdit* searchField() const { return search_; }
  QListView* list() const { return list_; }
  GroupEntryModel* entries() const { return entries_; }
  PeersView* peersView() const { return view_; }
  QWidget* modeWidget() const { return shown_; }

 private:
  void rebuild();
  void schedule();

  bridge::WindowContext& ctx_;
  QString mode_;
  QWidget* shown_ = nullptr;
  QLineEdit* search_ = nullptr;
  QListView* list_ = nullptr;
  GroupEntryModel* entries_ = nullptr;
  PeersView* view_ = nullptr;
  bool pending_ = false;
};

}  // namespace tellmora::common
