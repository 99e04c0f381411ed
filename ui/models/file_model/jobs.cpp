/*
 * Keeps the table of transfer and deletion jobs in step with the core's events and composes their
 * status lines. Adding a job draws an id and appends a row; later events carry the id as text,
 * which is looked up to find the row, whose record is changed in place and announced to the view.
 * Progress is announced once per frame, other changes at once. Done and error events can also
 * answer the one listener a deletion waits on. Rows and record references may go stale when the
 * table changes, so ids are what is kept across waits.
 */
#include "models/file_model/jobs.h"

#include "bridge/alive.h"
#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/helpers.h"
#include "common/translate.h"
#include "json/reader.h"
#include "json/writer.h"

#include <cmath>
#include <string_view>
#include <utility>

namespace tellmora::models {
namespace {

using bridge::EventMap;

// One display frame.
constexpr int kFrameMs = 16;

// Keeps unreadable text apart from a real id 0.
std::optional<qint64> parseId(const QString& text) {
  bool ok = false;
  const qint64 id = text.toLongLong(&ok);
  return ok ? std::optional<qint64>(id) : std::nullopt;
}

// The member as a number when it is text holding one.
enum class Read { absent, number, notNumber };
// Writes `out` only for Read::number, so the caller's initial value survives the other outcomes. A
// JSON number 5 counts as absent; only the text "5" is read.
Read readInt(const EventMap& event, const char* key, qint64& out) {
  const auto* value = event.value(QString::fromLatin1(key));
  if (!value || !value->is_string()) return Read::absent;
  bool ok = false;
  const qint64 n = QString::fromStdString(value->as_string()).toLongLong(&ok);
  if (!ok) return Read::notNumber;
  out = n;
  return Read::number;
}

QString logText(const EventMap& event) { return event.toJson(); }

// A text member of up to 15 plain decimal digits (the form progress comes
// in), read straight from the event: QString's number reading gives the
// same value for it, exactly, as an integer and as a double.
std::optional<qint64> plainDigits(const EventMap& event, std::string_view key) {
  const auto* value = event.json().find(key);
  if (!value || !value->is_string()) return std::nullopt;
  const std::string& text = value->as_string();
  // Fifteen digits reach at most 999999999999999, below 2^53, so the sum cannot overflow and its
  // conversion to double is exact. Longer texts are left to QString.
  if (text.empty() || text.size() > 15) return std::nullopt;
  qint64 n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The member's text as QString::toLongLong reads it; nothing when it does not.
std::optional<qint64> textAsInteger(const EventMap& event, std::string_view key) {
  // Signs, blanks and longer numbers miss the quick path: "12" is answered here, "-3" by
  // toLongLong below.
  if (const auto n = plainDigits(event, key)) return n;
  bool ok = false;
  const qint64 n =
      event.text(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()))).toLongLong(&ok);
  return ok ? std::optional<qint64>(n) : std::nullopt;
}

// The member's text as QString::toDouble reads it; nothing when it does not.
std::optional<double> textAsReal(const EventMap& event, std::string_view key) {
  if (const auto n = plainDigits(event, key)) return static_cast<double>(*n);
  bool ok = false;
  const double n =
      event.text(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()))).toDouble(&ok);
  return ok ? std::optional<double>(n) : std::nullopt;
}

}  // namespace

// The reason in `err` is tested before the state, because skipped and cancelled transfers may be
// stored as done and would otherwise read "Finished".
QString JobProgress::display(bridge::WindowContext& ctx) const {
  if (type == JobType::transfer && state == JobState::done && err == QLatin1String("skipped"))
    return common::translate(ctx, QStringLiteral("Skipped"));
  if (err == QLatin1String("cancel") &&
      (type == JobType::deleteFile || (type == JobType::transfer && state == JobState::done)))
    return common::translate(ctx, QStringLiteral("Cancel"));
  // A failed transfer says why, as the peer or this side reported it.
  if (type == JobType::transfer && state == JobState::error && !err.isEmpty())
    return JobStateDisplay::display(ctx, state) + QStringLiteral(": ") +
           common::translate(ctx, err);
  return JobStateDisplay::display(ctx, state);
}

