/*
 * Ties one file-transfer session together: it builds the fetcher, the job controller and the two
 * pane controllers, and passes the core's events on to them. Opening, closing and refreshing
 * handle the local pane first and then the remote one. Overwrite questions are queued on the event
 * loop and answered through overrideFileConfirm, which shares overrideForAll with the dialog. The
 * hub is held weakly, so code that runs later checks it before use.
 */
#include "models/file_model/file_session.h"

#include "bridge/alive.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/translate.h"
#include "models/model.h"

namespace tellmora::models {
namespace {

// Keeps a missing key apart from an empty text; the fetcher ignores an event whose value is
// missing.
std::optional<QString> member(const bridge::EventMap& event, const char* key) {
  const QString name = QString::fromLatin1(key);
  if (!event.contains(name)) return std::nullopt;
  return event.text(name);
}

}  // namespace

// The hub must exist here, since it is dereferenced at once. The fetcher and job controller are
// made before the panes, which receive plain pointers to them.
FileModel::FileModel(QPointer<FFI> hub) : hub_(std::move(hub)) {
  bridge::WindowContext& ctx = hub_->window();
  const auto getSessionID = [this] { return sessionId(); };
  fileFetcher_ = std::make_unique<FileFetcher>(ctx, getSessionID);
  jobController_ = std::make_unique<JobController>(
      ctx, getSessionID, [this](const QString& type, const QString& title, const QString& text) {
        // False tells the job controller that no box was shown.
        if (!dialogs() || !hub_) return false;
        Q_UNUSED(type);
        dialogs()->errorBox(title, text);
        return true;
      });
  const auto setup = [&](bool isLocal) {
    return FileControllerSetup{
        .isLocal = isLocal,
        .getSessionID = getSessionID,
        .fileFetcher = fileFetcher_.get(),
        .jobController = jobController_.get(),
        .getOtherSideDirectoryData =
            [this, isLocal] {
              // Looked up at call time: the remote controller does not exist yet while the local
              // one is being built.
              return isLocal ? remoteController_->directoryData()
                             : localController_->directoryData();
            },
        .dialogs = [this] { return dialogs(); },
        .peerPlatform = [this] { return peerPlatform ? peerPlatform() : QString(); },
        .peerVersion = [this] { return peerVersion ? peerVersion() : QString(); },
    };
  };
  localController_ = std::make_unique<FileController>(ctx, setup(true));
  remoteController_ = std::make_unique<FileController>(ctx, setup(false));
  eventLoop_ = std::make_unique<utils::FileDialogEventLoop>(ctx.clock());
  jobController_->onCancelled = [this](bool isRemote) {
    // The pane to refresh is the receiving one: a cancelled job on remote files may have left
    // files on the local side, and the reverse.
    FileController& received = isRemote ? *localController_ : *remoteController_;
    bridge::spawn(received.refresh(), "refresh after cancel");
  };
}

FileModel::~FileModel() = default;

QUuid FileModel::sessionId() const { return hub_ ? hub_->sessionId() : QUuid(); }

// Gives null once the hub is gone, even if dialogs_ is still set, so callers need one check only.
FileDialogs* FileModel::dialogs() const { return hub_ ? dialogs_.get() : nullptr; }

bridge::Task<void> FileModel::onReady() {
  eventLoop_->onReady();
  // Only the first wait is tied to this model, because the code after it uses members; nothing
  // does after the second. close and refreshAll follow the same pattern.
  bridge::Task<void> local = bridge::alive(this, localController_->onReady());
  co_await std::move(local);
  bridge::Task<void> remote = remoteController_->onReady();
  co_await std::move(remote);
}

bridge::Task<void> FileModel::close() {
  // Pending reads fail and open questions are dismissed before the panes close, so nothing is left
  // waiting on an answer during the shutdown.
  fileFetcher_->close();
  eventLoop_->close();
  if (FileDialogs* d = dialogs()) d->dismissAll();
  bridge::Task<void> local = bridge::alive(this, localController_->close());
  co_await std::move(local);
  bridge::Task<void> remote = remoteController_->close();
  co_await std::move(remote);
}

bridge::Task<void> FileModel::refreshAll() {
  bridge::Task<void> local = bridge::alive(this, localController_->refresh());
  co_await std::move(local);
  bridge::Task<void> remote = remoteController_->refresh();
  co_await std::move(remote);
}

void FileModel::postOverrideFileConfirm(const bridge::EventMap& event) {
  eventLoop_->pushEvent(
      std::make_unique<utils::FileDialogEvent>(utils::FileDialogType::overwrite, event, this));
}

// The answer has three states. True sends an override, false cancels the whole job, and no value,
// as with `skip`, sends needOverride false so that just this file is passed over.
bridge::Task<void> FileModel::overrideFileConfirm(bridge::EventMap event,
                                                  std::optional<bool> overrideConfirm, bool skip) {
  std::optional<bool> answer = overrideConfirm;
  if (!answer && !skip) {
    const QString title = common::translate(hub_->window(), QStringLiteral("Overwrite"));
    const bool identical = event.text(QStringLiteral("is_identical")) == QLatin1String("true");
    bridge::Task<std::optional<bool>> asked = bridge::alive(
        this, showFileConfirmDialog(title, event.text(QStringLiteral("read_path")), identical));
    answer = co_await std::move(asked);
    // The hub may have gone while the dialog was open, and the code below dereferences it.
    if (!hub_) co_return;
  }
  bool ok = false;
  qint64 id = event.text(QStringLiteral("id")).toLongLong(&ok);
  if (!ok) id = 0;
  if (answer == false) {
    if (jobController_->getJob(id) >= 0) {
      bridge::Task<void> cancelled = bridge::alive(this, jobController_->cancelJob(id));
      co_await std::move(cancelled);
      // The row is looked up again because the job table may have changed while the cancel was
      // under way.
      const int row = jobController_->getJob(id);
      if (row >= 0) {
        jobController_->jobTable().at(row).state = JobState::done;
        jobController_->jobTable().at(row).err = QStringLiteral("cancel");
        jobController_->jobTable().rowChanged(row);
      }
    }
  } else {
    const bool needOverride = answer == true;
    // For all files, an answer of true stores skip = false, and no value stores skip = true.
    if (overrideForAll) eventLoop_->skip = !needOverride;
    qint64 fileNum = event.text(QStringLiteral("file_num")).toLongLong(&ok);
    if (!ok) fileNum = 0;
    const bool isUpload = event.text(QStringLiteral("is_upload")) == QLatin1String("true");
    bridge::Task<void> sent =
        bridge::alive(this, hub_->window().bind().sessionSetConfirmOverrideFile(
                                sessionId(), static_cast<qint32>(id), static_cast<qint32>(fileNum),
                                needOverride, overrideForAll, isUpload));
    co_await std::move(sent);
  }
  // Also reached after a cancel, so a false given for all files is kept as well.
  if (overrideForAll) eventLoop_->overrideConfirm = answer;
}

bridge::Task<std::optional<bool>> FileModel::showFileConfirmDialog(QString title, QString content,
                                                                   bool showIdenticalTip) {
  // Reset before asking, so an earlier "for all" does not carry over to this question. A
  // confirmation that needs no dialog leaves the flag as it was.
  overrideForAll = false;
  FileDialogs* shown = dialogs();
  if (!shown) co_return std::nullopt;
  bridge::Task<OverwriteAnswer> asked = bridge::alive(
      this, shown->showOverwriteDialog(std::move(title), std::move(content), showIdenticalTip));
  const OverwriteAnswer answer = co_await std::move(asked);
  overrideForAll = answer.forAll;
  co_return answer.answer;
}

void FileModel::receiveFileDir(const bridge::EventMap& event) {
  const auto isLocal = member(event, "is_local");
  // The remote pane takes the listing before the fetcher completes a read, as that may resume its
  // waiter at once. Local listings go to the fetcher alone.
  if (isLocal == QStringLiteral("false")) remoteController_->initDirAndHome(event);
  fileFetcher_->tryCompleteTask(member(event, "value"), isLocal);
}

void FileModel::receiveEmptyDirs(const bridge::EventMap& event) {
  fileFetcher_->tryCompleteEmptyDirsTask(member(event, "value"), member(event, "is_local"));
}

void FileModel::handleJobError(const bridge::EventMap& event) {
  bool ok = false;
  const qint64 id = event.text(QStringLiteral("id")).toLongLong(&ok);
  // An id that does not parse can match no recursive read, but the job controller below still gets
  // the event.
  if (ok) {
    const auto err = member(event, "err");
    fileFetcher_->tryCompleteRecursiveTaskWithError(id,
                                                    err ? *err : QStringLiteral("Unknown error"));
  }
  jobController_->jobError(event);
}

}  // namespace tellmora::models
