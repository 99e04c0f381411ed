// Stored peers, favourites, caches and HTTP through the core, as the windows
// reach them.
#include "bridge/core_http.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "json/reader.h"
#include "standin_core.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <functional>
#include <thread>
#include <tuple>

// C linkage leaves the parameter types out of the symbol, so a changed signature would still link;
// keep this declaration in step with the definition.
extern "C" void standin_seed_demo_peers();

namespace tellmora::bridge {
namespace {

using testing::await;
using testing::pumpUntil;
using testing::startWindow;

class BridgePeerOpsTest : public ::testing::Test {
 protected:
  // The core is reset before the window starts, so the window does not come up on peers or
  // settings of an earlier test.
  void SetUp() override {
    testing::testApp();
    standin::reset();
    window = startWindow(DesktopType::main);
  }
  // The window goes first, so that its teardown still meets the state it ran with; the reset then
  // clears that state for the next test.
  void TearDown() override {
    window.reset();
    standin::reset();
  }
  // Goes through the window, so it is valid only between SetUp and TearDown.
  QuorvexImpl& core() { return window->bind(); }
  // A remote session to the peer whose stream keeps what it hears.
  struct Opened {
    // A fresh id for every Opened keeps apart several sessions to the same peer.
    QUuid session = QUuid::createUuid();
    std::vector<zel::json::Value> events;
    // The listener writes to events through a pointer. Members are destroyed in reverse order, so
    // keep stream declared after events: the subscription then goes before the vector.
    StreamSubscription stream;
    // The last event of that name; null when none.
    zel::json::Value heard(const std::string& name) const {
      // Searches from the back, so a repeated event such as a second msgbox hides the earlier one.
      // Entries without a string name are passed over.
      for (auto it = events.rbegin(); it != events.rend(); ++it) {
        if (const auto* n = it->find("name"); n && n->is_string() && n->as_string() == name)
          return *it;
      }
      // A default value is not an object, which is why callers test the result with is_object().
      return {};
    }
  };
  // Returns a pointer because the listener keeps the address of events; an Opened that was moved
  // or copied would leave it writing to the old place.
  std::unique_ptr<Opened> open(const QString& id) {
    auto opened = std::make_unique<Opened>();
    // The session is added under its id before sessionStart refers to that id.
    core().sessionAddSync(opened->session, id, false, false, false, false, false, QString(), false,
                          QString(), false, std::nullopt);
    // The error and end callbacks do nothing, so a stream that fails shows up as an awaited event
    // that never comes.
    opened->stream = core()
                         .sessionStart(opened->session, id)
                         .listen(
                             [events = &opened->events](EventToUI event) {
                               // Other alternatives of EventToUI are ignored, and so is event text
                               // that does not parse as JSON.
                               if (const auto* e = std::get_if<EventToUI_Event>(&event)) {
                                 if (auto parsed = zel::json::parse(e->field0.toStdString()))
                                   events->push_back(std::move(*parsed));
                               }
                             },
                             [](std::exception_ptr) {}, [] {});
    return opened;
  }
  // A remote session to the peer until its connection is ready.
  void connectTo(const QString& id) {
    // The subscription lives only as long as this helper. Callers look afterwards at what the
    // login left in the stored peers.
    const auto opened = open(id);
    // A fatal assertion returns from this helper alone; the calling test goes on with its next
    // statement.
    ASSERT_TRUE(pumpUntil([&] { return opened->heard("connection_ready").is_object(); }))
        << id.toStdString();
  }
  // An empty id list asks for every recent peer, newest first, so the front is the newest. A text
  // that does not parse, a value that is no array and an empty array all give a default value,
  // which callers can tell by is_object().
  zel::json::Value newestRecentPeer() {
    const auto list = zel::json::parse(
        await(core().mainLoadRecentPeersForAb(QStringLiteral("[]"))).toStdString());
    return list && list->is_array() && !list->as_array().empty() ? list->as_array().front()
                                                                 : zel::json::Value();
  }

