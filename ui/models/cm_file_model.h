// CmFileModel: the connection manager's log of what each file-transfer
// connection did (transfers with progress and speed, deletions, new folders,
// renames), one table per connection from the core's "cm_file_transfer_log"
// events, with new entries counted as unread on the client's tab.
//
// Entries are found by job id through an index, and a table tells its view
// which rows were appended or changed, so a progress event touches one row,
// never the whole log. Loop thread of the hub's window only.
#pragma once

#include "bridge/clock.h"
#include "bridge/event_map.h"
#include "common/observable.h"
#include "models/file_model/job_state.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tellmora::models {

class FFI;

enum class CmFileAction { none, remoteToLocal, localToRemote, remove, createDir, rename };

struct CmFileLog {
  JobState state = JobState::none;
  qint64 id = 0;
  double speed = 0;  // bytes in the last measuring interval, shown per second
  qint64 finishedSize = 0;
  qint64 totalSize = 0;
  CmFileAction action = CmFileAction::none;
  QString fileName;
  QString err;
  qint64 lastTransferredSize = 0;

  bool isTransfer() const {
    return action == CmFileAction::remoteToLocal || action == CmFileAction::localToRemote;
  }
  // "Skipped" for a skipped job, else the state's text.
  QString display(bridge::WindowContext& ctx) const;
};

// One connection's log, in arrival order.
class CmJobTable : public QObject {
  Q_OBJECT
 public:
  const std::vector<CmFileLog>& entries() const { return entries_; }
  int size() const { return static_cast<int>(entries_.size()); }
  // The row of the first entry with that job id, or -1.
  int rowOfJob(qint64 id) const;
  // Appends; the new row.
  int append(CmFileLog entry);
  CmFileLog& at(int row) { return entries_[static_cast<std::size_t>(row)]; }
  void touch(int row) { Q_EMIT rowChanged(row); }
  // Drops the entries `drop` says so of; the number dropped.
  template <class Pred>
  int dropIf(Pred drop) {
    const auto before = entries_.size();
    std::erase_if(entries_, drop);
    const int dropped = static_cast<int>(before - entries_.size());
    if (dropped > 0) {
      reindex();
      Q_EMIT reset();
    }
    return dropped;
  }

  Q_SIGNAL void appended(int row);
  Q_SIGNAL void rowChanged(int row);
  Q_SIGNAL void reset();

 private:
  void reindex();
  std::vector<CmFileLog> entries_;
  std::unordered_map<qint64, int> byId_;
};

class CmFileModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMeasureMs = 1000;

  explicit CmFileModel(QPointer<FFI> hub);

  void onFileTransferLog(const bridge::EventMap& event);
  // The tab of this connection was selected: its table exists from now on,
  // and becomes the current one after a zero delay.
  void updateCurrentClientId(int connId);

  // The table of a connection, or null.
  std::shared_ptr<CmJobTable> jobTable(int connId) const;
  // The selected client's table (null until one was selected).
  Observable<std::shared_ptr<CmJobTable>> currentJobTable;

 private:
  void onFileTransfer(std::string_view text);
  void dealOneJob(const zel::json::Value& job, bool measure);
  void onDirCreate(const QString& text);
  void onRename(const QString& text);
  void onFileRemove(const QString& text);
  void addUnread(int connId);
  bool sidePageShows(int connId) const;
  CmJobTable* tableFor(qint64 connId);

  QPointer<FFI> hub_;
  std::map<int, std::shared_ptr<CmJobTable>> jobTables_;
  std::optional<qint64> stopwatchStart_;
  qint64 lastElapsed_ = 0;
  bridge::TimerHandle currentTimer_;
};

}  // namespace tellmora::models
