// Finds the machine's public IPv6 address and keeps it under a lock, from which state() hands out
// copies. run() passes the rate limit, tries the local route, then spawns one coroutine per STUN
// server and drives them all to their end on the calling thread. The coroutines share a Race: the
// first to get an address becomes the winner and cancels the others, and without a winner the last
// recorded error is logged. One thread runs them all, so the Race has no lock. A STUN answer
// replaces an address found locally, while a failure leaves the stored one alone.
#define ZEL_LOG_TARGET "service::common"

#include "runtime/ipv6_probe.h"

#include <stun/stunagent.h>
#include <stun/stunmessage.h>
#include <stun/usages/bind.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>

#include "log/log.h"

namespace zel::runtime {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

// Each STUN query's own outcome.
struct Outcome {
  // Both members are empty while the query is still open; setting either one ends its loop.
  std::optional<udp::endpoint> address;
  std::string error;
};

std::string endpoint_text(const udp::endpoint& endpoint) {
  std::ostringstream out;
  out << endpoint;  // "[addr]:port" for IPv6, "a.b.c.d:port" for IPv4
  return out.str();
}

// "host:port" split at the last colon; brackets around an IPv6 host removed.
bool split_host_port(const std::string& text, std::string& host, std::string& port) {
  // "[::1]:3478" gives host "::1" and port "3478". The port is required: a lone "::1" would be
  // split into ":" and "1".
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  host = text.substr(0, colon);
  port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return !host.empty() && !port.empty();
}

// A failed lookup gives an empty list, so callers treat it like a name without addresses. The call
// blocks; the io_context only serves to construct the resolver and is never run.
std::vector<asio::ip::address> system_resolve(const std::string& host, const std::string& port) {
  asio::io_context io;
  udp::resolver resolver(io);
  boost::system::error_code ec;
  auto results = resolver.resolve(host, port, ec);
  std::vector<asio::ip::address> out;
  if (ec) return out;
  for (const auto& entry : results) out.push_back(entry.endpoint().address());
  return out;
}

// Takes the first IPv6 address in the resolver's order. A malformed server text, a name with only
// IPv4 addresses and an unusable port all end in nullopt, which the callers report as a failed
// resolution.
std::optional<udp::endpoint> first_ipv6(const Ipv6Prober::Resolver& resolve,
                                        const std::string& server) {
  std::string host, port;
  if (!split_host_port(server, host, port)) return std::nullopt;
  for (const auto& address : resolve(host, port)) {
    if (!address.is_v6()) continue;
    unsigned long number = 0;
    try {
      number = std::stoul(port);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    // Checked before the narrowing cast, which would turn 65536 into port 0.
    if (number > 65535) return std::nullopt;
    return udp::endpoint(address, static_cast<unsigned short>(number));
  }
  return std::nullopt;
}

// One Binding request; keeps the transaction so the answer can be matched.
class StunTransaction {
 public:
  StunTransaction() {
    // Static because the agent keeps the pointer rather than a copy of the list; the 0 marks its
    // end.
    static const uint16_t known[] = {STUN_ATTRIBUTE_MAPPED_ADDRESS,
                                     STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, 0};
    stun_agent_init(&agent_, known, STUN_COMPATIBILITY_RFC5389,
                    static_cast<StunAgentUsageFlags>(STUN_AGENT_USAGE_ADD_SOFTWARE |
                                                     STUN_AGENT_USAGE_IGNORE_CREDENTIALS));
    stun_agent_set_software(&agent_, "Tellmora");
    // The request is built once into buffer_, and request_ keeps pointing there, so the object
    // must not be copied or moved. Retransmissions send the same bytes and thus the same
    // transaction ID, so an answer to any of them matches.
    length_ = stun_usage_bind_create(&agent_, &request_, buffer_, sizeof buffer_);
  }
  asio::const_buffer request() const { return asio::buffer(buffer_, length_); }

  // The mapped address of a matching success response, or why not.
  std::optional<udp::endpoint> answer(const uint8_t* data, std::size_t size, std::string& error) {
    // A nullopt has two meanings, told apart by error: left empty, the datagram is to be ignored
    // and waiting goes on; filled in, the server did answer but without a usable address, which
    // ends the query.
    StunMessage response;
    if (stun_agent_validate(&agent_, &response, data, size, nullptr, nullptr) !=
        STUN_VALIDATION_SUCCESS)
      return std::nullopt;  // not ours or malformed: keep waiting
    sockaddr_storage storage{};
    socklen_t storage_length = sizeof storage;
    sockaddr_storage alternate{};
    socklen_t alternate_length = sizeof alternate;
    const auto result =
        stun_usage_bind_process(&response, reinterpret_cast<sockaddr*>(&storage), &storage_length,
                                reinterpret_cast<sockaddr*>(&alternate), &alternate_length);
    // Anything but success ends the query here, including a redirect to an alternate server, which
    // is not followed.
    if (result != STUN_USAGE_BIND_RETURN_SUCCESS) {
      error = "STUN server sent no mapped address";
      return std::nullopt;
    }
    if (storage.ss_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
      // The address_v4 constructor takes host byte order, hence ntohl; the IPv6 bytes further down
      // stay in network order and are copied unchanged.
      asio::ip::address_v4 address(ntohl(v4->sin_addr.s_addr));
      error = "STUN server returned non-IPv6 address: " +
              endpoint_text(udp::endpoint(address, ntohs(v4->sin_port)));
      return std::nullopt;
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), &v6->sin6_addr, bytes.size());
    return udp::endpoint(asio::ip::address_v6(bytes), ntohs(v6->sin6_port));
  }

 private:
  StunAgent agent_{};
  StunMessage request_{};
  uint8_t buffer_[STUN_MAX_MESSAGE_SIZE]{};
  std::size_t length_ = 0;
};

struct Race {
  std::size_t pending = 0;
  std::optional<std::pair<udp::endpoint, std::string>> winner;
  std::string last_error;
  // One entry per query that has started, each calling into that query's coroutine frame. A
  // finished query replaces its entry with one that does nothing.
  std::vector<std::function<void()>> cancels;
};

// The parameters are taken by value so that they live in the coroutine frame; references to the
// caller's arguments could dangle after the first suspension.
asio::awaitable<void> query_stun_server(std::string server, Ipv6Prober::Resolver resolve,
                                        Ipv6Prober::Settings timing, std::shared_ptr<Race> race) {
  auto executor = co_await asio::this_coro::executor;
  Outcome outcome;
  udp::socket socket(executor);
  asio::steady_timer retransmit(executor);
  bool cancelled = false;
  // Everything is captured by reference from this frame. Closing the socket ends a pending receive
  // with operation_aborted, after which the loop sees the flag and stops.
  race->cancels.push_back([&] {
    cancelled = true;
    boost::system::error_code ignored;
    socket.close(ignored);
    retransmit.cancel();
  });
  // An index is kept because later queries append to the vector, which may move its elements and
  // invalidate a reference.
  const std::size_t my_cancel = race->cancels.size() - 1;
  // A retransmission wait that fell due is run even when cancelled after:
  // its handler may come once this frame is gone, and touches the frame
  // only while this lives.
  const auto frame_alive = std::make_shared<bool>(true);

  boost::system::error_code ec;
  socket.open(udp::v6(), ec);
  if (!ec) socket.bind(udp::endpoint(asio::ip::address_v6::any(), 0), ec);
  std::optional<udp::endpoint> target;
  if (ec) {
    outcome.error = ec.message();
  } else if (!(target = first_ipv6(resolve, server))) {
    outcome.error = "Failed to resolve STUN ipv6 server address: " + server;
  }

  if (outcome.error.empty()) {
    StunTransaction transaction;
    // The time allowed starts after name resolution, so a slow lookup does not shorten the wait
    // for an answer.
    const auto deadline = std::chrono::steady_clock::now() + timing.give_up;
    uint8_t buffer[STUN_MAX_MESSAGE_SIZE];
    bool need_send = true;
    // Sends, then waits for an answer or the next retransmission.
    while (!cancelled && !outcome.address && outcome.error.empty()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        outcome.error = "STUN request timed out";
        break;
      }
      if (need_send) {
        socket.send_to(transaction.request(), *target, 0, ec);
        if (ec) {
          outcome.error = ec.message();
          break;
        }
        need_send = false;
        // Cutting the wait at the deadline lets the same timer serve as the overall timeout. With
        // the defaults of 1000 and 10000 ms a request goes out about once a second, and the
        // wake-up at ten seconds finds the deadline passed.
        retransmit.expires_after(
            std::min<std::chrono::steady_clock::duration>(timing.retransmit, deadline - now));
        retransmit.async_wait(
            [&, alive = std::weak_ptr<bool>(frame_alive)](boost::system::error_code wait_ec) {
              // The order of the tests matters: the weak pointer belongs to the handler itself,
              // but cancelled lives in the frame and may be read only once the frame is known to
              // exist.
              if (wait_ec || alive.expired() || cancelled) return;
              need_send = true;
              socket.cancel();  // wake the receive below
            });
      }
      udp::endpoint from;
      const std::size_t n = co_await socket.async_receive_from(
          asio::buffer(buffer), from, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted) continue;  // retransmission due, or cancelled
      if (ec) {
        outcome.error = ec.message();
        break;
      }
      // A datagram from elsewhere is dropped without touching need_send, so the running timer
      // keeps its schedule and no extra request is sent.
      if (from.address() != target->address() || from.port() != target->port()) continue;
      std::string answer_error;
      outcome.address = transaction.answer(buffer, n, answer_error);
      if (!outcome.address && !answer_error.empty()) outcome.error = answer_error;
    }
    // A timer still waiting would keep io.run() from returning.
    retransmit.cancel();
  }