  std::unique_ptr<WindowContext> window;
};

// Derives the host name from the id, so "444" gets "host-444". The platform keeps StoredPeer's
// default, which the expected texts below show as "Mac OS".
standin::StoredPeer peerNamed(const std::string& id) {
  standin::StoredPeer peer;
  peer.id = id;
  peer.hostname = "host-" + id;
  peer.username = "user";
  return peer;
}

TEST_F(BridgePeerOpsTest, PeerLoadsAnswerWithTheirGlobalEvents) {
  standin::addStoredPeer(peerNamed("111"));
  standin::addStoredPeer(peerNamed("222"));
  standin::addDiscoveredPeer(peerNamed("333"));
  // The peer stored last counts as the last remote one; the discovered peer 333, added after it,
  // does not.
  EXPECT_EQ(await(core().mainGetLastRemoteId()), QStringLiteral("222"));
  std::map<QString, QString> received;
  for (const char* name : {"load_recent_peers", "load_fav_peers", "load_lan_peers"}) {
    // The handlers are registered before the loads are asked for, so no answer can arrive unheard.
    // Results are kept by event name, which also shows that each load raises its own event.
    window->platformFfi().registerEventHandler(QString::fromLatin1(name), QStringLiteral("test"),
                                               [&received](const EventMap& e) -> Task<void> {
                                                 received[e.name()] =
                                                     e.text(QStringLiteral("peers"));
                                                 co_return;
                                               });
  }
  // 999 is a favourite without a stored peer. The favourites list returns it unchanged, but the
  // load below leaves it out, since there is no peer to describe.
  await(core().mainStoreFav({QStringLiteral("222"), QStringLiteral("999")}));
  EXPECT_EQ(await(core().mainGetFav()),
            (QStringList{QStringLiteral("222"), QStringLiteral("999")}));
  await(core().mainLoadRecentPeers());
  await(core().mainLoadFavPeers());
  await(core().mainLoadLanPeers());
  // Awaiting a load does not bring the peers; they come as global events once the loop runs. The
  // map reaches size 3 when all three names have been heard.
  ASSERT_TRUE(pumpUntil([&] { return received.size() == 3; }));
  // Reads the ids in list order. The text must be a JSON array whose objects have a string "id",
  // as nothing is checked on the way.
  auto ids = [](const QString& text) {
    std::vector<std::string> list;
    const auto parsed = zel::json::parse(text.toStdString());
    for (const auto& peer : parsed->as_array()) list.push_back(peer.find("id")->as_string());
    return list;
  };
  // Newest first.
  EXPECT_EQ(ids(received[QStringLiteral("load_recent_peers")]),
            (std::vector<std::string>{"222", "111"}));
  EXPECT_EQ(ids(received[QStringLiteral("load_fav_peers")]), std::vector<std::string>{"222"});
  EXPECT_EQ(ids(received[QStringLiteral("load_lan_peers")]), std::vector<std::string>{"333"});

  // Removing one peer must leave the other in place.
  await(core().mainRemovePeer(QStringLiteral("111")));
  EXPECT_FALSE(await(core().mainPeerExists(QStringLiteral("111"))));
  EXPECT_TRUE(await(core().mainPeerExists(QStringLiteral("222"))));
}

TEST_F(BridgePeerOpsTest, ALoggedInSessionMakesItsPeerTheNewestRecentPeer) {
  standin::StoredPeer known = peerNamed("222333444");
  known.alias = "kept";
  // The last of a bulk store ends up newest, so 222333444 starts as the oldest of the three and
  // has to move past both others.
  standin::addStoredPeers({known, peerNamed("111"), peerNamed("555")});
  EXPECT_EQ(await(core().mainGetLastRemoteId()), QStringLiteral("555"));
  // The simulated peer reports another user, host and platform than the stored entry has, so the
  // checks can tell which source each field came from.
  standin::SimulatedPeer simulated;
  simulated.username = "eve";
  simulated.hostname = "eve-pc";
  simulated.platform = "Linux";
  standin::setPeer("222333444", simulated);
  const QString id = QStringLiteral("222333444");
  connectTo(id);
  EXPECT_EQ(await(core().mainGetLastRemoteId()), id);
  const auto list =
      zel::json::parse(await(core().mainLoadRecentPeersForAb(QStringLiteral("[]"))).toStdString());
  // Still three: the login moves the stored entry to the front and does not add a second one.
  ASSERT_EQ(list->as_array().size(), 3u);
  const auto& first = list->as_array().front();
  EXPECT_EQ(first.find("id")->as_string(), "222333444");
  EXPECT_EQ(first.find("username")->as_string(), "eve");
  EXPECT_EQ(first.find("hostname")->as_string(), "eve-pc");
  EXPECT_EQ(first.find("platform")->as_string(), "Linux");
  // The alias belongs to this side and is not reported by the peer, so the login must update the
  // entry without replacing it.
  EXPECT_EQ(first.find("alias")->as_string(), "kept");
  // The former newest peer drops by one place and no further.
  EXPECT_EQ(list->as_array()[1].find("id")->as_string(), "555");
}

TEST_F(BridgePeerOpsTest, BulkStoreKeepsTheLaterOfEqualIdsAndGoesInFront) {
  standin::addStoredPeer(peerNamed("900"));
  standin::StoredPeer again = peerNamed("100");
  again.alias = "later";
  // Here 100 comes twice, and 900 is already stored. The last entry becomes the newest, so the
  // result is 100 with the alias "later", then 200, then 900, each once.
  standin::addStoredPeers({peerNamed("100"), peerNamed("900"), peerNamed("200"), again});
  const auto list =
      zel::json::parse(await(core().mainLoadRecentPeersForAb(QStringLiteral("[]"))).toStdString());
  std::vector<std::string> ids;
  for (const auto& peer : list->as_array()) ids.push_back(peer.find("id")->as_string());
  EXPECT_EQ(ids, (std::vector<std::string>{"100", "200", "900"}));
  EXPECT_EQ(list->as_array().front().find("alias")->as_string(), "later");
}

// Covers the two shapes of the recent peers event: complete entries for all peers, or complete
// entries for the first few and a comma-separated id list for the rest.
TEST_F(BridgePeerOpsTest, RecentPeersGoInTheFullFormOrPartlyAsIds) {
  standin::StoredPeer full = peerNamed("111");
  full.hash = "h1";
  full.alias = "office";
  full.forceAlwaysRelay = true;
  full.rdpPort = "3389";
  full.rdpUsername = "admin";
  full.rememberedPassword = true;
  // The detailed peer is stored last and so leads the list: 111, 222, 333.
  standin::addStoredPeers({peerNamed("333"), peerNamed("222"), full});
  std::vector<EventMap> loads;
  window->platformFfi().registerEventHandler(QStringLiteral("load_recent_peers"),
                                             QStringLiteral("test"),
                                             [&loads](const EventMap& e) -> Task<void> {
                                               loads.push_back(e);
                                               co_return;
                                             });
  // Compared as text, so the order of the keys counts, and so does the form of the values: the
  // relay flag and the port are strings, while same_server is a JSON null.
  const QString firstPeer = QStringLiteral(
      R"({"id":"111","hash":"h1","password":"","username":"user","hostname":"host-111","platform":"Mac OS",)"
      R"("alias":"office","tags":[],"forceAlwaysRelay":"true","rdpPort":"3389","rdpUsername":"admin",)"
      R"("loginName":"","device_group_name":"","note":"","same_server":null})");
  // Naming one id limits the answer to that peer, though three are stored.
  EXPECT_EQ(await(core().mainLoadRecentPeersForAb(QStringLiteral(R"(["111"])"))),
            QLatin1Char('[') + firstPeer + QLatin1Char(']'));

  // Three loads under three settings: the default, 1 peer in full, and 5 in full, which is more
  // than there are.
  await(core().mainLoadRecentPeers());
  standin::setRecentPeersSentInFull(1);
  await(core().mainLoadRecentPeers());
  standin::setRecentPeersSentInFull(5);
  await(core().mainLoadRecentPeers());
  // The loads are told apart by arrival, so loads[0], loads[1] and loads[2] stand for the three
  // settings in the order they were asked.
  ASSERT_TRUE(pumpUntil([&] { return loads.size() == 3; }));
  EXPECT_TRUE(loads[0]
                  .text(QStringLiteral("peers"))
                  .startsWith(QLatin1Char('[') + firstPeer + QLatin1Char(',')));
  // Without a limit the "ids" key is absent, not merely empty.
  EXPECT_FALSE(loads[0].contains(QStringLiteral("ids")));
  EXPECT_EQ(loads[1].text(QStringLiteral("peers")),
            QLatin1Char('[') + firstPeer + QLatin1Char(']'));
  // With a limit of 1, peer 111 goes in full, and the other two follow as ids, still newest first.
  EXPECT_EQ(loads[1].text(QStringLiteral("ids")), QStringLiteral("222,333"));
  // A limit above the number of peers leaves no ids over. A null and an empty QString compare
  // equal, so this does not tell a missing key from an empty one.
  EXPECT_EQ(loads[2].text(QStringLiteral("ids")), QString());
}

TEST_F(BridgePeerOpsTest, CachesReturnExactlyWhatWasSaved) {
  // The raw string keeps 1.50 with its trailing zero and the escape as six plain characters. A
  // cache that parsed the JSON and wrote it again could change either, so this text shows that the
  // bytes are stored untouched.
  const QString ab =
      QStringLiteral(R"({"access_token":"t","ab_entries":[{"name":"B","x":1.50}],"b":"\u00e9"})");
  const QString group =
      QStringLiteral(R"({"access_token":"t","device_groups":[],"users":[],"peers":[]})");
  EXPECT_EQ(await(core().mainLoadAb()), QString());
  await(core().mainSaveAb(ab));
  await(core().mainSaveGroup(group));
  EXPECT_EQ(await(core().mainLoadAb()), ab);
  EXPECT_EQ(await(core().mainLoadGroup()), group);
  // The two caches are separate: clearing the address book must leave the group cache readable,
  // and an emptied cache reads as an empty string, just like one never saved.
  await(core().mainClearAb());
  EXPECT_EQ(await(core().mainLoadAb()), QString());
  EXPECT_EQ(await(core().mainLoadGroup()), group);
  await(core().mainClearGroup());
  EXPECT_EQ(await(core().mainLoadGroup()), QString());
}

TEST_F(BridgePeerOpsTest, StoredPeerCarriesItsHostAndPortForwards) {
  // An unknown peer gives an empty text, not an error.
  EXPECT_EQ(core().mainGetPeerSync(QStringLiteral("444")), QString());
  standin::addStoredPeer(peerNamed("444"));
  ASSERT_TRUE(standin::addPortForward("444", {8080, "localhost", 80}));
  ASSERT_TRUE(standin::addPortForward("444", {2222, "10.0.0.2", 22}));
  // Forwards are removed by their first number. The repeated removal finds nothing and returns
  // false, and the forward at 2222 must survive both calls.
  ASSERT_TRUE(standin::removePortForward("444", 8080));
  EXPECT_FALSE(standin::removePortForward("444", 8080));
  // Again an exact text: the one remaining forward is an array of three values, not an object.
  EXPECT_EQ(
      core().mainGetPeerSync(QStringLiteral("444")),
      QStringLiteral(
          R"({"id":"444","info":{"username":"user","hostname":"host-444","platform":"Mac OS"},)"
          R"("port_forwards":[[2222,"10.0.0.2",22]]})"));
  // An alias set through the core has to read back through the general option query.
  await(core().mainSetPeerAlias(QStringLiteral("444"), QStringLiteral("office")));
  EXPECT_EQ(core().mainGetPeerOptionSync(QStringLiteral("444"), QStringLiteral("alias")),
            QStringLiteral("office"));
}

// Here the alias arrives with the stored peer instead of being set through the core, and the same
// option query must find it.
TEST_F(BridgePeerOpsTest, AStoredAliasIsThePeersAliasOption) {
  auto named = peerNamed("555");
  named.alias = "Lab";
  standin::addStoredPeers({peerNamed("444"), named});
  EXPECT_EQ(core().mainGetPeerOptionSync(QStringLiteral("555"), QStringLiteral("alias")),
            QStringLiteral("Lab"));
  // A stored peer without an alias answers with an empty text and does not pick up its
  // neighbour's.
  EXPECT_EQ(core().mainGetPeerOptionSync(QStringLiteral("444"), QStringLiteral("alias")),
            QString());
}

// The demo of an interactive run: this machine's own ID is none of the peers
// the main window offers (recent, favourite, discovered, the last one) nor
// of the simulated peers the host adds.
TEST_F(BridgePeerOpsTest, ThisMachinesIdIsNoneOfTheDemoPeers) {
  standin_seed_demo_peers();
  const QString mine = await(core().mainGetMyId());
  // An empty id would match none of the offered ones, and the final check would then pass without
  // testing anything.
  ASSERT_FALSE(mine.isEmpty());
  // Starts with the last remote id, which accounts for the 1 in the sum below.
  QStringList offered{await(core().mainGetLastRemoteId())};
  for (const char* name : {"load_recent_peers", "load_fav_peers", "load_lan_peers"}) {
    window->platformFfi().registerEventHandler(
        QString::fromLatin1(name), QStringLiteral("test"),
        [&offered](const EventMap& e) -> Task<void> {
          const auto parsed = zel::json::parse(e.text(QStringLiteral("peers")).toStdString());
          for (const auto& peer : parsed->as_array()) {
            offered.push_back(QString::fromStdString(peer.find("id")->as_string()));
          }
          co_return;
        });
  }
  await(core().mainLoadRecentPeers());
  await(core().mainLoadFavPeers());
  await(core().mainLoadLanPeers());
  // The 13 entries of the three loads come on top of the last remote id, and a peer on two lists
  // counts twice. The test waits for exactly 14, so adding or removing a demo peer means changing
  // this sum.
  ASSERT_TRUE(pumpUntil([&] { return offered.size() == 1 + 8 + 2 + 3; }))
      << offered.join(QLatin1Char(' ')).toStdString();
  // These ids are written out by hand and have to be kept in step with the simulated peers the
  // host adds.
  offered << QStringLiteral("987654321") << QStringLiteral("987654322")
          << QStringLiteral("987654323") << QStringLiteral("987654324");
  EXPECT_FALSE(offered.contains(mine)) << mine.toStdString();
}

// A session to a demo peer leaves its card as it was: the peer says it is the
// user, host and platform the card shows.
TEST_F(BridgePeerOpsTest, ADemoPeerAnswersAsItsCardShowsIt) {
  standin_seed_demo_peers();
  // Logging in moves the peer to the front and rewrites its user, host and platform. A simulated
  // peer that described itself differently from its card would show in the fields read next.
  connectTo(QStringLiteral("345678912"));
  const auto newest = newestRecentPeer();
  // Fatal, as the result of find is dereferenced right after and a default value has no fields.
  ASSERT_TRUE(newest.is_object());
  EXPECT_EQ(newest.find("id")->as_string(), "345678912");
  EXPECT_EQ(newest.find("username")->as_string(), "carol");
  EXPECT_EQ(newest.find("hostname")->as_string(), "carols-mbp");
  EXPECT_EQ(newest.find("platform")->as_string(), "Mac OS");
  connectTo(QStringLiteral("123456789"));
  // The list is fetched anew after the second login, so the front is now the other peer, with its
  // alias still in place.
  EXPECT_EQ(newestRecentPeer().find("platform")->as_string(), "Linux");
  EXPECT_EQ(newestRecentPeer().find("alias")->as_string(), "Lab");
}

std::string field(const zel::json::Value& event, const char* key) {
  const auto* v = event.is_object() ? event.find(key) : nullptr;
  return v && v->is_string() ? v->as_string() : "<none>";
}

// A demo peer whose card shows it offline cannot be reached, as a real one
// could not: every attempt ends with the offline error and its retry.
TEST_F(BridgePeerOpsTest, ADemoPeerShownOfflineFailsEachAttemptUntilItIsOnline) {
  standin_seed_demo_peers();
  // A recent peer, a favourite and a discovered one, all offline.
  for (const char* id : {"234567891", "789123456", "198765432"}) {
    SCOPED_TRACE(id);
    auto opened = open(QString::fromLatin1(id));
    // The loop runs until the error box arrives; the absence of the other two events is checked
    // only after that, when the attempt has ended.
    ASSERT_TRUE(pumpUntil([&] { return opened->heard("msgbox").is_object(); }));
    const auto box = opened->heard("msgbox");
    EXPECT_EQ(field(box, "type"), "error");
    EXPECT_EQ(field(box, "title"), "Connection Error");
    EXPECT_EQ(field(box, "text"), "Remote desktop is offline");
    EXPECT_EQ(field(box, "hasRetry"), "true");
    EXPECT_FALSE(opened->heard("connection_ready").is_object());
    EXPECT_FALSE(opened->heard("peer_info").is_object());

    // Without this the box of the first attempt would satisfy the wait below at once, and the
    // reconnect would go untested.
    opened->events.clear();
    await(core().sessionReconnect(opened->session, false));
    ASSERT_TRUE(pumpUntil([&] { return opened->heard("msgbox").is_object(); }));
    EXPECT_EQ(field(opened->heard("msgbox"), "text"), "Remote desktop is offline");
    EXPECT_FALSE(opened->heard("connection_ready").is_object());
  }

  // Once the stand-in reports it online, the next attempt gets through.
  auto opened = open(QStringLiteral("234567891"));
  ASSERT_TRUE(pumpUntil([&] { return opened->heard("msgbox").is_object(); }));
  // Set before the reconnect, since that attempt is the one meant to find the peer online.
  standin::setOnlinePeers({"234567891"});
  // Drops the offline box of the first attempt, so the last check sees only what the reconnect
  // brought.
  opened->events.clear();
  await(core().sessionReconnect(opened->session, false));
  ASSERT_TRUE(pumpUntil([&] { return opened->heard("connection_ready").is_object(); }));
  EXPECT_FALSE(opened->heard("msgbox").is_object());
}

// Online demo peers (recent, favourite, discovered) and an ID on no list
// connect at once; so does a peer a test sets itself, online or not.
TEST_F(BridgePeerOpsTest, OnlineDemoPeersTypedIdsAndPeersSetByTestsConnect) {
  standin_seed_demo_peers();
  for (const char* id : {"123456789", "567891234", "912345678", "555666777"})
    connectTo(QString::fromLatin1(id));
  // The test above shows 234567891 offline in the demo data; a peer set explicitly takes
  // precedence over that state.
  standin::setPeer("234567891", standin::SimulatedPeer{});
  connectTo(QStringLiteral("234567891"));
}

// ---- HTTP through the core -------------------------------------------------------------

class LoopbackServer {
 public:
  // The routes are in place and the port is bound before the thread starts, so port can be read
  // without waiting for it. The constructor returns only once the server runs, so neither a first
  // request nor the destructor's stop() can come too early.
  LoopbackServer() {
    // The body is the count after this request, so the first caller gets "1". That lets a test
    // tell from an answer which request it belongs to.
    server.Get("/count", [this](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Test", "yes");
      res.set_content(std::to_string(++hits), "text/plain");
    });
    // Sends back the body and the Authorization header, joined by "|", to show that both arrived.
    // The 201 differs from the usual 200, so a status that was not passed on would be noticed.
    server.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      res.status = 201;
      res.set_content(req.body + "|" + req.get_header_value("Authorization"), "text/plain");
    });
    // The system picks a free port, so tests running side by side do not compete for a fixed one.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  // stop() makes listen_after_bind() return; joining first would wait forever. The thread must be
  // joined before its member is destroyed, or the program terminates.
  ~LoopbackServer() {
    server.stop();
    thread.join();
  }
  // The path has to bring its own leading slash, since it follows the port directly.
  QString url(const char* path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QLatin1String(path));
  }

