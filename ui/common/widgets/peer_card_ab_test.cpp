// Address-book card actions against the account server's personal book.
#include "account_server.h"
#include "bridge/core_http.h"
#include "bridge/testing/event_loop.h"
#include "common/shared_objects.h"
#include "common/widgets/dialog.h"
#include "common/widgets/peer_card.h"
#include "common/widgets/testing/widget_test_window.h"
#include "models/ab_model.h"
#include "models/model.h"
#include "models/user_model.h"
#include "standin_core.h"

#include <QLabel>

#include <map>

#include <gtest/gtest.h>

namespace tellmora::common {
namespace {

using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using standin::OptionStore;

QString q(const char* text) { return QString::fromUtf8(text); }

class PeerCardAbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::reset();
    standin::enableJournal(true);
    standin::seedDemo(server, "pw");
    server.setAbPeers(
        "personal-demo",
        {R"({"id":"123","username":"u","hostname":"h","platform":"Linux","alias":"Old","tags":["work"]})",
         R"({"id":"456","username":"v","hostname":"k","platform":"Linux"})"});
    server.setAbTags("personal-demo", {R"({"name":"work","color":255})"});
    host = std::make_unique<testing::WidgetWindow>(bridge::DesktopType::main);
    ctx = host->context.get();
    standin::setOption(OptionStore::Machine, "api-server", server.url());
    hub = std::make_shared<models::FFI>(*ctx);
    // The card functions find their models through the window's shared objects, so the hub has to
    // be registered there before an action runs.
    sharedObjects(*ctx).registerPermanent<models::FFI>(QString(), hub);
    standin::setOption(OptionStore::Local, "access_token", server.issueToken("demo"));
    hub->userModel->userName.set(q("demo"));
    peerCardRegistry(*ctx).toast = [this](const QString& text) { toasts << text; };
    finish(hub->abModel->pullAb(models::ForcePullAb::listAndCurrent));
    // The pull task being done is not enough: the tests start only once peer 123 is in the model
    // and no pull is running.
    ASSERT_TRUE(pumpUntil([&] {
      host->clock->advance(bridge::CoreHttp::kPollIntervalMs);
      return hub->abModel->find(q("123")) != nullptr && !hub->abModel->pullBusy;
    }));
    // Drops the calls made by the setup, so each test sees only those of its own action.
    standin::clearJournal();
  }
  void TearDown() override {
    // The fixture's hub reference goes first and pending work is pumped while the window still
    // exists, because the hub was built on that window's context.
    hub.reset();
    pumpPending();
    host.reset();
    standin::reset();
  }
  // Requests are polled on the window's clock, which moves only when advanced; each round steps it
  // by one poll interval until the task is ready. result() then rethrows what the task threw.
  void finish(bridge::Task<void> task) {
    ASSERT_TRUE(pumpUntil([&] {
      host->clock->advance(bridge::CoreHttp::kPollIntervalMs);
      return task.isReady();
    }));
    task.result();
  }
  template <typename T>
  T finish(bridge::Task<T> task) {
    EXPECT_TRUE(pumpUntil([&] {
      host->clock->advance(bridge::CoreHttp::kPollIntervalMs);
      return task.isReady();
    }));
    return task.result();
  }
  // Flattens the arguments of every alias call into one list, so a single call for peer 123 gives
  // {"123", "Desk"} and a second call would add two more items.
  std::vector<std::string> sentAlias() {
    std::vector<std::string> out;
    for (const auto& entry : standin::journal()) {
      if (entry.symbol != "wire_main_set_peer_alias") continue;
      for (const auto& a : entry.args) out.push_back(std::get<std::string>(a.value));
    }
    return out;
  }

  standin::StandInAccountServer server;
  std::unique_ptr<testing::WidgetWindow> host;
  bridge::WindowContext* ctx = nullptr;
  std::shared_ptr<models::FFI> hub;
  QStringList toasts;
};

TEST_F(PeerCardAbTest, RenameTakesTheBooksAliasThenChangesBookAndCore) {
  EXPECT_EQ(finish(peerAliasToEdit(*ctx, PeerTabIndex::ab, q("123"))), q("Old"));
  // An id the book does not hold gives an empty alias to edit, not an error.
  EXPECT_EQ(finish(peerAliasToEdit(*ctx, PeerTabIndex::ab, q("999"))), QString());
  finish(renamePeer(*ctx, PeerTabIndex::ab, q("123"), q("Old"), q("Desk")));
  EXPECT_EQ(hub->abModel->find(q("123"))->alias, q("Desk"));
  EXPECT_EQ(sentAlias(), (std::vector<std::string>{"123", "Desk"}));
  // In the address-book tab renamePeer returns before its toast, so silence is the expected
  // result.
  EXPECT_TRUE(toasts.isEmpty());
  EXPECT_TRUE(hub->pendingCalls.empty());
}

TEST_F(PeerCardAbTest, DeleteAsksTheBookToRemoveThePeer) {
  finish(removePeer(*ctx, PeerTabIndex::ab, q("456")));
  std::vector<std::string> deletes;
  for (const auto& entry : standin::journal()) {
    if (entry.symbol != "wire_main_http_request") continue;
    std::map<std::string, std::string> args;
    for (const auto& a : entry.args) {
      // Arguments that are not text are skipped; only the method, the URL and the body matter
      // here.
      if (const auto* text = std::get_if<std::string>(&a.value)) args[a.name] = *text;
    }
    // Cutting the URL at "/api/" drops the server's address, which leaves a path that can be
    // compared, followed by the body with the removed ids.
    if (args["method"] == "delete")
      deletes.push_back(args["url"].substr(args["url"].find("/api/")) + " " + args["body"]);
  }
  EXPECT_EQ(deletes, std::vector<std::string>{R"(/api/ab/peer/personal-demo ["456"])"});
  // The book follows without waiting for the next pull.
  EXPECT_EQ(hub->abModel->find(q("456")), nullptr);
  EXPECT_NE(hub->abModel->find(q("123")), nullptr);
  EXPECT_TRUE(toasts.isEmpty());
  EXPECT_TRUE(hub->pendingCalls.empty());
}

TEST_F(PeerCardAbTest, ExistInNamesTheBooksAndShowsThemInADialog) {
  models::Peer peer;
  peer.id = q("123");
  // The id is enough: for the address-book tab the facts come from the book and its model, and the
  // peer's other fields are not read.
  const PeerMenuFacts facts = finish(readPeerMenuFacts(*ctx, PeerTabIndex::ab, peer));
  EXPECT_EQ(facts.existIn, q("My address book"));
  existInDialog(*ctx, facts.existIn);
  pumpPending();
  CustomAlertDialog* dialog = nullptr;
  // The dialog is looked up among the widgets of the window's root layer, and its text by the
  // object name that existInDialog gives the label.
  for (QWidget* w : host->rootLayer->entryWidgets()) {
    if (auto* d = qobject_cast<CustomAlertDialog*>(w)) dialog = d;
  }
  ASSERT_TRUE(dialog);
  auto* text = dialog->findChild<QLabel*>(q("ExistInText"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text(), q("My address book"));
}

}  // namespace
}  // namespace tellmora::common
