#include "models/server_model.h"

#include "models/event_fields.h"
#include "models/testing/cm_hub_fixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tellmora::models {
namespace {

using bridge::testing::await;
using bridge::testing::LogCapture;
using bridge::testing::pumpUntil;
using testing::CmHubTest;

// Cuts the outer brackets off the core's list text. With one client the result is that client's
// record; with two it is both records joined by a comma, which is no longer valid JSON by itself.
QString standinClientText(bridge::QuorvexImpl& core) {
  const QString list = await(core.cmGetClientsState());
  return list.mid(1, list.size() - 2);  // the only element of "[...]"
}

// The flags are set from the weakest to the strongest and never cleared, so each expectation also
// shows that the new flag wins over those before it: file, camera, terminal, port forward, then
// remote when nothing is set.
TEST(ClientRecord, LoginTagAndTypeOrder) {
  EXPECT_EQ(getLoginDialogTag(7), QStringLiteral("LOGIN7"));
  Client c;
  EXPECT_EQ(c.type(), ClientType::remote);
  c.portForward = QStringLiteral("localhost:22");
  EXPECT_EQ(c.type(), ClientType::portForward);
  c.isTerminal = true;
  EXPECT_EQ(c.type(), ClientType::terminal);
  c.isViewCamera = true;
  EXPECT_EQ(c.type(), ClientType::camera);
  c.isFileTransfer = true;
  EXPECT_EQ(c.type(), ClientType::file);
}

TEST_F(CmHubTest, ClientTextRoundTripsAndEveryKeyButIsTerminalIsRequired) {
  // The non-ASCII name and the non-empty port forward make the text comparison cover UTF-8
  // conversion and a field that is otherwise easily left empty.
  auto sample = client(5, "p5", true);
  sample.portForward = "localhost:22";
  sample.name = "Zoë";
  standin::addIncomingClient(sample);
  const QString text = standinClientText(hub().bind());
  // Comparing whole texts checks the key order and the spelling of the values too, not just that
  // the fields survive.
  EXPECT_EQ(Client::fromText(text)->toText(), text);

  const auto object = parseJsonText(text, "client");
  for (const auto& m : object.as_object()) {
    // Each round edits a fresh copy, so just one key is wrong at a time and the object being
    // iterated stays unchanged.
    auto without = object;
    removeMember(without, m.key);
    if (m.key == "is_terminal") {
      EXPECT_FALSE(Client::fromJson(without)->isTerminal);
      auto nulled = object;
      setMember(nulled, m.key, zel::json::Value());
      EXPECT_FALSE(Client::fromJson(nulled)->isTerminal);
      continue;
    }
    EXPECT_THROW(Client::fromJson(without), ClientFormatError) << m.key;
    auto mistyped = object;
    // Texts become the integer 1, while booleans and the id become the text "1". That the id is
    // refused as well shows that numeric text is not converted.
    setMember(mistyped, m.key,
              m.value.is_string() ? zel::json::Value::integer(1) : zel::json::Value::string("1"));
    EXPECT_THROW(Client::fromJson(mistyped), ClientFormatError) << m.key;
  }
}

TEST_F(CmHubTest, AddConnectionKeepsEntriesAndTabsInStep) {
  arrive(client(1, "P"));
  // The same unauthorised client is announced twice; the second event must return early instead of
  // adding a second entry and tab.
  standin::addIncomingClient(client(1, "P"));
  settle();
  ASSERT_EQ(server().clients().size(), 1u);
  EXPECT_EQ(server().tabs().length(), 1);

  // Accepted in the core: the same entry is marked, the login dialog goes.
  auto accepted = client(1, "P", true);
  standin::addIncomingClient(accepted);
  ASSERT_TRUE(pumpUntil([&] { return server().clients().at(0)->authorized; }));
  EXPECT_EQ(server().clients().size(), 1u);
  EXPECT_EQ(server().tabs().length(), 1);
  EXPECT_TRUE(server().cmHiddenTimerActive());

  // The peer goes, another peer's old entry stays, P reconnects under id 3.
  arrive(client(2, "Q", true));
  standin::disconnectClient(2);
  // Both peers are now disconnected but still listed. When P returns as id 3, only entry 1 shares
  // its peer id, so [1, 2] becomes [2, 3] and Q's disconnected entry survives.
  standin::disconnectClient(1);
  settle();
  EXPECT_EQ(server().clients().size(), 2u);
  EXPECT_TRUE(server().clientById(1)->disconnected);
  arrive(client(3, "P", true));
  EXPECT_EQ(server().clientById(1), nullptr);
  ASSERT_EQ(server().clients().size(), 2u);
  EXPECT_EQ(server().clients().at(0)->id, 2);
  EXPECT_EQ(server().tabs().keyAt(0), QStringLiteral("2"));
  EXPECT_EQ(server().tabs().keyAt(1), QStringLiteral("3"));
  EXPECT_EQ(server().tabs().length(), 2);

  // An authorised event for the listed, disconnected entry of that peer
  // marks it and keeps it.
  standin::disconnectClient(3);
  settle();
  // Entry 3 is disconnected and has the same peer id as the event, so only the comparison of ids
  // keeps it from being removed as its own predecessor.
  standin::addIncomingClient(client(3, "P", true));
  settle();
  EXPECT_NE(server().clientById(3), nullptr);
  EXPECT_EQ(server().tabs().length(), 2);
}

// A disconnect keeps the entry and its tab, whereas closing the connection removes them. The
// window is hidden only once the list is empty: not after client 2 goes, because the disconnected
// client 1 is still listed.
TEST_F(CmHubTest, RemovalAndDisconnection) {
  arrive(client(1, "P", true));
  arrive(client(2, "Q", true));
  standin::disconnectClient(1);
  settle();
  EXPECT_TRUE(server().clientById(1)->disconnected);
  EXPECT_EQ(server().tabs().length(), 2);
  await(hub().bind().cmCloseConnection(2));
  ASSERT_TRUE(pumpUntil([&] { return server().clients().size() == 1; }));
  EXPECT_EQ(server().tabs().length(), 1);
  EXPECT_EQ(hooks().count(QStringLiteral("hideCmWindow")), 0);
  await(hub().bind().cmCloseConnection(1));
  ASSERT_TRUE(pumpUntil([&] { return server().clients().empty(); }));
  EXPECT_EQ(hooks().count(QStringLiteral("hideCmWindow")), 1);
}

// One good client is listed first, so that a bad event which removed or added something would show
// in the final counts.
TEST_F(CmHubTest, BadEventsAreLoggedAndChangeNothing) {
  arrive(client(1, "P"));
  LogCapture log;
  struct Case {
    const char* event;
    const char* line;
  } cases[] = {
      {R"({"name":"add_connection","client":"not json"})", "Failed to call loginRequest,error:"},
      {R"({"name":"add_connection","client":"{\"id\":2}"})",
       "Failed to call loginRequest,error:missing key \"authorized\""},
      {R"({"name":"on_client_remove","id":"x","close":"true"})", "onClientRemove failed,error:"},
      {R"({"name":"update_voice_call_state","client":"[]"})", "updateVoiceCallState failed: "},
  };
  for (const auto& c : cases) {
    standin::postGlobalEvent("cm", c.event);
    settle();
    EXPECT_TRUE(log.contains(QString::fromUtf8(c.line))) << c.event;
  }
  const QString addId = QStringLiteral(R"({"name":"add_connection","client":"%1"})");
  auto text = standinClientText(hub().bind());
  // The record is complete except that its id is the text "9", so nothing but the type check on
  // the id can reject it.
  text.replace(QStringLiteral("\"id\":1"), QStringLiteral("\"id\":\"9\""));
  standin::postGlobalEvent(
      "cm", addId.arg(text.replace(QStringLiteral("\""), QStringLiteral("\\\""))).toStdString());
  // The record travels as a JSON text inside the event's JSON, which is why its quotes were
  // escaped before posting.
  settle();
  EXPECT_EQ(server().clients().size(), 1u);
  EXPECT_EQ(server().tabs().length(), 1);
}

