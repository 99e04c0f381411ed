// Keeping the computer awake during outgoing sessions.
//
// WakeLock is the platform facility: on the desktop the session bus's
// org.freedesktop.ScreenSaver (Inhibit, then UnInhibit with its cookie);
// without a session bus it does nothing and says so once in the log.
//
// WakelockManager (one per window, wakelockManager(ctx)) keeps the set of
// pages that want the machine awake: the lock is taken with the first key
// while the local option "keep-awake-during-outgoing-sessions" is on (on
// unless "N") and released when the last key goes. Keys of pages that end
// without disable keep it held.
//
// Loop thread of the window only.
#pragma once

#include "bridge/task.h"

#include <QString>

#include <memory>
#include <set>

class QDBusConnection;

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::platform {

class WakeLock {
 public:
  virtual ~WakeLock() = default;
  virtual void take() = 0;
  virtual void release() = 0;
};

std::unique_ptr<WakeLock> screenSaverWakeLock();
std::unique_ptr<WakeLock> screenSaverWakeLock(const QDBusConnection& bus);

// Counts what it was asked (tests).
class RecordingWakeLock : public WakeLock {
 public:
  void take() override {
    ++takes;
    held = true;
  }
  void release() override {
    ++releases;
    held = false;
  }
  int takes = 0;
  int releases = 0;
  bool held = false;
};

// The window's wake lock: the screen saver's on the session bus, made on
// first use, unless one was set before.
WakeLock& wakeLock(bridge::WindowContext& window);
void setWakeLock(bridge::WindowContext& window, std::unique_ptr<WakeLock> lock);

inline constexpr char kKeepAwakeOption[] = "keep-awake-during-outgoing-sessions";

class WakelockManager {
 public:
  explicit WakelockManager(bridge::WindowContext& window) : window_(window) {}

  // Adds the key when the option is on, taking the lock first when it is not
  // held; with the option off nothing happens.
  bridge::Task<void> enable(const QString& key);
  // Removes the key; the last key releases the lock.
  bridge::Task<void> disable(const QString& key);

  bool held() const { return held_; }
  const std::set<QString>& enabledKeys() const { return enabledKeys_; }

 private:
  bridge::WindowContext& window_;
  std::set<QString> enabledKeys_;
  bool held_ = false;
};

WakelockManager& wakelockManager(bridge::WindowContext& window);

}  // namespace tellmora::platform
