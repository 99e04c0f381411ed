#include "models/cm_file_model.h"

#include "bridge/bridge_log.h"
#include "common/translate.h"
#include "json/reader.h"
#include "models/event_fields.h"
#include "models/model.h"
#include "models/server_model.h"

#include <stdexcept>

namespace tellmora::models {

namespace {

void log(const QString& line) {
  qCWarning(bridge::lcBridge).noquote() << QStringLiteral("[CmFileModel] ") + line;
}

using zel::json::Value;

const Value* present(const Value& map, const char* key) {
  const Value* value = map.find(key);
  return value && !value->is_null() ? value : nullptr;
}

qint64 optInt(const Value& map, const char* key) {
  const Value* value = present(map, key);
  if (!value) return 0;
  if (const auto n = value->integer_as<qint64>()) return *n;
  throw std::runtime_error(std::string("field `") + key + "`: " +
                           zel::json::invalid_type(zel::json::describe(*value), "an integer"));
}

bool optBool(const Value& map, const char* key) {
  const Value* value = present(map, key);
  if (!value) return false;
  if (!value->is_bool())
    throw std::runtime_error(std::string("field `") + key + "`: " +
                             zel::json::invalid_type(zel::json::describe(*value), "a boolean"));
  return value->as_bool();
}

QString optText(const Value& map, const char* key) {
  const Value* value = present(map, key);
  if (!value) return {};
  if (!value->is_string())
    throw std::runtime_error(std::string("field `") + key + "`: " +
                             zel::json::invalid_type(zel::json::describe(*value), "a string"));
  return QString::fromStdString(value->as_string());
}

Value decode(std::string_view text) {
  std::string error;
  auto value = zel::json::parse(text, &error);
  if (!value) throw std::runtime_error(error);
  return std::move(*value);
}

Value decode(const QString& text) { return decode(text.toStdString()); }

// A deletion or a new folder.
struct FileActionLog {
  qint64 connId = 0;
  qint64 id = 0;
  QString path;
  bool dir = false;
  static FileActionLog read(const QString& text) {
    const Value map = decode(text);
    if (!map.is_object())
      throw std::runtime_error("expected a map, found " + zel::json::describe(map));
    return FileActionLog{optInt(map, "connId"), optInt(map, "id"), optText(map, "path"),
                         optBool(map, "dir")};
  }
};

struct FileRenamenLog {
  qint64 connId = 0;
  QString path;
  QString newName;
  static FileRenamenLog read(const QString& text) {
    const Value map = decode(text);
    if (!map.is_object())
      throw std::runtime_error("expected a map, found " + zel::json::describe(map));
    return FileRenamenLog{optInt(map, "connId"), optText(map, "path"), optText(map, "newName")};
  }
};

// The name lies inside folder `folder`: it goes on after it with a separator.
bool inside(const QString& name, const QString& folder) {
  if (name.size() <= folder.size() || !name.startsWith(folder)) return false;
  const QChar next = name.at(folder.size());
  return next == QLatin1Char('/') || next == QLatin1Char('\\');
}

}  // namespace

QString CmFileLog::display(bridge::WindowContext& ctx) const {
  if (state == JobState::done && err == QLatin1String("skipped"))
    return common::translate(ctx, QStringLiteral("Skipped"));
  return JobStateDisplay::display(ctx, state);
}

int CmJobTable::rowOfJob(qint64 id) const {
  const auto found = byId_.find(id);
  return found == byId_.end() ? -1 : found->second;
}

int CmJobTable::append(CmFileLog entry) {
  const int row = size();
  byId_.emplace(entry.id, row);  // the first entry of an id keeps it
  entries_.push_back(std::move(entry));
  Q_EMIT appended(row);
  return row;
}

void CmJobTable::reindex() {
  byId_.clear();
  for (int row = 0; row < size(); ++row)
    byId_.emplace(entries_[static_cast<std::size_t>(row)].id, row);
}

CmFileModel::CmFileModel(QPointer<FFI> hub) : hub_(std::move(hub)) {}

std::shared_ptr<CmJobTable> CmFileModel::jobTable(int connId) const {
  const auto found = jobTables_.find(connId);
  return found == jobTables_.end() ? nullptr : found->second;
}

CmJobTable* CmFileModel::tableFor(qint64 connId) {
  const auto found = jobTables_.find(static_cast<int>(connId));
  if (found == jobTables_.end()) {
    log(QStringLiteral("jobTable should not be null"));
    return nullptr;
  }
  return found->second.get();
}

void CmFileModel::updateCurrentClientId(int connId) {
  auto& table = jobTables_[connId];
  if (!table) table = std::make_shared<CmJobTable>();
  if (!hub_) return;
  currentTimer_ = hub_->window().clock().singleShot(
      0, this, [this, connId] { currentJobTable.set(jobTable(connId)); });
}

void CmFileModel::onFileTransferLog(const bridge::EventMap& event) {
  const auto text = [&](const char* key) { return optionalText(event, key); };
  // Progress comes thousands of events at a time: its text is read as it came.
  if (const Value* transfer = event.json().find("transfer")) {
    if (!transfer->is_string())
      (void)requireText(event, "transfer");  // fails as any field of the wrong type
    try {
      onFileTransfer(transfer->as_string());
    } catch (const std::exception& error) {
      log(QStringLiteral("onFileTransferLog:") + QString::fromUtf8(error.what()));
    }
    return;
  }
  try {
    if (const auto remove = text("remove")) return onFileRemove(*remove);
    if (const auto createDir = text("create_dir")) return onDirCreate(*createDir);
    if (const auto rename = text("rename")) return onRename(*rename);
  } catch (const std::exception& error) {
    log(QString::fromUtf8(error.what()));
  }
}

bool CmFileModel::sidePageShows(int connId) const {
  if (!hub_) return false;
  return hub_->chatModel->isShowCMSidePage() &&
         hub_->serverModel->tabs().selectedKey() == QString::number(connId);
}

void CmFileModel::addUnread(int connId) {
  if (!hub_ || sidePageShows(connId)) return;
  if (const auto client = hub_->serverModel->clientById(connId)) {
    client->unreadChatMessageCount.set(client->unreadChatMessageCount.value() + 1);
  }
}

void CmFileModel::onFileTransfer(std::string_view text) {
  const Value value = decode(text);
  if (!hub_) return;
  const qint64 now = hub_->window().clock().nowMs();
  if (!stopwatchStart_) stopwatchStart_ = now;
  const qint64 elapsed = now - *stopwatchStart_;
  bool measure = false;
  if (elapsed - lastElapsed_ >= kMeasureMs) {
    measure = true;
    lastElapsed_ = elapsed;
  }
  if (value.is_array()) {
    for (const auto& job : value.as_array()) dealOneJob(job, measure);
  } else {
    dealOneJob(value, measure);
  }
}

void CmFileModel::dealOneJob(const Value& value, bool measure) {
  const TransferJobSerdeData job = TransferJobSerdeData::fromJson(value);
  CmJobTable* table = tableFor(job.connId);
  if (!table) return;
  int row = table->rowOfJob(job.id);
  if (row < 0) {
    CmFileLog fresh;
    fresh.id = job.id;
    row = table->append(fresh);
    addUnread(static_cast<int>(job.connId));
  }
  CmFileLog& entry = table->at(row);
  entry.id = job.id;
  entry.action = job.isRemote ? CmFileAction::remoteToLocal : CmFileAction::localToRemote;
  entry.fileName = job.dataSource;
  entry.totalSize = job.totalSize;
  entry.finishedSize = std::min(job.finishedSize, job.totalSize);
  if (entry.finishedSize > 0)
    entry.state = entry.finishedSize < entry.totalSize ? JobState::inProgress : JobState::done;
  if (job.done) {
    entry.state = JobState::done;
  } else if (job.cancel || job.error == QLatin1String("skipped")) {
    entry.state = JobState::done;
    entry.err = QStringLiteral("skipped");
  } else if (!job.error.isEmpty()) {
    entry.state = JobState::error;
    entry.err = job.error;
  }
  if (measure) {
    entry.speed = static_cast<double>(job.transferred - entry.lastTransferredSize);
    entry.lastTransferredSize = job.transferred;
  }
  table->touch(row);
}

void CmFileModel::onDirCreate(const QString& text) {
  const FileActionLog action = FileActionLog::read(text);
  CmJobTable* table = tableFor(action.connId);
  if (!table) return;
  CmFileLog entry;
  entry.id = action.id;
  entry.fileName = action.path;
  entry.action = CmFileAction::createDir;
  entry.state = JobState::done;
  table->append(entry);
  addUnread(static_cast<int>(action.connId));
}

void CmFileModel::onRename(const QString& text) {
  const FileRenamenLog rename = FileRenamenLog::read(text);
  CmJobTable* table = tableFor(rename.connId);
  if (!table) return;
  CmFileLog entry;
  entry.fileName = rename.path + QStringLiteral(" -> ") + rename.newName;
  entry.action = CmFileAction::rename;
  entry.state = JobState::done;
  table->append(entry);
  addUnread(static_cast<int>(rename.connId));
}

void CmFileModel::onFileRemove(const QString& text) {
  const FileActionLog action = FileActionLog::read(text);
  const auto client =
      hub_ ? hub_->serverModel->clientById(static_cast<int>(action.connId)) : nullptr;
  CmJobTable* table = tableFor(action.connId);
  if (!table) return;
  int dropped = 0;
  if (action.dir) {
    dropped = table->dropIf([&](const CmFileLog& e) {
      return e.action == CmFileAction::remove && inside(e.fileName, action.path);
    });
  }
  CmFileLog entry;
  entry.id = action.id;
  entry.fileName = action.path;
  entry.action = CmFileAction::remove;
  entry.state = JobState::done;
  table->append(entry);
  if (sidePageShows(static_cast<int>(action.connId))) return;
  if (client) {
    int unread = client->unreadChatMessageCount.value();
    if (unread >= dropped) unread -= dropped;
    client->unreadChatMessageCount.set(unread + 1);
  }
}

}  // namespace tellmora::models
