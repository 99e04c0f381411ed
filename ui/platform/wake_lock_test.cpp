// Runs on a private session bus (dbus-run-session), where a stand-in for the
// screen saver answers from its own thread.
#include "platform/wake_lock.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/log_capture.h"
#include "bridge/testing/test_window.h"
#include "standin_core.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QMutex>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tellmora::platform {
namespace {

using bridge::testing::pumpUntil;

// Runs the manager against a lock that only counts, so these tests need no screen saver on the
// bus.
class WakelockManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge::testing::testApp();
    standin::reset();
    window = bridge::testing::startWindow(bridge::DesktopType::remote);
    auto recording = std::make_unique<RecordingWakeLock>();
    // The window's slot owns the lock after the move; this pointer is good until TearDown resets
    // the window.
    lock = recording.get();
    // Must come before the first enable, which would otherwise make the screen saver's lock.
    setWakeLock(*window, std::move(recording));
  }
  void TearDown() override {
    window.reset();
    standin::reset();
  }
  std::unique_ptr<bridge::WindowContext> window;
  RecordingWakeLock* lock = nullptr;
};

TEST_F(WakelockManagerTest, HeldFromTheFirstKeyUntilTheLastGoes) {
  auto& manager = wakelockManager(*window);
  bridge::testing::await(manager.enable(QStringLiteral("page-a")));
  bridge::testing::await(manager.enable(QStringLiteral("page-b")));
  // The second key found held_ already true, so it was only added to the set.
  EXPECT_EQ(lock->takes, 1);
  EXPECT_TRUE(manager.held());
  bridge::testing::await(manager.disable(QStringLiteral("page-a")));
  EXPECT_TRUE(lock->held);
  EXPECT_EQ(lock->releases, 0);
  bridge::testing::await(manager.disable(QStringLiteral("page-b")));
  EXPECT_FALSE(lock->held);
  EXPECT_EQ(lock->releases, 1);
  EXPECT_FALSE(manager.held());
  // A key never enabled changes nothing.
  bridge::testing::await(manager.disable(QStringLiteral("page-c")));
  // The set was empty and held_ false, so the count stays at 1.
  EXPECT_EQ(lock->releases, 1);
}

TEST_F(WakelockManagerTest, OptionOffAddsNothing) {
  standin::setOption(standin::OptionStore::Local, kKeepAwakeOption, "N");
  auto& manager = wakelockManager(*window);
  bridge::testing::await(manager.enable(QStringLiteral("page-a")));
  EXPECT_TRUE(manager.enabledKeys().empty());
  EXPECT_EQ(lock->takes, 0);
  standin::setOption(standin::OptionStore::Local, kKeepAwakeOption, "");
  bridge::testing::await(manager.enable(QStringLiteral("page-b")));
  // page-a was never added while the option was off, so removing it leaves page-b in the set and
  // the lock held.
  bridge::testing::await(manager.disable(QStringLiteral("page-a")));
  EXPECT_TRUE(lock->held);
}

// The screen saver's interface as the session bus offers it.
class FakeScreenSaver : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
 public:
  std::vector<uint> active() {
    // The slots run on the saver's thread while the test asks from its own; the list is returned
    // as a copy made under the mutex.
    QMutexLocker lock(&mutex_);
    return active_;
  }
  int inhibits() {
    QMutexLocker lock(&mutex_);
    return inhibits_;
  }

 public Q_SLOTS:
  uint Inhibit(const QString&, const QString&) {
    QMutexLocker lock(&mutex_);
    ++inhibits_;
    // Each grant gets its own cookie: 41, then 42.
    active_.push_back(next_);
    return next_++;
  }
  void UnInhibit(uint cookie) {
    QMutexLocker lock(&mutex_);
    // Only the matching cookie goes, so an empty list proves the lock handed back the one it was
    // given.
    std::erase(active_, cookie);
  }

 private:
  QMutex mutex_;
  std::vector<uint> active_;
  // Not 0, so a lock that sent back a default value would leave 41 in the list.
  uint next_ = 41;
  int inhibits_ = 0;
};

class ScreenSaverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge::testing::testApp();
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
    thread_.start();
    saver_ = std::make_unique<FakeScreenSaver>();
    // Moved before it is registered, so that its slots run on the other thread from the first
    // call.
    saver_->moveToThread(&thread_);
    // A connection of its own makes the saver a separate peer from sessionBus(), which the lock
    // uses.
    bus_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("saver")));
    ASSERT_TRUE(bus_->registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), saver_.get(),
                                     QDBusConnection::ExportAllSlots));
    // The name comes last, so whoever finds it also finds the object.
    ASSERT_TRUE(bus_->registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
  }
  void TearDown() override {
    bus_->unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
    bus_->unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
    bus_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("saver"));
    // The thread has ended before the saver is deleted, so no slot can be running on it then.
    thread_.quit();
    thread_.wait();
    saver_.reset();
  }

  QThread thread_;
  std::unique_ptr<FakeScreenSaver> saver_;
  std::unique_ptr<QDBusConnection> bus_;
};

TEST_F(ScreenSaverTest, InhibitsOnceAndHandsTheCookieBack) {
  auto lock = screenSaverWakeLock();
  lock->take();
  // Returns at once because the lock is already wanted; hence the single Inhibit below.
  lock->take();
  ASSERT_TRUE(pumpUntil([&] { return saver_->active().size() == 1; }));
  EXPECT_EQ(saver_->inhibits(), 1);
  // The saver lists the cookie before its reply reaches the lock, so this release may come before
  // or after the cookie; either way UnInhibit follows.
  lock->release();
  ASSERT_TRUE(pumpUntil([&] { return saver_->active().empty(); }));
}

TEST_F(ScreenSaverTest, ReleaseBeforeTheCookieCameStillUninhibits) {
  auto lock = screenSaverWakeLock();
  lock->take();
  // The event loop has not run since take(), so the reply cannot have been handled and the cookie
  // is still to come.
  lock->release();
  // Waited for first, because the list is also empty before Inhibit arrives and the next wait
  // would pass too early.
  ASSERT_TRUE(pumpUntil([&] { return saver_->inhibits() == 1; }));
  ASSERT_TRUE(pumpUntil([&] { return saver_->active().empty(); }));
}

TEST(ScreenSaverWithoutBus, DoesNothingAndSaysSoOnce) {
  bridge::testing::testApp();
  bridge::testing::LogCapture log;
  // A name that was never connected gives a connection that is not open, even while a session bus
  // runs.
  auto lock = screenSaverWakeLock(QDBusConnection(QStringLiteral("no bus here")));
  lock->take();
  // Without this the second take would return early and never reach the check that keeps the log
  // to one line.
  lock->release();
  lock->take();
  int lines = 0;
  for (const auto& line : log.lines())
    lines += line.contains(QStringLiteral("no session bus")) ? 1 : 0;
  EXPECT_EQ(lines, 1);
}

}  // namespace
}  // namespace tellmora::platform

#include "wake_lock_test.moc"
