#include "models/group_model.h"

#include "account_server.h"
#include "bridge/quorvex_impl.h"
#include "bridge/testing/log_capture.h"
#include "common/shared_objects.h"
#include "common/translate.h"
#include "common/zels/paged_fetch.h"
#include "models/model.h"
#include "models/testing/account_hub_fixture.h"
#include "utils/http_service.h"

#include "json/reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tellmora::models {
namespace {

using bridge::testing::LogCapture;
using standin::OptionStore;

// Joins the JSON by hand without escaping, so the arguments must hold no quotes or backslashes.
// device("a") has the host name "h-a", the user demo and the group Office.
std::string device(const std::string& id, const std::string& note = "",
                   const std::string& os = "Linux / x") {
  return R"({"id":")" + id + R"(","info":{"username":"u","os":")" + os + R"(","device_name":"h-)" +
         id + R"("},"user_name":"demo","device_group_name":"Office","note":")" + note +
         R"(","status":1})";
}
// The ids are distinct, so each record counts as a new key: devices(3) gives d0, d1 and d2.
std::vector<std::string> devices(int count, const std::string& prefix = "d") {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(device(prefix + std::to_string(i)));
  return out;
}
QString q(const char* text) { return QString::fromUtf8(text); }
std::string local(const char* key) { return standin::option(OptionStore::Local, key); }

// Works on the hub's own model, which is logged in from the start; cases that need an untouched
// `initialized` or `cacheLoadOnce` build a second model on the same window.
class GroupModelTest : public testing::AccountHubTest {
 protected:
  GroupModel& groups() { return *hub->groupModel; }
  void pull(bool force = true) { finish(groups().pull(force)); }
  // The page numbers in the order they were asked. at() throws for a request without `current`, so
  // this suits paged paths only.
  std::vector<std::string> pagesAsked(const std::string& path) const {
    std::vector<std::string> out;
    for (const auto& request : server.requestsTo(path)) out.push_back(request.query.at("current"));
    return out;
  }
  QStringList peerIds() const {
    QStringList ids;
    for (const auto& peer : hub->groupModel->peers->value()) ids << peer->id;
    return ids;
  }
  // Builds the text the way pullProper's fail does, with the error itself translated too, so the
  // comparison holds in whichever language is set.
  QString failedTip(const QString& error) {
    return common::translate(*ctx, q("pull_group_failed_tip")) + q(": ") +
           common::translate(*ctx, error);
  }
};

class GroupPagingTest : public GroupModelTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The option is set after the base set-up and before the first pull. True keeps the default
  // route through the core; false turns it off for direct requests.
  void SetUp() override {
    GroupModelTest::SetUp();
    if (!GetParam()) standin::setOption(OptionStore::Local, utils::kHttpOnCoreOption, "N");
  }
};

TEST_P(GroupPagingTest, TotalsDecideThePagesAndAnAnswerWithoutTotalAddsNothing) {
  struct Case {
    int total;
    std::vector<std::string> pages;
  };
  // With 100 records to a page, 250 need three pages of 100, 100 and 50. Exactly 100 must not lead
  // to a request for an empty second page, and 99 is the partly filled single page.
  for (const Case& c : {Case{250, {"1", "2", "3"}}, Case{100, {"1"}}, Case{99, {"1"}}}) {
    SCOPED_TRACE(c.total);
    server.setPeers(devices(c.total));
    server.clearRequests();
    pull();
    EXPECT_EQ(pagesAsked("/api/peers"), c.pages);
    EXPECT_EQ(groups().peers->value().size(), static_cast<std::size_t>(c.total));
    EXPECT_TRUE(groups().groupLoadError.value().isEmpty());
  }
  const auto asked = server.requestsTo("/api/users");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().header("Authorization"), "Bearer " + token);
  // A std::map sorts its keys, so this proves the items and their values but not their order in
  // the URL; the PagedFetch case checks that.
  EXPECT_EQ(asked.back().query,
            (std::map<std::string, std::string>{
                {"accessible", ""}, {"current", "1"}, {"pageSize", "100"}, {"status", "1"}}));

  // The answer has a record but no total. The record is not taken, yet the fetch counts as a
  // success, so the 99 devices of the last pull give way to an empty list.
  server.setOverride("/api/peers", {.status = 200, .body = R"({"data":[)" + device("x") + "]}"});
  server.clearRequests();
  pull();
  EXPECT_EQ(pagesAsked("/api/peers"), std::vector<std::string>{"1"});
  EXPECT_TRUE(groups().peers->value().empty());
}

