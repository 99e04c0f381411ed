// The dialogs a session shows while it connects and when the peer needs
// something of the user: the password and OS login, the two-factor code, a
// wrong password, waiting for acceptance, the elevation prompt and its
// outcome, the choice among Windows sessions, the restart and switch-sides
// confirmations. Each is a SessionDialog; the ones with fields keep them in a
// small state object whose submit and cancel do the dialog's effects (core
// calls, the next dialog), so they run the same with or without widgets.
//
// Loop thread of the hub's window. A dialog's effects do nothing once its hub
// is gone. Passwords and codes are never logged.
#pragma once

#include "bridge/task.h"
#include "models/session_dialogs.h"
#include "models/session_models.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>

namespace tellmora::models {

class FFI;
class PeerInfo;

// The password and OS login dialog.
class ConnectDialogState : public DialogState {
  Q_OBJECT
 public:
  struct Fields {
    bool password = false;
    bool osAccount = false;
    bool canRememberAccount = true;
    QString osAccountDescTip = {};
  };
  ConnectDialogState(HubRef hub, QUuid sessionId, Fields fields, bool rememberPassword,
                     bool rememberAccount);

  const Fields& fields() const { return fields_; }
  void setOsUsername(const QString& text);  // clears "Empty Username" at the first change
  void setOsPassword(const QString& text) { osPassword_ = text; }
  void setPassword(const QString& text) { password_ = text; }
  void setRememberPassword(bool on);
  void setRememberAccount(bool on);
  const QString& osUsername() const { return osUsername_; }
  const QString& osPassword() const { return osPassword_; }
  const QString& password() const { return password_; }
  bool rememberPassword() const { return rememberPassword_; }
  bool rememberAccount() const { return rememberAccount_; }
  const QString& usernameError() const { return usernameError_; }

  void submit();
  void cancel();
  std::shared_ptr<DialogHandle> handle;

 private:
  HubRef hub_;
  QUuid sessionId_;
  Fields fields_;
  QString osUsername_, osPassword_, password_;
  bool rememberPassword_ = false;
  bool rememberAccount_ = false;
  QString usernameError_;
};

class TwoFaDialogState : public DialogState {
  Q_OBJECT
 public:
  TwoFaDialogState(HubRef hub, QUuid sessionId, bool offerTrust);
  void setCode(const QString& text);
  void setTrust(bool on);
  const QString& code() const { return code_; }
  bool ready() const { return ready_; }
  bool trust() const { return trust_; }
  bool offerTrust() const { return offerTrust_; }
  // Sends whatever is typed: Enter does not wait for the ready flag.
  void submit();
  void cancel();
  std::shared_ptr<DialogHandle> handle;

 private:
  HubRef hub_;
  QUuid sessionId_;
  bool offerTrust_;
  QString code_;
  bool ready_ = false;
  bool trust_ = false;
};

class ElevationRequestState : public DialogState {
  Q_OBJECT
 public:
  ElevationRequestState(HubRef hub, QUuid sessionId);
  static constexpr const char* kLogon = "logon";
  void setChoice(const QString& choice);  // "" asks the remote user, "logon" sends an account
  void setUsername(const QString& text) { username_ = text; }
  void setPassword(const QString& text) { password_ = text; }
  const QString& choice() const { return choice_; }
  const QString& username() const { return username_; }
  const QString& usernameError() const { return usernameError_; }
  const QString& passwordError() const { return passwordError_; }
  void submit();
  std::shared_ptr<DialogHandle> handle;

 private:
  HubRef hub_;
  QUuid sessionId_;
  QString choice_;
  QString username_, password_;
  QString usernameError_, passwordError_;
};

class WindowsSessionsState : public DialogState {
  Q_OBJECT
 public:
  WindowsSessionsState(HubRef hub, QUuid sessionId, QStringList ids, QStringList names);
  const QStringList& ids() const { return ids_; }
  const QStringList& names() const { return names_; }
  const QString& selected() const { return selected_; }
  void select(const QString& id) { selected_ = id; }
  void connect();
  std::shared_ptr<DialogHandle> handle;

 private:
  HubRef hub_;
  QUuid sessionId_;
  QStringList ids_, names_;
  QString selected_;
};

// The routines. They show through the hub's dialog manager.
bridge::Task<void> enterPasswordDialog(HubRef hub, QUuid sessionId);
bridge::Task<void> enterUserLoginDialog(HubRef hub, QUuid sessionId, QString osAccountDescTip,
                                        bool canRememberAccount);
bridge::Task<void> enterUserLoginAndPasswordDialog(HubRef hub, QUuid sessionId,
                                                   QString osAccountDescTip,
                                                   bool canRememberAccount);
bridge::Task<void> connectDialog(HubRef hub, QUuid sessionId, ConnectDialogState::Fields fields);
void enter2FaDialog(FFI& hub, const QUuid& sessionId);
void wrongPasswordDialog(FFI& hub, const QUuid& sessionId, const QString& type,
                         const QString& title, const QString& text);
void showWaitAcceptDialog(FFI& hub, const QString& type, const QString& title, const QString& text);
void showOnBlockDialog(FFI& hub, const QUuid& sessionId, const QString& type, const QString& title,
                       const QString& text);
void showRequestElevationDialog(FFI& hub, const QUuid& sessionId);
void showWaitUacDialog(FFI& hub, const QUuid& sessionId, const QString& type);
void showElevationError(FFI& hub, const QUuid& sessionId, const QString& type, const QString& title,
                        const QString& text);
// An unreadable list is printed and counts as empty: no dialog then.
void showWindowsSessionsDialog(FFI& hub, const QUuid& sessionId, const QString& title,
                               const QString& text, const QString& sessionsJson);
void showRestartRemoteDevice(FFI& hub, const PeerInfo& peerInfo, const QString& peerId,
                             const QUuid& sessionId);
void showConfirmSwitchSidesDialog(FFI& hub, const QUuid& sessionId, const QString& peerId);

}  // namespace tellmora::models
