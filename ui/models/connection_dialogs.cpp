/*
 * Builds the dialogs a remote session can raise while it connects or runs, and carries out what
 * their buttons ask. Each function fills a SessionDialog with text or a state object, buttons and
 * often a submit action, and present() hands it to the window's session dialogs. Button actions
 * hold a HubRef and resolve it when pressed, because the hub may be gone by then. Some dialogs
 * lead to others: a wrong password leads back to the password prompt, and a block notice or an
 * elevation error leads to the elevation request, which ends in the wait dialog. Requests to the
 * core are spawned, so the dialogs do not wait for them.
 */
#include "models/connection_dialogs.h"

#include "bridge/bridge_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/code_field_rules.h"
#include "common/connect.h"
#include "common/translate.h"
#include "models/model.h"
#include "models/overlay_dialog_manager.h"
#include "models/peer_info.h"

#include "json/reader.h"

namespace tellmora::models {

using bridge::Task;

namespace {

const QString kEmptyUsername = QStringLiteral("Empty Username");

// The true marks the outlined style; filled() passes false in the same place. Both leave the
// button without an icon unless one is named.
DialogButton outlined(const char* label, std::function<void()> action, const char* icon = "") {
  return DialogButton{QLatin1String(label), true, QLatin1String(icon), std::nullopt,
                      std::move(action)};
}
DialogButton filled(const char* label, std::function<void()> action, const char* icon = "") {
  return DialogButton{QLatin1String(label), false, QLatin1String(icon), std::nullopt,
                      std::move(action)};
}

// Sets no buttons, tag or submit action; the caller adds what its dialog needs before present()
// takes it over.
std::shared_ptr<SessionDialog> messageDialog(const QString& type, const QString& title,
                                             const QString& text) {
  auto dialog = std::make_shared<SessionDialog>();
  dialog->type = type;
  dialog->title = title;
  dialog->text = text;
  return dialog;
}

void present(FFI& hub, std::shared_ptr<SessionDialog> dialog) {
  sessionDialogs(hub.window()).present(std::move(dialog), hub.dialogManager());
}

// Closes the window's current tab (the session goes with it).
std::function<void()> closingConnection(FFI& hub) {
  // Holds the window rather than the hub, because the window outlives its hubs and the button may
  // be pressed after the hub has gone.
  bridge::WindowContext* window = &hub.window();
  return [window] { closeConnection(*window); };
}

// The dialog's handle closed first, then the step, while the hub lives.
std::function<void()> closeThen(const std::shared_ptr<DialogHandle>& handle, HubRef hub,
                                std::function<void(FFI&)> step = nullptr) {
  // The weak handle keeps a stored button action from holding the handle alive. The two checks are
  // independent: without a handle the step still runs, and without a hub the dialog still closes.
  // With no step the action only closes the dialog.
  std::weak_ptr<DialogHandle> weak = handle;
  return [weak, hub, step = std::move(step)] {
    if (auto h = weak.lock()) h->close();
    if (FFI* owner = hubOf(hub); owner && step) step(*owner);
  };
}

}  // namespace

// ---- password and OS login ---------------------------------------------------------

ConnectDialogState::ConnectDialogState(HubRef hub, QUuid sessionId, Fields fields,
                                       bool rememberPassword, bool rememberAccount)
    : handle(std::make_shared<DialogHandle>()),
      hub_(std::move(hub)),
      sessionId_(sessionId),
      fields_(std::move(fields)),
      rememberPassword_(rememberPassword),
      rememberAccount_(rememberAccount) {}

void ConnectDialogState::setOsUsername(const QString& text) {
  osUsername_ = text;
  // Typing removes the error left by a failed submit. Without an error nothing visible changes, so
  // no signal is sent.
  if (usernameError_.isEmpty()) return;
  usernameError_.clear();
  Q_EMIT changed();
}

void ConnectDialogState::setRememberPassword(bool on) {
  rememberPassword_ = on;
  Q_EMIT changed();
}

void ConnectDialogState::setRememberAccount(bool on) {
  rememberAccount_ = on;
  Q_EMIT changed();
}

// Checks come before any request, so a refused submit sends nothing and leaves the dialog open for
// correction. If the hub has gone, nothing happens at all.
void ConnectDialogState::submit() {
  FFI* hub = hubOf(hub_);
  if (!hub) return;
  // A name of blanks only counts as empty, since the name is sent trimmed.
  if (fields_.osAccount && osUsername_.trimmed().isEmpty()) {
    usernameError_ = kEmptyUsername;
    Q_EMIT changed();
    return;
  }
  // A field the dialog did not ask for goes out as an empty string, so one login call serves all
  // the field combinations. For example, a password-only dialog sends an empty user and OS
  // password.
  const QString user = fields_.osAccount ? osUsername_.trimmed() : QString();
  const QString osPassword = fields_.osAccount ? osPassword_.trimmed() : QString();
  const QString password = fields_.password ? password_.trimmed() : QString();
  // Unlike the user name, an empty password sets no error text; the dialog just stays open. An
  // empty OS password is not checked and is sent as it is.
  if (fields_.password && password.isEmpty()) return;
  auto& core = hub->bind();
  if (rememberAccount_) {
    bridge::spawn(core.sessionPeerOption(sessionId_, QStringLiteral("os-username"), user),
                  "store os-username");
    bridge::spawn(core.sessionPeerOption(sessionId_, QStringLiteral("os-password"), osPassword),
                  "store os-password");
  }
  // The window's global hub takes the login when there is one; the hub that opened the dialog is
  // the fallback. The loading notice below still uses the dialog's own hub.
  if (auto global = globalFFI(hub->window())) {
    global->login(user, osPassword, sessionId_, password, rememberPassword_);
  } else {
    hub->login(user, osPassword, sessionId_, password, rememberPassword_);
  }
  handle->close();
  showLoadingClosing(hub->dialogManager(), QStringLiteral("Logging in..."));
}

// Giving up the login ends the connection too: the dialog closes first, then the tab. The dialog
// closes even when the hub has gone.
void ConnectDialogState::cancel() {
  handle->close();
  if (FFI* hub = hubOf(hub_)) closeConnection(hub->window());
}

// The hub reference, id and fields are taken by value because they must outlive the caller's
// arguments while this coroutine is suspended. Nothing is shown until the remembered settings have
// been read.
Task<void> connectDialog(HubRef hub, QUuid sessionId, ConnectDialogState::Fields fields) {
  FFI* owner = hubOf(hub);
  if (!owner) co_return;
  bool rememberPassword = false;
  bool rememberAccount = false;
  if (fields.password) {
    Task<std::optional<bool>> read = owner->bind().sessionGetRemember(sessionId);
    const std::optional<bool> remembered = co_await std::move(read);
    // No stored answer counts as not remembered.
    rememberPassword = remembered.value_or(false);
    // The hub may have gone during the wait, so the pointer from before is stale and must be
    // looked up again after each co_await.
    owner = hubOf(hub);
    if (!owner) co_return;
  }
  // Both flags are needed: a dialog without the account fields, or one not allowed to remember
  // them, starts with rememberAccount false and skips this read.
  if (fields.canRememberAccount && fields.osAccount) {
    Task<std::optional<bool>> read = owner->bind().sessionGetRemember(sessionId);
    const std::optional<bool> remembered = co_await std::move(read);
    rememberAccount = remembered.value_or(false);
    owner = hubOf(hub);
    if (!owner) co_return;
  }
  auto state = std::make_shared<ConnectDialogState>(hub, sessionId, fields, rememberPassword,
                                                    rememberAccount);
  auto dialog = std::make_shared<SessionDialog>();
  dialog->body = DialogBody::connect;
  dialog->dialogTitle = QStringLiteral("Password Required");
  dialog->titleIcon = QStringLiteral("password");
  dialog->state = state;
  dialog->handle = state->handle;
  // The actions hold the state weakly, so a copy of a button does not keep it alive and does
  // nothing once it has gone. While an action runs, the locked pointer keeps the state valid, even
  // if closing the dialog drops the dialog's own reference.
  const std::weak_ptr<ConnectDialogState> weak = state;
  auto submit = [weak] {
    if (auto s = weak.lock()) s->submit();
  };
  dialog->buttons = {outlined(
                         "Cancel",
                         [weak] {
                           if (auto s = weak.lock()) s->cancel();
                         },
                         "close"),
                     filled("OK", submit, "check")};
  // The submit action shares the OK button's function, so both ways of confirming go through the
  // same checks.
  dialog->onSubmit = submit;
  present(*owner, std::move(dialog));
}

// Leaves osAccount false, so the connect dialog skips the user name check and sends no account.
Task<void> enterPasswordDialog(HubRef hub, QUuid sessionId) {
  return connectDialog(std::move(hub), sessionId, ConnectDialogState::Fields{.password = true});
}

Task<void> enterUserLoginDialog(HubRef hub, QUuid sessionId, QString osAccountDescTip,
                                bool canRememberAccount) {
  return connectDialog(std::move(hub), sessionId,
                       ConnectDialogState::Fields{.osAccount = true,
                                                  .canRememberAccount = canRememberAccount,
                                                  .osAccountDescTip = std::move(osAccountDescTip)});
}

Task<void> enterUserLoginAndPasswordDialog(HubRef hub, QUuid sessionId, QString osAccountDescTip,
                                           bool canRememberAccount) {
  return connectDialog(std::move(hub), sessionId,
                       ConnectDialogState::Fields{.password = true,
                                                  .osAccount = true,
                                                  .canRememberAccount = canRememberAccount,
                                                  .osAccountDescTip = std::move(osAccountDescTip)});
}

// ---- two-factor code -------------------------------------------------------------------

TwoFaDialogState::TwoFaDialogState(HubRef hub, QUuid sessionId, bool offerTrust)
    : handle(std::make_shared<DialogHandle>()),
      hub_(std::move(hub)),
      sessionId_(sessionId),
      offerTrust_(offerTrust) {}

// The text is stored on every edit, but changed is sent only when readiness flips, which is what
// the OK button depends on. Further typing while the code stays unready therefore sends no signal.
void TwoFaDialogState::setCode(const QString& text) {
  code_ = text;
  const bool ready = common::isTwoFaReady(text);
  if (ready == ready_) return;
  ready_ = ready;
  Q_EMIT changed();
}

void TwoFaDialogState::setTrust(bool on) {
  trust_ = on;
  Q_EMIT changed();
}

void TwoFaDialogState::submit() {
  FFI* hub = hubOf(hub_);
  if (!hub) return;
  // The code is sent without surrounding blanks, together with the trust choice as it stands at
  // this moment.
  hub->send2FA(sessionId_, code_.trimmed(), trust_);
  handle->close();
  showLoadingClosing(hub->dialogManager(), QStringLiteral("Logging in..."));
}

// As with the password prompt, cancelling closes the tab, because the session cannot go on without
// the code.
void TwoFaDialogState::cancel() {
  handle->close();
  if (FFI* hub = hubOf(hub_)) closeConnection(hub->window());
}

void enter2FaDialog(FFI& hub, const QUuid& sessionId) {
  // The core decides for this session whether the dialog may offer to trust the device.
  const bool trust = hub.bind().sessionGetEnableTrustedDevices(sessionId);
  auto state = std::make_shared<TwoFaDialogState>(HubRef(&hub), sessionId, trust);
  auto dialog = std::make_shared<SessionDialog>();
  dialog->body = DialogBody::twoFa;
  dialog->dialogTitle = QStringLiteral("enter-2fa-title");
  dialog->state = state;
  dialog->handle = state->handle;
  const std::weak_ptr<TwoFaDialogState> weak = state;
  auto submit = [weak] {
    if (auto s = weak.lock()) s->submit();
  };
  DialogButton ok = filled("OK", submit);
  // Asked anew for the current state, so the button follows setCode(); once the state has gone it
  // reads as disabled.
  ok.enabled = [weak] {
    const auto s = weak.lock();
    return s && s->ready();
  };
  dialog->buttons = {outlined("Cancel",
                              [weak] {
                                if (auto s = weak.lock()) s->cancel();
                              }),
                     ok};
  dialog->onSubmit = submit;
  present(hub, std::move(dialog));
}

// ---- message-body dialogs ------------------------------------------------------------------

void wrongPasswordDialog(FFI& hub, const QUuid& sessionId, const QString& type,
                         const QString& title, const QString& text) {
  // Retry closes this notice and then starts the password prompt, which is a coroutine and so has
  // to be spawned. Cancel closes the notice and then the tab. The session id is copied into the
  // action because the reference ends with this call.
  auto dialog = messageDialog(type, title, text);
  const HubRef ref(&hub);
  auto retry = closeThen(dialog->handle, ref, [sessionId](FFI& owner) {
    bridge::spawn(enterPasswordDialog(HubRef(&owner), sessionId), "enterPasswordDialog");
  });
  dialog->buttons = {
      outlined("Cancel",
               closeThen(dialog->handle, ref, [](FFI& owner) { closeConnection(owner.window()); })),
      filled("Retry", retry)};
  dialog->onSubmit = retry;
  present(hub, std::move(dialog));
}

void showWaitAcceptDialog(FFI& hub, const QString& type, const QString& title,
                          const QString& text) {
  auto dialog = messageDialog(type, title, text);
  // Waiting needs no answer from the user, so the one button is the way out: it closes the tab.
  dialog->buttons = {outlined("Cancel", closingConnection(hub))};
  present(hub, std::move(dialog));
}

void showOnBlockDialog(FFI& hub, const QUuid& sessionId, const QString& type, const QString& title,
                       const QString& text) {
  auto& dialogs = sessionDialogs(hub.window());
  const QString sid = sessionTag(sessionId);
  // While this session already has its wait or request dialog open, the user is in the middle of
  // elevating and the block notice is dropped. The suffixes must stay equal to the tags set in
  // showWaitUacDialog and showRequestElevationDialog, or this check finds nothing.
  if (dialogs.existing(hub.dialogManager(), sid + QStringLiteral("-wait-uac")) ||
      dialogs.existing(hub.dialogManager(), sid + QStringLiteral("-request-elevation"))) {
    return;
  }
  bridge::WindowContext& window = hub.window();
  // The message and the tip are translated separately and then joined. A type containing "uac"
  // puts the tip on the next line; other types leave a blank line between them.
  const QString shown =
      common::translate(window, text) +
      (type.contains(QLatin1String("uac")) ? QStringLiteral("\n") : QStringLiteral("\n\n")) +
      common::translate(window, QStringLiteral("request_elevation_tip"));
  auto dialog = messageDialog(type, title, shown);
  // The tag joins session and type, so notices of different sessions or types have different tags.
  dialog->tag = sid + QLatin1Char('-') + type;
  dialog->replace = false;
  const HubRef ref(&hub);
  auto request = closeThen(dialog->handle, ref, [sessionId](FFI& owner) {
    showRequestElevationDialog(owner, sessionId);
  });
  // Wait only closes the notice and leaves the session as it is; the submit action is the
  // elevation request.
  dialog->buttons = {outlined("Wait", closeThen(dialog->handle, ref)),
                     filled("Request Elevation", request)};
  dialog->onSubmit = request;
  present(hub, std::move(dialog));
}

// ---- elevation -----------------------------------------------------------------------------

ElevationRequestState::ElevationRequestState(HubRef hub, QUuid sessionId)
    : handle(std::make_shared<DialogHandle>()), hub_(std::move(hub)), sessionId_(sessionId) {}

void ElevationRequestState::setChoice(const QString& choice) {
  // Choosing the same option again changes nothing, so views are not told.
  if (choice == choice_) return;
  choice_ = choice;
  Q_EMIT changed();
}

void ElevationRequestState::submit() {
  FFI* hub = hubOf(hub_);
  if (!hub) return;
  // The logon choice needs an account; any other choice asks for direct elevation and ignores the
  // account fields.
  if (choice_ == QLatin1String(kLogon)) {
    // The account goes as typed: a password may begin or end with blanks.
    if (username_.isEmpty()) {
      usernameError_ = kEmptyUsername;
      Q_EMIT changed();
      return;
    }
    // Checked only after the user name has passed, so one submit reports at most one new error,
    // the name's first.
    if (password_.isEmpty()) {
      passwordError_ = QStringLiteral("Empty Password");
      Q_EMIT changed();
      return;
    }
    bridge::spawn(hub->bind().sessionElevateWithLogon(sessionId_, username_, password_),
                  "elevate with logon");
  } else {
    bridge::spawn(hub->bind().sessionElevateDirect(sessionId_), "elevate direct");
  }
  // The request was only started, not awaited: the wait dialog replaces this one at once, before
  // the outcome is known.
  handle->close();
  showWaitUacDialog(*hub, sessionId_, QStringLiteral("wait-uac"));
}

void showRequestElevationDialog(FFI& hub, const QUuid& sessionId) {
  auto state = std::make_shared<ElevationRequestState>(HubRef(&hub), sessionId);
  auto dialog = std::make_shared<SessionDialog>();
  dialog->body = DialogBody::requestElevation;
  dialog->dialogTitle = QStringLiteral("Request Elevation");
  // showOnBlockDialog looks for this tag to see that a request is already open.
  dialog->tag = sessionTag(sessionId) + QStringLiteral("-request-elevation");
  dialog->state = state;
  dialog->handle = state->handle;
  const std::weak_ptr<ElevationRequestState> weak = state;
  auto submit = [weak] {
    if (auto s = weak.lock()) s->submit();
  };
  // Cancel closes just the dialog and keeps the connection, unlike Cancel in the password and
  // two-factor dialogs.
  dialog->buttons = {outlined("Cancel", closeThen(dialog->handle, HubRef(&hub)), "close"),
                     filled("OK", submit, "check")};
  dialog->onSubmit = submit;
  present(hub, std::move(dialog));
}

void showWaitUacDialog(FFI& hub, const QUuid& sessionId, const QString& type) {
  auto dialog = messageDialog(type, QStringLiteral("Wait"), QStringLiteral("wait_accept_uac_tip"));
  // The suffix is fixed whatever the type is, because showOnBlockDialog looks the dialog up by it.
  dialog->tag = sessionTag(sessionId) + QStringLiteral("-wait-uac");
  dialog->buttons = {filled("OK", closeThen(dialog->handle, HubRef(&hub)), "check")};
  present(hub, std::move(dialog));
}

void showElevationError(FFI& hub, const QUuid& sessionId, const QString& type, const QString& title,
                        const QString& text) {
  auto dialog = messageDialog(type, title, text);
  dialog->tag = sessionTag(sessionId) + QLatin1Char('-') + type;
  dialog->replace = false;
  const HubRef ref(&hub);
  // Retry goes back to the request dialog, where the choice and the account are entered afresh in
  // a new state.
  auto retry = closeThen(dialog->handle, ref,
                         [sessionId](FFI& owner) { showRequestElevationDialog(owner, sessionId); });
  dialog->buttons = {outlined("Cancel", closeThen(dialog->handle, ref))};
  if (text != QLatin1String("No permission")) dialog->buttons.push_back(filled("Retry", retry));
  dialog->onSubmit = retry;
  present(hub, std::move(dialog));
}

// ---- Windows sessions ------------------------------------------------------------------------

WindowsSessionsState::WindowsSessionsState(HubRef hub, QUuid sessionId, QStringList ids,
                                           QStringList names)
    : handle(std::make_shared<DialogHandle>()),
      hub_(std::move(hub)),
      sessionId_(sessionId),
      ids_(std::move(ids)),
      names_(std::move(names)),
      selected_(ids_.value(0)) {}

// The selection starts as the first id of the list, so connecting without touching it sends that
// one. The dialog closes even when the hub has gone and nothing can be sent.
void WindowsSessionsState::connect() {
  if (FFI* hub = hubOf(hub_)) {
    bridge::spawn(hub->bind().sessionSendSelectedSessionId(sessionId_, selected_),
                  "send selected session id");
  }
  handle->close();
}

namespace {

// The sessions' ids and names in list order; an unreadable list is printed
// and counts as empty.
std::pair<QStringList, QStringList> readSessions(const QString& json) {
  QStringList ids, names;
  std::string why;
  const auto root = zel::json::parse(json.toStdString(), &why);
  if (!root || !root->is_array()) {
    // The parser's reason is printed when the text is not JSON; valid JSON of another kind, such
    // as an object, is reported as "not a list".
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("Failed to parse the Windows sessions: ") +
               QString::fromStdString(root ? "not a list" : why);
    return {};
  }
  // A missing key, a value that is not a string or an entry that is not an object gives an empty
  // string instead of failing the whole list.
  auto text = [](const zel::json::Value& entry, const char* key) {
    const auto* v = entry.is_object() ? entry.find(key) : nullptr;
    return v && v->is_string() ? QString::fromStdString(v->as_string()) : QString();
  };
  // Both lists grow by one for every entry, readable or not, so the same index means the same
  // session in both. For example, [{"sid":"1","name":"A"},{"sid":"2"}] gives the ids "1", "2" and
  // the names "A" and an empty one.
  for (const auto& entry : root->as_array()) {
    ids << text(entry, "sid");
    names << text(entry, "name");
  }
  return {ids, names};
}

}  // namespace

void showWindowsSessionsDialog(FFI& hub, const QUuid& sessionId, const QString& title,
                               const QString& text, const QString& sessionsJson) {
  auto [ids, names] = readSessions(sessionsJson);
  // With nothing to choose from, no dialog appears; this covers an unreadable list as well as an
  // empty one.
  if (ids.isEmpty()) return;
  auto state = std::make_shared<WindowsSessionsState>(HubRef(&hub), sessionId, ids, names);
  auto dialog = messageDialog(QString(), title, text);
  dialog->body = DialogBody::windowsSessions;
  dialog->state = state;
  dialog->handle = state->handle;
  const std::weak_ptr<WindowsSessionsState> weak = state;
  dialog->buttons = {filled("Connect", [weak] {
    if (auto s = weak.lock()) s->connect();
  })};
  present(hub, std::move(dialog));
}

// ---- confirmations ---------------------------------------------------------------------------

void showRestartRemoteDevice(FFI& hub, const PeerInfo& peerInfo, const QString& peerId,
                             const QUuid& sessionId) {
  bridge::WindowContext& window = hub.window();
  // Only the question is translated; the device is added as it is. User "user" on host "pc" with
  // id 123 gives a second line "user@pc(123) ?".
  const QString text =
      common::translate(window, QStringLiteral("Are you sure you want to restart")) +
      QStringLiteral(" \n") + peerInfo.username + QLatin1Char('@') + peerInfo.hostname +
      QLatin1Char('(') + peerId + QStringLiteral(") ?");
  auto dialog = messageDialog(QString(), QString(), text);
  dialog->replace = false;
  dialog->dialogTitle = QStringLiteral("Restart remote device");
  dialog->titleIcon = QStringLiteral("warning");
  const HubRef ref(&hub);
  // The dialog closes before the restart is requested, and without a hub no request is sent.
  auto restart = closeThen(dialog->handle, ref, [sessionId](FFI& owner) {
    bridge::spawn(owner.bind().sessionRestartRemoteDevice(sessionId), "restart remote device");
  });
  dialog->buttons = {outlined("Cancel", closeThen(dialog->handle, ref), "close"),
                     filled("OK", restart, "check")};
  dialog->onSubmit = restart;
  present(hub, std::move(dialog));
}

namespace {

// The arguments are copies because the dialog that started this may be gone before the core
// answers. If the hub has already gone, nothing is switched and the tab stays.
Task<void> switchSides(HubRef hub, QUuid sessionId, QString peerId) {
  FFI* owner = hubOf(hub);
  if (!owner) co_return;
  // Taken before the wait, because owner must not be used after it.
  bridge::WindowContext* window = &owner->window();
  Task<void> switched = owner->bind().sessionSwitchSides(sessionId);
  co_await std::move(switched);
  // The window outlives its hubs: the tab closes even when its hub went meanwhile.
  closeConnection(*window, peerId);
}

}  // namespace

void showConfirmSwitchSidesDialog(FFI& hub, const QUuid& sessionId, const QString& peerId) {
  auto dialog = messageDialog(QStringLiteral("info"), QStringLiteral("Switch Sides"),
                              QStringLiteral("Please confirm if you want to share your desktop?"));
  dialog->replace = false;
  const HubRef ref(&hub);
  // The tab is closed by switchSides once the core's call has completed, not by the button itself.
  // Cancel closes only the dialog, so the session goes on unchanged.
  auto confirm = [ref, sessionId, peerId] {
    bridge::spawn(switchSides(ref, sessionId, peerId), "switch sides");
  };
  dialog->buttons = {outlined("Cancel", closeThen(dialog->handle, ref)), filled("OK", confirm)};
  dialog->onSubmit = confirm;
  present(hub, std::move(dialog));
}

}  // namespace tellmora::models
