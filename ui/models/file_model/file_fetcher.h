// Directory reads of one file-transfer session as awaitable results. A
// remote read is completed later by the core's event, or failed after 2 s.
//
// A pending read is registered before its request goes out, so an answer
// that arrives ahead of the call's reply still finds it; a duplicate is
// refused before anything is sent, and a failed send removes its read.
// Closing the session fails every pending read, so no waiting chain outlives
// it; the table is the only owner of a pending read (a fetcher gone without
// close drops its waiters, see bridge/task.h).
#pragma once

#include "bridge/clock.h"
#include "bridge/task.h"
#include "models/file_model.h"

#include <QObject>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::models {

class FileFetcher : public QObject {
  Q_OBJECT
 public:
  FileFetcher(bridge::WindowContext& ctx, std::function<QUuid()> getSessionID);

  bridge::Task<FileDirectory> fetchDirectory(QString path, bool isLocal, bool showHidden);
  // Asks the peer for its default directory. Nothing waits for the answer:
  // it carries the home's own path and reaches the remote pane as a listing
  // event, so a read waiting under the empty path could only time out.
  bridge::Task<void> askRemoteHome(bool showHidden);
  bridge::Task<QList<FileDirectory>> readEmptyDirs(QString path, bool isLocal, bool showHidden);
  bridge::Task<FileDirectory> fetchDirectoryRecursiveToRemove(qint64 jobId, QString path,
                                                              bool isLocal);

  // Answers of the core's "file_dir" and "empty_dirs" events; absent values
  // are ignored, undecodable ones logged.
  void tryCompleteTask(const std::optional<QString>& value, const std::optional<QString>& isLocal);
  void tryCompleteEmptyDirsTask(const std::optional<QString>& value,
                                const std::optional<QString>& isLocal);
  void tryCompleteRecursiveTaskWithError(qint64 jobId, const QString& error);
  // Fails every pending read with "file session closed"; later remote reads
  // fail at once.
  void close();
  void reopen() { closed_ = false; }

  QUuid sessionId() const { return getSessionID_(); }
  std::size_t pendingReads() const {
    return readTasks_.size() + readEmptyDirsTasks_.size() + readRecursiveTasks_.size();
  }

 private:
  template <class T>
  struct Pending {
    bridge::Promise<T> state;
    bridge::TimerHandle timer;
  };
  template <class Key, class T>
  bridge::Task<T> registerRead(std::map<Key, Pending<T>>& table, const Key& key,
                               const char* duplicate, const char* timeout);
  template <class Key, class T>
  static void removeRead(std::map<Key, Pending<T>>& table, const Key& key,
                         const bridge::Promise<T>& state);

  bridge::WindowContext& ctx_;
  std::function<QUuid()> getSessionID_;
  std::map<QString, Pending<FileDirectory>> readTasks_;
  std::map<QString, Pending<QList<FileDirectory>>> readEmptyDirsTasks_;
  std::map<qint64, Pending<FileDirectory>> readRecursiveTasks_;
  bool closed_ = false;
};

}  // namespace tellmora::models
