/*
 * Drives the address books against a test account server and checks both ends: the requests that
 * arrive there and the state, toasts and return values left on this side. A test first sets what
 * the server holds or how it answers, then runs a book's task to its end through finish, and then
 * reads the recorded requests. Pulls come before changes, because known ids, tags and quotas are
 * judged by what the book has loaded. Recorded requests and toasts pile up, so tests clear them
 * before a step whose traffic they count. The legacy book reuses the same fixture with the server
 * switched to its single-document mode.
 */
#include "models/address_book.h"

#include "account_server.h"
#include "bridge/quorvex_impl.h"
#include "bridge/testing/log_capture.h"
#include "bridge/testing/manual_clock.h"
#include "common/helpers.h"
#include "common/shared_objects.h"
#include "common/translate.h"
#include "common/zels/login.h"
#include "common/zels/paged_fetch.h"
#include "models/model.h"
#include "models/testing/account_hub_fixture.h"

#include "json/reader.h"
#include "json/writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tellmora::models {
namespace {

using bridge::testing::LogCapture;
using bridge::testing::pumpUntil;
using common::AbProfile;
using standin::OptionStore;
using zel::json::Value;
using StandInOverride = standin::StandInAccountServer::Override;

QString q(const char* text) { return QString::fromUtf8(text); }
// The parse result is dereferenced unchecked, so the text must be valid JSON.
Value json(const char* text) { return *zel::json::parse(text); }
// The extra text is spliced in raw before the closing brace, so it must begin with a comma. Id 2
// with ,"same_server":true gives username u-2, hostname h, platform Linux and then that member.
std::string bookPeer(const std::string& id, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","username":"u-)" + id + R"(","hostname":"h","platform":"Linux")" +
         extra + "}";
}

// Records what a book asks of its owner, so tests can count saves and read toasts in order. A max
// of 0 sets no limit on adding peers.
struct Owner final : AbOwner {
  virtual ~Owner() = default;
  int maxPeerOneAb() const override { return max; }
  QString currentBookName() const override { return current; }
  void saveCache() override { ++saves; }
  UserModel* userModel() override { return user; }
  void showErrorToast(const QString& text) override { toasts << text; }
  // The prefix tells plain toasts from error toasts, since both land in the same list.
  void showToast(const QString& text) override { toasts << q("info: ") + text; }
  void refreshTab() override { ++refreshes; }
  Observable<QStringList>& currentSelectedTags() override { return selected; }
  int refreshes = 0;
  Observable<QStringList> selected;
  int max = 0;
  QString current;
  int saves = 0;
  UserModel* user = nullptr;
  QStringList toasts;
};

class AbTest : public testing::AccountHubTest {
 protected:
  // The base fixture has to run first: the hub and the context used here come from it.
  void SetUp() override {
    AccountHubTest::SetUp();
    owner.user = hub->userModel.get();
    personal = makeBook("personal-demo", kPersonalAbName, true, 1);
    shared = makeBook("g-shared", "Team", false, 2);
  }
  // The books were built on the base fixture's context, so they go before the base tears it down.
  void TearDown() override {
    personal.reset();
    shared.reset();
    AccountHubTest::TearDown();
  }
  std::unique_ptr<Ab> makeBook(const char* guid, const char* name, bool isPersonal, int rule) {
    AbProfile profile;
    profile.guid = q(guid);
    profile.name = q(name);
    profile.rule = rule;
    return std::make_unique<Ab>(*ctx, owner, profile, isPersonal);
  }
  QStringList ids(const BaseAb& book) const {
    QStringList out;
    for (const auto& peer : book.peers->value()) out << peer->id;
    return out;
  }
  // Gives the page numbers in the order the server saw them. A request without a "current"
  // parameter makes at() throw, which fails the test.
  std::vector<std::string> pagesAsked() const {
    std::vector<std::string> out;
    for (const auto& request : server.requestsTo("/api/ab/peers"))
      out.push_back(request.query.at("current"));
    return out;
  }
  // Builds the text a failed pull shows. With an empty error it serves as the common prefix for
  // startsWith checks, where the detail is not pinned down.
  QString failedTip(const QString& error) {
    return common::translate(*ctx, q("pull_ab_failed_tip")) + q(": ") +
           common::translate(*ctx, error);
  }

