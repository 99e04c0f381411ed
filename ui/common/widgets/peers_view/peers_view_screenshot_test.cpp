// The peers view under Xvfb: a favourites grid with the "Lab" card, its tile
// and list rows, the empty favourites view and an open card menu.
#include "common/widgets/peers_view/peers_view.h"

#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/testing/event_loop.h"
#include "common/shared_objects.h"
#include "common/widgets/peer_tab/peer_tab_controls.h"
#include "common/widgets/testing/screenshot_window.h"
#include "common/widgets/testing/widget_test_window.h"
#include "common/widgets/theme_apply.h"
#include "common/widgets/widget_look.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "models/model.h"
#include "standin_core.h"
#include "testing/screenshot.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>

#include <algorithm>

#include <gtest/gtest.h>

namespace tellmora::common {
namespace {

using bridge::DesktopType;
using bridge::testing::await;
using bridge::testing::pumpPending;

using tellmora::common::testing::channelDistance;

// The default leaves room for blended edges. Calls that hit an evenly filled area pass 6 or 8, and
// the count of menu text and icon pixels passes 40.
bool near(QRgb a, QColor b, int tolerance = 24) { return channelDistance(a, b.rgb()) <= tolerance; }

standin::StoredPeer stored(const char* id, const char* user, const char* host, const char* platform,
                           const char* alias = "") {
  standin::StoredPeer peer;
  peer.id = id;
  peer.username = user;
  peer.hostname = host;
  peer.platform = platform;
  peer.alias = alias;
  return peer;
}

// The colour of `c` drawn at its alpha over `under`.
QColor over(QColor c, QColor under) {
  const double a = c.alphaF();
  return QColor::fromRgbF(c.redF() * a + under.redF() * (1 - a),
                          c.greenF() * a + under.greenF() * (1 - a),
                          c.blueF() * a + under.blueF() * (1 - a));
}

// A point of the view's viewport in the root window.
QPoint inRoot(PeersView* view, QPoint p) {
  // The delegate's rectangles are in viewport coordinates while the screenshots are of the whole
  // window, so each sampled point has to pass through here.
  return view->listView()->viewport()->mapTo(view->window(), p);
}

// Rows depend on the sort order, so tests look a card up by its id. An unknown id gives -1, which
// must not be used as an index.
int rowOf(PeersView* view, const char* id) {
  for (int row = 0; row < view->model().rowCount(); ++row) {
    if (view->model().peers()[static_cast<std::size_t>(row)]->id == QLatin1String(id)) return row;
  }
  return -1;
}

class PeersViewShots : public ::testing::Test {
 protected:
  void SetUp() override {
    tellmora::testing::guiApp();
    standin::reset();
    host = std::make_unique<testing::WidgetWindow>(DesktopType::main, QSize(720, 360));
    ctx = host->context.get();
    // The views take their lists from this hub. It must be registered before localPeersOf is
    // called, which would otherwise return null and be dereferenced by the tests.
    sharedObjects(*ctx).registerPermanent<models::FFI>(QString(),
                                                       std::make_shared<models::FFI>(*ctx));
  }
  void TearDown() override {
    // Queued work runs while the window and its context still exist.
    pumpPending();
    host.reset();
    standin::reset();
  }
  // Builds the view and takes it through its first load and online query. Passing false adds no
  // peers but keeps those a test has stored itself.
  PeersView* favourites(bool withPeers) {
    if (withPeers) {
      standin::addStoredPeer(stored("123456789", "alice", "lab-pc", "Linux", "Lab"));
      standin::addStoredPeer(stored("555000111", "bob", "office", "Windows"));
      standin::setOnlinePeers({"123456789"});
      // Stored before the view is made, because the view's constructor already asks for the list.
      await(ctx->bind().mainStoreFav({QStringLiteral("123456789"), QStringLiteral("555000111")}));
    }
    // The page owns the view, so it goes away with the window in TearDown.
    auto* view = new PeersView(*ctx, PeerTabIndex::fav, *localPeersOf(*ctx, PeerTabIndex::fav), {},
                               host->page);
    view->setGeometry(host->page->rect());
    host->root->show();
    pumpPending();
    // The query loop waits more than 1000 ms after the visible cards change. 1500 ms on the test
    // clock gets past that without real waiting, and the pump after it delivers the online states.
    host->clock->advance(1500);
    pumpPending();
    return view;
  }
  std::unique_ptr<testing::WidgetWindow> host;
  // Points into the window and is not valid once the host has been reset.
  bridge::WindowContext* ctx = nullptr;
};

TEST_F(PeersViewShots, GridTileAndList) {
  PeersView* view = favourites(true);
  ASSERT_EQ(view->model().rowCount(), 2);
  const int lab = rowOf(view, "123456789");
  const int bob = rowOf(view, "555000111");
  ASSERT_EQ(bob, 0);  // "555000111" sorts before "Lab"
  // Measured anew at each call, since every change of look moves the cells while the rows stay the
  // same.
  auto cellOf = [&](int row) { return view->listView()->visualRect(view->model().index(row, 0)); };
  // The card is smaller than or equal to its cell, so its own rectangle is asked for before the
  // size is compared.
  const QRect card = view->delegate()->cardRect(cellOf(lab));
  EXPECT_EQ(card.size(), QSize(220, 140));
  QImage grid = tellmora::testing::grabWindow(host->root.get());
  tellmora::testing::saveScreenshot(grid, QStringLiteral("peers_view_grid"));
  // Taken 5 pixels in from the bottom right corner, where two cards at the top left leave the
  // window empty.
  const QColor background = grid.pixelColor(grid.width() - 5, grid.height() - 5);
  // The platform colour may be translucent, so the expected pixel is that colour blended over the
  // background just read.
  const QColor platform =
      over(peerPlatformColor(*view->model().peers()[static_cast<std::size_t>(lab)]), background);
  // The lowest 40 rows of the 140 high card are the name bar, starting at 100. A point 80 down is
  // therefore still in the platform colour.
  const QPoint upper = inRoot(view, card.topLeft() + QPoint(20, 80));
  EXPECT_TRUE(near(grid.pixel(upper), platform, 6))
      << std::hex << grid.pixel(upper) << " " << platform.rgb();
  const QPoint dot = inRoot(view, view->delegate()->dotRect(cellOf(lab)).center());
  EXPECT_TRUE(near(grid.pixel(dot), QColor::fromRgba(0xFF4CAF50))) << std::hex << grid.pixel(dot);
  // Only the other peer was set online, so this dot must have the second colour. If both dots
  // matched the first, the states would not have reached the cards.
  const QPoint dot2 = inRoot(view, view->delegate()->dotRect(cellOf(bob)).center());
  EXPECT_TRUE(near(grid.pixel(dot2), QColor::fromRgba(0xFFF5853B))) << std::hex << grid.pixel(dot2);

  // The view listens to this value, so setting it is enough to lay the same cards out again.
  peerCardUiType(*ctx).set(PeerUiType::tile);
  pumpPending();
  QImage tile = tellmora::testing::grabWindow(host->root.get());
  tellmora::testing::saveScreenshot(tile, QStringLiteral("peers_view_tile"));
  EXPECT_EQ(cellOf(lab).height(), kTileCellHeight);
  // Four pixels in from the corner lies inside the platform box at the tile's left end.
  const QPoint box = inRoot(view, view->delegate()->cardRect(cellOf(lab)).topLeft() + QPoint(4, 4));
  EXPECT_TRUE(near(tile.pixel(box), platform, 6)) << std::hex << tile.pixel(box);
  const QPoint tileDot = inRoot(view, view->delegate()->dotRect(cellOf(lab)).center());
  EXPECT_TRUE(near(tile.pixel(tileDot), QColor::fromRgba(0xFF4CAF50)))
      << std::hex << tile.pixel(tileDot);

  peerCardUiType(*ctx).set(PeerUiType::list);
  pumpPending();
  QImage list = tellmora::testing::grabWindow(host->root.get());
  tellmora::testing::saveScreenshot(list, QStringLiteral("peers_view_list"));
  EXPECT_EQ(cellOf(lab).height(), kListRowHeight);
  // A list row must span the view, which is 720 wide, and not keep the width of a card.
  EXPECT_GE(cellOf(lab).width(), 600);
  const QPoint listDot = inRoot(view, view->delegate()->dotRect(cellOf(lab)).center());
  EXPECT_TRUE(near(list.pixel(listDot), QColor::fromRgba(0xFF4CAF50)))
      << std::hex << list.pixel(listDot);
}

// The card's name stands off the card's bar in both themes, in the grid and
// in the tile look (the dark theme drew it black on its dark grey).
TEST_F(PeersViewShots, CardNamesReadInBothThemes) {
  PeersView* view = favourites(true);
  const int lab = rowOf(view, "123456789");
  auto cellOf = [&](int row) { return view->listView()->visualRect(view->model().index(row, 0)); };
  // The largest distance from the surface colour within `area` of the viewport.
  const auto inkIn = [&](const QImage& image, const QRect& area) {
    // Read at every call, so after a change of theme the distance is measured from the new surface
    // colour.
    const QRgb surface = look::theme(*ctx).colorScheme.surface.rgb();
    int most = 0;
    // The right and bottom of a QRect are its last pixels, hence the inclusive bounds.
    for (int x = area.left(); x <= area.right(); ++x) {
      for (int y = area.top(); y <= area.bottom(); ++y)
        most = std::max(most, channelDistance(image.pixel(inRoot(view, {x, y})), surface));
    }
    return most;
  };
  for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(mode == ThemeMode::dark ? "dark" : "light");
    // The mode changes the theme object and applyTheme then puts it on the widgets. Both are
    // needed before the picture is taken.
    await(MyTheme::of(*ctx).changeDarkMode(mode));
    applyTheme(host->root.get(), MyTheme::of(*ctx).theme());
    const QString suffix =
        mode == ThemeMode::dark ? QStringLiteral("_dark") : QStringLiteral("_light");
    // Set in each round, because the round before ended in the tile look.
    peerCardUiType(*ctx).set(PeerUiType::grid);
    pumpPending();
    QImage grid = tellmora::testing::grabWindow(host->root.get());
    tellmora::testing::saveScreenshot(grid, QStringLiteral("peers_view_grid") + suffix);
    const QRect card = view->delegate()->cardRect(cellOf(lab));
    // "Lab" in the bar under the platform colour, right of the online dot.
    EXPECT_GT(inkIn(grid, QRect(card.x() + 26, card.bottom() - 30, 40, 20)), 120);
    peerCardUiType(*ctx).set(PeerUiType::tile);
    pumpPending();
    QImage tile = tellmora::testing::grabWindow(host->root.get());
    tellmora::testing::saveScreenshot(tile, QStringLiteral("peers_view_tile") + suffix);
    const QRect tileCard = view->delegate()->cardRect(cellOf(lab));
    // The area starts 78 pixels from the card's left edge: 42 for the platform box, 8 for the gap
    // and 28 to get past the dot. It ends at half the height, so only the upper line of text is
    // measured.
    EXPECT_GT(inkIn(tile, QRect(tileCard.x() + 42 + 8 + 28, tileCard.y() + 4, 40,
                                tileCard.height() / 2 - 4)),
              120);
  }
}

// Names from outside are drawn as one safe line: a direction override and a
// line break draw exactly as the name without the override and with the
// break mark, and a 10,000-character name stays inside its card.
TEST_F(PeersViewShots, OutsideNamesDrawAsOneSafeLine) {
  const QString longName(10000, u'W');
  // The first two names must give the same picture, and so must the third and fourth. The fifth
  // tests the width and the sixth is text that looks like markup.
  const std::pair<const char*, QString> peers[] = {
      {"100000001", QString::fromUtf16(u"report\u202Etxt.exe")},
      {"100000002", QStringLiteral("reporttxt.exe")},
      {"100000003", QStringLiteral("two\nlines")},
      {"100000004", QString::fromUtf16(u"two\u23CElines")},
      {"100000005", longName},
      {"100000006", QStringLiteral("<b>x</b>")},
  };
  QStringList ids;
  for (const auto& [id, alias] : peers) {
    // User, host and platform are the same for all, so the compared parts of the cards can differ
    // only through the name.
    standin::addStoredPeer(stored(id, "u", "h", "Linux", alias.toUtf8().constData()));
    ids << QString::fromLatin1(id);
  }
  await(ctx->bind().mainStoreFav(ids));
  // Larger than the fixture's window so that all six cards are in view: a card outside the
  // viewport could not be cut out of the picture. It has to happen before the view takes its
  // geometry from the page.
  host->root->resize(1000, 700);
  host->page->setGeometry(host->root->rect());
  PeersView* view = favourites(false);
  ASSERT_EQ(view->model().rowCount(), 6);
  auto cardOf = [&](const char* id) {
    return view->delegate()->cardRect(
        view->listView()->visualRect(view->model().index(rowOf(view, id), 0)));
  };
  for (const PeerUiType type : {PeerUiType::grid, PeerUiType::tile}) {
    SCOPED_TRACE(type == PeerUiType::grid ? "grid" : "tile");
    peerCardUiType(*ctx).set(type);
    pumpPending();
    const QImage shot = tellmora::testing::grabWindow(host->root.get());
    tellmora::testing::saveScreenshot(shot, type == PeerUiType::grid
                                                ? QStringLiteral("peers_view_outside_names_grid")
                                                : QStringLiteral("peers_view_outside_names_tile"));
    // The part of the card that is the same for every id: the bar under the
    // platform colour (grid), the part right of the platform box (tile).
    const auto image = [&](const char* id) {
      QRect card = cardOf(id);
      // The bottom row is inclusive, so a card on rows 0 to 139 gives a top of 100 and exactly 40
      // rows. For the tile the first 50 columns are cut off.
      if (type == PeerUiType::grid)
        card.setTop(card.bottom() - 40 + 1);
      else
        card.setLeft(card.left() + 42 + 8);
      return shot.copy(QRect(inRoot(view, card.topLeft()), card.size()));
    };
    EXPECT_EQ(image("100000001"), image("100000002")) << "the override is dropped";
    EXPECT_EQ(image("100000003"), image("100000004")) << "the break is a mark on one line";
    // The long name: every card keeps its size, and the name ends before
    // the card's trailing icons.
    const QRect longCard = cardOf("100000005");
    EXPECT_EQ(longCard.size(), cardOf("100000002").size());
    EXPECT_LE(longCard.right(), view->listView()->viewport()->width());
    const QImage longImage = image("100000005");
    const QImage shortImage = image("100000002");
    const int band = type == PeerUiType::grid ? 30 : 36;  // the more button's column at the end
    int differing = 0;
    // Compares only the last columns of the two cards. The short name does not reach them, so any
    // differing pixel would come from the long one.
    for (int y = 0; y < longImage.height(); ++y) {
      for (int x = longImage.width() - band; x < longImage.width(); ++x)
        differing += longImage.pixel(x, y) != shortImage.pixel(x, y);
    }
    EXPECT_EQ(differing, 0) << "the long name ran into the card's end";
  }
}

TEST_F(PeersViewShots, MultiSelectionFillsTheCheckBox) {
  PeersView* view = favourites(true);
  auto& tabs = *models::globalFFI(*ctx)->peerTabModel;
  // Switched on before selecting, since the check box takes the place of the more button only in
  // this mode.
  tabs.setMultiSelectionMode(true);
  tabs.select(view->model().peers()[0]);
  // The peer is selected directly on the tab model, past the delegate's action that would repaint
  // the cards, so the repaint is asked for here.
  view->listView()->viewport()->update();
  QImage image = tellmora::testing::grabWindow(host->root.get());
  tellmora::testing::saveScreenshot(image, QStringLiteral("peers_view_selected"));
  const QRect cell = view->listView()->visualRect(view->model().index(0, 0));
  // The box is drawn where the more button otherwise sits, so that button's rectangle finds it.
  const QPoint check = inRoot(view, view->delegate()->moreRect(cell).center());
  EXPECT_TRUE(near(image.pixel(check), QColor::fromRgba(0xFFF64908), 8))
      << std::hex << image.pixel(check);
}

TEST_F(PeersViewShots, EmptyFavourites) {
  PeersView* view = favourites(false);
  EXPECT_EQ(view->model().rowCount(), 0);
  // With no peers at all the view switches to its empty page. A search without matches would keep
  // the list page and leave this label hidden.
  EXPECT_TRUE(view->emptyLabel()->isVisible());
  QImage image = tellmora::testing::grabWindow(host->root.get());
  tellmora::testing::saveScreenshot(image, QStringLiteral("peers_view_empty"));
  const QRect tip = view->emptyLabel()->geometry();
  EXPECT_GT(tip.width(), 0);
}

TEST_F(PeersViewShots, RecentCardMenu) {
  standin::addStoredPeer(stored("123456789", "alice", "lab-pc", "Linux"));
  // Built here because the fixture's helper makes the favourites view only. The clock is not moved
  // on, as no online state is checked.
  auto* view = new PeersView(*ctx, PeerTabIndex::recent, *localPeersOf(*ctx, PeerTabIndex::recent),
                             {}, host->page);
  view->setGeometry(host->page->rect());
  host->root->show();
  pumpPending();
  ASSERT_EQ(view->model().rowCount(), 1);
  const QRect cell = view->listView()->visualRect(view->model().index(0, 0));
  // The menu is placed in screen coordinates, unlike the sampled points, which are relative to the
  // window.
  const QPoint more =
      view->listView()->viewport()->mapToGlobal(view->delegate()->moreRect(cell).center());
  // Both themes: the dark theme's star was black (its title style has no colour).
  for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(mode == ThemeMode::dark ? "dark" : "light");
    await(MyTheme::of(*ctx).changeDarkMode(mode));
    applyTheme(host->root.get(), MyTheme::of(*ctx).theme());
    // Started without waiting for its end, so that the test can go on and look at the menu while
    // it is open.
    bridge::spawn(showPeerMenu(*ctx, view, more, PeerTabIndex::recent, *view->model().peers()[0]),
                  "menu");
    ASSERT_TRUE(
        bridge::testing::pumpUntil([&] { return desktop::openMenuPopup(*ctx) != nullptr; }));
    auto* popup = desktop::openMenuPopup(*ctx);
    QImage image = tellmora::testing::grabWindow(popup);
    tellmora::testing::saveScreenshot(
        image, QStringLiteral("peers_view_recent_menu") +
                   (mode == ThemeMode::dark ? QStringLiteral("_dark") : QString()));
    EXPECT_GT(image.height(), 120);
    // "Delete" is red with a red icon at the row's end; "Add to Favorites"
    // ends with a star in the text colour.
    const auto rowOf = [popup](const char* text) -> QWidget* {
      for (auto* label : popup->findChildren<QLabel*>()) {
        if (label->text() == QLatin1String(text)) return label->parentWidget();
      }
      return nullptr;
    };
    // Counts the pixels close to a colour from column fromX to the row's end. A start of 0 takes
    // in text and icon, width minus 30 only the icon.
    const auto countIn = [&](QWidget* row, int fromX, QColor colour) {
      int n = 0;
      // The picture is of the popup, so the row's own coordinates are shifted by its place in it.
      const QPoint origin = row->mapTo(popup, QPoint(0, 0));
      for (int y = 0; y < row->height(); ++y) {
        for (int x = fromX; x < row->width(); ++x)
          n += near(image.pixel(origin + QPoint(x, y)), colour, 40);
      }
      return n;
    };
    const QColor red = QColor::fromRgba(0xFFF44336);
    QWidget* remove = rowOf("Delete");
    ASSERT_NE(remove, nullptr);
    EXPECT_GT(countIn(remove, 0, red), 40);
    EXPECT_GT(countIn(remove, remove->width() - 30, red), 40);
    QWidget* favourite = rowOf("Add to Favorites");
    ASSERT_NE(favourite, nullptr);
    // Taken from the current theme in each round, so the star is held against the light and the
    // dark text colour in turn.
    const QColor textColour = look::textInk(look::theme(*ctx), look::theme(*ctx).text.titleLarge);
    EXPECT_GT(countIn(favourite, favourite->width() - 30, textColour), 15);
    // Closed before the next round, which would otherwise find this popup still open and picture
    // the old theme.
    popup->close();
    pumpPending();
  }
}

