/*
 * Keeps a window's account state in step with the account server. A refresh shows the stored user
 * first, then lets the server's answer replace it or log it out, and finally has the global hub's
 * address book and groups pull. A login posts the credentials and, on a complete answer, takes the
 * user over by the same path as the refresh. Awaited calls made for a model are wrapped in alive
 * or aliveOr, because the model can be destroyed while a coroutine is suspended; the static
 * methods use only the window, which outlives it.
 */
#include "models/user_model.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/core_http.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/helpers.h"
#include "models/model.h"
#include "utils/http_service.h"

#include "json/reader.h"

#include <QPointer>

#include <stdexcept>

namespace tellmora::models {

namespace {

// Thrown into the refresh when the model went during its request.
struct ModelGone {};

using zel::json::Value;

// The window's one current-user request in flight.
struct RefreshState {
  // Lives in the window's slot and not in a model, so it can still be cleared after the model that
  // set it has gone.
  bool busy = false;
};

// Writes the line as given, so text that may hold answer data has to be masked by the caller.
void log(const QString& line) {
  qCWarning(bridge::lcBridge).noquote() << QStringLiteral("[UserModel] ") + line;
}

QString option(bridge::WindowContext& ctx, const char* key) {
  return ctx.bind().mainGetLocalOption(QString::fromLatin1(key));
}

// The text of an answer's "error" (a text as it is, anything else written
// as JSON); none without the key or for null.
std::optional<QString> errorOf(const Value& answer) {
  // An answer that is no object counts as free of errors. An empty error text still counts as an
  // error, since the optional then holds a value.
  const Value* error = answer.is_object() ? answer.find("error") : nullptr;
  if (!error || error->is_null()) return std::nullopt;
  return error->is_string() ? QString::fromStdString(error->as_string()) : common::jsonText(*error);
}

}  // namespace

AccountHooks& accountHooks(bridge::WindowContext& ctx) { return ctx.slot<AccountHooks>(); }

UserModel::UserModel(bridge::WindowContext& ctx) : ctx_(ctx) {
  // The refresh sets the stored name before it sends its request, so this clearing does not wipe
  // out a failure recorded afterwards.
  connect(&userName, &ObservableNotifier::changed, this, [this] { networkError.set(QString()); });
}

std::optional<Value> UserModel::getLocalUserInfo(bridge::WindowContext& ctx) {
  const QString text = option(ctx, "user_info");
  if (text.isEmpty()) return std::nullopt;
  try {
    Value info = parseJson(text);
    // A text such as "[1]" parses but is no object; throwing here sends it down the same path as
    // malformed JSON, so callers get none for both.
    if (!info.is_object()) throw std::invalid_argument("not an object");
    return info;
  } catch (const std::exception& e) {
    log(QStringLiteral("Failed to get local user info \"%1\": %2")
            .arg(bridge::maskAnswer(text), QString::fromUtf8(e.what())));
    return std::nullopt;
  }
}

void UserModel::takeOver(const common::UserPayload& user) {
  userName.set(user.name);
  isAdmin.set(user.isAdmin);
  // The write is started but not awaited: the name and the admin flag change at once, while the
  // option may be stored later.
  spawn(ctx_.bind().mainSetLocalOption(QStringLiteral("user_info"), user.toJsonText()),
        "store user_info");
}

bridge::Task<void> UserModel::updateOtherModels(bridge::WindowContext& ctx) {
  const std::shared_ptr<FFI> hub = globalFFI(ctx);
  if (!hub) co_return;
  const QPointer<FFI> alive(hub.get());
  // Both tasks are made before the first is awaited, so the pulls overlap. The shared pointer in
  // this coroutine's frame keeps the hub while they run.
  bridge::Task<void> ab = hub->abModel->pullAb(ForcePullAb::listAndCurrent);
  bridge::Task<void> groups = hub->groupModel->pull();
  co_await std::move(ab);
  if (!alive) co_return;
  co_await std::move(groups);
}

// The steps run strictly one after another. The name is emptied last, so isLogin() stays true
// until the options, and with resetOther the other models, have been cleared.
bridge::Task<void> UserModel::reset(bool resetOther) {
  bridge::WindowContext& ctx = ctx_;
  bridge::Task<void> token =
      bridge::alive(this, ctx.bind().mainSetLocalOption(QStringLiteral("access_token"), QString()));
  co_await std::move(token);
  bridge::Task<void> info =
      bridge::alive(this, ctx.bind().mainSetLocalOption(QStringLiteral("user_info"), QString()));
  co_await std::move(info);
  if (resetOther) {
    if (const std::shared_ptr<FFI> hub = globalFFI(ctx)) {
      bridge::Task<void> ab = bridge::alive(this, hub->abModel->reset());
      co_await std::move(ab);
      bridge::Task<void> groups = bridge::alive(this, hub->groupModel->reset());
      co_await std::move(groups);
    }
  }
  userName.set(QString());
}

bridge::Task<void> UserModel::refreshCurrentUser() {
  bridge::WindowContext& ctx = ctx_;
  // With accounts disabled nothing changes, not even networkError, and no pull is asked for.
  if (ctx.bind().isDisableAccount()) co_return;
  networkError.set(QString());
  const QString token = option(ctx, "access_token");
  // Without a token there is nothing to ask the server, but the other models still pull.
  if (token.isEmpty()) {
    bridge::Task<void> others = updateOtherModels(ctx);
    co_await std::move(others);
    co_return;
  }
  // A stored user without a text name counts as none: the refresh goes on.
  if (const auto stored = getLocalUserInfo(ctx)) {
    const Value* name = stored->find("name");
    if (name && name->is_string()) userName.set(QString::fromStdString(name->as_string()));
  }
  bridge::Task<QString> serverTask = bridge::alive(this, ctx.bind().mainGetApiServer());
  const QString server = co_await std::move(serverTask);
  bridge::Task<QString> idTask = bridge::alive(this, ctx.bind().mainGetMyId());
  const QString id = co_await std::move(idTask);
  bridge::Task<QString> uuidTask = bridge::alive(this, ctx.bind().mainGetUuid());
  const QString uuid = co_await std::move(uuidTask);

  RefreshState& state = ctx.slot<RefreshState>();
  // Tested and set with no suspension in between, so on the one loop thread two refreshes cannot
  // both pass. The awaits come earlier, so a model that goes during them leaves no flag set. A
  // refresh turned away here ends without a pull of its own.
  if (state.busy) co_return;
  state.busy = true;

  const utils::HttpHeaders headers{
      {QStringLiteral("Content-Type"), QStringLiteral("application/json")},
      {QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}};
  const QString body = common::jsonText(
      Value::object({zel::json::Member{"id", Value::string(id.toStdString())},
                     zel::json::Member{"uuid", Value::string(uuid.toStdString())}}));
  std::optional<utils::HttpResponse> response;
  QString failure;
  bool gone = false;
  try {
    // Going through aliveOr makes this coroutine resume with ModelGone when the model goes. If it
    // merely stopped here, busy would stay true and block every later refresh in the window.
    bridge::Task<utils::HttpResponse> request = bridge::aliveOr(
        this, utils::post(ctx, server + QStringLiteral("/api/currentUser"), headers, body),
        ModelGone{});
    response = co_await std::move(request);
  } catch (const ModelGone&) {
    gone = true;
  } catch (...) {
    failure = bridge::describe_error(std::current_exception());
  }
  // The window lives (this resumed), the model may not.
  state.busy = false;
  // Everything below touches the model's members, so a refresh whose model has gone must leave
  // here.
  if (gone) co_return;

  std::optional<bridge::Task<void>> loggingOut;
  // Only a request that brought no response sets networkError. Statuses other than 400 and 401 are
  // judged by their body: a 500 with {"error":"x"} is logged as "x" and the stored user stays
  // shown.
  if (!response) {
    networkError.set(failure);
  } else if (response->statusCode == 401 || response->statusCode == 400) {
    loggingOut = bridge::alive(this, reset(response->statusCode == 401));
  } else {
    try {
      const Value answer = parseJson(common::decode_http_response(response->bodyBytes));
      if (const auto error = errorOf(answer)) throw std::runtime_error(error->toStdString());
      takeOver(common::UserPayload::fromJson(answer));
    } catch (const std::exception& e) {
      // This failure reaches the log but not networkError, which was handled above.
      failure = QString::fromUtf8(e.what());
    }
  }
  if (!failure.isEmpty())
    log(QStringLiteral("Failed to refreshCurrentUser: ") + bridge::maskAnswer(failure));
  // The pulls must not start before the logout has emptied the token.
  if (loggingOut) {
    co_await std::move(*loggingOut);
  }
  // Reached after failed requests and unreadable answers too, not just after a success.
  bridge::Task<void> others = updateOtherModels(ctx);
  co_await std::move(others);
}

common::LoginResponse UserModel::getLoginResponseFromAuthBody(const Value& body) {
  common::LoginResponse response;
  try {
    response = common::LoginResponse::fromJson(body);
  } catch (const std::exception& e) {
    log(QStringLiteral("login: jsonDecode LoginResponse failed: ") + QString::fromUtf8(e.what()));
    throw;
  }
  // Any other type, or an answer lacking the token or the user, is returned without changing the
  // state, so the caller has to look at the type. The token is not stored here; it goes back in
  // the response.
  if (response.type == QStringLiteral("access_token") && response.access_token && response.user)
    takeOver(*response.user);
  return response;
}

// The request is taken by value because it is read after the first suspension, when a caller's own
// object could be gone. If the model goes, whoever awaits the login gets a BindingError.
bridge::Task<common::LoginResponse> UserModel::login(common::LoginRequest request) {
  bridge::WindowContext& ctx = ctx_;
  bridge::Task<QString> serverTask =
      bridge::aliveOr(this, ctx.bind().mainGetApiServer(),
                      bridge::BindingError(QStringLiteral("the user model went during the login")));
  const QString server = co_await std::move(serverTask);
  const QString body = request.toJsonText(ctx.bind().mainGetLoginDeviceInfo());
  bridge::Task<utils::HttpResponse> sent = bridge::aliveOr(
      this, utils::post(ctx, server + QStringLiteral("/api/login"), std::nullopt, body),
      bridge::BindingError(QStringLiteral("the user model went during the login")));
  const utils::HttpResponse response = co_await std::move(sent);

  Value answer;
  try {
    // Decoded before the status is checked, so that a refusal can carry the server's own error
    // text.
    answer = parseJson(common::decode_http_response(response.bodyBytes));
    if (!answer.is_object()) throw std::invalid_argument("the answer is not an object");
  } catch (const std::exception& e) {
    log(QStringLiteral("login: jsonDecode resp body failed: ") + QString::fromUtf8(e.what()));
    // A 502 with an unreadable body shows "HTTP 502" and then raises the decoding error; a 200
    // with such a body raises without a toast.
    if (response.statusCode != 200) {
      if (const auto& toast = accountHooks(ctx).showErrorToast)
        toast(QStringLiteral("HTTP %1").arg(response.statusCode));
    }
    throw;
  }
  // A 403 with {"error":"bad"} raises 403 and "bad"; without an error key the text is empty.
  if (response.statusCode != 200)
    throw utils::RequestException(response.statusCode, errorOf(answer).value_or(QString()));
  // Status 0 marks an error reported inside a 200 answer, which lets a caller tell it from an HTTP
  // failure.
  if (const auto error = errorOf(answer)) throw utils::RequestException(0, *error);
  co_return getLoginResponseFromAuthBody(answer);
}

bridge::Task<std::vector<Value>> UserModel::queryOidcLoginOptions(bridge::WindowContext& ctx) {
  bridge::Task<QString> serverTask = ctx.bind().mainGetApiServer();
  const QString server = co_await std::move(serverTask);
  // An address of nothing but spaces also counts as no server, and no request is sent.
  if (server.trimmed().isEmpty()) co_return std::vector<Value>{};
  std::vector<Value> providers;
  try {
    bridge::Task<utils::HttpResponse> sent =
        utils::get(ctx, server + QStringLiteral("/api/login-options"));
    const utils::HttpResponse response = co_await std::move(sent);
    // A mistyped answer raises here and ends in the same catch as a failed request, so callers get
    // a list that was read whole or an empty one.
    providers = readLoginOptions(response.body);
  } catch (const std::exception& e) {
    log(QStringLiteral("queryOidcLoginOptions: jsonDecode resp body failed: ") +
        QString::fromUtf8(e.what()));
    co_return std::vector<Value>{};
  }
  co_return providers;
}

}  // namespace tellmora::models