  // Declared before the books, so it is destroyed after them: they are constructed with a
  // reference to it.
  Owner owner;
  std::unique_ptr<Ab> personal;
  std::unique_ptr<Ab> shared;
};

TEST(AbDecoders, ActionAnswersAndShareRules) {
  struct Case {
    int status;
    const char* body;
    const char* error;
  };
  // An empty 200 body means success, while a 200 body that is an object without an error yields
  // the text "null" and an array yields its own text. Status 500 puts "HTTP 500" in front of the
  // body, and stands alone when the body is empty.
  for (const Case& c : {Case{200, "", ""}, Case{200, "{}", "null"}, Case{500, "ok", "HTTP 500, ok"},
                        Case{200, R"({"error":"bad"})", "bad"}, Case{500, "", "HTTP 500"},
                        Case{200, "[1]", "[1]"}}) {
    SCOPED_TRACE(c.body);
    utils::HttpResponse response;
    response.statusCode = c.status;
    response.body = q(c.body);
    EXPECT_EQ(common::jsonDecodeActionResp(response), q(c.error));
  }
  // Colours and rules are not converted: a text colour, a missing colour and the fraction 1.5 each
  // throw.
  EXPECT_THROW(common::AbTag::fromJson(json(R"({"name":"a","color":"red"})")),
               std::invalid_argument);
  EXPECT_THROW(common::AbTag::fromJson(json(R"({"name":"a"})")), std::invalid_argument);
  EXPECT_THROW(AbProfile::fromJson(json(R"({"name":"a","rule":1.5})")), std::invalid_argument);
  const AbProfile profile =
      AbProfile::fromJson(json(R"({"guid":"g","name":"n","rule":null,"info":{"password":"p"}})"));
  // A null rule is accepted and reads as 0, unlike the fraction above.
  EXPECT_EQ(profile.rule, 0);
  EXPECT_TRUE(profile.info.is_object());
}

TEST_F(AbTest, ShareRuleDescriptions) {
  // Rules 1 to 3 have translated names. Numbers outside that range, here 0 and 7, come back as
  // their own digits.
  const QStringList expected{common::translate(*ctx, q("Read-only")),
                             common::translate(*ctx, q("Read/Write")),
                             common::translate(*ctx, q("Full Control")), q("0"), q("7")};
  QStringList got;
  for (int rule : {1, 2, 3, 0, 7}) got << common::ShareRule::desc(*ctx, rule);
  EXPECT_EQ(got, expected);
}

TEST_F(AbTest, PeersArePagedAndMergedByIdWithTheLaterRecordInTheFirstPlace) {
  std::vector<std::string> records;
  // With 100 records to a page, 250 peers need pages 1, 2 and 3, holding 100, 100 and 50.
  for (int i = 0; i < 250; ++i) records.push_back(bookPeer("p" + std::to_string(i)));
  server.setAbPeers("g-shared", records);
  // Tag a is served twice. It keeps its first position in the list but takes the later colour, so
  // the result is a with 1 and then b with 255.
  server.setAbTags("g-shared", {R"({"name":"a","color":4294901760})", R"({"name":"b","color":255})",
                                R"({"name":"a","color":1})"});
  finish(shared->pullAb());
  EXPECT_TRUE(shared->initialized);
  EXPECT_EQ(pagesAsked(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(shared->peers->value().size(), 250u);
  EXPECT_EQ(shared->tags.value(), (QStringList{q("a"), q("b")}));
  EXPECT_EQ(shared->tagColors.value(), (TagColors{{q("a"), 1}, {q("b"), 255}}));
  const auto asked = server.requestsTo("/api/ab/peers").front();
  EXPECT_EQ(asked.method, "POST");
  EXPECT_EQ(asked.query.at("ab"), "g-shared");
  EXPECT_EQ(asked.header("Content-Length"), "0");

  // Builds 101 records with only two distinct ids. Id 123 stands first and last, so its second
  // record falls on a later page when pages hold 100, and the merge has to work across pages.
  records.assign(100, bookPeer("x"));
  records[0] = bookPeer("123", R"(,"alias":"first")");
  records.push_back(bookPeer("123", R"(,"alias":"later")"));
  server.setAbPeers("g-shared", records);
  server.clearRequests();
  finish(shared->pullAb());
  // Id 123 stays in front, where it was first seen, yet carries the alias of its last record.
  EXPECT_EQ(ids(*shared), (QStringList{q("123"), q("x")}));
  EXPECT_EQ(shared->peers->value()[0]->alias, q("later"));

  // This answer has data but no total. The pull stops after one page, takes no peer from it and
  // still counts as successful, so the two peers held before are gone.
  server.setOverride("/api/ab/peers",
                     {.status = 200, .body = "{\"data\":[" + bookPeer("y") + "]}"});
  server.clearRequests();
  finish(shared->pullAb());
  EXPECT_EQ(pagesAsked().size(), 1u);
  EXPECT_TRUE(shared->peers->value().empty());
  EXPECT_TRUE(shared->initialized);
}

TEST_F(AbTest, PullFailuresGiveTheirTextsAndA401LogsOut) {
  // Long enough to show that an unreadable body is not copied whole into the error text. The
  // 20-character body of the 403 case, by contrast, is quoted in full.
  const std::string junk200(200, '#');
  struct Case {
    const char* path;
    int status;
    std::string body;
    QString error;  // empty: only the prefix is known
  };
  const std::vector<Case> cases = {
      {"/api/ab/peers", 200, junk200, QString()},
      {"/api/ab/peers", 403, std::string(20, '#'), q("HTTP 403, ") + QString(20, QLatin1Char('#'))},
      {"/api/ab/peers", 200, R"({"error":"nope"})", q("nope")},
      {"/api/ab/peers", 200, R"({"total":1,"data":[{"id":"1","alias":5}]})", QString()},
      {"/api/ab/tags/g-shared", 200, R"([{"name":"a","color":"red"}])",
       q("\"color\" is not an integer")},
      {"/api/ab/tags/g-shared", 500, "[]", q("HTTP 500")},
  };
  // The cases share one book, and a pull reads both peers and tags. Each override is therefore
  // cleared at the end of its round, or it would also fail the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    server.setOverride(c.path, {.status = c.status, .body = c.body});
    finish(shared->pullAb());
    EXPECT_FALSE(shared->initialized);
    // The loading flag has to drop on failure too, not just after a successful pull.
    EXPECT_FALSE(shared->abLoading.value());
    if (c.error.isEmpty()) {
      EXPECT_TRUE(shared->pullError.value().startsWith(failedTip(QString())));
      EXPECT_FALSE(shared->pullError.value().contains(QString::fromStdString(junk200)));
    } else {
      EXPECT_EQ(shared->pullError.value(), failedTip(c.error));
    }
    server.clearOverride(c.path);
  }
  // Quiet pulls leave the error text alone.
  server.setOverride("/api/ab/peers", {.status = 200, .body = R"({"error":"quiet"})"});
  finish(shared->pullAb(true));
  EXPECT_NE(shared->pullError.value(), failedTip(q("quiet")));
  server.clearOverride("/api/ab/peers");

  // With the token revoked, a pull is enough to end the session: the user model reports no login
  // and the stored token is emptied.
  server.revokeToken(token);
  finish(personal->pullAb());
  EXPECT_FALSE(hub->userModel->isLogin());
  EXPECT_EQ(standin::option(OptionStore::Local, "access_token"), "");
}

// One change and the request it must end in. The book is passed to run at call time, so the table
// can be built independently of it.
struct ChangeCase {
  const char* name;
  std::function<bridge::Task<bool>(Ab&)> run;
  const char* method;
  const char* path;
  const char* body;
};

// Runs the same tests over both HTTP routes. True keeps the option as the fixture left it, false
// sets it to "N" before any request of the test body goes out.
class AbRouteTest : public AbTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    AbTest::SetUp();
    if (!GetParam()) standin::setOption(OptionStore::Local, utils::kHttpOnCoreOption, "N");
  }
};

