// Peers views: matching and sorting, the tag and group filters, the online
// query loop on a manual clock, and a view over a list the core fills.
#include "common/widgets/peers_view/peers_view.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "common/shared_objects.h"
#include "common/widgets/testing/widget_test_window.h"
#include "models/model.h"
#include "standin_core.h"

#include <QListView>

#include <gtest/gtest.h>

namespace tellmora::common {
namespace {

using bridge::DesktopType;
using bridge::testing::pumpPending;

// The peer is returned as a shared pointer, so a test can set an alias or a note after putting it
// in a list, and the list sees the change.
std::shared_ptr<Peer> make(QString id, QString host = {}, QString user = {}, bool online = false) {
  auto peer = std::make_shared<Peer>();
  peer->id = std::move(id);
  peer->hostname = std::move(host);
  peer->username = std::move(user);
  peer->online = online;
  return peer;
}

QStringList ids(const PeerRefs& peers) {
  QStringList out;
  for (const auto& p : peers) out << p->id;
  return out;
}

// The result holds one id list per online query, read from argument 0 of each matching journal
// entry. Nothing is cleared here, so counts add up over a whole test and a check compares against
// the running total.
std::vector<std::vector<std::string>> queries() {
  std::vector<std::vector<std::string>> out;
  for (const auto& entry : standin::journal()) {
    if (entry.symbol != "wire_query_onlines") continue;
    out.push_back(std::get<std::vector<std::string>>(entry.args.at(0).value));
  }
  return out;
}

const QString kFav = QStringLiteral("load_fav_peers");
const QString kRecent = QStringLiteral("load_recent_peers");

TEST(MatchPeers, SortsFiltersAndCaps) {
  PeerRefs many;
  // The ids run from 100000 to 101499, all six digits long, so text order equals number order. The
  // cap of 1000 must therefore keep 100000 to 100999, the front of the sorted list and not an
  // arbitrary part.
  for (int i = 0; i < 1500; ++i) many.push_back(make(QStringLiteral("%1").arg(100000 + i)));
  const auto capped = matchPeers({}, QStringLiteral("Remote ID"), kFav, PeerTabIndex::fav, many);
  ASSERT_EQ(capped.size(), 1000u);
  EXPECT_EQ(capped.front()->id, QStringLiteral("100000"));
  EXPECT_EQ(capped.back()->id, QStringLiteral("100999"));

  auto b = make(QStringLiteral("b"), QStringLiteral("Zeta"), QStringLiteral("amy"));
  auto a = make(QStringLiteral("a"), QStringLiteral("alpha"), QStringLiteral("Bob"), true);
  auto upper = make(QStringLiteral("B"), QStringLiteral("beta"), QStringLiteral("carl"), true);
  auto aliased = make(QStringLiteral("c"), QStringLiteral("Gamma"), QStringLiteral("Dan"));
  aliased->alias = QStringLiteral("A-lab");
  // Neither the ids, the hosts nor the users are in order here, so a row that expects b,a,B,c by
  // host or status shows the list passing through unsorted.
  const PeerRefs list{b, a, upper, aliased};
  struct Row {
    const char* key;
    const QString& event;
    const char* order;
  };
  // The alias stands in for the id when sorting by id. Host and user ignore case: amy, Bob, carl,
  // Dan gives b,a,B,c. Status puts the online a and B before b and c, each pair in list order.
  // With the recent event, status and host leave the list order as it is.
  for (const Row& r : {Row{"Remote ID", kFav, "c,B,a,b"},  // A-lab < B < a < b
                       Row{"Remote Host", kFav, "a,B,c,b"}, Row{"Username", kFav, "b,a,B,c"},
                       Row{"Status", kFav, "a,B,b,c"}, Row{"Status", kRecent, "b,a,B,c"},
                       Row{"Remote Host", kRecent, "b,a,B,c"}}) {
    EXPECT_EQ(ids(matchPeers({}, QString::fromUtf8(r.key), r.event, PeerTabIndex::fav, list))
                  .join(QLatin1Char(',')),
              QString::fromUtf8(r.order))
        << r.key;
  }
  // The search text: trimmed, lower-cased, over id, host, user and alias.
  EXPECT_EQ(ids(matchPeers(QStringLiteral("  ALP "), QStringLiteral("Remote ID"), kFav,
                           PeerTabIndex::fav, list)),
            QStringList{QStringLiteral("a")});
  // No id, host or user here contains "a-l", so only the alias "A-lab" can give this match.
  EXPECT_EQ(ids(matchPeers(QStringLiteral("a-l"), QStringLiteral("Remote ID"), kFav,
                           PeerTabIndex::fav, list)),
            QStringList{QStringLiteral("c")});
  // A note matches only in the ab and group views.
  a->note = QStringLiteral("rack seven");
  for (auto tab : {PeerTabIndex::recent, PeerTabIndex::fav, PeerTabIndex::lan}) {
    EXPECT_TRUE(
        matchPeers(QStringLiteral("seven"), QStringLiteral("Remote ID"), kFav, tab, list).empty());
  }
  for (auto tab : {PeerTabIndex::ab, PeerTabIndex::group}) {
    EXPECT_EQ(
        matchPeers(QStringLiteral("seven"), QStringLiteral("Remote ID"), kFav, tab, list).size(),
        1u);
  }
  // The view's filter first.
  EXPECT_EQ(ids(matchPeers({}, QStringLiteral("Remote ID"), kFav, PeerTabIndex::fav, list,
                           [](const Peer& p) { return p.online; })),
            (QStringList{QStringLiteral("B"), QStringLiteral("a")}));
}

TEST(MatchPeers, TagAndGroupFilters) {
  // "Untagged" beside a real tag widens the choice in both modes: a peer without tags passes and
  // so does one tagged "work", although no peer could be both. An empty selection lets a tagged
  // peer through.
  const QStringList selected{QStringLiteral("Untagged"), QStringLiteral("work")};
  for (bool intersection : {false, true}) {
    EXPECT_TRUE(hitTag(selected, {}, intersection));
    EXPECT_TRUE(hitTag(selected, {QStringLiteral("work")}, intersection));
    EXPECT_FALSE(hitTag(selected, {QStringLiteral("home")}, intersection));
    EXPECT_TRUE(hitTag({}, {QStringLiteral("home")}, intersection));
    EXPECT_FALSE(hitTag({QStringLiteral("Untagged")}, {QStringLiteral("home")}, intersection));
  }
  // Only with two real tags does the mode matter: one of them is enough for a union, while an
  // intersection needs both, in whatever order the peer lists them.
  const QStringList two{QStringLiteral("a"), QStringLiteral("b")};
  EXPECT_TRUE(hitTag(two, {QStringLiteral("a")}, false));
  EXPECT_FALSE(hitTag(two, {QStringLiteral("a")}, true));
  EXPECT_TRUE(hitTag(two, {QStringLiteral("b"), QStringLiteral("a")}, true));

  Peer peer;
  peer.loginName = QStringLiteral("alice");
  peer.deviceGroupName = QStringLiteral("lab");
  GroupFilterState state;
  state.userNames = {QStringLiteral("alice")};
  state.deviceGroupNames = {QStringLiteral("lab")};
  EXPECT_TRUE(groupFilter(peer, state));
  state.searchText = QStringLiteral("ali");
  EXPECT_TRUE(groupFilter(peer, state));
  // "la" does not occur in "alice", so this match can only come from the device group "lab".
  state.searchText = QStringLiteral("la");
  EXPECT_TRUE(groupFilter(peer, state));  // by its device group
  state.searchText = QStringLiteral("Ali");
  EXPECT_FALSE(groupFilter(peer, state));  // case-sensitive
  state.searchText = QStringLiteral("ali");
  state.userNames = {QStringLiteral("bob")};
  EXPECT_FALSE(groupFilter(peer, state));  // no such user
  // A fresh state drops the name lists and the search text, leaving only the selected name to
  // decide. The flag says which field it is compared with: "lab" fails once it is taken for a
  // user.
  state = GroupFilterState();
  state.selectedName = QStringLiteral("lab");
  state.isSelectedDeviceGroup = true;
  EXPECT_TRUE(groupFilter(peer, state));
  state.isSelectedDeviceGroup = false;
  EXPECT_FALSE(groupFilter(peer, state));
  state.selectedName = QStringLiteral("alice");
  EXPECT_TRUE(groupFilter(peer, state));
}

// Time in these tests moves only through advance(). The context pointer is borrowed from the
// window and is valid until TearDown resets the host.
class PeersViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::reset();
    standin::enableJournal(true);
    host = std::make_unique<testing::WidgetWindow>(DesktopType::main);
    ctx = host->context.get();
    sharedObjects(*ctx).registerPermanent<models::FFI>(QString(),
                                                       std::make_shared<models::FFI>(*ctx));
  }
  void TearDown() override {
    pumpPending();
    host.reset();
    standin::reset();
  }
  // Events are pumped after each move, so work set off by one step is done before the next. Long
  // waits are therefore split into many 300 ms steps.
  void advance(int ms) {
    host->clock->advance(ms);
    pumpPending();
  }
  std::unique_ptr<testing::WidgetWindow> host;
  bridge::WindowContext* ctx = nullptr;
};

