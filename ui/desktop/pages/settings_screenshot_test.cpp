// The settings page of the main window under a virtual X server: General
// with a stored Wayland selection (so its card shows), Display with the
// custom quality open, the plugins of the simulated core, and About. PNGs
// go to ZEL_SCREENSHOT_DIR.
#include "main.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/test_window.h"
#include "common/shared_objects.h"
#include "common/widgets/setting_widgets.h"
#include "common/widgets/testing/screenshot_window.h"
#include "desktop/pages/desktop_setting_page.h"
#include "desktop/widgets/tab_strip.h"
#include "desktop/widgets/tabbar_widget.h"
#include "recording_host.h"
#include "standin_core.h"
#include "testing/screenshot.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>

#include <algorithm>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace tellmora {
namespace {

using desktop::DesktopSettingPage;
using desktop::SettingsTabKey;
using tellmora::testing::probeAt;

using tellmora::common::testing::channelDistance;

bool near(QRgb a, QRgb b, int tolerance = 8) { return channelDistance(a, b) <= tolerance; }

class SettingsScreenshotTest : public ::testing::Test {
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
  bool runningSystem = false;  // the running system's device information, not a fixed one
  template <class T = QWidget>
  T* child(const char* name) {
    return window->root().findChild<T*>(QString::fromLatin1(name));
  }

  // The main window on the settings tab, on `key`'s page; the grabbed image.
  QImage openAndGrab(SettingsTabKey key, const QString& name, const char* waitFor) {
    StartOptions options;
    options.host = &host;
    if (!runningSystem) options.device = std::make_unique<bridge::testing::FixedDeviceInfo>();
    window = startWindow({}, std::move(options));
    EXPECT_TRUE(bridge::testing::pumpUntil([&] { return window->startupDone(); }));
    window->root().resize(1000, 700);
    DesktopSettingPage::switch2page(window->context(), key);
    EXPECT_TRUE(bridge::testing::pumpUntil([&] {
      auto* w = child(waitFor);
      return w && w->isVisible();
    }));
    bridge::testing::pumpUntil([] { return false; }, 300);
    for (QWidget* up = child(waitFor); up; up = up->parentWidget()) {
      if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
        scroll->ensureWidgetVisible(child(waitFor));
        break;
      }
    }
    bridge::testing::pumpUntil([] { return false; }, 50);
    const QImage image = tellmora::testing::grabWindow(&window->root());
    tellmora::testing::saveScreenshot(image, name);
    return image;
  }

  // The accent bar of the selected entry, the header's accent text and the
  // divider beside the column.
  void probeShell(const QImage& image, const char* selectedEntry, const char* otherEntry) {
    QWidget* root = &window->root();
    auto* entry = child(selectedEntry);
    ASSERT_TRUE(entry);
    EXPECT_EQ(probeAt(image, root, entry, QPoint(1, entry->height() / 2)), 0xFFF64908);
    auto* other = child(otherEntry);
    EXPECT_NE(probeAt(image, root, other, QPoint(1, other->height() / 2)), 0xFFF64908);
    auto* header = child("settings-header");
    ASSERT_TRUE(header);
    int accentPixels = 0;
    for (int x = 20; x < 120; ++x) {
      for (int y = 10; y < header->height(); ++y)
        accentPixels += near(probeAt(image, root, header, QPoint(x, y)), 0xFFF64908);
    }
    EXPECT_GT(accentPixels, 20);
    auto* divider = child("settings-divider");
    ASSERT_TRUE(divider);
    EXPECT_EQ(divider->mapTo(root, QPoint(0, 0)).x() -
                  child("settings-page")->mapTo(root, QPoint(0, 0)).x(),
              200);
    EXPECT_NE(probeAt(image, root, divider, QPoint(0, 300)),
              probeAt(image, root, divider, QPoint(-3, 300)));
  }

  standin::host::RecordingHost host;
  std::unique_ptr<AppWindow> window;
};

TEST_F(SettingsScreenshotTest, GeneralWithTheWaylandCard) {
  standin::setWaylandToken("restore-token");
  const QImage image = openAndGrab(SettingsTabKey::general, QStringLiteral("settings_general"),
                                   "settings-wayland-clear");
  probeShell(image, "settings-tab-General", "settings-tab-Display");
}