TEST_P(AbRouteTest, ChangesSendTheirMethodPathHeadersAndBody) {
  server.setAbPeers("g-shared", {bookPeer("1"), bookPeer("2")});
  server.setAbTags("g-shared", {R"({"name":"a","color":1})"});
  finish(shared->pullAb());
  const QString bad = q(" bad");
  // The colour case sends unsigned ARGB in decimal: an opaque 0x12, 0x34, 0x56 is 0xFF123456,
  // which is 4279383126.
  const std::vector<ChangeCase> cases = {
      {"alias", [](Ab& ab) { return ab.changeAlias(q("Al"), q("1")); }, "PUT",
       "/api/ab/peer/update/g-shared", R"({"id":"1","alias":"Al"})"},
      {"note", [](Ab& ab) { return ab.changeNote(q("1"), q("n")); }, "PUT",
       "/api/ab/peer/update/g-shared", R"({"id":"1","note":"n"})"},
      {"tags",
       [](Ab& ab) {
         // The update body names a single peer, so two ids take two requests. Only the last
         // request is compared below, hence the expected body for id 2.
         return ab.changeTagForPeers({q("1"), q("2")}, {q("a")});
       },
       "PUT", "/api/ab/peer/update/g-shared", R"({"id":"2","tags":["a"]})"},
      {"password", [](Ab& ab) { return ab.changeSharedPassword(q("1"), q("pw")); }, "PUT",
       "/api/ab/peer/update/g-shared", R"({"id":"1","password":"pw"})"},
      {"delete",
       [](Ab& ab) {
         // Deleting differs from updating: both ids travel together in one bare array.
         return ab.deletePeers({q("1"), q("2")});
       },
       "DELETE", "/api/ab/peer/g-shared", R"(["1","2"])"},
      {"addTags",
       [](Ab& ab) {
         return ab.addTags({q("b")}, {{q("b"), 7}});
       },
       "POST", "/api/ab/tag/add/g-shared", R"({"name":"b","color":7})"},
      {"rename", [](Ab& ab) { return ab.renameTag(q("a"), q("z")); }, "PUT",
       "/api/ab/tag/rename/g-shared", R"({"old":"a","new":"z"})"},
      {"color", [](Ab& ab) { return ab.setTagColor(q("a"), QColor(0x12, 0x34, 0x56)); }, "PUT",
       "/api/ab/tag/update/g-shared", R"({"name":"a","color":4279383126})"},
      {"deleteTag", [](Ab& ab) { return ab.deleteTag(q("a")); }, "DELETE", "/api/ab/tag/g-shared",
       R"(["a"])"},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    EXPECT_TRUE(finish(c.run(*shared)));
    const auto sent = server.requests();
    // Must stop the test here when nothing was sent, because back() on an empty list is undefined.
    ASSERT_FALSE(sent.empty());
    const auto& last = sent.back();
    EXPECT_EQ(last.method, c.method);
    EXPECT_EQ(last.path, c.path);
    EXPECT_EQ(last.header("Authorization"), "Bearer " + token);
    EXPECT_EQ(last.header("Content-Type"), "application/json");
    EXPECT_EQ(last.body, c.body);
  }
  // Tags take the given colour, else the one their name picks among those in use.
  // Requests without a body state their empty length.
  server.clearRequests();
  finish(shared->pullAb());
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Length"), "0") << request.path;
    EXPECT_EQ(request.header("Content-Type"), "application/json") << request.path;
  }
  server.clearRequests();
  EXPECT_TRUE(finish(shared->addTags({q("b"), q("c")}, {{q("b"), 7}})));
  const auto added = server.requestsTo("/api/ab/tag/add/g-shared");
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0].body, R"({"name":"b","color":7})");
  // Computed with 1, the colour tag a was served with, as the only one in use. The 7 given to b in
  // the same call is not in that list.
  const auto picked = static_cast<std::int64_t>(common::str2color2(q("c"), {1u}).rgba());
  EXPECT_EQ(added[1].body, R"({"name":"c","color":)" + std::to_string(picked) + "}");
  EXPECT_TRUE(owner.toasts.isEmpty());

  // Personal books have no shared password, shared books no hash.
  server.clearRequests();
  EXPECT_FALSE(finish(personal->changeSharedPassword(q("1"), q("pw"))));
  EXPECT_FALSE(finish(shared->changePersonalHashPassword(q("1"), q("h"))));
  // The personal book was not pulled here and does not hold this id. Having nothing to change
  // counts as success, whereas the two refusals above return false.
  EXPECT_TRUE(finish(personal->changePersonalHashPassword(q("unknown"), q("h"))));
  EXPECT_TRUE(server.requests().empty());
}

