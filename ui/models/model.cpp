#include "models/model.h"

#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/platform_ffi.h"
#include "bridge/quorvex_impl.h"
#include "models/session_hooks.h"

#include "json/writer.h"

#include <QTimer>

namespace tellmora::models {

using bridge::EventMap;
using bridge::Task;

namespace {

// Runs a task on its own; the next item does not wait for it.
void detach(Task<void> task) { (void)task; }

std::string utf8(const QString& text) { return text.toStdString(); }

void number(zel::json::Writer& out, double value) { out.raw(QString::number(value, 'g', 17).toStdString()); }


}  // namespace

FFI::FFI(bridge::WindowContext& window, std::optional<QUuid> sessionId)
    : window_(window), link_(std::make_shared<HubLink>(HubLink{this})) {
  sessionId_ = sessionId ? *sessionId : QUuid::createUuid();
  const HubRef weak = link_;
  imageModel = std::make_unique<ImageModel>(weak);
  ffiModel = std::make_unique<FfiModel>(weak);
  cursorModel = std::make_unique<CursorModel>(weak);
  canvasModel = std::make_unique<CanvasModel>(weak);
  serverModel = std::make_unique<ServerModel>(weak);
  chatModel = std::make_unique<ChatModel>(weak);
  fileModel = std::make_unique<FileModel>(weak);
  userModel = std::make_unique<UserModel>();
  peerTabModel = std::make_unique<PeerTabModel>();
  abModel = std::make_unique<AbModel>(weak);
  groupModel = std::make_unique<GroupModel>();
  qualityMonitorModel = std::make_unique<QualityMonitorModel>(weak);
  recordingModel = std::make_unique<RecordingModel>(weak);
  inputModel = std::make_unique<InputModel>(weak);
  elevationModel = std::make_unique<ElevationModel>();
  cmFileModel = std::make_unique<CmFileModel>(weak);
  textureModel = std::make_unique<TextureModel>(weak);
  bridge::PlatformFFI* ffi = &window_.platformFfi();
  recentPeersModel = std::make_unique<Peers>(ffi, QStringLiteral("load_recent_peers"), QStringLiteral("recent peer"));
  favoritePeersModel = std::make_unique<Peers>(ffi, QStringLiteral("load_fav_peers"), QStringLiteral("fav peer"));
  lanPeersModel = std::make_unique<Peers>(ffi, QStringLiteral("load_lan_peers"), QStringLiteral("discovered peer"));
}

FFI::~FFI() {
  *alive_ = false;
  link_->hub = nullptr;
  stream_.cancel();
}

OverlayDialogManager& FFI::dialogManager() {
  if (!dialogManager_) dialogManager_ = std::make_unique<OverlayDialogManager>();
  return *dialogManager_;
}

void FFI::start(const QString& id, StartArgs args) {
  closed_ = false;
  if (args.isFileTransfer) {
    connType_ = ConnType::fileTransfer;
  } else if (args.isViewCamera) {
    connType_ = ConnType::viewCamera;
  } else if (args.isPortForward) {
    connType_ = ConnType::portForward;
  } else if (args.isTerminal) {
    connType_ = ConnType::terminal;
  } else {
    chatModel->resetClientMode();
    connType_ = ConnType::defaultConn;
    canvasModel->id = id;
    cursorModel->id = id;
  }

  auto& core = bind();
  if (!args.tabWindowId) {
    (void)core.sessionAddSync(sessionId_, id, args.isFileTransfer, args.isViewCamera, args.isPortForward, args.isRdp,
                              args.isTerminal, args.switchUuid.value_or(QString()), args.forceRelay.value_or(false),
                              args.password.value_or(QString()), args.isSharedPassword.value_or(false), args.connToken);
  } else if (args.display) {
    if (!args.displays) {
      qCWarning(bridge::lcBridge).noquote()
          << QStringLiteral("Unreachable, failed to add existed session to %1, the displays is null while display is %2")
                 .arg(id)
                 .arg(*args.display);
      return;
    }
    const QString result = core.sessionAddExistedSync(id, sessionId_, *args.displays, args.isViewCamera);
    if (!result.isEmpty()) {
      qCWarning(bridge::lcBridge).noquote()
          << QStringLiteral("Unreachable, failed to add existed session to %1, %2").arg(id, result);
      return;
    }
    ffiModel->peerInfo().currentDisplay = *args.display;
  }

  if (connType_ == ConnType::defaultConn || connType_ == ConnType::viewCamera) {
    textureModel->updateCurrentDisplay(args.display.value_or(0));
  }
  inputModel->updateTrackpadSpeed();

  const bool withDisplays = args.tabWindowId && args.display && args.displays;
  auto stream = withDisplays ? core.sessionStartWithDisplays(sessionId_, id, *args.displays)
                             : core.sessionStart(sessionId_, id);

  tabWindowId_ = args.tabWindowId;
  display_ = args.display;
  listener_ = ffiModel->startEventListener(sessionId_, id);
  imageModel->updateUserTextureRender();
  gpuTextureRender_ = core.mainHasGpuTextureRender();
  cachedDataRequested_ = false;

  stream_ = stream.listen([this](bridge::EventToUI item) { onStreamItem(std::move(item)); },
                          [](std::exception_ptr error) {
                            qCWarning(bridge::lcBridge).noquote() << QStringLiteral("session stream failed: ") + bridge::describe_error(error);
                          });
  id_ = id;
}

void FFI::onStreamItem(bridge::EventToUI item) {
  if (closed_) return;
  if (tabWindowId_ && !cachedDataRequested_) {
    cachedDataRequested_ = true;
    const int tab = *tabWindowId_;
    const bool close = !display_.has_value();
    // After the current loop turn, beside the first items.
    QTimer::singleShot(0, [this, alive = alive_, tab, close] {
      if (*alive) detach(requestCachedData(tab, close));
    });
  }
  detach(handleItem(std::move(item)));
}

Task<void> FFI::handleItem(bridge::EventToUI item) {
  if (const auto* event = std::get_if<bridge::EventToUI_Event>(&item)) {
    if (event->field0 == QLatin1String("close")) {
      closed_ = true;
      qCInfo(bridge::lcBridge) << "Exit session event loop";
      co_return;
    }
    QString why;
    auto parsed = EventMap::parse(event->field0, &why);
    if (!parsed) {
      qCWarning(bridge::lcBridge).noquote() << QStringLiteral("json.decode fail1(): %1, %2").arg(why, event->field0);
      co_return;
    }
    EventListener listener = listener_;
    if (listener) co_await listener(*parsed);
    co_return;
  }
  if (const auto* rgba = std::get_if<bridge::EventToUI_Rgba>(&item)) {
    co_await handleRgba(rgba->field0);
    co_return;
  }
  const auto& texture = std::get<bridge::EventToUI_Texture>(item);
  qCInfo(bridge::lcBridge).noquote() << QStringLiteral("EventToUI_Texture display:%1, gpuTexture:%2")
                                            .arg(texture.field0)
                                            .arg(texture.field1 ? QStringLiteral("true") : QStringLiteral("false"));
  if (!texture.field1 || gpuTextureRender_) {
    textureModel->setTextureType(texture.field0, texture.field1);
    detach(onEvent2UIRgba());
  } else {
    qCInfo(bridge::lcBridge) << "the gpuTexture is not supported.";
  }
}

Task<void> FFI::handleRgba(int display) {
  auto& ffi = window_.platformFfi();
  const quintptr size = ffi.getRgbaSize(sessionId_, display);
  if (size == 0) {
    nextRgba(display);
    co_return;
  }
  const auto frame = ffi.getRgba(sessionId_, display, size);
  if (!frame) {
    nextRgba(display);
    co_return;
  }
  detach(onEvent2UIRgba());
  co_await imageModel->onRgba(display, *frame);
}

void FFI::nextRgba(int display) {
  // A hub that stopped listening owns no frame of the session any more.
  if (closed_ || !stream_.isActive()) return;
  window_.platformFfi().nextRgba(sessionId_, display);
}

Task<void> FFI::requestCachedData(int tabWindowId, bool close) {
  bridge::WindowCalls* calls = window_.windowCalls();
  std::optional<QString> reply;
  if (calls) {
    std::string argument;
    zel::json::Writer out(argument);
    out.begin_object();
    out.key("id");
    out.string(utf8(id_));
    out.key("close");
    out.boolean(close);
    out.end_object();
    reply = co_await calls->call(tabWindowId, QStringLiteral("get_cached_session_data"), QString::fromStdString(argument));
  }
  if (!reply) {
    qCWarning(bridge::lcBridge) << "Unreachable, the cached data is empty.";
    co_return;
  }
  const auto data = CachedPeerData::fromString(*reply);
  if (!data) {
    qCWarning(bridge::lcBridge) << "Unreachable, the cached data cannot be decoded.";
    co_return;
  }
  ffiModel->setPermissions(*data->permissions);
  const HubRef self = link_;
  Task<void> taken = ffiModel->handleCachedPeerData(*data, id_);
  co_await std::move(taken);
  if (!hubOf(self)) co_return;
  Task<void> refreshed = sessionHooks(window_).callSessionRefreshVideo(sessionId_, ffiModel->peerInfo());
  co_await std::move(refreshed);
  if (!hubOf(self)) co_return;
  const int current = ffiModel->peerInfo().currentDisplay;
  Task<void> requested = bind().sessionRequestNewDisplayInitMsgs(sessionId_, static_cast<quintptr>(std::max(current, 0)));
  co_await std::move(requested);
}

Task<void> FFI::onEvent2UIRgba() {
  if (ffiModel->waitingDialogShown()) {
    ffiModel->waitingDialogShown.set(false);
    ffiModel->waitingTimer.cancel();
    dialogManager().close(sessionId_.toString(QUuid::WithoutBraces) + QStringLiteral("-waiting-for-image"));
  }
  if (!ffiModel->waitingForFirstImage()) co_return;
  ffiModel->waitingForFirstImage.set(false);
  dialogManager().dismissAll();
  co_await canvasModel->updateViewStyle();
  co_await canvasModel->updateScrollStyle();
  co_await canvasModel->initializeEdgeScrollEdgeThickness();
  const auto callbacks = imageModel->firstImageListeners;
  for (const auto& callback : callbacks) callback(id_);
}

void FFI::login(const QString& osUsername, const QString& osPassword, const QUuid& sessionId, const QString& password,
                bool remember) {
  (void)bind().sessionLogin(sessionId, osUsername, osPassword, password, remember);
}

void FFI::send2FA(const QUuid& sessionId, const QString& code, bool trustThisDevice) {
  (void)bind().sessionSend2Fa(sessionId, code, trustThisDevice);
}

void FFI::registerTerminalModel(int terminalId, std::shared_ptr<TerminalModel> model) {
  qCInfo(bridge::lcBridge).noquote() << QStringLiteral("[FFI] Registering terminal model for terminal %1").arg(terminalId);
  terminals_[terminalId] = std::move(model);
}

void FFI::unregisterTerminalModel(int terminalId) {
  qCInfo(bridge::lcBridge).noquote() << QStringLiteral("[FFI] Unregistering terminal model for terminal %1").arg(terminalId);
  terminals_.erase(terminalId);
}

void FFI::routeTerminalResponse(const EventMap& evt) {
  const auto found = terminals_.find(TerminalModel::getTerminalIdFromEvt(evt));
  if (found != terminals_.end()) found->second->handleTerminalResponse(evt);
}

Task<bool> FFI::invokeMethod(const QString& method, const QVariant& arguments) {
  return window_.platformFfi().invokeMethod(method, arguments);
}

Task<void> FFI::close(bool closeSession) {
  closed_ = true;
  chatModel->close();
  for (auto& [terminalId, model] : terminals_) {
    if (!model->isDisposed()) model->dispose();
  }
  terminals_.clear();
  if (imageModel->hasImage()) {
    std::string canvas;
    zel::json::Writer out(canvas);
    out.begin_object();
    out.key("xCursor");
    number(out, cursorModel->x - cursorModel->displayOriginX);
    out.key("yCursor");
    number(out, cursorModel->y - cursorModel->displayOriginY);
    out.key("xCanvas");
    number(out, canvasModel->x);
    out.key("yCanvas");
    number(out, canvasModel->y);
    out.key("scale");
    number(out, canvasModel->scale);
    out.key("currentDisplay");
    out.integer(ffiModel->peerInfo().currentDisplay);
    out.end_object();
    co_await bind().sessionSetUiOption(sessionId_, QStringLiteral("canvas"), QString::fromStdString(canvas));
  }
  imageModel->firstImageListeners.clear();
  co_await imageModel->update(std::nullopt);
  cursorModel->clear();
  ffiModel->clear();
  canvasModel->clear();
  inputModel->resetModifiers();
  inputModel->disposeRelativeMouseMode();
  if (closeSession) co_await bind().sessionClose(sessionId_);
  qCInfo(bridge::lcBridge).noquote() << QStringLiteral("model %1 closed").arg(id_);
  id_.clear();
}

int FFI::pendingCount(const QString& method) const {
  int n = 0;
  for (const auto& call : pendingCalls) n += call.method == method;
  return n;
}

}  // namespace tellmora::models
