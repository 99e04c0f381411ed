// The file list of a pane: a list model of the shown entries (the search
// filter applied) drawn in fixed 30-unit rows by a delegate, under a column
// header of our own (25 units, sort arrows, two dragged dividers). Clicks,
// double clicks, type-ahead and the context menu follow file_manager_rules.h.
#pragma once

#include "bridge/window_context.h"
#include "desktop/pages/file_manager_rules.h"
#include "desktop/widgets/list_search_action_listener.h"
#include "models/file_controller.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace tellmora::desktop {

inline constexpr int kFileRowHeight = 30;
inline constexpr int kFileHeaderHeight = 25;

// The end of a file action the user started (rename, delete, a new folder):
// a failure is logged under `what` and shown in the pane's error box.
void showActionFailure(bridge::WindowContext& ctx, models::FileController& controller,
                       const char* what, bridge::Task<void> done);

class FileListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  void setEntries(QList<models::EntryPtr> entries);
  const QList<models::EntryPtr>& entries() const { return entries_; }
  models::EntryPtr entryAt(int row) const;

 private:
  QList<models::EntryPtr> entries_;
};

class FileListHeader;

class FileList : public QWidget {
  Q_OBJECT
 public:
  FileList(bridge::WindowContext& ctx, models::FileController& controller,
           QWidget* parent = nullptr);
  ~FileList() override;

  void setSearchText(const QString& text);
  ColumnWidths& widths() { return widths_; }
  FileListModel& model() { return model_; }
  QListView* view() const { return view_; }
  // Takes the typed characters (type-ahead).
  QWidget* keyListener() const { return listener_; }
  FileListHeader* header() const { return header_; }
  // Where a click lands (tests script it): a left click with its modifiers.
  void clickRow(int row, Qt::KeyboardModifiers modifiers);
  // The context menu's items for a row (only "Rename" exists).
  QStringList menuItems(int row) const;
  void jumpToEntry(const models::EntryPtr& entry);
  // The row whose menu is open (drawn with a border); null when none.
  const models::EntryPtr& menuTarget() const { return menuTarget_; }
  void onTypeAhead(bool next, const QString& text);
  // The peer's version decides "Rename".
  std::function<QString()> peerVersion;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void openMenu(int row, QPoint globalPos);

  bridge::WindowContext& ctx_;
  models::FileController& controller_;
  FileListModel model_;
  ColumnWidths widths_;
  QString searchText_;
  std::unique_ptr<ClickTracker> clicks_;
  std::unique_ptr<TimeoutStringBuffer> buffer_;
  FileListHeader* header_ = nullptr;
  QListView* view_ = nullptr;
  QPointer<QWidget> listener_;
  models::EntryPtr menuTarget_;
  friend class FileRowDelegate;
};

}  // namespace tellmora::desktop