// The names replace the bare parameter index in test output: true runs as ThroughTheCore, false as
// Direct.
INSTANTIATE_TEST_SUITE_P(Routes, AbRouteTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& route) {
                           return route.param ? "ThroughTheCore" : "Direct";
                         });

TEST_F(AbTest, FailedChangesToastAndRenamingOntoATagSendsNothing) {
  server.setAbTags("g-shared", {R"({"name":"a","color":1})", R"({"name":"b","color":2})"});
  finish(shared->pullAb());
  server.clearRequests();
  // The clash is found in the book's own tag list, so the pull above is needed for b to be known.
  EXPECT_FALSE(finish(shared->renameTag(q("a"), q("b"))));
  EXPECT_EQ(owner.toasts, QStringList{q("Tag b already exists")});
  EXPECT_TRUE(server.requests().empty());

  owner.toasts.clear();
  server.setOverride("/api/ab/tag/g-shared",
                     {.status = 500, .body = "ok", .contentType = "text/plain"});
  EXPECT_FALSE(finish(shared->deleteTag(q("a"))));
  server.setOverride("/api/ab/peer/update/g-shared",
                     {.status = 200, .body = R"({"error":"denied"})"});
  // Peers are updated one after the other and the first refusal ends the run: id 1 is denied, id 2
  // is never sent, and one toast appears instead of two.
  EXPECT_FALSE(finish(shared->changeTagForPeers({q("1"), q("2")}, {q("a")})));
  EXPECT_EQ(server.requestsTo("/api/ab/peer/update/g-shared").size(), 1u);
  EXPECT_EQ(owner.toasts, (QStringList{q("HTTP 500, ok"), q("denied")}));

  // A transport failure is logged under the operation's name, without a toast.
  server.stop();
  owner.toasts.clear();
  // Has to exist before the change runs in order to catch its log line.
  LogCapture log;
  EXPECT_FALSE(finish(shared->changeNote(q("1"), q("n"))));
  EXPECT_TRUE(log.contains(q("[Ab] changeNote err: ")));
  EXPECT_TRUE(owner.toasts.isEmpty());
}

