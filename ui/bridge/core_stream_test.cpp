/*
 * Checks how a listened stream delivers, ends and stops, by posting messages to its port and then
 * pumping the loop. A test starts the stream, reads the port from the call that carried it to the
 * core, posts, and compares what the callbacks recorded. Posting runs no callback by itself:
 * messages wait for the pump, which lets a test queue some behind an end or a cancellation.
 */
#include "bridge/core_stream.h"

#include "bridge/testing/binding_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace tellmora::bridge {
namespace {

using testing::pumpPending;
using testing::pumpUntil;

// Everything a listener saw, in order.
struct Recorder {
  std::vector<QString> items;
  std::vector<EventToUI> events;
  std::exception_ptr error;
  int done = 0;
  // Either outcome counts, so a wait on this also stops when the stream fails; the test then
  // checks which one it was.
  bool ended() const { return error || done > 0; }
  // Rethrows the stored exception to reach its text. Without an error the text is empty; an
  // exception that is not a BridgeError escapes into the test.
  QString errorText() const {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const BridgeError& e) {
      return e.text();
    }
    return {};
  }
};

class BridgeStreamTest : public testing::BindingFixture {
 protected:
  // The callbacks refer to `r`, so declare it before the subscription kept from here, which then
  // cancels first at scope exit. Dropping the result closes the stream at once.
  StreamSubscription listenGlobal(Recorder& r) {
    return bind->startGlobalEventStream(QStringLiteral("main"))
        .listen([&r](QString item) { r.items.push_back(item); },
                [&r](std::exception_ptr e) { r.error = e; }, [&r] { ++r.done; });
  }
  StreamSubscription listenSession(Recorder& r) {
    return bind->sessionStart(QUuid::createUuid(), QStringLiteral("peer"))
        .listen([&r](EventToUI event) { r.events.push_back(event); },
                [&r](std::exception_ptr e) { r.error = e; }, [&r] { ++r.done; });
  }
};

TEST_F(BridgeStreamTest, ItemsThenEndInPostingOrder) {
  Recorder r;
  auto stream = bind->startGlobalEventStream(QStringLiteral("main"));
  // Gives a call deferred to the loop the chance to show up before the check that none was made.
  pumpPending();
  EXPECT_TRUE(standin::callNames().empty()) << "nothing reaches the core before listen()";
  auto subscription =
      std::move(stream).listen([&r](QString item) { r.items.push_back(item); },
                               [&r](std::exception_ptr e) { r.error = e; }, [&r] { ++r.done; });
  // Readable straight away, because listen() opens the port and calls the wire function before it
  // returns.
  const int64_t port = lastPort("start_global_event_stream");
  ASSERT_NE(port, 0);
  standin::postStreamItem(port, "x");
  standin::postStreamItem(port, "y");
  standin::endStream(port);
  ASSERT_TRUE(pumpUntil([&] { return r.ended(); }));
  EXPECT_EQ(r.items, (std::vector<QString>{QStringLiteral("x"), QStringLiteral("y")}));
  EXPECT_EQ(r.done, 1);
  EXPECT_FALSE(r.error);
  EXPECT_FALSE(subscription.isActive());
  EXPECT_FALSE(standin::postStreamItem(port, "late")) << "the port closes with the end";
}

