// The Security and Network tabs under a virtual X server: Security locked
// (an installed program) and unlocked, Network on a private server, and the
// proxy dialog with a refused server. PNGs go to ZEL_SCREENSHOT_DIR.
#include "main.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/test_window.h"
#include "common/widgets/dialog_fields.h"
#include "desktop/pages/desktop_setting_page.h"
#include "recording_host.h"
#include "standin_core.h"
#include "testing/screenshot.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace tellmora {
namespace {

using desktop::DesktopSettingPage;
using desktop::SettingsTabKey;
using tellmora::testing::probeAt;

class SecurityScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tellmora::testing::guiApp();
    standin::reset();
  }
  void TearDown() override {
    window.reset();
    bridge::testing::pumpPending();
    standin::reset();
  }
  template <class T = QWidget>
  T* child(const char* name) {
    return window->root().findChild<T*>(QString::fromLatin1(name));
  }
  void open(SettingsTabKey key, const char* waitFor) {
    StartOptions options;
    options.host = &host;
    options.device = std::make_unique<bridge::testing::FixedDeviceInfo>();
    window = startWindow({}, std::move(options));
    EXPECT_TRUE(bridge::testing::pumpUntil([&] { return window->startupDone(); }));
    window->root().resize(1000, 700);
    DesktopSettingPage::switch2page(window->context(), key);
    EXPECT_TRUE(bridge::testing::pumpUntil([&] {
      auto* w = child(waitFor);
      return w && w->isVisible();
    }));
    bridge::testing::pumpUntil([] { return false; }, 300);
  }
  QImage grab(const QString& name) {
    const QImage image = tellmora::testing::grabWindow(&window->root());
    tellmora::testing::saveScreenshot(image, name);
    return image;
  }
  // The mean brightness of a widget's middle row.
  static int brightness(const QImage& image, QWidget* root, QWidget* w) {
    int sum = 0;
    for (int x = 2; x < w->width() - 2; ++x) sum += qGray(probeAt(image, root, w, QPoint(x, w->height() / 2)));
    return sum / std::max(1, w->width() - 4);
  }

  standin::host::RecordingHost host;
  std::unique_ptr<AppWindow> window;
};

TEST_F(SecurityScreenshotTest, SecurityLockedThenUnlocked) {
  standin::LocalSystem local;
  local.installed = true;
  standin::setLocalSystem(local);
  open(SettingsTabKey::safety, "settings-unlock");
  QWidget* root = &window->root();
  const QImage locked = grab(QStringLiteral("settings_security_locked"));
  auto* unlock = child<QPushButton>("settings-unlock");
  // The lock card's button is filled with the accent colour.
  EXPECT_EQ(qRed(probeAt(locked, root, unlock, QPoint(6, unlock->height() / 2))), 0xF6);
  auto* keyboard = child("option-enable-keyboard");
  ASSERT_TRUE(keyboard);
  auto* label = keyboard->findChild<QLabel*>();
  const int greyed = brightness(locked, root, label);

  unlock->click();
  ASSERT_TRUE(bridge::testing::pumpUntil([&] { return !child("settings-unlock") || !child("settings-unlock")->isVisible(); }));
  bridge::testing::pumpUntil([] { return false; }, 200);
  const QImage unlocked = grab(QStringLiteral("settings_security_unlocked"));
  keyboard = child("option-enable-keyboard");
  label = keyboard->findChild<QLabel*>();
  EXPECT_LT(brightness(unlocked, root, label), greyed);  // the label's text is darker once enabled
  EXPECT_TRUE(keyboard->findChild<QCheckBox*>()->isEnabled());
}

TEST_F(SecurityScreenshotTest, NetworkOnAPrivateServerAndTheProxyDialogWithAnError) {
  standin::setOption(standin::OptionStore::Machine, "custom-rendezvous-server", "rs.example.org");
  open(SettingsTabKey::network, "switch-disable-udp");
  grab(QStringLiteral("settings_network_private"));
  EXPECT_TRUE(child("switch-allow-insecure-tls-fallback"));

  QTest::mouseClick(child("network-proxy"), Qt::LeftButton);
  ASSERT_TRUE(bridge::testing::pumpUntil([&] { return child("proxy-dialog") && child("proxy-dialog")->isVisible(); }));
  auto* server = child<common::DialogTextField>("proxy-server");
  server->lineEdit()->setText(QStringLiteral("bad host"));
  child<QPushButton>("proxy-ok")->click();
  ASSERT_TRUE(bridge::testing::pumpUntil([&] { return server->errorText().has_value(); }));
  bridge::testing::pumpUntil([] { return false; }, 200);
  QWidget* root = &window->root();
  const QImage image = grab(QStringLiteral("settings_proxy_error"));
  auto* error = server->errorLabel();
  ASSERT_TRUE(error->isVisible());
  EXPECT_EQ(error->text(), QStringLiteral("Invalid server"));
  // Some pixels of the error line are in a red.
  int red = 0;
  for (int x = 0; x < error->width(); ++x) {
    for (int y = 0; y < error->height(); ++y) {
      const QRgb p = probeAt(image, root, error, QPoint(x, y));
      red += qRed(p) > 150 && qGreen(p) < 110 && qBlue(p) < 110;
    }
  }
  EXPECT_GT(red, 10);
}

}  // namespace
}  // namespace tellmora