TEST_F(AbTest, AddingPeersSkipsKnownIdsKeepsTheQuotaAndStripsTheOtherSecret) {
  server.setAbPeers("g-shared", {bookPeer("1")});
  server.setAbPeers("personal-demo", {bookPeer("1")});
  finish(shared->pullAb());
  finish(personal->pullAb());
  server.clearRequests();
  // Each map carries both secrets on purpose, so the bodies checked later show which one a given
  // kind of book drops.
  const auto map = [](const char* id) {
    return json(
        (std::string(R"({"id":")") + id + R"(","alias":"","password":"pw","hash":"hh"})").c_str());
  };
  // A known id is skipped without being an error: no value comes back and nothing is sent.
  EXPECT_EQ(finish(shared->addPeers({map("1")})), std::nullopt);
  EXPECT_TRUE(server.requests().empty());

  EXPECT_EQ(finish(shared->addPeers({map("2")})), std::nullopt);
  EXPECT_EQ(finish(personal->addPeers({map("3")})), std::nullopt);
  // The shared book sends the password without the hash, the personal book the hash without the
  // password. The empty alias is sent as it is.
  EXPECT_EQ(server.requestsTo("/api/ab/peer/add/g-shared").at(0).body,
            R"({"id":"2","alias":"","password":"pw"})");
  EXPECT_EQ(server.requestsTo("/api/ab/peer/add/personal-demo").at(0).body,
            R"({"id":"3","alias":"","hash":"hh"})");

  // The book already holds at least one peer, so the new id 4 goes beyond a limit of 1. The
  // refusal comes before any request, and the known id in the same batch does not soften it.
  owner.max = 1;
  server.clearRequests();
  EXPECT_EQ(finish(shared->addPeers({map("1"), map("4")})),
            common::translate(*ctx, q("exceed_max_devices")));
  EXPECT_TRUE(server.requests().empty());

  // Back to no limit, so the server's own refusal is what stops the batch: id 5 fails, id 6 is not
  // tried, and the error text is returned to the caller.
  owner.max = 0;
  server.setOverride("/api/ab/peer/add/g-shared", {.status = 200, .body = R"({"error":"full"})"});
  EXPECT_EQ(finish(shared->addPeers({map("5"), map("6")})), q("full"));
  EXPECT_EQ(server.requestsTo("/api/ab/peer/add/g-shared").size(), 1u);
}

TEST_F(AbTest, SyncFromRecentSendsOnlyTheChangedFields) {
  server.setAbPeers("personal-demo",
                    {bookPeer("1"), bookPeer("2", R"(,"same_server":true)"), bookPeer("3")});
  server.setAbPeers("g-shared", {bookPeer("1")});
  finish(personal->pullAb());
  finish(shared->pullAb());
  // Leaves the platform empty although the served peers say Linux. An empty field is not a change,
  // which is why no body below contains a platform.
  const auto recent = [](const char* id, const char* username, const char* hash) {
    auto peer = std::make_shared<Peer>();
    peer->id = q(id);
    peer->username = q(username);
    peer->hostname = q("h");
    peer->hash = q(hash);
    return peer;
  };
  owner.current = q(kPersonalAbName);
  int told = 0;
  // Connected after the pulls, so their notifications are not counted.
  QObject::connect(personal->peers.get(), &ObservableNotifier::changed, personal.get(),
                   [&told] { ++told; });
  server.clearRequests();
  // Peer 1 differs in its username, u-1 against new-user. Peer 2 differs too, but is marked
  // same_server and sends only its hash. Peer 3 matches and sends nothing.
  finish(personal->syncFromRecent(
      {recent("1", "new-user", ""), recent("2", "other", "hash2"), recent("3", "u-3", "")}));
  auto sent = server.requestsTo("/api/ab/peer/update/personal-demo");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "PUT");
  EXPECT_EQ(sent[0].body, R"({"id":"1","username":"new-user"})");
  EXPECT_EQ(sent[1].body, R"({"id":"2","hash":"hash2"})");
  EXPECT_EQ(personal->peers->value()[0]->username, q("new-user"));
  // Two peers changed, yet listeners are told once and the cache is saved once for the whole run.
  EXPECT_EQ(told, 1);
  EXPECT_EQ(owner.saves, 1);

  // A shared book never takes the hash.
  server.clearRequests();
  // The username and host match what was served, so the hash is the only difference. Dropping it
  // leaves nothing to send and nothing to save.
  finish(shared->syncFromRecent({recent("1", "u-1", "hash1")}));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(owner.saves, 1);
}

