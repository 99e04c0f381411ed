// Finds out whether two connections from the same local endpoint to two server addresses are seen
// with the same external port, and stores the NAT type that follows. start_nat_type_test() starts
// the IPv6 probe and gives nat_type_test_loop() to a worker, which repeats probe_nat_type() with
// growing pauses until a type is known. running_ lets one loop work at a time. Each coroutine runs
// to its end on an io_context of its own, so the worker blocks meanwhile. The worker holds a plain
// pointer to the object, which must outlive it.
#define ZEL_LOG_TARGET "service::rendezvous_mediator"

#include "runtime/nat_type_test.h"

#include <boost/asio/io_context.hpp>
#include <charconv>
#include <thread>

#include "log/log.h"
#include "runtime/server_address.h"
#include "transport/rendezvous.h"

namespace zel::runtime {
namespace {

namespace asio = boost::asio;
using transport::Result;

std::string format_elapsed(std::chrono::steady_clock::duration elapsed) {
  // The clock is a hook and may run backwards, so a negative span is shown as zero; 1.5
  // milliseconds become "1.500ms".
  if (elapsed < std::chrono::steady_clock::duration::zero()) elapsed = {};
  const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
  return fmt::format("{:.3f}ms", ms);
}

template <typename T>
T run_to_end(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    // Thrown inside the handler, the exception leaves io.run() and reaches the caller, so out
    // holds a value whenever run() returns normally.
    if (e) std::rethrow_exception(e);
    out = std::move(value);
  });
  io.run();
  return std::move(*out);
}

void run_to_end(asio::awaitable<void> task) {
  asio::io_context io;
  asio::co_spawn(io, std::move(task), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
}

}  // namespace

// Accepted are a host name or bare IPv6 literal without a port, host:port, and [IPv6]:port. Commas
// are refused because accepted entries are later joined with them into one option.
bool valid_server_entry(std::string_view entry) {
  if (entry.empty() || entry.find(',') != std::string_view::npos) return false;
  // The cast keeps bytes of 0x80 and above from turning negative, which would have them refused as
  // control characters.
  for (char c : entry)
    if (static_cast<unsigned char>(c) <= ' ' || c == '/') return false;
  auto valid_port = [](std::string_view text) {
    unsigned port = 0;
    // The number must use up the whole text, so "80x" is refused, as are "0" and "65536".
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    return !text.empty() && ec == std::errc() && ptr == text.data() + text.size() && port > 0 &&
           port <= 65535;
  };
  if (entry.front() == '[') {
    // In "[::1]:21" the closing pair is found at 4, so the literal is the three characters from 1
    // and the port starts at 6. A bracketed address without a port is refused.
    const auto close = entry.find("]:");
    return close != std::string_view::npos && is_bare_ipv6_literal(entry.substr(1, close - 1)) &&
           valid_port(entry.substr(close + 2));
  }
  // Tested before colons are counted, since a bare IPv6 literal has several and would fail the
  // rule of at most one below.
  if (is_bare_ipv6_literal(entry)) return true;
  const auto colon = entry.find(':');
  if (colon == std::string_view::npos) return true;
  return colon > 0 && entry.find(':', colon + 1) == std::string_view::npos &&
         valid_port(entry.substr(colon + 1));
}

// Empty hooks get working defaults, so they can be called without a test. connect gets none here
// and has to be supplied.
NatTypeTest::NatTypeTest(Hooks hooks) : hooks_(std::move(hooks)) {
  if (!hooks_.sleep) hooks_.sleep = [](std::chrono::seconds s) { std::this_thread::sleep_for(s); };
  if (!hooks_.now) hooks_.now = [] { return std::chrono::steady_clock::now(); };
  if (!hooks_.start_worker)
    hooks_.start_worker = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
  if (!hooks_.fetch_socks_ws) hooks_.fetch_socks_ws = []() -> asio::awaitable<void> { co_return; };
  if (!hooks_.start_ipv6_probe) hooks_.start_ipv6_probe = [] {};
}

bool NatTypeTest::udp_allowed() {
  if (config::get_socks()) return false;
  return config::get_option("allow-websocket") != "Y";
}

// before is the value of udp_allowed() prior to a change of settings; a new test starts only if
// the change flipped it.
void NatTypeTest::maybe_test_nat_type(bool before) {
  if (udp_allowed() != before) start_nat_type_test();
}

void NatTypeTest::start_nat_type_test() {
  hooks_.start_ipv6_probe();
  hooks_.start_worker([this] { nat_type_test_loop(); });
}

