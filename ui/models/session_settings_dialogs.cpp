/*
 * Builds the dialogs that edit a session's settings and sends the user's choices to the core. For
 * most of them a coroutine reads the current values, puts them into a state object that owns the
 * dialog's handle, and presents a dialog whose buttons call that state. The trackpad dialog takes
 * its value from the input model and needs no wait. The hub can go away during a wait, so the
 * coroutines look it up again afterwards and stop when it is gone. Writes are spawned, so a dialog
 * closes without waiting for the core's answer.
 */
#include "models/session_settings_dialogs.h"

#include "bridge/bridge_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/helpers.h"
#include "common/shared_state.h"
#include "models/model.h"
#include "models/overlay_dialog_manager.h"

namespace tellmora::models {

using bridge::Task;

namespace {

// Makes a button callback that closes the dialog and stores nothing. The weak reference keeps the
// callback from prolonging the handle's life; once the handle is gone, a press has no effect.
std::function<void()> closing(const std::shared_ptr<DialogHandle>& handle) {
  std::weak_ptr<DialogHandle> weak = handle;
  return [weak] {
    if (auto h = weak.lock()) h->close();
  };
}

// Binds a button to a method of the dialog's state. The dialog owns both the state and the
// callback, so the callback holds the state weakly instead of becoming a further owner.
template <class S>
std::function<void()> call(const std::shared_ptr<S>& state, void (S::*method)()) {
  std::weak_ptr<S> weak = state;
  return [weak, method] {
    // The locked pointer keeps the state alive until the method returns, so a method may still
    // read its members after handle->close(), as OsPasswordState does with closeCallback_.
    if (auto s = weak.lock()) ((*s).*method)();
  };
}

}  // namespace

// A value out of range becomes the default, not the nearest limit: 150 gives 50 when the upper
// limit is 100, but stays 150 when it is 2000.
int startingQuality(const std::optional<QList<qint32>>& stored, bool higherQualities) {
  const int upper = higherQualities ? 2000 : 100;
  // front() needs a non-empty list, so an empty list is treated like an absent one.
  const int quality = stored && !stored->isEmpty() ? stored->front() : kDefaultQuality;
  return quality < 10 || quality > upper ? kDefaultQuality : quality;
}

// The range is checked before the fraction is cut off: "59.9" gives 59, while "120.5" is out of
// range and gives 30.
int startingFps(const std::optional<QString>& stored) {
  bool ok = false;
  const double fps = stored ? stored->trimmed().toDouble(&ok) : 0;
  if (!ok || !(fps >= 5 && fps <= 120)) return kDefaultFps;
  return static_cast<int>(fps);
}

// ---- custom image quality ------------------------------------------------------------------

CustomQualityState::CustomQualityState(HubRef hub, QUuid sessionId, int quality, int fps,
                                       bool showFps, bool higherQualities)
    : handle(std::make_shared<DialogHandle>()),
      hub_(std::move(hub)),
      sessionId_(sessionId),
      quality_(quality),
      fps_(fps),
      showFps_(showFps),
      higherQualities_(higherQualities) {}

// The flags last as long as the state and are set only by values passed in, so a starting value
// never overwrites one the user chose. Starting from quality 50 with the frame rate shown, a call
// with only fps 60 sends 60 and then quality 50; a later close() sends quality 50 once more.
void CustomQualityState::setCustomValues(std::optional<double> quality, std::optional<double> fps) {
  auto text = [](const std::optional<double>& v) {
    return v ? QString::number(*v) : QStringLiteral("null");
  };
  qCInfo(bridge::lcBridge).noquote() << QStringLiteral("setCustomValues quality:") + text(quality) +
                                            QStringLiteral(", fps:") + text(fps);
  FFI* hub = hubOf(hub_);
  if (!hub) return;
  auto& core = hub->bind();
  if (quality) {
    qualitySent_ = true;
    // The cast drops the fraction, so 79.6 is sent as 79.
    bridge::spawn(core.sessionSetCustomImageQuality(sessionId_, static_cast<qint32>(*quality)),
                  "set custom quality");
  }
  if (fps) {
    fpsSent_ = true;
    bridge::spawn(core.sessionSetCustomFps(sessionId_, static_cast<qint32>(*fps)),
                  "set custom fps");
  }
  // Closing always leaves the session with a custom quality (and frame rate).
  if (!qualitySent_)
    bridge::spawn(core.sessionSetCustomImageQuality(sessionId_, quality_), "set custom quality");
  // Without the frame rate control no starting frame rate is sent, so the session's own setting is
  // left as it is.
  if (showFps_ && !fpsSent_)
    bridge::spawn(core.sessionSetCustomFps(sessionId_, fps_), "set custom fps");
}

// With both values absent, setCustomValues() only sends the starting values still owed. The handle
// is closed even when the hub is gone; dismissing the rest needs the hub for its window and dialog
// manager.
void CustomQualityState::close() {
  setCustomValues(std::nullopt, std::nullopt);
  handle->close();
  if (FFI* hub = hubOf(hub_)) sessionDialogs(hub->window()).dismissAll(hub->dialogManager());
}

// The arguments are taken by value because the coroutine still uses them after suspending, when a
// caller's variables may no longer exist.
Task<void> customImageQualityDialog(HubRef hub, QUuid sessionId, QString peerId) {
  FFI* owner = hubOf(hub);
  if (!owner) co_return;
  bridge::WindowContext& window = owner->window();
  bool direct = false;
  if (common::ConnectionTypeState::isRegistered(window, peerId)) {
    // An empty text means a direct connection. A peer without a registered type keeps false and is
    // treated as not direct.
    direct = common::ConnectionTypeState::find(window, peerId).direct().isEmpty();
  }
  Task<bool> usingPublic = owner->bind().mainIsUsingPublicServer();
  const bool isPublic = co_await std::move(usingPublic);
  owner = hubOf(hub);
  if (!owner) co_return;
  const QString version = owner->ffiModel->peerInfo().version;
  // On a public server without a direct connection, neither the frame rate nor qualities above 100
  // are offered, whatever the peer's version. Otherwise the version decides: 1.2.1 gets the frame
  // rate but stays at 100, and 1.2.2 gets both.
  const bool publicRelayed = isPublic && !direct;
  const bool showFps =
      !(publicRelayed || common::versionCmp(window, version, QStringLiteral("1.2.0")) < 0);
  const bool higher =
      !(publicRelayed || common::versionCmp(window, version, QStringLiteral("1.2.2")) < 0);
  Task<std::optional<QList<qint32>>> storedQuality =
      owner->bind().sessionGetCustomImageQuality(sessionId);
  const std::optional<QList<qint32>> quality = co_await std::move(storedQuality);
  owner = hubOf(hub);
  if (!owner) co_return;
  Task<std::optional<QString>> storedFps =
      owner->bind().sessionGetOption(sessionId, QStringLiteral("custom-fps"));
  const std::optional<QString> fps = co_await std::move(storedFps);
  owner = hubOf(hub);
  if (!owner) co_return;

  // The limit worked out above also applies to the stored quality, so a stored 1500 opens as 50
  // when higher qualities are not offered.
  auto state = std::make_shared<CustomQualityState>(
      hub, sessionId, startingQuality(quality, higher), startingFps(fps), showFps, higher);
  auto dialog = std::make_shared<SessionDialog>();
  dialog->body = DialogBody::customQuality;
  dialog->replace = false;
  dialog->dialogTitle = QStringLiteral("Custom Image Quality");
  dialog->state = state;
  dialog->handle = state->handle;
  // This is no cancel button: opening the dialog and closing it untouched still sends the starting
  // values.
  dialog->buttons = {DialogButton{
      QStringLiteral("Close"), false, {}, std::nullopt, call(state, &CustomQualityState::close)}};
  sessionDialogs(window).present(std::move(dialog), owner->dialogManager());
}

// ---- trackpad speed -------------------------------------------------------------------------

TrackpadSpeedState::TrackpadSpeedState(HubRef hub, QUuid sessionId, int start)
    : handle(std::make_shared<DialogHandle>()),
      hub_(std::move(hub)),
      sessionId_(sessionId),
      start_(start),
      value_(start) {}

namespace {

// Runs on its own copies of the value and session id, so it can finish after the dialog's state is
// gone.
Task<void> sendTrackpadSpeed(HubRef hub, QUuid sessionId, int value) {
  FFI* owner = hubOf(hub);
  if (!owner) co_return;
  Task<void> sent = owner->bind().sessionSetTrackpadSpeed(sessionId, value);
  co_await std::move(sent);
  // The input model is updated only after the core's call has finished, and only if the hub
  // survived the wait.
  if (FFI* still = hubOf(hub)) still->inputModel->updateTrackpadSpeed();
}

}  // namespace

void TrackpadSpeedState::close() {
  FFI* hub = hubOf(hub_);
  // A value out of range is dropped, not clamped, and an unchanged one is not sent. From a start
  // of 100, 250 is sent, while 100 and 1001 just close the dialog.
  if (hub && value_ >= kMinTrackpadSpeed && value_ <= kMaxTrackpadSpeed && value_ != start_) {
    bridge::spawn(sendTrackpadSpeed(hub_, sessionId_, value_), "set trackpad speed");
  }
  handle->close();
  if (hub) sessionDialogs(hub->window()).dismissAll(hub->dialogManager());
}

// Nothing here waits, so the hub reference stays usable throughout; the state keeps a HubRef
// because its close() runs later.
void trackpadSpeedDialog(FFI& hub, const QUuid& sessionId) {
  auto state = std::make_shared<TrackpadSpeedState>(
      HubRef(&hub), sessionId, hub.inputModel->trackpad().trackpadSpeedPercent());
  auto dialog = std::make_shared<SessionDialog>();
  dialog->body = DialogBody::trackpadSpeed;
  dialog->replace = false;
  dialog->dialogTitle = QStringLiteral("Trackpad speed");
  dialog->state = state;
  dialog->handle = state->handle;
  dialog->buttons = {DialogButton{
      QStringLiteral("Close"), false, {}, std::nullopt, call(state, &TrackpadSpeedState::close)}};
  sessionDialogs(hub.window()).present(std::move(dialog), hub.dialogManager());
}

// ---- OS password and account
// ---------------------------------------------------------------------

OsPasswordState::OsPasswordState(HubRef hub, QUuid sessionId, bool login, QString password,
                                 bool autoLogin, std::function<void()> closeCallback)
    : handle(std::make_shared<DialogHandle>()),
      hub_(std::move(hub)),
      sessionId_(sessionId),
      login_(login),
      password_(std::move(password)),
      autoLogin_(autoLogin),
      closeCallback_(std::move(closeCallback)) {}

// Storing and entering the password are separate steps. An empty password is still stored,
// replacing the old one, but is not entered at the peer; without login_ the password is only
// stored.
void OsPasswordState::submit() {
  if (FFI* hub = hubOf(hub_)) {
    auto& core = hub->bind();
    const QString trimmed = password_.trimmed();
    bridge::spawn(core.sessionPeerOption(sessionId_, QStringLiteral("os-password"), trimmed),
                  "store os-password");
    // An empty text stands for off, which is how showSetOSPassword() reads it back.
    bridge::spawn(core.sessionPeerOption(sessionId_, QStringLiteral("auto-login"),
                                         autoLogin_ ? QStringLiteral("Y") : QString()),
                  "store auto-login");
    if (!trimmed.isEmpty() && login_) {
      bridge::spawn(core.sessionInputOsPassword(sessionId_, trimmed), "session_input_os_password");
    }
  }
  handle->close();
  // Runs after the dialog is closed, and also when the hub is gone and nothing was stored.
  if (closeCallback_) closeCallback_();
}

// Stores nothing but still runs the callback, which therefore cannot tell a cancel from a submit.
void OsPasswordState::cancel() {
  handle->close();
  if (closeCallback_) closeCallback_();
}

Task<void> showSetOSPassword(HubRef hub, QUuid sessionId, bool login,
                             std::optional<QString> password, std::function<void()> closeCallback) {
  FFI* owner = hubOf(hub);
  if (!owner) co_return;
  // A password passed in wins over the stored one, even when it is empty; only an absent one is
  // read from the core.
  if (!password) {
    Task<std::optional<QString>> stored =
        owner->bind().sessionGetOption(sessionId, QStringLiteral("os-password"));
    const std::optional<QString> storedText = co_await std::move(stored);
    password = storedText.value_or(QString());
    owner = hubOf(hub);
    if (!owner) co_return;
  }
  Task<std::optional<QString>> autoLogin =
      owner->bind().sessionGetOption(sessionId, QStringLiteral("auto-login"));
  const std::optional<QString> autoLoginText = co_await std::move(autoLogin);
  owner = hubOf(hub);
  if (!owner) co_return;
  // Only an empty text turns it off; an absent value counts as on.
  const bool on = !autoLoginText || !autoLoginText->isEmpty();
  auto state = std::make_shared<OsPasswordState>(hub, sessionId, login, *password, on,
                                                 std::move(closeCallback));
  auto dialog = std::make_shared<SessionDialog>();
  dialog->body = DialogBody::osPassword;
  dialog->replace = false;
  dialog->dialogTitle = QStringLiteral("OS Password");
  dialog->titleIcon = QStringLiteral("password");
  dialog->state = state;
  dialog->handle = state->handle;
  // Cancel goes through the state instead of closing(), because closeCallback must run on this
  // path too.
  dialog->buttons = {DialogButton{QStringLiteral("Cancel"), true, QStringLiteral("close"),
                                  std::nullopt, call(state, &OsPasswordState::cancel)},
                     DialogButton{QStringLiteral("OK"), false, QStringLiteral("check"),
                                  std::nullopt, call(state, &OsPasswordState::submit)}};
  dialog->onSubmit = call(state, &OsPasswordState::submit);
  sessionDialogs(owner->window()).present(std::move(dialog), owner->dialogManager());
}

OsAccountState::OsAccountState(HubRef hub, QUuid sessionId, QString username, QString password)
    : handle(std::make_shared<DialogHandle>()),
      hub_(std::move(hub)),
      sessionId_(sessionId),
      username_(std::move(username)),
      password_(std::move(password)) {}

// The password goes under the same "os-password" key that the OS password dialog uses, so a change
// here shows up there. Empty fields are stored as empty texts, and nothing is entered at the peer.
void OsAccountState::submit() {
  if (FFI* hub = hubOf(hub_)) {
    auto& core = hub->bind();
    bridge::spawn(
        core.sessionPeerOption(sessionId_, QStringLiteral("os-username"), username_.trimmed()),
        "store os-username");
    bridge::spawn(
        core.sessionPeerOption(sessionId_, QStringLiteral("os-password"), password_.trimmed()),
        "store os-password");
  }
  handle->close();
}

// The two options are read one after the other, with a hub check after each wait. An option never
// stored shows as an empty field.
Task<void> showSetOSAccount(HubRef hub, QUuid sessionId) {
  FFI* owner = hubOf(hub);
  if (!owner) co_return;
  Task<std::optional<QString>> user =
      owner->bind().sessionGetOption(sessionId, QStringLiteral("os-username"));
  const std::optional<QString> userText = co_await std::move(user);
  const QString username = userText.value_or(QString());
  owner = hubOf(hub);
  if (!owner) co_return;
  Task<std::optional<QString>> pass =
      owner->bind().sessionGetOption(sessionId, QStringLiteral("os-password"));
  const std::optional<QString> passText = co_await std::move(pass);
  const QString password = passText.value_or(QString());
  owner = hubOf(hub);
  if (!owner) co_return;
  auto state = std::make_shared<OsAccountState>(hub, sessionId, username, password);
  auto dialog = std::make_shared<SessionDialog>();
  dialog->body = DialogBody::osAccount;
  dialog->replace = false;
  dialog->dialogTitle = QStringLiteral("OS Account");
  dialog->titleIcon = QStringLiteral("password");
  dialog->state = state;
  dialog->handle = state->handle;
  // There is no callback to run here, so closing the handle is enough and the edits are dropped
  // with the state.
  dialog->buttons = {DialogButton{QStringLiteral("Cancel"), true, QStringLiteral("close"),
                                  std::nullopt, closing(state->handle)},
                     DialogButton{QStringLiteral("OK"), false, QStringLiteral("check"),
                                  std::nullopt, call(state, &OsAccountState::submit)}};
  dialog->onSubmit = call(state, &OsAccountState::submit);
  sessionDialogs(owner->window()).present(std::move(dialog), owner->dialogManager());
}

}  // namespace tellmora::models
