// NAT-type test: two TCP connections from one local address and port, to the
// rendezvous server's port and to the port below it; the server reports the
// source port it saw on each. The same port means ASYMMETRIC, different
// ports SYMMETRIC. Without UDP (a proxy, or "allow-websocket" = "Y") the type
// is SYMMETRIC without a test.
//
// Started only when whether UDP may be used changes; at most one test loop
// runs at a time. Every start also starts the public-IPv6 probe.
#pragma once

#include "transport/asio.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "config/config.h"
#include "transport/error.h"
#include "transport/frame_stream.h"

namespace zel::runtime {

class NatTypeTest {
 public:
  using Connector = std::function<boost::asio::awaitable<transport::Result<transport::FrameStream>>(
      std::optional<boost::asio::ip::tcp::endpoint> local, std::string target,
      std::chrono::milliseconds timeout)>;

  struct Hooks {
    Connector connect;  // proxy_connect
    std::function<boost::asio::awaitable<void>()> fetch_socks_ws;
    std::function<void(std::chrono::seconds)> sleep;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::function<void()>)> start_worker;  // a detached thread by default
    std::function<void()> start_ipv6_probe;
  };

  static constexpr std::chrono::milliseconds kConnectTimeout{18000};
  static constexpr std::uint64_t kReplyTimeoutMs = 18000;
  static constexpr std::chrono::seconds kMaxRetryDelay{300};

  explicit NatTypeTest(Hooks hooks);

  // False with proxy settings; else true unless "allow-websocket" is "Y".
  static bool udp_allowed();
  // Starts the test when `udp_allowed` now differs from `before`.
  void maybe_test_nat_type(bool before);
  void start_nat_type_test();
  // The body of the test thread.
  void nat_type_test_loop();
  // One probe: true when a type was decided and stored.
  boost::asio::awaitable<transport::Result<bool>> probe_nat_type();

  bool running() const { return running_.load(); }

  // 1, 3, 7, 15, ... seconds, capped at 300.
  static std::chrono::seconds next_delay(std::chrono::seconds delay);

 private:
  Hooks hooks_;
  std::atomic<bool> running_{false};
};

// A server list entry worth storing: non-empty, no ",", "host[:port]" or "[v6]:port".
bool valid_server_entry(std::string_view entry);

}  // namespace zel::runtime
