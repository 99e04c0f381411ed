// FileManagerPage: one tab of the file-transfer window. It owns the peer's
// session hub (made and started with the page, registered as "ft_" + id),
// shows the two panes and the job list in 3 : 3 : 2, puts the session's
// dialogs on its own overlay, takes drops of local files onto the remote
// pane, and closes the session after the panes stored their choices.
//
// Loop thread of the window. The end runs as a free coroutine that owns the
// hub, so the session closes after the tab is gone.
#pragma once

#include "bridge/clock.h"
#include "bridge/window_context.h"
#include "models/file_model.h"

#include <QListView>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <optional>

namespace tellmora::common {
class OverlayKeyState;
class OverlayLayer;
}  // namespace tellmora::common

namespace tellmora::models {
class FFI;
class FileModel;
class JobController;
}  // namespace tellmora::models

namespace tellmora::desktop {

class DesktopTabController;
class FileManagerView;

struct FileManagerPageArgs {
  QString id;
  std::optional<QString> password = std::nullopt;
  std::optional<bool> isSharedPassword = std::nullopt;
  std::optional<bool> forceRelay = std::nullopt;
  std::optional<QString> connToken = std::nullopt;
};

// A drop onto a pane: nothing for the local pane; for the remote pane one
// file-kind entry per dropped path (size 0 for a directory) sent into the
// remote pane's directory. An error text (nothing sent) when a size cannot
// be read.
std::optional<QString> handleDragDone(models::FileModel& model, const QStringList& paths,
                                      bool isLocal);

// The job list: a card per job painted by a delegate over the job table.
class JobListView : public QListView {
  Q_OBJECT
 public:
  JobListView(bridge::WindowContext& ctx, models::JobController& jobs, QWidget* parent = nullptr);
  // The buttons of a card (widget coordinates of the viewport).
  QRect resumeRect(int row) const;
  QRect deleteRect(int row) const;
  void pressResume(int row);
  void pressDelete(int row);
  // The tooltip at a point of the viewport: the button's name, or the whole
  // job name or status line under it.
  QString toolTipAt(QPoint at) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bridge::WindowContext& ctx_;
  models::JobController& jobs_;
};

class FileManagerPage : public QWidget {
  Q_OBJECT
 public:
  FileManagerPage(bridge::WindowContext& ctx, FileManagerPageArgs args,
                  DesktopTabController& tabController, QWidget* parent = nullptr);
  ~FileManagerPage() override;

  const FileManagerPageArgs& args() const { return args_; }
  // The session hub; throws when the page has none.
  models::FFI& ffi() const;
  // Back in the foreground the job list redraws from the job table.
  void applicationStateChanged(Qt::ApplicationState state);
  FileManagerView* localView() const { return local_; }
  FileManagerView* remoteView() const { return remote_; }
  JobListView* jobList() const { return jobs_; }
  common::OverlayLayer* overlay() const { return overlay_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void afterFirstFrame();

  bridge::WindowContext& ctx_;
  FileManagerPageArgs args_;
  DesktopTabController& tabController_;
  std::shared_ptr<models::FFI> hub_;
  // The key under which this page keeps the machine awake.
  const QString wakeLockKey_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
  std::shared_ptr<common::OverlayKeyState> overlayKey_;
  common::OverlayLayer* overlay_ = nullptr;
  FileManagerView* local_ = nullptr;
  FileManagerView* remote_ = nullptr;
  JobListView* jobs_ = nullptr;
  bool shown_ = false;
  bridge::TimerHandle firstFrame_;
};

}  // namespace tellmora::desktop
