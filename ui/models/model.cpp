/*
 * Runs one session from its start to its close. The constructor makes the models, start adds the
 * session to the core where needed and listens to its stream, and onStreamItem gives each item a
 * task of its own. Those tasks pass events to the session model's listener, frames to the image
 * model and texture notices to the texture model; the first picture also ends the waiting state.
 * Tasks can interleave at each wait, so closed_ and the first-image flag are set before waiting.
 * The closing steps save the canvas before they clear the models.
 */
#include "models/model.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/platform_ffi.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/shared_objects.h"
#include "models/session_dialogs.h"
#include "models/session_hooks.h"
#include "models/terminal_model.h"

#include "json/writer.h"

#include <QPointer>

namespace tellmora::models {

using bridge::EventMap;
using bridge::Task;

namespace {

// Thrown into an await of the hub when it went meanwhile.
struct HubGone {};

std::string utf8(const QString& text) { return text.toStdString(); }

}  // namespace

// The models receive a weak reference to a hub that is still being built. While one of them is
// constructed, those made after it are still null, so a model's constructor must not reach for a
// later one through the hub.
FFI::FFI(bridge::WindowContext& window, std::optional<QUuid> sessionId) : window_(window) {
  sessionId_ = sessionId ? *sessionId : QUuid::createUuid();
  const HubRef weak(this);
  imageModel = std::make_unique<ImageModel>(weak);
  ffiModel = std::make_unique<FfiModel>(weak);
  cursorModel = std::make_unique<CursorModel>(weak);
  canvasModel = std::make_unique<CanvasModel>(weak);
  serverModel = std::make_unique<ServerModel>(weak);
  chatModel = std::make_unique<ChatModel>(weak);
  fileModel = std::make_unique<FileModel>(weak);
  userModel = std::make_unique<UserModel>(window_);
  peerTabModel = std::make_unique<PeerTabModel>(window_);
  abModel = std::make_unique<AbModel>(window_);
  groupModel = std::make_unique<GroupModel>(window_);
  qualityMonitorModel = std::make_unique<QualityMonitorModel>(weak);
  recordingModel = std::make_unique<RecordingModel>(weak);
  inputModel = std::make_unique<InputModel>(weak);
  elevationModel = std::make_unique<ElevationModel>();
  cmFileModel = std::make_unique<CmFileModel>(weak);
  textureModel = std::make_unique<TextureModel>(weak);
  recentPeersModel = std::make_unique<Peers>(window_, QStringLiteral("recent peer"),
                                             QStringLiteral("load_recent_peers"));
  favoritePeersModel = std::make_unique<Peers>(window_, QStringLiteral("fav peer"),
                                               QStringLiteral("load_fav_peers"));
  lanPeersModel = std::make_unique<Peers>(window_, QStringLiteral("discovered peer"),
                                          QStringLiteral("load_lan_peers"));
}

// The stream's callback holds a bare pointer to this hub, so the subscription ends before the
// members are destroyed.
FFI::~FFI() { stream_.cancel(); }

// Made on first use, then kept for the hub's life.
OverlayDialogManager& FFI::dialogManager() {
  if (!dialogManager_) dialogManager_ = std::make_unique<OverlayDialogManager>(window_);
  return *dialogManager_;
}

// Sets the connection type, adds the session to the core if needed, prepares the models and only
// then listens. The early returns come before id_ is set and the stream is opened; the caller
// learns of them only through the log.
void FFI::start(const QString& id, StartArgs args) {
  closed_ = false;
  // Undoes what close did to the fetcher, so that a hub closed before can read directories again.
  fileModel->fileFetcher().reopen();
  // The first flag that is set wins: with both isViewCamera and isTerminal the type is viewCamera.
  // isRdp does not choose a type here; it is only passed to the core.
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
  // There are three cases. Without tabWindowId the session is new to the core. With tabWindowId
  // and a display, this hub joins an existing session for the given displays. With tabWindowId
  // alone nothing is added, since the moved tab keeps its session.
  if (!args.tabWindowId) {
    (void)core.sessionAddSync(
        sessionId_, id, args.isFileTransfer, args.isViewCamera, args.isPortForward, args.isRdp,
        args.isTerminal, args.switchUuid.value_or(QString()), args.forceRelay.value_or(false),
        args.password.value_or(QString()), args.isSharedPassword.value_or(false), args.connToken);
  } else if (args.display) {
    if (!args.displays) {
      qCWarning(bridge::lcBridge).noquote() << QStringLiteral(
                                                   "Unreachable, failed to add existed session to "
                                                   "%1, the displays is null while display is %2")
                                                   .arg(id)
                                                   .arg(*args.display);
      return;
    }
    const QString result =
        core.sessionAddExistedSync(id, sessionId_, *args.displays, args.isViewCamera);
    // An empty string means the core accepted the session; other text is the reason it did not.
    if (!result.isEmpty()) {
      qCWarning(bridge::lcBridge).noquote()
          << QStringLiteral("Unreachable, failed to add existed session to %1, %2").arg(id, result);
      return;
    }
    ffiModel->peerInfo().currentDisplay = *args.display;
  }

  // The textures made below log and register under the peer's id.
  id_ = id;
  if (connType_ == ConnType::defaultConn || connType_ == ConnType::viewCamera) {
    textureModel->updateCurrentDisplay(args.display.value_or(0));
  }
  // Runs as a task of its own; until the core answers, the former speed applies, which is 100
  // percent on a new hub.
  inputModel->updateTrackpadSpeed();

  const bool withDisplays = args.tabWindowId && args.display && args.displays;
  auto stream = withDisplays ? core.sessionStartWithDisplays(sessionId_, id, *args.displays)
                             : core.sessionStart(sessionId_, id);

  // The fields from here to cachedDataRequested_ are set before listening, because the first item
  // already needs them: onStreamItem reads the tab and display, and handleItem the listener and
  // the texture support.
  tabWindowId_ = args.tabWindowId;
  display_ = args.display;
  listener_ = ffiModel->startEventListener(sessionId_, id);
  imageModel->updateUserTextureRender();
  gpuTextureRender_ = core.mainHasGpuTextureRender();
  cachedDataRequested_ = false;

  // A stream error is only logged. It does not set closed_ and does not clear the models.
  stream_ = stream.listen([this](bridge::EventToUI item) { onStreamItem(std::move(item)); },
                          [](std::exception_ptr error) {
                            qCWarning(bridge::lcBridge).noquote()
                                << QStringLiteral("session stream failed: ") +
                                       bridge::describe_error(error);
                          });
}

void FFI::onStreamItem(bridge::EventToUI item) {
  if (closed_) return;
  // Only the first item after a start asks for the cached data; the flag is set at once, so items
  // that arrive before the timer fires do not ask again.
  if (tabWindowId_ && !cachedDataRequested_) {
    cachedDataRequested_ = true;
    const int tab = *tabWindowId_;
    // Without a display the whole tab has moved, and the other window is asked with close true.
    // With one, only some displays are shown here and close is false.
    const bool close = !display_.has_value();
    // After the current loop turn, beside the first items.
    cachedDataTimer_ = window_.clock().singleShot(0, this, [this, tab, close] {
      bridge::spawn(requestCachedData(tab, close), "request cached session data");
    });
  }
  bridge::spawn(handleItem(std::move(item)), "session event");
}

// Takes the item by value so that it lives in the coroutine across the waits. An event is a
// string, either the bare word for the end or JSON; a frame notice carries only its display
// number, and the pixels are fetched later.
Task<void> FFI::handleItem(bridge::EventToUI item) {
  if (const auto* event = std::get_if<bridge::EventToUI_Event>(&item)) {
    // Compared before parsing, since this word is not JSON. Setting closed_ makes later items drop
    // out in onStreamItem, but the models keep their contents until close is called.
    if (event->field0 == QLatin1String("close")) {
      closed_ = true;
      qCInfo(bridge::lcBridge) << "Exit session event loop";
      co_return;
    }
    QString why;
    auto parsed = EventMap::parse(event->field0, &why);
    // Unreadable text costs only this event: it is logged and the stream goes on.
    if (!parsed) {
      qCWarning(bridge::lcBridge).noquote()
          << QStringLiteral("json.decode fail1(): %1, %2").arg(why, event->field0);
      co_return;
    }
    // The listener's own copy: the hub may go while it waits.
    EventListener listener = listener_;
    if (listener) {
      Task<void> handled = listener(*parsed);
      co_await std::move(handled);
    }
    co_return;
  }
  if (const auto* rgba = std::get_if<bridge::EventToUI_Rgba>(&item)) {
    Task<void> handled = handleRgba(rgba->field0);
    co_await std::move(handled);
    co_return;
  }
  const auto& texture = std::get<bridge::EventToUI_Texture>(item);
  qCInfo(bridge::lcBridge).noquote()
      << QStringLiteral("EventToUI_Texture display:%1, gpuTexture:%2")
             .arg(texture.field0)
             .arg(texture.field1 ? QStringLiteral("true") : QStringLiteral("false"));
  // A notice that is not for a GPU texture is taken on every machine; one for a GPU texture only
  // where the core reported support at start. Otherwise it is logged and the session keeps waiting
  // for its first image.
  if (!texture.field1 || gpuTextureRender_) {
    textureModel->setTextureType(texture.field0, texture.field1);
    textureModel->onTextureFrame(texture.field0);
    bridge::spawn(onEvent2UIRgba(), "first image");
  } else {
    qCInfo(bridge::lcBridge) << "the gpuTexture is not supported.";
  }
}

// Fetches the announced frame and passes it to the image model. When the size is 0 or no frame
// comes back, it hands the frame back here, because no model will see it.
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
  // Started as a separate task so that painting does not wait for the view style reads that follow
  // the first image.
  bridge::spawn(onEvent2UIRgba(), "first image");
  Task<void> painted = imageModel->onRgba(display, *frame);
  co_await std::move(painted);
}

