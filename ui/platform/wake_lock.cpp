/*
 * Keeps the screen saver off while pages want the machine awake. The manager turns many keys into
 * one take and one release of the window's lock, and the lock turns those into Inhibit and
 * UnInhibit calls on the session bus. Inhibit is answered later, so the lock tracks apart what the
 * caller wants, whether a request is pending and which cookie it holds; the reply handler brings
 * them together.
 */
#include "platform/wake_lock.h"

#include "bridge/window_context.h"
#include "common/option_rules.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>

#include <optional>

namespace tellmora::platform {

namespace {
Q_LOGGING_CATEGORY(lcWakeLock, "tellmora.platform.wakelock", QtInfoMsg)

constexpr char kService[] = "org.freedesktop.ScreenSaver";
constexpr char kPath[] = "/org/freedesktop/ScreenSaver";
constexpr char kInterface[] = "org.freedesktop.ScreenSaver";

QString latin1(const char* text) { return QString::fromLatin1(text); }

// Inhibit answers with a cookie later; a release asked for before it came
// hands the cookie back as soon as it comes.
class ScreenSaverWakeLock : public QObject, public WakeLock {
 public:
  explicit ScreenSaverWakeLock(QDBusConnection bus) : bus_(std::move(bus)) {}
  ~ScreenSaverWakeLock() override { release(); }

  void take() override {
    if (wanted_) return;
    wanted_ = true;
    if (!bus_.isConnected()) {
      if (!loggedNoBus_)
        qCInfo(lcWakeLock) << "no session bus: the computer may sleep during sessions";
      loggedNoBus_ = true;
      return;
    }
    // With a request pending, its cookie will serve this take too: take, release, take before the
    // answer sends one Inhibit.
    if (asking_ || cookie_) return;
    QDBusMessage inhibit = QDBusMessage::createMethodCall(
        latin1(kService), latin1(kPath), latin1(kInterface), QStringLiteral("Inhibit"));
    inhibit << QCoreApplication::applicationName() << QStringLiteral("Outgoing remote session");
    asking_ = true;
    // The lock is both parent and context, so the handler cannot run after the lock is gone.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(inhibit), this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
      watcher->deleteLater();
      // Cleared before the error check, so after a refusal a release and a new take ask again.
      asking_ = false;
      const QDBusPendingReply<uint> reply = *watcher;
      if (reply.isError()) {
        qCInfo(lcWakeLock) << "screen saver refused to stay off:" << reply.error().name();
        return;
      }
      cookie_ = reply.value();
      if (!wanted_) unInhibit();
    });
  }

  void release() override {
    if (!wanted_) return;
    wanted_ = false;
    // Without a cookie nothing is sent; if a request is pending, its reply handler sees wanted_
    // false and hands the cookie back.
    if (cookie_) unInhibit();
  }

 private:
  void unInhibit() {
    QDBusMessage un = QDBusMessage::createMethodCall(
        latin1(kService), latin1(kPath), latin1(kInterface), QStringLiteral("UnInhibit"));
    un << *cookie_;
    // Forgotten as soon as it is copied into the message, so it goes back once and the next take
    // asks for a new one.
    cookie_.reset();
    bus_.asyncCall(un);
  }

  QDBusConnection bus_;
  bool wanted_ = false;
  bool asking_ = false;
  bool loggedNoBus_ = false;
  // An optional, so that 0 can be a cookie like any other number.
  std::optional<uint> cookie_;
};

struct WakeLockSlot {
  std::unique_ptr<WakeLock> lock;
};

}  // namespace

std::unique_ptr<WakeLock> screenSaverWakeLock() {
  return screenSaverWakeLock(QDBusConnection::sessionBus());
}

std::unique_ptr<WakeLock> screenSaverWakeLock(const QDBusConnection& bus) {
  return std::make_unique<ScreenSaverWakeLock>(bus);
}

WakeLock& wakeLock(bridge::WindowContext& window) {
  auto& slot = window.slot<WakeLockSlot>();
  if (!slot.lock) slot.lock = screenSaverWakeLock();
  return *slot.lock;
}

void setWakeLock(bridge::WindowContext& window, std::unique_ptr<WakeLock> lock) {
  // The manager's held_ does not change with the lock, so set one before the first enable; a lock
  // put in while held_ is true is not taken until the keys have gone and one comes again.
  window.slot<WakeLockSlot>().lock = std::move(lock);
}

// A coroutine, so a failed option read is the task's failure.
bridge::Task<void> WakelockManager::enable(const QString& key) {
  // Read at each enable only; keys already in the set keep the lock when the option is turned off
  // later.
  if (!common::mainGetLocalBoolOptionSync(window_, QString::fromLatin1(kKeepAwakeOption)))
    co_return;
  enabledKeys_.insert(key);
  if (!held_) {
    // Set first, so a second enable in a row never takes the lock twice.
    held_ = true;
    wakeLock(window_).take();
  }
}

bridge::Task<void> WakelockManager::disable(const QString& key) {
  enabledKeys_.erase(key);
  // held_ keeps a disable on an already empty set from releasing a second time.
  if (enabledKeys_.empty() && held_) {
    wakeLock(window_).release();
    held_ = false;
  }
  return bridge::readyTask();
}

WakelockManager& wakelockManager(bridge::WindowContext& window) {
  return window.slot<WakelockManager>();
}

}  // namespace tellmora::platform