  httplib::Server server;
  int port = 0;
  // Atomic because handlers count on the server's threads while the test reads from its own.
  std::atomic<int> hits{0};
  std::thread thread;
};

// Runs the loop, moving the clock on by one poll interval each turn, until the
// request has its answer.
template <typename T>
T awaitPolling(Task<T> task, testing::ManualClock& clock) {
  // The clock moves inside the condition, so each turn makes one more poll due and no real time is
  // spent waiting for the interval.
  if (!pumpUntil([&] {
        clock.advance(CoreHttp::kPollIntervalMs);
        return task.isReady();
      })) {
    // Not an HttpRequestError, so a request that never ends cannot pass for a refused one in the
    // tests that expect a failure.
    throw std::runtime_error("request did not complete");
  }
  return task.result();
}

TEST_F(BridgePeerOpsTest, HttpRequestsGoForRealToLoopbackAndAreAnsweredWhenDone) {
  LoopbackServer server;
  testing::ManualClock clock;
  CoreHttp http(core(), clock);
  // Method and headers go in the form callers use: a lower-case name and a JSON object of header
  // names and values.
  auto response = awaitPolling(
      http.request(server.url("/echo"), QStringLiteral("post"), QStringLiteral("{\"a\":1}"),
                   QStringLiteral(R"({"Authorization":"Bearer tok"})")),
      clock);
  EXPECT_EQ(response.statusCode, 201);
  EXPECT_EQ(response.body, QStringLiteral("{\"a\":1}|Bearer tok"));
  auto counted = awaitPolling(http.request(server.url("/count"), QStringLiteral("get")), clock);
  EXPECT_EQ(counted.statusCode, 200);
  EXPECT_EQ(counted.headers.value(QStringLiteral("X-Test")), QStringLiteral("yes"));
  // The counter is shared by both routes: the post was hit 1, so this get is answered with 2.
  EXPECT_EQ(counted.body, QStringLiteral("2"));
}

