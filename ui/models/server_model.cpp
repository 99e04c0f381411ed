#include "models/server_model.h"

#include "bridge/bridge_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/option_rules.h"
#include "common/translate.h"
#include "json/reader.h"
#include "models/model.h"

#include <stdexcept>

namespace tellmora::models {

using bridge::Task;

namespace {

const QString kUsePermanentPassword = QStringLiteral("use-permanent-password");

QString generating(QPointer<FFI>& hub) {
  const QString text = QStringLiteral("Generating ...");
  return hub ? common::translate(hub->window(), text) : text;
}

}  // namespace

ServerModel::ServerModel(QPointer<FFI> hub) : hub_(std::move(hub)) {
  const QString shown = generating(hub_);
  serverId_.setText(shown);
  serverPassword_.set(shown);
}

void ServerModel::start() {
  if (!hub_ || periodic_.isActive()) return;
  auto& clock = hub_->window().clock();
  first_ = clock.singleShot(0, this, [this] { bridge::spawn(firstTick(), "server model first tick"); });
  periodic_ = clock.periodic(kTickMs, this, [this] { bridge::spawn(tick(), "server model tick"); });
}

Task<void> ServerModel::firstTick() {
  const QPointer<ServerModel> self(this);
  if (!hub_) co_return;
  Task<bool> synced = hub_->bind().optionSynced();
  const bool ready = co_await std::move(synced);
  if (!self || !ready) co_return;
  Task<void> once = tick();
  co_await std::move(once);
}

QString ServerModel::verificationMethod() const {
  if (verificationMethod_ == QLatin1String("use-temporary-password") || verificationMethod_ == kUsePermanentPassword ||
      verificationMethod_ == QLatin1String("use-both-passwords")) {
    return verificationMethod_;
  }
  return QStringLiteral("use-both-passwords");
}

QString ServerModel::temporaryPasswordLength() const {
  if (temporaryPasswordLength_ == QLatin1String("6") || temporaryPasswordLength_ == QLatin1String("8") ||
      temporaryPasswordLength_ == QLatin1String("10")) {
    return temporaryPasswordLength_;
  }
  return QStringLiteral("6");
}

Task<void> ServerModel::tick() {
  const QPointer<ServerModel> self(this);
  if (!hub_) co_return;
  Task<QString> call = hub_->bind().mainGetConnectStatus();
  const QString text = co_await std::move(call);
  if (!self) co_return;
  std::string error;
  const auto status = zel::json::parse(text.toStdString(), &error);
  const zel::json::Value* number = status && status->is_object() ? status->find("status_num") : nullptr;
  const auto value = number && number->is_integer() ? number->integer_as<int>() : std::nullopt;
  if (!value) throw std::runtime_error("connect status without an integer \"status_num\": " + text.toStdString());
  if (*value != connectStatus_) {
    connectStatus_ = *value;
    Q_EMIT changed();
  }
  bridge::spawn(updatePasswordModel(), "update password model");
}

Task<void> ServerModel::fetchID() {
  const QPointer<ServerModel> self(this);
  if (!hub_) co_return;
  Task<QString> call = hub_->bind().mainGetMyId();
  const QString id = co_await std::move(call);
  if (!self) co_return;
  if (id != serverId_.id()) {
    serverId_.setId(id);
    Q_EMIT changed();
  }
}

Task<void> ServerModel::updatePasswordModel() {
  const QPointer<ServerModel> self(this);
  if (!hub_) co_return;
  auto& window = hub_->window();
  auto& bind = hub_->bind();
  Task<QString> passwordCall = bind.mainGetTemporaryPassword();
  const QString temporaryPassword = co_await std::move(passwordCall);
  if (!self || !hub_) co_return;
  Task<QString> methodCall = bind.mainGetOption(QStringLiteral("verification-method"));
  const QString method = co_await std::move(methodCall);
  if (!self || !hub_) co_return;
  Task<QString> lengthCall = bind.mainGetOption(QStringLiteral("temporary-password-length"));
  const QString length = co_await std::move(lengthCall);
  if (!self || !hub_) co_return;
  Task<QString> modeCall = bind.mainGetOption(QStringLiteral("approve-mode"));
  const QString mode = co_await std::move(modeCall);
  if (!self || !hub_) co_return;
  Task<bool> numericCall = common::mainGetBoolOption(window, QStringLiteral("allow-numeric-one-time-password"));
  const bool numeric = co_await std::move(numericCall);
  if (!self || !hub_) co_return;

  bool changedAny = false;
  if (mode != approveMode_) {
    approveMode_ = mode;
    changedAny = true;
  }
  Task<bool> stoppedCall = common::mainGetBoolOption(window, QStringLiteral("stop-service"));
  const bool stopped = co_await std::move(stoppedCall);
  if (!self || !hub_) co_return;

  const QString before = serverPassword_.value();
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
    // A new length makes the core renew the password; the first read does not.
    if (!temporaryPasswordLength_.isEmpty()) bridge::spawn(bind.mainUpdateTemporaryPassword(), "update temporary password");
    temporaryPasswordLength_ = length;
    changedAny = true;
  }
  if (numeric != allowNumericOneTimePassword_) {
    allowNumericOneTimePassword_ = numeric;
    changedAny = true;
  }
  if (changedAny) Q_EMIT changed();
}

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
  Task<void> write = hub_->bind().mainSetOption(QStringLiteral("temporary-password-length"), length);
  co_await std::move(write);
}

Task<void> ServerModel::switchAllowNumericOneTimePassword() {
  if (!hub_) co_return;
  Task<void> write = common::mainSetBoolOption(hub_->window(), QStringLiteral("allow-numeric-one-time-password"),
                                               !allowNumericOneTimePassword_);
  co_await std::move(write);
}

void ServerModel::addConnection(const bridge::EventMap& event) {
  recordPending(hub_, QStringLiteral("ServerModel.addConnection"), {}, event);
}
void ServerModel::onClientRemove(const bridge::EventMap& event) {
  recordPending(hub_, QStringLiteral("ServerModel.onClientRemove"), {}, event);
}
void ServerModel::setShowElevation(bool show) {
  recordPending(hub_, QStringLiteral("ServerModel.setShowElevation"), {show ? QStringLiteral("true") : QStringLiteral("false")});
}
void ServerModel::updateVoiceCallState(const bridge::EventMap& event) {
  recordPending(hub_, QStringLiteral("ServerModel.updateVoiceCallState"), {}, event);
}


}  // namespace tellmora::models
