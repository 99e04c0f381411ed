// Opening the TCP connection under a `FrameStream`: directly, or through an
// HTTP (CONNECT) or SOCKS5 proxy.
//
// The proxy settings in force are read anew at every call from the
// installed `ProxySettingsSource` (the configuration store plugs its
// `get_socks` in; without a source, connections go directly). Each direct
// connection attempt and each step through a proxy is bounded by the
// caller's time-out ("deadline has elapsed"); name lookups are not bounded.
// Calls hold no locks while they wait and may run on many tasks at once.
// Proxy credentials are never logged.
#pragma once

#include "transport/asio.h"
#include "transport/byte_transport.h"
#include "transport/error.h"
#include "transport/frame_stream.h"
#include "transport/proxy.h"

#include <functional>
#include <optional>
#include <string>

namespace zel::transport {

// The proxy settings: proxy address text, user name and password (empty when none).
struct ProxySettings {
  std::string proxy;
  std::string username;
  std::string password;
  bool operator==(const ProxySettings&) const = default;
};

// Returns the settings in force, or nothing for direct connections. Called
// once per connection, on the connecting task's thread.
using ProxySettingsSource = std::function<std::optional<ProxySettings>()>;
void set_proxy_settings_source(ProxySettingsSource source);
std::optional<ProxySettings> current_proxy_settings();

// `target` is an IP socket address text or a host name, a colon and a port.
// `local_addr`, when given, is the address every socket is bound to;
// otherwise the unspecified address of the remote family with port 0. The
// returned stream is ready for frames.
boost::asio::awaitable<Result<FrameStream>> proxy_connect(
    std::string target, std::optional<boost::asio::ip::tcp::endpoint> local_addr,
    std::uint64_t timeout_ms);
// The same with explicit settings (nothing: direct).
boost::asio::awaitable<Result<FrameStream>> proxy_connect_with(
    std::optional<ProxySettings> settings, std::string target,
    std::optional<boost::asio::ip::tcp::endpoint> local_addr, std::uint64_t timeout_ms);

// One TCP connection to `remote`, bound by the local address rule, with
// TCP no-delay; the connect is bounded by `timeout_ms`.
boost::asio::awaitable<Result<boost::asio::ip::tcp::socket>> connect_socket(
    boost::asio::ip::tcp::endpoint remote, std::optional<boost::asio::ip::tcp::endpoint> local_addr,
    std::uint64_t timeout_ms);

// Parses a complete response header (ending in an empty line) as HTTP/1.x
// with room for 16 fields; gives the status code.
ProxyResult<std::uint16_t> parse_connect_response(std::string_view header);

// The CONNECT exchange on an open byte stream, bounded as a whole by the
// proxy's time-out. On success gives the bytes the proxy sent after its
// response header (the first bytes of the tunnel). The response header is
// read at most 4097 bytes.
boost::asio::awaitable<Result<Bytes>> http_connect(ByteTransport& stream, const Proxy& proxy,
                                                   const ConnectTarget& target);

// The SOCKS5 handshake on an open socket, bounded as a whole by the proxy's
// time-out; user name and password authentication when the proxy has credentials.
boost::asio::awaitable<Status> socks5_connect(boost::asio::ip::tcp::socket& socket,
                                              const Proxy& proxy, const ConnectTarget& target);

}  // namespace zel::transport