TEST_F(AbTest, ListRequestsFillWhatTheyRead) {
  server.setMaxPeerOneAb(5);
  server.setSharedProfiles({R"({"guid":"g1","name":"Team","owner":"o","rule":2})",
                            R"({"guid":"g2","name":"My address book","rule":3})"});
  auto lists = std::make_shared<AbListPull>();
  // Put in before the requests so that a served profile meets an entry that is already listed.
  AbProfile mine;
  mine.name = q(kPersonalAbName);
  mine.rule = 1;
  lists->profiles.push_back(mine);
  EXPECT_TRUE(finish(getAbSettings(*ctx, lists)));
  EXPECT_TRUE(finish(getPersonalAbGuid(*ctx, lists)));
  EXPECT_TRUE(finish(getSharedAbProfiles(*ctx, lists)));
  EXPECT_EQ(lists->maxPeerOneAb, 5);
  EXPECT_EQ(lists->personalAbGuid, q("personal-demo"));
  // Two entries rather than three: g2 bears the listed name and takes over that place, while Team
  // is appended, although the server sent it first.
  ASSERT_EQ(lists->profiles.size(), 2u);
  EXPECT_EQ(lists->profiles[0].guid, q("g2"));
  EXPECT_EQ(lists->profiles[1].name, q("Team"));
  for (const char* path : {"/api/ab/settings", "/api/ab/personal", "/api/ab/shared/profiles"}) {
    const auto asked = server.requestsTo(path);
    ASSERT_EQ(asked.size(), 1u) << path;
    EXPECT_EQ(asked[0].method, "POST");
    EXPECT_EQ(asked[0].header("Content-Length"), "0");
  }

  server.setLegacyAddressBook(true);
  server.setOverride("/api/ab/settings", {.status = 404, .body = "Not Found"});
  LogCapture log;
  // Emptied so that the later check shows the failed request filled nothing in, not a value left
  // from the first half.
  lists->personalAbGuid.reset();
  EXPECT_FALSE(finish(getPersonalAbGuid(*ctx, lists)));
  EXPECT_FALSE(finish(getAbSettings(*ctx, lists)));
  EXPECT_TRUE(log.contains(q("[Ab] HTTP 404, current api server is legacy mode")));
  EXPECT_TRUE(log.contains(q("[Ab] HTTP 404, api server doesn't support shared address book")));
  EXPECT_EQ(lists->personalAbGuid, std::nullopt);
  // A rule given as the text "2" is rejected instead of converted, and the log line carries the
  // reader's message.
  server.setOverride("/api/ab/shared/profiles",
                     {.status = 200, .body = R"({"total":1,"data":[{"name":"x","rule":"2"}]})"});
  EXPECT_FALSE(finish(getSharedAbProfiles(*ctx, lists)));
  EXPECT_TRUE(log.contains(q("[Ab] _getSharedAbProfiles err: \"rule\" is not an integer")));
}

}  // namespace
}  // namespace tellmora::models

namespace tellmora::models {
namespace {

// Adds a legacy book to the fixture and turns the server to legacy mode. The parameter picks the
// HTTP route in the same way as for AbRouteTest.
class LegacyAbTest : public AbTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    AbTest::SetUp();
    if (!GetParam()) standin::setOption(OptionStore::Local, utils::kHttpOnCoreOption, "N");
    server.setLegacyAddressBook(true);
    legacy = std::make_unique<LegacyAb>(*ctx, owner);
  }
  void TearDown() override {
    // Released first, because the book was built on the context and owner of the fixture below.
    legacy.reset();
    AbTest::TearDown();
  }
  // Writes a book whose peers have ids 1 to n and aliases a1 to an. The colours land inside a JSON
  // string, so their quotes must arrive already escaped, as in {\"work\":4278190335}.
  static std::string document(int peers, const std::string& tags = "[]",
                              const std::string& colors = "{}") {
    std::string list;
    for (int i = 0; i < peers; ++i)
      list += (i ? "," : "") +
              bookPeer(std::to_string(i + 1), R"(,"alias":"a)" + std::to_string(i + 1) + "\"");
    return R"({"tags":)" + tags + R"(,"peers":[)" + list + R"(],"tag_colors":")" + colors + "\"}";
  }
  // The document the server holds now.
  Value stored() const { return *zel::json::parse(server.legacyDocument()); }
  // Pulls and pushes share one path, so only the method separates them: GET reads the document,
  // POST stores it.
  std::size_t pushes() const {
    std::size_t n = 0;
    for (const auto& request : server.requestsTo("/api/ab")) n += request.method == "POST" ? 1 : 0;
    return n;
  }

  std::unique_ptr<LegacyAb> legacy;
};