// Starting from zero the pauses are 1, 3, 7, 15 seconds and so on, until the maximum is reached
// and kept.
std::chrono::seconds NatTypeTest::next_delay(std::chrono::seconds delay) {
  const auto next = delay * 2 + std::chrono::seconds(1);
  return next >= kMaxRetryDelay ? kMaxRetryDelay : next;
}

void NatTypeTest::nat_type_test_loop() {
  // Reading and setting in one atomic step lets a second caller leave at once, without clearing
  // the flag that belongs to the first.
  if (running_.exchange(true)) return;
  run_to_end(hooks_.fetch_socks_ws());
  // With a SOCKS proxy or websockets in use no probe is made, and the type is set directly.
  if (config::get_socks() || config::get_option("allow-websocket") == "Y") {
    config::set_nat_type(static_cast<std::int32_t>(transport::NatType::SYMMETRIC));
  } else {
    std::chrono::seconds delay{0};
    for (;;) {
      Result<bool> outcome = run_to_end(probe_nat_type());
      if (!outcome) {
        ZLOG_ERROR("test nat: {}", outcome.error().message);
      } else if (*outcome) {
        break;
      }
      // After an error or an incomplete probe, a type already stored is enough to stop; 0 means
      // that there is none yet.
      if (config::get_nat_type() != 0) break;
      delay = next_delay(delay);
      hooks_.sleep(delay);
    }
  }
  running_.store(false);
}

asio::awaitable<Result<bool>> NatTypeTest::probe_nat_type() {
  ZLOG_INFO("Testing nat ...");
  const auto start = hooks_.now();
  const std::string first = config::get_rendezvous_server();
  const std::string second = shift_port(first, -1);
  auto request = transport::proto_message_write(
      transport::RendezvousPacket::nat_test_request(config::get_serial()));
  if (!request) co_return request.error();
  std::int32_t ports[2] = {0, 0};
  // Empty for the first connection, so the system picks the local endpoint. The second is given
  // the same one, because differing external ports say something about the NAT only if the local
  // port is equal.
  std::optional<asio::ip::tcp::endpoint> local;

  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string& address = attempt == 0 ? first : second;
    auto stream = co_await hooks_.connect(local, address, kConnectTimeout);
    if (!stream) co_return std::move(stream).error();
    if (attempt == 0) {
      local = stream->local_addr();
      config::set_option("local-ip-addr", local->address().to_string());
    }
    auto sent = co_await stream->send_payload(*request);
    if (!sent) co_return std::move(sent).error();
    auto frame = co_await stream->next_frame_timeout(kReplyTimeoutMs);
    // Leaves the missing port at 0, so the probe returns false and the loop decides whether to try
    // again.
    if (!frame || !*frame) break;  // no answer: the second attempt is not made
    auto packet = transport::proto_message_parse(**frame);
    // A frame that cannot be parsed or holds another message is no error; its port stays 0 and the
    // next attempt still follows.
    if (packet) {
      if (const auto* reply = std::get_if<transport::NatTestResponse>(&packet->member)) {
        ZLOG_DEBUG("Got nat response from {}: port={}", address, reply->port);
        ports[attempt] = reply->port;
        if (reply->update) {
          std::vector<std::string> servers;
          for (const auto& entry : reply->update->servers)
            if (valid_server_entry(entry)) servers.push_back(entry);
          if (servers.empty() || servers.size() != reply->update->servers.size()) {
            ZLOG_WARN("Ignored {} malformed entries of a server list update",
                      reply->update->servers.size() - servers.size());
          }
          // The serial is stored only together with a usable list. If every entry was refused, the
          // old serial remains and goes into the next request.
          if (!servers.empty()) {
            std::string joined;
            for (const auto& s : servers) joined += (joined.empty() ? "" : ",") + s;
            config::set_option("rendezvous-servers", joined);
            config::set_serial(reply->update->serial);
          }
        }
      }
    }
  }

  // Both answers are needed. Ports 40000 and 40000 give ASYMMETRIC, while 40000 and 40001 give
  // SYMMETRIC.
  if (ports[0] > 0 && ports[1] > 0) {
    const auto type =
        ports[0] == ports[1] ? transport::NatType::ASYMMETRIC : transport::NatType::SYMMETRIC;
    config::set_nat_type(static_cast<std::int32_t>(type));
    ZLOG_INFO("Tested nat type: {} in {}",
              transport::nat_type_name(static_cast<std::int32_t>(type)).value_or("?"),
              format_elapsed(hooks_.now() - start));
    co_return true;
  }
  co_return false;
}

}  // namespace zel::runtime
