/*
 * Drives the address-book model against a test account server and checks what the model shows,
 * which requests reach the server and which calls are journalled for the core. A typical test
 * fills the server with books, pulls, makes a change and then reads the model or the server's list
 * of requests. Time is a clock moved by hand, so a wait means advancing it while the Qt event loop
 * is pumped. Request lists and the journal add up during a test, which is why they are cleared
 * just before a step whose calls are counted.
 */
#include "models/ab_model.h"

#include "account_server.h"
#include "bridge/quorvex_impl.h"
#include "bridge/testing/log_capture.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "common/shared_objects.h"
#include "common/translate.h"
#include "models/group_model.h"
#include "models/model.h"
#include "models/testing/account_hub_fixture.h"
#include "utils/http_service.h"

#include "json/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tellmora::models {
namespace {

using bridge::testing::LogCapture;
using bridge::testing::pumpUntil;
using standin::OptionStore;
using StandInOverride = standin::StandInAccountServer::Override;

QString q(const char* text) { return QString::fromUtf8(text); }
// One peer as the server's JSON, with a hash so that a test can see which books keep it. `extra`
// goes in before the closing brace and has to begin with its own comma.
std::string bookPeer(const std::string& id, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","username":"u","hostname":"h","platform":"Linux","hash":"hh")" +
         extra + "}";
}

// Collects toasts in `toasts` and offers the pull-and-settle steps the tests share. Info toasts
// are marked with "blue: ", so a test can tell them from error toasts.
class AbModelTest : public testing::AccountHubTest {
 protected:
  void SetUp() override {
    AccountHubTest::SetUp();
    accountHooks(*ctx).showErrorToast = [this](const QString& text) { toasts << text; };
    accountHooks(*ctx).showInfoToast = [this](const QString& text) {
      toasts << q("blue: ") + text;
    };
    // Drops the calls journalled during the set-up, so that calls() and sent() count from the
    // test's own first step.
    standin::clearJournal();
  }
  // Lets work started without waiting (a current-name change inside the
  // list pull, the timer's sync) finish.
  void settle() {
    // Busy while the list pull or the recent sync holds its flag, or while a book is pulling. The
    // books are read afresh on each check because a list pull may replace them.
    const auto busy = [this] {
      if (ab().pullBusy || ab().syncFromRecentLock) return true;
      for (const auto& book : ab().addressBooks.value()) {
        if (book->pulling) return true;
      }
      return false;
    };
    // One quiet moment is not enough: the event pass at the end of a turn can start new work,
    // which the next turn then waits for.
    for (int turns = 0; turns < 3; ++turns) {
      ASSERT_TRUE(pumpUntil([&] {
        // The HTTP client polls by this clock, so no answer would come in while it stands still.
        clock->advance(bridge::CoreHttp::kPollIntervalMs);
        return !busy();
      }));
      QCoreApplication::processEvents();
    }
  }
  AbModel& ab() { return *hub->abModel; }
  void pull(std::optional<ForcePullAb> force = ForcePullAb::listAndCurrent) {
    finish(ab().pullAb(force));
    settle();
  }
  // Team has rule 2 and Ops rule 1; the first test shows Team among the writable books and Ops
  // not. The personal book goes by the guid personal-demo and starts with two peers and the tag
  // work, coloured 255.
  void teamAndOps() {
    server.setSharedProfiles({R"({"guid":"g-team","name":"Team","rule":2})",
                              R"({"guid":"g-ops","name":"Ops","rule":1})"});
    server.setAbPeers("personal-demo", {bookPeer("123"), bookPeer("456")});
    server.setAbTags("personal-demo", {R"({"name":"work","color":255})"});
  }

