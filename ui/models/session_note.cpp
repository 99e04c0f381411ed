/*
 * Asks for a note when a connection ends, stores it on the API server and tells the waiting
 * coroutine whether to go on closing. The end dialog appears only if the option, the core's audit
 * data and a still empty last note allow it; otherwise the answer is false at once. In its answers
 * true means the close is called off, false means go on, and nullopt means dismissed from outside.
 * Button actions run after the function that built them has returned, so they hold the hub, state
 * and dialog weakly and look them up again. A separate dialog edits the note during a session and
 * sends it through the core.
 */
#include "models/session_note.h"

#include "bridge/bridge_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/connect.h"
#include "common/helpers.h"
#include "common/option_rules.h"
#include "common/theme_colors.h"
#include "models/model.h"
#include "models/overlay_dialog_manager.h"
#include "utils/http_service.h"

#include "json/writer.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tellmora::models {

using bridge::Task;

namespace {

// Completes on a later turn of the loop, never inside the click that closes.
template <class T>
void completeLater(const bridge::Promise<T>& state, T value) {
  // The promise and the value are copied or moved into the closure, because the caller's own may
  // be gone when the loop runs it.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [state, value = std::move(value)]() mutable { state.complete(std::move(value)); },
      Qt::QueuedConnection);
}

QString noteBody(const QString& guid, const QString& note) {
  std::string text;
  zel::json::Writer out(text);
  out.begin_object();
  out.key("guid");
  out.string(guid.toStdString());
  out.key("note");
  out.string(note.toStdString());
  out.end_object();
  return QString::fromStdString(text);
}

// The texts are taken by value because this coroutine is spawned and can outlive its caller's
// wait; the window is a reference and must outlive the request.
Task<void> putNote(bridge::WindowContext& window, QString url, QString body,
                   bridge::Promise<void> done, QString guid) {
  utils::HttpHeaders headers = common::getHttpHeaders(window);
  headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
  try {
    Task<bridge::HttpResponse> sent =
        utils::put(window, std::move(url), std::move(body), std::move(headers));
    const bridge::HttpResponse response = co_await std::move(sent);
    if (response.statusCode == 200) {
      qCInfo(bridge::lcBridge).noquote()
          << QStringLiteral("Successfully updated audit note for GUID: ") + guid;
    } else {
      qCWarning(bridge::lcBridge).noquote()
          << QStringLiteral("Failed to update audit note. Status: %1, Body: %2")
                 .arg(response.statusCode)
                 .arg(bridge::maskAnswer(response.body));
    }
  } catch (const std::exception& e) {
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("Error updating audit note: ") + QString::fromUtf8(e.what());
  }
  // Reached after a 200, any other status and a caught exception alike, so the waiter learns that
  // the attempt ended, not whether the note was stored.
  done.complete();
}

// Sends a non-empty note (waiting at most 6 s), then closes the dialog with
// `value` and runs `after` while the hub lives.
Task<void> storeNoteThen(HubRef hub, QString guid, QString note, bridge::WindowContext* window,
                         std::function<void(std::optional<bool>)> finish, bool value,
                         std::function<void(FFI&)> after) {
  if (!note.isEmpty()) {
    Task<void> sent = updateAuditNoteByGuid(*window, guid, note);
    co_await std::move(sent);
  }
  // The dialog is closed before `after` runs, so a reconnect starts with it out of the way. The
  // hub is looked up only now because it may have gone during the wait; the OK button passes no
  // `after`.
  finish(value);
  if (FFI* owner = hubOf(hub); owner && after) after(*owner);
}

}  // namespace

bool allowAskForNoteAtEndOfConnection(FFI* hub, bool closing) {
  // The checks run in order and the first failure ends them. A note already kept for the session
  // also means no question, so the user is not asked twice.
  if (!hub) return false;
  bridge::WindowContext& window = hub->window();
  auto& core = hub->bind();
  const QUuid sid = hub->sessionId();
  if (!common::mainGetLocalBoolOptionSync(window, QStringLiteral("allow-ask-for-note")))
    return false;
  if (core.sessionGetAuditServerSync(sid, QStringLiteral("conn")).isEmpty()) return false;
  if (core.sessionGetAuditGuid(sid).isEmpty()) return false;
  if (!core.sessionGetLastAuditNote(sid).isEmpty()) return false;
  // When closing, the core must also confirm that this close would end the session; for a message
  // about a lost connection that is not asked.
  return !closing || core.willSessionCloseCloseSession(sid);
}

