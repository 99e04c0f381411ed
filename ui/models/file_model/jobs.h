// Transfer and deletion jobs of one file-transfer session: the job table,
// the core's job events, cancel and resume, a restored last job, and the
// wait for one file's result during a deletion.
//
// Loop thread of the window only. Ids come from the core; the window's own
// counter stands in when the core gives none.
#pragma once

#include "bridge/clock.h"
#include "bridge/event_map.h"
#include "bridge/task.h"
#include "models/file_model.h"
#include "models/file_model/job_state.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::models {

// The failure of a file or job operation; what() is the text shown or logged.
class FileTaskError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class JobType { transfer, deleteFile, deleteDir };

struct JobProgress {
  JobType type = JobType::transfer;
  JobState state = JobState::none;
  bool fileNumReported = false;
  qint64 id = 0;
  qint64 fileNum = 0;
  double speed = 0;
  qint64 finishedSize = 0;
  qint64 totalSize = 0;
  qint64 fileCount = 0;
  bool isRemote = false;
  QString jobName = {};
  QString err = {};

  QString display(bridge::WindowContext& ctx) const;
  QString percentText() const;
  // Marks a finished job's size as done, as the list shows it.
  QString getStatus(bridge::WindowContext& ctx);
};

// Job ids of one window: the core's "transfer-job-id", else a counter.
class JobID {
 public:
  explicit JobID(bridge::WindowContext& ctx) : ctx_(ctx) {}
  qint64 next();

 private:
  bridge::WindowContext& ctx_;
  qint64 counter_ = 0;
};

// One awaited result at a time, failed with "Time out" after 5 s.
template <class T>
class JobResultListener {
 public:
  explicit JobResultListener(bridge::Clock& clock, int timeoutSecond = 5)
      : clock_(clock), timeoutSecond_(timeoutSecond) {}

  bool isWaiting() const { return completer_.has_value(); }
  bridge::Task<T> start() {
    if (completer_)
      return bridge::Task<T>::failed(
          std::make_exception_ptr(FileTaskError("Already start listen")));
    const bridge::Promise<T> state;
    completer_ = state;
    timer_ = clock_.singleShot(timeoutSecond_ * 1000, nullptr, [this, state] {
      if (completer_ != state) return;
      completer_.reset();
      state.fail(std::make_exception_ptr(FileTaskError("Time out")));
    });
    return state.task();
  }
  void complete(T result) {
    if (!completer_) return;
    timer_.cancel();
    const bridge::Promise<T> state = std::move(*completer_);
    completer_.reset();
    state.complete(std::move(result));
  }

 private:
  bridge::Clock& clock_;
  int timeoutSecond_;
  std::optional<bridge::Promise<T>> completer_;
  bridge::TimerHandle timer_;
};

// The job table as the job list reads it: one row per job, in creation
// order; a change redraws only its row.
class JobTable : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  const std::vector<JobProgress>& rows() const { return rows_; }
  JobProgress& at(int row) { return rows_[static_cast<std::size_t>(row)]; }
  void append(JobProgress job);
  void removeAt(int row);
  void rowChanged(int row);
  // Every row changed (the list redraws whole).
  void allChanged();
  // The first row of the job, or -1. A job's id stays as it was appended.
  int rowOf(qint64 id) const;

 private:
  std::vector<JobProgress> rows_;
  // The first row of each id; rebuilt after a removal shifted the rows.
  mutable std::unordered_map<qint64, int> rowById_;
  mutable bool rowsShifted_ = false;
};

class JobController : public QObject {
  Q_OBJECT
 public:
  using SessionIdFn = std::function<QUuid()>;
  // Shows a message box of the type through the session's dialog manager;
  // false when there is none.
  using MsgBoxFn =
      std::function<bool(const QString& type, const QString& title, const QString& text)>;

  JobController(bridge::WindowContext& ctx, SessionIdFn getSessionID, MsgBoxFn showMsgBox);

  JobTable& jobTable() { return table_; }
  JobResultListener<bridge::EventMap>& jobResultListener() { return listener_; }
  JobID& jobID();
  QUuid sessionId() const { return getSessionID_(); }

  qint64 addTransferJob(const Entry& entry, bool isRemote);
  qint64 addDeleteFileJob(const Entry& entry, bool isRemote);
  qint64 addDeleteDirJob(const Entry& entry, bool isRemote, qint64 fileCount);

  int getJob(qint64 id) const;
  void updateJobStatus(qint64 id, std::optional<qint64> fileNum = std::nullopt,
                       std::optional<JobState> state = std::nullopt);
  // Asks the core to stop the job. For a transfer, `onCancelled` then hears
  // which way it ran (`isRemote`: from the peer), taken from the job table or,
  // for a row already removed, from the caller.
  bridge::Task<void> cancelJob(qint64 id, std::optional<bool> isRemote = std::nullopt);
  // A transfer was cancelled: the pane that received re-reads, so what the
  // peer left of a file shows.
  std::function<void(bool isRemote)> onCancelled;
  // The job failed before the core took it (its call was refused): an error
  // with the reason, never "Finished".
  void failJob(qint64 id, const QString& reason);
  bridge::Task<void> resumeJob(qint64 id);

  void tryUpdateJobProgress(const bridge::EventMap& event);
  bool jobDone(const bridge::EventMap& event);
  void jobError(const bridge::EventMap& event);
  void updateFolderFiles(const bridge::EventMap& event);
  bridge::Task<void> loadLastJob(bridge::EventMap event);

  // The folder totals a listing that answers a job brings (receive side).
  void updateReceiveDetails(const FileDirectory& listing);

 private:
  qint64 addJob(JobProgress job);
  void refresh(int row) { table_.rowChanged(row); }
  // Progress comes far faster than frames: the job's row is redrawn once,
  // at the end of the display frame it changed in.
  void refreshAtFrameEnd(qint64 id);

  bridge::WindowContext& ctx_;
  SessionIdFn getSessionID_;
  MsgBoxFn showMsgBox_;
  JobTable table_;
  JobResultListener<bridge::EventMap> listener_;
  qint64 lastTimeShowMsgbox_;
  std::unordered_set<qint64> progressed_;  // job ids, redrawn at the frame's end
  bridge::TimerHandle frameEnd_;
};

}  // namespace tellmora::models