  QStringList toasts;
};

TEST_F(AbModelTest, APersonalGuidGivesThePersonalAndTheSharedBooks) {
  teamAndOps();
  standin::setOption(OptionStore::LocalUi, "current-ab-name", "Team");
  pull();
  EXPECT_EQ(ab().addressBookNames(), (QStringList{q("My address book"), q("Team"), q("Ops")}));
  EXPECT_EQ(ab().addressBooksCanWrite(), (QStringList{q("My address book"), q("Team")}));
  EXPECT_EQ(ab().currentName.value(), q("Team"));
  EXPECT_FALSE(ab().legacyMode.value());
  // The current book and, being shared, the personal one were pulled.
  EXPECT_TRUE(ab().book(q("Team"))->initialized);
  EXPECT_TRUE(ab().book(q("My address book"))->initialized);
  EXPECT_FALSE(ab().book(q("Ops"))->initialized);
  EXPECT_EQ(server.requestsTo("/api/ab/settings").size(), 1u);

  finish(ab().setCurrentName(q("Gone")));
  EXPECT_EQ(ab().currentName.value(), q("My address book"));
  EXPECT_EQ(ab().idExistIn(q("123")), QStringList{q("My address book")});
  EXPECT_EQ(ab().peersModel->peers().size(), 2u);
  // The server's number is taken unchanged as ARGB: 255 is 0x000000FF, that is blue 255 with alpha
  // 0.
  EXPECT_EQ(ab().getCurrentAbTagColor(q("work")).rgba(), 255u | 0u);
  EXPECT_EQ(ab().getCurrentAbTagColor(q("Untagged")).rgba(), 0xFFF64908);
  EXPECT_FALSE(ab().isCurrentAbFull());
  EXPECT_EQ(ab().allPeers().size(), 2u);
}

// Both answers have status 404, one with a JSON body and one with plain text. getPersonalAbGuid
// looks at the status before it reads a body, so both have to lead to the legacy book.
TEST_F(AbModelTest, ALegacyServerLeavesOneLegacyBook) {
  for (const StandInOverride& personal :
       {StandInOverride{.status = 404, .body = R"({"error":"Not found"})"},
        StandInOverride{.status = 404, .body = "Not Found"}}) {
    SCOPED_TRACE(personal.body);
    server.setLegacyAddressBook(true);
    server.setOverride("/api/ab/personal", personal);
    server.clearRequests();
    finish(ab().reset());
    pull();
    EXPECT_EQ(ab().addressBookNames(), QStringList{q("Legacy address book")});
    EXPECT_EQ(ab().currentName.value(), q("Legacy address book"));
    EXPECT_TRUE(ab().legacyMode.value());
    EXPECT_TRUE(server.requestsTo("/api/ab/settings").empty());
  }
  finish(ab().reset());
  EXPECT_TRUE(ab().addressBookNames().isEmpty());
  finish(ab().setCurrentName(q("Gone")));
  // After the reset there are no books left, and current() gives a placeholder with this name.
  EXPECT_EQ(ab().current().name(), q("dummpy"));
}

// Only a "Not found" answer means the server keeps no books: a list
// request that fails otherwise (an error answer, a body that is no JSON, no
// answer at all) keeps the books and the chosen one, with the banner; the
// next pull that gets through clears it.
TEST_F(AbModelTest, AFailedListRequestKeepsTheBooksAndTheChosenOne) {
  teamAndOps();
  server.setAbPeers("g-team", {bookPeer("777")});
  standin::setOption(OptionStore::LocalUi, "current-ab-name", "Team");
  pull();
  ASSERT_EQ(ab().currentName.value(), q("Team"));
  const QStringList names{q("My address book"), q("Team"), q("Ops")};
  ASSERT_EQ(ab().addressBookNames(), names);
  struct Case {
    const char* path;
    StandInOverride answer;
    const char* shown;  // in the banner
  };
  // The third case has status 200 but carries an error text, on which mapAnswer throws, so the
  // status by itself doesn't mark a good answer. The last case fails the paged list of shared
  // books instead of the personal request.
  const Case cases[] = {
      {"/api/ab/personal", {.status = 500, .body = "oops"}, "HTTP 500, oops"},
      {"/api/ab/personal", {.status = 200, .body = "not json"}, "not json"},
      {"/api/ab/personal",
       {.status = 200, .body = R"({"error":"database is locked"})"},
       "database is locked"},
      {"/api/ab/shared/profiles", {.status = 502, .body = "bad gateway"}, "HTTP 502, bad gateway"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    server.setOverride(c.path, c.answer);
    pull();
    EXPECT_EQ(ab().addressBookNames(), names);
    EXPECT_EQ(ab().currentName.value(), q("Team"));
    EXPECT_FALSE(ab().legacyMode.value());
    EXPECT_TRUE(ab().current().pullError.value().contains(q(c.shown)))
        << ab().current().pullError.value().toStdString();
    EXPECT_EQ(ab().current().peers->value().size(), 1u);  // the shown peers stay
    server.clearOverride(c.path);
    pull();
    EXPECT_TRUE(ab().current().pullError.value().isEmpty());
    EXPECT_EQ(ab().currentName.value(), q("Team"));
  }
  // No answer at all: the server is down, then back on the same port.
  server.stop();
  pull();
  EXPECT_EQ(ab().addressBookNames(), names);
  EXPECT_EQ(ab().currentName.value(), q("Team"));
  EXPECT_FALSE(ab().current().pullError.value().isEmpty());
  ASSERT_TRUE(server.restart());
  pull();
  EXPECT_EQ(ab().addressBookNames(), names);
  EXPECT_EQ(ab().currentName.value(), q("Team"));
  EXPECT_TRUE(ab().current().pullError.value().isEmpty());
}

// A 401 of the list request logs the user out, as one of a book's pull does.
TEST_F(AbModelTest, AnUnauthorisedListRequestLogsOut) {
  teamAndOps();
  pull();
  server.setOverride("/api/ab/personal", {.status = 401, .body = R"({"error":"Invalid token"})"});
  pull();
  EXPECT_FALSE(hub->userModel->isLogin());
}

// Two refused calls come first and send no add request. The changes after them show their result
// once the book has been read back from the server: adding home makes one tag request, one peers
// request and one save of the cache.
TEST_F(AbModelTest, ChangesOfTheCurrentBookRePullAndSaveTheCache) {
  teamAndOps();
  pull();
  ASSERT_EQ(ab().currentName.value(), q("My address book"));
  EXPECT_EQ(finish(ab().addIdToCurrent(q("123"), QString(), QString(), {}, QString())),
            q("123 already exists in address book My address book"));
  EXPECT_EQ(finish(ab().addPeersTo({}, q("Nope"))), q("no such addressbook: Nope"));
  EXPECT_TRUE(server.requestsTo("/api/ab/peer/add/personal-demo").empty());

  server.clearRequests();
  standin::clearJournal();
  // The empty name and Untagged are dropped, so three names make one request.
  EXPECT_TRUE(finish(ab().addTags({QString(), q("Untagged"), q("home")})));
  EXPECT_EQ(server.requestsTo("/api/ab/tag/add/personal-demo").size(), 1u);
  EXPECT_EQ(server.requestsTo("/api/ab/peers").size(), 1u);
  EXPECT_EQ(calls("main_save_ab"), 1);
  EXPECT_EQ(ab().current().tags.value(), (QStringList{q("work"), q("home")}));

  EXPECT_EQ(
      finish(ab().addIdToCurrent(q("789"), q("Lab"), q("secret"), {q("home"), q("nope")}, q("n"))),
      std::nullopt);
  const auto added = server.requestsTo("/api/ab/peer/add/personal-demo");
  ASSERT_EQ(added.size(), 1u);
  // The password is missing because Ab::addPeers strips it for a personal book, and nope because
  // the book has no such tag.
  EXPECT_EQ(added[0].body, R"({"id":"789","alias":"Lab","note":"n","tags":["home"]})");
  EXPECT_EQ(ab().current().peers->value().size(), 3u);

  ab().current().selectedTags.set({q("home")});
  EXPECT_TRUE(finish(ab().renameTag(q("home"), q("house"))));
  EXPECT_EQ(ab().current().selectedTags.value(), QStringList{q("house")});
  EXPECT_TRUE(finish(ab().changeAlias(q("Desk"), q("123"))));
  EXPECT_EQ(ab().find(q("123"))->alias, q("Desk"));
}

// A pull that has read the old peers must not have the last word. The delete finds `pulling` set,
// so pullAfterChange asks the running pull for another pass, and that one reads the list without
// 456.
TEST_F(AbModelTest, AChangeWhileTheBookIsPullingIsPulledAgain) {
  teamAndOps();
  pull();
  ASSERT_NE(ab().find(q("456")), nullptr);
  // A pull under way (a refresh, the first pull after login) has read the
  // peers before the change reaches the server.
  server.clearRequests();
  // Started but not awaited, so that the delete below meets it half-way. The pump stops as soon as
  // the peers request has reached the server.
  bridge::Task<void> refreshing = ab().current().pullAb();
  ASSERT_TRUE(pumpUntil([&] {
    clock->advance(bridge::CoreHttp::kPollIntervalMs);
    return !server.requestsTo("/api/ab/peers").empty();
  }));
  ASSERT_TRUE(ab().current().pulling);
  EXPECT_TRUE(finish(ab().deletePeers({q("456")})));
  finish(std::move(refreshing));
  settle();
  EXPECT_EQ(server.abPeers("personal-demo").size(), 1u);
  EXPECT_EQ(ab().find(q("456")), nullptr);
  EXPECT_NE(ab().find(q("123")), nullptr);
  EXPECT_EQ(ab().peersModel->peers().size(), 1u);
}

TEST_F(AbModelTest, TheCacheKeepsADigestAndHashesOfPersonalBooksOnly) {
  teamAndOps();
  server.setAbPeers("g-team", {bookPeer("900")});
  standin::setOption(OptionStore::LocalUi, "current-ab-name", "Team");
  pull();
  const auto saved = sent("main_save_ab", "json");
  ASSERT_FALSE(saved.empty());
  const auto cache = zel::json::parse(saved.back());
  ASSERT_TRUE(cache && cache->is_object());
  EXPECT_EQ(cache->find("access_token")->as_string(),
            tokenDigest(QString::fromStdString(token)).toStdString());
  EXPECT_EQ(saved.back().find(token), std::string::npos);
  const auto& entries = cache->find("ab_entries")->as_array();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].find("name")->as_string(), "My address book");
  EXPECT_NE(common::jsonText(*entries[0].find("peers")).indexOf(q("\"hash\"")), -1);
  EXPECT_EQ(entries[1].find("name")->as_string(), "Team");
  EXPECT_EQ(common::jsonText(*entries[1].find("peers")).indexOf(q("\"hash\"")), -1);

