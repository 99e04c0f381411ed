// Runs on a private session bus (dbus-run-session), where a stand-in for the
// desktop portal answers from its own thread.
#include "platform/platform_brightness.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace tellmora::platform {
namespace {

QCoreApplication& app() {
  if (auto* existing = QCoreApplication::instance()) return *existing;
  static int argc = 1;
  static char name[] = "app_platform_brightness_test";
  static char* argv[] = {name, nullptr};
  static auto* created = new QCoreApplication(argc, argv);
  return *created;
}

class FakePortal : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
 public:
  std::optional<uint> scheme;  // nothing: the setting is unknown

 public Q_SLOTS:
  QDBusVariant Read(const QString& group, const QString& key) {
    if (group != QLatin1String("org.freedesktop.appearance") ||
        key != QLatin1String("color-scheme") || !scheme) {
      sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                     QStringLiteral("Requested setting not found"));
      return {};
    }
    // Read wraps the value in a second variant.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(*scheme)));
  }
};

// The portal on its own bus connection and thread, so that the blocking
// first read of the code under test is answered. The process's own bus
// connection (the one the code under test uses) has seen the portal's name
// come before a test starts and go before the next one: a late notice of
// the last test's owner made it drop the new owner's signals.
class PortalFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
    watcher_ = std::make_unique<QDBusServiceWatcher>(kPortalName, QDBusConnection::sessionBus());
    came_ = std::make_unique<QSignalSpy>(watcher_.get(), &QDBusServiceWatcher::serviceRegistered);
    went_ = std::make_unique<QSignalSpy>(watcher_.get(), &QDBusServiceWatcher::serviceUnregistered);
    // A call on the same connection: the watcher's match is in place after it.
    ASSERT_FALSE(
        QDBusConnection::sessionBus().interface()->isServiceRegistered(kPortalName).value());
    thread_.start();
    portal_ = std::make_unique<FakePortal>();
    portal_->moveToThread(&thread_);
    bus_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal")));
    ASSERT_TRUE(bus_->registerObject(QStringLiteral("/org/freedesktop/portal/desktop"),
                                     portal_.get(), QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus_->registerService(kPortalName));
    ASSERT_TRUE(came_->count() > 0 || came_->wait(5000));
  }
  void TearDown() override {
    bus_->unregisterService(kPortalName);
    bus_->unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    bus_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    EXPECT_TRUE(went_->count() > 0 || went_->wait(5000));
    thread_.quit();
    thread_.wait();
    portal_.reset();
  }

  void sendChange(const QString& group, const QString& key, uint value) {
    auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                             QStringLiteral("org.freedesktop.portal.Settings"),
                                             QStringLiteral("SettingChanged"));
    signal << group << key << QVariant::fromValue(QDBusVariant(value));
    ASSERT_TRUE(bus_->send(signal));
  }

  const QString kPortalName = QStringLiteral("org.freedesktop.portal.Desktop");
  std::unique_ptr<FakePortal> portal_;
  std::unique_ptr<QDBusConnection> bus_;
  std::unique_ptr<QDBusServiceWatcher> watcher_;
  std::unique_ptr<QSignalSpy> came_;
  std::unique_ptr<QSignalSpy> went_;
  QThread thread_;
};

TEST_F(PortalFixture, FirstReadGivesTheColourScheme) {
  struct Row {
    std::optional<uint> scheme;
    Brightness expected;
  };
  // 0: no preference, 1: dark, 2: light; an unknown setting is light.
  for (const Row& row : {Row{0u, Brightness::light}, Row{1u, Brightness::dark},
                         Row{2u, Brightness::light}, Row{std::nullopt, Brightness::light}}) {
    portal_->scheme = row.scheme;
    const auto brightness = portalBrightness();
    EXPECT_EQ(brightness->brightness(), row.expected) << row.scheme.value_or(99);
  }
}

TEST_F(PortalFixture, ChangesOfTheSchemeAreFollowed) {
  portal_->scheme = 0u;
  const auto source = portalBrightness();
  PlatformBrightness& brightness = *source;
  QSignalSpy changed(&brightness, &PlatformBrightness::brightnessChanged);
  sendChange(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1);
  ASSERT_TRUE(changed.wait(5000));
  EXPECT_EQ(brightness.brightness(), Brightness::dark);
  // Another setting, and the same value again, change nothing.
  sendChange(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), 2);
  sendChange(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1);
  sendChange(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2);
  ASSERT_TRUE(changed.wait(5000));
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(brightness.brightness(), Brightness::light);
}

TEST(PlatformBrightnessTest, WithoutAPortalOrABusItIsLight) {
  app();
  EXPECT_EQ(portalBrightness()->brightness(), Brightness::light);  // nobody owns the portal's name
  EXPECT_EQ(portalBrightness(QDBusConnection(QStringLiteral("never connected")))->brightness(),
            Brightness::light);
}

TEST(PlatformBrightnessTest, FixedBrightnessSignalsOnlyChanges) {
  app();
  FixedBrightness fixed;
  QSignalSpy changed(&fixed, &PlatformBrightness::brightnessChanged);
  fixed.set(Brightness::light);
  fixed.set(Brightness::dark);
  fixed.set(Brightness::dark);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(fixed.brightness(), Brightness::dark);
}

}  // namespace
}  // namespace tellmora::platform

#include "platform_brightness_test.moc"