TEST_F(BridgePeerOpsTest, RequestsBeyondLoopbackOrToAClosedPortFail) {
  testing::ManualClock clock;
  CoreHttp http(core(), clock);
  // The first three are a foreign address, loopback over https and a foreign name. In the last two
  // the text begins like loopback, but the host is example.com after the "@", and a longer name
  // under example.com. A check of the prefix alone would let both through.
  for (const char* url : {"http://192.0.2.1/api", "https://127.0.0.1/api", "http://example.com/api",
                          "http://127.0.0.1@example.com/", "http://127.0.0.1.example.com/"}) {
    SCOPED_TRACE(url);
    try {
      awaitPolling(http.request(QString::fromLatin1(url), QStringLiteral("get")), clock);
      ADD_FAILURE() << "request was not refused";
    } catch (const HttpRequestError& e) {
      // The text is the same whatever the reason for the refusal.
      EXPECT_EQ(e.text(), QStringLiteral("The HTTP request failed"));
    }
  }
  // None of the refused requests may be left running in the core.
  EXPECT_EQ(standin::runningHttpRequests(), 0);
  int closedPort = 0;
  {
    // The server is created only to learn a port number; leaving the block closes it, so a request
    // to that port finds no listener of this test.
    LoopbackServer gone;
    closedPort = gone.port;
  }
  // The URL itself is allowed here, so this failure comes from the connection and not from the
  // check of the address.
  EXPECT_THROW(awaitPolling(http.request(QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort),
                                         QStringLiteral("get")),
                            clock),
               HttpRequestError);
}

