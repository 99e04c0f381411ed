// FfiModel: construction, the dispatcher and the handlers of the session's
// own state (permissions, flags, shared states, cursors, takeover). The peer
// info and display handlers are in ffi_model_displays.cpp.
#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/platform_ffi.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/helpers.h"
#include "common/shared_state.h"
#include "common/translate.h"
#include "models/event_fields.h"
#include "models/model.h"
#include "models/session_hooks.h"
#include "models/state_model.h"

#include <QClipboard>
#include <QGuiApplication>

#include <stdexcept>

namespace tellmora::models {

using bridge::EventMap;
using bridge::Task;

namespace {

// True only for the text "true" (a JSON boolean is not the text).
bool isText(const EventMap& event, const char* key, const char* expected) {
  // The comparison is with the caller's text, so "Y" and "on" are tested here as well as "true".
  // An absent member or one of another type gives false instead of an error, unlike requireText.
  const auto* value = event.value(QLatin1String(key));
  return value && value->is_string() && value->as_string() == expected;
}

// How an unknown name is written in the log: absent as "null".
QString nameForLog(const EventMap& event) {
  const auto* value = event.value(QStringLiteral("name"));
  if (!value) return QStringLiteral("null");
  return value->is_string() ? QString::fromStdString(value->as_string()) : writeJson(*value);
}

// A shared state of the peer, or null when none is registered.
template <class State>
typename State::Object* stateOf(bridge::WindowContext& window, const QString& peerId) {
  // The registration check comes before find, so callers get null for a peer whose state is not
  // set up and simply skip the update.
  if (!State::isRegistered(window, peerId)) return nullptr;
  return &State::find(window, peerId);
}

std::runtime_error hubGone() { return std::runtime_error("the session's hub is gone"); }

// Awaits the task and drops its answer, so that a Task<bool> can be spawned where nobody reads the
// result. A failure still travels on through the task.
Task<void> withoutResult(Task<bool> task) { (void)co_await std::move(task); }

}  // namespace

// The dispatcher's one asynchronous step: whatever the handler throws stays
// in the task.
Task<void> runDispatch(FfiModel* model, FfiModel::Dispatch target, EventMap event) {
  // Many handlers run and throw inside dispatch itself, before a task is returned. Because this is
  // a coroutine, such a throw ends up in its own task, and the event is held by value so that it
  // outlives a handler that waits.
  Task<void> handled = model->dispatch(target, event);
  co_await std::move(handled);
}

FfiModel::FfiModel(HubRef hub) : hub_(std::move(hub)), handlers_(buildHandlers()) {
  // The hub must be alive here: window_ is taken from it once, and core() and the handlers later
  // use that pointer without a check. hub(), on the other hand, is asked for afresh and may give
  // null.
  FFI* owner = hubOf(hub_);
  if (!owner) throw std::logic_error("a session model needs its hub");
  window_ = &owner->window();
  clear();
  sessionId_ = owner->sessionId();
}

FfiModel::~FfiModel() = default;

bridge::QuorvexImpl& FfiModel::core() const { return window_->bind(); }

void FfiModel::record(QString method, const EventMap& event, QStringList args) {
  if (FFI* h = hub())
    h->pendingCalls.push_back(PendingCall{std::move(method), std::move(args), event});
}

bool FfiModel::keyboard() const {
  // No entry counts as granted, so after clearPermissions() the keyboard is allowed until an
  // update says otherwise.
  const auto found = permissions_->constFind(QStringLiteral("keyboard"));
  return found == permissions_->constEnd() || found.value();
}

// Puts the model back to its state before a peer info. A fresh PeerInfo destroys the old one,
// which nulls the QPointer held by a waiting handlePeerInfo and ends that run. Timers are
// cancelled so that nothing set for the old connection fires into the new one. The cached peer
// data, rect and the view-only flag are not reset here.
void FfiModel::clear() {
  peerInfo_ = std::make_unique<PeerInfo>();
  secure.reset();
  direct.reset();
  reconnectTimer.cancel();
  clearPermissions();
  waitingTimer.cancel();
  screenshotTimer.cancel();
  privacyTimer_.cancel();
}

// ---- the dispatcher ------------------------------------------------------------

EventListener FfiModel::startEventListener(const QUuid& sessionId, const QString& peerId) {
  // The session and peer are fixed by value when the listener is made, so a later change of
  // session needs updateEventListener() to install a new one. Once the model is gone the second
  // function answers with a finished task.
  const Dispatch target{sessionId, peerId};
  return bridge::whileAlive(
      this, [this, target](const EventMap& event) { return runDispatch(this, target, event); },
      [] { return bridge::readyTask(); });
}

QStringList FfiModel::eventNames() {
  QStringList names = buildHandlers().keys();
  names.sort();
  return names;
}

Task<void> FfiModel::updateEventListener(const QUuid& sessionId, const QString& peerId) {
  return window_->platformFfi().setEventCallback(startEventListener(sessionId, peerId));
}

Task<void> FfiModel::dispatch(const Dispatch& target, const EventMap& event) {
  const auto found = handlers_.constFind(event.name());
  if (found == handlers_.constEnd()) {
    qCInfo(bridge::lcBridge).noquote()
        << QStringLiteral("Event is not handled in the fixed branch: ") + nameForLog(event);
    return bridge::readyTask();
  }
  return found.value()(*this, target, event);
}

QHash<QString, FfiModel::Handler> FfiModel::buildHandlers() {
  using M = FfiModel;
  using D = Dispatch;
  using E = EventMap;
  // Runs a step that completes at once.
  auto now = [](auto step) -> Handler {
    // The step runs to its end before the finished task is returned, and an exception leaves the
    // handler directly; runDispatch turns it into a failed task.
    return [step](M& m, const D& t, const E& e) {
      step(m, t, e);
      return bridge::readyTask();
    };
  };
  // Runs a step on the hub's models; nothing when the hub is gone.
  auto onHub = [](auto step) -> Handler {
    return [step](M& m, const D& t, const E& e) {
      if (FFI* h = m.hub()) step(*h, m, t, e);
      return bridge::readyTask();
    };
  };
  // A file or job event: the file model's observer sees it first.
  auto onFiles = [](auto step) -> Handler {
    // onEvent is called before the step, so the observer sees the event even when the step then
    // throws. It may be unset, hence the test.
    return [step](M& m, const D& t, const E& e) {
      FFI* h = m.hub();
      if (!h) return bridge::readyTask();
      if (h->fileModel->onEvent) h->fileModel->onEvent(e);
      step(*h, m, t, e);
      return bridge::readyTask();
    };
  };
  QHash<QString, Handler> table;
  auto add = [&table](const char* name, Handler handler) {
    table.insert(QLatin1String(name), std::move(handler));
  };

  add("msgbox", now([](M& m, const D& t, const E& e) { m.handleMsgBox(e, t.sessionId); }));
  add("toast", now([](M& m, const D&, const E& e) { m.handleToast(e); }));
  add("set_multiple_windows_session",
      now([](M& m, const D& t, const E& e) { m.handleMultipleWindowsSession(e, t.sessionId); }));
  add("peer_info", now([](M& m, const D& t, const E& e) {
        // handlePeerInfo may wait for the core several times. It is spawned, so the dispatcher
        // does not wait for it and later events can be handled while it is still running.
        bridge::spawn(m.handlePeerInfo(e, t.peerId, false), "peer_info");
      }));
  add("sync_peer_info",
      now([](M& m, const D& t, const E& e) { m.handleSyncPeerInfo(e, t.sessionId, t.peerId); }));
  add("sync_platform_additions",
      now([](M& m, const D&, const E& e) { m.handlePlatformAdditions(e); }));
  add("connection_ready", now([](M& m, const D& t, const E& e) {
        m.setConnectionType(t.peerId, isText(e, "secure", "true"), isText(e, "direct", "true"),
                            optionalText(e, "stream_type").value_or(QString()));
      }));
  add("switch_display",
      now([](M& m, const D& t, const E& e) { m.handleSwitchDisplay(e, t.sessionId, t.peerId); }));
  add("cursor_data", [](M& m, const D&, const E& e) {
    // The id is taken first. Since requireText throws on a missing id, a cursor without one is not
    // added to the cached list when the hub is alive.
    m.updateLastCursorId(e);
    return m.dispatchCursorData(e);
  });
  add("cursor_id", now([](M& m, const D&, const E& e) {
        m.updateLastCursorId(e);
        m.handleCursorId(e);
      }));
  add("cursor_position",
      [](M& m, const D& t, const E& e) { return m.dispatchCursorPosition(e, t.peerId); });
  add("clipboard", now([](M&, const D&, const E& e) {
        // The content is checked before the clipboard, which needs a QGuiApplication; under a
        // plain QCoreApplication the event fails instead of reaching Qt's clipboard.
        const QString content = requireText(e, "content");
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
          throw std::runtime_error("no clipboard here");
        QGuiApplication::clipboard()->setText(content);
      }));
  add("permission", now([](M& m, const D& t, const E& e) { m.updatePermission(e, t.peerId); }));
  add("chat_client_mode", onHub([](FFI& h, M&, const D&, const E& e) {
        bridge::spawn(
            h.chatModel->receive(kClientModeId, optionalText(e, "text").value_or(QString())),
            "chat_client_mode");
      }));
  add("chat_server_mode", onHub([](FFI& h, M&, const D&, const E& e) {
        // The id is parsed before anything is spawned, so a bad id fails this event and no message
        // is delivered.
        const int id = parseDecimal(requireText(e, "id"), "chat id");
        bridge::spawn(h.chatModel->receive(id, optionalText(e, "text").value_or(QString())),
                      "chat_server_mode");
      }));
  add("terminal_response",
      onHub([](FFI& h, M&, const D&, const E& e) { h.routeTerminalResponse(e); }));
  add("file_dir",
      onFiles([](FFI& h, M&, const D&, const E& e) { h.fileModel->receiveFileDir(e); }));
  add("empty_dirs",
      onFiles([](FFI& h, M&, const D&, const E& e) { h.fileModel->receiveEmptyDirs(e); }));
  add("job_progress", onFiles([](FFI& h, M&, const D&, const E& e) {
        h.fileModel->jobController().tryUpdateJobProgress(e);
      }));
  // Not built with onFiles, because the refresh after a finished job has to be awaited;
  // dispatchJobDone calls the observer itself.
  add("job_done", [](M& m, const D&, const E& e) { return m.dispatchJobDone(e); });
  add("job_error",
      onFiles([](FFI& h, M&, const D&, const E& e) { h.fileModel->handleJobError(e); }));
  add("override_file_confirm",
      onFiles([](FFI& h, M&, const D&, const E& e) { h.fileModel->postOverrideFileConfirm(e); }));
  add("load_last_job", onFiles([](FFI& h, M&, const D&, const E& e) {
        bridge::spawn(h.fileModel->jobController().loadLastJob(e), "loadLastJob");
      }));
  add("update_folder_files", onFiles([](FFI& h, M&, const D&, const E& e) {
        h.fileModel->jobController().updateFolderFiles(e);
      }));
  add("add_connection",
      onHub([](FFI& h, M&, const D&, const E& e) { h.serverModel->addConnection(e); }));
  add("on_client_remove",
      onHub([](FFI& h, M&, const D&, const E& e) { h.serverModel->onClientRemove(e); }));
  add("update_quality_status", onHub([](FFI& h, M&, const D&, const E& e) {
        h.qualityMonitorModel->updateQualityStatus(e);
      }));
  add("update_block_input_state",
      now([](M& m, const D& t, const E& e) { m.updateBlockInputState(e, t.peerId); }));
  add("update_privacy_mode", now([](M& m, const D& t, const E&) {
        bridge::spawn(m.updatePrivacyMode(t.sessionId, t.peerId), "update_privacy_mode");
      }));
  add("show_elevation", onHub([](FFI& h, M&, const D&, const E& e) {
        h.serverModel->setShowElevation(e.text(QStringLiteral("show")) == QLatin1String("true"));
      }));
  add("cancel_msgbox", now([](M& m, const D& t, const E& e) { m.cancelMsgBox(e, t.sessionId); }));
  add("switch_back",
      [](M& m, const D& t, const E& e) { return m.dispatchSwitchBack(e, t.sessionId); });
  add("portable_service_running",
      now([](M& m, const D&, const E& e) { m.handlePortableServiceRunning(e); }));
  add("on_url_scheme_received", now([](M& m, const D&, const E& e) { m.onUrlSchemeReceived(e); }));
  add("on_voice_call_waiting",
      onHub([](FFI& h, M&, const D&, const E&) { h.chatModel->onVoiceCallWaiting(); }));
  add("on_voice_call_started",
      onHub([](FFI& h, M&, const D&, const E&) { h.chatModel->onVoiceCallStarted(); }));
  add("on_voice_call_closed",
      onHub([](FFI& h, M&, const D&, const E&) { h.chatModel->onVoiceCallClosed(); }));
  add("on_voice_call_incoming",
      onHub([](FFI& h, M&, const D&, const E&) { h.chatModel->onVoiceCallIncoming(); }));
  add("update_voice_call_state",
      onHub([](FFI& h, M&, const D&, const E& e) { h.serverModel->updateVoiceCallState(e); }));
  add("fingerprint", now([](M& m, const D& t, const E& e) {
        const QString fingerprint = optionalText(e, "fingerprint").value_or(QString());
        common::FingerprintState::find(*m.window_, t.peerId).set(fingerprint);
      }));
  add("plugin_manager", now([](M& m, const D&, const E& e) {
        sessionHooks(*m.window_).callPluginManagerHandleEvent(e);
      }));
  add("plugin_event", now([](M& m, const D& t, const E& e) {
        // The hook may keep the callback beyond this event, so it owns a copy of the session id
        // and is bound to the model's lifetime.
        const QUuid sessionId = t.sessionId;
        sessionHooks(*m.window_)
            .callHandlePluginEvent(e, bridge::whileAlive(&m, [&m, sessionId](const EventMap& box) {
                                     m.handleMsgBox(box, sessionId);
                                   }));
      }));
  add("plugin_reload",
      now([](M& m, const D&, const E& e) { sessionHooks(*m.window_).callHandleReloading(e); }));
  add("plugin_option",
      now([](M& m, const D&, const E& e) { sessionHooks(*m.window_).callHandleOption(e); }));
  add("sync_peer_hash_password_to_personal_ab", now([](M& m, const D&, const E& e) {
        // Acts in the main window alone, and needs both id and hash; otherwise the event is
        // dropped without an error. The change is made through the global hub, not through this
        // session's own.
        if (m.window_->desktopType() != bridge::DesktopType::main) return;
        if (!e.contains(QStringLiteral("id")) || !e.contains(QStringLiteral("hash"))) return;
        const auto global = globalFFI(*m.window_);
        if (!global) return;
        bridge::spawn(withoutResult(global->abModel->changePersonalHashPassword(
                          e.text(QStringLiteral("id")), e.text(QStringLiteral("hash")))),
                      "changePersonalHashPassword");
      }));
  add("cm_file_transfer_log", now([](M& m, const D&, const E& e) {
        if (const auto global = globalFFI(*m.window_)) global->cmFileModel->onFileTransferLog(e);
      }));
  add("sync_peer_option",
      now([](M& m, const D& t, const E& e) { m.handleSyncPeerOption(e, t.peerId); }));
  add("follow_current_display", now([](M& m, const D& t, const E& e) {
        bridge::spawn(m.handleFollowCurrentDisplay(e, t.sessionId, t.peerId),
                      "follow_current_display");
      }));
  add("use_texture_render",
      now([](M& m, const D& t, const E& e) { m.handleUseTextureRender(e, t.sessionId); }));
  // Empty entries keep these names from being logged as unhandled.
  add("selected_files", now([](M&, const D&, const E&) {}));
  add("send_emptry_dirs", now([](M&, const D&, const E&) {}));  // spelled so by the core
  add("record_status", onHub([](FFI& h, M& m, const D&, const E& e) {
        const auto kind = m.window_->desktopType();
        if (kind != bridge::DesktopType::remote && kind != bridge::DesktopType::viewCamera) return;
        h.recordingModel->updateStatus(isText(e, "start", "true"));
      }));
  add("printer_request",
      now([](M& m, const D& t, const E& e) { m.handlePrinterRequest(e, t.sessionId); }));
  add("screenshot", now([](M& m, const D& t, const E& e) { m.handleScreenshot(e, t.sessionId); }));
  add("exit_relative_mouse_mode", onHub([](FFI& h, M&, const D&, const E&) {
        h.inputModel->exitRelativeMouseModeWithKeyRelease();
      }));
  return table;
}

Task<void> FfiModel::dispatchCursorData(EventMap event) {
  // The event is a parameter by value so that it lives in the coroutine's frame across the wait;
  // the dispatch functions below do the same.
  Task<void> handled = handleCursorData(std::move(event));
  co_await std::move(handled);
}

Task<void> FfiModel::dispatchCursorPosition(EventMap event, QString peerId) {
  FFI* h = hub();
  if (!h) co_return;
  Task<void> updated = h->cursorModel->updateCursorPosition(event, peerId);
  co_await std::move(updated);
}

Task<void> FfiModel::dispatchJobDone(EventMap event) {
  FFI* h = hub();
  if (!h) co_return;
  if (h->fileModel->onEvent) h->fileModel->onEvent(event);
  if (!h->fileModel->jobController().jobDone(event)) co_return;
  Task<void> refreshed = h->fileModel->refreshAll();
  co_await std::move(refreshed);
}

Task<void> FfiModel::dispatchSwitchBack(EventMap event, QUuid sessionId) {
  // The window pointer and the peer id are taken before the wait, so the code after it does not
  // read the model, which may have been destroyed meanwhile. The connection is closed after the
  // core has switched sides; a failed switch skips the close.
  bridge::WindowContext* window = window_;
  const QString peerId = event.text(QStringLiteral("peer_id"));
  Task<void> switched = bridge::alive(this, core().sessionSwitchSides(sessionId));
  co_await std::move(switched);
  sessionHooks(*window).callCloseConnection(peerId);
}

// ---- permissions ------------------------------------------------------------------

void FfiModel::updatePermission(const EventMap& event, const QString& peerId) {
  const QString keyboardKey = QStringLiteral("keyboard");
  // The old right has to be read before the loop overwrites the map; the loss test further down
  // compares both.
  const bool hadKeyboard = !permissions_->contains(keyboardKey) || permissions_->value(keyboardKey);
  for (const auto& member : event.json().as_object()) {
    // Apart from the event's name, members are permissions:
    // {"name":"permission","keyboard":"false"} sets keyboard to false. Anything but the text
    // "true" is stored as false, even a JSON true. Permissions the event does not mention keep
    // their value.
    if (member.key == "name" || member.key.empty()) continue;
    permissions_->insert(QString::fromStdString(member.key),
                         member.value.is_string() && member.value.as_string() == "true");
  }
  FFI* h = hub();
  // The shared state is written for default connections alone, and through keyboard(), so a map
  // without that entry writes true.
  if (h && h->connType() == ConnType::defaultConn) {
    common::KeyboardEnabledState::find(*window_, peerId).set(keyboard());
  }
  // Relative mouse mode is ended on the change from granted to lost, with a toast; a repeated
  // refusal does not show the toast again.
  if (hadKeyboard && !keyboard() && h && h->inputModel->relativeModeOn()) {
    h->inputModel->setRelativeMouseMode(false);
    sessionHooks(*window_).callShowToast(
        common::translate(*window_, QStringLiteral("rel-mouse-permission-lost-tip")));
  }
  QStringList entries;
  for (auto it = permissions_->cbegin(); it != permissions_->cend(); ++it) {
    entries << it.key() + QStringLiteral(": ") +
                   (it.value() ? QStringLiteral("true") : QStringLiteral("false"));
  }
  qCInfo(bridge::lcBridge).noquote() << QStringLiteral("updatePermission: {") +
                                            entries.join(QStringLiteral(", ")) + QLatin1Char('}');
  Q_EMIT changed();
}

void FfiModel::setPermissions(const PermissionMap& permissions) {
  // In place: the cached record holds this very map.
  *permissions_ = permissions;
}

void FfiModel::clearPermissions() { permissions_->clear(); }

// ---- session flags and shared states ----------------------------------------------

void FfiModel::setViewOnly(const QString& peerId, bool value) {
  // Peers below 1.2.0 are left out entirely, so peerInfo_->version must be filled before this is
  // called; handlePeerInfo sets it first.
  if (common::versionCmp(*window_, peerInfo_->version, QStringLiteral("1.2.0")) < 0) return;
  try {
    if (auto* cursor = stateOf<common::ShowRemoteCursorState>(*window_, peerId)) {
      // In view-only mode the remote cursor is shown whatever the option says; the core is not
      // asked then. Without it the stored option decides.
      cursor->set(value || core().sessionGetToggleOptionSync(sessionId_,
                                                             QStringLiteral("show-remote-cursor")));
    }
  } catch (const std::exception&) {
    // The flag stays as it was.
  }
  if (value == viewOnly_) return;
  viewOnly_ = value;
  Q_EMIT changed();
}

void FfiModel::setShowMyCursor(bool value) {
  if (value == showMyCursor_) return;
  showMyCursor_ = value;
  Q_EMIT changed();
}

Task<void> FfiModel::updatePrivacyMode(QUuid sessionId, QString peerId) {
  // After the wait the model may be gone, so the window is held in a local and the ids are
  // parameters by value.
  bridge::WindowContext* window = window_;
  Q_EMIT changed();
  try {
    if (core().sessionGetToggleOptionSync(sessionId, QStringLiteral("privacy-mode"))) {
      Task<std::optional<QString>> asked = bridge::alive(
          this, core().sessionGetOption(sessionId, QStringLiteral("privacy-mode-impl-key")));
      const std::optional<QString> key = co_await std::move(asked);
      // The state is looked up after the wait, as it may have been unregistered meanwhile. While
      // privacy mode is on it holds the implementation key, with a fallback if the core has none;
      // an empty text means off.
      if (auto* state = stateOf<common::PrivacyModeState>(*window, peerId)) {
        state->set(key.value_or(QStringLiteral("privacy_mode_impl_mag")));
      }
    } else if (auto* state = stateOf<common::PrivacyModeState>(*window, peerId)) {
      state->set(QString());
    }
  } catch (const std::exception&) {
    // Privacy mode keeps its last state.
  }
}

void FfiModel::updateBlockInputState(const EventMap& event, const QString& peerId) {
  Q_EMIT changed();
  if (auto* state = stateOf<common::BlockInputState>(*window_, peerId))
    state->set(isText(event, "input_state", "on"));
}

void FfiModel::setConnectionType(const QString& peerId, bool isSecure, bool isDirect,
                                 const QString& streamType) {
  // Kept for a window that later takes the session over: handleCachedPeerData() passes these three
  // back to this function. The shared state is updated if the peer has one.
  cachedPeerData_.secure = isSecure;
  cachedPeerData_.direct = isDirect;
  cachedPeerData_.streamType = streamType;
  secure = isSecure;
  direct = isDirect;
  if (auto* type = stateOf<common::ConnectionTypeState>(*window_, peerId)) {
    type->setSecure(isSecure);
    type->setDirect(isDirect);
    type->setStreamType(streamType);
  }
}

// ---- cursors ----------------------------------------------------------------------

void FfiModel::updateLastCursorId(const EventMap& event) {
  if (FFI* h = hub()) h->cursorModel->currentCursorId = requireText(event, "id");
}

Task<void> FfiModel::handleCursorData(EventMap event) {
  // The raw event is kept even without a hub, so that a takeover can replay the cursors in the
  // order they came.
  cachedPeerData_.cursorDataList.push_back(event.json());
  FFI* h = hub();
  if (!h) co_return;
  Task<void> updated = h->cursorModel->updateCursorData(event);
  co_await std::move(updated);
}

void FfiModel::handleCursorId(const EventMap& event) {
  // Just the latest id event is kept. The cursor model must already have currentCursorId, which
  // updateLastCursorId() sets before this is called.
  cachedPeerData_.lastCursorId = event.json();
  if (FFI* h = hub()) h->cursorModel->updateCursorId();
}

// ---- other events of this model -------------------------------------------------------

void FfiModel::handleSyncPeerOption(const EventMap& event, const QString& peerId) {
  const QString key = event.text(QStringLiteral("k"));
  // A key that is missing or not a text is ignored; so are keys other than those below.
  if (!event.value(QStringLiteral("k")) || !event.value(QStringLiteral("k"))->is_string()) return;
  if (key == QLatin1String("view-only")) {
    const auto* value = event.value(QStringLiteral("v"));
    if (!value || !value->is_bool()) throw EventFieldError("\"v\" of view-only is not a boolean");
    setViewOnly(peerId, value->as_bool());
  } else if (key == QLatin1String("keyboard_mode")) {
    if (FFI* h = hub()) bridge::spawn(h->inputModel->updateKeyboardMode(), "updateKeyboardMode");
  } else if (key == QLatin1String("input_source")) {
    stateGlobal(*window_).getInputSource(true);
  }
}

Task<void> FfiModel::handleFollowCurrentDisplay(EventMap event, QUuid sessionId, QString peerId) {
  if (!event.contains(QStringLiteral("display_idx"))) {
    Q_EMIT changed();
    co_return;
  }
  // A window showing all displays does not follow; the index is not even parsed.
  if (peerInfo_->currentDisplay == kAllDisplayValue) co_return;
  // Any index: the display queries answer one out of range.
  const int display = parseDecimal(requireText(event, "display_idx"), "display_idx");
  // The index is set locally before the core is asked to switch, and the switch is not awaited, so
  // readers of changed() already see the new display.
  peerInfo_->currentDisplay = display;
  if (auto* state = stateOf<common::CurrentDisplayState>(*window_, peerId)) state->set(display);
  bridge::spawn(core().sessionSwitchDisplay(true, sessionId, QList<qint32>{display}),
                "session_switch_display");
  Q_EMIT changed();
}

void FfiModel::handleUseTextureRender(const EventMap& event, const QUuid& sessionId) {
  FFI* h = hub();
  if (h) h->imageModel->setUseTextureRender(isText(event, "v", "Y"));
  waitingForFirstImage.set(true);
  refreshing = true;
  // The flags are set before this check, so they hold even when the missing hub fails the event;
  // the dialog needs the hub's dialog manager.
  if (!h) throw hubGone();
  showConnectedWaitingForImage(h->dialogManager(), sessionId, QStringLiteral("success"),
                               QStringLiteral("Successful"),
                               QStringLiteral("Connected, waiting for image..."));
}

// ---- taking a session over ------------------------------------------------------------

Task<void> FfiModel::handleCachedPeerData(CachedPeerData data, QString peerId) {
  // Replays a cached session through the same handlers live events use. The order matters:
  // connection type before peer info, then cursors, and last the cursor id, so that the cursor
  // images are handed over before one is chosen.
  handleMsgBox(EventMap::fromTexts(
                   {{QStringLiteral("type"), QStringLiteral("success")},
                    {QStringLiteral("title"), QStringLiteral("Successful")},
                    {QStringLiteral("text"), QStringLiteral("Connected, waiting for image...")},
                    {QStringLiteral("link"), QString()}}),
               sessionId_);
  bridge::spawn(updatePrivacyMode(sessionId_, peerId), "update_privacy_mode");
  setConnectionType(peerId, data.secure, data.direct, data.streamType);
  // The flag true marks the data as cached, which skips the resolutions, absent from the cached
  // record, and the spreading over several screens.
  Task<void> info =
      bridge::alive(this, handlePeerInfo(EventMap::fromJson(data.peerInfo), peerId, true));
  co_await std::move(info);
  // The loop runs over the parameter, not over cachedPeerData_, since handleCursorData() appends
  // each cursor to this model's own cache and so rebuilds it for a further takeover.
  for (const auto& entry : data.cursorDataList) {
    const EventMap cursor = EventMap::fromJson(entry);
    if (FFI* h = hub()) h->cursorModel->currentCursorId = requireText(cursor, "id");
    Task<void> handled = bridge::alive(this, handleCursorData(cursor));
    co_await std::move(handled);
  }
  // An empty record has no id, and updateLastCursorId() would throw on it.
  if (!data.lastCursorId.as_object().empty()) {
    const EventMap last = EventMap::fromJson(data.lastCursorId);
    updateLastCursorId(last);
    handleCursorId(last);
  }
}

// ---- the portable service ------------------------------------------------------------------

void FfiModel::handlePortableServiceRunning(const EventMap& event) {
  if (FFI* h = hub()) h->elevationModel->setRunning(isText(event, "running", "true"));
}

}  // namespace tellmora::models
