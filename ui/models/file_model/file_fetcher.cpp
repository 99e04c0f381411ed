/*
 * Turns directory requests into awaitable results. Local listings come back with the call itself;
 * remote reads and every recursive read are first entered in a table keyed by path or job id, then
 * sent, and the coroutine waits on the table's promise. The tryComplete methods find an entry by
 * the same key when the core's event arrives; the 2 s timer, a failed send and close() are the
 * other ways out. On each of these paths the entry leaves its table before its waiter learns the
 * outcome, so a resumed waiter can read the same key again without being refused as a duplicate.
 */
#include "models/file_model/file_fetcher.h"

#include "bridge/alive.h"
#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "bridge/window_context.h"
#include "json/reader.h"
#include "models/file_model/jobs.h"

namespace tellmora::models {
namespace {

// Thrown into a read when the fetcher went while its request was out.
struct FetcherGone {};

// One malformed item throws out of the loop, so a caller gets all the listings or none.
QList<FileDirectory> listingsOf(const zel::json::Value& list) {
  if (!list.is_array())
    throw FileFormatError("expected a sequence, found " + zel::json::describe(list));
  QList<FileDirectory> out;
  for (const auto& item : list.as_array()) out.append(FileDirectory::fromJson(item));
  return out;
}

// Parser errors become FileFormatError, so one catch of std::exception covers bad text and bad
// fields alike.
zel::json::Value parsedJson(const QString& text) {
  std::string error;
  auto value = zel::json::parse(text.toStdString(), &error);
  if (!value) throw FileFormatError(error);
  return std::move(*value);
}

}  // namespace

FileFetcher::FileFetcher(bridge::WindowContext& ctx, std::function<QUuid()> getSessionID)
    : ctx_(ctx), getSessionID_(std::move(getSessionID)) {}

// Refusals come back as an already failed task rather than a throw, so callers must test isReady()
// before they send. Otherwise the new entry is in the table on return and its task is still open.
template <class Key, class T>
bridge::Task<T> FileFetcher::registerRead(std::map<Key, Pending<T>>& table, const Key& key,
                                          const char* duplicate, const char* timeout) {
  if (closed_)
    return bridge::Task<T>::failed(std::make_exception_ptr(FileTaskError("file session closed")));
  if (table.count(key))
    return bridge::Task<T>::failed(std::make_exception_ptr(FileTaskError(duplicate)));
  Pending<T>& pending = table[key];
  const std::string timeoutText = timeout;
  // Only the table owns the read: a frame awaiting it must not keep it alive.
  const bridge::WeakPromise<T> weak = pending.state.weak();
  // The 2000 ms run from registration, so time spent on the send counts too. A read completed in
  // the meantime either no longer locks or fails the state check in removeRead.
  pending.timer = ctx_.clock().singleShot(2000, this, [&table, key, weak, timeoutText] {
    const auto timedOut = weak.lock();
    if (!timedOut) return;
    // Removal comes first because fail may resume the waiter at once, and its retry of the same
    // key would otherwise count as a duplicate.
    removeRead(table, key, *timedOut);
    timedOut->fail(std::make_exception_ptr(FileTaskError(timeoutText)));
  });
  return pending.state.task();
}

template <class Key, class T>
void FileFetcher::removeRead(std::map<Key, Pending<T>>& table, const Key& key,
                             const bridge::Promise<T>& state) {
  // The key alone is not enough: after a completed read, a newer one may hold the same path, and a
  // late timer or failed send of the old read must not erase it.
  const auto it = table.find(key);
  if (it != table.end() && it->second.state == state) table.erase(it);
}

namespace {

template <class Table>
void failAll(Table& table) {
  // The entries are moved out before any is failed. A resumed waiter then sees an empty table and
  // cannot change the map this loop walks.
  Table pending = std::exchange(table, {});
  for (auto& [key, read] : pending) {
    read.timer.cancel();
    read.state.fail(std::make_exception_ptr(FileTaskError("file session closed")));
  }
}

}  // namespace

void FileFetcher::close() {
  closed_ = true;
  // Each failure resumes its waiter at once, which may read again (refused now).
  failAll(readTasks_);
  failAll(readEmptyDirsTasks_);
  failAll(readRecursiveTasks_);
}

// The path is taken by value because the coroutine frame may outlive the caller's argument. The
// two reads below follow the same steps with their own tables.
bridge::Task<FileDirectory> FileFetcher::fetchDirectory(QString path, bool isLocal,
                                                        bool showHidden) {
  const QUuid sid = sessionId();
  if (isLocal) {
    // A local read is never registered, so the closed flag, the duplicate check and the timeout do
    // not apply to it.
    bridge::Task<QString> read = ctx_.bind().sessionReadLocalDirSync(sid, path, showHidden);
    const QString text = co_await std::move(read);
    FileDirectory dir = FileDirectory::fromJsonText(text);
    co_return dir;
  }
  bridge::Task<FileDirectory> answer =
      registerRead(readTasks_, path, "Failed to registerReadTask, already have same read job",
                   "Failed to read dir, timeout");
  // result() rethrows the refusal here, before any request is sent.
  if (answer.isReady()) co_return answer.result();
  // registerRead has just inserted the path, so at() finds it. The handle is taken before the send
  // suspends, since by the time a failure returns the path may belong to another read.
  const bridge::WeakPromise<FileDirectory> mine = readTasks_.at(path).state.weak();
  try {
    bridge::Task<void> send = bridge::aliveOr(
        this, ctx_.bind().sessionReadRemoteDir(sid, path, showHidden), FetcherGone{});
    co_await std::move(send);
  } catch (const FetcherGone&) {
    throw FileTaskError("file session closed");
  } catch (...) {
    if (const auto state = mine.lock()) removeRead(readTasks_, path, *state);
    throw;
  }
  // If the event overtook the reply, the answer is already there and the table entry gone; the
  // task still delivers it.
  auto result = co_await std::move(answer);
  co_return result;
}

// No entry is registered, so the closed check that registerRead makes for other remote reads has
// to be made here.
bridge::Task<void> FileFetcher::askRemoteHome(bool showHidden) {
  if (closed_) throw FileTaskError("file session closed");
  bridge::Task<void> send = ctx_.bind().sessionReadRemoteDir(sessionId(), QString(), showHidden);
  co_await std::move(send);
}

bridge::Task<QList<FileDirectory>> FileFetcher::readEmptyDirs(QString path, bool isLocal,
                                                              bool showHidden) {
  const QUuid sid = sessionId();
  if (isLocal) {
    bridge::Task<QString> read =
        ctx_.bind().sessionReadLocalEmptyDirsRecursiveSync(sid, path, showHidden);
    const QString text = co_await std::move(read);
    QList<FileDirectory> dirs = listingsOf(parsedJson(text));
    co_return dirs;
  }
  // A table of its own lets a plain listing and an empty-directory read of one path wait side by
  // side.
  bridge::Task<QList<FileDirectory>> answer = registerRead(
      readEmptyDirsTasks_, path, "Failed to registerReadEmptyDirsTask, already have same read job",
      "Failed to read empty dirs, timeout");
  if (answer.isReady()) co_return answer.result();
  const bridge::WeakPromise<QList<FileDirectory>> mine = readEmptyDirsTasks_.at(path).state.weak();
  try {
    bridge::Task<void> send = bridge::aliveOr(
        this, ctx_.bind().sessionReadRemoteEmptyDirsRecursiveSync(sid, path, showHidden),
        FetcherGone{});
    co_await std::move(send);
  } catch (const FetcherGone&) {
    throw FileTaskError("file session closed");
  } catch (...) {
    if (const auto state = mine.lock()) removeRead(readEmptyDirsTasks_, path, *state);
    throw;
  }
  auto result = co_await std::move(answer);
  co_return result;
}

bridge::Task<FileDirectory> FileFetcher::fetchDirectoryRecursiveToRemove(qint64 jobId, QString path,
                                                                         bool isLocal) {
  const QUuid sid = sessionId();
  // Keyed by job id, not path, and registered for local reads too: their listing also arrives as
  // an event.
  bridge::Task<FileDirectory> answer =
      registerRead(readRecursiveTasks_, jobId,
                   "Failed to registerRemoveTask, already have same ReadRecursive job",
                   "Failed to read dir, timeout");
  if (answer.isReady()) co_return answer.result();
  const bridge::WeakPromise<FileDirectory> mine = readRecursiveTasks_.at(jobId).state.weak();
  try {
    bridge::Task<void> send =
        bridge::aliveOr(this,
                        ctx_.bind().sessionReadDirToRemoveRecursive(sid, static_cast<qint32>(jobId),
                                                                    path, !isLocal, true),
                        FetcherGone{});
    co_await std::move(send);
  } catch (const FetcherGone&) {
    throw FileTaskError("file session closed");
  } catch (...) {
    if (const auto state = mine.lock()) removeRead(readRecursiveTasks_, jobId, *state);
    throw;
  }
  auto result = co_await std::move(answer);
  co_return result;
}

void FileFetcher::tryCompleteTask(const std::optional<QString>& value,
                                  const std::optional<QString>& isLocal) {
  // Only the presence of isLocal counts; its text is not looked at.
  if (!value || !isLocal) return;
  try {
    FileDirectory dir = FileDirectory::fromJsonText(*value);
    std::optional<bridge::Promise<FileDirectory>> state;
    // An id below 1 marks a plain listing, matched by path; otherwise the id decides. With id 8
    // and path "/d", recursive read 8 completes and a plain read of "/d" goes on waiting.
    if (dir.id < 1) {
      if (dir.path.isEmpty()) return;
      const auto it = readTasks_.find(dir.path);
      if (it == readTasks_.end()) return;
      // The promise is copied out because the erase destroys the table's own.
      state = it->second.state;
      readTasks_.erase(it);
    } else {
      const auto it = readRecursiveTasks_.find(dir.id);
      if (it == readRecursiveTasks_.end()) return;
      state = it->second.state;
      readRecursiveTasks_.erase(it);
    }
    state->complete(std::move(dir));
  } catch (const std::exception& e) {
    qCWarning(lcFile).noquote() << QStringLiteral("tryCompleteJob err: ") +
                                       QString::fromUtf8(e.what());
  }
}

void FileFetcher::tryCompleteEmptyDirsTask(const std::optional<QString>& value,
                                           const std::optional<QString>& isLocal) {
  if (!value || !isLocal) return;
  try {
    const zel::json::Value root = parsedJson(*value);
    if (!root.is_object())
      throw FileFormatError("expected a map, found " + zel::json::describe(root));
    const auto* path = root.find("path");
    const auto* dirs = root.find("empty_dirs");
    if (!path || !path->is_string()) throw FileFormatError("field `path`: expected a string");
    if (!dirs) throw FileFormatError("missing field `empty_dirs`");
    // Decoded before the lookup, so a bad list leaves the read registered until its timeout.
    QList<FileDirectory> listings = listingsOf(*dirs);
    const auto it = readEmptyDirsTasks_.find(QString::fromStdString(path->as_string()));
    if (it == readEmptyDirsTasks_.end()) return;
    const auto state = it->second.state;
    readEmptyDirsTasks_.erase(it);
    state.complete(std::move(listings));
  } catch (const std::exception& e) {
    qCWarning(lcFile).noquote() << QStringLiteral("tryCompleteJob err: ") +
                                       QString::fromUtf8(e.what());
  }
}

// Job errors of every kind are passed in, so an id with no recursive read behind it is normal and
// ignored.
void FileFetcher::tryCompleteRecursiveTaskWithError(qint64 jobId, const QString& error) {
  const auto it = readRecursiveTasks_.find(jobId);
  if (it == readRecursiveTasks_.end()) return;
  const auto state = it->second.state;
  readRecursiveTasks_.erase(it);
  state.fail(std::make_exception_ptr(FileTaskError(error.toStdString())));
}

}  // namespace tellmora::models
