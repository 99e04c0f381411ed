// The plugin framework's views under a virtual X server: the main window's
// home page with the simulated plugin's entry, the plugins page, and a
// session's display-menu entries with the check box on. PNGs go to
// ZEL_SCREENSHOT_DIR.
#include "bridge/testing/event_loop.h"
#include "bridge/testing/test_window.h"
#include "common/theme.h"
#include "common/theme_style.h"
#include "common/widgets/theme_apply.h"
#include "main.h"
#include "models/model.h"
#include "models/testing/hub_testing.h"
#include "plugin/plugin_hooks.h"
#include "plugin/plugin_manager.h"
#include "plugin/plugin_manager_page.h"
#include "plugin/plugin_menu_entries.h"
#include "recording_host.h"
#include "standin_core.h"
#include "testing/screenshot.h"

#include <QCheckBox>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tellmora::plugin {
namespace {

using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using tellmora::testing::probeAt;

// Some pixel of the widget's area differs clearly from its top-left corner.
bool hasInk(const QImage& image, QWidget* root, QWidget* widget) {
  // The corner stands for the background, so the widget must not draw anything there.
  const QRgb background = probeAt(image, root, widget, QPoint(0, 0));
  // The outermost pixels are left out, so a one-pixel outline does not count as ink.
  for (int y = 1; y < widget->height() - 1; ++y) {
    for (int x = 1; x < widget->width() - 1; ++x) {
      const QRgb pixel = probeAt(image, root, widget, QPoint(x, y));
      // Compares grey levels from 0 to 255: on a background of 240, a pixel of 170 differs by 70
      // and counts, while one of 200 differs by 40 and does not.
      if (std::abs(qGray(pixel) - qGray(background)) > 60) return true;
    }
  }
  return false;
}

class PluginScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tellmora::testing::guiApp();
    standin::reset();
    // Set before any window starts, so the first plugin list a window receives already has the
    // demo plugin.
    standin::setSimulatedPlugins({standin::demoPlugin()});
  }
  void TearDown() override {
    hub.reset();
    session.reset();
    app.reset();
    pumpPending();
    standin::reset();
  }
  AppWindow& startMain() {
    StartOptions options;
    // The window gets the address of this member. The host is declared before the app, so it is
    // also destroyed after it.
    options.host = &host;
    options.device = std::make_unique<bridge::testing::FixedDeviceInfo>();
    app = startWindow({}, std::move(options));
    // An EXPECT, since gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns a reference.
    EXPECT_TRUE(pumpUntil([&] { return app->startupDone(); }));
    app->root().resize(1000, 640);
    return *app;
  }

  standin::host::RecordingHost host;
  std::unique_ptr<AppWindow> app;
  std::unique_ptr<bridge::WindowContext> session;
  std::unique_ptr<models::FFI> hub;
};

TEST_F(PluginScreenshotTest, HomePageShowsTheSimulatedPluginsEntry) {
  auto& main = startMain();
  QWidget* row = nullptr;
  // The entry arrives through events after startup, so the row is looked up again on each pass
  // until it exists and is visible.
  ASSERT_TRUE(pumpUntil(
      [&] {
        row = main.root().findChild<QWidget*>(QStringLiteral("plugin-entry"));
        return row && row->isVisible();
      },
      5000));
  // The condition can never hold, so this simply runs the event loop up to the limit and lets the
  // window settle before the grab. The result is ignored on purpose.
  pumpUntil([] { return false; }, 300);
  const QImage image = tellmora::testing::grabWindow(&main.root());
  tellmora::testing::saveScreenshot(image, QStringLiteral("home_simulated_plugin"));
  EXPECT_EQ(row->height(), 25);
  auto* title = row->findChild<QLabel*>(QStringLiteral("plugin-entry-title"));
  ASSERT_TRUE(title);
  EXPECT_EQ(title->text(), QStringLiteral("Demo"));
  auto* chevron = row->findChild<QWidget*>(QStringLiteral("plugin-entry-chevron"));
  ASSERT_TRUE(chevron);
  // The chevron's right edge, in the row's coordinates, must meet the row's right edge: one 16
  // wide in a row of 200 has to start at 184.
  EXPECT_EQ(chevron->mapTo(row, QPoint(chevron->width(), 0)).x(), row->width());
  EXPECT_TRUE(hasInk(image, &main.root(), chevron));
}

TEST_F(PluginScreenshotTest, PluginsPageListsTheInstalledPlugin) {
  auto& main = startMain();
  // Waits until the manager knows the plugin, so that the page's first rebuild() already makes its
  // card.
  ASSERT_TRUE(
      pumpUntil([&] { return pluginManager(main.context()).getPlugin(QStringLiteral("p")); }));
  PluginManagerPage page(main.context());
  page.resize(600, 360);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  pumpUntil([] { return false; }, 200);
  const QImage image = tellmora::testing::grabWindow(&page);
  tellmora::testing::saveScreenshot(image, QStringLiteral("plugin_manager_page"));
  auto* name = page.findChild<QLabel*>(QStringLiteral("plugin-name"));
  auto* installed = page.findChild<QLabel*>(QStringLiteral("plugin-installed"));
  ASSERT_TRUE(name && installed);
  EXPECT_TRUE(hasInk(image, &page, name));
  EXPECT_EQ(installed->text(), QStringLiteral("Installed 1.0"));
}