TEST_F(PeersViewTest, UnknownSortKeyIsStoredAsRemoteId) {
  EXPECT_EQ(validPeerSort(*ctx, QStringLiteral("foo")), QStringLiteral("Remote ID"));
  pumpPending();
  EXPECT_EQ(standin::option(standin::OptionStore::LocalUi, "peer-sorting"), "Remote ID");
}

TEST_F(PeersViewTest, QueryLoopWithThePublicServer) {
  // The answer is in place before the loop is built, so the loop cannot start out with another
  // server kind.
  standin::answer("main_is_using_public_server", standin::Value(true));
  OnlineQueryLoop loop(*ctx);
  pumpPending();
  loop.setCurrentPeers({QStringLiteral("1"), QStringLiteral("2")});
  advance(900);
  EXPECT_TRUE(queries().empty());
  advance(300);  // a little over 1 s after the change
  ASSERT_EQ(queries().size(), 1u);
  EXPECT_EQ(queries()[0], (std::vector<std::string>{"1", "2"}));
  advance(300);  // the first periodic one is due at once
  EXPECT_EQ(queries().size(), 2u);
  // One query follows the change and three are periodic, which makes four. At 20 s apart the three
  // are used up after about 40 s, and the remaining time shows that no more come.
  for (int i = 0; i < 300; ++i) advance(300);  // 90 s
  EXPECT_EQ(queries().size(), 4u);             // 3 periodic ones, then none
  // Focus allows three more; blur stops them.
  loop.onFocus();
  advance(300);
  EXPECT_EQ(queries().size(), 5u);
  loop.onBlur();
  // These 30 s are longer than the 20 s spacing, so a loop still running after the blur would have
  // asked again.
  for (int i = 0; i < 100; ++i) advance(300);
  EXPECT_EQ(queries().size(), 5u);
  loop.onFocus();  // long due: at once, then 20 s apart
  advance(300);
  EXPECT_EQ(queries().size(), 6u);
  for (int i = 0; i < 66; ++i) advance(300);  // 19.8 s: not yet
  EXPECT_EQ(queries().size(), 6u);
  // This step reaches 20.1 s since the sixth query, the first one past the spacing.
  advance(300);
  EXPECT_EQ(queries().size(), 7u);
}