// In the dark theme the radio and check indicators sit on the dark field
// colour, so the chosen one stands out (a white disc hid its light dot).
TEST_F(SettingsScreenshotTest, DarkThemeIndicatorsAreDark) {
  standin::setOption(standin::OptionStore::Local, "theme", "dark");
  const QImage image =
      openAndGrab(SettingsTabKey::general, QStringLiteral("settings_general_dark"), "radio-dark");
  QWidget* root = &window->root();
  const auto indicatorCentre = [&](const char* name) {
    auto* row = child(name);
    auto* radio = row ? row->findChild<QRadioButton*>() : nullptr;
    EXPECT_TRUE(radio) << name;
    return radio ? probeAt(image, root, radio, QPoint(radio->width() / 2, radio->height() / 2))
                 : QRgb(0);
  };
  const QRgb unchosen = indicatorCentre("radio-light");
  const QRgb chosen = indicatorCentre("radio-dark");
  EXPECT_LT(qGray(unchosen), 128) << std::hex << unchosen;
  EXPECT_GT(qGray(chosen) - qGray(unchosen), 60) << std::hex << chosen << " " << unchosen;
  for (QCheckBox* box : child("settings-general")->findChildren<QCheckBox*>()) {
    if (!box->isVisible()) continue;
    const QRgb centre = probeAt(image, root, box, QPoint(box->width() / 2, box->height() / 2));
    EXPECT_LT(qGray(centre), 128) << box->objectName().toStdString() << " " << std::hex << centre;
    break;
  }
}

// The ring of an unchecked radio or check box stands off its fill in either
// theme (the dark theme's ring, drawn from the window colour, all but hid it).
TEST_F(SettingsScreenshotTest, UncheckedIndicatorsShowTheirRing) {
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    window.reset();
    bridge::testing::pumpPending();
    standin::reset();
    standin::setOption(standin::OptionStore::Local, "theme", theme);
    const QImage image = openAndGrab(
        SettingsTabKey::general,
        QStringLiteral("settings_general_rings_") + QString::fromLatin1(theme), "radio-dark");
    QWidget* root = &window->root();
    // The largest step in grey from the indicator's fill along its middle row.
    const auto ringContrast = [&](QWidget* button, QStyle::PixelMetric width) {
      const int across = button->style()->pixelMetric(width, nullptr, button);
      const int y = button->height() / 2;
      const int fill = qGray(probeAt(image, root, button, QPoint(across / 2, y)));
      int most = 0;
      for (int x = 0; x <= across; ++x)
        most = std::max(most, std::abs(qGray(probeAt(image, root, button, QPoint(x, y))) - fill));
      return most;
    };
    const QString chosen = QStringLiteral("radio-") +
                           QString::fromLatin1(theme == std::string("light") ? "dark" : "light");
    auto* radio = child(chosen.toLatin1().constData())->findChild<QRadioButton*>();
    ASSERT_TRUE(radio && !radio->isChecked());
    EXPECT_GE(ringContrast(radio, QStyle::PM_ExclusiveIndicatorWidth), 60);
    QCheckBox* box = nullptr;
    for (QCheckBox* b : child("settings-general")->findChildren<QCheckBox*>()) {
      if (!box && b->isVisible() && !b->isChecked()) box = b;
    }
    ASSERT_TRUE(box);
    EXPECT_GE(ringContrast(box, QStyle::PM_IndicatorWidth), 60) << box->text().toStdString();
  }
}