QString JobProgress::percentText() const {
  // Also keeps the division away from a zero total while the size is not known.
  if (totalSize < 1) return QStringLiteral("0%");
  const double percent = static_cast<double>(finishedSize) / static_cast<double>(totalSize) * 100.0;
  // Rounded to a whole number: 2 of 3 bytes give 66.67 and show as "67%".
  return QString::number(percent, 'f', 0) + QLatin1Char('%');
}

QString JobProgress::getStatus(bridge::WindowContext& ctx) {
  // fileNum counts from 0, so a reported file adds one: index 2 of 5 files shows "3/5 files". The
  // cap below keeps the count within fileCount, which gives "0/0 files" before the totals arrive.
  qint64 shown = fileNumReported ? fileNum + 1 : fileNum;
  // A done job that still carries an `err`, such as "skipped" or "cancel", does not come here: its
  // size is left alone and its count is only capped.
  if (state == JobState::done && err.isEmpty()) {
    finishedSize = totalSize;
    shown = fileCount;
  } else if (type == JobType::transfer && state == JobState::error) {
    // The failed file was not written: the files before it were.
    shown = std::min(fileNum, fileCount);
  } else {
    shown = std::min(shown, fileCount);
  }
  const QString count = QString::number(shown) + QLatin1Char('/') + QString::number(fileCount) +
                        QStringLiteral(" files");
  const QString total =
      totalSize >= 1 ? common::readableFileSize(static_cast<double>(totalSize)) : QString();
  const QString progress = finishedSize >= 1 && totalSize >= 1
                               ? common::readableFileSize(static_cast<double>(finishedSize)) +
                                     QStringLiteral(" / ") +
                                     common::readableFileSize(static_cast<double>(totalSize))
                               : QString();
  switch (type) {
    case JobType::deleteFile:
      return display(ctx);
    case JobType::deleteDir: {
      // A directory deletion names its state only once it has ended; until then the line starts
      // with the file count.
      QString line = state == JobState::done || state == JobState::error ? display(ctx) : QString();
      if (!line.isEmpty()) line += QLatin1Char(' ');
      line += count;
      if (!total.isEmpty()) line += QStringLiteral(", ") + total;
      return line;
    }
    case JobType::transfer:
      break;
  }
  QStringList parts;
  // A waiting or running transfer starts with its count instead of a state word. Running shows
  // finished and total size together, the other states only the total.
  if (state != JobState::inProgress && state != JobState::none) parts.append(display(ctx));
  parts.append(count);
  if (state != JobState::inProgress && !total.isEmpty()) parts.append(total);
  if (state == JobState::inProgress && !progress.isEmpty()) parts.append(progress);
  // The text for paused is empty; left in, it would put a stray comma at the start of the line.
  parts.removeAll(QString());
  return parts.join(QStringLiteral(", "));
}

qint64 JobID::next() {
  try {
    const QString text = ctx_.bind().mainGetCommonSync(QStringLiteral("transfer-job-id"));
    bool ok = false;
    const qint64 id = text.toLongLong(&ok);
    // Thrown to join the path of a failed call, so that an unreadable answer is logged and
    // replaced by the counter as well.
    if (!ok) throw FileTaskError("not a number: \"" + text.toStdString() + "\"");
    return id;
  } catch (...) {
    qCWarning(lcFile).noquote() << QStringLiteral("Failed to get transfer job id: ") +
                                       bridge::describe_error(std::current_exception());
  }
  return ++counter_;
}

int JobTable::rowCount(const QModelIndex& parent) const {
  // The list is flat, so a row reports no children of its own.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant JobTable::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole) return {};
  return rows_[static_cast<std::size_t>(index.row())].jobName;
}

void JobTable::append(JobProgress job) {
  const int row = rowCount();
  beginInsertRows(QModelIndex(), row, row);
  // emplace leaves an existing entry alone, which keeps the first row for a repeated id. After a
  // removal the index is rebuilt whole on the next lookup, so adding to it here would be wasted.
  if (!rowsShifted_) rowById_.emplace(job.id, row);
  rows_.push_back(std::move(job));
  endInsertRows();
}

void JobTable::removeAt(int row) {
  if (row < 0 || row >= rowCount()) return;
  beginRemoveRows(QModelIndex(), row, row);
  rows_.erase(rows_.begin() + row);
  // Later rows have moved up: with ids 7, 8 and 9, removing row 0 puts 8 at row 0 while the index
  // still says 1. The flag puts off the rebuild, so several removals in a row cost one.
  rowsShifted_ = true;
  endRemoveRows();
}