TEST_F(PeersViewTest, QueryLoopWithACustomServerAsksEverySixSeconds) {
  standin::answer("main_is_using_public_server", standin::Value(false));
  OnlineQueryLoop loop(*ctx);
  pumpPending();
  EXPECT_EQ(loop.queryInterval(), kCustomQueryIntervalMs);
  loop.setCurrentPeers({QStringLiteral("1")});
  advance(1200);
  advance(300);
  const auto first = queries().size();
  EXPECT_EQ(first, 2u);
  // 60 s at 6 s apart gives ten more queries, well beyond the three periodic ones allowed with the
  // public server.
  for (int i = 0; i < 200; ++i) advance(300);  // 60 s
  EXPECT_EQ(queries().size(), first + 10);
}

TEST_F(PeersViewTest, ViewShowsTheLoadedListAndTheAnswerTurnsDotsGreen) {
  standin::StoredPeer lab;
  lab.id = "123456789";
  lab.username = "alice";
  lab.hostname = "lab-pc";
  lab.platform = "Linux";
  standin::addStoredPeer(lab);
  standin::setOnlinePeers({"123456789"});
  standin::answer("main_is_using_public_server", standin::Value(true));
  auto* list = localPeersOf(*ctx, PeerTabIndex::recent);
  ASSERT_NE(list, nullptr);
  auto* view = new PeersView(*ctx, PeerTabIndex::recent, *list, {}, host->page);
  view->setGeometry(host->page->rect());
  host->root->show();
  pumpPending();
  ASSERT_EQ(view->model().rowCount(), 1);
  EXPECT_EQ(view->visibleIds(), QStringList{QStringLiteral("123456789")});
  // 1.5 s covers the delay of about 1 s between a change of the shown peers and the query.
  advance(1500);
  ASSERT_FALSE(queries().empty());
  EXPECT_EQ(queries().back(), std::vector<std::string>{"123456789"});
  EXPECT_TRUE(view->model().peers()[0]->online);

  // Every keystroke filters at once.
  peerSearchText(*ctx).set(QStringLiteral("zzz"));
  // No events are pumped between setting the text and this check, so a filter put off to the event
  // loop would fail here.
  EXPECT_EQ(view->model().rowCount(), 0);
  peerSearchText(*ctx).set(QStringLiteral("lab"));
  EXPECT_EQ(view->model().rowCount(), 1);
  peerSearchText(*ctx).set(QString());

  // The list's own change never loads again.
  auto loads = [] {
    // The journal is taken once, so that begin and end belong to the same list.
    const auto journal = standin::journal();
    return std::count_if(journal.begin(), journal.end(),
                         [](const auto& e) { return e.symbol == "wire_main_load_recent_peers"; });
  };
  const auto before = loads();
  Q_EMIT list->changed();
  pumpPending();
  EXPECT_EQ(loads(), before);
  // The view is deleted before the clock moves, so a timer that still reached for it would fire in
  // the step below.
  delete view;
  advance(1500);  // a view gone leaves its loop stopped
}

}  // namespace
}  // namespace tellmora::common