// Without plugins the page says so, readable in both themes: its list lies
// on the page's ground, not on the toolkit's light grey.
TEST_F(PluginScreenshotTest, NoPluginsIsReadableInBothThemes) {
  // Replaces the demo plugin from SetUp() before the window starts, which leaves the manager with
  // an empty list.
  standin::setSimulatedPlugins({});
  auto window = bridge::testing::startWindow(bridge::DesktopType::main);
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const ThemeData theme = dark ? makeDarkTheme() : makeLightTheme();
    PluginManagerPage page(*window);
    // The page is a top-level window here, so the test gives it the page role itself, and does so
    // before applyTheme() runs over it.
    page.setProperty(kThemeRoleProperty, QStringLiteral("page"));
    page.setAttribute(Qt::WA_StyledBackground);
    applyTheme(&page, theme);
    page.resize(600, 360);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    pumpPending();
    const QImage image = tellmora::testing::grabWindow(&page);
    tellmora::testing::saveScreenshot(image, dark ? QStringLiteral("plugin_manager_empty_dark")
                                                  : QStringLiteral("plugin_manager_empty_light"));
    auto* empty = page.findChild<QLabel*>(QStringLiteral("plugin-list-empty"));
    ASSERT_TRUE(empty);
    const auto reading = tellmora::testing::readTextOf(image, &page, empty);
    // 4.5 is the WCAG AA minimum contrast for normal text.
    EXPECT_GE(reading.ratio(), 4.5)
        << std::hex << "ground " << reading.ground << " ink " << reading.ink;
    // Contrast alone is not enough, as dark text on the toolkit's light grey would pass too. The
    // ground must also lie within 8 grey levels of the theme's: 250 against 243 passes, 250
    // against 240 does not.
    EXPECT_LE(std::abs(qGray(reading.ground) - qGray(theme.scaffoldBackground.rgb())), 8)
        << std::hex << reading.ground;
  }
}

TEST_F(PluginScreenshotTest, DisplayMenuEntriesShowTheButtonAndTheCheckMark) {
  session = bridge::testing::startWindow(bridge::DesktopType::remote,
                                         bridge::testing::TestWindowOptions{.windowId = 1});
  // The hooks and the peer's shared states are set up before the hub starts, so that events of the
  // starting session find them in place.
  installPluginHooks(*session);
  const QString peer = QStringLiteral("987654321");
  models::testing::initSharedStates(*session, peer);
  hub = std::make_unique<models::FFI>(*session);
  hub->start(peer, {});
  ASSERT_TRUE(pumpUntil([&] { return hub->ffiModel->peerInfo().infoReceived(); }));
  // Asks for the plugins' UI descriptions and lets the resulting events run. Without a described
  // display location buildPluginMenuEntries() would return null.
  bridge::testing::await(session->bind().pluginSyncUi(QStringLiteral("remote")));
  pumpPending();
  QWidget menu;
  menu.setObjectName(QStringLiteral("display-menu"));
  auto* column = new QVBoxLayout(&menu);
  column->addWidget(new QLabel(QStringLiteral("Display"), &menu));
  QWidget* entries = buildPluginMenuEntries(*session, peer, &menu);
  ASSERT_TRUE(entries);
  column->addWidget(entries);
  menu.resize(240, 120);
  menu.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
  auto* box = entries->findChild<QCheckBox*>(QStringLiteral("plugin-menu-checkbox"));
  ASSERT_TRUE(box);
  // The state before the click, kept as the baseline for the pixel comparison below.
  const QImage off = tellmora::testing::grabWindow(&menu);
  // The indicator, in the menu's coordinates (the box is rebuilt on the change).
  const QRect indicator(box->mapTo(&menu, QPoint(2, box->height() / 2 - 5)), QSize(10, 10));
  // Do not use `box` after this click: the reported change makes the entries rebuild, and that
  // deletes it.
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));  // on the indicator
  QCheckBox* checked = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    // Looks at all the boxes, because the old one can still be a child while its deferred deletion
    // waits. The old box was set back to unchecked, so the checked and visible one is the new one.
    const auto boxes = entries->findChildren<QCheckBox*>(QStringLiteral("plugin-menu-checkbox"));
    for (auto* b : boxes) {
      if (b->isChecked() && b->isVisible()) checked = b;
    }
    return checked != nullptr;
  }));
  pumpUntil([] { return false; }, 200);
  const QImage on = tellmora::testing::grabWindow(&menu);
  tellmora::testing::saveScreenshot(on, QStringLiteral("plugin_menu_entries"));
  int changed = 0;
  // QRect's bottom() and right() are the last pixels inside, hence <=. For a box 20 high the rows
  // run from 5 to 14 below its top, so 100 pixels are compared in all.
  for (int y = indicator.top(); y <= indicator.bottom(); ++y) {
    for (int x = indicator.left(); x <= indicator.right(); ++x) {
      if (probeAt(on, &menu, &menu, QPoint(x, y)) != probeAt(off, &menu, &menu, QPoint(x, y)))
        ++changed;
    }
  }
  EXPECT_GT(changed, 5);  // the check mark
  auto* button = entries->findChild<QWidget*>(QStringLiteral("plugin-menu-button"));
  ASSERT_TRUE(button);
  EXPECT_TRUE(hasInk(on, &menu, button));
}

}  // namespace
}  // namespace tellmora::plugin
