// Rendezvous latency test: one connection to each configured server at the
// same time; each connect time goes to the configuration store, which keeps
// the fastest answering server as the one in use.
//
// With fewer than two servers there is nothing to choose and nothing is
// touched. A request while a test runs joins that test.
#pragma once

#include <utility>  // Boost 1.74 awaitable.hpp uses std::exchange without it

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zel::runtime {

inline constexpr std::chrono::milliseconds kRendezvousConnectTimeout{18000};

class LatencyTest {
 public:
  struct Hooks {
    std::function<std::vector<std::string>()> servers;  // get_rendezvous_servers
    // Establishes and closes one connection; false when it failed or timed out.
    std::function<boost::asio::awaitable<bool>(std::string target,
                                               std::chrono::milliseconds timeout)>
        connect;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::string server, std::int64_t latency)> update_latency;
    std::function<void()> reset_online;
    // Runs a test; by default on a new detached thread.
    std::function<void(std::function<void()>)> start_worker;
  };

  // Hooks left empty take the configuration store's, the system clock and a
  // direct TCP connect.
  explicit LatencyTest(Hooks hooks = {});

  // Request path: returns at once.
  void start();
  // One whole test on a runtime of its own, on the calling thread.
  void run();

  // Microseconds between two readings; 0 when the clock did not advance.
  static std::int64_t latency_micros(std::chrono::steady_clock::time_point start,
                                     std::chrono::steady_clock::time_point end);

 private:
  Hooks hooks_;
  std::mutex lock_;
  bool running_ = false;
};

LatencyTest& latency_test();
void test_rendezvous_servers();

}  // namespace zel::runtime
