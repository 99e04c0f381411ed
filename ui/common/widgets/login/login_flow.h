// The state of the login dialogs, without widgets: the password login, the
// identity-provider entries with their one-second poll of the core, and the
// verification of an e-mail or authenticator code. The views only draw it and
// forward input.
//
// Loop thread of the window only; the window and the user model outlive the
// flows. At most one login operation runs per dialog (`curOP` names it).
#pragma once

#include "bridge/clock.h"
#include "bridge/task.h"
#include "common/observable.h"
#include "common/zels/login.h"

#include "json/value.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tellmora::bridge {
class WindowContext;
}
namespace tellmora::models {
class UserModel;
}

namespace tellmora::common {

inline constexpr char kPasswordOp[] = "quorvex";

// One provider button: "name", and "icon" (an SVG image as text) when given.
struct ConfigOP {
  QString name;
  std::optional<QString> icon;
  bool operator==(const ConfigOP&) const = default;
  // Throws std::invalid_argument for a mistyped description.
  static ConfigOP fromJson(const zel::json::Value& value);
};

// "GitHub", "GitLab", else the name capitalised.
QString providerLabel(const QString& name);
// "assets/auth-<name>.svg" for the providers with a drawing of their own,
// else "assets/auth-default.svg".
QString providerIconPath(const QString& name);

// Opens the verification dialog (user, server secret, e-mail code or not);
// true when it verified.
using ShowVerification = std::function<bridge::Task<std::optional<bool>>(
    std::optional<UserPayload>, std::optional<QString>, bool isEmail)>;

class LoginFlow : public QObject {
  Q_OBJECT
 public:
  LoginFlow(bridge::WindowContext& ctx, models::UserModel& user);

  // The fields' texts (the views keep them current).
  QString username;
  QString password;
  Observable<std::optional<QString>> usernameMsg;
  Observable<std::optional<QString>> passwordMsg;
  Observable<bool> isInProgress{false};
  Observable<QString> curOP;
  Observable<QList<ConfigOP>> oidcOptions;

  // Closes the login dialog with a result; set by the view.
  std::function<void(bool)> close;
  ShowVerification showVerification;

  void setUsername(const QString& text);
  void setPassword(const QString& text);
  // The password button: enabled while no provider login runs.
  bool loginEnabled() const;
  bridge::Task<void> loadOptions();
  bridge::Task<void> onLogin();
  // The answer of a login: stores the token when asked, opens the
  // verification dialog for "email_check".
  bridge::Task<void> handleLoginResponse(LoginResponse response, bool storeIfAccessToken,
                                         std::function<void(bool)> closer);
  // A provider login's answer body: the login dialog closes with true.
  void onProviderBody(const zel::json::Value& body);
  // The cross.
  void onCross();

 private:
  bridge::WindowContext& ctx_;
  models::UserModel& user_;
};

// One provider entry: the button, its status line and its poll.
class ProviderEntry : public QObject {
  Q_OBJECT
 public:
  static constexpr int kPollMs = 1000;

  ProviderEntry(bridge::WindowContext& ctx, LoginFlow& flow, ConfigOP op);

  const ConfigOP& op() const { return op_; }
  Observable<QString> stateMsg;
  Observable<QString> failedMsg;
  const QString& url() const { return url_; }
  bool running() const;
  // Disabled (and grey) while another login operation runs.
  bool enabled() const;
  bool statusShown() const;

  bridge::Task<void> press();
  void cancel();
  // One answer of the core's account-auth result.
  void onAnswer(const QString& text);

 private:
  void stop();
  bridge::Task<void> pollOnce();

  bridge::WindowContext& ctx_;
  LoginFlow& flow_;
  ConfigOP op_;
  QString url_;
  bridge::TimerHandle poll_;
};

// The verification dialog's state.
class VerificationFlow : public QObject {
  Q_OBJECT
 public:
  VerificationFlow(bridge::WindowContext& ctx, models::UserModel& user,
                   std::optional<UserPayload> payload, std::optional<QString> secret, bool isEmail);

  const std::optional<UserPayload>& user() const { return payload_; }
  bool isEmail() const { return isEmail_; }
  Observable<std::optional<QString>> error;
  Observable<bool> inProgress{false};
  std::function<void(bool)> close;

  // Exactly six digits (authenticator) or six characters (e-mail).
  bool complete(const QString& code) const;
  bridge::Task<void> verify(QString code);

 private:
  bridge::WindowContext& ctx_;
  models::UserModel& user_;
  std::optional<UserPayload> payload_;
  std::optional<QString> secret_;
  bool isEmail_;
  bool closed_ = false;
};

}  // namespace tellmora::common