  AbModel restored(*ctx);
  finish(restored.loadCache());
  EXPECT_EQ(restored.addressBookNames(), (QStringList{q("My address book"), q("Team")}));
  EXPECT_EQ(restored.currentName.value(), q("Team"));
  // A restored book counts as not yet pulled, and Team can't be written although its rule on the
  // server is 2, since restore gives it the read rule.
  EXPECT_FALSE(restored.book(q("Team"))->initialized);
  EXPECT_FALSE(restored.book(q("Team"))->canWrite());
  EXPECT_EQ(restored.book(q("My address book"))->peers->value().size(), 2u);
  // The core keeps its copy after the restore.
  EXPECT_EQ(calls("main_clear_ab"), 0);
  EXPECT_EQ(finish(ctx->bind().mainLoadAb()).toStdString(), saved.back());

  // Another token's cache and a broken one are not taken.
  standin::setOption(OptionStore::Local, "access_token", "other");
  AbModel other(*ctx);
  finish(other.loadCache());
  EXPECT_TRUE(other.addressBookNames().isEmpty());
  finish(ctx->bind().mainSaveAb(q("{broken")));
  standin::setOption(OptionStore::Local, "access_token", token);
  AbModel broken(*ctx);
  LogCapture log;
  finish(broken.loadCache());
  EXPECT_TRUE(log.contains(q("[AbModel] load ab cache: ")));
}

