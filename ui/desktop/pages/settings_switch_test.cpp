// switch2page in the main window as the host starts it, beside the widget
// tests of the settings tabs (no page of the main window outlives it).
#include "desktop/pages/desktop_setting_page.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/test_window.h"
#include "common/shared_objects.h"
#include "common/widgets/testing/widget_test_window.h"
#include "desktop/pages/settings_display.h"
#include "desktop/widgets/tabbar_widget.h"
#include "main.h"
#include "recording_host.h"
#include "standin_core.h"

#include <gtest/gtest.h>

namespace tellmora::desktop {
namespace {

using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using K = SettingsTabKey;

// switch2page through the main window as the host starts it.
class SwitchToPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::testing::widgetApp();
    standin::reset();
  }
  void TearDown() override {
    window.reset();
    pumpPending();
    standin::reset();
  }
  // Starts the window and waits until its startup is done. The controller belongs to that window's
  // context, so the returned reference must not be used after `window` is reset.
  DesktopTabController& start() {
    StartOptions options;
    options.host = &host;
    options.device = std::make_unique<bridge::testing::FixedDeviceInfo>();
    window = startWindow({}, std::move(options));
    EXPECT_TRUE(pumpUntil([&] { return window->startupDone(); }));
    return *sharedObjects(window->context()).find<DesktopTabController>(QString());
  }
  // Null when no tab is open under the key "Settings", which the test uses to see that the page is
  // gone.
  DesktopSettingPage* settings(DesktopTabController& tabs) {
    return qobject_cast<DesktopSettingPage*>(tabs.widget(QStringLiteral("Settings")));
  }

  // Declared before `window` so that it is destroyed after it: the window is started with a
  // pointer to this host.
  standin::host::RecordingHost host;
  std::unique_ptr<AppWindow> window;
};

TEST_F(SwitchToPageTest, AMissingTabDoesNothingAndAnOpenPageComesToTheFrontOnTheKey) {
  // This build has no Security tab, so the first switch below must leave the single tab the window
  // started with; an opened settings page would make two.
  standin::setBuildFlag("is_outgoing_only", true);
  auto& tabs = start();
  auto& ctx = window->context();
  DesktopSettingPage::switch2page(ctx, K::safety);
  pumpPending();
  EXPECT_EQ(tabs.state.value().tabs.size(), 1u);

  DesktopSettingPage::switch2page(ctx, K::general);
  pumpPending();
  ASSERT_TRUE(settings(tabs));
  // Leaves the settings page in the background on General, so the next switch has both to bring it
  // forward and to change its page.
  tabs.jumpTo(0);
  DesktopSettingPage::switch2page(ctx, K::display);
  pumpPending();
  EXPECT_EQ(tabs.state.value().selected, 1);
  EXPECT_EQ(settings(tabs)->selectedTab(), K::display);
  EXPECT_TRUE(qobject_cast<DisplayTab*>(settings(tabs)->currentPage()));

  tabs.closeBy(QStringLiteral("Settings"));
  pumpPending();
  ASSERT_FALSE(settings(tabs));
  DesktopSettingPage::switch2page(ctx, K::about);
  pumpPending();
  ASSERT_TRUE(settings(tabs));
  EXPECT_EQ(settings(tabs)->selectedTab(), K::about);
  // No pumping here: on a page already open the key changes within the call itself.
  DesktopSettingPage::switch2page(ctx, K::network);
  EXPECT_EQ(settings(tabs)->selectedTab(), K::network);
}

}  // namespace
}  // namespace tellmora::desktop