TEST_P(GroupPagingTest, ADeviceOnTwoPagesIsKeptOnceWithTheLaterRecordInTheEarlierPlace) {
  // Page 1 holds the records 0 to 99 and page 2 only number 100. The id "dup" stands at 3 and at
  // 100, so 101 records leave 100 devices.
  auto records = devices(101);
  records[3] = device("dup", "first");
  records[100] = device("dup", "later");
  server.setPeers(records);
  pull();
  EXPECT_EQ(pagesAsked("/api/peers"), (std::vector<std::string>{"1", "2"}));
  const auto& list = groups().peers->value();
  ASSERT_EQ(list.size(), 100u);
  // The place comes from the first record and the content from the second, so a device that moves
  // between pages during a pull does not jump in the list.
  EXPECT_EQ(list[3]->id, q("dup"));
  EXPECT_EQ(list[3]->note, q("later"));
  EXPECT_EQ(peerIds().count(q("dup")), 1);
}

INSTANTIATE_TEST_SUITE_P(Routes, GroupPagingTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& route) {
                           return route.param ? "ThroughTheCore" : "Direct";
                         });

// The paging items come first and the caller's follow in their own order. An empty value keeps its
// "=", the path is added to the one in the address, and a space becomes %20.
TEST(PagedFetch, UrlsKeepTheQueryOrderAndDropTheAddressQuery) {
  const common::QueryItems accessible{{q("accessible"), QString()}, {q("status"), q("1")}};
  EXPECT_EQ(common::pagedUrl(q("http://127.0.0.1:4000/base"), q("/api/users"), 2, accessible),
            q("http://127.0.0.1:4000/base/api/users?current=2&pageSize=100&accessible=&status=1"));
  EXPECT_EQ(common::pagedUrl(q("https://example.test/x?y=1"), q("/api/ab/peers"), 1,
                             {{q("ab"), q("a b")}}),
            q("https://example.test/x?current=1&pageSize=100&ab=a%20b"));
}

TEST_F(GroupModelTest, APageWithoutNewKeysEndsThePaging) {
  // A total of 100000 would mean 1000 pages. The first body has no records at all; the second
  // repeats one id, so page 1 brings a new key and page 2 none, which has to end the loop.
  for (const std::string& body : {std::string(R"({"total":100000,"data":[]})"),
                                  R"({"total":100000,"data":[)" + device("same") + "]}"}) {
    SCOPED_TRACE(body);
    server.setOverride("/api/peers", {.status = 200, .body = body});
    server.clearRequests();
    pull();
    EXPECT_LE(pagesAsked("/api/peers").size(), 2u);
    EXPECT_TRUE(groups().groupLoadError.value().isEmpty());
  }
  // The result of the second body alone, as each pull replaces the list.
  EXPECT_EQ(peerIds(), QStringList{q("same")});
}

TEST_F(GroupModelTest, OnlineStatesSurviveAPullAndTheLoggedInUserComesFirst) {
  // The logged-in user is in the middle and the groups are out of order, so the checks below fail
  // if either list is merely passed on as served.
  server.setUsers({R"({"name":"alice","status":1})", R"({"name":"demo","status":1})",
                   R"({"name":"bob","status":1})"});
  server.setDeviceGroups({R"({"name":"Office"})", R"({"name":"Lab"})", R"({"name":"Attic"})"});
  server.setPeers({device("a"), device("b")});
  int told = 0;
  groups().addPeerUpdateListener(q("test"), [&told] { ++told; });
  pull();
  EXPECT_EQ(told, 1);
  QStringList names;
  for (const auto& user : groups().users.value()) names << user.name;
  EXPECT_EQ(names, (QStringList{q("demo"), q("alice"), q("bob")}));
  QStringList groupNames;
  for (const auto& group : groups().deviceGroups.value()) groupNames << group.name;
  EXPECT_EQ(groupNames, (QStringList{q("Attic"), q("Lab"), q("Office")}));
  // Shows that the pull also raised "load_group_peers": this model has its own list, which is
  // filled by that event.
  EXPECT_EQ(hub->groupModel->peersModel->peers().size(), 2u);

  // Set on the shared peer object, as a later status update would. The next answer puts a new
  // device in front, so states carried over by position instead of id would show up on c.
  groups().peers->value()[0]->online = true;
  server.setPeers({device("c"), device("a"), device("b")});
  groups().selectedAccessibleItemName.set(q("Lab"));
  pull();
  // "Lab" is a device group and no user, so this covers the second half of the selection check.
  EXPECT_EQ(groups().selectedAccessibleItemName.value(), q("Lab"));
  const auto& list = groups().peers->value();
  ASSERT_EQ(peerIds(), (QStringList{q("c"), q("a"), q("b")}));
  EXPECT_FALSE(list[0]->online);
  EXPECT_TRUE(list[1]->online);
  EXPECT_FALSE(list[2]->online);
  EXPECT_EQ(list[1]->platform, q("Linux"));
  EXPECT_EQ(list[1]->hostname, q("h-a"));
  EXPECT_EQ(list[1]->loginName, q("demo"));
  EXPECT_EQ(list[1]->deviceGroupName, q("Office"));

  // Names neither a user nor a group, so the pull clears it. The listener is removed before this
  // third pull, and the count stays at 2.
  groups().selectedAccessibleItemName.set(q("Gone"));
  groups().removePeerUpdateListener(q("test"));
  pull();
  EXPECT_TRUE(groups().selectedAccessibleItemName.value().isEmpty());
  EXPECT_EQ(told, 2);
}