TEST_F(PeersViewShots, ControlsWithTheExpandedSearchBar) {
  standin::addStoredPeer(stored("123456789", "alice", "lab-pc", "Linux", "Lab"));
  auto* area = new PeerListArea(*ctx, PeerTabIndex::recent, host->page);
  area->setGeometry(host->page->rect());
  // The window has to be active for the search field to take the typed keys.
  host->showActive();
  pumpPending();
  area->searchBar()->expand();
  // Typed through key events and not set on the observable, so the path from the field to the
  // view's matching is covered too.
  QTest::keyClicks(area->searchBar()->field(), QStringLiteral("la"));
  pumpPending();
  QImage image = tellmora::testing::grabWindow(host->root.get());
  tellmora::testing::saveScreenshot(image, QStringLiteral("peers_view_search_bar"));
  QWidget* box = area->searchBar()->findChild<QWidget*>(QStringLiteral("PeerSearchBox"));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->width(), 140);
  // Close to the upper edge and 30 pixels from the right end of the 140 wide box, away from the
  // two typed letters.
  const QPoint inBox = box->mapTo(host->root.get(), QPoint(box->width() - 30, 3));
  EXPECT_TRUE(near(image.pixel(inBox), look::theme(*ctx).colorScheme.surface, 6))
      << std::hex << image.pixel(inBox);
  // "la" is found in "Lab" without regard to case, so the single card stays.
  EXPECT_EQ(area->view()->model().rowCount(), 1);
}

}  // namespace
}  // namespace tellmora::common
