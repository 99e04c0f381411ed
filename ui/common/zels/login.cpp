/*
 * Moves the login protocol between JSON and records: it reads the user and the login answer, and
 * writes the login request and a short form of the user. The login answer hands its nested user to
 * the user's own reader, so a mistyped value there fails the whole answer. Writing collects
 * members in a fixed order, and both written forms become text through jsonText.
 */
#include "common/zels/login.h"

#include "bridge/bridge_log.h"

#include "json/reader.h"
#include "json/writer.h"

#include <stdexcept>
#include <string>

namespace tellmora::common {

namespace {

using zel::json::Member;
using zel::json::Value;

std::invalid_argument mistyped(std::string_view key, std::string_view expected) {
  std::string text(1, '"');  // not "\"" + std::string: GCC 12 -Wrestrict false positive in release
  text.append(key).append("\" is not ").append(expected);
  return std::invalid_argument(text);
}

const Value* member(const Value& object, std::string_view key) {
  const Value* found = object.find(key);
  return found && !found->is_null() ? found : nullptr;
}

// Text, or none when missing or null.
std::optional<QString> optionalText(const Value& object, std::string_view key) {
  const Value* found = member(object, key);
  if (!found) return std::nullopt;
  if (!found->is_string()) throw mistyped(key, "a text");
  return QString::fromStdString(found->as_string());
}

Value text(const QString& s) { return Value::string(s.toStdString()); }

}  // namespace

QString jsonText(const Value& value) {
  std::string out;
  zel::json::Writer(out).value(value);
  return QString::fromStdString(out);
}

// With no default label the compiler can warn when a status is added. The shared return after the
// switch sends 1 for kNormal.
int userStatusWire(UserStatus status) {
  switch (status) {
    case UserStatus::kDisabled:
      return 0;
    case UserStatus::kUnverified:
      return -1;
    case UserStatus::kNormal:
      break;
  }
  return 1;
}

UserPayload UserPayload::fromJson(const Value& value) {
  if (!value.is_object()) throw std::invalid_argument("the user is not an object");
  UserPayload user;
  user.name = optionalText(value, "name").value_or(QString());
  user.email = optionalText(value, "email").value_or(QString());
  if (const Value* status = member(value, "status")) {
    const auto number = status->integer_as<int>();
    // `number` is an optional, and an empty one equals neither 0 nor -1, so a status that does not
    // read as an int leaves the user normal instead of raising.
    if (number == 0) {
      user.status = UserStatus::kDisabled;
    } else if (number == -1) {
      user.status = UserStatus::kUnverified;
    }
  }
  const Value* admin = member(value, "is_admin");
  // A value of another kind, such as 1, gives false without an error, unlike a mistyped name or
  // email.
  user.isAdmin = admin && admin->is_bool() && admin->as_bool();
  // Uses find, not member, so an explicit null note raises, while the verifier below may be null.
  // Neither value is kept.
  if (const Value* note = value.find("note"); note && !note->is_string())
    throw mistyped("note", "a text");
  if (const Value* verifier = value.find("verifier");
      verifier && !verifier->is_null() && !verifier->is_string()) {
    throw mistyped("verifier", "a text or null");
  }
  return user;
}

// Email and the admin flag are not written: a user read back from this form has an empty email and
// isAdmin false.
Value UserPayload::toJson() const {
  return Value::object(
      {Member{"name", text(name)}, Member{"status", Value::integer(userStatusWire(status))}});
}

QString UserPayload::toJsonText() const { return jsonText(toJson()); }

QString LoginRequest::toJsonText(const QString& deviceInfoText) const {
  Value::Object members;
  // Leaves the key out when the optional holds nothing; a text that is present but empty is still
  // written.
  auto add = [&](const char* key, const std::optional<QString>& value) {
    if (value) members.push_back(Member{key, text(*value)});
  };
  add("username", username);
  add("password", password);
  members.push_back(Member{"id", text(id)});
  members.push_back(Member{"uuid", text(uuid)});
  members.push_back(Member{"autoLogin", Value::boolean(autoLogin)});
  members.push_back(Member{"type", text(type)});
  add("verificationCode", verificationCode);
  add("tfaCode", tfaCode);
  add("secret", secret);
  std::string error;
  // Parsed first so that it can be nested as an object; adding the text as it is would send one
  // quoted string.
  auto device = zel::json::parse(deviceInfoText.toStdString(), &error);
  // Text such as [] parses without an error, so the warning below needs its own reason.
  if (device && !device->is_object()) error = "the device information is not an object";
  if (!device || !device->is_object()) {
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("Failed to decode get device info: ") + QString::fromStdString(error);
    device = Value::object();
  }
  members.push_back(Member{"deviceInfo", std::move(*device)});
  return jsonText(Value::object(std::move(members)));
}

LoginResponse LoginResponse::fromJson(const Value& value) {
  if (!value.is_object()) throw std::invalid_argument("the login answer is not an object");
  LoginResponse response;
  response.access_token = optionalText(value, "access_token");
  response.type = optionalText(value, "type");
  response.tfa_type = optionalText(value, "tfa_type");
  response.secret = optionalText(value, "secret");
  // A null user counts as missing and leaves the optional empty.
  if (const Value* user = member(value, "user")) response.user = UserPayload::fromJson(*user);
  return response;
}

}  // namespace tellmora::common
