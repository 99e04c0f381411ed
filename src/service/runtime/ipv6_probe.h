// Public IPv6 probe: first from the machine's own routing (nothing sent),
// then by asking STUN servers, all three at once; the first answer wins.
// At most one probe begins in any 60 seconds.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zel::runtime {

struct PublicIpv6 {
  std::optional<boost::asio::ip::udp::endpoint> address;  // always with port 0
  std::optional<std::chrono::steady_clock::time_point> last_probe;
};

class Ipv6Prober {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Host and port text to addresses, in the resolver's order.
  using Resolver = std::function<std::vector<boost::asio::ip::address>(const std::string& host,
                                                                       const std::string& port)>;

  struct Settings {
    std::vector<std::string> stun_servers;  // "host:port"; the first also serves the local check
    std::chrono::milliseconds retransmit{1000};
    std::chrono::milliseconds give_up{10000};
    std::chrono::seconds min_interval{60};
    Clock now;         // monotonic clock; the real one when empty
    Resolver resolve;  // the system resolver when empty
  };

  explicit Ipv6Prober(Settings settings);

  // One whole probe on a runtime of its own; returns at once when the rate
  // limit stops it. Blocks the calling thread (resolution, STUN round trips).
  void run();

  PublicIpv6 state() const;

 private:
  void detect_locally();

  Settings settings_;
  mutable std::mutex lock_;
  PublicIpv6 state_;
};

// The built-in servers, or those of ZEL_STUN_SERVERS (comma-separated host:port).
std::vector<std::string> default_stun_servers();

// The process's prober; `start_ipv6_probe` runs it on a new detached thread.
Ipv6Prober& ipv6_prober();
void start_ipv6_probe();

// 2000::/3: the three highest bits of the first byte are 001.
bool is_public_ipv6(const boost::asio::ip::address& address);

}  // namespace zel::runtime
