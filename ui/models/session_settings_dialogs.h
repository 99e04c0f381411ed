// The dialogs a user opens from the session's toolbar: custom image quality
// and frame rate, trackpad speed, the OS password and the OS account.
//
// Loop thread of the hub's window. Effects do nothing once the hub is gone;
// OS passwords are never logged.
#pragma once

#include "bridge/task.h"
#include "models/session_dialogs.h"
#include "models/session_models.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace tellmora::models {

inline constexpr int kDefaultQuality = 50;
inline constexpr int kDefaultFps = 30;
inline constexpr int kMinTrackpadSpeed = 10;
inline constexpr int kMaxTrackpadSpeed = 1000;

// The starting quality: the first of the core's list, 50 when none or out of
// 10..100 (10..2000 with higher qualities).
int startingQuality(const std::optional<QList<qint32>>& stored, bool higherQualities);
// The starting frame rate: "custom-fps" read as a number, 30 when absent,
// unreadable or out of 5..120.
int startingFps(const std::optional<QString>& stored);

class CustomQualityState : public DialogState {
  Q_OBJECT
 public:
  CustomQualityState(HubRef hub, QUuid sessionId, int quality, int fps, bool showFps,
                     bool higherQualities);
  int quality() const { return quality_; }
  int fps() const { return fps_; }
  bool showFps() const { return showFps_; }
  bool higherQualities() const { return higherQualities_; }
  // Sends what is given, then the starting values of what was not sent yet.
  void setCustomValues(std::optional<double> quality, std::optional<double> fps);
  void close();
  std::shared_ptr<DialogHandle> handle;

 private:
  HubRef hub_;
  QUuid sessionId_;
  int quality_, fps_;
  bool showFps_, higherQualities_;
  bool qualitySent_ = false, fpsSent_ = false;
};

class TrackpadSpeedState : public DialogState {
  Q_OBJECT
 public:
  TrackpadSpeedState(HubRef hub, QUuid sessionId, int start);
  int start() const { return start_; }
  int value() const { return value_; }
  void setValue(int value) { value_ = value; }
  // Sends a changed value within 10..1000; closes in every case.
  void close();
  std::shared_ptr<DialogHandle> handle;

 private:
  HubRef hub_;
  QUuid sessionId_;
  int start_;
  int value_;
};

class OsPasswordState : public DialogState {
  Q_OBJECT
 public:
  OsPasswordState(HubRef hub, QUuid sessionId, bool login, QString password, bool autoLogin,
                  std::function<void()> closeCallback);
  const QString& password() const { return password_; }
  void setPassword(const QString& text) { password_ = text; }
  bool autoLogin() const { return autoLogin_; }
  void setAutoLogin(bool on) { autoLogin_ = on; }
  void submit();
  void cancel();
  std::shared_ptr<DialogHandle> handle;

 private:
  HubRef hub_;
  QUuid sessionId_;
  bool login_;
  QString password_;
  bool autoLogin_;
  std::function<void()> closeCallback_;
};

class OsAccountState : public DialogState {
  Q_OBJECT
 public:
  OsAccountState(HubRef hub, QUuid sessionId, QString username, QString password);
  const QString& username() const { return username_; }
  const QString& password() const { return password_; }
  void setUsername(const QString& text) { username_ = text; }
  void setPassword(const QString& text) { password_ = text; }
  void submit();
  std::shared_ptr<DialogHandle> handle;

 private:
  HubRef hub_;
  QUuid sessionId_;
  QString username_, password_;
};

bridge::Task<void> customImageQualityDialog(HubRef hub, QUuid sessionId, QString peerId);
void trackpadSpeedDialog(FFI& hub, const QUuid& sessionId);
bridge::Task<void> showSetOSPassword(HubRef hub, QUuid sessionId, bool login,
                                     std::optional<QString> password,
                                     std::function<void()> closeCallback = nullptr);
bridge::Task<void> showSetOSAccount(HubRef hub, QUuid sessionId);

}  // namespace tellmora::models