TEST_F(AbModelTest, TheTimerSyncsAt500MsThenEvery3Seconds) {
  teamAndOps();
  // The direct route: the pull and the sync need no clock, so the ticks count
  // from the model's creation.
  standin::setOption(OptionStore::Local, utils::kHttpOnCoreOption, "N");
  auto pulling = ab().pullAb(ForcePullAb::listAndCurrent);
  ASSERT_TRUE(pumpUntil(
      [&] { return pulling.isReady() && !ab().current().pulling && ab().current().initialized; }));
  standin::setOption(OptionStore::Local, "sync-ab-with-recent-sessions", "Y");
  const auto storeRecent = [](const char* id) {
    standin::StoredPeer recent;
    recent.id = id;
    recent.username = "new-user";
    standin::addStoredPeer(recent);
  };
  storeRecent("123");
  standin::clearJournal();
  const auto filters = [] { return sent("main_load_recent_peers_for_ab", "filter"); };
  // Waits for the lock as well as the count: the filter is journalled when a sync asks for the
  // recent peers, which is before that sync has ended.
  const auto synced = [&](std::size_t count) {
    return pumpUntil([&] { return filters().size() == count && !ab().syncFromRecentLock; }, 3000);
  };
  // At 499 ms nothing may have run; the one millisecond more brings the first sync, and its empty
  // filter takes in all recent peers.
  clock->advance(499);
  EXPECT_FALSE(synced(1));
  clock->advance(1);
  ASSERT_TRUE(synced(1));
  EXPECT_EQ(filters()[0], "[]");
  ASSERT_TRUE(pumpUntil(
      [&] { return server.requestsTo("/api/ab/peer/update/personal-demo").size() == 1; }));
  // The hostname is absent because syncFromRecent sends just the fields that are filled and differ
  // from the book, which had u and Linux.
  EXPECT_EQ(server.requestsTo("/api/ab/peer/update/personal-demo")[0].body,
            R"({"id":"123","username":"new-user","platform":"Mac OS"})");

  // Later syncs take only the newly stored peers, every 3 s.
  storeRecent("456");
  // The clock goes from 500 to 3499 and then to 3500, which is 3000 ms after the first sync.
  clock->advance(2999);
  EXPECT_FALSE(synced(2));
  clock->advance(1);
  ASSERT_TRUE(synced(2));
  EXPECT_EQ(filters()[1], R"(["456"])");

  // After setShouldAsync(true) the very next tick syncs all.
  finish(ab().setShouldAsync(true));
  clock->advance(500);
  ASSERT_TRUE(synced(3));
  EXPECT_EQ(filters()[2], "[]");
  EXPECT_EQ(standin::option(OptionStore::Local, "sync-ab-with-recent-sessions"), "Y");
}

