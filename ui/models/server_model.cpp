/*
 * Mirrors the core's server state for one hub: connect status, id, password options and the list
 * of connected clients. A periodic tick reads the status, compares the client count with the core
 * when the window is the cm one, and starts a refresh of the password options; a mismatch in the
 * count rebuilds the client list. clients_ and the tabs are parallel, index for index, so they
 * have to be changed together and client ids have to be unique. The option setters write to the
 * core and leave the members to the next refresh. The hub can go away while a task is suspended,
 * so it is checked again before it is used after a wait.
 */
#include "models/server_model.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/option_rules.h"
#include "common/translate.h"
#include "json/reader.h"
#include "models/cm_window_hooks.h"
#include "models/event_fields.h"
#include "models/model.h"

#include <stdexcept>
#include <string>

namespace tellmora::models {

using bridge::Task;

namespace {

const QString kUsePermanentPassword = QStringLiteral("use-permanent-password");

// Translating needs the hub's window, so without a hub the untranslated text is used.
QString generating(QPointer<FFI>& hub) {
  const QString text = QStringLiteral("Generating ...");
  return hub ? common::translate(hub->window(), text) : text;
}

void log(const QString& line) {
  qCWarning(bridge::lcBridge).noquote() << QStringLiteral("[ServerModel] ") + line;
}

// A zero delay, then the window to the front unless it stays hidden.
Task<void> onTopAfterZeroDelay(QPointer<ServerModel> model, QPointer<FFI> hub) {
  if (!hub) co_return;
  Task<void> wait = hub->window().clock().delay(0);
  co_await std::move(wait);
  // Both pointers are checked again because either object may have been deleted during the wait.
  // hideCm is read here and not before the delay, so a change made meanwhile counts.
  if (!model || !hub || model->hideCm) co_return;
  Task<void> raise = cmWindowHooks(hub->window()).callWindowOnTop();
  co_await std::move(raise);
}

}  // namespace

zel::json::Value Client::toJson() const {
  using zel::json::Value;
  const auto text = [](const QString& s) { return Value::string(s.toStdString()); };
  return Value::object({
      {"id", Value::integer(id)},
      {"authorized", Value::boolean(authorized)},
      {"is_file_transfer", Value::boolean(isFileTransfer)},
      {"is_view_camera", Value::boolean(isViewCamera)},
      {"is_terminal", Value::boolean(isTerminal)},
      {"port_forward", text(portForward)},
      {"name", text(name)},
      {"peer_id", text(peerId)},
      {"keyboard", Value::boolean(keyboard)},
      {"clipboard", Value::boolean(clipboard)},
      {"audio", Value::boolean(audio)},
      {"file", Value::boolean(file)},
      {"restart", Value::boolean(restart)},
      {"recording", Value::boolean(recording)},
      {"block_input", Value::boolean(blockInput)},
      {"disconnected", Value::boolean(disconnected)},
      {"from_switch", Value::boolean(fromSwitch)},
      {"in_voice_call", Value::boolean(inVoiceCall)},
      {"incoming_voice_call", Value::boolean(incomingVoiceCall)},
  });
}

QString Client::toText() const { return writeJson(toJson()); }

// The order decides when several marks are set: a client with both isFileTransfer and a port
// forward is a file client. One with no mark is a remote client.
ClientType Client::type() const {
  if (isFileTransfer) return ClientType::file;
  if (isViewCamera) return ClientType::camera;
  if (isTerminal) return ClientType::terminal;
  if (!portForward.isEmpty()) return ClientType::portForward;
  return ClientType::remote;
}

QString getLoginDialogTag(int id) { return QStringLiteral("LOGIN") + QString::number(id); }

QString ClientTabs::selectedKey() const {
  const int index = selected();
  return index >= 0 && index < length() ? keyAt(index) : QString();
}

// The key is the id in decimal. A key already present is selected and not added twice, while a new
// one goes to the end and becomes the selected tab. onSelected is not called from here.
void ClientTabList::add(const std::shared_ptr<Client>& client) {
  const QString key = QString::number(client->id);
  const auto found = keys_.indexOf(key);
  if (found >= 0) {
    selected_ = static_cast<int>(found);
    return;
  }
  keys_ << key;
  selected_ = length() - 1;
}

void ClientTabList::remove(int index) {
  if (index < 0 || index >= length()) return;
  keys_.removeAt(index);
  // Pulls the selection back when it pointed past the end: with three tabs and the last selected,
  // removing index 2 leaves length 2 and selects 1. After the last tab is gone the index stays 0,
  // for which keyAt gives an empty string.
  if (selected_ >= length() && selected_ > 0) selected_ = length() - 1;
}

// The index is stored before the callback runs, so a callback that asks for the selected key gets
// the new one.
void ClientTabList::jumpTo(int index) {
  if (index < 0 || index >= length()) return;
  selected_ = index;
  if (onSelected) onSelected(keys_.at(index));
}

QString ClientTabList::keyAt(int index) const {
  return index >= 0 && index < length() ? keys_.at(index) : QString();
}

// Both fields show the placeholder until fetchID and updatePasswordModel put real values in.
ServerModel::ServerModel(QPointer<FFI> hub) : hub_(std::move(hub)) {
  const QString shown = generating(hub_);
  serverId_.setText(shown);
  serverPassword_.set(shown);
}

// Does nothing without a hub or while the periodic timer is running, so a repeated call adds no
// second timer. The zero-delay shot gives an early first tick instead of a wait of kTickMs.
void ServerModel::start() {
  if (!hub_ || periodic_.isActive()) return;
  auto& clock = hub_->window().clock();
  first_ =
      clock.singleShot(0, this, [this] { bridge::spawn(firstTick(), "server model first tick"); });
  periodic_ = clock.periodic(kTickMs, this, [this] { bridge::spawn(tick(), "server model tick"); });
}

Task<void> ServerModel::firstTick() {
  if (!hub_) co_return;
  Task<bool> synced = bridge::alive(this, hub_->bind().optionSynced());
  const bool ready = co_await std::move(synced);
  // A false answer skips this early tick; the periodic one runs regardless.
  if (!ready) co_return;
  Task<void> once = tick();
  co_await std::move(once);
}

// An empty or unknown value reads as both passwords. The member keeps the raw text, which
// updatePasswordModel compares with the raw option.
QString ServerModel::verificationMethod() const {
  if (verificationMethod_ == QLatin1String("use-temporary-password") ||
      verificationMethod_ == kUsePermanentPassword ||
      verificationMethod_ == QLatin1String("use-both-passwords")) {
    return verificationMethod_;
  }
  return QStringLiteral("use-both-passwords");
}

// Falls back to "6" in the same way, so a length that was never set shows as "6" while the member
// stays empty.
QString ServerModel::temporaryPasswordLength() const {
  if (temporaryPasswordLength_ == QLatin1String("6") ||
      temporaryPasswordLength_ == QLatin1String("8") ||
      temporaryPasswordLength_ == QLatin1String("10")) {
    return temporaryPasswordLength_;
  }
  return QStringLiteral("6");
}

Task<void> ServerModel::tick() {
  if (!hub_) co_return;
  Task<QString> call = bridge::alive(this, hub_->bind().mainGetConnectStatus());
  const QString text = co_await std::move(call);
  std::string error;
  const auto status = zel::json::parse(text.toStdString(), &error);
  const zel::json::Value* number =
      status && status->is_object() ? status->find("status_num") : nullptr;
  const auto value = number && number->is_integer() ? number->integer_as<int>() : std::nullopt;
  // The throw leaves the tick here, so a bad status also skips this round's client check and
  // password refresh.
  if (!value)
    throw std::runtime_error("connect status without an integer \"status_num\": " +
                             text.toStdString());
  if (*value != connectStatus_) {
    connectStatus_ = *value;
    Q_EMIT changed();
  }
  if (inCm()) {
    // Sends the number of clients held here. An empty answer is taken as a match, and an answer
    // with text leads to a full reload of the list.
    Task<std::optional<QString>> check =
        bridge::alive(this, hub_->bind().cmCheckClientsLength(clients_.size()));
    const std::optional<QString> answer = co_await std::move(check);
    if (!hub_) co_return;
    auto& hooks = cmWindowHooks(hub_->window());
    if (!answer) {
      if (!clients_.empty()) {
        emptyTickCount_ = 0;
        if (!hideCm) bridge::spawn(hooks.callShowCmWindow(), "show cm window");
      } else {
        bridge::spawn(hooks.callHideCmWindow(), "hide cm window");
        // The 13th empty tick in a row closes the window.
        if (emptyTickCount_++ == 12) hooks.callCloseWindow();
      }
    } else {
      log(QStringLiteral("clients not match!"));
      bridge::spawn(updateClientState(), "update client state");
    }
  }
  bridge::spawn(updatePasswordModel(), "update password model");
}

bool ServerModel::inCm() const {
  return hub_ && hub_->window().desktopType() == bridge::DesktopType::cm;
}

Task<void> ServerModel::fetchID() {
  if (!hub_) co_return;
  Task<QString> call = bridge::alive(this, hub_->bind().mainGetMyId());
  const QString id = co_await std::move(call);
  if (id != serverId_.id()) {
    serverId_.setId(id);
    Q_EMIT changed();
  }
}

// Reads the options one after another and then applies them, with one changed() for the whole
// pass. The window and bind references belong to the hub, which is why each wait is followed by a
// check of it.
Task<void> ServerModel::updatePasswordModel() {
  if (!hub_) co_return;
  auto& window = hub_->window();
  auto& bind = hub_->bind();
  Task<QString> passwordCall = bridge::alive(this, bind.mainGetTemporaryPassword());
  const QString temporaryPassword = co_await std::move(passwordCall);
  if (!hub_) co_return;
  Task<QString> methodCall =
      bridge::alive(this, bind.mainGetOption(QStringLiteral("verification-method")));
  const QString method = co_await std::move(methodCall);
  if (!hub_) co_return;
  Task<QString> lengthCall =
      bridge::alive(this, bind.mainGetOption(QStringLiteral("temporary-password-length")));
  const QString length = co_await std::move(lengthCall);
  if (!hub_) co_return;
  Task<QString> modeCall = bridge::alive(this, bind.mainGetOption(QStringLiteral("approve-mode")));
  const QString mode = co_await std::move(modeCall);
  if (!hub_) co_return;
  Task<bool> numericCall = bridge::alive(
      this, common::mainGetBoolOption(window, QStringLiteral("allow-numeric-one-time-password")));
  const bool numeric = co_await std::move(numericCall);
  if (!hub_) co_return;

  bool changedAny = false;
  // Has to be stored before the password is chosen below, which tests approveMode_. Stored later,
  // a switch to "click" would show its effect one pass late.
  if (mode != approveMode_) {
    approveMode_ = mode;
    changedAny = true;
  }
  Task<bool> stoppedCall =
      bridge::alive(this, common::mainGetBoolOption(window, QStringLiteral("stop-service")));
  const bool stopped = co_await std::move(stoppedCall);
  if (!hub_) co_return;

  const QString before = serverPassword_.value();
  // A dash stands in when a one-time password is of no use: the service is stopped, the permanent
  // password alone is accepted, or approval is by click. Otherwise an empty password from the core
  // leaves the shown text as it is.
  if (stopped || method == kUsePermanentPassword || approveMode_ == QLatin1String("click")) {
    serverPassword_.set(QStringLiteral("-"));
  } else if (!temporaryPassword.isEmpty() && temporaryPassword != serverPassword_.value()) {
    serverPassword_.set(temporaryPassword);
  }
  if (serverPassword_.value() != before) changedAny = true;
  if (method != verificationMethod_) {
    verificationMethod_ = method;
    changedAny = true;
  }
  if (length != temporaryPasswordLength_) {
    // A new length makes the core renew the password; the first read does
    // not. A length never set reads empty, so its first choice renews too.
    if (passwordLengthRead_)
      bridge::spawn(bind.mainUpdateTemporaryPassword(), "update temporary password");
    temporaryPasswordLength_ = length;
    changedAny = true;
  }
  // Has to follow the length check. Set earlier, the first read of a stored "8" would count as a
  // new choice and renew the password.
  passwordLengthRead_ = true;
  if (numeric != allowNumericOneTimePassword_) {
    allowNumericOneTimePassword_ = numeric;
    changedAny = true;
  }
  if (changedAny) Q_EMIT changed();
}

// Like the other setters, it writes the option and touches no member. The new value and its
// changed() come with the next updatePasswordModel, which each completed tick starts.
Task<void> ServerModel::setApproveMode(QString mode) {
  if (!hub_) co_return;
  Task<void> write = hub_->bind().mainSetOption(QStringLiteral("approve-mode"), mode);
  co_await std::move(write);
}

Task<void> ServerModel::setVerificationMethod(QString method) {
  if (!hub_) co_return;
  Task<void> write = hub_->bind().mainSetOption(QStringLiteral("verification-method"), method);
  co_await std::move(write);
}

Task<void> ServerModel::setTemporaryPasswordLength(QString length) {
  if (!hub_) co_return;
  Task<void> write =
      hub_->bind().mainSetOption(QStringLiteral("temporary-password-length"), length);
  co_await std::move(write);
}

// Inverts the value last read by updatePasswordModel, so the result is the opposite of what the
// model currently shows.
Task<void> ServerModel::switchAllowNumericOneTimePassword() {
  if (!hub_) co_return;
  Task<void> write =
      common::mainSetBoolOption(hub_->window(), QStringLiteral("allow-numeric-one-time-password"),
                                !allowNumericOneTimePassword_);
  co_await std::move(write);
}

// Null for an unknown id. The shared pointer keeps the client alive for the caller even if the
// list is rebuilt.
std::shared_ptr<Client> ServerModel::clientById(int id) const {
  const int index = indexOf(id);
  return index < 0 ? nullptr : clients_[static_cast<std::size_t>(index)];
}

int ServerModel::indexOf(int id) const {
  for (std::size_t i = 0; i < clients_.size(); ++i) {
    if (clients_[i]->id == id) return static_cast<int>(i);
  }
  return -1;
}

// Takes ownership and fills the new tabs from the clients in list order, which keeps the indices
// parallel. The tabs must be non-null and are expected to be empty.
void ServerModel::setTabs(std::unique_ptr<ClientTabs> tabs) {
  tabs_ = std::move(tabs);
  for (const auto& client : clients_) tabs_->add(client);
}

// Erases the same index from both lists; an index out of range changes neither.
void ServerModel::removeAt(int index) {
  if (index < 0 || index >= static_cast<int>(clients_.size())) return;
  clients_.erase(clients_.begin() + index);
  tabs_->remove(index);
}

// The caller has already put the client into clients_, in the same order, so this adds the tab
// alone.
void ServerModel::addTab(const std::shared_ptr<Client>& client) {
  tabs_->add(client);
  bridge::spawn(onTopAfterZeroDelay(this, hub_), "window on top");
  if (client->authorized && hub_) {
    // Started for a client that is already authorized; one still waiting for an answer starts no
    // minimise timer. hideCm is tested when the timer fires, not now.
    cmHiddenTimer_ = hub_->window().clock().singleShot(kCmHiddenMs, this, [this] {
      if (!hideCm && hub_) cmWindowHooks(hub_->window()).callMinimizeWindow();
      cmHiddenTimer_ = bridge::TimerHandle();
    });
  }
  if (hub_) hub_->chatModel->updateConnIdOfKey(MessageKey{client->peerId, client->id});
}

void ServerModel::setShowElevation(bool show) {
  if (show == showElevation_) return;
  showElevation_ = show;
  Q_EMIT changed();
}

// Copies just the two voice-call flags into the existing client, so its other fields keep their
// values whatever the event holds. An unknown id is ignored, and an event that cannot be decoded
// is logged.
void ServerModel::updateVoiceCallState(const bridge::EventMap& event) {
  try {
    const auto update = Client::fromText(requireText(event, "client"));
    const auto client = clientById(update->id);
    if (!client) return;
    client->inVoiceCall = update->inVoiceCall;
    client->incomingVoiceCall = update->incomingVoiceCall;
    if (client->incomingVoiceCall) bridge::spawn(onTopAfterZeroDelay(this, hub_), "window on top");
    Q_EMIT changed();
  } catch (const std::exception& error) {
    log(QStringLiteral("updateVoiceCallState failed: ") + QString::fromUtf8(error.what()));
  }
}

// The listener is registered before the service starts, so events sent once it runs find it in
// place. The client list is read last.
Task<void> ServerModel::startService() {
  Q_EMIT changed();
  if (!hub_) co_return;
  Task<void> listen =
      bridge::alive(this, hub_->ffiModel->updateEventListener(hub_->sessionId(), QString()));
  co_await std::move(listen);
  if (!hub_) co_return;
  Task<void> started = bridge::alive(this, hub_->bind().mainStartService());
  co_await std::move(started);
  Task<void> update = updateClientState();
  co_await std::move(update);
}

Task<void> ServerModel::updateClientState() {
  if (!hub_) co_return;
  Task<QString> call = bridge::alive(this, hub_->bind().cmGetClientsState());
  const QString text = co_await std::move(call);
  std::string error;
  const auto list = zel::json::parse(text.toStdString(), &error);
  // Checked before anything is cleared, so an undecodable answer leaves the present clients and
  // tabs untouched. Text that parses but is no list has no parser error, so a description is put
  // in its place.
  if (!list || !list->is_array()) {
    if (list) error = "not a list but " + zel::json::describe(*list);
    log(QStringLiteral("Failed to decode clientsJson: '") + text + QStringLiteral("', error ") +
        QString::fromStdString(error));
    co_return;
  }
  const std::size_t before = clients_.size();
  // There is no wait between this clearing and the last addTab, so no other task on the loop sees
  // a half-built list.
  clients_.clear();
  tabs_->clear();
  for (const auto& element : list->as_array()) {
    // Caught per element, so one bad entry is logged and skipped while the rest still load.
    try {
      auto client = Client::fromJson(element);
      clients_.push_back(client);
      addTab(client);
    } catch (const std::exception& failure) {
      log(QStringLiteral("Failed to decode clientJson '") + writeJson(element) +
          QStringLiteral("', error ") + QString::fromUtf8(failure.what()));
    }
  }
  if (inCm()) {
    auto& hooks = cmWindowHooks(hub_->window());
    // An empty list hides the window whatever hideCm says; hideCm just prevents it from being
    // shown.
    if (clients_.empty()) {
      bridge::spawn(hooks.callHideCmWindow(), "hide cm window");
    } else if (!hideCm) {
      bridge::spawn(hooks.callShowCmWindow(), "show cm window");
    }
  }
  if (clients_.size() != before) Q_EMIT changed();
}

// The answer goes to the core without waiting for it, and the local state changes at once: an
// accepted client is marked authorized, a refused one leaves the list with its tab.
void ServerModel::sendLoginResponse(const std::shared_ptr<Client>& client, bool accepted) {
  if (!hub_ || !client) return;
  bridge::spawn(hub_->bind().cmLoginRes(client->id, accepted), "cm_login_res");
  if (accepted) {
    client->authorized = true;
    Q_EMIT changed();
    return;
  }
  for (std::size_t i = 0; i < clients_.size(); ++i) {
    // Matches the object and not the id, so a client replaced by a rebuild in the meantime is not
    // removed. The loop has to stop after the removal, as the indices have shifted.
    if (clients_[i] == client) {
      removeAt(static_cast<int>(i));
      break;
    }
  }
}

void ServerModel::jumpTo(int id) {
  const int index = indexOf(id);
  if (index >= 0) tabs_->jumpTo(index);
}

Task<void> ServerModel::closeAll() {
  if (!hub_) co_return;
  // All the close tasks are made before the first wait, because clients_ may change while a task
  // is suspended and iterating it across waits would then be invalid. The lists are emptied after
  // the last close has finished.
  std::vector<Task<void>> closing;
  for (const auto& client : clients_)
    closing.push_back(bridge::alive(this, hub_->bind().cmCloseConnection(client->id)));
  for (auto& task : closing) {
    co_await std::move(task);
  }
  clients_.clear();
  tabs_->clear();
}

}  // namespace tellmora::models
