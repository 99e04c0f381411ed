// The peer tab page: which bar buttons show, the options it reads and
// writes, dragging tabs, the fixed options, a current tab that is hidden,
// and the multi-selection actions as the core sees them.
#include "common/widgets/peer_tab/peer_tab_page.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/log_capture.h"
#include "common/shared_objects.h"
#include "common/widgets/address_book/address_book.h"
#include "common/widgets/testing/widget_test_window.h"
#include "common/widgets/text_toast.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "desktop/widgets/popup_menu.h"
#include "models/model.h"
#include "models/peer_tab_model.h"
#include "standin_core.h"

#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace tellmora::common {
namespace {

using bridge::DesktopType;
using bridge::testing::pumpPending;
using standin::OptionStore;

QString q(const char* text) { return QString::fromUtf8(text); }

// Facts a row doesn't name keep their defaults: tab 0, logged out, no books, zero counts. A
// negative row can thus differ from its positive one in a single fact: "edit tag logged out" is
// "edit tag" without isLogin.
TEST(PeerTabBar, PresenceTable) {
  struct Row {
    const char* what;
    PeerTabBarFacts facts;
    bool (*rule)(const PeerTabBarFacts&);
    bool shown;
  };
  // With "Team" current on the address book tab, this list still leaves "My address book" as a
  // target, so the button shows; the row whose only writable book is "Team" leaves no target.
  const QStringList books{q("My address book"), q("Team")};
  const std::vector<Row> rows{
      {"delete on group", {.currentTab = 4}, showDeleteButton, false},
      {"delete on ab", {.currentTab = 3}, showDeleteButton, true},
      {"favourites on recent", {.currentTab = 0}, showAddFavoritesButton, true},
      {"favourites on lan", {.currentTab = 2}, showAddFavoritesButton, false},
      {"favourites on fav", {.currentTab = 1}, showAddFavoritesButton, false},
      {"edit tag",
       {.currentTab = 3, .isLogin = true, .currentBookTagCount = 1},
       showEditTagButton,
       true},
      {"edit tag logged out",
       {.currentTab = 3, .currentBookTagCount = 1},
       showEditTagButton,
       false},
      {"edit tag on recent",
       {.currentTab = 0, .isLogin = true, .currentBookTagCount = 1},
       showEditTagButton,
       false},
      {"edit tag without tags", {.currentTab = 3, .isLogin = true}, showEditTagButton, false},
      {"add to ab",
       {.currentTab = 0, .isLogin = true, .writableBooks = {q("My address book")}},
       showAddToAbButton,
       true},
      {"add to ab, only the current book on the ab tab",
       {.currentTab = 3,
        .isLogin = true,
        .writableBooks = {q("Team")},
        .currentBookName = q("Team")},
       showAddToAbButton,
       false},
      {"add to ab, another book on the ab tab",
       {.currentTab = 3, .isLogin = true, .writableBooks = books, .currentBookName = q("Team")},
       showAddToAbButton,
       true},
      {"add to ab logged out", {.currentTab = 0, .writableBooks = books}, showAddToAbButton, false},
      {"select all while some are not selected",
       {.selectedCount = 1, .shownCount = 2},
       showSelectAllButton,
       true},
      {"select all when all are",
       {.selectedCount = 2, .shownCount = 2},
       showSelectAllButton,
       false},
      {"select with peers", {.shownCount = 1}, showSelectButton, true},
      {"select without peers", {.shownCount = 0}, showSelectButton, false},
      {"sort on recent", {.currentTab = 0}, showSortButton, false},
      {"sort on fav", {.currentTab = 1}, showSortButton, true},
      {"ab refresh on ab", {.currentTab = 3}, showAbRefreshButton, true},
      {"ab refresh on group", {.currentTab = 4}, showAbRefreshButton, false},
      {"group refresh on group", {.currentTab = 4}, showGroupRefreshButton, true},
      {"group refresh on ab", {.currentTab = 3}, showGroupRefreshButton, false},
      {"toggle tags on ab", {.currentTab = 3}, showToggleTagsButton, true},
      {"toggle tags on group", {.currentTab = 4}, showToggleTagsButton, false},
  };
  // The label names the failing row, since each row fails at this same line; EXPECT lets the
  // remaining rows run.
  for (const Row& row : rows) EXPECT_EQ(row.rule(row.facts), row.shown) << row.what;
}

class PeerTabPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::reset();
    standin::enableJournal(true);
  }
  // The order matters: an open popup is closed and queued work is run while the context still
  // exists, then the window goes, and the core is reset last. ctx is null here when a test has
  // already destroyed its last window.
  void TearDown() override {
    if (ctx) {
      if (auto* popup = desktop::openMenuPopup(*ctx)) popup->close();
    }
    pumpPending();
    host.reset();
    standin::reset();
  }
  // The window, its hub and the page, after the options the test stored.
  PeerTabPage* start(bool customClient = false) {
    // Written on every start, so a default start also turns the flag off again after an earlier
    // start(true).
    standin::setBuildFlag("is_custom_client", customClient);
    host = std::make_unique<testing::WidgetWindow>(DesktopType::main, QSize(900, 500));
    // Borrowed from the host: it dangles as soon as host is reset, so a test must either start
    // again or set it to null.
    ctx = host->context.get();
    // The hub has to be registered before the page is built, because the page works on the
    // window's PeerTabModel, which belongs to the hub.
    sharedObjects(*ctx).registerPermanent<models::FFI>(QString(),
                                                       std::make_shared<models::FFI>(*ctx));
    // The Qt parent owns the page, so the returned pointer is valid only until host.reset().
    auto* page = new PeerTabPage(*ctx, host->page);
    page->setGeometry(host->page->rect());
    host->showActive();
    settle();
    // Calls made while starting up are dropped, so journal checks in a test count only what the
    // test itself caused.
    standin::clearJournal();
    return page;
  }
  // The first pump runs queued work, advancing by 0 fires timers with a zero delay on the window's
  // clock, and the second pump runs what those timers queued. Use pumpPending alone to look at the
  // state before a zero-delay timer fires.
  void settle() {
    pumpPending();
    host->clock->advance(0);
    pumpPending();
  }
  models::PeerTabModel& tabs() { return *models::globalFFI(*ctx)->peerTabModel; }
  // Only the size of the result carries information. Names here have no prefix, unlike the
  // journal's symbols, which argsOf and listsOf match with "wire_" in front.
  std::vector<std::string> callsNamed(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& n : standin::callNames()) {
      if (n == name) out.push_back(n);
    }
    return out;
  }
  // One value per matching call, in journal order. An argument of another type is skipped rather
  // than failing, so an empty result can also mean a wrong argument name or type.
  std::vector<std::string> argsOf(const std::string& op, const std::string& arg) {
    std::vector<std::string> values;
    for (const auto& entry : standin::journal()) {
      if (entry.symbol != "wire_" + op) continue;
      for (const auto& a : entry.args) {
        if (a.name == arg && std::holds_alternative<std::string>(a.value)) {
          values.push_back(std::get<std::string>(a.value));
        }
      }
    }
    return values;
  }
  // The counterpart of argsOf for string lists: the outer vector has one element per call, so
  // comparing it with a single list also proves there was just one call.
  std::vector<std::vector<std::string>> listsOf(const std::string& op, const std::string& arg) {
    std::vector<std::vector<std::string>> values;
    for (const auto& entry : standin::journal()) {
      if (entry.symbol != "wire_" + op) continue;
      for (const auto& a : entry.args) {
        if (a.name == arg && std::holds_alternative<std::vector<std::string>>(a.value)) {
          values.push_back(std::get<std::vector<std::string>>(a.value));
        }
      }
    }
    return values;
  }
  // A drag over the switcher from the middle of item `from` to x.
  void drag(PeerTabSwitcher* switcher, int from, int toX) {
    const QPoint start = switcher->itemRect(from).center();
    // The height of the press is kept, so the pointer moves sideways only.
    const QPoint end(toX, start.y());
    QMouseEvent press(QEvent::MouseButtonPress, start, switcher->mapToGlobal(start), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(switcher, &press);
    // As Qt reports real input, a move names no button of its own but lists the left one as held;
    // the release below names the left button and lists none as held.
    QMouseEvent move(QEvent::MouseMove, end, switcher->mapToGlobal(end), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(switcher, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, end, switcher->mapToGlobal(end), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(switcher, &release);
    settle();
  }
  void addRecent(const char* id) {
    standin::StoredPeer peer;
    peer.id = id;
    peer.hostname = "host";
    standin::addStoredPeer(peer);
  }
  // Gives text only when the toast widget is itself a QLabel. An empty result therefore means
  // either no toast or one built in another way, and is used as "no error was shown".
  QString errorToast() {
    QWidget* toast = currentTextToast(*ctx);
    if (!toast) return {};
    auto* label = qobject_cast<QLabel*>(toast);
    return label ? label->text() : QString();
  }

  std::unique_ptr<testing::WidgetWindow> host;
  bridge::WindowContext* ctx = nullptr;
};

// "7" is an integer beyond the known looks and ends up as the list, while "x" is no integer and
// leaves the grid.
TEST_F(PeerTabPageTest, CardLookFromTheStoredOption) {
  struct Row {
    const char* stored;
    PeerUiType type;
  };
  for (const Row& row :
       {Row{"1", PeerUiType::tile}, Row{"0", PeerUiType::grid}, Row{"2", PeerUiType::list},
        Row{"7", PeerUiType::list}, Row{"x", PeerUiType::grid}}) {
    // Each row gets a clean store and a new window, so no look carries over from the row before.
    standin::reset();
    standin::setOption(OptionStore::LocalUi, "peer-card-ui-type", row.stored);
    start();
    EXPECT_EQ(peerCardUiType(*ctx).value(), row.type) << row.stored;
    host.reset();
    // The context died with the host; without this, TearDown would look for a popup through a
    // dangling pointer after the last row.
    ctx = nullptr;
  }
}

// The stored text describes the state being entered. From hidden, the first toggle shows the panel
// and stores an empty text, the second hides it and stores "Y"; in a custom client the same first
// toggle stores "N".
TEST_F(PeerTabPageTest, ToggleTagsWritesItsOwnRule) {
  standin::setOption(OptionStore::Local, "hideAbTagsPanel", "Y");
  start();
  EXPECT_TRUE(hideAbTagsPanel(*ctx).value());
  bridge::testing::pumpUntil([] { return true; });
  bridge::spawn(toggleTagsPanel(*ctx), "toggle");
  settle();
  EXPECT_FALSE(hideAbTagsPanel(*ctx).value());
  EXPECT_EQ(standin::option(OptionStore::Local, "hideAbTagsPanel"), "");
  bridge::spawn(toggleTagsPanel(*ctx), "toggle");
  settle();
  EXPECT_TRUE(hideAbTagsPanel(*ctx).value());
  EXPECT_EQ(standin::option(OptionStore::Local, "hideAbTagsPanel"), "Y");

  host.reset();
  standin::reset();
  standin::setOption(OptionStore::Local, "hideAbTagsPanel", "Y");
  // Same stored "Y" as in the first half, so the client flag alone accounts for the different
  // text.
  start(true);
  bridge::spawn(toggleTagsPanel(*ctx), "toggle");
  settle();
  EXPECT_EQ(standin::option(OptionStore::Local, "hideAbTagsPanel"), "N");
}

TEST_F(PeerTabPageTest, DraggingTheSecondTabToTheFrontIsStoredAndKept) {
  PeerTabPage* page = start();
  // x = 2 lies in the left part of item 0, which is gap 0, so tab 1 lands in front of tab 0.
  drag(page->switcher(), 1, 2);
  EXPECT_EQ(tabs().tabOrder(), (models::PeerTabModel::Order{1, 0, 2, 3, 4}));
  EXPECT_EQ(standin::option(OptionStore::LocalUi, "peer-tab-order"), "[1,0,2,3,4]");
  // A second model on the same context has to read the order back from the store, which shows the
  // drop was saved and not just kept in memory.
  models::PeerTabModel again(*ctx);
  EXPECT_EQ(again.tabOrder(), (models::PeerTabModel::Order{1, 0, 2, 3, 4}));
  // A press and release without a move is a tap, not a drag.
  EXPECT_EQ(page->switcher()->indexes(), (std::vector<int>{1, 0, 2, 3, 4}));
}

// `from` is a position among the shown tabs 0, 1 and 3, not a tab index. Dropping position 0 at
// gap 3 puts tab 0 right behind tab 3, and hidden tab 2 keeps its place before 3: 1,2,3,0,4.
// Counted after the removal, that same gap would be 2. Position 2 is tab 3, and gap 0 takes it to
// the front: 3,0,1,2,4.
TEST_F(PeerTabPageTest, DropsCountTheGapBeforeTheRemovalWithHiddenTabs) {
  struct Row {
    int from;
    int gap;
    models::PeerTabModel::Order order;
  };
  for (const Row& row : {Row{0, 3, {1, 2, 3, 0, 4}}, Row{2, 0, {3, 0, 1, 2, 4}}}) {
    standin::reset();
    standin::enableJournal(true);
    standin::setOption(OptionStore::LocalUi, "peer-tab-visible", "[true,true,false,true,false]");
    PeerTabPage* page = start();
    ASSERT_EQ(page->switcher()->indexes(), (std::vector<int>{0, 1, 3}));
    // Two pixels inside the strip's ends: gap 3 gives 3 * 36 - 2 = 106, gap 0 gives 2.
    const int x = row.gap * PeerTabSwitcher::kItemWidth + (row.gap == 0 ? 2 : -2);
    // Checked apart from the drag, so a wrong mapping from x to gap isn't mistaken for a wrong
    // reorder.
    ASSERT_EQ(page->switcher()->gapAt(x), row.gap);
    drag(page->switcher(), row.from, x);
    EXPECT_EQ(tabs().tabOrder(), row.order) << row.from << "->" << row.gap;
    host.reset();
    ctx = nullptr;
  }
}

TEST_F(PeerTabPageTest, TapsSelectAndStoreUnlessTheIndexIsFixed) {
  PeerTabPage* page = start();
  const QPoint second = page->switcher()->itemRect(1).center();
  QTest::mouseClick(page->switcher(), Qt::LeftButton, {}, second);
  settle();
  EXPECT_EQ(tabs().currentTab(), 1);
  EXPECT_EQ(standin::option(OptionStore::LocalUi, "peer-tab-index"), "1");
  EXPECT_EQ(page->contentIndex(), 1);

  host.reset();
  standin::reset();
  // With the index fixed by the build, the tap on the third tab must leave the current tab at 0.
  standin::setOptionFixed("peer-tab-index");
  page = start();
  QTest::mouseClick(page->switcher(), Qt::LeftButton, {}, page->switcher()->itemRect(2).center());
  settle();
  EXPECT_EQ(tabs().currentTab(), 0);
  EXPECT_TRUE(argsOf("set_local_ui_option", "k").empty());
}

TEST_F(PeerTabPageTest, LeavingATabWithPeersForgetsThemAndSelectGoes) {
  addRecent("111111111");
  PeerTabPage* page = start();
  ASSERT_NE(page->barButton(q("Select")), nullptr);
  // The recent list loads again while its view is on its way out.
  tapPeerTab(*ctx, 3);
  // Spawned without settling after the tap, so the recent list's answer arrives when tab 3 is
  // already current. It must not refill the shown peers, and with none shown "Select" has to go.
  bridge::spawn(ctx->bind().mainLoadRecentPeers(), "reload");
  settle();
  // A second round, for work that the first one only got as far as queuing.
  settle();
  EXPECT_TRUE(tabs().currentTabCachedPeers().empty());
  EXPECT_EQ(page->barButton(q("Select")), nullptr);
}

TEST_F(PeerTabPageTest, VisibilityMenuEntriesAreDisabledWhenTheOptionIsFixed) {
  standin::setOptionFixed("peer-tab-visible");
  // Takes the discovered tab out of the enabled ones, leaving four of five entries; being disabled
  // by the fixed option is a separate matter from being absent.
  standin::setOption(OptionStore::Local, "disable-discovery-panel", "Y");
  PeerTabPage* page = start();
  EXPECT_TRUE(page->visibleFixed());
  const auto entries = peerTabVisibilityEntries(*ctx, page->visibleFixed());
  ASSERT_EQ(entries.size(), 4u);  // the discovered tab is not enabled
  for (const auto& entry : entries) {
    EXPECT_FALSE(entry->isEnabled());
    EXPECT_FALSE(entry->dismissOnClicked());
  }
}

TEST_F(PeerTabPageTest, WithEveryTabHiddenTheRightClickMenuBringsOneBack) {
  standin::setOption(OptionStore::LocalUi, "peer-tab-visible", "[false,false,false,false,false]");
  PeerTabPage* page = start();
  EXPECT_EQ(page->content(), nullptr);
  // With no tab visible there is no content to click on, so this placeholder is what keeps the
  // visibility menu reachable.
  QWidget* empty = page->findChild<QWidget*>(q("PeerTabEmpty"));
  ASSERT_NE(empty, nullptr);
  QMouseEvent right(QEvent::MouseButtonPress, QPointF(20, 20), empty->mapToGlobal(QPointF(20, 20)),
                    Qt::RightButton, Qt::RightButton, Qt::NoModifier);
  QCoreApplication::sendEvent(empty, &right);
  settle();
  ASSERT_NE(desktop::openMenuPopup(*ctx), nullptr);
  desktop::openMenuPopup(*ctx)->close();
  auto entries = peerTabVisibilityEntries(*ctx, false);
  ASSERT_EQ(entries.size(), 5u);
  // Entries follow the tab order, which is the default here, so position 2 is tab 2. The cast is
  // needed to reach setOption, which acts like ticking the entry.
  auto* discovered = dynamic_cast<desktop::MenuEntrySwitchSync*>(entries[2].get());
  ASSERT_NE(discovered, nullptr);
  bridge::spawn(discovered->setOption(true), "check");
  settle();
  // The tab that was just shown is the only visible one, so it also becomes current and its
  // content is built.
  EXPECT_EQ(tabs().currentTab(), 2);
  EXPECT_EQ(page->contentIndex(), 2);
  EXPECT_EQ(standin::option(OptionStore::LocalUi, "peer-tab-visible"),
            "[false,false,true,false,false]");
}

TEST_F(PeerTabPageTest, AHiddenCurrentTabShowsEntryZeroThenMovesToTheFirstVisible) {
  standin::setOption(OptionStore::LocalUi, "peer-tab-visible", "[false,true,false,true,true]");
  PeerTabPage* page = start();
  // The default tab 0 is hidden, so starting up already moves to 1, the first visible tab.
  EXPECT_EQ(tabs().currentTab(), 1);
  bridge::testing::LogCapture log;
  tabs().setCurrentTab(2);
  // Not settle(): the clock stands still, so the correcting move is still waiting on its zero
  // delay. In between, the page shows entry 0 while the model keeps the hidden tab 2.
  pumpPending();
  EXPECT_TRUE(log.contains(q("Current tab not in visible indexes")));
  EXPECT_EQ(page->contentIndex(), 0);
  EXPECT_EQ(tabs().currentTab(), 2);
  settle();  // the zero delay
  EXPECT_EQ(tabs().currentTab(), 1);
  EXPECT_EQ(page->contentIndex(), 1);
}

TEST_F(PeerTabPageTest, SelectAllHidesItselfUntilOnePeerIsDeselected) {
  addRecent("111111111");
  addRecent("222222222");
  PeerTabPage* page = start();
  settle();
  ASSERT_EQ(tabs().currentTabCachedPeers().size(), 2u);
  ASSERT_NE(page->barButton(q("Select")), nullptr);
  // From here on nothing is pumped before the checks: the bar is rebuilt while the model notifies,
  // so the buttons are already up to date when each call returns.
  tabs().setMultiSelectionMode(true);
  EXPECT_NE(page->barButton(q("Select All")), nullptr);
  tabs().selectAll();
  EXPECT_EQ(page->barButton(q("Select All")), nullptr);
  EXPECT_EQ(page->selectedCountLabel()->text(), q("2 Selected"));
  // Selecting a peer that is already selected takes it out again, so the count drops from 2 to 1
  // and "Select All" has something left to do.
  tabs().select(tabs().currentTabCachedPeers().front());
  EXPECT_NE(page->barButton(q("Select All")), nullptr);
  EXPECT_EQ(page->selectedCountLabel()->text(), q("1 Selected"));
  // On the recent tab: Delete and Add to Favorites, never Edit Tag.
  EXPECT_NE(page->barButton(q("Delete")), nullptr);
  EXPECT_NE(page->barButton(q("Add to Favorites")), nullptr);
  EXPECT_EQ(page->barButton(q("Edit Tag")), nullptr);
}

TEST_F(PeerTabPageTest, DeletingRecentPeersRemovesEachInOrderThenReloadsOnce) {
  addRecent("111111111");
  addRecent("222222222");
  start();
  tabs().setMultiSelectionMode(true);
  // A copy, because the reload after the deletion replaces the model's list while the ids are
  // still needed for the comparison.
  const auto cached = tabs().currentTabCachedPeers();
  ASSERT_EQ(cached.size(), 2u);
  // Selected in the reverse of the shown order, so the removals prove to follow the order of
  // selection and not that of the list.
  tabs().select(cached[1]);
  tabs().select(cached[0]);
  standin::clearJournal();
  bridge::spawn(deleteSelectedPeers(*ctx), "delete");
  settle();
  std::vector<std::string> order;
  for (const auto& name : standin::callNames()) {
    // Other calls are ignored; only how removals and the reload follow each other is pinned down.
    if (name == "main_remove_peer" || name == "main_load_recent_peers") order.push_back(name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"main_remove_peer", "main_remove_peer",
                                             "main_load_recent_peers"}));
  EXPECT_EQ(argsOf("main_remove_peer", "id"),
            (std::vector<std::string>{cached[1]->id.toStdString(), cached[0]->id.toStdString()}));
  EXPECT_FALSE(tabs().isMultiSelectionMode());
  EXPECT_EQ(errorToast(), QString());
}

TEST_F(PeerTabPageTest, AFailedRemovalToastsItsErrorAndStillReloadsOnce) {
  addRecent("111111111");
  addRecent("222222222");
  start();
  tabs().setMultiSelectionMode(true);
  tabs().selectAll();
  standin::fail("main_remove_peer", "io", "disk full");
  standin::clearJournal();
  bridge::spawn(deleteSelectedPeers(*ctx), "delete");
  settle();
  // Two peers are selected but only one removal is tried: the first error ends the loop. The
  // reload still runs, since earlier removals could already have changed the list, and the toast
  // carries the error's message, not its "io" code.
  EXPECT_EQ(callsNamed("main_remove_peer").size(), 1u);
  EXPECT_EQ(callsNamed("main_load_recent_peers").size(), 1u);
  EXPECT_EQ(errorToast(), q("disk full"));
  EXPECT_FALSE(tabs().isMultiSelectionMode());
}

TEST_F(PeerTabPageTest, FavouritesAreRewrittenWithoutDuplicates) {
  addRecent("111111111");
  addRecent("222222222");
  standin::setFavourites({"111111111", "333333333"});
  start();
  tabs().setMultiSelectionMode(true);
  tabs().selectAll();
  standin::clearJournal();
  bridge::spawn(addSelectedToFavorites(*ctx), "add");
  settle();
  // The stored favourites keep their order and only 222222222 is appended; 111111111 is selected
  // too but is already there.
  EXPECT_EQ(listsOf("main_store_fav", "favs"),
            (std::vector<std::vector<std::string>>{{"111111111", "333333333", "222222222"}}));
  // The recent tab is current, so the favourites list isn't on screen and isn't reloaded.
  EXPECT_TRUE(callsNamed("main_load_fav_peers").empty());
  EXPECT_FALSE(tabs().isMultiSelectionMode());

  // Deleting on the favourites tab: read, store the rest, reload.
  tabs().setCurrentTab(1);
  // Lets the favourites load before they are selected; selectAll takes only the peers shown at
  // that moment.
  settle();
  tabs().setMultiSelectionMode(true);
  tabs().selectAll();
  const std::size_t selected = tabs().selectedPeers().size();
  // With nothing selected, the order checked below would say nothing about deleting.
  ASSERT_GT(selected, 0u);
  standin::clearJournal();
  bridge::spawn(deleteSelectedPeers(*ctx), "delete");
  settle();
  std::vector<std::string> order;
  for (const auto& name : standin::callNames()) {
    if (name == "main_get_fav" || name == "main_store_fav" || name == "main_load_fav_peers")
      order.push_back(name);
  }
  // The read must come first, since the store call writes the whole list and needs the entries to
  // keep; the reload must come last to pick up the stored result.
  EXPECT_EQ(order,
            (std::vector<std::string>{"main_get_fav", "main_store_fav", "main_load_fav_peers"}));
}

}  // namespace
}  // namespace tellmora::common
