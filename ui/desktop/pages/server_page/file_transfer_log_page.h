// The side page of a file-transfer client: its log (transfers with progress
// and speed, deletions, new folders, renames) as a list view whose rows
// change in place, or a note when nothing was transferred yet.
#pragma once

#include "bridge/window_context.h"
#include "models/cm_file_model.h"

#include <QAbstractListModel>
#include <QPixmap>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <utility>

class QListView;
class QStackedWidget;

namespace tellmora::desktop {

// The rows of one connection's table. Transfers come in bursts: the rows
// added and changed are told to the view once per loop turn, so the view
// counts only the rows told so far.
class CmFileLogRows : public QAbstractListModel {
  Q_OBJECT
 public:
  explicit CmFileLogRows(QObject* parent = nullptr) : QAbstractListModel(parent) {}
  void setTable(std::shared_ptr<models::CmJobTable> table);
  const models::CmFileLog* entry(int row) const;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  void schedule();
  void flush();
  std::shared_ptr<models::CmJobTable> table_;
  QMetaObject::Connection appended_, changed_, reset_;
  int told_ = 0;  // rows the view knows of
  bool scheduled_ = false;
  std::optional<std::pair<int, int>> dirty_;  // first and last changed row
};

class CmFileLogDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  CmFileLogDelegate(bridge::WindowContext& ctx, const CmFileLogRows& rows, QObject* parent)
      : QStyledItemDelegate(parent), ctx_(ctx), rows_(rows) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The texts under the file name, in order.
  QStringList lines(const models::CmFileLog& entry) const;

 private:
  // An action's icon in a colour, drawn once.
  const QPixmap& icon(const char* name, const QColor& color) const;

  bridge::WindowContext& ctx_;
  const CmFileLogRows& rows_;
  mutable std::map<std::pair<QString, QRgb>, QPixmap> icons_;
};

class FileTransferLogPage : public QWidget {
  Q_OBJECT
 public:
  FileTransferLogPage(bridge::WindowContext& ctx, models::CmFileModel& model,
                      QWidget* parent = nullptr);
  QListView* list() const { return list_; }
  CmFileLogRows* rows() const { return rows_; }
  bool showsEmptyNote() const;

 private:
  void follow();
  bridge::WindowContext& ctx_;
  models::CmFileModel& model_;
  CmFileLogRows* rows_ = nullptr;
  QListView* list_ = nullptr;
  QWidget* empty_ = nullptr;
  QStackedWidget* stack_ = nullptr;
};

}  // namespace tellmora::desktop