// A drop-down's open list is dark with light texts in the dark theme (it
// was light grey with white texts), its current row light on the accent.
TEST_F(SettingsScreenshotTest, DarkDropDownListReads) {
  standin::setOption(standin::OptionStore::Local, "theme", "dark");
  openAndGrab(SettingsTabKey::general, QStringLiteral("settings_general_dark"),
              "settings-language");
  auto* combo = child("settings-language")->findChild<QComboBox*>();
  ASSERT_TRUE(combo);
  ASSERT_GE(combo->count(), 2);
  combo->showPopup();
  QAbstractItemView* list = combo->view();
  ASSERT_TRUE(bridge::testing::pumpUntil([&] { return list->isVisible(); }));
  bridge::testing::pumpUntil([] { return false; }, 100);
  const QImage image = list->viewport()->grab().toImage();
  tellmora::testing::saveScreenshot(image, QStringLiteral("settings_language_list_dark"));
  // Row 1 is not the current one: its ground and the brightest of its text.
  const QRect row = list->visualRect(list->model()->index(1, 0));
  const QRgb ground = image.pixel(std::min(row.right(), image.width() - 1) - 4, row.center().y());
  int ink = 0;
  for (int x = row.left(); x < row.left() + 80; ++x) {
    for (int y = row.top(); y <= row.bottom(); ++y)
      ink = std::max(ink, qGray(image.pixel(x, y)) - qGray(ground));
  }
  EXPECT_LT(qGray(ground), 80) << std::hex << ground;
  EXPECT_GT(ink, 120);
  // The current row lies on the accent; its text is light on it (was black).
  const QRect current = list->visualRect(list->model()->index(combo->currentIndex(), 0));
  const QRgb accent =
      image.pixel(std::min(current.right(), image.width() - 1) - 4, current.center().y());
  int light = 0;
  for (int x = current.left(); x < current.left() + 80; ++x) {
    for (int y = current.top(); y <= current.bottom(); ++y)
      light = std::max(light, qGray(image.pixel(x, y)) - qGray(accent));
  }
  EXPECT_GT(light, 80) << std::hex << accent;
  combo->hidePopup();
}

// Persian lays the window out from the right: the settings column and the
// tabs move to the right edge, texts keep their room; English turns it back.
// A window that starts with Persian stored starts right to left.
TEST_F(SettingsScreenshotTest, PersianLaysTheWindowOutRightToLeft) {
  // A choice sets the process's default locale: later tests get theirs back.
  struct KeepDefaultLocale {
    QLocale kept;
    ~KeepDefaultLocale() { QLocale::setDefault(kept); }
  } keepDefault;
  openAndGrab(SettingsTabKey::general, QStringLiteral("settings_general_en"), "settings-language");
  QWidget* root = &window->root();
  EXPECT_EQ(root->layoutDirection(), Qt::LeftToRight);
  auto* language = child<common::ComboBox>("settings-language");
  ASSERT_TRUE(language);
  const auto choose = [&](const char* name, Qt::LayoutDirection direction) {
    const int index = language->box()->findText(QString::fromUtf8(name));
    ASSERT_GE(index, 0) << name;
    language->pick(index);
    EXPECT_TRUE(bridge::testing::pumpUntil([&] { return root->layoutDirection() == direction; }))
        << name;
    bridge::testing::pumpUntil([] { return false; }, 100);
  };
  const auto dividerX = [&] { return child("settings-divider")->mapTo(root, QPoint(0, 0)).x(); };
  const auto pageX = [&] { return child("settings-page")->mapTo(root, QPoint(0, 0)).x(); };
  EXPECT_EQ(dividerX() - pageX(), 200);

  choose("\u0641\u0627\u0631\u0633\u06cc", Qt::RightToLeft);
  QImage image = tellmora::testing::grabWindow(root);
  tellmora::testing::saveScreenshot(image, QStringLiteral("settings_general_fa"));
  EXPECT_EQ(root->locale().name(), QStringLiteral("fa_IR"));
  // The 200-wide column now ends at the page's right edge.
  auto* page = child("settings-page");
  EXPECT_EQ(pageX() + page->width() - dividerX() - child("settings-divider")->width(), 200);
  // No label is cut: each has the width its text asks for.
  for (auto* label : root->findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty() || label->wordWrap() ||
        label->textFormat() == Qt::RichText)
      continue;
    EXPECT_GE(label->width(), label->minimumSizeHint().width()) << label->text().toStdString();
  }
  {
    // Held no longer than the window.
    auto tabs = sharedObjects(window->context()).find<desktop::DesktopTabController>(QString());
    ASSERT_TRUE(tabs);
    tabs->jumpTo(0);
    bridge::testing::pumpUntil([] { return false; }, 300);
    tellmora::testing::saveScreenshot(tellmora::testing::grabWindow(root),
                                      QStringLiteral("home_fa"));
    // Each tab once, though the strip's earlier items wait for the loop to go.
    int shownTabs = 0;
    for (auto* item : root->findChildren<desktop::TabItem*>()) shownTabs += item->isVisible();
    EXPECT_EQ(shownTabs, tabs->length());
    tabs->jumpTo(1);
    bridge::testing::pumpUntil([] { return false; }, 100);
  }
  choose("English", Qt::LeftToRight);
  EXPECT_EQ(dividerX() - pageX(), 200);

  // Stored before the start: the window starts right to left.
  choose("\u0641\u0627\u0631\u0633\u06cc", Qt::RightToLeft);
  window.reset();
  bridge::testing::pumpPending();
  openAndGrab(SettingsTabKey::general, QStringLiteral("settings_general_fa_restarted"),
              "settings-language");
  EXPECT_EQ(window->root().layoutDirection(), Qt::RightToLeft);
  // Its strip, shown with the second tab, is as wide as both tabs.
  auto* strip = window->root().findChild<desktop::TabStrip*>();
  ASSERT_TRUE(strip);
  for (auto* item : strip->items())
    EXPECT_GE(strip->width(), item->x() + item->width()) << item->key().toStdString();
  EXPECT_EQ(strip->items().size(), 2u);
}