Task<void> updateAuditNoteByGuid(bridge::WindowContext& window, QString guid, QString note) {
  qCInfo(bridge::lcBridge).noquote() << QStringLiteral("Updating audit note for GUID: ") + guid +
                                            QStringLiteral(", note: ") + note;
  Task<QString> server = window.bind().mainGetApiServer();
  const QString api = co_await std::move(server);
  if (api.isEmpty()) {
    qCWarning(bridge::lcBridge) << "API server is empty, cannot update audit note";
    co_return;
  }
  const bridge::Promise<void> done;
  // The limit counts from here, once the server address is known. A reply after 2 s ends the wait
  // at 2 s; without one the timer completes the same promise.
  bridge::TimerHandle timeout = window.clock().singleShot(kAuditNoteTimeoutMs, nullptr, [done] {
    if (done.isDone()) return;
    qCWarning(bridge::lcBridge) << "updateAuditNoteByGuid timeout after 6s";
    done.complete();
  });
  // Spawned rather than awaited, so that the timeout can release the waiter while the request is
  // still running; a later reply is just logged.
  bridge::spawn(
      putNote(window, api + QStringLiteral("/api/audit"), noteBody(guid, note), done, guid),
      "audit note");
  Task<void> waited = done.task();
  co_await std::move(waited);
}

Task<std::optional<bool>> showConnEndAuditDialog(HubRef hub, std::optional<QString> type,
                                                 std::optional<QString> title,
                                                 std::optional<QString> text) {
  // A missing type means the user is closing the connection; with a type, the dialog shows that
  // message along with the note field.
  const bool closing = !type.has_value();
  FFI* owner = hubOf(hub);
  if (!allowAskForNoteAtEndOfConnection(owner, closing)) co_return std::optional<bool>(false);
  bridge::WindowContext& window = owner->window();
  auto& dialogs = sessionDialogs(window);
  // Done after the check above, so a refused request leaves the hub's other dialogs open.
  dialogs.dismissAll(owner->dialogManager());

  const bridge::Promise<std::optional<bool>> result;
  auto state = std::make_shared<NoteDialogState>(QString(), 350, 120);
  auto dialog = std::make_shared<SessionDialog>();
  dialog->body = DialogBody::note;
  dialog->selectable = true;
  dialog->maxWidth = 350;
  dialog->state = state;
  if (closing) {
    dialog->type = QStringLiteral("info");
    dialog->title = QStringLiteral("Close");
    dialog->text = QStringLiteral("Are you sure to close the connection?");
  } else {
    dialog->type = *type;
    dialog->title = title.value_or(QString());
    dialog->text = text.value_or(QString());
  }
  const std::weak_ptr<DialogHandle> handle = dialog->handle;
  // Dismissed from outside: no answer.
  dialog->handle->onClose([result] { completeLater<std::optional<bool>>(result, std::nullopt); });
  std::function<void(std::optional<bool>)> finish = [result, handle](std::optional<bool> value) {
    // The answer is queued before close(), whose onClose handler queues nullopt, so the real
    // answer is delivered first.
    completeLater(result, value);
    if (auto h = handle.lock()) h->close();
  };
  const std::weak_ptr<NoteDialogState> weakState = state;
  bridge::WindowContext* win = &window;
  // Stores the note (at most 6 s), then closes with `value` and runs `after`.
  auto storing = [hub, weakState, win, finish](bool value, std::function<void(FFI&)> after) {
    return [hub, weakState, win, finish, value, after] {
      const auto s = weakState.lock();
      FFI* h = hubOf(hub);
      // A second press, or a submit by keyboard that bypasses the button's `enabled`, stops here,
      // so the note is sent once.
      if (!s || !h || s->inProgress()) return;
      s->setInProgress();
      bridge::spawn(storeNoteThen(hub, h->bind().sessionGetAuditGuid(h->sessionId()), s->note(),
                                  win, finish, value, after),
                    "store audit note");
    };
  };
  // Despite its name this returns true while nothing is being stored, or once the state is gone:
  // it serves as the buttons' `enabled`.
  auto inProgress = [weakState] {
    const auto s = weakState.lock();
    return !s || !s->inProgress();
  };
  auto reconnecting = [](bool relay) {
    return [relay](FFI& h) { h.ffiModel->reconnect(h.dialogManager(), h.sessionId(), relay); };
  };
  DialogButton ok{QStringLiteral("OK"), false, {}, std::nullopt, storing(false, nullptr)};
  ok.enabled = inProgress;
  dialog->buttons.push_back(ok);
  // "relay-hint" gets OK and Retry, "relay-hint2" adds the relay button, and other types have OK
  // alone. Both reconnecting buttons answer true, so the caller does not close the connection
  // being retried.
  const bool hint2 = type == QLatin1String("relay-hint2");
  if (type == QLatin1String("relay-hint") || hint2) {
    dialog->buttons.push_back(DialogButton{
        QStringLiteral("Retry"), false, {}, std::nullopt, storing(true, reconnecting(false))});
  }
  if (hint2) {
    dialog->buttons.push_back(DialogButton{QStringLiteral("Connect via relay"),
                                           false,
                                           {},
                                           kGreenColor,
                                           storing(true, reconnecting(true))});
  }
  auto cancel = [finish] { finish(true); };
  if (closing) {
    DialogButton no{QStringLiteral("Cancel"), true, {}, std::nullopt, cancel};
    no.enabled = inProgress;
    dialog->buttons.push_back(no);
  }
  // Escape answers true for every type, including those without a Cancel button.
  state->onEscape = cancel;
  dialog->onSubmit = ok.action;
  dialogs.present(std::move(dialog), owner->dialogManager());
  Task<std::optional<bool>> answer = result.task();
  // The hub may be gone after this wait, so nothing but the answer is used from here on.
  const std::optional<bool> value = co_await std::move(answer);
  co_return value;
}

