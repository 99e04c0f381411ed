// Peer lists of a window: their load events, online states and the lists
// that share a model's peers; end to end through the stand-in core.
#include "models/model.h"
#include "models/peer_model.h"

#include "bridge/quorvex_impl.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/test_window.h"
#include "standin_core.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tellmora::models {
namespace {

using bridge::DesktopType;
using bridge::EventMap;
using bridge::testing::await;
using bridge::testing::LogCapture;
using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using bridge::testing::startWindow;

// JSON events are sent to peer lists of one window, and the resulting ids, online states and
// notifications are checked. A load event reaches a list by the event name given at its
// construction, while an onlines event updates the peers a list already holds. handle() goes
// directly to the window's handler registry; post() takes the longer way through the core's stream
// and dispatcher, where a failed event shows up in the log. The last test lets the core itself
// produce the events.
EventMap event(const std::string& json) {
  QString why;
  auto parsed = EventMap::parse(QString::fromStdString(json), &why);
  if (!parsed) throw std::runtime_error("test event is not JSON: " + why.toStdString());
  return *parsed;
}

// A load event of `list` carrying peers with these ids, in the full form.
std::string loadOf(const std::vector<std::string>& ids, const std::string& extra = {}) {
  // The peers travel as JSON text inside a JSON string, so their quotes carry a backslash. For the
  // id a, the field holds [{\"id\":\"a\",\"hostname\":\"host-a\"}]. Ids are inserted as they are
  // and must not need escaping.
  std::string peers = "[";
  for (const auto& id : ids) {
    // The opening bracket already counts as one character, so the comma appears from the second
    // peer on.
    if (peers.size() > 1) peers += ',';
    peers += R"({\"id\":\")" + id + R"(\",\"hostname\":\"host-)" + id + R"(\"})";
  }
  peers += "]";
  // The extra text follows the closing quote of the peers field, so it has to begin with its own
  // comma.
  return R"({"name":"load_test_peers","peers":")" + peers + "\"" + extra + "}";
}

// Both fields are written even when one has no ids; the form without them is spelled out where a
// test needs it.
std::string onlines(const std::string& on, const std::string& off = {}) {
  return R"({"name":"callback_query_onlines","onlines":")" + on + R"(","offlines":")" + off +
         R"("})";
}

QStringList idsOf(const Peers& list) {
  QStringList ids;
  for (const auto& peer : list.peers()) ids << peer->id;
  return ids;
}

// Follows list order and repeats an id held by two peers, as in "a,b,a", so a test can see that
// both changed.
QString onlineIds(const Peers& list) {
  QStringList ids;
  for (const auto& peer : list.peers()) {
    if (peer->online) ids << peer->id;
  }
  return ids.join(QLatin1Char(','));
}

QStringList qids(std::initializer_list<const char*> ids) {
  QStringList list;
  for (const char* id : ids) list << QString::fromLatin1(id);
  return list;
}

// Holds one window and one list of its own, with a listener that counts notifications. The
// listener notes the kind of event at once, because the list remembers only the latest.
class PeersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge::testing::testApp();
    standin::reset();
    window = startWindow(DesktopType::main);
    list = std::make_unique<Peers>(*window, QStringLiteral("test peer"),
                                   QStringLiteral("load_test_peers"));
    listener = list->addListener([this] {
      ++notifications;
      events.push_back(list->event());
    });
  }
  void TearDown() override {
    pumpPending();
    // Torn down from the user to the used: the listener belongs to the list, and the list refers
    // to the window.
    listener.reset();
    list.reset();
    window.reset();
    standin::reset();
  }

  // Through the window's handler registry, as the global stream delivers.
  void handle(const std::string& json) { await(window->platformFfi().tryHandle(event(json))); }
  // Through the core's global event stream and its dispatcher.
  void post(const std::string& json) {
    standin::postGlobalEvent("main", json);
    // The posted event is handled while the loop is pumped, so the caller can check the list as
    // soon as this returns.
    pumpPending();
  }

  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<Peers> list;
  ListenerHandle listener;
  int notifications = 0;
  std::vector<UpdateEvent> events;
};

// A load replaces the peers but carries online states over by id. After a and b came online,
// loading b, d, a keeps both online in their new places, while d starts offline. The hostname
// shows that the other data comes from the new load. Two loads and one onlines event make three
// notifications.
TEST_F(PeersTest, RefillKeepsTheOnlineStatesOfIdsThatStay) {
  handle(loadOf({"a", "b", "c"}));
  handle(onlines("a,b"));
  ASSERT_EQ(onlineIds(*list), QStringLiteral("a,b"));
  handle(loadOf({"b", "d", "a"}));
  EXPECT_EQ(idsOf(*list), qids({"b", "d", "a"}));
  EXPECT_EQ(onlineIds(*list), QStringLiteral("b,a"));
  EXPECT_EQ(list->peers()[0]->hostname, QStringLiteral("host-b"));
  EXPECT_EQ(notifications, 3);
  EXPECT_EQ(list->event(), UpdateEvent::load);
}

