// The login flow's readers of outside answers: a provider of the account
// server's list, and the core's account-auth result with the provider's
// login answer inside.
#include "common/widgets/login/login_flow.h"

#include "bridge/bridge_log.h"
#include "bridge/core_http.h"
#include "bridge/spawn.h"
#include "common/helpers.h"
#include "common/web_link.h"
#include "models/user_model.h"

#include "json/reader.h"

#include <stdexcept>

namespace tellmora::common {

namespace {

using zel::json::Value;

// A key that is missing and a key that is null both give nullopt, so `"url":null` reads like no
// url at all. An empty text is still a value. A number, bool, list or map throws, and the message
// names the key.
std::optional<QString> optionalText(const Value& object, std::string_view key) {
  const Value* found = object.find(key);
  if (!found || found->is_null()) return std::nullopt;
  if (!found->is_string()) {
    std::string message = "\"";
    message.append(key).append("\" is not a text");
    throw std::invalid_argument(message);
  }
  return QString::fromStdString(found->as_string());
}

}  // namespace

ConfigOP ConfigOP::fromJson(const Value& value) {
  if (!value.is_object()) throw std::invalid_argument("a provider is not a map");
  const Value* name = value.find("name");
  if (!name || !name->is_string()) throw std::invalid_argument("\"name\" is not a text");
  return ConfigOP{QString::fromStdString(name->as_string()), optionalText(value, "icon")};
}

// The dialog closes with true even when the body can't be read; then `response` stays empty and
// nothing is spawned. The false passed on means that the token is not stored from here.
void LoginFlow::onProviderBody(const Value& body) {
  std::optional<LoginResponse> response;
  try {
    response = user_.getLoginResponseFromAuthBody(body);
  } catch (const std::exception&) {
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("[LoginFlow] Failed to parse oidc login body: \"%1\"")
               .arg(bridge::maskAnswer(jsonText(body)));
  }
  if (close) close(true);
  if (response)
    bridge::spawn(handleLoginResponse(std::move(*response), false, nullptr),
                  "provider login answer");
}

// Empty text, broken JSON and anything but an object are dropped without touching the entry, so
// the next poll starts from the same state.
void ProviderEntry::onAnswer(const QString& text) {
  if (text.isEmpty()) return;
  const auto parsed = zel::json::parse(text.toStdString());
  if (!parsed || !parsed->is_object()) return;
  const Value& answer = *parsed;
  QString state, failed;
  std::optional<QString> url;
  bool launched = false;
  // The texts are read into locals first: a mistyped one throws before any member has changed. A
  // `url_launched` that is null or not a bool counts as false.
  try {
    state = optionalText(answer, "state_msg").value_or(QString());
    failed = optionalText(answer, "failed_msg").value_or(QString());
    url = optionalText(answer, "url");
    if (const Value* l = answer.find("url_launched"); l && l->is_bool()) launched = l->as_bool();
  } catch (const std::exception& e) {
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("[ProviderEntry] ") + QString::fromUtf8(e.what());
    return;
  }
  // Only a change of the two messages counts as news. After "Waiting" with no failure, a second
  // "Waiting" returns here even if it carries an `auth_body`.
  if (state == stateMsg.value() && failed == failedMsg.value()) return;
  // The first non-empty URL is kept and later ones are ignored, so a page opens at most once while
  // `url_` is set. If the core has launched it already, it is only remembered.
  if (url_.isEmpty() && url && !url->isEmpty()) {
    if (!launched) openWebLink(ctx_, *url);
    url_ = *url;
  }
  // The poll ends and `curOP` is freed before the body is handed on, since that closes the dialog.
  if (const Value* body = answer.find("auth_body"); body && body->is_object()) {
    stop();
    flow_.curOP.set(QString());
    flow_.onProviderBody(*body);
  }
  stateMsg.set(state);
  failedMsg.set(failed);
  if (!failed.isEmpty()) {
    flow_.curOP.set(QString());
    stop();
  }
}

}  // namespace tellmora::common
