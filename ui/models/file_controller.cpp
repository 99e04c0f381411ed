/*
 * Runs one side, local or remote, of a two-sided file browser: it lists directories, keeps the
 * back history, and sends, deletes, renames and creates entries through the core session calls.
 * Navigation ends in openDirectory, which fetches a listing, trims the selection to it and
 * publishes it in directory. A remote home takes another path: askPeerHome only sends the
 * question, and the answer arrives later through initDirAndHome. Transfers and deletions are
 * registered with the shared job controller, whose counter also numbers the calls that create no
 * job. onReady restores the stored folder and hidden-files choice, and close stores them again
 * before it clears the view.
 */
#include "models/file_controller.h"

#include "bridge/alive.h"
#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/helpers.h"
#include "common/translate.h"
#include "models/file_model/file_fetcher.h"
#include "models/file_model/jobs.h"
#include "utils/path_util.h"

#include <exception>

namespace tellmora::models {
namespace {

using utils::PathUtil;

// Must be called from inside a catch handler, because std::current_exception is null once the
// handler has ended.
QString currentError() { return bridge::describe_error(std::current_exception()); }

// The two sides store their options apart: "dir" becomes "local_dir" or "remote_dir". onReady and
// close must build the same keys, or a stored value is never found again.
QString optionKey(bool isLocal, const char* what) {
  return QString::fromLatin1(isLocal ? "local_" : "remote_") + QString::fromLatin1(what);
}

}  // namespace

FileController::FileController(bridge::WindowContext& ctx, FileControllerSetup setup)
    : ctx_(ctx), setup_(std::move(setup)) {}

// Created on first use, so isLocal() is asked then and not in the constructor. Later calls return
// the same object.
SelectedItems& FileController::selectedItems() {
  if (!selectedItems_) selectedItems_ = std::make_unique<SelectedItems>(isLocal());
  return *selectedItems_;
}

// The change is made on a copy that is set once, so fields changed together are published together
// and never half done.
void FileController::setOptions(const std::function<void(DirectoryOptions&)>& change) {
  DirectoryOptions next = options();
  change(next);
  options.set(next);
}

// The home is a field of the options, so close, which resets them, forgets it as well.
void FileController::setHomePath(const QString& home) {
  setOptions([&](DirectoryOptions& o) { o.home = home; });
}

// Startup order matters: the home and the options must be known before the first listing, because
// openDirectory reads isWindows and showHidden from them and an empty stored folder falls back to
// the home.
bridge::Task<void> FileController::onReady() {
  const QUuid sid = sessionId();
  if (isLocal()) {
    bridge::Task<QString> home = bridge::alive(this, ctx_.bind().mainGetHomeDir());
    const QString dir = co_await std::move(home);
    setHomePath(dir);
  }
  bridge::Task<QString> hidden = bridge::alive(
      this, ctx_.bind().sessionGetPeerOption(sid, optionKey(isLocal(), "show_hidden")));
  const QString hiddenText = co_await std::move(hidden);
  // The platform is asked for on the remote side only; a local controller gets false here.
  const bool windows =
      !isLocal() && setup_.peerPlatform && setup_.peerPlatform() == QLatin1String("Windows");
  setOptions([&](DirectoryOptions& o) {
    // Any stored text means on. close writes "Y" for shown and an empty value for hidden.
    o.showHidden = !hiddenText.isEmpty();
    o.isWindows = windows;
  });
  bridge::Task<void> pause = bridge::alive(this, ctx_.clock().delay(100));
  co_await std::move(pause);
  bridge::Task<QString> last =
      bridge::alive(this, ctx_.bind().sessionGetPeerOption(sid, optionKey(isLocal(), "dir")));
  QString dir = co_await std::move(last);
  if (dir.isEmpty()) dir = homePath();
  if (dir.isEmpty() && !isLocal()) {
    // With neither a stored folder nor a home there is no path to open, so the peer is asked and
    // its answer sets both home and listing.
    bridge::spawn(askPeerHome(), "openDirectory");
  } else {
    bridge::spawn(openDirectory(dir), "openDirectory");
  }
  // Second chance for the first listing: the opening above was spawned, not awaited, so this
  // second counts from its start. If no path is shown by then, for instance because the stored
  // folder could not be read, the home is opened instead.
  bridge::Task<void> wait = bridge::alive(this, ctx_.clock().delay(1000));
  co_await std::move(wait);
  // A remote home still unknown is on its way: the peer's answer shows it.
  if (directory().path.isEmpty() && (isLocal() || !homePath().isEmpty())) {
    bridge::spawn(openDirectory(homePath()), "openDirectory");
  }
}

// Records the place being left itself, since this route does not pass through openDirectory.
// Success here means only that the request went out; the listing changes when initDirAndHome
// receives the answer.
bridge::Task<void> FileController::askPeerHome() {
  pushHistory();
  try {
    bridge::Task<void> ask = setup_.fileFetcher->askRemoteHome(options().showHidden);
    co_await std::move(ask);
  } catch (...) {
    qCWarning(lcFile).noquote() << QStringLiteral("Failed to openDirectory : ") + currentError();
  }
}

// Handles listings that the peer posts as events. Text that cannot be parsed ends in the log and
// leaves the state as it was.
void FileController::initDirAndHome(const bridge::EventMap& event) {
  try {
    FileDirectory dir = FileDirectory::fromJsonText(event.text(QStringLiteral("value")));
    dir.format(options().isWindows, sortBy());
    // A positive id marks a listing that belongs to a job, and it goes to the job controller. Any
    // other listing is taken as the home only while no home is known; once one is set, such a
    // listing is ignored. goToHomeDirectory relies on this and clears the home before it asks.
    if (dir.id > 0) {
      setup_.jobController->updateReceiveDetails(dir);
    } else if (homePath().isEmpty()) {
      setHomePath(dir.path);
      qCInfo(lcFile).noquote() << QStringLiteral("init remote home: ") + dir.path;
      directory.set(dir);
    }
  } catch (...) {
    qCWarning(lcFile).noquote() << QStringLiteral("initDirAndHome err=") + currentError();
  }
}

// Pass isBack as true when the move must not be recorded, as refresh and goBack do. On failure the
// previous listing stays in place and the error is logged, not thrown, so awaiting callers cannot
// tell from the result that nothing was opened.
bridge::Task<void> FileController::openDirectory(QString path, bool isBack) {
  if (path == QLatin1String(".")) {
    bridge::Task<void> again = refresh();
    co_await std::move(again);
    co_return;
  }
  if (path == QLatin1String("..")) {
    bridge::Task<void> up = goToParentDirectory();
    co_await std::move(up);
    co_return;
  }
  if (!isBack) pushHistory();
  // One copy serves the whole call, so the fetch and the formatting follow the same rules even if
  // the options change during the await.
  const DirectoryOptions opts = options();
  // Windows paths can arrive with a leading slash: "/C:" loses it and becomes "C:\". A lone "/"
  // has size 1 and is left as it is, which goToParentDirectory needs to get above a drive.
  if (opts.isWindows && path.size() > 1 && path.startsWith(QLatin1Char('/'))) {
    path = path.mid(1);
    if (!path.endsWith(QLatin1Char('\\'))) path += QLatin1Char('\\');
  }
  // A bare drive is its root.
  if (opts.isWindows && path.size() == 2 && path[1] == QLatin1Char(':')) path += QLatin1Char('\\');
  // Checked after the rewriting above, so the test sees the path exactly as it would be sent.
  if (opts.isWindows && !PathUtil::openableOnWindows(path)) {
    qCWarning(lcFile).noquote() << QStringLiteral("Failed to openDirectory ") + path +
                                       QStringLiteral(": not a drive path");
    if (FileDialogs* d = dialogs()) {
      d->errorBox(common::translate(ctx_, QStringLiteral("Error")),
                  common::translate(ctx_, QStringLiteral("This path names no drive")) +
                      QStringLiteral(": ") + path);
    }
    co_return;
  }
  try {
    bridge::Task<FileDirectory> fetch =
        bridge::alive(this, setup_.fileFetcher->fetchDirectory(path, isLocal(), opts.showHidden));
    FileDirectory dir = co_await std::move(fetch);
    dir.format(opts.isWindows, sortBy());
    // The selection held the old listing's entries.
    selectedItems().keepIn(dir.entries);
    directory.set(dir);
  } catch (...) {
    qCWarning(lcFile).noquote() << QStringLiteral("Failed to openDirectory ") + path +
                                       QStringLiteral(": ") + currentError();
  }
}

bridge::Task<void> FileController::openEntry(EntryPtr entry) {
  // A listed name that is not one component would open a place outside the
  // listed directory.
  const QString& name = entry->name;
  // isLetter also accepts letters outside ASCII, hence the 0x80 limit. "C:" passes; "CD:" fails on
  // its length and "é:" on the limit.
  const bool driveName = name.size() == 2 && name[0].isLetter() && name[0].unicode() < 0x80 &&
                         name[1] == QLatin1Char(':');
  if (entry->isDrive() && options().isWindows && !driveName) {
    qCWarning(lcFile).noquote() << QStringLiteral("refused to open a drive without a letter: ") +
                                       name;
    if (FileDialogs* d = dialogs()) {
      d->errorBox(common::translate(ctx_, QStringLiteral("Error")),
                  common::translate(ctx_, QStringLiteral("This path names no drive")) +
                      QStringLiteral(": ") + name);
    }
    co_return;
  }
  if (!entry->isDrive() && !PathUtil::validName(entry->name, options().isWindows)) {
    qCWarning(lcFile).noquote() << QStringLiteral(
                                       "refused to open an entry with an invalid name: ") +
                                       entry->name;
    if (FileDialogs* d = dialogs()) {
      d->errorBox(common::translate(ctx_, QStringLiteral("Error")),
                  common::translate(ctx_, QStringLiteral("Invalid file name")) +
                      QStringLiteral(": ") + entry->name);
    }
    co_return;
  }
  bridge::Task<void> open = openDirectory(entry->path);
  co_await std::move(open);
}

// Reads the current path again with isBack set, so a reload leaves no step in the history.
bridge::Task<void> FileController::refresh() {
  bridge::Task<void> open = openDirectory(directory().path, true);
  co_await std::move(open);
}

// Stores the path being left, not the one being opened, so it must run before directory changes. A
// path equal to the last one is not added twice. Before the first listing the path is empty, and
// that empty entry later tells goBack where to stop.
void FileController::pushHistory() {
  const QString path = directory().path;
  QStringList list = history();
  if (!list.isEmpty() && list.back() == path) return;
  list.append(path);
  history.set(list);
}

// Drops trailing entries equal to the current folder, since opening them would show no change.
// With history A, B while B is shown, B is dropped and A is opened. A popped entry is gone even if
// opening it fails.
bridge::Task<void> FileController::goBack() {
  while (!history().isEmpty()) {
    QStringList list = history();
    const QString last = list.takeLast();
    history.set(list);
    // An empty path dates from before the first listing, so there is nothing to go back to.
    if (last.isEmpty()) co_return;
    if (last == directory().path) continue;
    bridge::Task<void> open = openDirectory(last, true);
    co_await std::move(open);
    co_return;
  }
}

bridge::Task<void> FileController::goToParentDirectory() {
  const bool windows = options().isWindows;
  const QString path = directory().path;
  const QString parent = PathUtil::dirname(path, windows);
  // When a Windows path is its own parent it is already a root, and "/" is opened to get one level
  // above the drive.
  bridge::Task<void> open = openDirectory(windows && parent == path ? QStringLiteral("/") : parent);
  co_await std::move(open);
}

bridge::Task<void> FileController::goToHomeDirectory() {
  if (!isLocal()) {
    // initDirAndHome accepts a home only while none is set; without this reset the peer's answer
    // would be dropped and the view would not move.
    setHomePath(QString());
    bridge::Task<void> ask = askPeerHome();
    co_await std::move(ask);
    co_return;
  }
  bridge::Task<void> open = openDirectory(homePath());
  co_await std::move(open);
}

bridge::Task<void> FileController::toggleShowHidden() {
  // The option has to change before the refresh, because openDirectory copies showHidden when it
  // starts.
  setOptions([](DirectoryOptions& o) { o.showHidden = !o.showHidden; });
  bridge::Task<void> again = refresh();
  co_await std::move(again);
}

// Sorts the listing already in hand without a new fetch. The key is kept in sortBy, which
// openDirectory passes on when it formats later listings.
void FileController::changeSortStyle(SortBy key, bool ascending) {
  sortBy.set(key);
  sortAscending = ascending;
  FileDirectory dir = directory();
  dir.changeSortStyle(key, ascending);
  directory.set(dir);
}

// Sends entries of this side into the folder shown on the other side, described by other. A
// selection from the wrong side is ignored without a message. Refused names are left out and
// reported in one box, while the remaining entries are still sent.
bridge::Task<void> FileController::sendFiles(const SelectedItems& items, DirectoryData other) {
  if (items.isLocal() != isLocal()) co_return;
  const bool isRemote = !isLocal();
  const QString toPath = other.directory.path;
  const bool otherWindows = other.options.isWindows;
  // The destination's setting, not this side's, decides whether hidden files are included.
  const bool includeHidden = other.options.showHidden;
  const bool thisWindowsRules = options().isWindows;
  QList<EntryPtr> entries;
  QStringList refused;
  for (const auto& entry : items.items()) {
    // Joined below the destination, a name must stay in it on either side:
    // each is checked before any job starts.
    const QString why = PathUtil::transferNameRefusal(entry->name, thisWindowsRules, otherWindows);
    if (why.isEmpty()) {
      entries.append(entry);
      continue;
    }
    qCWarning(lcFile).noquote() << QStringLiteral("refused to send a file with an unsafe name (") +
                                       why + QStringLiteral("): ") + entry->name;
    refused.append(QLatin1Char('"') + entry->name + QStringLiteral("\" (") +
                   common::translate(ctx_, why) + QLatin1Char(')'));
  }
  if (!refused.isEmpty()) {
    if (FileDialogs* d = dialogs()) {
      d->errorBox(
          common::translate(ctx_, QStringLiteral("Refused name")),
          common::translate(
              ctx_,
              QStringLiteral(
                  "These files were not sent, their names would leave the chosen directory")) +
              QStringLiteral(":\n") + refused.join(QLatin1Char('\n')));
    }
  }
  QList<EntryPtr> sentDirs;
  for (const auto& entry : entries) {
    const qint64 id = setup_.jobController->addTransferJob(*entry, isRemote);
    const QString to = PathUtil::join(toPath, entry->name, otherWindows);
    // Spawned and not awaited, so the jobs start without waiting for each other. startSend catches
    // a failure and marks only its own job as failed.
    bridge::spawn(startSend(id, entry->path, to, includeHidden, entry->isDirectory()),
                  "sessionSendFiles");
    qCInfo(lcFile).noquote() << QStringLiteral("path: ") + entry->path +
                                    QStringLiteral(", toPath: ") + toPath +
                                    QStringLiteral(", to: ") + to;
    if (entry->isDirectory()) sentDirs.append(entry);
  }
  // A remote peer older than 1.3.3 is not asked for empty directories. A local source needs no
  // such check, as its own disk is read.
  if (!isLocal()) {
    const QString version = setup_.peerVersion ? setup_.peerVersion() : QString();
    if (common::versionCmp(ctx_, version, QStringLiteral("1.3.3")) < 0) co_return;
  }
  // Read before the first await below, so that browsing elsewhere during the reads cannot shift
  // the base from which the target paths are worked out.
  const QString thisDir = directory().path;
  const bool thisWindows = options().isWindows;
  for (const auto& entry : sentDirs) {
    QList<FileDirectory> empties;
    try {
      bridge::Task<QList<FileDirectory>> read = bridge::alive(
          this, setup_.fileFetcher->readEmptyDirs(entry->path, isLocal(), includeHidden));
      empties = co_await std::move(read);
    } catch (...) {
      qCWarning(lcFile).noquote() << QStringLiteral("Failed to read empty dirs: ") + currentError();
      // One failed read ends the search for the remaining folders too. The transfers spawned above
      // are not affected.
      co_return;
    }
    for (const auto& dir : empties) {
      const auto target =
          PathUtil::getOtherSidePath(thisDir, dir.path, thisWindows, toPath, otherWindows);
      if (!target) {
        qCWarning(lcFile).noquote()
            << QStringLiteral("skipped an empty directory outside the source: ") + dir.path;
        continue;
      }
      // The directory belongs on the opposite side, so the remote flag is isLocal() and not its
      // negation as in the other calls.
      createDirWithRemote(*target, isLocal());
    }
  }
}

// Turns a failed call into a failed job, because this task is spawned and no caller is waiting for
// its exception.
bridge::Task<void> FileController::startSend(qint64 id, QString path, QString to,
                                             bool includeHidden, bool isDir) {
  QString error;
  try {
    bridge::Task<void> call =
        bridge::alive(this, ctx_.bind().sessionSendFiles(sessionId(), static_cast<qint32>(id), path,
                                                         to, 0, includeHidden, !isLocal(), isDir));
    co_await std::move(call);
  } catch (...) {
    error = currentError();
  }
  // A null string means that nothing was thrown; an error with empty but non-null text still fails
  // the job.
  if (error.isNull()) co_return;
  setup_.jobController->failJob(id, error);
}

// Creates on this side and hands the task to the caller, who must await it and handle its errors.
// createDirWithRemote instead takes the side as an argument and spawns the call.
bridge::Task<void> FileController::createDir(const QString& path) {
  const qint64 id = setup_.jobController->jobID().next();
  return ctx_.bind().sessionCreateDir(sessionId(), static_cast<qint32>(id), path, !isLocal());
}

void FileController::createDirWithRemote(const QString& path, bool isRemote) {
  const qint64 id = setup_.jobController->jobID().next();
  bridge::spawn(ctx_.bind().sessionCreateDir(sessionId(), static_cast<qint32>(id), path, isRemote),
                "sessionCreateDir");
}

// The folder is also taken out of the history, so that goBack does not lead into a directory that
// has been removed.
bridge::Task<void> FileController::sendRemoveEmptyDir(QString path, qint64 jobId) {
  QStringList list = history();
  list.erase(
      std::remove_if(list.begin(), list.end(), [&](const QString& p) { return p.contains(path); }),
      list.end());
  history.set(list);
  bridge::Task<void> call = ctx_.bind().sessionRemoveAllEmptyDirs(
      sessionId(), static_cast<qint32>(jobId), path, !isLocal());
  co_await std::move(call);
}

// Gives true or false for the user's answer and no value when there are no dialogs. Callers
// compare with true, so a missing answer never deletes anything. removeForAll is touched only when
// the checkbox was offered.
bridge::Task<std::optional<bool>> FileController::showRemoveDialog(QString title, QString content,
                                                                   bool showCheckbox) {
  FileDialogs* d = dialogs();
  if (!d) co_return std::nullopt;
  bridge::Task<RemoveAnswer> ask =
      bridge::alive(this, d->showRemoveDialog(title, content, showCheckbox));
  const RemoveAnswer answer = co_await std::move(ask);
  if (showCheckbox) removeForAll = answer.forAll;
  co_return answer.ok;
}

// Deletes the selected entries one after another, each with its own questions. An exception from
// an entry is thrown on to the caller after the refresh, and the entries behind it are not tried.
bridge::Task<void> FileController::removeAction(const SelectedItems& items) {
  removeForAll = false;
  if (items.isLocal() != isLocal()) {
    qCWarning(lcFile).noquote() << QStringLiteral("Failed to removeFile, wrong files");
    co_return;
  }
  // Taken before the first await, so the loop works on its own list and not on the selection,
  // which the refresh below trims.
  const QList<EntryPtr> entries = items.items();
  const bool itemsLocal = items.isLocal();
  // A refusal stops at its entry, but the listing is read again first: the
  // entries deleted before it must not stay listed behind the error.
  std::exception_ptr refused;
  for (const auto& entry : entries) {
    try {
      bridge::Task<void> one = bridge::alive(this, removeEntry(entry, itemsLocal));
      co_await std::move(one);
    } catch (...) {
      // Kept for later because C++ allows no co_await inside a handler, and the refresh has to
      // come before the rethrow.
      refused = std::current_exception();
      break;
    }
  }
  bridge::Task<void> again = refresh();
  co_await std::move(again);
  if (refused) std::rethrow_exception(refused);
}

// Deletes one file and waits for its result event. Callers await each call before starting the
// next, so one result is expected at a time.
bridge::Task<void> FileController::removeOne(qint64 jobId, QString path, qint64 fileNum,
                                             qint64 count, bool isDir, QString dirPath) {
  // Listen before asking, so a result posted ahead of the call's reply counts.
  bridge::Task<bridge::EventMap> result =
      bridge::alive(this, setup_.jobController->jobResultListener().start());
  bridge::Task<void> call = bridge::alive(
      this, ctx_.bind().sessionRemoveFile(sessionId(), static_cast<qint32>(jobId), path,
                                          static_cast<qint32>(fileNum), !isLocal()));
  co_await std::move(call);
  const bridge::EventMap done = co_await std::move(result);
  // File numbers start at 0, so with 5 files the result numbered 4 is the last, and the emptied
  // directory tree is removed then. If the user declines that last file, no such result comes and
  // the directory stays.
  if (isDir && done.text(QStringLiteral("file_num")) == QString::number(count - 1)) {
    bridge::Task<void> empty = sendRemoveEmptyDir(dirPath, jobId);
    co_await std::move(empty);
  }
}

// Has three courses: a single file is confirmed once, an empty directory is confirmed and removed
// as a whole, and a filled directory is listed recursively and confirmed file by file. Drives are
// skipped without a question.
bridge::Task<void> FileController::removeEntry(EntryPtr entry, bool itemsLocal) {
  JobController& jobs = *setup_.jobController;
  const qint64 readId = jobs.jobID().next();
  if (entry->isDrive()) co_return;
  const bool isDir = entry->isDirectory();
  QString title;
  QList<EntryPtr> files;
  if (!isDir) {
    title = common::translate(ctx_, QStringLiteral("Are you sure you want to delete this file?"));
    files = {entry};
  } else {
    title = common::translate(ctx_, QStringLiteral("Not an empty directory"));
    if (FileDialogs* d = dialogs())
      d->showLoading(common::translate(ctx_, QStringLiteral("Waiting")));
    QString error;
    try {
      bridge::Task<FileDirectory> read = bridge::alive(
          this,
          setup_.fileFetcher->fetchDirectoryRecursiveToRemove(readId, entry->path, itemsLocal));
      FileDirectory fd = co_await std::move(read);
      if (fd.path.isEmpty()) fd.path = entry->path;
      fd.format(options().isWindows);
      files = fd.entries;
    } catch (...) {
      error = currentError();
    }
    // Reached after success and failure alike, so the waiting box is gone before the next dialog
    // opens.
    if (FileDialogs* d = dialogs()) d->dismissAll();
    if (!error.isNull()) {
      if (FileDialogs* d = dialogs()) {
        d->errorBox(common::translate(ctx_, QStringLiteral("Error")), error);
      } else {
        qCWarning(lcFile).noquote() << QStringLiteral("removeAction error msgbox failed: ") + error;
      }
      // A directory that cannot be listed has no job yet. Returning normally lets removeAction go
      // on with the next entry, unlike the rethrows below.
      co_return;
    }
    if (files.isEmpty()) {
      const qint64 jobId = jobs.addDeleteDirJob(*entry, !isLocal(), 0);
      bridge::Task<std::optional<bool>> ask = bridge::alive(
          this,
          showRemoveDialog(
              common::translate(
                  ctx_, QStringLiteral("Are you sure you want to delete this empty directory?")),
              entry->name, false));
      const std::optional<bool> ok = co_await std::move(ask);
      if (ok == true) {
        try {
          bridge::Task<void> remove = bridge::alive(this, sendRemoveEmptyDir(entry->path, jobId));
          co_await std::move(remove);
        } catch (...) {
          // The job is marked failed first, then the error goes up to removeAction, which stops
          // there.
          jobs.failJob(jobId, currentError());
          throw;
        }
      } else {
        // The job was added before the question, so a declined one must still be closed.
        jobs.updateJobStatus(jobId, std::nullopt, JobState::done);
      }
      co_return;
    }
  }
  const qint64 n = files.size();
  const qint64 jobId = isDir ? jobs.addDeleteDirJob(*entry, !isLocal(), n)
                             : jobs.addDeleteFileJob(*entry, !isLocal());
  for (qint64 i = 0; i < n; ++i) {
    try {
      QString content =
          isDir
              ? common::translate(
                    ctx_,
                    QStringLiteral("Are you sure you want to delete the file of this directory?")) +
                    QLatin1Char('\n')
              : QString();
      // For a single file the content is empty, and trimming removes the two line breaks that
      // would otherwise stand above the path.
      content = (content + QStringLiteral("\n\n") + files[i]->path).trimmed();
      // The counter shown starts at 1: the second of 5 files, i = 1, gets " (2/5)".
      const QString shownTitle = n > 1
                                     ? title + QStringLiteral(" (") + QString::number(i + 1) +
                                           QLatin1Char('/') + QString::number(n) + QLatin1Char(')')
                                     : title;
      bridge::Task<std::optional<bool>> ask =
          bridge::alive(this, showRemoveDialog(shownTitle, content, isDir));
      const std::optional<bool> ok = co_await std::move(ask);
      if (ok == true) {
        bridge::Task<void> one =
            bridge::alive(this, removeOne(jobId, files[i]->path, i, n, isDir, entry->path));
        co_await std::move(one);
      } else {
        // A declined file is only noted by its index; the job stays open and the next file is
        // asked about.
        jobs.updateJobStatus(jobId, i);
      }
      // The checkbox extends the last answer to the rest. Agreeing at i = 1 of 5 deletes files 2
      // to 4 without asking, and errors there are logged and passed over. Declining closes the job
      // at once.
      if (removeForAll) {
        if (ok != true) {
          jobs.updateJobStatus(jobId, n, JobState::done);
          co_return;
        }
        for (qint64 j = i + 1; j < n; ++j) {
          try {
            bridge::Task<void> one =
                bridge::alive(this, removeOne(jobId, files[j]->path, j, n, isDir, entry->path));
            co_await std::move(one);
          } catch (...) {
            qCWarning(lcFile).noquote() << QStringLiteral("remove error: ") + currentError();
          }
        }
        co_return;
      }
    } catch (...) {
      // A single file's refusal is the caller's to show; a directory's files go on.
      if (!isDir) {
        jobs.failJob(jobId, currentError());
        throw;
      }
      qCWarning(lcFile).noquote() << QStringLiteral("remove error: ") + currentError();
    }
  }
}

// Does nothing without dialogs. An error from the rename call reaches the caller, and the listing
// is not read again here.
bridge::Task<void> FileController::renameAction(EntryPtr entry, bool entryIsLocal) {
  FileDialogs* d = dialogs();
  if (!d) co_return;
  const bool isWindows = options().isWindows;
  const auto taken = [this](const QString& name) {
    for (const auto& e : directory().entries) {
      if (e->name == name) return true;
    }
    return false;
  };
  // Returns the message to show, or an empty string when there is nothing to complain of. Empty
  // and unchanged names also give no message, so the code after the dialog has to test for them
  // separately.
  const auto check = [this, entry, isWindows, taken](const QString& name) -> QString {
    if (name.isEmpty() || name == entry->name) return {};
    if (taken(name)) return common::translate(ctx_, QStringLiteral("Already exists"));
    if (PathUtil::validName(name, isWindows)) return {};
    return common::translate(ctx_, entry->isDirectory() ? QStringLiteral("Invalid folder name")
                                                        : QStringLiteral("Invalid file name"));
  };
  bridge::Task<std::optional<QString>> ask =
      bridge::alive(this, d->showRenameDialog(common::translate(ctx_, QStringLiteral("Rename")) +
                                                  QLatin1Char(' ') + entry->name,
                                              entry->name, check));
  const std::optional<QString> name = co_await std::move(ask);
  // The name is checked again because the listing may have changed while the dialog was open;
  // taken reads the current entries on each call.
  if (!name || name->isEmpty() || *name == entry->name || !check(*name).isEmpty()) co_return;
  const qint64 id = setup_.jobController->jobID().next();
  bridge::Task<void> call = ctx_.bind().sessionRenameFile(sessionId(), static_cast<qint32>(id),
                                                          entry->path, *name, !entryIsLocal);
  co_await std::move(call);
}

// Both values are copied before the first await, so later changes do not affect what is stored.
// The view is cleared only after both stores succeed; if one throws, directory and options keep
// their values.
bridge::Task<void> FileController::close() {
  const QUuid sid = sessionId();
  const QString dir = directory().path;
  const QString hidden = options().showHidden ? QStringLiteral("Y") : QString();
  bridge::Task<void> storeDir =
      bridge::alive(this, ctx_.bind().sessionPeerOption(sid, optionKey(isLocal(), "dir"), dir));
  co_await std::move(storeDir);
  bridge::Task<void> storeHidden = bridge::alive(
      this, ctx_.bind().sessionPeerOption(sid, optionKey(isLocal(), "show_hidden"), hidden));
  co_await std::move(storeHidden);
  FileDirectory empty;
  directory.set(empty);
  options.set(DirectoryOptions{});
}

}  // namespace tellmora::models