TEST_F(BridgeStreamTest, EndsWithTheFirstError) {
  struct Row {
    const char* name;
    standin::Value message;
    QString error;
  };
  // Each message ends the stream by another path: a failure reply [1, code, message, details], a
  // bare number, a success whose payload 12 the text decoder refuses, and an action other than 0,
  // 1 or 2.
  const std::vector<Row> rows = {
      {"core failure", standin::Value::list({1, "C", "broken", nullptr}),
       QStringLiteral("C: broken")},
      {"not a list", standin::Value(12), QStringLiteral("reply is not a list but int")},
      {"wrong item kind", standin::Value::list({0, 12}), QStringLiteral("expected text, got int")},
      {"unknown action", standin::Value::list({9}), QStringLiteral("unknown reply action 9: [9]")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    standin::clearJournal();
    Recorder r;
    auto subscription = listenGlobal(r);
    const int64_t port = lastPort("start_global_event_stream");
    standin::postStreamItem(port, "before");
    standin::postRaw(port, row.message);
    // Queued behind the message that ends the stream, so it must become neither a second item nor
    // another error.
    standin::postStreamItem(port, "after");
    ASSERT_TRUE(pumpUntil([&] { return r.ended(); }));
    // The wait above stops as soon as the error is seen; pumping again lets a wrongly delivered
    // "after" show up.
    pumpPending();
    EXPECT_EQ(r.items, (std::vector<QString>{QStringLiteral("before")}));
    EXPECT_EQ(r.errorText(), row.error);
    EXPECT_EQ(r.done, 0);
  }
}

TEST_F(BridgeStreamTest, CancellingClosesThePort) {
  Recorder r;
  auto subscription = listenGlobal(r);
  const int64_t port = lastPort("start_global_event_stream");
  EXPECT_TRUE(standin::postStreamItem(port, "one"));
  ASSERT_TRUE(pumpUntil([&] { return r.items.size() == 1; }));
  // Accepted while the port is open but not yet delivered, so cancel() has to stop a message
  // already under way.
  EXPECT_TRUE(standin::postStreamItem(port, "queued"));
  subscription.cancel();
  pumpPending();
  EXPECT_EQ(r.items.size(), 1u) << "nothing is delivered after the cancellation";
  EXPECT_FALSE(standin::postStreamItem(port, "two"));
  // Cancelling is silent: neither onError nor onDone runs.
  EXPECT_FALSE(r.ended());
  EXPECT_EQ(bind->inbox().openPortCount(), 0u);
}

TEST_F(BridgeStreamTest, DestroyingTheSubscriptionCancels) {
  Recorder r;
  // Kept outside the block because the number is still needed once the subscription is gone.
  int64_t port = 0;
  {
    auto subscription = listenGlobal(r);
    port = lastPort("start_global_event_stream");
  }
  EXPECT_FALSE(standin::postStreamItem(port, "gone"));
}

TEST_F(BridgeStreamTest, SessionItemsDecodeIntoEventToUI) {
  // Only the items posted here: no simulated session behind the stream.
  standin::setBehavioursEnabled(false);
  Recorder r;
  auto subscription = listenSession(r);
  const int64_t port = lastPort("session_start");
  standin::postStreamItem(port, standin::Value::list({0, "{\"name\":\"peer_info\"}"}));
  standin::postStreamItem(port, standin::Value::list({1, 3}));
  standin::postStreamItem(port, standin::Value::list({2, 0, true}));
  // The first number is the variant's tag, and 5 matches none of the three kinds. The decoder
  // refuses it, which ends the stream after three good items.
  standin::postStreamItem(port, standin::Value::list({5}));
  ASSERT_TRUE(pumpUntil([&] { return r.ended(); }));
  ASSERT_EQ(r.events.size(), 3u);
  EXPECT_EQ(r.events[0], EventToUI(EventToUI_Event{QStringLiteral("{\"name\":\"peer_info\"}")}));
  EXPECT_EQ(r.events[1], EventToUI(EventToUI_Rgba{3}));
  EXPECT_EQ(r.events[2], EventToUI(EventToUI_Texture{0, true}));
  EXPECT_EQ(r.errorText(), QStringLiteral("unreachable"));
}

// Replies, failures, items and ends posted by a core thread arrive on the
// loop in posting order, across calls and streams of one window.
TEST_F(BridgeStreamTest, PostsFromAWorkerThreadArriveInPostingOrder) {
  // Only callbacks run by the loop append here, so it needs no lock although another thread posts.
  std::vector<std::string> seen;
  Recorder r;
  auto subscription =
      bind->startGlobalEventStream(QStringLiteral("main"))
          .listen([&](QString item) { seen.push_back("item " + item.toStdString()); },
                  [&](std::exception_ptr) { seen.push_back("error"); },
                  [&] { seen.push_back("end"); });
  const int64_t stream = lastPort("start_global_event_stream");
  // Holds the replies back until releaseDelayed(), so all 50 calls are outstanding when the
  // posting thread starts.
  standin::delayReplies("main_get_option");
  standin::delayReplies("main_get_error");
  standin::fail("main_get_error", "E", "failed");
  std::vector<Task<QString>> tasks;
  constexpr int kCalls = 50;
  for (int i = 0; i < kCalls; ++i) {
    standin::answer("main_get_option", standin::Value("reply " + std::to_string(i)));
    // Calls 9, 19, 29, 39 and 49 go to the failing operation, mixing five failures into the
    // replies.
    tasks.push_back(i % 10 == 9 ? bind->mainGetError() : bind->mainGetOption(QStringLiteral("k")));
    // The vector may move its tasks as it grows, so the callback finds its own by index instead of
    // keeping a reference.
    tasks.back().onReady([&, i] {
      try {
        seen.push_back(tasks[static_cast<std::size_t>(i)].result().toStdString());
      } catch (const CoreCallError&) {
        seen.push_back("failed " + std::to_string(i));
      }
    });
  }
  std::thread poster([&] {
    for (int i = 0; i < 20; ++i) standin::postStreamItem(stream, std::to_string(i), true);
    standin::releaseDelayed(true);
    standin::postRaw(stream, standin::Value::list({2}), true);
    standin::flushWorker();
  });
  // 20 items, 50 replies or failures and one end make 71 entries.
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 20u + kCalls + 1u; }));
  poster.join();
  // The order of posting: items first, then the released replies in call order, then the end.
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) expected.push_back("item " + std::to_string(i));
  for (int i = 0; i < kCalls; ++i) {
    expected.push_back(i % 10 == 9 ? "failed " + std::to_string(i) : "reply " + std::to_string(i));
  }
  expected.push_back("end");
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace tellmora::bridge
