#include "models/all_peers_loader.h"

#include "bridge/event_map.h"
#include "bridge/platform_ffi.h"
#include "bridge/testing/manual_clock.h"
#include "common/shared_objects.h"
#include "common/testing/core_window_fixture.h"
#include "models/model.h"

#include <gtest/gtest.h>

#include <memory>

namespace tellmora::models {
namespace {

using bridge::testing::pumpUntil;

QString q(const char* text) { return QString::fromUtf8(text); }

class AllPeersLoaderTest : public common::testing::CoreWindowTest {
 protected:
  // The hub is registered with the window's shared objects because the loader is given nothing but
  // the window context. The journal is cleared last, so calls made while the hub was built don't
  // count in a test.
  void SetUp() override {
    CoreWindowTest::SetUp();
    clock = std::make_shared<bridge::testing::ManualClock>();
    ctx = &window(false, clock);
    hub = std::make_shared<FFI>(*ctx);
    sharedObjects(*ctx).registerPermanent<FFI>(QString(), hub);
    standin::clearJournal();
  }
  // The loader goes first, as it listens to models the hub holds; the window, which both refer to,
  // goes last with the base class.
  void TearDown() override {
    loader.reset();
    hub.reset();
    CoreWindowTest::TearDown();
  }
  // Each peer is put into a shared object of its own, so a test can list the same id in two books
  // without the books sharing state.
  std::shared_ptr<BaseAb> book(const char* name, bool personal, std::vector<Peer> list) {
    common::AbProfile profile;
    profile.name = q(name);
    auto ab = std::make_shared<Ab>(*ctx, *hub->abModel, profile, personal);
    std::vector<std::shared_ptr<Peer>> peers;
    for (auto& peer : list) peers.push_back(std::make_shared<Peer>(peer));
    ab->peers->set(std::move(peers));
    return ab;
  }
  // Feeds one event through the window's handler and pumps the loop until it has been handled, so
  // the models are up to date on return. A failed ASSERT here leaves only this helper; the calling
  // test goes on.
  void post(const QString& name, std::initializer_list<std::pair<QString, QString>> members) {
    std::vector<std::pair<QString, QString>> all{{q("name"), name}};
    all.insert(all.end(), members.begin(), members.end());
    zel::json::Value::Object object;
    for (const auto& [key, value] : all)
      object.push_back({key.toStdString(), zel::json::Value::string(value.toStdString())});
    auto handled = ctx->platformFfi().tryHandle(
        bridge::EventMap::fromJson(zel::json::Value::object(std::move(object))));
    ASSERT_TRUE(pumpUntil([&] { return handled.isReady(); }));
  }
  QStringList ids() const {
    QStringList out;
    for (const auto& peer : loader->peers) out << peer->id;
    return out;
  }
  // Null for an id that isn't listed, which lets the tests check for absence too.
  std::shared_ptr<Peer> peer(const char* id) const {
    for (const auto& p : loader->peers) {
      if (p->id == q(id)) return p;
    }
    return nullptr;
  }

