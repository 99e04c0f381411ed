// UserModel: whether the window's user is logged in to the account server and
// under which name; refreshes that from the server and logs out when the
// server rejects the stored token. The login itself keeps its state in the
// local options "access_token" and "user_info".
//
// Loop thread of its window only; the window outlives it. Its coroutines stop
// at their next step once it is gone (the lifetime rule of bridge/task.h).
// At most one current-user request per window is in flight (a flag shared by
// every user model of the window). Neither tokens nor passwords are logged.
#pragma once

#include "bridge/task.h"
#include "common/observable.h"
#include "common/zels/login.h"

#include "json/value.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::models {

// What the account layer needs of the widgets, set by the App layer; unset,
// nothing is shown.
struct AccountHooks {
  // A short text on a red background.
  std::function<void(const QString& text)> showErrorToast;
  // A short text in the usual colours, and one on light blue.
  std::function<void(const QString& text)> showToast;
  std::function<void(const QString& text)> showInfoToast;
};
AccountHooks& accountHooks(bridge::WindowContext& ctx);

class UserModel : public QObject {
  Q_OBJECT
 public:
  explicit UserModel(bridge::WindowContext& ctx);

  // Empty: logged out. A change of it empties networkError.
  Observable<QString> userName;
  Observable<bool> isAdmin{false};
  // The last network failure of the current-user request; empty when none.
  Observable<QString> networkError;

  bool isLogin() const { return !userName.value().isEmpty(); }

  // Shows the stored user at once, then asks the server; 401 logs out and
  // clears the address books and groups, 400 logs out only. Always ends by
  // asking the other models to pull.
  bridge::Task<void> refreshCurrentUser();
  // The logout: both options emptied, then (with resetOther) the address
  // book and the groups, then the name.
  bridge::Task<void> reset(bool resetOther = false);
  // The global hub's address book pulls its list and current book, and its
  // groups pull, together.
  static bridge::Task<void> updateOtherModels(bridge::WindowContext& ctx);
  // "user_info" as an object; none when empty or unreadable (logged).
  static std::optional<zel::json::Value> getLocalUserInfo(bridge::WindowContext& ctx);

  // Posts the request to "/api/login". Fails with RequestException for the
  // server's errors, with the decoding error for an unreadable answer (a
  // status other than 200 also shows "HTTP <status>" as a red toast).
  bridge::Task<common::LoginResponse> login(common::LoginRequest request);
  // Reads an answer map; a complete "access_token" answer takes its user over.
  common::LoginResponse getLoginResponseFromAuthBody(const zel::json::Value& body);
  // The identity providers the server offers: maps with "name" and maybe
  // "icon". Empty on any failure (logged) and without a server address.
  static bridge::Task<std::vector<zel::json::Value>> queryOidcLoginOptions(
      bridge::WindowContext& ctx);
  // The providers of a "/api/login-options" answer body; raises on a
  // mistyped one.
  static std::vector<zel::json::Value> readLoginOptions(const QString& body);

 private:
  // A JSON text read whole; raises on a malformed one.
  static zel::json::Value parseJson(const QString& text);
  void takeOver(const common::UserPayload& user);

  bridge::WindowContext& ctx_;
};

}  // namespace tellmora::models
