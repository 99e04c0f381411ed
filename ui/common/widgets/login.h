// The login dialogs: user name and password, one button per identity
// provider, and the verification of an e-mail or authenticator code. Their
// state lives in login/login_flow.h; these views draw it and forward input.
//
// Loop thread of the window only. Both open through the global hub's dialog
// manager.
#pragma once

#include "bridge/task.h"
#include "common/zels/login.h"

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace tellmora::bridge {
class WindowContext;
}
namespace tellmora::models {
class UserModel;
}

namespace tellmora::common {

// True: logged in; false: closed with the cross; none: dismissed. With a
// result the other models are asked to pull before it returns.
bridge::Task<std::optional<bool>> loginDialog(bridge::WindowContext& ctx);
// True once verified; none when cancelled.
bridge::Task<std::optional<bool>> verificationCodeDialog(bridge::WindowContext& ctx,
                                                         std::optional<UserPayload> user,
                                                         std::optional<QString> secret,
                                                         bool isEmail);

// The start-up's refresh of the current user goes to the global hub's user
// model, and the login's error toasts to the window's toasts.
void installAccountHooks(bridge::WindowContext& ctx);

// The dialogs' widgets (what the two functions show), closing through `close`.
QWidget* buildLoginDialog(bridge::WindowContext& ctx, models::UserModel& user,
                          std::function<void(std::optional<bool>)> close);
QWidget* buildVerificationDialog(bridge::WindowContext& ctx, models::UserModel& user,
                                 std::optional<UserPayload> payload, std::optional<QString> secret,
                                 bool isEmail, std::function<void(std::optional<bool>)> close);

}  // namespace tellmora::common