void FFI::nextRgba(int display) {
  // A hub that stopped listening owns no frame of the session any more.
  if (closed_ || !stream_.isActive()) return;
  window_.platformFfi().nextRgba(sessionId_, display);
}

// Asks the window the tab came from for the session's record and takes it over. Without a way to
// call windows, the reply stays empty and ends in the same warning as an unanswered call. The
// argument looks like {"id":"123","close":true}.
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
    Task<std::optional<QString>> answered =
        bridge::alive(this, calls->call(tabWindowId, QStringLiteral("get_cached_session_data"),
                                        QString::fromStdString(argument)));
    reply = co_await std::move(answered);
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
  // The permissions go in before the peer data, whose handling can wait and let other events run
  // in between.
  ffiModel->setPermissions(*data->permissions);
  Task<void> taken = bridge::alive(this, ffiModel->handleCachedPeerData(*data, id_));
  co_await std::move(taken);
  Task<void> refreshed = bridge::alive(
      this, sessionHooks(window_).callSessionRefreshVideo(sessionId_, ffiModel->peerInfo()));
  co_await std::move(refreshed);
  // Read again after the waits, since the peer info can be replaced during them. A negative
  // display is raised to 0 below; cast to an unsigned type, -1 would become a huge index.
  const int current = ffiModel->peerInfo().currentDisplay;
  Task<void> requested = bind().sessionRequestNewDisplayInitMsgs(
      sessionId_, static_cast<quintptr>(std::max(current, 0)));
  co_await std::move(requested);
}

