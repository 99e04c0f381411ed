/*
 * Holds the logic behind the login dialogs: the password login, the entry of each provider and the
 * check of a verification code. The login and its providers share `curOP`, which is empty when
 * idle, holds kPasswordOp during a password login and a provider's name during that provider's
 * login; the enabled and running tests all derive from it. Steps that need the core or the server
 * are coroutines that write their outcome into observables for the views to draw. A successful
 * password login or verification stores the token first and then calls its close callback with
 * true.
 */
#include "common/widgets/login/login_flow.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/core_http.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/helpers.h"
#include "common/translate.h"
#include "common/web_link.h"
#include "models/user_model.h"
#include "utils/http_service.h"

#include "json/reader.h"

#include <QPointer>

#include <stdexcept>

namespace tellmora::common {

namespace {

using zel::json::Value;

// Names are in lower case because providerIconPath lowers its input before comparing. An entry
// here needs a matching assets/auth-<name>.svg.
const char* const kProvidersWithIcons[] = {"github", "gitlab",   "google", "apple",
                                           "okta",   "facebook", "azure",  "auth0"};

// The text the login and verification show for a failure.
QString failureText(bridge::WindowContext& ctx, const std::exception_ptr& error) {
  // Rethrowing is how the stored exception gets its type back. A RequestException carries a text
  // of its own, which is translated; everything else is described behind a fixed prefix.
  try {
    std::rethrow_exception(error);
  } catch (const utils::RequestException& e) {
    return translate(ctx, e.error());
  } catch (...) {
    return QStringLiteral("Unknown Error: ") + bridge::describe_error(error);
  }
}

}  // namespace

QString providerLabel(const QString& name) {
  const QString lower = name.toLower();
  if (lower == QLatin1String("github")) return QStringLiteral("GitHub");
  if (lower == QLatin1String("gitlab")) return QStringLiteral("GitLab");
  return toCapitalized(name);
}

// "GitHub" gives assets/auth-github.svg; a name outside the list gives the default picture, so the
// result is never empty.
QString providerIconPath(const QString& name) {
  const QString lower = name.toLower();
  for (const char* known : kProvidersWithIcons) {
    if (lower == QLatin1String(known)) return QStringLiteral("assets/auth-%1.svg").arg(lower);
  }
  return QStringLiteral("assets/auth-default.svg");
}

// ---- login ----------------------------------------------------------------

LoginFlow::LoginFlow(bridge::WindowContext& ctx, models::UserModel& user) : ctx_(ctx), user_(user) {
  // Starts with the name of the locally stored user, if there is one. The type is tested because
  // the stored JSON may hold something other than a string.
  if (const auto info = models::UserModel::getLocalUserInfo(ctx)) {
    if (const Value* name = info->find("name"); name && name->is_string())
      username = QString::fromStdString(name->as_string());
  }
}

void LoginFlow::setUsername(const QString& text) {
  username = text;
  // Typing removes the old message; the test avoids a change signal on each key when there is
  // none.
  if (usernameMsg.value()) usernameMsg.set(std::nullopt);
}

void LoginFlow::setPassword(const QString& text) {
  password = text;
  if (passwordMsg.value()) passwordMsg.set(std::nullopt);
}

// The password login does not count as blocking itself; only a running provider makes this false.
bool LoginFlow::loginEnabled() const {
  return curOP.value().isEmpty() || curOP.value() == QLatin1String(kPasswordOp);
}

bridge::Task<void> LoginFlow::loadOptions() {
  bridge::Task<std::vector<Value>> query =
      bridge::alive(this, models::UserModel::queryOidcLoginOptions(ctx_));
  const std::vector<Value> options = co_await std::move(query);
  QList<ConfigOP> ops;
  for (const Value& option : options) {
    // The try is inside the loop, so one option that cannot be read costs only its own button and
    // the rest still appear.
    try {
      ops.append(ConfigOP::fromJson(option));
    } catch (const std::exception& e) {
      qCWarning(bridge::lcBridge).noquote()
          << QStringLiteral("[LoginFlow] Skipped a provider: ") + QString::fromUtf8(e.what());
    }
  }
  // Set once after the loop, because each change makes the view rebuild its whole provider list.
  oidcOptions.set(ops);
}

void LoginFlow::onCross() {
  isInProgress.set(false);
  if (close) close(false);
}

bridge::Task<void> LoginFlow::onLogin() {
  // The checks run before any state is set and stop at the first gap, so with both fields empty
  // only the user name is reported.
  if (username.isEmpty()) {
    usernameMsg.set(translate(ctx_, QStringLiteral("Username missed")));
    co_return;
  }
  if (password.isEmpty()) {
    passwordMsg.set(translate(ctx_, QStringLiteral("Password missed")));
    co_return;
  }
  // From here the provider buttons are disabled, until the operation is cleared at the end of this
  // method.
  curOP.set(QString::fromLatin1(kPasswordOp));
  isInProgress.set(true);
  LoginRequest request;
  request.username = username;
  request.password = password;
  request.type = QStringLiteral("account");
  std::exception_ptr failed;
  // A failure of the core's answers ends the login as one of the server's.
  try {
    bridge::Task<QString> idTask = bridge::alive(this, ctx_.bind().mainGetMyId());
    request.id = co_await std::move(idTask);
    bridge::Task<QString> uuidTask = bridge::alive(this, ctx_.bind().mainGetUuid());
    request.uuid = co_await std::move(uuidTask);
    bridge::Task<LoginResponse> login = bridge::alive(this, user_.login(std::move(request)));
    LoginResponse response = co_await std::move(login);
    // This wait includes the verification dialog when the server asks for a code, so the operation
    // stays set, and the providers stay disabled, until that dialog is closed.
    bridge::Task<void> handled =
        bridge::alive(this, handleLoginResponse(std::move(response), true, close));
    co_await std::move(handled);
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) passwordMsg.set(failureText(ctx_, failed));
  // Reached after success and failure alike, since the catch above keeps the exception instead of
  // letting it leave the method.
  curOP.set(QString());
  isInProgress.set(false);
}

bridge::Task<void> LoginFlow::handleLoginResponse(LoginResponse response, bool storeIfAccessToken,
                                                  std::function<void(bool)> closer) {
  bridge::WindowContext& ctx = ctx_;
  // A response without a type becomes an empty string, matches neither case below and ends as a
  // bad response.
  const QString type = response.type.value_or(QString());
  if (type == QLatin1String("access_token")) {
    if (!response.access_token) co_return;
    if (storeIfAccessToken) {
      // Token and user are both written before the closer runs, because loginDialog updates the
      // other models as soon as the dialog has closed.
      bridge::Task<void> token = bridge::alive(
          this,
          ctx.bind().mainSetLocalOption(QStringLiteral("access_token"), *response.access_token));
      co_await std::move(token);
      const QString info = response.user ? response.user->toJsonText() : QStringLiteral("{}");
      bridge::Task<void> stored =
          bridge::alive(this, ctx.bind().mainSetLocalOption(QStringLiteral("user_info"), info));
      co_await std::move(stored);
    }
    if (closer) closer(true);
    co_return;
  }
  if (type == QLatin1String("email_check")) {
    // Without a tfa type the e-mail check is assumed. "email_check" opens the e-mail code field
    // and "tfa_check" the authenticator field; any other value is refused before a dialog opens.
    const QString tfa = response.tfa_type.value_or(QStringLiteral("email_check"));
    if (tfa != QLatin1String("email_check") && tfa != QLatin1String("tfa_check")) {
      passwordMsg.set(QStringLiteral("Failed, bad tfa type from server"));
      co_return;
    }
    // The bar stops here, because the login now waits for the user and not for the server.
    isInProgress.set(false);
    if (!showVerification) co_return;
    bridge::Task<std::optional<bool>> verified = bridge::alive(
        this,
        showVerification(response.user, response.secret, tfa == QLatin1String("email_check")));
    const std::optional<bool> result = co_await std::move(verified);
    // A verified login is a finished login: the dialog ends with true.
    if (result == true && closer) closer(true);
    co_return;
  }
  passwordMsg.set(QStringLiteral("Failed, bad response from server"));
}

// ---- provider entry ------------------------------------------------------------

ProviderEntry::ProviderEntry(bridge::WindowContext& ctx, LoginFlow& flow, ConfigOP op)
    : ctx_(ctx), flow_(flow), op_(std::move(op)) {}

// The provider's name doubles as the operation's key, so two providers of the same name would both
// count as running.
bool ProviderEntry::running() const { return flow_.curOP.value() == op_.name; }

// A running provider stays enabled; it is the others that are greyed out.
bool ProviderEntry::enabled() const { return flow_.curOP.value().isEmpty() || running(); }

bool ProviderEntry::statusShown() const { return !failedMsg.value().isEmpty() || running(); }

void ProviderEntry::stop() { poll_.cancel(); }

bridge::Task<void> ProviderEntry::press() {
  // What an earlier attempt left is cleared before the operation is set, so the view does not show
  // an old failure beside the new run.
  stateMsg.set(QString());
  failedMsg.set(QString());
  url_.clear();
  flow_.curOP.set(op_.name);
  bridge::Task<void> started = bridge::alive(this, ctx_.bind().mainAccountAuth(op_.name, true));
  co_await std::move(started);
  // Polling begins only once the core has accepted the start. The handle is kept in a member so
  // that stop() can end it.
  poll_ = ctx_.clock().periodic(kPollMs, this,
                                [this] { bridge::spawn(pollOnce(), "account auth result"); });
}

bridge::Task<void> ProviderEntry::pollOnce() {
  bridge::Task<QString> result = bridge::alive(this, ctx_.bind().mainAccountAuthResult());
  const QString text = co_await std::move(result);
  onAnswer(text);
}

void ProviderEntry::cancel() {
  // The operation is cleared at once, which frees the other buttons without waiting for the core;
  // the core's own cancel is started last and not awaited.
  flow_.curOP.set(QString());
  stop();
  stateMsg.set(QString());
  failedMsg.set(QString());
  url_.clear();
  bridge::spawn(ctx_.bind().mainAccountAuthCancel(), "cancel the provider login");
}

// ---- verification -------------------------------------------------------------

VerificationFlow::VerificationFlow(bridge::WindowContext& ctx, models::UserModel& user,
                                   std::optional<UserPayload> payload,
                                   std::optional<QString> secret, bool isEmail)
    : ctx_(ctx),
      user_(user),
      payload_(std::move(payload)),
      secret_(std::move(secret)),
      isEmail_(isEmail) {}

// Six characters are required in both cases, but only an authenticator code must be all digits:
// "12a456" is complete for e-mail and not for the authenticator.
bool VerificationFlow::complete(const QString& code) const {
  if (code.size() != 6) return false;
  if (isEmail_) return true;
  for (const QChar c : code) {
    if (!c.isDigit()) return false;
  }
  return true;
}

bridge::Task<void> VerificationFlow::verify(QString code) {
  // The view can call this from typing, Enter and the button for the same code; the flag lets the
  // first call through and drops the rest.
  if (inProgress.value()) co_return;
  inProgress.set(true);
  LoginRequest request;
  if (payload_) request.username = payload_->name;
  request.verificationCode = code;
  // An authenticator code is sent in both fields, an e-mail code in the first one only.
  if (!isEmail_) request.tfaCode = code;
  request.secret = secret_;
  request.type = QStringLiteral("email_code");
  std::exception_ptr failed;
  try {
    bridge::Task<QString> idTask = bridge::alive(this, ctx_.bind().mainGetMyId());
    request.id = co_await std::move(idTask);
    bridge::Task<QString> uuidTask = bridge::alive(this, ctx_.bind().mainGetUuid());
    request.uuid = co_await std::move(uuidTask);
    bridge::Task<LoginResponse> login = bridge::alive(this, user_.login(std::move(request)));
    const LoginResponse response = co_await std::move(login);
    if (response.type == QStringLiteral("access_token")) {
      if (response.access_token) {
        bridge::Task<void> stored = bridge::alive(
            this,
            ctx_.bind().mainSetLocalOption(QStringLiteral("access_token"), *response.access_token));
        co_await std::move(stored);
        // Marked before closing, so that the end of this method leaves the progress flag set.
        closed_ = true;
        if (close) close(true);
      }
    } else {
      error.set(QStringLiteral("Failed, bad response from server"));
    }
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) error.set(failureText(ctx_, failed));
  // After a success the flag stays true, so a late Enter cannot send the used code again; after a
  // failure it is reset and the user can retry.
  if (!closed_) inProgress.set(false);
}

}  // namespace tellmora::common
