// The Security and Network tabs under a virtual X server: Security locked
// (an installed program) and unlocked, Network on a private server, and the
// proxy dialog with a refused server. PNGs go to ZEL_SCREENSHOT_DIR.
#include "main.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/test_window.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/setting_widgets.h"
#include "desktop/pages/desktop_setting_page.h"
#include "desktop/pages/settings_controls.h"
#include "recording_host.h"
#include "standin_core.h"
#include "testing/screenshot.h"
#include "testing/user_input.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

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
  void open(SettingsTabKey key, const char* waitFor, QSize size = QSize(1000, 700)) {
    StartOptions options;
    options.host = &host;
    options.device = std::make_unique<bridge::testing::FixedDeviceInfo>();
    window = startWindow({}, std::move(options));
    EXPECT_TRUE(bridge::testing::pumpUntil([&] { return window->startupDone(); }));
    window->root().resize(size);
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
    for (int x = 2; x < w->width() - 2; ++x)
      sum += qGray(probeAt(image, root, w, QPoint(x, w->height() / 2)));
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
  ASSERT_TRUE(bridge::testing::pumpUntil(
      [&] { return !child("settings-unlock") || !child("settings-unlock")->isVisible(); }));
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
  ASSERT_TRUE(bridge::testing::pumpUntil(
      [&] { return child("proxy-dialog") && child("proxy-dialog")->isVisible(); }));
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

// Ticking "Enable direct IP access" or the automatic disconnection, or
// choosing another access mode, rebuilds the tab where the user had scrolled
// it: the control used and what it revealed stay in sight (the rebuild used
// to scroll back to the top, the revealed field out of sight).
TEST_F(SecurityScreenshotTest, ARebuildKeepsTheScrollPositionAndTheRevealedControlInSight) {
  struct Case {
    const char* control;   // what the user uses
    const char* revealed;  // what must be in sight afterwards
    double placeAt;        // where the control is scrolled to, as a share of the view's height
    const char* shot;
  } cases[] = {
      {"option-direct-server", "field-direct-access-port", 0.6,
       "settings_security_direct_ip_revealed"},
      {"option-allow-auto-disconnect", "field-auto-disconnect-timeout", 0.6,
       "settings_security_auto_disconnect_revealed"},
      {"settings-access-mode", "option-allow-remote-config-modification", 0.05,
       "settings_security_access_mode_changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    window.reset();
    bridge::testing::pumpPending();
    standin::reset();
    open(SettingsTabKey::safety, "settings-access-mode", QSize(1000, 420));
    QWidget* root = &window->root();
    auto* tab = child<desktop::SettingsTabView>("settings-safety");
    ASSERT_NE(tab, nullptr);
    QWidget* view = tab->viewport();
    const auto topIn = [&](const char* name) {
      QWidget* w = child(name);
      return w ? w->mapTo(view, QPoint(0, 0)).y() : -100000;
    };
    const auto inSight = [&](const char* name) {
      QWidget* w = child(name);
      return w && w->isVisible() &&
             view->rect().contains(QRect(w->mapTo(view, QPoint(0, 0)), w->size()));
    };
    if (c.placeAt >= 0.1) {
      // Wheel notches over the page's left margin, as the user scrolls.
      const QPoint margin = view->mapTo(root, QPoint(4, view->height() / 2));
      for (int i = 0; i < 40 && topIn(c.control) > view->height() * c.placeAt; ++i)
        tellmora::testing::wheelAt(root, margin, -1);
    } else {
      // A notch would take the control out of sight: a short drag of the
      // scroll bar's handle instead.
      QScrollBar* bar = tab->verticalScrollBar();
      const QPoint grip = bar->mapTo(root, QPoint(bar->width() / 2, 10));
      tellmora::testing::drag(root, grip, grip + QPoint(0, 12));
    }
    ASSERT_TRUE(inSight(c.control));
    const int scrolled = tab->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);
    const int builds = tab->builds();
    if (auto* combo = child<common::ComboBox>(c.control)) {
      tellmora::testing::click(combo->box());
      ASSERT_TRUE(
          tellmora::testing::waitUntil([] { return tellmora::testing::activePopup() != nullptr; }));
      auto* list = tellmora::testing::activePopup()->findChild<QAbstractItemView*>();
      ASSERT_NE(list, nullptr);
      const QModelIndex full = list->model()->index(1, 0);  // "Full Access"
      tellmora::testing::click(list->viewport(), list->visualRect(full).center());
    } else {
      auto* box = child(c.control)->findChild<QCheckBox*>();
      ASSERT_NE(box, nullptr);
      tellmora::testing::click(box);
    }
    ASSERT_TRUE(bridge::testing::pumpUntil([&] {
      return tab->builds() > builds && child(c.revealed) && child(c.revealed)->isVisible();
    }));
    bridge::testing::pumpUntil([] { return false; }, 200);
    const QImage image = grab(QString::fromLatin1(c.shot));
    EXPECT_EQ(tab->verticalScrollBar()->value(), scrolled);
    EXPECT_TRUE(inSight(c.control));
    EXPECT_TRUE(inSight(c.revealed));
    // The revealed control is drawn: not the page's plain ground across it.
    QWidget* revealed = child(c.revealed);
    const QRgb ground = probeAt(image, root, view, QPoint(2, 2));
    int differs = 0;
    for (int x = 0; x < revealed->width(); ++x)
      differs += probeAt(image, root, revealed, QPoint(x, revealed->height() / 2)) != ground;
    EXPECT_GT(differs, 3);
  }
}

}  // namespace
}  // namespace tellmora