// Called for each frame and texture notice, but does its full work once per wait for a first
// image. The waiting dialog has its own flag, so it is also cleared when the first image has been
// handled before.
Task<void> FFI::onEvent2UIRgba() {
  if (ffiModel->waitingDialogShown()) {
    ffiModel->waitingDialogShown.set(false);
    ffiModel->waitingTimer.cancel();
    ffiModel->clearWaitingForImage(dialogManager(), sessionId_);
  }
  if (!ffiModel->waitingForFirstImage()) co_return;
  // Cleared before the first wait, so that tasks of later frames return above instead of running
  // these steps a second time.
  ffiModel->waitingForFirstImage.set(false);
  sessionDialogs(window_).dismissAll(dialogManager());
  // Ends normally when the hub went meanwhile: the caller waits for it.
  try {
    Task<void> viewStyle = bridge::aliveOr(this, canvasModel->updateViewStyle(), HubGone{});
    co_await std::move(viewStyle);
    Task<void> scrollStyle = bridge::aliveOr(this, canvasModel->updateScrollStyle(), HubGone{});
    co_await std::move(scrollStyle);
    Task<void> edge =
        bridge::aliveOr(this, canvasModel->initializeEdgeScrollEdgeThickness(), HubGone{});
    co_await std::move(edge);
  } catch (const HubGone&) {
    co_return;
  }
  // Copied because a callback may change the list while it is being walked. The copy is taken
  // after the waits, so if close has emptied the list meanwhile, nothing is called.
  const auto callbacks = imageModel->firstImageListeners;
  for (const auto& callback : callbacks) callback(id_);
}

