// One file pane of a file-transfer session (local or remote): its listing,
// options, history and sort, sending, deleting with confirmation, renaming,
// and the per-peer options it keeps across sessions.
//
// Loop thread of the window only; a QObject whose coroutines check it still
// lives after each wait.
#pragma once

#include "bridge/event_map.h"
#include "bridge/task.h"
#include "common/observable.h"
#include "models/file_dialogs.h"
#include "models/file_model.h"

#include <QObject>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::models {

class FileFetcher;
class JobController;

struct FileControllerSetup {
  bool isLocal = true;
  std::function<QUuid()> getSessionID;
  FileFetcher* fileFetcher = nullptr;
  JobController* jobController = nullptr;
  std::function<DirectoryData()> getOtherSideDirectoryData;
  // Null when the session's dialog manager is gone.
  std::function<FileDialogs*()> dialogs;
  std::function<QString()> peerPlatform;
  std::function<QString()> peerVersion;
};

class FileController : public QObject {
  Q_OBJECT
 public:
  FileController(bridge::WindowContext& ctx, FileControllerSetup setup);

  bool isLocal() const { return setup_.isLocal; }
  Observable<DirectoryOptions> options;
  Observable<FileDirectory> directory;
  Observable<QStringList> history;
  Observable<SortBy> sortBy{SortBy::name};
  bool sortAscending = true;
  bool removeForAll = false;
  SelectedItems& selectedItems();

  bridge::Task<void> onReady();
  void initDirAndHome(const bridge::EventMap& event);
  bridge::Task<void> openDirectory(QString path, bool isBack = false);
  // A double-clicked entry: opened as a directory unless its name is not a
  // single component of this side (a peer's listing may hold any name).
  bridge::Task<void> openEntry(EntryPtr entry);
  bridge::Task<void> refresh();
  bridge::Task<void> goBack();
  bridge::Task<void> goToParentDirectory();
  bridge::Task<void> goToHomeDirectory();
  void pushHistory();
  QString homePath() const { return options().home; }
  void setHomePath(const QString& home);
  bridge::Task<void> toggleShowHidden();
  void changeSortStyle(SortBy key, bool ascending = true);
  DirectoryData directoryData() const { return {options(), directory()}; }

  // Entries whose names are refused (PathUtil::transferNameRefusal) start
  // no job; one error box names them.
  bridge::Task<void> sendFiles(const SelectedItems& items, DirectoryData other);
  // The new folder's call: its failure is the caller's to show.
  bridge::Task<void> createDir(const QString& path);
  void createDirWithRemote(const QString& path, bool isRemote);
  // A refused single file (or empty directory) ends it with the core's error.
  bridge::Task<void> removeAction(const SelectedItems& items);
  bridge::Task<void> sendRemoveEmptyDir(QString path, qint64 jobId);
  bridge::Task<std::optional<bool>> showRemoveDialog(QString title, QString content,
                                                     bool showCheckbox);
  bridge::Task<void> renameAction(EntryPtr entry, bool isLocal);
  bridge::Task<void> close();

  FileDialogs* dialogs() const { return setup_.dialogs ? setup_.dialogs() : nullptr; }
  QUuid sessionId() const { return setup_.getSessionID(); }

 private:
  // The remote pane's home is unknown: the peer's answer sets it and shows it.
  bridge::Task<void> askPeerHome();
  // The core's call for one transfer job; a refused call fails the job.
  bridge::Task<void> startSend(qint64 id, QString path, QString to, bool includeHidden, bool isDir);
  bridge::Task<void> removeEntry(EntryPtr entry, bool itemsLocal);
  bridge::Task<void> removeOne(qint64 jobId, QString path, qint64 fileNum, qint64 count, bool isDir,
                               QString dirPath);
  void setOptions(const std::function<void(DirectoryOptions&)>& change);

  bridge::WindowContext& ctx_;
  FileControllerSetup setup_;
  std::unique_ptr<SelectedItems> selectedItems_;
};

}  // namespace tellmora::models
