// Name lookups of the transport, behind an injectable resolver.
//
// IP literals never reach the resolver. The default resolver asks the
// system (getaddrinfo); tests install a `TableResolver` so that no test
// depends on the machine's name service.
#pragma once

#include "transport/asio.h"
#include "transport/error.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::transport {

class Resolver {
 public:
  virtual ~Resolver() = default;
  // Blocking lookup of a host name; may run on any thread. A failed lookup is
  // an Io error; a lookup that finds nothing is an empty list.
  virtual Result<std::vector<boost::asio::ip::tcp::endpoint>> lookup(const std::string& host,
                                                                     std::uint16_t port) = 0;
};

std::shared_ptr<Resolver> current_resolver();
// Blocks until no lookup's worker can touch a caller's runtime any more. For
// owners that stop running their runtime before it is idle (tests that run
// one handler at a time), before they destroy it.
void wait_for_pending_lookups();
// Replaces the resolver in force (nullptr restores the system resolver).
void set_resolver(std::shared_ptr<Resolver> resolver);

// Names mapped to fixed addresses; any other name fails to resolve.
class TableResolver : public Resolver {
 public:
  void add(const std::string& host, std::vector<boost::asio::ip::address> addresses);
  Result<std::vector<boost::asio::ip::tcp::endpoint>> lookup(const std::string& host,
                                                             std::uint16_t port) override;

 private:
  std::map<std::string, std::vector<boost::asio::ip::address>> table_;
};

// `host` as an IP literal (IPv6 without brackets), or looked up.
Result<std::vector<boost::asio::ip::tcp::endpoint>> lookup_host(const std::string& host,
                                                                std::uint16_t port);

// The same on a worker thread, so the calling task is not blocked.
boost::asio::awaitable<Result<std::vector<boost::asio::ip::tcp::endpoint>>> lookup_host_async(
    std::string host, std::uint16_t port);

// An IP socket address text: "1.2.3.4:80" or "[2001:db8::1]:80".
std::optional<boost::asio::ip::tcp::endpoint> parse_socket_address(std::string_view text);

// A socket address text, or a host name, a colon and a decimal port, looked
// up on a worker thread. Without a colon: "invalid socket address"; with a
// port that is not a number: "invalid port value".
boost::asio::awaitable<Result<std::vector<boost::asio::ip::tcp::endpoint>>> lookup_socket_text(
    std::string text);

// "1.2.3.4:80", "[2001:db8::1]:80".
std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint);

// An optional '+' and one or more decimal digits whose value fits 16 bits.
std::optional<std::uint16_t> parse_port(std::string_view text);

}  // namespace zel::transport
