// The file-transfer state of one session hub: the two panes, the job
// controller and the directory fetcher, fed with the core's file events.
#pragma once

#include "bridge/event_map.h"
#include "bridge/task.h"
#include "models/file_controller.h"
#include "models/file_dialogs.h"
#include "models/file_model/file_fetcher.h"
#include "models/file_model/jobs.h"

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
  bool overrideForAll = false;
  // Overwrite questions waiting for the dialog loop.
  std::vector<bridge::EventMap> overrideQueue;

  bridge::Task<void> onReady();
  bridge::Task<void> close();
  bridge::Task<void> refreshAll();
  void receiveFileDir(const bridge::EventMap& event);
  void receiveEmptyDirs(const bridge::EventMap& event);
  void handleJobError(const bridge::EventMap& event);
  void postOverrideFileConfirm(const bridge::EventMap& event) { overrideQueue.push_back(event); }
  // The session's file and job events by name; false for other events.
  bool dispatch(const bridge::EventMap& event);

 private:
  FileDialogs* dialogs() const;

  QPointer<FFI> hub_;
  std::unique_ptr<FileDialogs> dialogs_;
  std::unique_ptr<FileFetcher> fileFetcher_;
  std::unique_ptr<JobController> jobController_;
  std::unique_ptr<FileController> localController_;
  std::unique_ptr<FileController> remoteController_;
};

}  // namespace tellmora::models