TEST_F(AbModelTest, OnlyTheMainWindowTicks) {
  standin::setOption(OptionStore::Local, "sync-ab-with-recent-sessions", "Y");
  auto remote = bridge::testing::startWindow(bridge::DesktopType::remote, {.clock = clock});
  AbModel model(*remote);
  // Both models see the same 10000 ms pass, so the count of 0 comes from the kind of window and
  // not from a clock that stood still.
  clock->advance(10000);
  pumpUntil([] { return true; });
  EXPECT_EQ(model.timerTicks, 0);
  EXPECT_GT(ab().timerTicks, 0);
}

// Peer 123 is stored as a recent peer as well as listed in the book. The toast has to wait: there
// is none right after the delete and one after 2000 ms. It is an info toast, hence the "blue: "
// mark.
TEST_F(AbModelTest, ALegacyDeleteOfAReaddedPeerToastsAfterTwoSeconds) {
  server.setLegacyAddressBook(true);
  server.setLegacyDocument(R"({"tags":[],"peers":[{"id":"123"}],"tag_colors":"{}"})");
  pull();
  ASSERT_EQ(ab().currentName.value(), q("Legacy address book"));
  standin::StoredPeer stored;
  stored.id = "123";
  standin::addStoredPeer(stored);
  toasts.clear();
  EXPECT_TRUE(finish(ab().deletePeers({q("123")})));
  EXPECT_TRUE(toasts.isEmpty());
  standin::setOption(OptionStore::Local, "sync-ab-with-recent-sessions", "Y");
  clock->advance(2000);
  ASSERT_TRUE(pumpUntil([&] { return !toasts.isEmpty(); }));
  EXPECT_EQ(toasts,
            QStringList{q("blue: ") + common::translate(*ctx, q("synced_peer_readded_tip"))});
}

}  // namespace
}  // namespace tellmora::models