int JobTable::rowOf(qint64 id) const {
  if (rowsShifted_) {
    rowById_.clear();
    for (std::size_t i = 0; i < rows_.size(); ++i)
      rowById_.emplace(rows_[i].id, static_cast<int>(i));
    rowsShifted_ = false;
  }
  // The hit is checked against the row itself, since at() hands out writable records and the index
  // would not notice a changed id.
  if (const auto at = rowById_.find(id); at != rowById_.end() && at->second < rowCount() &&
                                         rows_[static_cast<std::size_t>(at->second)].id == id) {
    return at->second;
  }
  // Not indexed (or the index is stale): the plain scan has the last word.
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

void JobTable::rowChanged(int row) {
  const QModelIndex at = index(row);
  Q_EMIT dataChanged(at, at);
}

void JobTable::allChanged() {
  // An empty table has no first or last index to announce.
  if (!rows_.empty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

JobController::JobController(bridge::WindowContext& ctx, SessionIdFn getSessionID,
                             MsgBoxFn showMsgBox)
    : ctx_(ctx),
      getSessionID_(std::move(getSessionID)),
      showMsgBox_(std::move(showMsgBox)),
      listener_(ctx.clock()),
      lastTimeShowMsgbox_(common::wallTimeMs(ctx)) {}

JobID& JobController::jobID() { return ctx_.slot<JobID>(); }

qint64 JobController::addJob(JobProgress job) {
  job.id = jobID().next();
  // Read before the record is moved into the table.
  const qint64 id = job.id;
  table_.append(std::move(job));
  return id;
}

// A transfer counts as in progress from the start, whereas the deletions below begin in
// JobState::none. Its file count stays 0 until updateFolderFiles or updateReceiveDetails supplies
// the totals.
qint64 JobController::addTransferJob(const Entry& entry, bool isRemote) {
  return addJob(JobProgress{.type = JobType::transfer,
                            .state = JobState::inProgress,
                            .totalSize = entry.size,
                            .isRemote = isRemote,
                            .jobName = entry.path});
}

qint64 JobController::addDeleteFileJob(const Entry& entry, bool isRemote) {
  return addJob(JobProgress{.type = JobType::deleteFile,
                            .totalSize = entry.size,
                            .isRemote = isRemote,
                            .jobName = entry.path});
}

// The count is needed up front: jobDone compares file indexes with it to recognise the last file.
qint64 JobController::addDeleteDirJob(const Entry& entry, bool isRemote, qint64 fileCount) {
  return addJob(JobProgress{.type = JobType::deleteDir,
                            .totalSize = entry.size,
                            .fileCount = fileCount,
                            .isRemote = isRemote,
                            .jobName = entry.path});
}

int JobController::getJob(qint64 id) const { return table_.rowOf(id); }

void JobController::updateJobStatus(qint64 id, std::optional<qint64> fileNum,
                                    std::optional<JobState> state) {
  const int row = getJob(id);
  if (row < 0) return;
  JobProgress& job = table_.at(row);
  job.fileNumReported = true;
  if (fileNum) job.fileNum = *fileNum;
  // Set whatever state is passed. A transfer put to done this way therefore shows "Cancel", and
  // getStatus does not fill up its finished size. Without a state the job ends as an error.
  job.err = QStringLiteral("cancel");
  job.state = JobState::error;
  if (state) job.state = *state;
  refresh(row);
}

bridge::Task<void> JobController::cancelJob(qint64 id, std::optional<bool> isRemote) {
  const int row = getJob(id);
  // The table's direction outranks the caller's, which matters only once the row is gone. For a
  // deletion the direction is cleared, so onCancelled stays silent.
  if (row >= 0 && table_.at(row).type == JobType::transfer) isRemote = table_.at(row).isRemote;
  if (row >= 0 && table_.at(row).type != JobType::transfer) isRemote.reset();
  // The direction is settled before the wait, during which the row may move or vanish. The call
  // goes through alive because onCancelled, a member, is read afterwards.
  bridge::Task<void> call =
      bridge::alive(this, ctx_.bind().sessionCancelJob(sessionId(), static_cast<qint32>(id)));
  co_await std::move(call);
  if (isRemote && onCancelled) onCancelled(*isRemote);
}

void JobController::failJob(qint64 id, const QString& reason) {
  const int row = getJob(id);
  if (row < 0) return;
  JobProgress& job = table_.at(row);
  job.state = JobState::error;
  job.err = reason;
  // Clears the extra one in getStatus, so a directory deletion refused at the start shows "0/5
  // files" and not "1/5 files".
  job.fileNumReported = false;
  qCWarning(lcFile).noquote() << QStringLiteral("job ") + QString::number(id) +
                                     QStringLiteral(" failed: ") + reason;
  refresh(row);
}

bridge::Task<void> JobController::resumeJob(qint64 id) {
  const int row = getJob(id);
  if (row < 0) {
    qCWarning(lcFile).noquote() << QStringLiteral("jobId ") + QString::number(id) +
                                       QStringLiteral(" is not exists");
    co_return;
  }
  JobProgress& job = table_.at(row);
  job.state = JobState::inProgress;
  refresh(row);
  // The record's id and direction are passed before the wait; the reference is not used after it,
  // when the table may have grown and moved its rows.
  bridge::Task<void> call =
      ctx_.bind().sessionResumeJob(sessionId(), static_cast<qint32>(job.id), job.isRemote);
  co_await std::move(call);
}

// Each field is stored as soon as it is read. The first unreadable one is logged and ends the
// update without asking for a redraw, with the earlier fields kept. An unknown id is ignored
// without a log line, and the job's state is not changed.
void JobController::tryUpdateJobProgress(const EventMap& event) {
  const auto fail = [&] {
    qCWarning(lcFile).noquote() << QStringLiteral("Failed to tryUpdateJobProgress, evt: ") +
                                       logText(event);
  };
  const auto id = textAsInteger(event, "id");
  if (!id) return fail();
  const int row = getJob(*id);
  if (row < 0) return;
  JobProgress& job = table_.at(row);
  const auto fileNum = textAsInteger(event, "file_num");
  if (!fileNum) return fail();
  job.fileNum = *fileNum;
  const auto speed = textAsReal(event, "speed");
  if (!speed) return fail();
  job.speed = *speed;
  const auto finished = textAsInteger(event, "finished_size");
  if (!finished) return fail();
  job.finishedSize = *finished;
  job.fileNumReported = true;
  refreshAtFrameEnd(*id);
}

void JobController::refreshAtFrameEnd(qint64 id) {
  progressed_.insert(id);
  // The timer already running covers this id too, and the set holds it once however many events
  // arrive within the 16 ms.
  if (frameEnd_.isActive()) return;
  frameEnd_ = ctx_.clock().singleShot(kFrameMs, this, [this] {
    // A row may have gone or moved meanwhile: found again by its id.
    for (const qint64 job : std::exchange(progressed_, {})) {
      if (const int row = getJob(job); row >= 0) refresh(row);
    }
  });
}

// Returns false only for a directory deletion whose state is not done after the event; an unknown
// job gives true.
bool JobController::jobDone(const EventMap& event) {
  // Served before the lookup, so a waiting deletion gets its answer even when the job's row has
  // been removed.
  if (listener_.isWaiting()) listener_.complete(event);
  const qint64 id = parseId(event.text(QStringLiteral("id"))).value_or(-1);
  const int row = getJob(id);
  if (row < 0) return true;
  JobProgress& job = table_.at(row);
  job.fileNumReported = true;
  switch (job.type) {
    case JobType::deleteFile:
      job.state = JobState::done;
      break;
    case JobType::deleteDir: {
      qint64 fileNum = 0;
      const Read read = readInt(event, "file_num", fileNum);
      if (read == Read::notNumber) break;
      // An index behind the stored one is a late or repeated result and would turn the count back.
      // A missing file_num reads as 0 and is dropped here too once the job is past its first file.
      if (fileNum < job.fileNum) return true;
      job.fileNum = fileNum;
      // Indexes start at 0: of 3 files, index 2 is the last. With a count of 0 the first result
      // ends the job, since 0 >= -1.
      if (job.fileNum >= job.fileCount - 1) job.state = JobState::done;
      break;
    }
    case JobType::transfer: {
      // A file of it failed already: the job did not write everything.
      if (job.state == JobState::error) return true;
      qint64 fileNum = 0;
      const Read read = readInt(event, "file_num", fileNum);
      double speed = 0;
      // Speed is read only when the event has a file_num text; otherwise the finished job's speed
      // is 0.
      if (read != Read::absent) {
        bool ok = false;
        speed = event.text(QStringLiteral("speed")).toDouble(&ok);
        if (!ok) speed = 0;
      }
      // A missing file_num resets the index to 0, an unreadable one keeps the last. Without an
      // `err`, getStatus shows the full count either way.
      if (read != Read::notNumber) job.fileNum = fileNum;
      job.speed = speed;
      job.state = JobState::done;
      break;
    }
  }
  refresh(row);
  return job.type != JobType::deleteDir || job.state == JobState::done;
}

void JobController::jobError(const EventMap& event) {
  const QString err = event.text(QStringLiteral("err"));
  const auto id = parseId(event.text(QStringLiteral("id")));
  const int row = id ? getJob(*id) : -1;
  if (row >= 0) {
    JobProgress& job = table_.at(row);
    job.state = JobState::error;
    job.err = err;
    job.fileNumReported = true;
    qint64 fileNum = 0;
    switch (job.type) {
      case JobType::transfer:
        // Without a readable index the last reported one stays, and for a failed transfer it is
        // the number of files shown as written.
        if (readInt(event, "file_num", fileNum) == Read::number) job.fileNum = fileNum;
        // Skipping is no failure: the job ends as done with its full size, and `err` remains so
        // that display can say "Skipped".
        if (err == QLatin1String("skipped")) {
          job.state = JobState::done;
          job.finishedSize = job.totalSize;
        }
        break;
      case JobType::deleteDir:
        // The error event is delivered as an ordinary result, so the waiting side has to look at
        // `err` itself. Nothing happens when nobody waits.
        listener_.complete(event);
        if (readInt(event, "file_num", fileNum) == Read::number) job.fileNum = fileNum;
        break;
      case JobType::deleteFile:
        listener_.complete(event);
        break;
    }
    refresh(row);
  }
  const qint64 now = common::wallTimeMs(ctx_);
  // Runs even when no row matched. More than 3000 ms must have passed since the last box or,
  // before the first, since the controller was built, so a burst of refused files raises one box.
  if (err == QLatin1String("one-way-file-transfer-tip") && now - lastTimeShowMsgbox_ > 3000 &&
      showMsgBox_) {
    const qint64 before = lastTimeShowMsgbox_;
    // Set before the box is opened, so an error handled meanwhile finds the interval already
    // running; the old time returns if no box could be shown.
    lastTimeShowMsgbox_ = now;
    if (!showMsgBox_(QStringLiteral("custom-nocancel"), QStringLiteral("Error"), err))
      lastTimeShowMsgbox_ = before;
  }
  qCInfo(lcFile).noquote() << QStringLiteral("jobError ") + logText(event);
}

void JobController::updateFolderFiles(const EventMap& event) {
  try {
    std::string error;
    // The event's `info` is itself JSON text. All three fields are checked before the table is
    // touched, so a malformed one leaves the job as it was and is only logged.
    const auto info = zel::json::parse(event.text(QStringLiteral("info")).toStdString(), &error);
    if (!info || !info->is_object()) throw FileFormatError(info ? "expected a map" : error);
    const auto* idValue = info->find("id");
    const auto* num = info->find("num_entries");
    const auto* total = info->find("total_size");
    if (!idValue || !idValue->integer_as<qint64>())
      throw FileFormatError("field `id`: expected an integer");
    if (!num || !num->integer_as<qint64>())
      throw FileFormatError("field `num_entries`: expected an integer");
    if (!total || !total->is_real())
      throw FileFormatError("field `total_size`: expected a real number");
    const int row = getJob(*idValue->integer_as<qint64>());
    if (row >= 0) {
      JobProgress& job = table_.at(row);
      job.fileCount = *num->integer_as<qint64>();
      // The total arrives as a real number and loses its fraction: 10.9 becomes 10.
      job.totalSize = static_cast<qint64>(std::trunc(total->as_real()));
      refresh(row);
    }
    std::string text;
    zel::json::Writer(text).value(*info);
    qCInfo(lcFile).noquote() << QStringLiteral("update folder files: ") +
                                    QString::fromStdString(text);
  } catch (const std::exception& e) {
    qCWarning(lcFile).noquote() << QStringLiteral("Failed to updateFolderFiles: ") +
                                       QString::fromUtf8(e.what());
  }
}

void JobController::updateReceiveDetails(const FileDirectory& listing) {
  const int row = getJob(listing.id);
  if (row < 0) return;
  JobProgress& job = table_.at(row);
  qint64 total = 0;
  // The totals are replaced, not added to: entries of 100 and 50 bytes give a size of 150 and a
  // count of 2, an empty listing gives 0 for both.
  for (const auto& e : listing.entries) total += e->size;
  job.totalSize = total;
  job.fileCount = listing.entries.size();
  qCInfo(lcFile).noquote() << QStringLiteral("update receive details: ") + listing.path;
  refresh(row);
}

bridge::Task<void> JobController::loadLastJob(EventMap event) {
  qCInfo(lcFile).noquote() << QStringLiteral("load last job: ") + logText(event);
  std::string error;
  const auto value = zel::json::parse(event.text(QStringLiteral("value")).toStdString(), &error);
  // A value that is no JSON object ends the restore before a row is added or the core is called.
  if (!value || !value->is_object()) {
    qCWarning(lcFile).noquote() << QStringLiteral("Failed to loadLastJob: ") +
                                       QString::fromStdString(error);
    co_return;
  }
  const auto text = [&](const char* key) {
    const auto* v = value->find(key);
    if (!v || !v->is_string())
      throw FileFormatError(std::string("field `") + key + "`: expected a string");
    return QString::fromStdString(v->as_string());
  };
  const auto flag = [&](const char* key) {
    const auto* v = value->find(key);
    if (!v || !v->is_bool())
      throw FileFormatError(std::string("field `") + key + "`: expected a boolean");
    return v->as_bool();
  };
  QString remote, to;
  bool showHidden = false, isRemote = false, autoStart = false;
  qint64 fileNum = 0;
  std::optional<qint64> givenId;
  try {
    remote = text("remote");
    to = text("to");
    showHidden = flag("show_hidden");
    isRemote = flag("is_remote");
    const auto* num = value->find("file_num");
    if (!num || !num->integer_as<qint64>())
      throw FileFormatError("field `file_num`: expected an integer");
    fileNum = *num->integer_as<qint64>();
    const auto* start = value->find("auto_start");
    // Unlike the fields above, auto_start may be missing or of another type and then counts as
    // false.
    autoStart = start && start->is_bool() && start->as_bool();
    const auto* idValue = value->find("id");
    // A negative or non-integer id is treated as not given.
    if (idValue && idValue->integer_as<qint64>() && *idValue->integer_as<qint64>() >= 0)
      givenId = idValue->integer_as<qint64>();
  } catch (const std::exception& e) {
    qCWarning(lcFile).noquote() << QStringLiteral("Failed to loadLastJob: ") +
                                       QString::fromUtf8(e.what());
    co_return;
  }
  // Starting by itself needs a usable id as well; without one the job is restored as paused under
  // a fresh id.
  const bool auto_ = autoStart && givenId;
  const qint64 id = auto_ ? *givenId : jobID().next();
  // The source is on the sending side. With remote "/a" and to "/b", is_remote true copies "/a" to
  // "/b", and false copies "/b" to "/a".
  const QString& source = isRemote ? remote : to;
  const QString& dest = isRemote ? to : remote;
  // Only a paused job gets a row here. If the table already held the given id, a second row for it
  // would be out of reach, as rowOf returns the first.
  if (!auto_) {
    table_.append(JobProgress{.type = JobType::transfer,
                              .state = JobState::paused,
                              .id = id,
                              .fileNum = fileNum,
                              .isRemote = isRemote,
                              .jobName = source});
  }
  // Fetched once, so that both calls name the same session even if the current id changes during
  // the wait.
  const QUuid sid = sessionId();
  bridge::Task<void> add = bridge::alive(
      this, ctx_.bind().sessionAddJob(sid, static_cast<qint32>(id), source, dest,
                                      static_cast<qint32>(fileNum), showHidden, isRemote));
  // The add has to finish first, because the resume refers to the job by the id it registers. If
  // the add throws, no resume is sent.
  co_await std::move(add);
  if (!auto_) co_return;
  bridge::Task<void> resume = ctx_.bind().sessionResumeJob(sid, static_cast<qint32>(id), isRemote);
  co_await std::move(resume);
}

}  // namespace tellmora::models
