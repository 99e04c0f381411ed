#include "models/session_models.h"

#include "bridge/bridge_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "models/model.h"

namespace tellmora::models {

using bridge::EventMap;
using bridge::Task;

FFI* hubOf(const HubRef& ref) { return ref.data(); }

void recordPending(const HubRef& hub, QString method, QStringList args, std::optional<EventMap> event) {
  if (FFI* h = hubOf(hub)) h->pendingCalls.push_back(PendingCall{std::move(method), std::move(args), std::move(event)});
}

// ---- InputModel, TextureModel, ChatModel -----------------------------------------------

void InputModel::updateTrackpadSpeed() { bridge::spawn(readTrackpadSpeed(), "trackpad speed"); }

Task<void> InputModel::readTrackpadSpeed() {
  FFI* hub = hubOf(hub_);
  if (!hub) co_return;
  const QPointer<InputModel> self(this);
  Task<std::optional<qint32>> reply = hub->bind().sessionGetTrackpadSpeed(hub->sessionId());
  const auto value = co_await std::move(reply);
  if (!self) co_return;
  trackpadSpeed = (value && *value >= 10 && *value <= 1000) ? *value / 100.0 : 1.0;
}

void InputModel::setRelativeMouseMode(bool on) {
  relativeMouseMode.set(on);
  recordPending(hub_, QStringLiteral("InputModel.setRelativeMouseMode"), {on ? QStringLiteral("true") : QStringLiteral("false")});
}

Task<void> InputModel::updateKeyboardMode() {
  recordPending(hub_, QStringLiteral("InputModel.updateKeyboardMode"));
  return bridge::readyTask();
}

void InputModel::updatePointerLockCenter() { recordPending(hub_, QStringLiteral("InputModel.updatePointerLockCenter")); }

void InputModel::exitRelativeMouseModeWithKeyRelease() {
  recordPending(hub_, QStringLiteral("InputModel.exitRelativeMouseModeWithKeyRelease"));
}

ChatModel::ChatModel(HubRef hub) : hub_(std::move(hub)) {
  if (FFI* h = hubOf(hub_)) sessionId = h->sessionId();
}

void ChatModel::receive(int id, const QString& text) {
  recordPending(hub_, QStringLiteral("ChatModel.receive"), {QString::number(id), text});
}
void ChatModel::onVoiceCallWaiting() { recordPending(hub_, QStringLiteral("ChatModel.onVoiceCallWaiting")); }
void ChatModel::onVoiceCallStarted() { recordPending(hub_, QStringLiteral("ChatModel.onVoiceCallStarted")); }
void ChatModel::onVoiceCallClosed() { recordPending(hub_, QStringLiteral("ChatModel.onVoiceCallClosed")); }
void ChatModel::onVoiceCallIncoming() { recordPending(hub_, QStringLiteral("ChatModel.onVoiceCallIncoming")); }

// ---- the models of later layers --------------------------------------------------------

void JobController::tryUpdateJobProgress(const EventMap& event) {
  recordPending(hub_, QStringLiteral("JobController.tryUpdateJobProgress"), {}, event);
}
Task<bool> JobController::jobDone(const EventMap& event) {
  recordPending(hub_, QStringLiteral("JobController.jobDone"), {}, event);
  return bridge::readyTask(false);
}
void JobController::loadLastJob(const EventMap& event) {
  recordPending(hub_, QStringLiteral("JobController.loadLastJob"), {}, event);
}
void JobController::updateFolderFiles(const EventMap& event) {
  recordPending(hub_, QStringLiteral("JobController.updateFolderFiles"), {}, event);
}

void FileModel::receiveFileDir(const EventMap& event) {
  recordPending(hub_, QStringLiteral("FileModel.receiveFileDir"), {}, event);
}
void FileModel::receiveEmptyDirs(const EventMap& event) {
  recordPending(hub_, QStringLiteral("FileModel.receiveEmptyDirs"), {}, event);
}
void FileModel::handleJobError(const EventMap& event) {
  recordPending(hub_, QStringLiteral("FileModel.handleJobError"), {}, event);
}
void FileModel::postOverrideFileConfirm(const EventMap& event) {
  recordPending(hub_, QStringLiteral("FileModel.postOverrideFileConfirm"), {}, event);
}
void FileModel::refreshAll() { recordPending(hub_, QStringLiteral("FileModel.refreshAll")); }
void FileModel::onReady() { recordPending(hub_, QStringLiteral("FileModel.onReady")); }

void CmFileModel::onFileTransferLog(const EventMap& event) {
  recordPending(hub_, QStringLiteral("CmFileModel.onFileTransferLog"), {}, event);
}

}  // namespace tellmora::models
