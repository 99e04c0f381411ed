/*
 * Checks which tabs a build offers, how the page swaps their contents and how it is covered while
 * a remote viewer may be blocked. Content is built when its tab is shown and dropped after it is
 * left, except for Security, which is kept. The cover follows the window's count of video
 * connections together with the core's answer on remote modification, so the last test changes
 * both.
 */
#include "desktop/pages/desktop_setting_page.h"

#include "desktop/pages/settings_display.h"
#include "desktop/pages/settings_general.h"
#include "desktop/pages/testing/settings_fixture.h"
#include "models/state_model.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QTimer>

namespace tellmora::desktop {
namespace {

using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using K = SettingsTabKey;

TEST(SettingsTabKeys, FollowTheBuild) {
  const std::pair<SettingsBuild, std::vector<K>> cases[] = {
      {{}, {K::general, K::safety, K::network, K::display, K::plugin, K::about}},
      {{.outgoingOnly = true}, {K::general, K::network, K::display, K::plugin, K::about}},
      {{.incomingOnly = true}, {K::general, K::safety, K::network, K::plugin, K::about}},
      {{.disableSettings = true}, {K::general, K::display, K::about}},
      {{.incomingOnly = true, .disableSettings = true}, {K::general, K::about}},
      {{.hideSecurity = true, .hideNetwork = true}, {K::general, K::display, K::plugin, K::about}},
  };
  // The limits add up: incomingOnly removes display, disableSettings leaves general, display and
  // about, and both together leave general and about. A wanted tab that is not offered gives index
  // 0; about is third of three, so 2.
  for (const auto& [build, keys] : cases) EXPECT_EQ(settingsTabKeys(build), keys);
  EXPECT_EQ(initialTabIndex({K::general, K::network, K::about}, K::safety), 0);
  EXPECT_EQ(initialTabIndex({K::general, K::network, K::about}, K::about), 2);
}

class SettingsPageTest : public testing::SettingsTest {
 protected:
  DesktopSettingPage* page(K initial = K::general) {
    return host(new DesktopSettingPage(ctx(), initial));
  }
};

TEST_F(SettingsPageTest, KeysAreAskedOncePerWindowAndAnUnknownInitialPageOpensGeneral) {
  standin::setBuildFlag("is_outgoing_only", true);
  start();
  EXPECT_EQ(DesktopSettingPage::tabKeys(ctx()),
            (std::vector<K>{K::general, K::network, K::display, K::plugin, K::about}));
  // The flag changes back without a new start(), so the window keeps its first answer: five keys,
  // still without safety. Asking for safety then falls back to general.
  standin::setBuildFlag("is_outgoing_only", false);
  EXPECT_EQ(DesktopSettingPage::tabKeys(ctx()).size(), 5u);
  auto* p = page(K::safety);
  EXPECT_EQ(p->selectedTab(), K::general);
  EXPECT_TRUE(qobject_cast<GeneralTab*>(p->currentPage()));
}

TEST_F(SettingsPageTest, OnlyTheShownPageIsBuiltAndSecurityStays) {
  auto* p = page();
  // A QPointer turns null when its widget is destroyed, so it shows whether the page was really
  // deleted or only hidden.
  const QPointer<QWidget> general = p->currentPage();
  click(find("settings-tab-Security"));
  EXPECT_EQ(p->selectedTab(), K::safety);
  QEventLoop turn;  // pages go on the next loop turn
  QTimer::singleShot(0, &turn, &QEventLoop::quit);
  turn.exec();
  EXPECT_TRUE(general.isNull());
  const QPointer<QWidget> security = p->currentPage();
  ASSERT_TRUE(security);
  click(find("settings-tab-Display"));
  EXPECT_TRUE(qobject_cast<DisplayTab*>(p->currentPage()));
  click(find("settings-tab-Display"));  // the selected entry: nothing moves
  EXPECT_EQ(p->selectedTab(), K::display);
  click(find("settings-tab-Security"));
  // The same object comes back, so whatever state the Security page held survived the visit to
  // Display.
  EXPECT_EQ(p->currentPage(), security.data());
}

TEST_F(SettingsPageTest, ARemoteViewerThatMayBeBlockedDimsThePageAndItsClicksStoreNothing) {
  standin::setRemoteModifyAnswer("false");  // canBeBlocked: true
  auto* p = page();
  auto& count = models::stateGlobal(ctx()).videoConnectionCount;
  count.set(1);
  // The first cover waits for the core's answer, so the loop has to run; later changes of the
  // count take effect at once.
  ASSERT_TRUE(pumpUntil([&] { return p->covered(); }, 2000));
  EXPECT_TRUE(find("settings-dim")->isVisible());
  auto* abr = find<OptionCheckBox>("option-enable-abr");
  ASSERT_TRUE(abr);
  // The box and its label are tried separately, since a click on either could otherwise change the
  // option.
  click(abr->box());
  click(abr->label());
  EXPECT_EQ(calls("main_set_option"), 0);

  count.set(0);
  EXPECT_FALSE(p->covered());
  EXPECT_FALSE(find("settings-dim")->isVisible());
  click(abr->box());
  EXPECT_EQ(machine("enable-abr"), "N");

  count.set(1);
  EXPECT_TRUE(p->covered());
  // A new answer alone uncovers nothing. The page asks again periodically, so the clock is moved
  // on by 1000 before the wait.
  standin::setRemoteModifyAnswer("true");  // canBeBlocked: false at the next check
  advance(1000);
  ASSERT_TRUE(pumpUntil([&] { return !p->covered(); }, 2000));
}

}  // namespace
}  // namespace tellmora::desktop