// Talks to the core's request and status calls directly instead of through CoreHttp, so the status
// text itself can be seen.
TEST_F(BridgePeerOpsTest, PendingStatusIsOneBlankUntilTheResponseArrives) {
  LoopbackServer server;
  // The handler spins until this is set, which holds the response back for as long as the test
  // needs the request to be pending.
  std::atomic<bool> release{false};
  server.server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    while (!release) std::this_thread::yield();
    res.set_content("late", "text/plain");
  });
  await(core().mainHttpRequest(server.url("/slow"), QStringLiteral("get"), std::nullopt,
                               QStringLiteral("{}")));
  // A single blank means that the request is known and has no answer yet.
  EXPECT_EQ(await(core().mainGetHttpStatus(server.url("/slow"))), QStringLiteral(" "));
  release = true;
  std::optional<QString> status;
  // Asks again on each turn. A missing status also differs from the blank and ends the wait, hence
  // the has_value() check before the text is read.
  ASSERT_TRUE(pumpUntil([&] {
    status = await(core().mainGetHttpStatus(server.url("/slow")));
    return status != QStringLiteral(" ");
  }));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->contains(QStringLiteral("\"body\":\"late\"")));
}

// The status is asked for by URL, so three requests to one URL could easily get each other's
// answers. The count in the body shows which is which.
TEST_F(BridgePeerOpsTest, SameUrlRequestsAreAnsweredFirstInFirstOut) {
  LoopbackServer server;
  testing::ManualClock clock;
  CoreHttp http(core(), clock);
  auto first = http.request(server.url("/count"), QStringLiteral("get"));
  auto second = http.request(server.url("/count"), QStringLiteral("get"));
  auto third = http.request(server.url("/count"), QStringLiteral("get"));
  // Awaited in another order than they were started: the third still gets "3" and the first "1",
  // so the start decides and not the wait.
  EXPECT_EQ(awaitPolling(std::move(third), clock).body, QStringLiteral("3"));
  EXPECT_EQ(awaitPolling(std::move(first), clock).body, QStringLiteral("1"));
  EXPECT_EQ(awaitPolling(std::move(second), clock).body, QStringLiteral("2"));
  // Three hits for three requests: none was repeated or merged with another.
  EXPECT_EQ(server.hits.load(), 3);
}

