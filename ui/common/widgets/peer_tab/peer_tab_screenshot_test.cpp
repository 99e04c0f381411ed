// The peer tab page under Xvfb: the tab bar, the multi-selection bar, the
// address-book panel with three books and the group panel.
#include "common/widgets/peer_tab/peer_tab_page.h"

#include "account_server.h"
#include "bridge/core_http.h"
#include "bridge/spawn.h"
#include "bridge/testing/event_loop.h"
#include "common/shared_objects.h"
#include "common/widgets/address_book/address_book.h"
#include "common/widgets/address_book/address_book_tag.h"
#include "common/widgets/my_group/my_group.h"
#include "common/widgets/testing/screenshot_window.h"
#include "common/widgets/testing/widget_test_window.h"
#include "common/widgets/widget_look.h"
#include "models/ab_model.h"
#include "models/group_model.h"
#include "models/model.h"
#include "models/peer_tab_model.h"
#include "models/user_model.h"
#include "standin_core.h"
#include "testing/screenshot.h"

#include <QLabel>
#include <QListView>

#include <gtest/gtest.h>

namespace tellmora::common {
namespace {

using bridge::DesktopType;
using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using standin::OptionStore;

QString q(const char* text) { return QString::fromUtf8(text); }

using tellmora::common::testing::channelDistance;

bool near(QRgb a, QColor b, int tolerance = 24) { return channelDistance(a, b.rgb()) <= tolerance; }

// Source-over blending onto an opaque ground: each channel is c * a + under * (1 - a). Black at
// alpha 0.25 over white gives 0.75 in each channel.
QColor over(QColor c, QColor under) {
  const double a = c.alphaF();
  return QColor::fromRgbF(c.redF() * a + under.redF() * (1 - a),
                          c.greenF() * a + under.greenF() * (1 - a),
                          c.blueF() * a + under.blueF() * (1 - a));
}

// Whether some pixel of the widget's box is near the colour.
bool anyNear(const QImage& image, QWidget* root, QWidget* widget, QColor colour,
             int tolerance = 30) {
  // The image shows the root, so the box is taken in root coordinates. These serve directly as
  // pixel indexes, which needs a device pixel ratio of 1 and a widget lying inside the image.
  const QRect box(widget->mapTo(root, QPoint(0, 0)), widget->size());
  // QRect's bottom() and right() are the last row and column inside the box, hence the inclusive
  // bounds.
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) {
      if (near(image.pixel(x, y), colour, tolerance)) return true;
    }
  }
  return false;
}

// The server is a plain member and the window is dropped in TearDown, so the server outlives every
// window that talks to it.
class PeerTabShots : public ::testing::Test {
 protected:
  // The GUI application must exist before any widget. The core is reset before it is seeded, and
  // the server's address is stored before the window and its hub exist, so they start out pointing
  // at the test server.
  void SetUp() override {
    tellmora::testing::guiApp();
    standin::reset();
    standin::seedDemo(server, "pw");
    standin::seedDemoBooks(server, "demo");
    standin::setOption(OptionStore::Machine, "api-server", server.url());
    host = std::make_unique<testing::WidgetWindow>(DesktopType::main, QSize(820, 420));
    ctx = host->context.get();
    hub = std::make_shared<models::FFI>(*ctx);
    sharedObjects(*ctx).registerPermanent<models::FFI>(QString(), hub);
  }
  void TearDown() override {
    pumpPending();
    // The hub was built on the window's context, so the fixture gives up its share before the
    // window goes; a share held longer would keep the hub alive past its context.
    hub.reset();
    host.reset();
    standin::reset();
  }
  // Skips the login request: the server issues a token, which is stored as the session's, and the
  // user name is set by hand. Call it before anything that pulls account data.
  void login() {
    standin::setOption(OptionStore::Local, "access_token", server.issueToken("demo"));
    hub->userModel->userName.set(q("demo"));
  }
  void settle() {
    pumpPending();
    host->clock->advance(0);
    pumpPending();
  }
  // Each try moves the clock on by one HTTP poll interval, because a request's answer is only
  // picked up when its poll timer fires. On a timeout the ASSERT leaves just this helper, so the
  // calling test goes on to its own checks.
  void waitFor(const std::function<bool()>& done) {
    ASSERT_TRUE(pumpUntil([&] {
      host->clock->advance(bridge::CoreHttp::kPollIntervalMs);
      return done();
    }));
    settle();
  }
  // Choose the options, the login and the current tab before calling this, as the page builds its
  // content on construction. The window's page widget owns the result.
  PeerTabPage* page() {
    auto* tabs = new PeerTabPage(*ctx, host->page);
    tabs->setGeometry(host->page->rect());
    host->root->show();
    settle();
    return tabs;
  }
  void addRecent(const char* id, const char* user, const char* hostName, const char* platform) {
    standin::StoredPeer peer;
    peer.id = id;
    peer.username = user;
    peer.hostname = hostName;
    peer.platform = platform;
    standin::addStoredPeer(peer);
  }