  std::shared_ptr<bridge::testing::ManualClock> clock;
  bridge::WindowContext* ctx = nullptr;
  std::shared_ptr<FFI> hub;
  std::unique_ptr<AllPeersLoader> loader;
};

// Peer 1 is in both books and in the recent list, and the first book's entry must win. The rest
// follow in source order: 2 from the second book, 3 from the group, 4 from the recent list, and 5,
// which the event names only in "ids".
TEST_F(AllPeersLoaderTest, EachPeerOnceWithTheFirstBookWinning) {
  hub->abModel->addressBooks.set(
      {book("My address book", true, {Peer{.id = q("1"), .alias = q("Home"), .tags = {q("work")}}}),
       book("Team", false, {Peer{.id = q("1"), .alias = q("Other")}, Peer{.id = q("2")}})});
  auto device = std::make_shared<Peer>(Peer{.id = q("3"), .hostname = q("dev")});
  hub->groupModel->peers->set({device});
  post(q("load_recent_peers"),
       {{q("peers"), q(R"([{"id":"1","alias":"recent"},{"id":"4"}])")}, {q("ids"), q("4,5")}});
  post(q("load_fav_peers"), {{q("peers"), q(R"([{"id":"9"}])")}});
  loader = std::make_unique<AllPeersLoader>(*ctx);
  int refreshes = 0;
  loader->init([&](const std::function<void()>& change) {
    change();
    ++refreshes;
  });

  auto loading = loader->getAllPeers();
  ASSERT_TRUE(pumpUntil([&] {
    // The load may wait on the window clock after its merge, and that clock moves only here;
    // without the step the pump could time out.
    clock->advance(50);
    return loading.isReady();
  }));
  EXPECT_TRUE(loader->isPeersLoaded);
  // The sources were filled before init, so the one refresh counted is the load's own merge.
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(ids(), (QStringList{q("1"), q("2"), q("3"), q("4"), q("5")}));
  EXPECT_EQ(peer("1")->alias, q("Home"));
  EXPECT_EQ(peer("1")->tags, QStringList{q("work")});
  EXPECT_FALSE(peer("1")->online);
  EXPECT_EQ(peer("3")->hostname, q("dev"));
  // The group's device must be listed as a copy, not as the group model's own object.
  EXPECT_NE(peer("3"), device);
  EXPECT_TRUE(peer("5")->hostname.isEmpty());
  // The recent list is not empty: only the discovered list is asked for.
  EXPECT_EQ(calls("main_load_recent_peers"), 0);
  EXPECT_EQ(calls("main_load_lan_peers"), 1);

  // An online change of the recent list merges again and shows through.
  post(q("callback_query_onlines"), {{q("onlines"), q("4")}, {q("offlines"), QString()}});
  EXPECT_EQ(refreshes, 1 + 1);
  EXPECT_TRUE(peer("4")->online);

  // Once loaded, getAllPeers does nothing.
  standin::clearJournal();
  auto again = loader->getAllPeers();
  ASSERT_TRUE(pumpUntil([&] { return again.isReady(); }));
  EXPECT_EQ(refreshes, 2);
  EXPECT_EQ(calls("main_load_lan_peers"), 0);
  // The online event after clear would have raised the counter to 3 had the loader still been
  // listening.
  loader->clear();
  post(q("callback_query_onlines"), {{q("onlines"), QString()}, {q("offlines"), q("4")}});
  EXPECT_EQ(refreshes, 2);
}

TEST_F(AllPeersLoaderTest, EmptyListsAreAskedForOnce) {
  loader = std::make_unique<AllPeersLoader>(*ctx);
  loader->init({});
  auto loading = loader->getAllPeers();
  // Started while the first load is still running. It must end too, without asking the core for
  // either list a second time.
  auto second = loader->getAllPeers();
  ASSERT_TRUE(pumpUntil([&] {
    clock->advance(50);
    return loading.isReady() && second.isReady();
  }));
  EXPECT_EQ(calls("main_load_recent_peers"), 1);
  EXPECT_EQ(calls("main_load_lan_peers"), 1);
  EXPECT_TRUE(loader->peers.empty());
}

// A source event merges at once, but only getAllPeers may mark the list as loaded. Otherwise an
// early event would keep the first load from asking for the recent peers.
TEST_F(AllPeersLoaderTest, AChangeBeforeTheFirstLoadMergesButLoadsNothing) {
  loader = std::make_unique<AllPeersLoader>(*ctx);
  int refreshes = 0;
  loader->init([&](const std::function<void()>& change) {
    change();
    ++refreshes;
  });
  // A discovered peer arrives before the field has the focus.
  post(q("load_lan_peers"), {{q("peers"), q(R"([{"id":"7"}])")}});
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(ids(), QStringList{q("7")});
  EXPECT_FALSE(loader->isPeersLoaded);
  EXPECT_FALSE(loader->isPeersLoading);

  // The first load still asks for the recent peers, and then the list is loaded.
  auto loading = loader->getAllPeers();
  ASSERT_TRUE(pumpUntil([&] {
    clock->advance(50);
    return loading.isReady();
  }));
  EXPECT_EQ(calls("main_load_recent_peers"), 1);
  // The discovered list already holds peer 7, so the core isn't asked for it again.
  EXPECT_EQ(calls("main_load_lan_peers"), 0);
  EXPECT_TRUE(loader->isPeersLoaded);
  EXPECT_FALSE(loader->isPeersLoading);
}

// Every source's own change merges again, without the models' update
// listeners: a book's peers arriving after the list, a book added later,
// the group's devices and the favourites.
TEST_F(AllPeersLoaderTest, EachSourceChangeMergesAgain) {
  auto personal = book("My address book", true, {});
  hub->abModel->addressBooks.set({personal});
  loader = std::make_unique<AllPeersLoader>(*ctx);
  int refreshes = 0;
  loader->init([&](const std::function<void()>& change) {
    change();
    ++refreshes;
  });
  // The book was listed empty before init; its peers arriving now must reach the loader through
  // the book's own peer list.
  personal->peers->set(
      {std::make_shared<Peer>(Peer{.id = q("555000111"), .alias = q("Lab"), .tags = {q("work")}})});
  EXPECT_EQ(ids(), QStringList{q("555000111")});
  ASSERT_TRUE(peer("555000111"));
  EXPECT_EQ(peer("555000111")->alias, q("Lab"));
  EXPECT_EQ(peer("555000111")->tags, QStringList{q("work")});

  // This book joins the list after init and gets its peers only after that, so the loader has to
  // start following it when the list changes.
  auto team = book("Team", false, {});
  hub->abModel->addressBooks.set({personal, team});
  team->peers->set({std::make_shared<Peer>(Peer{.id = q("222333444")})});
  EXPECT_EQ(ids(), (QStringList{q("555000111"), q("222333444")}));

  hub->groupModel->peers->set({std::make_shared<Peer>(Peer{.id = q("3")})});
  EXPECT_EQ(ids(), (QStringList{q("555000111"), q("222333444"), q("3")}));
  // Sampled here because the steps above may refresh any number of times; what counts is that the
  // favourites' event adds at least one more.
  const int before = refreshes;
  post(q("load_fav_peers"), {{q("peers"), q(R"([{"id":"9"}])")}});
  EXPECT_GT(refreshes, before);
  EXPECT_FALSE(peer("9"));  // favourites are not merged

  // A book gone from the list no longer counts; after clear nothing merges.
  hub->abModel->addressBooks.set({team});
  EXPECT_FALSE(peer("555000111"));
  loader->clear();
  const int cleared = refreshes;
  team->peers->set({});
  hub->groupModel->peers->set({});
  EXPECT_EQ(refreshes, cleared);
}

}  // namespace
}  // namespace tellmora::models