TEST_F(BridgePeerOpsTest, NewStoredPeersReachTheAddressBookOnce) {
  standin::addStoredPeer(peerNamed("111"));
  standin::addStoredPeer(peerNamed("222"));
  standin::addStoredPeer(peerNamed("333"));
  // New peers are listed oldest first, the reverse of the recent peers. Asking for them does not
  // use them up; loading them for the address book does, as the next steps show.
  EXPECT_EQ(await(core().mainGetNewStoredPeers()), QStringLiteral(R"(["111","222","333"])"));
  auto ids = [](const QString& text) {
    std::vector<std::string> list;
    const auto parsed = zel::json::parse(text.toStdString());
    for (const auto& peer : parsed->as_array()) list.push_back(peer.find("id")->as_string());
    return list;
  };
  // Named ids are answered in the order asked, not by age, and the unknown 999 is left out without
  // an error.
  EXPECT_EQ(ids(await(core().mainLoadRecentPeersForAb(QStringLiteral(R"(["333","999","111"])")))),
            (std::vector<std::string>{"333", "111"}));
  // 333 and 111 were handed over by the load above, so 222 is the only new one left.
  EXPECT_EQ(await(core().mainGetNewStoredPeers()), QStringLiteral(R"(["222"])"));
  // The empty list loads every peer, delivered before or not, and so takes 222 off the new ones
  // too.
  EXPECT_EQ(ids(await(core().mainLoadRecentPeersForAb(QStringLiteral("[]")))),
            (std::vector<std::string>{"333", "222", "111"}));
  EXPECT_EQ(await(core().mainGetNewStoredPeers()), QStringLiteral("[]"));
  // The text 111 is valid JSON but a number, and the call accepts only an array of ids.
  EXPECT_THROW(await(core().mainLoadRecentPeersForAb(QStringLiteral("111"))), std::exception);
}