  standin::StandInAccountServer server;
  std::unique_ptr<testing::WidgetWindow> host;
  bridge::WindowContext* ctx = nullptr;
  std::shared_ptr<models::FFI> hub;
};

TEST_F(PeerTabShots, TabBarAndMultiSelectionBar) {
  addRecent("123456789", "alice", "office-pc", "Linux");
  addRecent("987654321", "bob", "lab-box", "Windows");
  PeerTabPage* tabs = page();
  settle();
  ASSERT_EQ(hub->peerTabModel->currentTabCachedPeers().size(), 2u);
  QImage bar = tellmora::testing::grabWindow(host->root.get());
  tellmora::testing::saveScreenshot(bar, q("peer_tab_bar"));
  // The current icon's 2-px underline in the selected colour.
  const QColor selected = look::theme(*ctx).tabbar.selectedTabIconColor;
  const QRect first = tabs->switcher()->itemRect(0);
  // The items are 32 px high, so this probes row 29, which must belong to the underline; the probe
  // below takes row 31, the last one, which must already be clear of it.
  const QPoint under = tabs->switcher()->mapTo(
      host->root.get(), QPoint(first.center().x(), PeerTabSwitcher::kHeight - 3));
  EXPECT_TRUE(near(bar.pixel(under), selected, 10)) << std::hex << bar.pixel(under);
  const QPoint above = tabs->switcher()->mapTo(
      host->root.get(), QPoint(first.center().x(), PeerTabSwitcher::kHeight - 1));
  EXPECT_FALSE(near(bar.pixel(above), selected, 10));
  // The actions sit at the right end.
  QWidget* select = tabs->barButton(q("Select"));
  ASSERT_NE(select, nullptr);
  EXPECT_GT(select->mapTo(host->root.get(), QPoint(0, 0)).x(), host->root->width() / 2);
  // The window is 820 px wide: the button has to start right of x = 410 and end before x = 808.
  EXPECT_LT(select->mapTo(host->root.get(), QPoint(select->width(), 0)).x(),
            host->root->width() - 12);

  hub->peerTabModel->setMultiSelectionMode(true);
  hub->peerTabModel->selectAll();
  settle();
  QImage multi = tellmora::testing::grabWindow(host->root.get());
  tellmora::testing::saveScreenshot(multi, q("peer_tab_multi_selection"));
  ASSERT_NE(tabs->selectedCountLabel(), nullptr);
  EXPECT_EQ(tabs->selectedCountLabel()->text(), q("2 Selected"));
  QWidget* remove = tabs->barButton(q("Delete"));
  ASSERT_NE(remove, nullptr);
  // The whole box is searched, since where the icon's strokes fall inside the button isn't fixed;
  // one close enough pixel proves the red is drawn.
  EXPECT_TRUE(anyNear(multi, host->root.get(), remove, QColor::fromRgba(0xFFF44336)));
  EXPECT_EQ(tabs->barButton(q("Select All")), nullptr);
  EXPECT_NE(tabs->barButton(q("Close")), nullptr);
}

