/*
 * Runs the latency test with scripted connects on a virtual clock, so the expected microseconds
 * are exact and no time is spent waiting. Results are collected in ScriptedRun, whose hooks point
 * back to it, so it must outlive the test object. The last test instead makes real loopback
 * connections through connect_and_close.
 */
#include "runtime/rendezvous_latency.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>

#include "runtime/tcp_probe.h"

namespace zel::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A scripted run: per target, how long its connect "takes" on a virtual
// clock that every connect advances.
struct ScriptedRun {
  std::vector<std::string> servers;
  // Keyed by the full target with its port; a missing or empty entry is a failed connect.
  std::map<std::string, std::optional<std::chrono::microseconds>> connect_times;
  std::chrono::steady_clock::time_point clock{};
  std::vector<std::pair<std::string, std::int64_t>> updates;
  std::vector<std::string> targets;
  int resets = 0;

  LatencyTest::Hooks hooks() {
    LatencyTest::Hooks h;
    h.servers = [this] { return servers; };
    h.now = [this] { return clock; };
    h.connect = [this](std::string target,
                       std::chrono::milliseconds timeout) -> asio::awaitable<bool> {
      EXPECT_EQ(timeout, 18000ms);
      targets.push_back(target);
      auto it = connect_times.find(target);
      if (it == connect_times.end() || !it->second) co_return false;
      const auto start = clock;
      clock += *it->second;
      // Each connection is measured from its own start.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      // All connects share the clock, and others have moved it during the post. With 1500 and 9000
      // us, the first starts at 0 and the second at 1500, leaving the clock at 10500. The first
      // then sets it back to 1500 and is measured as 1500; the second sets 10500 and is measured
      // as 9000.
      clock = start + *it->second;
      co_return true;
    };
    h.update_latency = [this](std::string server, std::int64_t latency) {
      updates.emplace_back(std::move(server), latency);
    };
    h.reset_online = [this] { ++resets; };
    h.start_worker = [](std::function<void()> work) { work(); };
    return h;
  }
};

// The lone server is not even connected to, and the online state is not reset.
TEST(LatencyTest, FewerThanTwoServersTouchNothing) {
  for (std::vector<std::string> servers : {std::vector<std::string>{}, {"only"}}) {
    ScriptedRun run;
    run.servers = servers;
    LatencyTest(run.hooks()).run();
    EXPECT_TRUE(run.targets.empty());
    EXPECT_TRUE(run.updates.empty());
    EXPECT_EQ(run.resets, 0);
  }
}

TEST(LatencyTest, EveryServerMeasuredUnderItsListedName) {
  ScriptedRun run;
  // Covers a name without a port, one with its own port, one absent from the connect times, and a
  // bare IPv6 literal that gets brackets only in its target.
  run.servers = {"fast", "slow:30000", "refusing", "2001:db8::1"};
  run.connect_times = {
      {"fast:21116", 1500us}, {"slow:30000", 9000us}, {"[2001:db8::1]:21116", 0us}};
  LatencyTest(run.hooks()).run();
  EXPECT_EQ(run.targets, (std::vector<std::string>{"fast:21116", "slow:30000", "refusing:21116",
                                                   "[2001:db8::1]:21116"}));
  // Compared as a map because results arrive in order of completion: "refusing" fails at once and
  // reports before the others.
  std::map<std::string, std::int64_t> got(run.updates.begin(), run.updates.end());
  EXPECT_EQ(got, (std::map<std::string, std::int64_t>{
                     {"fast", 1500}, {"slow:30000", 9000}, {"refusing", -1}, {"2001:db8::1", 0}}));
  EXPECT_EQ(run.resets, 1);
}

TEST(LatencyTest, ARequestWhileATestRunsJoinsIt) {
  ScriptedRun run;
  run.servers = {"a", "b"};
  auto hooks = run.hooks();
  std::function<void()> parked;
  // Parks the work instead of running it, so the first test counts as running until it is called
  // by hand.
  hooks.start_worker = [&](std::function<void()> work) { parked = std::move(work); };
  LatencyTest test(hooks);
  test.start();
  test.start();  // joins the first
  ASSERT_TRUE(parked);
  auto first = std::move(parked);
  first();
  // One reset for two requests.
  EXPECT_EQ(run.resets, 1);
  test.start();  // the first has ended: a new test
  ASSERT_TRUE(parked);
}

TEST(LatencyTest, LatencyFromClockReadings) {
  const std::chrono::steady_clock::time_point t0{std::chrono::seconds(5)};
  // 2000345.678 microseconds, cut and not rounded.
  EXPECT_EQ(LatencyTest::latency_micros(t0, t0 + 2s + 345678ns), 2000345);
  EXPECT_EQ(LatencyTest::latency_micros(t0, t0), 0);
  // A clock running backwards gives 0; a negative value would look like the -1 of a failed
  // connect.
  EXPECT_EQ(LatencyTest::latency_micros(t0, t0 - 1s), 0);
}

TEST(TcpProbe, ConnectsToALiveListenerAndFailsOnAClosedPort) {
  asio::io_context io;
  // Nothing accepts here: the system completes the connection from the listen queue, and that is
  // enough for a success.
  asio::ip::tcp::acceptor listener(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto live = "127.0.0.1:" + std::to_string(listener.local_endpoint().port());
  // Bound while the first listener is open, so the two ports differ; closing it then leaves a port
  // that refuses.
  asio::ip::tcp::acceptor closed(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto dead = "127.0.0.1:" + std::to_string(closed.local_endpoint().port());
  closed.close();
  std::vector<bool> results;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        results.push_back(co_await connect_and_close(live, 18000ms));
        results.push_back(co_await connect_and_close(dead, 18000ms));
        // A target without a port gives false, not an exception that would end the coroutine.
        results.push_back(co_await connect_and_close("no-port", 18000ms));
      },
      asio::detached);
  io.run();
  EXPECT_EQ(results, (std::vector<bool>{true, false, false}));
}

}  // namespace
}  // namespace zel::runtime
