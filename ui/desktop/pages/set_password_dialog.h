// The permanent password dialog: set or clear the password incoming
// connections may use besides the one-time password.
//
// PermanentPasswordForm is its logic without a widget (fields, errors, the
// four rules, Submit); setPasswordDialog shows it through the window's
// dialog layer. Loop thread of the window only.
#pragma once

#include "bridge/task.h"
#include "bridge/window_context.h"
#include "common/observable.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace tellmora::desktop {

struct PasswordRule {
  QString name;  // a translation key
  std::function<bool(const QString&)> satisfied;
};

// digit, uppercase, lowercase, length>=8 (UTF-16 units), in this order.
const std::vector<PasswordRule>& permanentPasswordRules();

class PermanentPasswordForm : public QObject {
  Q_OBJECT
 public:
  PermanentPasswordForm(bridge::WindowContext& ctx, const QString& current,
                        std::function<void()> notEmptyCallback = {});

  const QString& password() const { return password_; }
  const QString& confirmation() const { return confirmation_; }
  // Each change clears its field's error; the password's drives the live one.
  void setPassword(const QString& text);
  void setConfirmation(const QString& text);
  // The password without surrounding white space, as typed so far.
  Observable<QString>& livePassword() { return *live_; }
  // The same, for views that keep it.
  std::shared_ptr<Observable<QString>> sharedLivePassword() { return live_; }
  bool ruleSatisfied(std::size_t rule) const;

  const QString& passwordError() const { return passwordError_; }
  const QString& confirmationError() const { return confirmationError_; }
  int maxLength() const { return maxLength_; }

  // True when the password was stored and the dialog is to close.
  bool submit();

  // The errors changed.
  Q_SIGNAL void errorsChanged();

 private:
  bridge::WindowContext& ctx_;
  std::function<void()> notEmptyCallback_;
  QString password_;
  QString confirmation_;
  std::shared_ptr<Observable<QString>> live_;
  QString passwordError_;
  QString confirmationError_;
  int maxLength_ = 0;
};

// Reads the current permanent password, shows the dialog and completes at
// once; `notEmptyCallback` runs after a non-empty password was stored.
bridge::Task<void> setPasswordDialog(bridge::WindowContext& ctx,
                                     std::function<void()> notEmptyCallback = {});

}  // namespace tellmora::desktop