TEST_F(PeersTest, OnlineEventsChangeOnlyWhatDiffers) {
  // Id a is there twice to show that an event reaches every peer with that id, and b2 to show that
  // b is matched as a whole id.
  handle(loadOf({"a", "b", "b2", "a"}));
  handle(onlines("b"));
  notifications = 0;
  events.clear();

  struct Row {
    const char* event;
    const char* online;
    int notifications;
  };
  const Row rows[] = {
      // a was offline, b already online: one change, one notification.
      {R"({"name":"callback_query_onlines","onlines":"a,b","offlines":""})", "a,b,a", 1},
      // Ids the list does not hold: nothing told.
      {R"({"name":"callback_query_onlines","onlines":"zz","offlines":"yy,"})", "a,b,a", 0},
      // Both peers of id a go together; an empty piece is no id.
      {R"({"name":"callback_query_onlines","onlines":",,","offlines":"a,,"})", "b", 1},
      {R"({"name":"callback_query_onlines","onlines":"b","offlines":"b"})", "", 1},
      {R"({"name":"callback_query_onlines"})", "", 0},
  };
  // The rows build on each other, each starting from the states the one before left. In the
  // fourth, b is online and named in both fields: the online part changes nothing and the offline
  // part switches it off, so offline wins with one notification.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.event);
    const int before = notifications;
    handle(row.event);
    EXPECT_EQ(onlineIds(*list), QString::fromLatin1(row.online));
    EXPECT_EQ(notifications - before, row.notifications);
  }
  // Three of the five rows change something, and each of them tells once.
  EXPECT_EQ(events, std::vector<UpdateEvent>(3, UpdateEvent::online));
}

// The rest ids are replaced by each load and never added up. The second row follows a filled one,
// so a load without the field must empty them. Empty pieces are dropped: "x,,y," gives x and y.
TEST_F(PeersTest, RestIdsFollowTheLastLoad) {
  struct Row {
    std::string event;
    QStringList rest;
  };
  const Row rows[] = {
      {loadOf({"a"}, R"(,"ids":"x,y,z")"), qids({"x", "y", "z"})},
      {loadOf({"a"}), {}},
      {loadOf({"a"}, R"(,"ids":"x,,y,")"), qids({"x", "y"})},
      {loadOf({"a"}, R"(,"ids":"")"), {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.event);
    handle(row.event);
    EXPECT_EQ(list->restPeerIds(), row.rest);
  }
}

// Here the peers field is a string, as required, but its text gives no list of peers. That counts
// as an empty load: the old peers go and listeners are told.
TEST_F(PeersTest, UnreadablePeersTextEmptiesTheListAndStillTells) {
  const char* texts[] = {"", "[1]", R"([{\"id\":5}])", "{}", "[{\\\"id\\\""};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // Fills the list again before each text, so that the emptying can be seen.
    handle(loadOf({"a"}));
    LogCapture log;
    const int before = notifications;
    handle(R"({"name":"load_test_peers","peers":")" + std::string(text) + "\"}");
    EXPECT_TRUE(list->peers().empty());
    EXPECT_EQ(notifications - before, 1);
    EXPECT_EQ(list->event(), UpdateEvent::load);
    // Text that is there but cannot be read is logged; an empty text is not.
    EXPECT_EQ(log.contains(QStringLiteral("peers(): ")), *text != '\0');
  }
}

// The kinds of all fields are checked before the first one is applied. Two of the events have
// valid, empty peers with bad ids, so applying the peers first would have emptied the list. A null
// in ids is an error, whereas leaving ids out is allowed.
TEST_F(PeersTest, LoadOfTheWrongKindFailsBeforeChangingAnything) {
  handle(loadOf({"a", "b"}, R"(,"ids":"r")"));
  handle(onlines("a"));
  notifications = 0;
  for (const char* bad :
       {R"({"name":"load_test_peers","peers":[]})", R"({"name":"load_test_peers"})",
        R"({"name":"load_test_peers","peers":"[]","ids":5})",
        R"({"name":"load_test_peers","peers":"[]","ids":null})"}) {
    SCOPED_TRACE(bad);
    LogCapture log;
    // Sent through the dispatcher, since the expected log line is part of how a failed event ends
    // on that path.
    post(bad);
    EXPECT_TRUE(log.contains(QStringLiteral("json.decode fail(): ")));
    EXPECT_EQ(idsOf(*list), qids({"a", "b"}));
    EXPECT_EQ(onlineIds(*list), QStringLiteral("a"));
    EXPECT_EQ(list->restPeerIds(), qids({"r"}));
  }
  post(R"({"name":"callback_query_onlines","onlines":["b"]})");
  EXPECT_EQ(onlineIds(*list), QStringLiteral("a"));
  // Covers the four bad loads and the bad onlines event together: a failed event tells no one.
  EXPECT_EQ(notifications, 0);
}