TEST_F(SettingsScreenshotTest, DisplayWithTheCustomQualityOpen) {
  standin::setOption(standin::OptionStore::UserDefault, "image_quality", "custom");
  standin::setOption(standin::OptionStore::UserDefault, "custom_image_quality", "1500");
  const QImage image = openAndGrab(SettingsTabKey::display, QStringLiteral("settings_display"),
                                   "custom-image-quality");
  probeShell(image, "settings-tab-Display", "settings-tab-General");
}

TEST_F(SettingsScreenshotTest, PluginTabListsTheCoresPlugins) {
  standin::setSimulatedPlugins({standin::demoPlugin()});
  const QImage image =
      openAndGrab(SettingsTabKey::plugin, QStringLiteral("settings_plugin"), "plugin-card");
  probeShell(image, "settings-tab-Plugin", "settings-tab-About");
  auto* entry = child("settings-tab-Plugin");
  auto* about = child("settings-tab-About");
  ASSERT_TRUE(entry && about);
  EXPECT_EQ(about->mapTo(&window->root(), QPoint(0, 0)).y() -
                entry->mapTo(&window->root(), QPoint(0, 0)).y(),
            42);
  auto* page = child("plugin-manager-page");
  ASSERT_TRUE(page);
  EXPECT_TRUE(child("settings-page-Plugin")->isAncestorOf(page));
  auto* name = child<QLabel>("plugin-name");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->text(), QStringLiteral("Demo"));
  int ink = 0;
  const QRgb ground = probeAt(image, &window->root(), name, QPoint(name->width() - 1, 0));
  for (int x = 0; x < name->width(); ++x) {
    for (int y = 0; y < name->height(); ++y)
      ink += !near(probeAt(image, &window->root(), name, QPoint(x, y)), ground, 40);
  }
  EXPECT_GT(ink, 10);
}

// On the running system's package information, as the App runs: the
// project's version follows "Version:", drawn, with the core's build date.
TEST_F(SettingsScreenshotTest, About) {
  runningSystem = true;
  const QImage image =
      openAndGrab(SettingsTabKey::about, QStringLiteral("settings_about"), "about-fingerprint");
  probeShell(image, "settings-tab-About", "settings-tab-Network");
  auto* version = child<QLabel>("about-version");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->text().toStdString(), "Version: " TELLMORA_VERSION);
  EXPECT_FALSE(QStringLiteral(TELLMORA_VERSION).isEmpty());
  auto* date = child<QLabel>("about-build-date");
  ASSERT_NE(date, nullptr);
  EXPECT_GT(date->text().size(), QStringLiteral("Build Date: ").size());
  // The version's digits are drawn after "Version: ".
  const int from = version->fontMetrics().horizontalAdvance(QStringLiteral("Version: "));
  const QRgb ground = probeAt(image, &window->root(), version, QPoint(version->width() - 1, 0));
  int ink = 0;
  for (int x = from; x < version->width(); ++x) {
    for (int y = 0; y < version->height(); ++y)
      ink += !near(probeAt(image, &window->root(), version, QPoint(x, y)), ground, 60);
  }
  EXPECT_GT(ink, 10);
}

}  // namespace
}  // namespace tellmora
