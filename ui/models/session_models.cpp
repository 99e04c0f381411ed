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

// ---- ImageModel -----------------------------------------------------------------

Task<void> ImageModel::onRgba(int display, std::span<const uint8_t> frame) {
  FFI* hub = hubOf(hub_);
  try {
    const auto rect = hub ? hub->ffiModel->peerInfo().getDisplayRect(display) : std::nullopt;
    const QSize size = rect ? rect->size().toSize() : QSize();
    if (size.isEmpty() || static_cast<std::size_t>(size.width()) * static_cast<std::size_t>(size.height()) * 4 != frame.size()) {
      throw std::runtime_error("frame size does not match the display");
    }
    // A view of the core's bytes; painting copies what it needs.
    image_.emplace(frame.data(), size.width(), size.height(), size.width() * 4, QImage::Format_ARGB32);
    if (frameConsumer) frameConsumer(display, frame);
  } catch (const std::exception& e) {
    qCWarning(bridge::lcBridge).noquote() << QStringLiteral("onRgba error: ") + QString::fromUtf8(e.what());
  }
  if (hub) hub->nextRgba(display);
  return bridge::readyTask();
}

Task<void> ImageModel::update(std::optional<QImage> image) {
  image_ = std::move(image);
  return bridge::readyTask();
}

void ImageModel::updateUserTextureRender() {
  if (FFI* hub = hubOf(hub_)) useTextureRender_ = hub->bind().mainGetUseTextureRender();
}

void ImageModel::setUseTextureRender(bool value) {
  recordPending(hub_, QStringLiteral("ImageModel.setUseTextureRender"), {value ? QStringLiteral("true") : QStringLiteral("false")});
}

// ---- CursorModel ------------------------------------------------------------------

Task<void> CursorModel::updateCursorData(const EventMap& event) {
  recordPending(hub_, QStringLiteral("CursorModel.updateCursorData"), {currentCursorId}, event);
  return bridge::readyTask();
}

void CursorModel::updateCursorId() { recordPending(hub_, QStringLiteral("CursorModel.updateCursorId"), {currentCursorId}); }

Task<void> CursorModel::updateCursorPosition(const EventMap& event, const QString& peerId) {
  recordPending(hub_, QStringLiteral("CursorModel.updateCursorPosition"), {peerId}, event);
  return bridge::readyTask();
}

void CursorModel::updateDisplayOrigin(double originX, double originY, bool updateCursorPos) {
  displayOriginX = originX;
  displayOriginY = originY;
  recordPending(hub_, QStringLiteral("CursorModel.updateDisplayOrigin"),
                {QString::number(originX), QString::number(originY), updateCursorPos ? QStringLiteral("true") : QStringLiteral("false")});
}

// ---- CanvasModel ----------------------------------------------------------------

// Each reads one session value; the session may close while the core answers.

Task<void> CanvasModel::updateViewStyle(bool) {
  FFI* hub = hubOf(hub_);
  if (!hub) co_return;
  const QPointer<CanvasModel> self(this);
  Task<std::optional<QString>> reply = hub->bind().sessionGetViewStyle(hub->sessionId());
  const auto style = co_await std::move(reply);
  if (!self) co_return;
  if (style) viewStyle = *style;
}

Task<void> CanvasModel::updateScrollStyle() {
  FFI* hub = hubOf(hub_);
  if (!hub) co_return;
  const QPointer<CanvasModel> self(this);
  Task<std::optional<QString>> reply = hub->bind().sessionGetScrollStyle(hub->sessionId());
  const auto style = co_await std::move(reply);
  if (!self) co_return;
  scrollStyle = style.value_or(QStringLiteral("scrollauto"));
}

void CanvasModel::tryUpdateScrollStyle(int durationMs, std::optional<QString> style) {
  recordPending(hub_, QStringLiteral("CanvasModel.tryUpdateScrollStyle"),
                {QString::number(durationMs), style.value_or(QStringLiteral("none"))});
}

Task<void> CanvasModel::initializeEdgeScrollEdgeThickness() {
  FFI* hub = hubOf(hub_);
  if (!hub) co_return;
  const QPointer<CanvasModel> self(this);
  Task<std::optional<qint32>> reply = hub->bind().sessionGetEdgeScrollEdgeThickness(hub->sessionId());
  const auto thickness = co_await std::move(reply);
  if (!self) co_return;
  if (thickness) edgeThickness = *thickness;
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

void TextureModel::setTextureType(int display, bool gpu) {
  qCInfo(bridge::lcBridge).noquote() << QStringLiteral("setTextureType: display=%1, isGpuTexture=%2")
                                            .arg(display)
                                            .arg(gpu ? QStringLiteral("true") : QStringLiteral("false"));
  textureTypes[display] = gpu;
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

void ServerModel::addConnection(const EventMap& event) {
  recordPending(hub_, QStringLiteral("ServerModel.addConnection"), {}, event);
}
void ServerModel::onClientRemove(const EventMap& event) {
  recordPending(hub_, QStringLiteral("ServerModel.onClientRemove"), {}, event);
}
void ServerModel::setShowElevation(bool show) {
  recordPending(hub_, QStringLiteral("ServerModel.setShowElevation"), {show ? QStringLiteral("true") : QStringLiteral("false")});
}
void ServerModel::updateVoiceCallState(const EventMap& event) {
  recordPending(hub_, QStringLiteral("ServerModel.updateVoiceCallState"), {}, event);
}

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

Task<bool> AbModel::changePersonalHashPassword(const QString& id, const QString& hash) {
  recordPending(hub_, QStringLiteral("AbModel.changePersonalHashPassword"), {id, hash});
  return bridge::readyTask(false);
}

void CmFileModel::onFileTransferLog(const EventMap& event) {
  recordPending(hub_, QStringLiteral("CmFileModel.onFileTransferLog"), {}, event);
}

// ---- TerminalModel -------------------------------------------------------------------

int TerminalModel::getTerminalIdFromEvt(const EventMap& evt) {
  const auto* value = evt.value(QStringLiteral("terminal_id"));
  if (value) {
    if (const auto id = value->integer_as<int>()) return *id;
    if (value->is_string()) {
      bool ok = false;
      const int id = QString::fromStdString(value->as_string()).toInt(&ok);
      if (ok) return id;
    }
  }
  qCWarning(bridge::lcBridge) << "terminal event without a numeric terminal_id";
  return 0;
}

}  // namespace tellmora::models
