/*
 * Exercises port numbering, refusal and delivery order through whole bindings instead of calling
 * PortRegistry directly. The tests make calls on a binding, look up the port a call was given, and
 * in three of the four post to that port themselves. Posting only queues a message; its handler
 * runs once the test thread pumps the event loop, so checks made before and after a pump see
 * different states.
 */
#include "bridge/port_registry.h"

#include "bridge/testing/binding_fixture.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace tellmora::bridge {
namespace {

using testing::pumpUntil;

class BridgePortRegistryTest : public testing::BindingFixture {};

TEST_F(BridgePortRegistryTest, PortNumbersAreUniqueAcrossWindowsAndNeverReused) {
  WindowContext otherWindow;
  QuorvexImpl other(otherWindow, CoreLibrary::process());
  std::set<int64_t> ports;
  for (int i = 0; i < 20; ++i) {
    auto a = bind->mainGetOption(QStringLiteral("k"));
    auto b = other.mainGetOption(QStringLiteral("k"));
    testing::await(a);
    testing::await(b);
  }
  // Two calls in each of 20 rounds make 40 ports. The set merges equal numbers, so a port shared
  // by the windows or handed out again after an awaited reply would leave fewer than 40.
  for (const auto& entry : standin::journal()) ports.insert(entry.port);
  EXPECT_EQ(ports.size(), 40u);
}

TEST_F(BridgePortRegistryTest, APostToAWindowThatIsGoneIsRefusedAndReleasesExternalBytes) {
  auto otherWindow = std::make_unique<WindowContext>();
  auto other = std::make_unique<QuorvexImpl>(*otherWindow, CoreLibrary::process());
  standin::noReply("main_get_option");
  auto pending = other->mainGetOption(QStringLiteral("k"));
  const int64_t port = lastPort("main_get_option");
  // The port has to be read before this, while the call is known to be open; the post below then
  // targets a number whose binding is destroyed.
  other.reset();
  const auto external = standin::Value(standin::Value::Bytes{{1, 2, 3}, true});
  EXPECT_FALSE(standin::postRaw(port, standin::Value::list({0, external})));
  EXPECT_EQ(standin::counters().externalBytesOutstanding, 0);
  EXPECT_FALSE(pending.isReady());
}

TEST_F(BridgePortRegistryTest, ExternalBytesAreReleasedOnceTheReplyIsHandled) {
  standin::noReply("main_get_option");
  auto task = bind->mainGetOption(QStringLiteral("k"));
  const auto external = standin::Value(standin::Value::Bytes{{1, 2, 3}, true});
  // Refused by the decoder (bytes for a text), released all the same.
  EXPECT_TRUE(standin::postRaw(lastPort("main_get_option"), standin::Value::list({0, external})));
  // The post has already converted the message, so the queued PortValue owns the buffer until the
  // loop drains it.
  EXPECT_EQ(standin::counters().externalBytesOutstanding, 1) << "held until the loop handles it";
  ASSERT_TRUE(pumpUntil([&] { return task.isReady(); }));
  EXPECT_TRUE(task.hasFailed());
  EXPECT_EQ(standin::counters().externalBytesOutstanding, 0);
}

TEST_F(BridgePortRegistryTest, ConcurrentPostersAllArriveOnceAndInOrderPerThread) {
  std::vector<std::pair<int, int>> seen;
  auto subscription =
      bind->startGlobalEventStream(QStringLiteral("main")).listen([&](QString item) {
        const auto parts = item.split(QLatin1Char(':'));
        seen.emplace_back(parts[0].toInt(), parts[1].toInt());
      });
  const int64_t port = lastPort("start_global_event_stream");
  constexpr int kThreads = 4;
  constexpr int kItems = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, port] {
      for (int i = 0; i < kItems; ++i)
        standin::postStreamItem(port, std::to_string(t) + ":" + std::to_string(i));
    });
  }
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == std::size_t{kThreads * kItems}; }));
  for (auto& thread : threads) thread.join();
  // next[t] is the index expected from thread t. The sequence 2:0, 0:0, 2:1 passes, while a second
  // 2:0 fails because next[2] is already 1.
  std::vector<int> next(kThreads, 0);
  for (const auto& [t, i] : seen) {
    EXPECT_EQ(i, next[static_cast<std::size_t>(t)]) << "thread " << t;
    next[static_cast<std::size_t>(t)] = i + 1;
  }
}

}  // namespace
}  // namespace tellmora::bridge