// The session is the one the caller names, not necessarily this hub's own. The call is not waited
// for.
void FFI::login(const QString& osUsername, const QString& osPassword, const QUuid& sessionId,
                const QString& password, bool remember) {
  bridge::spawn(bind().sessionLogin(sessionId, osUsername, osPassword, password, remember),
                "session login");
}

void FFI::send2FA(const QUuid& sessionId, const QString& code, bool trustThisDevice) {
  bridge::spawn(bind().sessionSend2Fa(sessionId, code, trustThisDevice), "send 2FA");
}

void FFI::registerTerminalModel(int terminalId, std::shared_ptr<TerminalModel> model) {
  qCInfo(bridge::lcBridge).noquote()
      << QStringLiteral("[FFI] Registering terminal model for terminal %1").arg(terminalId);
  // A second model under the same id replaces the first, which loses this reference but is not
  // disposed here.
  terminals_[terminalId] = std::move(model);
}

void FFI::unregisterTerminalModel(int terminalId) {
  qCInfo(bridge::lcBridge).noquote()
      << QStringLiteral("[FFI] Unregistering terminal model for terminal %1").arg(terminalId);
  terminals_.erase(terminalId);
}

// A response for a terminal that is not registered is dropped without a log line.
void FFI::routeTerminalResponse(const EventMap& evt) {
  const auto found = terminals_.find(TerminalModel::getTerminalIdFromEvt(evt));
  if (found != terminals_.end()) found->second->handleTerminalResponse(evt);
}

Task<bool> FFI::invokeMethod(const QString& method, const QVariant& arguments) {
  return window_.platformFfi().invokeMethod(method, arguments);
}

// Ends the session's work in this hub. The stream is not cancelled here; closed_ alone keeps its
// later items out, and the destructor ends the subscription.
Task<void> FFI::close(bool closeSession) {
  // Set before the first wait, so that items arriving during the steps below start no new work.
  closed_ = true;
  // No answer comes after this: waiting directory reads end now.
  fileModel->fileFetcher().close();
  chatModel->close();
  for (auto& [terminalId, model] : terminals_) {
    if (!model->isDisposed()) model->dispose();
  }
  terminals_.clear();
  // Saved before the models are cleared, since clearing would lose the values, and only if a
  // picture was shown. The cursor is stored relative to its display: x 2000 with the display's
  // origin at 1920 is stored as 80.
  if (imageModel->hasImage()) {
    Task<void> stored = bridge::alive(
        this, setCanvasConfig(window_, sessionId_, ffiModel->peerInfo().currentDisplay,
                              cursorModel->x - cursorModel->displayOriginX,
                              cursorModel->y - cursorModel->displayOriginY, canvasModel->x,
                              canvasModel->y, canvasModel->scale));
    co_await std::move(stored);
  }
  imageModel->firstImageListeners.clear();
  Task<void> cleared = bridge::alive(this, imageModel->update(std::nullopt));
  co_await std::move(cleared);
  cursorModel->clear();
  ffiModel->clear();
  canvasModel->clear();
  inputModel->resetModifiers();
  inputModel->disposeRelativeMouseMode();
  // With closeSession false the core's session stays open, while the clearing in this hub is the
  // same.
  if (closeSession) {
    Task<void> closedInCore = bridge::alive(this, bind().sessionClose(sessionId_));
    co_await std::move(closedInCore);
  }
  qCInfo(bridge::lcBridge).noquote() << QStringLiteral("model %1 closed").arg(id_);
  // Cleared last, because the log line above still names the peer.
  id_.clear();
}

int FFI::pendingCount(const QString& method) const {
  int n = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (const auto& call : pendingCalls) n += call.method == method;
  return n;
}

std::shared_ptr<FFI> globalFFI(bridge::WindowContext& ctx) {
  return sharedObjects(ctx).find<FFI>(QString());
}

}  // namespace tellmora::models