TEST(GroupRecords, PlatformFromTheOsText) {
  struct Case {
    const char* os;
    const char* platform;
  };
  // Case does not matter, and "linux" is found at the end of the text behind a distribution's
  // name. Without a " / " there is no platform, even for "windows"; an unknown name gives none
  // either.
  for (const Case& c : {Case{"macos / 14.1", "Mac OS"}, Case{"ubuntu / 22.04 / linux", "Linux"},
                        Case{"windows", ""}, Case{"Windows / 11", "Windows"},
                        Case{"ANDROID / 13", "Android"}, Case{"foo / bar", ""}}) {
    SCOPED_TRACE(c.os);
    EXPECT_EQ(common::PeerPayload::platformOf(q(c.os)).value_or(QString()), q(c.platform));
  }
  // An `info` that is an array and a null `note` are read as if they were empty, so such a record
  // still yields a device.
  const auto peer =
      common::PeerPayload::fromJson(*zel::json::parse(R"({"id":"1","info":[],"note":null})"))
          .toPeer();
  EXPECT_EQ(peer.id, q("1"));
  EXPECT_TRUE(peer.platform.isEmpty());
  // A wrong type in these fields throws instead. In a pull, the fetch turns that into the error
  // text which the model shows.
  for (const char* bad : {R"({"id":"1","status":"1"})", R"({"id":2})", R"({"id":"1","user":5})"}) {
    EXPECT_ANY_THROW(common::PeerPayload::fromJson(*zel::json::parse(bad))) << bad;
  }
}

