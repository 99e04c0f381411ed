// The peer-list controls: the search bar filters at every keystroke, the
// sort menu stays open, the view menu stores and closes, and the refresh
// button's turns.
#include "common/widgets/peer_tab/peer_tab_controls.h"

#include "bridge/testing/event_loop.h"
#include "common/shared_objects.h"
#include "common/widgets/peers_view/peers_view.h"
#include "common/widgets/radio_row.h"
#include "common/widgets/testing/widget_test_window.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "models/model.h"
#include "standin_core.h"

#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tellmora::common {
namespace {

using bridge::DesktopType;
using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;

class PeerTabControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::reset();
    host = std::make_unique<testing::WidgetWindow>(DesktopType::main);
    ctx = host->context.get();
    sharedObjects(*ctx).registerPermanent<models::FFI>(QString(),
                                                       std::make_shared<models::FFI>(*ctx));
  }
  void TearDown() override {
    if (auto* popup = desktop::openMenuPopup(*ctx)) popup->close();
    pumpPending();
    host.reset();
    standin::reset();
  }
  // Gives an empty list when no menu is open. The pointers belong to the popup, so they must be
  // fetched again for each menu.
  std::vector<RadioRow*> menuRadios() {
    auto* popup = desktop::openMenuPopup(*ctx);
    if (!popup) return {};
    auto found = popup->findChildren<RadioRow*>();
    return {found.begin(), found.end()};
  }
  std::unique_ptr<testing::WidgetWindow> host;
  bridge::WindowContext* ctx = nullptr;
};

// The host name "lab-pc" is chosen so that "la" matches the peer and "lax" does not, which makes
// one keystroke decide whether the row is shown.
TEST_F(PeerTabControlsTest, SearchFiltersAtEveryKeystrokeAndCloseClears) {
  standin::StoredPeer peer;
  peer.id = "123456789";
  peer.hostname = "lab-pc";
  standin::addStoredPeer(peer);
  auto* area = new PeerListArea(*ctx, PeerTabIndex::recent, host->page);
  area->setGeometry(host->page->rect());
  host->showActive();
  pumpPending();
  ASSERT_EQ(area->view()->model().rowCount(), 1);
  area->searchBar()->expand();
  EXPECT_TRUE(area->searchBar()->expanded());
  QStringList seen;
  QObject::connect(&peerSearchText(*ctx), &ObservableNotifier::changed, area,
                   [&] { seen << peerSearchText(*ctx).value(); });
  QTest::keyClicks(area->searchBar()->field(), QStringLiteral("lax"));
  EXPECT_EQ(seen, (QStringList{QStringLiteral("l"), QStringLiteral("la"), QStringLiteral("lax")}));
  EXPECT_EQ(area->view()->model().rowCount(), 0);
  QTest::keyClick(area->searchBar()->field(), Qt::Key_Backspace);
  EXPECT_EQ(area->view()->model().rowCount(), 1);
  // The field now holds "lazz", which matches nothing, so the row can return only if closing
  // really empties the filter.
  QTest::keyClicks(area->searchBar()->field(), QStringLiteral("zz"));
  area->searchBar()->close();
  EXPECT_EQ(peerSearchText(*ctx).value(), QString());
  EXPECT_FALSE(area->searchBar()->expanded());
  EXPECT_EQ(area->view()->model().rowCount(), 1);
}

TEST_F(PeerTabControlsTest, SortKeepsTheMenuOpenAndViewStoresAndCloses) {
  // Stored before the area is built, because the sort drop-down checks the key in its constructor.
  standin::setOption(standin::OptionStore::LocalUi, "peer-sorting", "bogus");
  auto* area = new PeerListArea(*ctx, PeerTabIndex::fav, host->page);
  host->showActive();
  pumpPending();
  EXPECT_EQ(peerSort(*ctx).value(), QStringLiteral("Remote ID"));

  area->sortDropdown()->openMenu();
  ASSERT_TRUE(pumpUntil([&] { return desktop::openMenuPopup(*ctx) != nullptr; }));
  auto radios = menuRadios();
  ASSERT_EQ(radios.size(), 4u);
  EXPECT_TRUE(radios[0]->isSelected());
  // Emitting the signal runs the row's handler directly, without depending on where the menu is
  // drawn.
  Q_EMIT radios[3]->chosen();
  pumpPending();
  EXPECT_EQ(peerSort(*ctx).value(), QStringLiteral("Status"));
  EXPECT_EQ(standin::option(standin::OptionStore::LocalUi, "peer-sorting"), "Status");
  ASSERT_NE(desktop::openMenuPopup(*ctx), nullptr);
  EXPECT_TRUE(radios[3]->isSelected());
  EXPECT_FALSE(radios[0]->isSelected());
  // The first menu has to go before the second opens, since the popup lookup would otherwise find
  // the old one and end the wait below too early.
  desktop::openMenuPopup(*ctx)->close();
  pumpPending();

  area->viewDropdown()->openMenu();
  ASSERT_TRUE(pumpUntil([&] { return desktop::openMenuPopup(*ctx) != nullptr; }));
  radios = menuRadios();
  ASSERT_EQ(radios.size(), 3u);
  Q_EMIT radios[2]->chosen();
  pumpPending();
  EXPECT_EQ(peerCardUiType(*ctx).value(), PeerUiType::list);
  // The list look has the enum value 2, and the option holds that number as text.
  EXPECT_EQ(standin::option(standin::OptionStore::LocalUi, "peer-card-ui-type"), "2");
  EXPECT_TRUE(pumpUntil([&] { return desktop::openMenuPopup(*ctx) == nullptr; }, 2000));
}

TEST_F(PeerTabControlsTest, AFixedCardLookDisablesTheRadios) {
  // Must be set before openMenu(), which asks whether the option is fixed while it builds the
  // rows.
  standin::answer("main_is_option_fixed", standin::Value(true));
  PeerViewDropdown dropdown(*ctx, host->page);
  host->showActive();
  dropdown.openMenu();
  ASSERT_TRUE(pumpUntil([&] { return desktop::openMenuPopup(*ctx) != nullptr; }));
  const auto radios = menuRadios();
  ASSERT_EQ(radios.size(), 3u);
  for (auto* radio : radios) EXPECT_FALSE(radio->radio()->isEnabled());
}

TEST_F(PeerTabControlsTest, RefreshTurnsWhileLoadingAndOncePerTap) {
  auto loading = std::make_shared<Observable<bool>>(false);
  int presses = 0;
  auto* refresh = new RefreshWidget(
      *ctx, [&] { ++presses; }, loading, host->page);
  // Turns end on the window's clock, so the test moves that clock by hand and then runs the
  // pending work, with no real waiting.
  auto advance = [&](int ms) {
    host->clock->advance(ms);
    pumpPending();
  };
  refresh->tap();
  EXPECT_EQ(refresh->turns(), 1);
  EXPECT_EQ(presses, 1);
  advance(1000);
  EXPECT_EQ(refresh->turns(), 1);  // nothing loads: one turn
  // The change to true adds a turn at once, giving 2. The timers at 200, 400 and 600 ms each find
  // the flag still true and add one more, giving 5.
  loading->set(true);
  EXPECT_EQ(refresh->turns(), 2);
  advance(600);  // one more turn per 200 ms while loading
  EXPECT_EQ(refresh->turns(), 5);
  // The turn already under way ends without starting another, so the count stays at 5.
  loading->set(false);
  advance(1000);
  EXPECT_EQ(refresh->turns(), 5);
}

}  // namespace
}  // namespace tellmora::common
