#include "models/file_model/file_session.h"

#include "bridge/spawn.h"
#include "models/model.h"

namespace tellmora::models {
namespace {

std::optional<QString> member(const bridge::EventMap& event, const char* key) {
  const QString name = QString::fromLatin1(key);
  if (!event.contains(name)) return std::nullopt;
  return event.text(name);
}

}  // namespace

FileModel::FileModel(QPointer<FFI> hub) : hub_(std::move(hub)) {
  bridge::WindowContext& ctx = hub_->window();
  const auto getSessionID = [this] { return sessionId(); };
  fileFetcher_ = std::make_unique<FileFetcher>(ctx, getSessionID);
  jobController_ = std::make_unique<JobController>(
      ctx, getSessionID, [this](const QString& type, const QString& title, const QString& text) {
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
            [this, isLocal] { return isLocal ? remoteController_->directoryData() : localController_->directoryData(); },
        .dialogs = [this] { return dialogs(); },
        .peerPlatform = [this] { return peerPlatform ? peerPlatform() : QString(); },
        .peerVersion = [this] { return peerVersion ? peerVersion() : QString(); },
    };
  };
  localController_ = std::make_unique<FileController>(ctx, setup(true));
  remoteController_ = std::make_unique<FileController>(ctx, setup(false));
}

FileModel::~FileModel() = default;

QUuid FileModel::sessionId() const { return hub_ ? hub_->sessionId() : QUuid(); }

FileDialogs* FileModel::dialogs() const { return hub_ ? dialogs_.get() : nullptr; }

bridge::Task<void> FileModel::onReady() {
  const QPointer<FileModel> self(this);
  bridge::Task<void> local = localController_->onReady();
  co_await std::move(local);
  if (!self) co_return;
  bridge::Task<void> remote = remoteController_->onReady();
  co_await std::move(remote);
}

bridge::Task<void> FileModel::close() {
  const QPointer<FileModel> self(this);
  overrideQueue.clear();
  if (FileDialogs* d = dialogs()) d->dismissAll();
  bridge::Task<void> local = localController_->close();
  co_await std::move(local);
  if (!self) co_return;
  bridge::Task<void> remote = remoteController_->close();
  co_await std::move(remote);
}

bridge::Task<void> FileModel::refreshAll() {
  const QPointer<FileModel> self(this);
  bridge::Task<void> local = localController_->refresh();
  co_await std::move(local);
  if (!self) co_return;
  bridge::Task<void> remote = remoteController_->refresh();
  co_await std::move(remote);
}

void FileModel::receiveFileDir(const bridge::EventMap& event) {
  const auto isLocal = member(event, "is_local");
  if (isLocal == QStringLiteral("false")) remoteController_->initDirAndHome(event);
  fileFetcher_->tryCompleteTask(member(event, "value"), isLocal);
}

void FileModel::receiveEmptyDirs(const bridge::EventMap& event) {
  fileFetcher_->tryCompleteEmptyDirsTask(member(event, "value"), member(event, "is_local"));
}

void FileModel::handleJobError(const bridge::EventMap& event) {
  bool ok = false;
  const qint64 id = event.text(QStringLiteral("id")).toLongLong(&ok);
  if (ok) {
    const auto err = member(event, "err");
    fileFetcher_->tryCompleteRecursiveTaskWithError(id, err ? *err : QStringLiteral("Unknown error"));
  }
  jobController_->jobError(event);
}

bool FileModel::dispatch(const bridge::EventMap& event) {
  const QString name = event.name();
  if (name == QLatin1String("file_dir")) {
    receiveFileDir(event);
  } else if (name == QLatin1String("empty_dirs")) {
    receiveEmptyDirs(event);
  } else if (name == QLatin1String("job_progress")) {
    jobController_->tryUpdateJobProgress(event);
  } else if (name == QLatin1String("job_done")) {
    if (jobController_->jobDone(event)) bridge::spawn(refreshAll(), "refreshAll");
  } else if (name == QLatin1String("job_error")) {
    handleJobError(event);
  } else if (name == QLatin1String("override_file_confirm")) {
    postOverrideFileConfirm(event);
  } else if (name == QLatin1String("load_last_job")) {
    bridge::spawn(jobController_->loadLastJob(event), "loadLastJob");
  } else if (name == QLatin1String("update_folder_files")) {
    jobController_->updateFolderFiles(event);
  } else {
    return false;
  }
  return true;
}

}  // namespace tellmora::models
