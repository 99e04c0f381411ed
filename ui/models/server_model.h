// ServerModel: the controlled side of this machine as the main window shows
// it: the own ID and the one-time password ("-" while they may not be used),
// the approve mode and the verification method, and the core's connection
// status. The connection manager's clients grow on it later.
//
// Every hub owns one, but only the global hub's is read, so only that one
// runs the 500 ms tick (start()): each tick costs several core calls on the
// loop all windows share. Loop thread of the hub's window only; every
// coroutine checks that the model still lives after each wait.
#pragma once

#include "bridge/clock.h"
#include "bridge/event_map.h"
#include "bridge/task.h"
#include "common/formatter/id_formatter.h"
#include "common/observable.h"

#include <QObject>
#include <QPointer>
#include <QString>

namespace tellmora::models {

class FFI;

class ServerModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kTickMs = 500;

  explicit ServerModel(QPointer<FFI> hub);

  // After a zero delay one tick when the core's options are synced, then a
  // tick every 500 ms for the model's life.
  void start();
  bool started() const { return periodic_.isActive(); }

  // The ID as shown (grouped), and the one-time password as shown.
  common::IDTextEditingController& serverId() { return serverId_; }
  Observable<QString>& serverPassword() { return serverPassword_; }

  // The stored method when it is one of the three known, else "use-both-passwords".
  QString verificationMethod() const;
  // The stored length when it is "6", "8" or "10", else "6".
  QString temporaryPasswordLength() const;
  const QString& approveMode() const { return approveMode_; }
  bool allowNumericOneTimePassword() const { return allowNumericOneTimePassword_; }
  int connectStatus() const { return connectStatus_; }

  // The connection manager's window starts (and stays) hidden ("hide_cm").
  bool hideCm = false;

  // Session events for the connection manager's clients; recorded on the hub
  // until that layer handles them.
  void addConnection(const bridge::EventMap& event);
  void onClientRemove(const bridge::EventMap& event);
  void setShowElevation(bool show);
  void updateVoiceCallState(const bridge::EventMap& event);

  // Re-reads the own ID; notifies when it changed.
  bridge::Task<void> fetchID();
  // Re-reads the password, method, length, approve mode and numeric flag.
  bridge::Task<void> updatePasswordModel();
  // Store "approve-mode", "verification-method" or "temporary-password-length";
  // the shown state follows at the next updatePasswordModel.
  bridge::Task<void> setApproveMode(QString mode);
  bridge::Task<void> setVerificationMethod(QString method);
  bridge::Task<void> setTemporaryPasswordLength(QString length);
  // Stores the negation of allowNumericOneTimePassword().
  bridge::Task<void> switchAllowNumericOneTimePassword();
  // One run of the timer: the connection status, then the password state
  // (not awaited). Throws when the status is no object with an integer
  // "status_num".
  bridge::Task<void> tick();

  Q_SIGNAL void changed();

 private:
  bridge::Task<void> firstTick();

  QPointer<FFI> hub_;
  common::IDTextEditingController serverId_;
  Observable<QString> serverPassword_;
  int connectStatus_ = 0;
  QString verificationMethod_;
  QString temporaryPasswordLength_;
  bool allowNumericOneTimePassword_ = false;
  QString approveMode_;
  bridge::TimerHandle first_;
  bridge::TimerHandle periodic_;
};

}  // namespace tellmora::models