// The bar's icons follow a live switch of the window's theme: "Select" is
// drawn in the title colour of the theme in force, not the one it was
// made under.
TEST_F(PeerTabShots, TheSelectIconFollowsALiveThemeSwitch) {
  addRecent("123456789", "alice", "office-pc", "Linux");
  // Set before the page is made, so the first round of the loop, dark, is a real switch away from
  // the theme the icon was created under. The second round switches back.
  MyTheme::of(*ctx).setViewMode(ThemeMode::light);
  followWindowTheme(host->root.get(), *ctx);
  PeerTabPage* tabs = page();
  settle();
  QWidget* select = tabs->barButton(q("Select"));
  ASSERT_NE(select, nullptr);
  for (const ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
    MyTheme::of(*ctx).setViewMode(mode);
    settle();
    const bool dark = mode == ThemeMode::dark;
    SCOPED_TRACE(dark ? "dark" : "light");
    const QImage shot = tellmora::testing::grabWindow(host->root.get());
    tellmora::testing::saveScreenshot(
        shot, dark ? q("peer_tab_bar_dark_live") : q("peer_tab_bar_light_live"));
    const auto reading = tellmora::testing::readTextOf(shot, host->root.get(), select);
    // The ratio only says that ink and ground are far enough apart; it would also pass with the
    // two swapped, which is why the brightness order is checked as well.
    EXPECT_GE(reading.ratio(), 4.5)
        << std::hex << "ground " << reading.ground << " ink " << reading.ink;
    // Light ink on the dark ground, dark ink on the light one.
    EXPECT_EQ(qGray(reading.ink) > qGray(reading.ground), dark) << std::hex << reading.ink;
  }
}

TEST_F(PeerTabShots, AddressBookPanelWithThreeBooks) {
  // Two shared books plus the user's own make the three names expected below. "Team" carries rule
  // 2, the one the permission line later shows as Read/Write.
  server.setSharedProfiles({R"({"guid":"g-team","name":"Team","rule":2,"owner":"demo"})",
                            R"({"guid":"g-lab","name":"Lab","rule":1,"owner":"carol"})"});
  server.setAbPeers(
      "g-team",
      {R"({"id":"222333444","username":"ci","hostname":"build-1","platform":"Linux","tags":["build"]})",
       R"({"id":"333444555","username":"qa","hostname":"test-rig","platform":"Windows","tags":[]})"});
  // Stored before the pull, which then makes "Team" the current book instead of the user's own.
  standin::setOption(OptionStore::LocalUi, "current-ab-name", "Team");
  login();
  models::AbModel& ab = *hub->abModel;
  bridge::spawn(ab.pullAb(models::ForcePullAb::listAndCurrent), "pull");
  waitFor([&] {
    // Both the list and the current book must have arrived and be idle. The list alone would be
    // too early, because the book's peers and tags come with its own pull.
    return ab.listInitialized && !ab.pullBusy && ab.current().initialized && !ab.current().pulling;
  });
  ASSERT_EQ(ab.addressBookNames().size(), 3u);
  ASSERT_EQ(ab.currentName.value(), q("Team"));
  // Selects the filter so that its chip is drawn in the selected fill, which is what the pixel
  // check needs.
  ab.current().selectedTags.set({q("Untagged")});
  standin::setOption(OptionStore::LocalUi, "peer-tab-index", "3");
  hub->peerTabModel->setCurrentTab(3);
  PeerTabPage* tabs = page();
  auto* panel = qobject_cast<AddressBook*>(tabs->content());
  ASSERT_NE(panel, nullptr);
  // Waits out any further pull that making the page has set off, so the picture isn't taken
  // halfway through loading.
  waitFor([&] { return !ab.current().pulling && !ab.pullBusy; });
  QImage shot = tellmora::testing::grabWindow(host->root.get());
  tellmora::testing::saveScreenshot(shot, q("peer_tab_address_book"));
  const auto chips = panel->chips();
  ASSERT_FALSE(chips.empty());
  AddressBookTag* untagged = chips.front();
  ASSERT_EQ(untagged->name(), q("Untagged"));
  EXPECT_TRUE(untagged->isSelected());
  // 6 px from the left edge at half height, a spot meant to hit the chip's fill rather than its
  // text.
  const QRgb fill = tellmora::testing::probeAt(shot, host->root.get(), untagged,
                                               QPoint(6, untagged->height() / 2));
  EXPECT_TRUE(near(fill, QColor::fromRgba(0xFFF64908), 8)) << std::hex << fill;
  ASSERT_NE(panel->permissionLine(), nullptr);
  EXPECT_NE(panel->permissionLine()->findChild<QLabel*>(q("AbPermission:Read/Write")), nullptr);
  EXPECT_TRUE(panel->permissionLine()->isVisible());
  ASSERT_NE(panel->dropdown(), nullptr);
  EXPECT_NE(tabs->barButton(q("Toggle Tags")), nullptr);
  EXPECT_NE(tabs->barButton(q("AbRefresh")), nullptr);
}