  // Emptied before the frame goes away, and before the winner calls all entries, so a winner does
  // not cancel itself.
  race->cancels[my_cancel] = [] {};
  // A query stopped by the winner leaves the race's error text untouched.
  if (cancelled) {
    --race->pending;
    co_return;
  }
  if (outcome.address && !race->winner) {
    race->winner.emplace(*outcome.address, server);
    for (auto& cancel : race->cancels) cancel();
  } else if (!outcome.address) {
    // Each failing query overwrites this, so the log names the one that failed last, and only when
    // nobody won.
    race->last_error = outcome.error;
  }
  --race->pending;
}

}  // namespace

bool is_public_ipv6(const asio::ip::address& address) {
  // The family is tested first because to_v6() throws for an IPv4 address. The mask keeps the top
  // three bits: 0x20 and 0x3f both give 0x20, while 0x40 gives 0x40 and 0xfe gives 0xE0.
  return address.is_v6() && (address.to_v6().to_bytes()[0] & 0xE0) == 0x20;
}

Ipv6Prober::Ipv6Prober(Settings settings) : settings_(std::move(settings)) {
  if (!settings_.now) settings_.now = [] { return std::chrono::steady_clock::now(); };
  if (!settings_.resolve) settings_.resolve = system_resolve;
}

PublicIpv6 Ipv6Prober::state() const {
  std::lock_guard lock(lock_);
  return state_;
}

