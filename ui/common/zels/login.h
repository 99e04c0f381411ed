// Records of the account server's login protocol: the user record, the login
// request and the login answer.
//
// Readers throw std::invalid_argument on a mistyped value (callers log and
// drop). Written forms keep their key order: the server reads them as sent.
#pragma once

#include "json/value.h"

#include <QString>

#include <optional>

namespace tellmora::common {

// On the wire 0, 1 and -1.
enum class UserStatus { kDisabled, kNormal, kUnverified };
int userStatusWire(UserStatus status);

struct UserPayload {
  QString name;
  QString email;
  UserStatus status = UserStatus::kNormal;
  bool isAdmin = false;

  // "name" and "email" text or missing/null; "status" 0 disabled, -1
  // unverified, anything else normal; "is_admin" true only for the boolean;
  // "note" text when present, "verifier" text or null.
  static UserPayload fromJson(const zel::json::Value& value);
  // {"name": ..., "status": 0, 1 or -1}: the "user_info" option's form.
  zel::json::Value toJson() const;
  QString toJsonText() const;
  friend bool operator==(const UserPayload&, const UserPayload&) = default;
};

struct LoginRequest {
  std::optional<QString> username;
  std::optional<QString> password;
  QString id;
  QString uuid;
  bool autoLogin = true;
  QString type;  // "account" or "email_code"
  std::optional<QString> verificationCode;
  std::optional<QString> tfaCode;
  std::optional<QString> secret;

  // The JSON text sent; "deviceInfo" is the core's device information when it
  // decodes as an object, else {} (after the line "Failed to decode get
  // device info: " and the error).
  QString toJsonText(const QString& deviceInfoText) const;
};

struct LoginResponse {
  std::optional<QString> access_token;
  std::optional<QString> type;
  std::optional<QString> tfa_type;
  std::optional<QString> secret;
  std::optional<UserPayload> user;

  // Every key optional; text when present except "user" (an object, or null).
  static LoginResponse fromJson(const zel::json::Value& value);
};

// A JSON text, for log lines and messages.
QString jsonText(const zel::json::Value& value);

}  // namespace tellmora::common
