// The file-transfer state of one session hub: the two panes, the job
// controller and the directory fetcher, fed with the core's file events.
#pragma once

#include "bridge/event_map.h"
#include "bridge/task.h"
#include "models/file_controller.h"
#include "models/file_dialogs.h"
#include "models/file_model/file_fetcher.h"
#include "models/file_model/jobs.h"
#include "utils/event_loop.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

namespace tellmora::models {

class FFI;

class FileModel : public QObject {
  Q_OBJECT
 public:
  explicit FileModel(QPointer<FFI> hub);
  ~FileModel() override;

  FileFetcher& fileFetcher() { return *fileFetcher_; }
  JobController& jobController() { return *jobController_; }
  FileController& localController() { return *localController_; }
  FileController& remoteController() { return *remoteController_; }
  QUuid sessionId() const;

  // The widget layer's dialogs (none: every question counts as declined).
  void setDialogs(std::unique_ptr<FileDialogs> dialogs) { dialogs_ = std::move(dialogs); }
  // The connected peer's platform and version, from its information.
  std::function<QString()> peerPlatform;
  std::function<QString()> peerVersion;
  // Sees every file and job event of the session before it is handled.
  std::function<void(const bridge::EventMap& event)> onEvent;
  // "Do this for all conflicts" of the last overwrite dialog.
  bool overrideForAll = false;
  utils::FileDialogEventLoop& eventLoop() { return *eventLoop_; }

  bridge::Task<void> onReady();
  bridge::Task<void> close();
  bridge::Task<void> refreshAll();
  void receiveFileDir(const bridge::EventMap& event);
  void receiveEmptyDirs(const bridge::EventMap& event);
  void handleJobError(const bridge::EventMap& event);
  // Queues the core's question; the dialog loop answers it in turn.
  void postOverrideFileConfirm(const bridge::EventMap& event);
  // One question: the batch's answer, else none when skipping, else the
  // dialog's; false cancels the job, otherwise the answer goes to the core.
  bridge::Task<void> overrideFileConfirm(bridge::EventMap event,
                                         std::optional<bool> overrideConfirm, bool skip);
  bridge::Task<std::optional<bool>> showFileConfirmDialog(QString title, QString content,
                                                          bool showIdenticalTip);

 private:
  FileDialogs* dialogs() const;

  QPointer<FFI> hub_;
  std::unique_ptr<FileDialogs> dialogs_;
  std::unique_ptr<FileFetcher> fileFetcher_;
  std::unique_ptr<JobController> jobController_;
  std::unique_ptr<FileController> localController_;
  std::unique_ptr<FileController> remoteController_;
  std::unique_ptr<utils::FileDialogEventLoop> eventLoop_;
};

}  // namespace tellmora::models