// ---- this machine -----------------------------------------------------------------------

TEST_F(BridgePeerOpsTest, SystemQueriesReportTheDescribedMachine) {
  // Every flag set against its default in the second pass, so that a query
  // that reads another field shows.
  for (const bool flipped : {false, true}) {
    SCOPED_TRACE(flipped);
    standin::LocalSystem local;
    if (flipped) {
      local.soundInputs = {"Line In"};
      local.audioLoopback = false;
      local.loginDeviceInfo = R"({"os":"linux"})";
      local.displays = R"([{"x":0,"y":0,"w":800,"h":600},{"x":800,"y":0,"w":1024,"h":768}])";
      local.mainDisplay = R"({"w":800})";
      local.wayland = local.installed = local.daemonInstalled = true;
      local.processTrusted = local.canScreenRecording = local.canInputMonitoring = false;
      local.hwcodec = true;
      local.hwdecodings = R"({"h264":true})";
      local.gpuTextureRender = local.fileClipboard = local.removeWallpaper = true;
      local.superUser = false;
      local.defaultPrivacyModeImpl = "privacy_mode_impl_virtual_display";
      local.privacyModeImpls = "[]";
      local.inputSources = R"([["Input source 1","a"]])";
      local.printerNames = "";
      local.mouseTime = 1.7e12;
    }
    standin::setLocalSystem(local);
    auto& c = core();
    // The lambda is called on the spot to turn the std::string names into the QStringList the
    // query returns.
    EXPECT_EQ(await(c.mainGetSoundInputs()), [&] {
      QStringList names;
      for (const auto& name : local.soundInputs) names << QString::fromStdString(name);
      return names;
    }());
    // The queries run while this table is built, so the loop below only compares. The false passed
    // to some of them asks for the state without a prompt; the next test passes true and finds the
    // prompt recorded.
    const std::vector<std::tuple<const char*, bool, bool>> flags = {
        {"main_audio_support_loopback", c.mainAudioSupportLoopback(), local.audioLoopback},
        {"main_current_is_wayland", c.mainCurrentIsWayland(), local.wayland},
        {"main_is_installed", c.mainIsInstalled(), local.installed},
        {"main_is_installed_daemon", c.mainIsInstalledDaemon(false), local.daemonInstalled},
        {"main_is_process_trusted", c.mainIsProcessTrusted(false), local.processTrusted},
        {"main_is_can_screen_recording", c.mainIsCanScreenRecording(false),
         local.canScreenRecording},
        {"main_is_can_input_monitoring", c.mainIsCanInputMonitoring(false),
         local.canInputMonitoring},
        {"main_has_hwcodec", c.mainHasHwcodec(), local.hwcodec},
        {"main_has_vram", c.mainHasVram(), local.vram},
        {"main_has_gpu_texture_render", c.mainHasGpuTextureRender(), local.gpuTextureRender},
        {"main_has_file_clipboard", c.mainHasFileClipboard(), local.fileClipboard},
        {"main_check_super_user_permission", await(c.mainCheckSuperUserPermission()),
         local.superUser},
        {"main_support_remove_wallpaper", await(c.mainSupportRemoveWallpaper()),
         local.removeWallpaper},
    };
    // Printing the query's name matters here, as a failed bool comparison alone would not tell
    // which row it was.
    for (const auto& [query, got, expected] : flags) EXPECT_EQ(got, expected) << query;
    const std::vector<std::tuple<const char*, QString, std::string>> texts = {
        {"main_get_login_device_info", c.mainGetLoginDeviceInfo(), local.loginDeviceInfo},
        {"main_get_displays", c.mainGetDisplays(), local.displays},
        {"main_get_main_display", c.mainGetMainDisplay(), local.mainDisplay},
        {"main_supported_hwdecodings", c.mainSupportedHwdecodings(), local.hwdecodings},
        {"main_default_privacy_mode_impl", c.mainDefaultPrivacyModeImpl(),
         local.defaultPrivacyModeImpl},
        {"main_supported_privacy_mode_impls", c.mainSupportedPrivacyModeImpls(),
         local.privacyModeImpls},
        {"main_supported_input_source", c.mainSupportedInputSource(), local.inputSources},
        {"main_get_printer_names", c.mainGetPrinterNames(), local.printerNames},
    };
    for (const auto& [query, got, expected] : texts)
      EXPECT_EQ(got.toStdString(), expected) << query;
    await(c.mainCheckMouseTime());
    EXPECT_EQ(await(c.mainGetMouseTime()), local.mouseTime);
  }
  // The default texts are in the forms the callers decode.
  standin::setLocalSystem({});
  // Back on the defaults, the check is about form only: an array whose first display has the four
  // keys, whatever their values.
  const auto displays = zel::json::parse(core().mainGetDisplays().toStdString());
  ASSERT_TRUE(displays && displays->is_array());
  for (const char* key : {"x", "y", "w", "h"})
    EXPECT_NE(displays->as_array().at(0).find(key), nullptr) << key;
  const auto impls = zel::json::parse(core().mainSupportedInputSource().toStdString());
  ASSERT_TRUE(impls && impls->is_array());
  // Each source is itself an array with its name first. The second entry is the source that the
  // next test finds selected at the start.
  EXPECT_EQ(impls->as_array().at(1).as_array().at(0).as_string(), "Input source 2");
}