TEST_F(CmHubTest, HideCmKeepsTheWindowHidden) {
  // The flag must be set before the client arrives, because addConnection reads it when deciding
  // whether to show the window.
  server().hideCm = true;
  arrive(client(1, "P", true));
  advance(ServerModel::kTickMs);
  advance(ServerModel::kCmHiddenMs);
  EXPECT_EQ(hooks().count(QStringLiteral("showCmWindow")), 0);
  EXPECT_EQ(hooks().count(QStringLiteral("windowOnTop")), 0);
  EXPECT_EQ(hooks().count(QStringLiteral("minimizeWindow")), 0);
}

TEST_F(CmHubTest, AuthorisedClientMinimisesAfterThreeSecondsUnlessCancelled) {
  arrive(client(1, "P", true));
  // Stops one millisecond short, at 2999 ms, so that the next step pins the minimise to exactly
  // 3000 ms.
  advance(ServerModel::kCmHiddenMs - 1);
  EXPECT_EQ(hooks().count(QStringLiteral("minimizeWindow")), 0);
  advance(1);
  EXPECT_EQ(hooks().count(QStringLiteral("minimizeWindow")), 1);
  arrive(client(2, "Q", true));
  server().cancelCmHiddenTimer();
  advance(ServerModel::kCmHiddenMs);
  EXPECT_EQ(hooks().count(QStringLiteral("minimizeWindow")), 1);
}