// The handle owns the registration, so dropping it must end the calls. The first load counts once
// and the second is no longer heard.
TEST_F(PeersTest, ListenerHandleRemovesTheListener) {
  handle(loadOf({"a"}));
  listener.reset();
  handle(loadOf({"a"}));
  EXPECT_EQ(notifications, 1);
  ListenerHandle moved;
  {
    ListenerHandle inner = list->addListener([this] { ++notifications; });
    // The registration moves to the outer handle; the emptied inner one must not remove it at the
    // end of the scope. The next load brings the count to 2.
    moved = std::move(inner);
  }
  handle(loadOf({"a"}));
  EXPECT_EQ(notifications, 2);
}

TEST_F(PeersTest, ModelFedListSharesTheModelsPeers) {
  auto modelList = std::make_shared<PeerList>();
  bool handOut = true;
  // The callback refers to the two locals above, which therefore have to outlive this list. It may
  // return null, and is asked again when a load event carries no peers.
  Peers shared(*window, QStringLiteral("model peer"), QStringLiteral("load_model_peers"),
               [&]() -> std::shared_ptr<PeerList> { return handOut ? modelList : nullptr; });
  EXPECT_EQ(shared.peerList(), modelList);

  const auto a = std::make_shared<Peer>(Peer{.id = QStringLiteral("a")});
  modelList->set({a, std::make_shared<Peer>(Peer{.id = QStringLiteral("b")})});
  // The list holds the model's own PeerList, so the new peers are seen without an event.
  EXPECT_EQ(shared.peers().size(), 2u);
  handle(R"({"name":"callback_query_onlines","onlines":"a","offlines":""})");
  // The state is set on the shared object itself, so the model sees it as well.
  EXPECT_TRUE(a->online);

  // The model's own post has no "peers": it refills from what the model
  // holds now, whose states are those of the shared objects.
  auto grown = modelList->value();
  // Only the vector is copied; a and b remain the same objects and a stays online. Peer c arrives
  // online from the model, and the refill keeps that.
  grown.push_back(std::make_shared<Peer>(Peer{.id = QStringLiteral("c"), .online = true}));
  modelList->set(grown);
  handle(R"({"name":"load_model_peers"})");
  EXPECT_EQ(shared.peerList(), modelList);
  EXPECT_EQ(onlineIds(shared), QStringLiteral("a,c"));

  handOut = false;
  handle(R"({"name":"load_model_peers"})");
  // With nothing handed out, the list turns to an empty PeerList other than the model's.
  EXPECT_NE(shared.peerList(), modelList);
  EXPECT_TRUE(shared.peers().empty());
}

// ---- the hub's lists over the stand-in core ------------------------------------------------

standin::StoredPeer stored(const std::string& id) {
  // Hostname and hash are built from the id, so a checked value shows which stored peer it came
  // from.
  standin::StoredPeer peer;
  peer.id = id;
  peer.hostname = "host-" + id;
  peer.hash = "hash-" + id;
  return peer;
}

// Covers the whole path: the core is asked, answers with events, and the hub's lists take them.
// Both hubs have a recent list under the same name, and only the hub made first is filled.
TEST(PeerListsEndToEndTest, GlobalHubListsFillFromTheCoreAndTakeItsOnlineSet) {
  bridge::testing::testApp();
  standin::reset();
  auto window = startWindow(DesktopType::main);
  {
    FFI global(*window);
    FFI session(*window);
    for (const char* id : {"333", "222", "111"}) standin::addStoredPeer(stored(id));
    standin::setOnlinePeers({"222", "333"});

    await(window->bind().mainLoadRecentPeers());
    // The awaited call does not bring the peers; they come in an event of their own, so the loop
    // is pumped until the list has them.
    ASSERT_TRUE(pumpUntil([&] { return global.recentPeersModel->peers().size() == 3; }));
    EXPECT_EQ(idsOf(*global.recentPeersModel), qids({"111", "222", "333"}));
    EXPECT_EQ(global.recentPeersModel->peers()[1]->hash, QStringLiteral("hash-222"));

    await(window->bind().queryOnlines(qids({"111", "222", "333"})));
    // The peers are already there, so the kind of the last event is what shows that the online
    // states have arrived.
    ASSERT_TRUE(pumpUntil([&] { return global.recentPeersModel->event() == UpdateEvent::online; }));
    EXPECT_EQ(onlineIds(*global.recentPeersModel), QStringLiteral("222,333"));

    // The first list of a name in the window is the one that receives.
    standin::setRecentPeersSentInFull(1);
    await(window->bind().mainLoadRecentPeers());
    // The list held three peers, so a size of 1 proves that the second load has come. The other
    // two are now named only as rest ids.
    ASSERT_TRUE(pumpUntil([&] { return global.recentPeersModel->peers().size() == 1; }));
    EXPECT_EQ(global.recentPeersModel->restPeerIds(), qids({"222", "333"}));
    EXPECT_TRUE(session.recentPeersModel->peers().empty());
    EXPECT_TRUE(session.recentPeersModel->restPeerIds().isEmpty());
  }
  // Both hubs are gone by now; what they left queued runs before the window goes.
  pumpPending();
  window.reset();
  standin::reset();
}

}  // namespace
}  // namespace tellmora::models