void Ipv6Prober::detect_locally() {
  if (settings_.stun_servers.empty()) return;
  const std::string& first = settings_.stun_servers.front();
  asio::io_context io;
  udp::socket socket(io);
  boost::system::error_code ec;
  std::string error;
  socket.open(udp::v6(), ec);
  if (!ec) socket.bind(udp::endpoint(asio::ip::address_v6::any(), 0), ec);
  if (ec) {
    error = ec.message();
  } else if (auto target = first_ipv6(settings_.resolve, first)) {
    // Connecting a UDP socket makes the system choose a route and with it the source address,
    // which local_endpoint() then reports.
    socket.connect(*target, ec);  // only fixes the route; nothing is sent
    udp::endpoint local;
    if (!ec) local = socket.local_endpoint(ec);
    if (ec) {
      // A local address that is not public is no error: nothing is stored or logged, and the STUN
      // queries follow as usual.
      error = ec.message();
    } else if (is_public_ipv6(local.address())) {
      local.port(0);
      {
        // The lock covers only the store, so state() is not held up by the blocking resolution.
        std::lock_guard lock(lock_);
        state_.address = local;
      }
      ZLOG_DEBUG("Found public IPv6 address locally: {}", endpoint_text(local));
    }
  } else {
    error = "Failed to resolve STUN ipv6 server address: " + first;
  }
  if (!error.empty()) ZLOG_WARN("Failed to bind IPv6 socket: {}", error);
}

void Ipv6Prober::run() {
  {
    // Test and stamp share one lock, so of two concurrent callers just one goes on. The stamp is
    // set before the outcome is known, so a failed probe uses up the interval too. A clock reading
    // before the last probe gives a negative difference and is refused.
    std::lock_guard lock(lock_);
    const auto now = settings_.now();
    if (state_.last_probe && now - *state_.last_probe < settings_.min_interval) return;
    state_.last_probe = now;
  }
  detect_locally();

  asio::io_context io;
  auto race = std::make_shared<Race>();
  race->pending = settings_.stun_servers.size();
  for (const auto& server : settings_.stun_servers)
    asio::co_spawn(io, query_stun_server(server, settings_.resolve, settings_, race),
                   asio::detached);
  io.run();

  if (race->winner) {
    auto [address, server] = *race->winner;
    address.port(0);
    {
      std::lock_guard lock(lock_);
      state_.address = address;
    }
    ZLOG_DEBUG("Found public IPv6 address via STUN server {}: {}", server, endpoint_text(address));
  } else {
    ZLOG_ERROR("Failed to get public IPv6 address: {}", race->last_error);
  }
}

std::vector<std::string> default_stun_servers() {
  // When set, the variable replaces the built-in list entirely, even if it is empty and yields no
  // servers.
  if (const char* env = std::getenv("ZEL_STUN_SERVERS")) {
    std::vector<std::string> servers;
    std::string list = env;
    std::size_t start = 0;
    // Empty items are skipped, so "a:1,,b:2" gives two servers. Using <= lets a trailing comma
    // lead to one last empty item, where the loop ends.
    while (start <= list.size()) {
      auto comma = list.find(',', start);
      std::string item =
          list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!item.empty()) servers.push_back(item);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return servers;
  }
  return {"stun.l.google.com:19302", "stun.cloudflare.com:3478", "global.stun.twilio.com:3478"};
}

Ipv6Prober& ipv6_prober() {
  // Built on the first call, once even among several threads, so ZEL_STUN_SERVERS is read at that
  // moment and later changes have no effect.
  static Ipv6Prober prober([] {
    Ipv6Prober::Settings settings;
    settings.stun_servers = default_stun_servers();
    return settings;
  }());
  return prober;
}

void start_ipv6_probe() {
  std::thread([] { ipv6_prober().run(); }).detach();
}

}  // namespace zel::runtime