TEST_F(GroupModelTest, UserFailuresKeepTheListsAndSaveTheCacheAgain) {
  pull();
  ASSERT_EQ(groups().users.value().size(), 2u);
  const QString upgrade = common::translate(*ctx, q("upgrade_quorvex_server_pro_to_{1.1.10}_tip"));
  const std::string longJunk(200, 'x');
  struct Case {
    int status;
    std::string body;
    QString error;
  };
  // Covers an error text inside a 200 answer, one with a 500, a plain status with and without a
  // body to quote, and a record that cannot be read. The first two both map to the upgrade tip.
  const std::vector<Case> cases = {
      {200, R"({"error":"Admin required!"})", failedTip(upgrade)},
      {500, R"({"error":"no such thing: ambiguous column name: status"})", failedTip(upgrade)},
      {404, "Not Found", failedTip(q("HTTP 404, Not Found"))},
      {500, "{}", failedTip(q("HTTP 500"))},
      {200, R"({"total":1,"data":[{"name":5}]})", failedTip(q("\"name\" is not a text"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    server.setOverride("/api/users", {.status = c.status, .body = c.body});
    const int saves = calls("main_save_group");
    LogCapture log;
    pull();
    EXPECT_EQ(groups().groupLoadError.value(), c.error);
    EXPECT_TRUE(log.contains(q("[GroupModel] get accessible users: ")));
    EXPECT_EQ(groups().users.value().size(), 2u);
    EXPECT_EQ(groups().peers->value().size(), 2u);
    // One more save for each failed pull: the kept lists are written again, and only a 401 skips
    // it.
    EXPECT_EQ(calls("main_save_group"), saves + 1);
  }
  // A long body that is not JSON fails with the decoder's text.
  server.setOverride("/api/users", {.status = 200, .body = longJunk});
  pull();
  EXPECT_FALSE(groups().groupLoadError.value().contains(QString::fromStdString(longJunk)));
  // With an empty error the helper gives just the tip and the colon, so this checks the start
  // without fixing the decoder's wording.
  EXPECT_TRUE(groups().groupLoadError.value().startsWith(failedTip(QString())));

  server.clearOverride("/api/users");
  // The users are fetched again here, so the failure comes from the last of the three requests;
  // the number sent as a text is what breaks the record.
  server.setOverride("/api/peers",
                     {.status = 200, .body = R"({"total":1,"data":[{"id":"a","status":"1"}]})"});
  LogCapture log;
  pull();
  EXPECT_TRUE(log.contains(q("[GroupModel] get accessible peers: \"status\" is not an integer")));
  EXPECT_EQ(groups().peers->value().size(), 2u);
}

TEST_F(GroupModelTest, DisabledEmptiesTheListsAndAFailedGroupFetchGoesOn) {
  // Only the device group request fails. It is logged and leaves the group list empty, but sets no
  // error, and the two later requests still fill their lists.
  server.setOverride("/api/device-group/accessible", {.status = 404, .body = "Not Found"});
  LogCapture log;
  pull();
  EXPECT_TRUE(log.contains(q("[GroupModel] get accessible device groups: HTTP 404, Not Found")));
  EXPECT_TRUE(groups().deviceGroups.value().empty());
  EXPECT_EQ(groups().users.value().size(), 2u);
  EXPECT_EQ(groups().peers->value().size(), 2u);
  EXPECT_TRUE(groups().groupLoadError.value().isEmpty());

  // The capitals prove that the search for "disabled" ignores case. The error comes from the
  // devices, yet the users are emptied as well.
  server.setOverride("/api/peers", {.status = 200, .body = R"({"error":"Account DISABLED"})"});
  pull();
  EXPECT_TRUE(groups().users.value().empty());
  EXPECT_TRUE(groups().peers->value().empty());
  // A failed pull still counts as the first one, and the loading flag must not stay set.
  EXPECT_TRUE(groups().initialized);
  EXPECT_FALSE(groups().groupLoading.value());
}

TEST_F(GroupModelTest, UnauthorisedLogsOutWithoutSavingAndPullsAreSkippedWhenTheyMust) {
  // The server now answers this token with 401. The pull has to end in a logout, and no cache may
  // be written for the refused token.
  server.revokeToken(token);
  pull();
  EXPECT_EQ(groups().lastStatusCode, 401);
  EXPECT_FALSE(hub->userModel->isLogin());
  EXPECT_EQ(local("access_token"), "");
  EXPECT_EQ(calls("main_save_group"), 0);

  // Logged out: nothing is asked.
  server.clearRequests();
  pull();
  EXPECT_TRUE(server.requests().empty());

  logIn("demo");
  // Logged in again, so the network error alone is what holds the pull back.
  hub->userModel->networkError.set(q("offline"));
  pull();
  EXPECT_TRUE(server.requests().empty());
  hub->userModel->networkError.set(QString());

  // Neither task is run to its end yet: the first is suspended with groupLoading set, so the
  // second returns at once and is ready without sending a request.
  auto first = groups().pull();
  auto second = groups().pull();
  EXPECT_TRUE(second.isReady());
  finish(std::move(first));
  EXPECT_EQ(server.requestsTo("/api/users").size(), 1u);
  // Skipped because the pull above has set `initialized`; the forced pull further down is stopped
  // by the build flag alone.
  pull(false);
  EXPECT_EQ(server.requestsTo("/api/users").size(), 1u);
  standin::setBuildFlag("is_disable_group_panel", true);
  pull();
  EXPECT_EQ(server.requestsTo("/api/users").size(), 1u);
}

TEST_F(GroupModelTest, TheCacheIsRestoredOnlyForItsTokenAndOnlyBeforeAPull) {
  pull();
  // The text handed to the core by the pull, kept for the rest of the case as the one valid cache
  // of this token.
  const auto saved = sent("main_save_group", "json");
  ASSERT_EQ(saved.size(), 1u);
  const auto cache = zel::json::parse(saved[0]);
  ASSERT_TRUE(cache && cache->is_object());
  EXPECT_EQ(cache->find("access_token")->as_string(),
            tokenDigest(QString::fromStdString(token)).toStdString());
  // The token must appear nowhere in the text, not just be absent from its own field.
  EXPECT_EQ(saved[0].find(token), std::string::npos);
  // The saved order is the published one: the logged-in user first, the groups by name.
  EXPECT_EQ(common::jsonText(*cache->find("users")),
            q(R"([{"name":"demo"},{"name":"demo-mail"}])"));
  EXPECT_EQ(common::jsonText(*cache->find("device_groups")),
            q(R"([{"name":"Lab"},{"name":"Office"}])"));
  EXPECT_EQ(cache->find("peers")->as_array().size(), 2u);

  {
    // A new model on the same window has not pulled yet, so its lists can come only from the
    // cache.
    GroupModel restored(*ctx);
    finish(restored.loadCache());
    EXPECT_TRUE(restored.cacheLoadOnce);
    EXPECT_EQ(restored.users.value().size(), 2u);
    EXPECT_EQ(restored.deviceGroups.value().size(), 2u);
    ASSERT_EQ(restored.peers->value().size(), 2u);
    EXPECT_EQ(restored.peers->value()[0]->hostname, q("lab-pc"));
    EXPECT_EQ(restored.peers->value()[1]->id, q("987654321"));
    // Only once.
    restored.users.set({});
    // The list was emptied by hand; a second read of the cache would fill it again.
    finish(restored.loadCache());
    EXPECT_TRUE(restored.users.value().empty());
  }
  {
    // Another token's cache is not taken.
    logIn("demo");
    // The new login brought a different token, so the saved digest no longer matches and the cache
    // is passed over without an error.
    GroupModel other(*ctx);
    finish(other.loadCache());
    EXPECT_TRUE(other.users.value().empty());
  }
  {
    GroupModel pulled(*ctx);
    finish(pulled.pull());
    finish(pulled.loadCache());
    // The pull has set `initialized`, so loadCache returns before it marks its one load as used.
    EXPECT_FALSE(pulled.cacheLoadOnce);
  }
  // The first text fails in the parser; the second is valid JSON but no object. Both have to end
  // in the same log line and not escape as exceptions.
  for (const char* bad : {"not json", "[1]"}) {
    SCOPED_TRACE(bad);
    finish(ctx->bind().mainSaveGroup(q(bad)));
    GroupModel broken(*ctx);
    LogCapture log;
    finish(broken.loadCache());
    EXPECT_TRUE(log.contains(q("[GroupModel] load group cache: ")));
  }
  // A pull that starts while the cache loads wins: the cache is dropped.
  standin::setOption(OptionStore::Local, "access_token", token);
  // Puts back a cache that matches the token, so that if it is dropped below, the pull is the only
  // reason.
  finish(ctx->bind().mainSaveGroup(QString::fromStdString(saved[0])));
  // Holds back the core's answer, so the pull starts between the request for the cache and its
  // reply. Without the delay, the load could finish before the pull begins.
  standin::delayReplies("main_load_group");
  GroupModel racing(*ctx);
  int told = 0;
  racing.addPeerUpdateListener(q("test"), [&told] { ++told; });
  auto loading = racing.loadCache();
  auto pulling = racing.pull();
  standin::releaseDelayed();
  finish(std::move(loading));
  finish(std::move(pulling));
  // Told once, by the pull. A count of 2 would mean that the cached lists were published too.
  EXPECT_EQ(told, 1);
  EXPECT_EQ(racing.users.value().size(), 2u);
}

TEST_F(GroupModelTest, ResetEmptiesEverythingButInitialized) {
  pull();
  groups().selectedAccessibleItemName.set(q("Lab"));
  finish(groups().reset());
  EXPECT_TRUE(groups().users.value().empty());
  EXPECT_TRUE(groups().peers->value().empty());
  EXPECT_TRUE(groups().deviceGroups.value().empty());
  EXPECT_TRUE(groups().selectedAccessibleItemName.value().isEmpty());
  // Still true after the reset, so after a new login an unforced pull does nothing and the caller
  // has to force one.
  EXPECT_TRUE(groups().initialized);
  EXPECT_EQ(calls("main_clear_group"), 1);
}

}  // namespace
}  // namespace tellmora::models