TEST_F(BridgePeerOpsTest, SystemActionsAreKeptAndAnsweredAsAsked) {
  standin::LocalSystem local;
  // The first two attempts to place the cursor are to fail; the calls below use this number up.
  local.cursorFailures = 2;
  standin::setLocalSystem(local);
  auto& c = core();
  const QUuid sid = QUuid::createUuid();

  EXPECT_EQ(c.mainGetInputSource(), QStringLiteral("Input source 2"));
  await(c.mainSetInputSource(sid, QStringLiteral("Input source 1")));
  EXPECT_EQ(c.mainGetInputSource(), QStringLiteral("Input source 1"));
  // An unknown source leaves the selection alone. It was moved off the default beforehand, so a
  // fall back to the default would show as well.
  await(c.mainSetInputSource(sid, QStringLiteral("Input source 9")));
  EXPECT_EQ(c.mainGetInputSource(), QStringLiteral("Input source 1"));
  c.mainInitInputSource();

  EXPECT_FALSE(c.mainSetCursorPosition(400, 300));
  EXPECT_FALSE(c.mainSetCursorPosition(400, 300));
  // The third attempt succeeds. A negative coordinate is passed on as it is, and the record below
  // holds the two failed positions too.
  EXPECT_TRUE(c.mainSetCursorPosition(401, -2));

  // Passing true asks for a prompt. The answer still comes from the described machine, false for
  // the daemon and true for screen recording, and the prompt is merely noted.
  EXPECT_FALSE(c.mainIsInstalledDaemon(true));
  EXPECT_TRUE(c.mainIsCanScreenRecording(true));
  await(c.mainWol(QStringLiteral("123456789")));
  await(c.mainTestWallpaper(5));
  await(c.mainCheckHwcodec());
  c.mainHideDock();
  EXPECT_FALSE(c.mainIsShareRdp());
  await(c.mainSetShareRdp(true));
  EXPECT_TRUE(c.mainIsShareRdp());

  // Taken after the last recorded action, since calls made from here on are not in this copy.
  const auto record = standin::systemRecord();
  EXPECT_EQ(record.cursorPositions,
            (std::vector<std::pair<int32_t, int32_t>>{{400, 300}, {400, 300}, {401, -2}}));
  // Named by operation and in call order; the queries that were not asked to prompt leave nothing
  // here.
  EXPECT_EQ(record.prompts,
            (std::vector<std::string>{"main_is_installed_daemon", "main_is_can_screen_recording"}));
  EXPECT_EQ(record.wakeOnLan, std::vector<std::string>{"123456789"});
  EXPECT_EQ(record.wallpaperTests, std::vector<uint64_t>{5});
  EXPECT_EQ(record.inputSourceInits, 1);
  EXPECT_EQ(record.hwcodecChecks, 1);
  EXPECT_EQ(record.dockHides, 1);

  // A relay is asked for by "/r" at the end of the id; otherwise the id is kept.
  EXPECT_EQ(await(c.mainHandleRelayId(QStringLiteral("123456789/r"))), QStringLiteral("123456789"));
  EXPECT_EQ(await(c.mainHandleRelayId(QStringLiteral("123456789"))), QStringLiteral("123456789"));

  const QString key = QStringLiteral("wayland-restore-token");
  EXPECT_EQ(await(c.mainHandleWaylandScreencastRestoreToken(key, QStringLiteral("get"))),
            QString());
  // Set from outside, the way a granted token would turn up; before that, reading it gives an
  // empty text.
  standin::setWaylandToken("restore-42");
  EXPECT_EQ(await(c.mainHandleWaylandScreencastRestoreToken(key, QStringLiteral("get"))),
            QStringLiteral("restore-42"));
  // An empty answer to "clear" means that it worked, and the following "get" confirms that the
  // token is gone.
  EXPECT_EQ(await(c.mainHandleWaylandScreencastRestoreToken(key, QStringLiteral("clear"))),
            QString());
  EXPECT_EQ(await(c.mainHandleWaylandScreencastRestoreToken(key, QStringLiteral("get"))),
            QString());
  // For an unknown key the answer is a text that is not empty, which tells this case from a
  // successful clear.
  EXPECT_FALSE(await(c.mainHandleWaylandScreencastRestoreToken(QStringLiteral("other"),
                                                               QStringLiteral("clear")))
                   .isEmpty());
}

}  // namespace
}  // namespace tellmora::bridge