TEST_F(PeerTabShots, GroupPanelWithOneGroupTwoUsersAndMe) {
  login();
  models::GroupModel& group = *hub->groupModel;
  // The entries are put straight into the model, so the rows don't depend on what the server would
  // return.
  group.deviceGroups.set({{q("Office")}});
  common::UserPayload me;
  me.name = q("demo");
  common::UserPayload bob;
  bob.name = q("bob");
  group.users.set({me, bob});
  standin::setOption(OptionStore::LocalUi, "peer-tab-index", "4");
  hub->peerTabModel->setCurrentTab(4);
  PeerTabPage* tabs = page();
  auto* panel = qobject_cast<MyGroup*>(tabs->content());
  ASSERT_NE(panel, nullptr);
  // A pull still running could replace the lists after they are restored, so it has to end first.
  waitFor([&] { return !group.groupLoading.value(); });
  // The pull may have replaced the lists: put ours back.
  group.deviceGroups.set({{q("Office")}});
  group.users.set({me, bob});
  settle();
  ASSERT_EQ(panel->mode(), q("panel"));
  QImage shot = tellmora::testing::grabWindow(host->root.get());
  tellmora::testing::saveScreenshot(shot, q("peer_tab_group"));
  // The group comes first, then the users in list order: row 0 is "Office", row 1 the logged-in
  // user, row 2 bob.
  ASSERT_EQ(panel->entries()->rowCount(), 3);
  const QRect bobRow = panel->list()->visualRect(panel->entries()->index(2));
  // The avatar starts 8 px into the row; adding half its size gives the centre, and the probe sits
  // 5 px left of and above that. visualRect is in viewport coordinates, so the viewport is the
  // widget probed.
  const QPoint avatar(bobRow.left() + 8 + GroupEntryDelegate::kAvatarSize / 2 - 5,
                      bobRow.center().y() - 5);
  const QRgb pixel =
      tellmora::testing::probeAt(shot, host->root.get(), panel->list()->viewport(), avatar);
  // The row's ground, read 4 px before its right end, away from the avatar.
  const QRgb surface = tellmora::testing::probeAt(shot, host->root.get(), panel->list()->viewport(),
                                                  QPoint(bobRow.right() - 4, bobRow.center().y()));
  // The avatar's colour can be translucent, so the pixel is compared with that colour blended over
  // the ground actually measured, not with the plain colour.
  const QColor expected = over(avatarColor(q("bob")), QColor::fromRgb(surface));
  EXPECT_TRUE(near(pixel, expected, 10)) << std::hex << pixel << " " << expected.rgb();
  EXPECT_TRUE(panel->entries()->data(panel->entries()->index(1), GroupEntryModel::meRole).toBool());
}

}  // namespace
}  // namespace tellmora::common