TEST_P(LegacyAbTest, PullsTheGzippedDocumentAndCutsItToTheQuota) {
  server.setLegacyDocument(document(5, R"(["work"])", R"({\"work\":4278190335})"));
  server.setLicensedDevices(2);
  finish(legacy->pullAb());
  EXPECT_TRUE(legacy->initialized);
  // Five peers are stored and two are licensed, so the first two stay. That also makes the book
  // full.
  EXPECT_EQ(ids(*legacy), (QStringList{q("1"), q("2")}));
  EXPECT_EQ(legacy->tagColors.value(), (TagColors{{q("work"), 4278190335}}));
  const auto asked = server.requestsTo("/api/ab").back();
  EXPECT_EQ(asked.method, "GET");
  EXPECT_EQ(asked.header("Accept-Encoding"), "gzip");
  EXPECT_TRUE(legacy->isFull());

  // Full: even a known id adds nothing, yet the book is pushed.
  server.clearRequests();
  auto known = json(R"({"id":"1","hostname":"new-host","alias":"other","password":"pw"})");
  EXPECT_EQ(finish(legacy->addPeers({known})), common::translate(*ctx, q("exceed_max_devices")));
  EXPECT_EQ(pushes(), 1u);
  // The known peer keeps its old host, so a full book does not even merge fields into entries it
  // already has.
  EXPECT_EQ(legacy->peers->value()[0]->hostname, q("h"));

  // A quota that is not an integer keeps the old one.
  server.setOverride("/api/ab", {.status = 200, .body = R"({"data":"{}","licensed_devices":"9"})"});
  finish(legacy->pullAb());
  EXPECT_EQ(legacy->licensedDevices, 2);
}

