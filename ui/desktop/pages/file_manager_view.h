// FileManagerView: one browser pane of the file-transfer page: the platform
// badge and side name, back/parent/refresh, the location bar (crumbs, path
// field or search field, the drive drop-down), the tool row with the
// transfer button at the inner edge, and the file list below.
//
// The rules live in file_manager_rules.h; this widget only draws them and
// forwards input to the pane's FileController.
#pragma once

#include "bridge/clock.h"
#include "bridge/window_context.h"
#include "desktop/pages/file_manager_rules.h"
#include "desktop/widgets/popup_menu.h"
#include "models/file_controller.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QHBoxLayout;

namespace tellmora::models {
class FFI;
}

namespace tellmora::desktop {

class FileList;
class MenuPopup;

// The root of a Windows file system: a computer icon, a gap of 10 and
// "This PC" in `style` (the menu's enabled style when none).
QWidget* buildWindowsThisPC(bridge::WindowContext& ctx,
                            std::optional<MenuTextStyle> style = std::nullopt);

class FileManagerView : public QWidget {
  Q_OBJECT
 public:
  FileManagerView(bridge::WindowContext& ctx, models::FileController& controller, models::FFI& hub,
                  QWidget* parent = nullptr);
  ~FileManagerView() override;

  bool isLocal() const { return controller_.isLocal(); }
  models::FileController& controller() { return controller_; }
  const LocationState& location() const { return location_; }
  FileList* fileList() const { return list_; }
  QToolButton* deleteButton() const { return delete_; }
  QPushButton* transferButton() const { return transfer_; }
  QWidget* crumbRow() const { return crumbs_; }
  QLineEdit* locationField() const { return field_; }
  // The field's prefix icon: a tap there brings the crumbs back.
  QLabel* locationPrefix() const { return prefix_; }
  QWidget* locationBar() const { return locationRow_; }
  QToolButton* searchButton() const { return search_; }
  QToolButton* moreButton() const { return more_; }

  void tapLocationBar();
  void pressSearchButton();
  void onSearchText(const QString& text);
  void submitLocation();
  // The drop-down below the location row (drives of a Windows side);
  // completes once the menu shows.
  bridge::Task<void> openDriveMenu();
  // The open drive or "More" menu (null when closed).
  MenuPopup* driveMenu() const;
  MenuPopup* moreMenu() const;
  // The "More" menu at `globalAt`.
  void openMoreMenu(QPoint globalAt);
  void openCreateFolderDialog();
  void sendSelection();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuildLocation();
  void rebuildCrumbs();
  void updateActions();
  // The badge, the location bar and the tool icons in the window's theme.
  void readTheme();
  bridge::Task<void> askPlatform();

  bridge::WindowContext& ctx_;
  models::FileController& controller_;
  QPointer<models::FFI> hub_;
  LocationState location_;
  QLabel* badge_ = nullptr;
  QStackedWidget* locationStack_ = nullptr;
  QScrollArea* crumbScroll_ = nullptr;
  QWidget* crumbs_ = nullptr;
  QLabel* prefix_ = nullptr;  // the field's folder or search icon
  QLineEdit* field_ = nullptr;
  QToolButton* search_ = nullptr;
  QToolButton* delete_ = nullptr;
  QToolButton* more_ = nullptr;
  std::optional<QPoint> morePressedAt_;
  QPushButton* transfer_ = nullptr;
  QWidget* locationRow_ = nullptr;
  FileList* list_ = nullptr;
  QPointer<MenuPopup> driveMenu_;
  QPointer<MenuPopup> moreMenu_;
  bridge::TimerHandle focusLater_;
  bridge::TimerHandle scrollLater_;
  bridge::TimerHandle scrollRun_;
};

}  // namespace tellmora::desktop