// The ticks are awaited directly instead of being run by the timer, so their number is exact:
// twelve empty ones hide the window twelve times, and the thirteenth closes it.
TEST_F(CmHubTest, EmptyTicksHideAndTheThirteenthCloses) {
  const auto ticks = [&](int n) {
    for (int i = 0; i < n; ++i) await(server().tick());
  };
  ticks(12);
  EXPECT_EQ(hooks().count(QStringLiteral("closeWindow")), 0);
  EXPECT_EQ(hooks().count(QStringLiteral("hideCmWindow")), 12);
  // A tick with a client resets the count.
  arrive(client(1, "P"));
  ticks(1);
  EXPECT_EQ(server().emptyTickCount(), 0);
  await(hub().bind().cmCloseConnection(1));
  ASSERT_TRUE(pumpUntil([&] { return server().clients().empty(); }));
  // If the tick with a client had not reset the count, the first of these twelve would already be
  // the thirteenth empty one and would close the window.
  ticks(12);
  EXPECT_EQ(hooks().count(QStringLiteral("closeWindow")), 0);
  ticks(1);
  EXPECT_EQ(hooks().count(QStringLiteral("closeWindow")), 1);
  // The timer runs the same ticks: after a zero delay one, then every 500 ms.
  server().start();
  advance(0);
  EXPECT_EQ(hooks().count(QStringLiteral("closeWindow")), 1);
}

TEST_F(CmHubTest, ACoreDisagreeingWithTheCountRebuildsInItsOrder) {
  arrive(client(1, "P"));
  arrive(client(2, "Q"));
  auto good = standinClientText(hub().bind());  // both, "[a,b]" without brackets
  // Swaps the two records and adds a bad one. Splitting "{a},{b}" at "},{" takes a brace from each
  // side, so "{" is put back before b and "}" after a, giving [{b},{a},{"id":"bad"}].
  const QString list =
      QStringLiteral("[%1,{\"id\":\"bad\"}]")
          .arg(good.section(QStringLiteral("},{"), 1).prepend(QLatin1Char('{')) +
               QStringLiteral(",") + good.section(QStringLiteral("},{"), 0, 0) + QLatin1Char('}'));
  // The core claims three clients while the model lists two; this mismatch makes the tick fetch
  // the list again.
  standin::answer("cm_check_clients_length", std::string("3"));
  standin::answer("cm_get_clients_state", list.toStdString());
  LogCapture log;
  await(server().tick());
  ASSERT_TRUE(pumpUntil(
      [&] { return server().clients().size() == 2 && server().clients().at(0)->id == 2; }));
  EXPECT_TRUE(log.contains(QStringLiteral("clients not match!")));
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to decode clientJson '{\"id\":\"bad\"}'")));
  EXPECT_EQ(server().tabs().keyAt(0), QStringLiteral("2"));
  EXPECT_EQ(server().tabs().keyAt(1), QStringLiteral("1"));
  EXPECT_EQ(server().tabs().length(), 2);

  // A list that cannot be parsed at all must leave the present clients alone, unlike a single bad
  // record, which is just skipped.
  standin::answer("cm_get_clients_state", std::string("{broken"));
  await(server().updateClientState());
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to decode clientsJson: '{broken', error ")));
  EXPECT_EQ(server().clients().size(), 2u);
}

TEST_F(CmHubTest, VoiceCallStateAndElevation) {
  arrive(client(1, "P", true));
  QSignalSpy changed(&server(), &ServerModel::changed);
  standin::callFromClient(1);
  ASSERT_TRUE(pumpUntil([&] { return server().clientById(1)->incomingVoiceCall; }));
  // Raising the window is deferred, so the loop's zero-delay timers have to run before the hook is
  // counted.
  advance(0);
  EXPECT_GE(hooks().count(QStringLiteral("windowOnTop")), 1);
  standin::offerElevation(true);
  ASSERT_TRUE(pumpUntil([&] { return server().showElevation(); }));
  const int before = changed.count();
  // Setting the value it already has must not emit changed().
  server().setShowElevation(true);
  EXPECT_EQ(changed.count(), before);
}

TEST_F(CmHubTest, LoginResponseAndCloseAll) {
  arrive(client(1, "P"));
  arrive(client(2, "Q"));
  server().sendLoginResponse(server().clientById(1), true);
  EXPECT_TRUE(server().clientById(1)->authorized);
  settle();
  EXPECT_TRUE(standin::incomingClient(1)->authorized);
  server().sendLoginResponse(server().clientById(2), false);
  EXPECT_EQ(server().clients().size(), 1u);
  EXPECT_EQ(server().tabs().length(), 1);
  await(server().closeAll());
  EXPECT_TRUE(server().clients().empty());
  EXPECT_EQ(server().tabs().length(), 0);
  // Client 2 was refused and is no longer listed, so closeAll() has just client 1 to close.
  EXPECT_EQ(calls("cm_close_connection"), 1);
}

}  // namespace
}  // namespace tellmora::models