TEST_P(LegacyAbTest, NullEmptiesTheBookAndBadAnswersFailThePull) {
  server.setLegacyDocument(document(2));
  finish(legacy->pullAb());
  // Makes sure there is something to empty, or the check after the next pull would prove nothing.
  ASSERT_EQ(legacy->peers->value().size(), 2u);
  // Upper case is recognised as null as well. Such an answer clears the peers without an error
  // text, but the book does not count as initialized.
  server.setOverride("/api/ab", {.status = 200, .body = "NULL"});
  finish(legacy->pullAb());
  EXPECT_FALSE(legacy->initialized);
  EXPECT_TRUE(legacy->peers->value().empty());
  EXPECT_TRUE(legacy->pullError.value().isEmpty());

  // Four ways to fail: data that is not a string, data whose text is not JSON, a body labelled
  // gzip that is not, and an error member under status 200. All end with the same prefix.
  for (const StandInOverride& bad :
       {StandInOverride{.status = 200, .body = R"({"data":5})"},
        StandInOverride{.status = 200, .body = R"({"data":"{no"})"},
        StandInOverride{.status = 200, .body = "not gzip at all", .contentEncoding = "gzip"},
        StandInOverride{.status = 200, .body = R"({"error":"gone"})"}}) {
    SCOPED_TRACE(bad.body);
    server.setOverride("/api/ab", bad);
    finish(legacy->pullAb());
    EXPECT_FALSE(legacy->initialized);
    EXPECT_TRUE(legacy->pullError.value().startsWith(failedTip(QString())));
  }
}

TEST_P(LegacyAbTest, ChangesEditTheCopyAndPushTheWholeDocument) {
  server.setLegacyDocument(document(1));
  finish(legacy->pullAb());
  owner.toasts.clear();

  // A known id keeps its alias, takes a new host and never keeps a password.
  auto known = json(R"({"id":"1","hostname":"new-host","alias":"other","password":"pw"})");
  EXPECT_EQ(finish(legacy->addPeers({known})), std::nullopt);
  EXPECT_EQ(legacy->peers->value()[0]->alias, q("a1"));
  EXPECT_EQ(legacy->peers->value()[0]->hostname, q("new-host"));
  EXPECT_EQ(owner.toasts, QStringList{q("info: ") + common::translate(*ctx, q("Successful"))});

  // A new tag gets its colour at the push; the colours travel as text in text.
  EXPECT_TRUE(finish(legacy->addTags({q("work")}, {})));
  // No used colours are passed, because this is the book's first tag.
  const auto color = static_cast<std::int64_t>(common::str2color2(q("work")).rgba());
  const std::string body = server.requestsTo("/api/ab").back().body;
  // 26 is the length of the expected opening. It pins that the document travels as a string under
  // data and starts with its tags; the colours further in are escaped once more.
  EXPECT_EQ(body.substr(0, 26), R"({"data":"{\"tags\":[\"work)");
  EXPECT_NE(body.find(R"(\"tag_colors\":\"{\\\"work\\\":)" + std::to_string(color) + R"(}\"}"})"),
            std::string::npos)
      << body;
  const Value pushed = stored();
  EXPECT_EQ(pushed.find("peers")->as_array().size(), 1u);
  EXPECT_EQ(pushed.find("peers")->as_array()[0].find("password"), nullptr);

  // Renaming onto an existing tag pushes nothing.
  EXPECT_TRUE(finish(legacy->addTags({q("home")}, {})));
  // Counted before the rename, so that the pushes of the two added tags do not blur the
  // comparison.
  const std::size_t before = pushes();
  owner.toasts.clear();
  EXPECT_FALSE(finish(legacy->renameTag(q("work"), q("home"))));
  EXPECT_EQ(owner.toasts, QStringList{q("Tag home already exists")});
  EXPECT_EQ(pushes(), before);

  // A failed push keeps the local edit, sets pushError and toasts red.
  server.setOverride("/api/ab", {.status = 500, .body = R"({"error":"busy"})"});
  owner.toasts.clear();
  EXPECT_FALSE(finish(legacy->changeAlias(q("Lab"), q("1"))));
  EXPECT_EQ(legacy->peers->value()[0]->alias, q("Lab"));
  const QString pushFailed = common::translate(*ctx, q("push_ab_failed_tip")) + q(": ") +
                             common::translate(*ctx, q("busy"));
  EXPECT_EQ(legacy->pushError.value(), pushFailed);
  EXPECT_EQ(owner.toasts, QStringList{pushFailed});

  // 200 "null" is a success; logged out nothing is sent.
  server.setOverride("/api/ab", {.status = 200, .body = "null"});
  EXPECT_TRUE(finish(legacy->pushAb(false, false)));
  // An empty user name is what counts as logged out here. Both the bare push and a change then
  // return false without a request.
  hub->userModel->userName.set(QString());
  server.clearRequests();
  EXPECT_FALSE(finish(legacy->pushAb()));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(finish(legacy->changeNote(q("1"), q("n"))));
  EXPECT_TRUE(server.requests().empty());
}

TEST_P(LegacyAbTest, TheDocumentWritesEachPeerInItsCompactForm) {
  // Texts that the writer escapes or encodes beyond ASCII, and empty ones.
  const std::vector<Peer> cases = {
      Peer{.id = q("1"),
           .hash = q("h1"),
           .username = q("u"),
           .hostname = q("host"),
           .platform = q("Linux"),
           .tags = {q("work"), q("home")}},
      Peer{.id = q("2"),
           .username = q("caf\xc3\xa9"),
           .hostname = q("\xe6\x97\xa5\xe6\x9c\xac"),
           .alias = q("\xf0\x9f\x98\x80 desk"),
           .tags = {q("\xe2\x82\xac")}},
      Peer{.id = q("3"), .password = q("never written"), .alias = q("say \"hi\"\\\n\t\x01")},
      Peer{}};
  std::vector<std::shared_ptr<Peer>> list;
  Value::Array expected;
  for (const Peer& peer : cases) {
    list.push_back(std::make_shared<Peer>(peer));
    // The expected text comes from each peer's own compact form, so the test holds the document
    // writer to that form without spelling the fields out again.
    expected.push_back(peer.toCustomJson(true));
  }
  legacy->peers->set(std::move(list));
  std::string peersText;
  zel::json::Writer(peersText).value(Value::array(std::move(expected)));
  const std::string document = legacy->serialize();
  // The trailing comma pins that peers is not the last member of the document.
  EXPECT_NE(document.find(R"("peers":)" + peersText + ","), std::string::npos) << document;
  // The third peer has a password set for this check: it must not show up anywhere in the
  // document, not just be absent from the peers.
  EXPECT_EQ(document.find("never written"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Routes, LegacyAbTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& route) {
                           return route.param ? "ThroughTheCore" : "Direct";
                         });

TEST_F(AbTest, ThePlaceholderHoldsAndTakesNothing) {
  DummyAb dummy(*ctx, owner);
  EXPECT_EQ(dummy.name(), q("dummpy"));
  EXPECT_FALSE(dummy.isPersonal());
  EXPECT_FALSE(dummy.canWrite());
  finish(dummy.pullAb());
  EXPECT_FALSE(dummy.initialized);
  // Adding is refused by returning the placeholder's own name as the error text, and no request
  // goes out.
  EXPECT_EQ(finish(dummy.addPeers({json(R"({"id":"1"})")})), q("dummpy"));
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tellmora::models
