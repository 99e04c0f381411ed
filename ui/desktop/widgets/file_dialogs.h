// The file panes' questions as overlay dialogs of the session's dialog
// manager: the deletion and overwrite questions and the rename field. Neither sets a
// submit action, so only their buttons answer.
#pragma once

#include "models/file_dialogs.h"

#include <QPointer>
#include <QWidget>

namespace tellmora::models {
class OverlayDialogManager;
}

namespace tellmora::desktop {

// The red round warning sign of the deletion dialog's title row.
class FileWarningIcon : public QWidget {
  Q_OBJECT
 public:
  explicit FileWarningIcon(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class OverlayFileDialogs : public models::FileDialogs {
 public:
  explicit OverlayFileDialogs(models::OverlayDialogManager& manager) : manager_(manager) {}

  bridge::Task<models::RemoveAnswer> showRemoveDialog(QString title, QString content,
                                                      bool showCheckbox) override;
  bridge::Task<std::optional<QString>> showRenameDialog(
      QString title, QString name, std::function<QString(const QString&)> check) override;
  bridge::Task<models::OverwriteAnswer> showOverwriteDialog(QString title, QString path,
                                                            bool showIdenticalTip) override;
  void showLoading(const QString& text) override;
  void dismissAll() override;
  void errorBox(const QString& title, const QString& text) override;
  void toast(const QString& text) override;

 private:
  models::OverlayDialogManager& manager_;
};

}  // namespace tellmora::desktop