Task<bool> showConnEndAuditDialogCloseCanceled(HubRef hub, std::optional<QString> type,
                                               std::optional<QString> title,
                                               std::optional<QString> text) {
  Task<std::optional<bool>> shown =
      showConnEndAuditDialog(std::move(hub), std::move(type), std::move(title), std::move(text));
  const std::optional<bool> answer = co_await std::move(shown);
  // Both false and nullopt give false, so a dialog dismissed from outside does not stop the close.
  co_return answer == true;
}

namespace {

Task<void> closeAfterNote(HubRef hub) {
  FFI* owner = hubOf(hub);
  if (!owner) co_return;
  // Taken before the wait, since afterwards the hub may no longer be there to give its window.
  bridge::WindowContext* window = &owner->window();
  Task<bool> asked = showConnEndAuditDialogCloseCanceled(hub);
  const bool cancelled = co_await std::move(asked);
  if (!cancelled) closeConnection(*window);
}

}  // namespace

void clientClose(FFI& hub, const QUuid& sessionId) {
  // Either the note dialog or the plain question below is shown, never both; the note dialog asks
  // about closing itself.
  if (allowAskForNoteAtEndOfConnection(&hub, true)) {
    bridge::spawn(closeAfterNote(HubRef(&hub)), "close with note");
    return;
  }
  sessionDialogs(hub.window())
      .showMsgBox(
          MsgBoxRequest{sessionTag(sessionId), QStringLiteral("info"), QStringLiteral("Close"),
                        QStringLiteral("Are you sure to close the connection?"), QString()},
          hub.dialogManager());
}

void showAuditDialog(FFI& hub) {
  const QUuid sid = hub.sessionId();
  auto state = std::make_shared<NoteDialogState>(hub.bind().sessionGetLastAuditNote(sid), 250, 120);
  auto dialog = std::make_shared<SessionDialog>();
  dialog->body = DialogBody::note;
  dialog->replace = false;
  dialog->dialogTitle = QStringLiteral("Note");
  dialog->state = state;
  const std::weak_ptr<DialogHandle> handle = dialog->handle;
  auto close = [handle] {
    if (auto h = handle.lock()) h->close();
  };
  const std::weak_ptr<NoteDialogState> weak = state;
  const HubRef ref(&hub);
  // The note is read before the dialog closes and goes out even when empty, which lets the user
  // clear an earlier one. The dialog closes without waiting for the send, and also when the hub is
  // already gone.
  auto send = [weak, ref, sid, close] {
    const auto s = weak.lock();
    if (FFI* h = hubOf(ref); s && h)
      bridge::spawn(h->bind().sessionSendNote(sid, s->note()), "session_send_note");
    close();
  };
  state->onEscape = close;
  dialog->buttons = {DialogButton{QStringLiteral("Cancel"), true, {}, std::nullopt, close},
                     DialogButton{QStringLiteral("OK"), false, {}, std::nullopt, send}};
  dialog->onSubmit = send;
  sessionDialogs(hub.window()).present(std::move(dialog), hub.dialogManager());
}

}  // namespace tellmora::models
