// FfiModel: the session's message boxes, toasts and small requests: which
// dialog a message type opens, the automatic reconnect with its growing
// delay, the relay hint, the waiting-for-image dialog.
#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/connect.h"
#include "common/theme_colors.h"
#include "common/translate.h"
#include "models/connection_dialogs.h"
#include "models/model.h"
#include "models/overlay_dialog_manager.h"
#include "models/session_dialogs.h"
#include "models/session_note.h"

#include <algorithm>

namespace tellmora::models {

using bridge::EventMap;
using bridge::Task;

namespace {

// A text member; none when absent or not a text.
std::optional<QString> textOf(const EventMap& event, const char* key) {
  // A member holding a number, a list or a boolean counts as absent, so callers need only test the
  // optional and never meet a converted value.
  const auto* value = event.value(QLatin1String(key));
  if (!value || !value->is_string()) return std::nullopt;
  return QString::fromStdString(value->as_string());
}

// Compared with titles exactly as the core sends them, before any translation; translating it here
// would stop the retry and note rules below from matching.
const QString kConnectionError = QStringLiteral("Connection Error");

// The delay stops doubling here, so that its timer stays in range.
constexpr int kMaxReconnectDelay = 65536;

// Arguments are taken by value because the coroutine is spawned and may run on after its caller
// has returned. The window pointer is fetched before the dialog opens, since closing needs only
// the window and the hub is not looked up again afterwards.
Task<void> noteThenClose(HubRef hub, QString type, QString title, QString text) {
  FFI* owner = hubOf(hub);
  if (!owner) co_return;
  bridge::WindowContext* window = &owner->window();
  Task<bool> asked = showConnEndAuditDialogCloseCanceled(hub, type, title, text);
  (void)co_await std::move(asked);
  // The connection ends with the error whatever the note dialog answered.
  closeConnection(*window);
}

// Differs from noteThenClose in heeding the answer: true means the user cancelled, and then the
// connection stays open.
Task<void> noteThenMaybeClose(HubRef hub, QString type, QString title, QString text) {
  FFI* owner = hubOf(hub);
  if (!owner) co_return;
  bridge::WindowContext* window = &owner->window();
  Task<bool> asked = showConnEndAuditDialogCloseCanceled(hub, type, title, text);
  const bool cancelled = co_await std::move(asked);
  if (!cancelled) closeConnection(*window);
}

}  // namespace

// Picks a dialog by type first, then by text, then by title, and lets what is left fall to the
// general box. A message of type "error" titled "Privacy mode" therefore passes all the type tests
// and reaches showPrivacyFailedDialog. Reordering the branches changes which dialog such mixed
// messages open.
void FfiModel::handleMsgBox(const EventMap& event, const QUuid& sessionId) {
  FFI* h = hub();
  if (!h) return;
  const auto type = textOf(event, "type");
  const auto title = textOf(event, "title");
  const auto text = textOf(event, "text");
  const auto link = textOf(event, "link");
  // A missing type becomes an empty text that matches no branch by type; the check in has still
  // looks at the optional itself, so such a message is logged and dropped.
  const QString t = type.value_or(QString());
  // An empty optional never equals a text, so an absent title simply does not match. The relative
  // mouse mode ends before any dialog is chosen, and so also for an error that is dropped later
  // for want of a member.
  if (title == kConnectionError || t == QLatin1String("error") ||
      t == QLatin1String("restarting") ||
      text.value_or(QString()).contains(QLatin1String("error"))) {
    h->inputModel->setRelativeMouseMode(false);
  }
  // A message without a member its dialog shows is dropped.
  auto has = [&](bool needTitle, bool needText, bool needLink = false) {
    // The type is demanded even when every flag is false, as for wait-uac. An empty text counts as
    // present: a link of "" passes, a link that is absent does not.
    const bool ok = type && (!needTitle || title) && (!needText || text) && (!needLink || link);
    if (!ok)
      qCWarning(bridge::lcBridge).noquote() << QStringLiteral("msgbox without its fields: ") + t;
    return ok;
  };
  // Spawned dialogs get this reference rather than h, because they can outlast this call and must
  // look the hub up again when they resume.
  const HubRef ref(h);
  auto& dialogs = h->dialogManager();
  if (t == QLatin1String("re-input-password")) {
    if (has(true, true)) wrongPasswordDialog(*h, sessionId, t, *title, *text);
  } else if (t == QLatin1String("input-2fa")) {
    // Nothing from the message is handed on here or to the login dialogs below, so these branches
    // do not check its members.
    enter2FaDialog(*h, sessionId);
  } else if (t == QLatin1String("input-password")) {
    bridge::spawn(enterPasswordDialog(ref, sessionId), "enterPasswordDialog");
  } else if (t == QLatin1String("session-login") || t == QLatin1String("session-re-login")) {
    bridge::spawn(enterUserLoginDialog(ref, sessionId, QStringLiteral("login_linux_tip"), true),
                  "enterUserLoginDialog");
  } else if (t == QLatin1String("session-login-password")) {
    bridge::spawn(
        enterUserLoginAndPasswordDialog(ref, sessionId, QStringLiteral("login_linux_tip"), true),
        "enterUserLoginAndPasswordDialog");
  } else if (t == QLatin1String("terminal-admin-login")) {
    bridge::spawn(
        enterUserLoginDialog(ref, sessionId, QStringLiteral("terminal-admin-login-tip"), false),
        "enterUserLoginDialog");
  } else if (t == QLatin1String("terminal-admin-login-password")) {
    bridge::spawn(enterUserLoginAndPasswordDialog(
                      ref, sessionId, QStringLiteral("terminal-admin-login-tip"), false),
                  "enterUserLoginAndPasswordDialog");
  } else if (t == QLatin1String("restarting")) {
    // Retry is false, so showMsgBox also cancels a pending reconnect and resets the delay, unless
    // the note dialog takes over. The last argument sets hasCancel explicitly to false, where
    // other boxes leave it unset.
    if (has(true, true, true))
      showMsgBox(sessionId, t, *title, *text, *link, false, dialogs, false);
  } else if (t == QLatin1String("wait-remote-accept-nook")) {
    if (has(true, true)) showWaitAcceptDialog(*h, t, *title, *text);
  } else if (t == QLatin1String("on-uac") || t == QLatin1String("on-foreground-elevated")) {
    if (has(true, true)) showOnBlockDialog(*h, sessionId, t, *title, *text);
  } else if (t == QLatin1String("wait-uac")) {
    if (has(false, false)) showWaitUacDialog(*h, sessionId, t);
  } else if (t == QLatin1String("elevation-error")) {
    if (has(true, true)) showElevationError(*h, sessionId, t, *title, *text);
  } else if (t == QLatin1String("relay-hint") || t == QLatin1String("relay-hint2")) {
    if (has(true, true)) showRelayHintDialog(sessionId, t, *title, *text, dialogs);
  } else if (text == QLatin1String("Connected, waiting for image...")) {
    // Recognised by its text, so it is reached only when none of the types above matched.
    if (has(true, true)) showConnectedWaitingForImage(dialogs, sessionId, t, *title, *text);
  } else if (title == QLatin1String("Privacy mode")) {
    if (has(true, true, true)) {
      showPrivacyFailedDialog(sessionId, t, *title, *text, *link,
                              textOf(event, "hasRetry") == QLatin1String("true"), dialogs);
    }
  } else if (has(true, true, true)) {
    // The order matters: shouldAutoRetryOnOffline starts a clock on its first match, and the short
    // circuit keeps it from running when the message already asks for a retry. hasRetry must be
    // the text "true"; a JSON boolean reads as no retry.
    const bool retry = textOf(event, "hasRetry") == QLatin1String("true") ||
                       shouldAutoRetryOnOffline(t, *title, *text);
    showMsgBox(sessionId, t, *title, *text, *link, retry, dialogs);
  }
}

// Shows the box and keeps the automatic reconnect in step with it. A retry box arms the timer and
// doubles the next delay, so after a reset successive boxes wait 1, 2, 4 and 8 seconds; a box
// without retry disarms the timer and resets the delay to 1.
void FfiModel::showMsgBox(const QUuid& sessionId, const QString& type, const QString& title,
                          const QString& text, const QString& link, bool retry,
                          OverlayDialogManager& dialogs, std::optional<bool> hasCancel) {
  FFI* h = hub();
  // The note dialog takes the box's place only when the connection is really ending, that is for a
  // connection error or a restart with no retry to come.
  if (h && allowAskForNoteAtEndOfConnection(h, false) &&
      (title == kConnectionError || type == QLatin1String("restarting")) && !retry) {
    bridge::spawn(noteThenClose(HubRef(h), type, title, text), "end-of-connection note");
    return;
  }
  MsgBoxRequest request{sessionTag(sessionId), type, title, text, link, hasCancel};
  if (retry) {
    // A reconnect from the box may carry forceRelay, which the box supplies; the timer below
    // always passes false.
    request.reconnect =
        bridge::whileAlive(this, [this](OverlayDialogManager& on, const QString&, bool forceRelay) {
          reconnect(on, sessionId_, forceRelay);
        });
    // Read before the doubling further down, so the box is told the same number of seconds as the
    // timer waits.
    request.reconnectTimeout = reconnectDelay;
  }
  sessionDialogs(*window_).showMsgBox(std::move(request), dialogs);
  // Done for both kinds of box: a retry box must not leave two reconnects pending, and a final one
  // must not be followed by a reconnect that an earlier box armed.
  reconnectTimer.cancel();
  if (retry) {
    OverlayDialogManager* on = &dialogs;
    // The delay is in seconds and the clock takes milliseconds. At the cap this is 65536 * 1000 =
    // 65,536,000, well inside a 32-bit int, which unlimited doubling would overflow.
    reconnectTimer =
        window_->clock().singleShot(reconnectDelay * 1000, this, [this, on, sessionId] {
          // The manager belongs to the hub; the timer goes with the model's clear.
          if (hub()) reconnect(*on, sessionId, false);
        });
    // Starting from 1, sixteen doublings reach 65536; the next gives 131072 and is cut back to
    // 65536, where it stays until a box without retry comes.
    reconnectDelay = std::min(reconnectDelay * 2, kMaxReconnectDelay);
  } else {
    // Forgetting the start time as well gives the next offline error a new 30-second window.
    reconnectDelay = 1;
    offlineRetryStart.reset();
  }
}

// Lets a peer that went offline in mid-session be retried for a limited time. Without peer info
// the session never got going, so an offline peer is then reported at once without retry. The call
// has a side effect, so ask once for each message.
bool FfiModel::shouldAutoRetryOnOffline(const QString& type, const QString& title,
                                        const QString& text) {
  if (type != QLatin1String("error") || title != kConnectionError ||
      text != QLatin1String("Remote desktop is offline") || !peerInfo_->infoReceived()) {
    return false;
  }
  const qint64 now = window_->clock().nowMs();
  if (!offlineRetryStart) {
    offlineRetryStart = now;
    return true;
  }
  // Division drops the fraction: 29,999 ms gives 29 and still retries, 30,000 ms gives 30 and
  // stops. If every attempt failed at once, errors would come at 0, 1, 3, 7, 15 and 31 seconds,
  // and the sixth would get no retry.
  return (now - *offlineRetryStart) / 1000 < 30;
}

// The common path for the timer, the box's own reconnect and the relay hint's buttons. The request
// is spawned, not awaited, so the cleanup below runs without waiting for the core's answer.
void FfiModel::reconnect(OverlayDialogManager& dialogs, const QUuid& sessionId, bool forceRelay) {
  if (FFI* h = hub()) h->inputModel->setRelativeMouseMode(false);
  bridge::spawn(core().sessionReconnect(sessionId, forceRelay), "session_reconnect");
  clearPermissions();
  sessionDialogs(*window_).dismissAll(dialogs);
  // Must follow dismissAll, which would otherwise take this notice away together with the old
  // dialogs.
  showLoadingClosing(dialogs, QStringLiteral("Connecting..."));
}

void FfiModel::showRelayHintDialog(const QUuid& sessionId, const QString& type,
                                   const QString& title, const QString& text,
                                   OverlayDialogManager& dialogs) {
  QString shown = common::translate(*window_, text);
  // Looks at the raw text, since a translation need not keep the numbers. Both tests are needed
  // because "10054" does not contain "104".
  if (!text.contains(QLatin1String("10054")) && !text.contains(QLatin1String("104"))) {
    shown += QStringLiteral("\n\n") + common::translate(*window_, QStringLiteral("relay_hint_tip"));
  }
  FFI* h = hub();
  // The note dialog receives the text with the tip already added, and cancelling it keeps the
  // connection, unlike the ending in showMsgBox.
  if (h && allowAskForNoteAtEndOfConnection(h, false) && peerInfo_->infoReceived()) {
    bridge::spawn(noteThenMaybeClose(HubRef(h), type, title, shown), "end-of-connection note");
    return;
  }
  auto dialog = std::make_shared<SessionDialog>();
  // The same shape that cancelMsgBox builds, so an event whose tag is "relay-hint" dismisses the
  // dialog of that type.
  dialog->tag = sessionTag(sessionId) + QLatin1Char('-') + type;
  dialog->replace = false;
  dialog->type = type;
  dialog->title = title;
  dialog->text = shown;
  bridge::WindowContext* window = window_;
  OverlayDialogManager* on = &dialogs;
  // Held weakly so that a button's callback does not keep the handle alive once the dialog is
  // gone.
  const std::weak_ptr<DialogHandle> handle = dialog->handle;
  auto close = [window, handle] {
    closeConnection(*window);
    if (auto open = handle.lock()) open->close();
  };
  // Builds the callback for both Retry and the relay button, which differ only in the flag. The
  // hub is checked on each press because the dialog manager behind the raw pointer belongs to it.
  auto again = [this, on, sessionId](bool relay) {
    return bridge::whileAlive(this, [this, on, sessionId, relay] {
      if (hub()) reconnect(*on, sessionId, relay);
    });
  };
  DialogButton closeButton{QStringLiteral("Close"), true, {}, std::nullopt, close};
  DialogButton retry{QStringLiteral("Retry"), false, {}, std::nullopt, again(false)};
  // For relay-hint the buttons run Close, Connect via relay, Retry; for relay-hint2 the relay
  // button moves to the end and its flag turns from true to false.
  const bool second = type == QLatin1String("relay-hint2");
  DialogButton relay{QStringLiteral("Connect via relay"), !second, {}, kGreenColor, again(true)};
  if (second) {
    dialog->buttons = {closeButton, retry, relay};
  } else {
    dialog->buttons = {closeButton, relay, retry};
  }
  sessionDialogs(*window_).present(std::move(dialog), dialogs);
}

void FfiModel::showConnectedWaitingForImage(OverlayDialogManager& dialogs, const QUuid& sessionId,
                                            const QString& type, const QString& title,
                                            const QString& text) {
  // The image can arrive before this message is handled; a dialog opened then would wait for
  // something already past.
  if (!waitingForFirstImage()) return;
  auto dialog = std::make_shared<SessionDialog>();
  // clearWaitingForImage rebuilds this tag to find the dialog, so the two suffixes must stay the
  // same.
  dialog->tag = sessionTag(sessionId) + QStringLiteral("-waiting-for-image");
  dialog->replace = false;
  dialog->type = type;
  dialog->title = title;
  dialog->text = text;
  dialog->selectable = true;
  bridge::WindowContext* window = window_;
  dialog->buttons = {DialogButton{
      QStringLiteral("Cancel"), true, {}, std::nullopt, [window] { closeConnection(*window); }}};
  sessionDialogs(*window_).present(std::move(dialog), dialogs);
  waitingDialogShown.set(true);
  // Both conditions are read when the timer fires, not when it is set, so an image that arrives
  // within the 1.5 seconds, or a refresh under way, suppresses the request.
  waitingTimer = window_->clock().singleShot(1500, this, [this, sessionId] {
    if (waitingForFirstImage() && !refreshing) {
      bridge::spawn(core().sessionInputOsPassword(sessionId, QString()),
                    "session_input_os_password");
    }
  });
  bridge::spawn(core().sessionOnWaitingForImageDialogShow(sessionId),
                "session_on_waiting_for_image_dialog_show");
}

// Removes the dialog only. The timer may still fire, and relies on its own check of the first
// image to do nothing.
void FfiModel::clearWaitingForImage(OverlayDialogManager& dialogs, const QUuid& sessionId) {
  sessionDialogs(*window_).dismissByTag(
      dialogs, sessionTag(sessionId) + QStringLiteral("-waiting-for-image"));
}

// Opens nothing at once: the box follows three seconds later through showMsgBox, so the retry and
// note rules apply at that moment. The texts are captured by value because the event is gone by
// then.
void FfiModel::showPrivacyFailedDialog(const QUuid& sessionId, const QString& type,
                                       const QString& title, const QString& text,
                                       const QString& link, bool retry,
                                       OverlayDialogManager& dialogs) {
  OverlayDialogManager* on = &dialogs;
  privacyTimer_ = window_->clock().singleShot(
      3000, this, [this, on, sessionId, type, title, text, link, retry] {
        if (hub()) showMsgBox(sessionId, type, title, text, link, retry, *on);
      });
}

// The event names only the part after the session, so a message from one session cannot dismiss
// another session's dialog.
void FfiModel::cancelMsgBox(const EventMap& event, const QUuid& sessionId) {
  FFI* h = hub();
  if (!h) return;
  sessionDialogs(*window_).dismissByTag(
      h->dialogManager(),
      sessionTag(sessionId) + QLatin1Char('-') + event.text(QStringLiteral("tag")));
}

void FfiModel::handleToast(const EventMap& event) {
  const QString type = textOf(event, "type").value_or(QStringLiteral("info"));
  const QString text = textOf(event, "text").value_or(QString());
  const auto* duration = event.value(QStringLiteral("dur_msec"));
  ToastRequest toast;
  // A duration that is absent or does not fit an int falls back to 2000 ms.
  const auto ms = duration ? duration->integer_as<int>() : std::nullopt;
  toast.durationMs = ms.value_or(2000);
  // With no text the request still goes out, with its text and error members left at their
  // defaults. Any type that contains "error" marks the toast as an error.
  if (!text.isEmpty()) {
    toast.text = common::translate(*window_, text);
    toast.error = type.contains(QLatin1String("error"));
  }
  sessionDialogs(*window_).showToast(std::move(toast));
}

// The session list is passed on as the text it arrived in; nothing here parses it.
void FfiModel::handleMultipleWindowsSession(const EventMap& event, const QUuid& sessionId) {
  FFI* h = hub();
  if (!h) return;
  showWindowsSessionsDialog(
      *h, sessionId, common::translate(*window_, QStringLiteral("Multiple Windows sessions found")),
      common::translate(*window_,
                        QStringLiteral("Please select the session you want to connect to")),
      event.text(QStringLiteral("windows_sessions")));
}

}  // namespace tellmora::models
