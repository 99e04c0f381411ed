// Opens a stream to a target, directly or through an HTTP, HTTPS or SOCKS5 proxy, and returns it
// with the local address it uses. proxy_connect fetches the current settings and
// proxy_connect_with picks the route. On the proxy route, connect_via_proxy parses, resolves and
// connects, then runs the exchange that the scheme needs; connect_https wraps that exchange in TLS
// and may try several times on new connections. Bytes read past a CONNECT response must be put
// back into the transport before it is handed on. The settings source is shared under a mutex, and
// TLS choices that worked are remembered per proxy address.
#define ZEL_LOG_TARGET "zel_common::transport::proxy"
#include "transport/proxy_connect.h"

#include "config/utf8.h"
#include "log/log.h"
#include "transport/clock.h"
#include "transport/resolver.h"
#include "transport/tls.h"

#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include <sodium.h>

#include <cstring>
#include <mutex>

namespace zel::transport {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

// A proxy's response header may not exceed this; a line is read at most one
// byte beyond it.
constexpr std::size_t kMaxResponseHeader = 4096;
// The extra byte tells a header of exactly 4096 bytes, which is accepted, from one that goes on.
constexpr std::size_t kMaxResponseLine = kMaxResponseHeader + 1;
// Serves both as the buffer's initial size and as the cap on a single read.
constexpr std::size_t kHttpBufferBytes = 8192;
constexpr std::size_t kMaxResponseFields = 16;

std::mutex g_source_mutex;
// The static is built on first use, so a source can be set during static initialisation. Callers
// must hold g_source_mutex while they use the reference.
ProxySettingsSource& source_slot() {
  static ProxySettingsSource source;
  return source;
}

// The wildcard address must match the remote's family, because an IPv4 socket cannot connect to an
// IPv6 address. Port 0 lets the system choose one.
tcp::endpoint local_for(const tcp::endpoint& remote, const std::optional<tcp::endpoint>& local) {
  if (local) return *local;
  if (remote.address().is_v6()) return {asio::ip::address_v6::any(), 0};
  return {asio::ip::address_v4::any(), 0};
}

Error socks_error(std::string text) { return Error{ErrorKind::Other, std::move(text)}; }

// Reply code 0 means success and is handled by the caller, so it does not reach this function.
std::string_view socks_reply_text(std::uint8_t code) {
  switch (code) {
    case 1:
      return "General SOCKS server failure";
    case 2:
      return "Connection not allowed by ruleset";
    case 3:
      return "Network unreachable";
    case 4:
      return "Host unreachable";
    case 5:
      return "Connection refused";
    case 6:
      return "TTL expired";
    case 7:
      return "Command not supported";
    case 8:
      return "Address type not supported";
    default:
      return "Unknown error";
  }
}

// Groups the parser's many error codes into the few kinds that have a message; codes not listed
// here become Token.
HttpParseKind parse_kind(const boost::system::error_code& ec) {
  using E = http::error;
  if (ec == E::bad_version) return HttpParseKind::Version;
  if (ec == E::bad_status || ec == E::bad_reason) return HttpParseKind::ResponseStatus;
  if (ec == E::bad_field) return HttpParseKind::HeaderName;
  if (ec == E::bad_value || ec == E::bad_content_length || ec == E::bad_transfer_encoding ||
      ec == E::bad_obs_fold)
    return HttpParseKind::HeaderValue;
  if (ec == E::bad_line_ending) return HttpParseKind::NewLine;
  return HttpParseKind::Token;
}

asio::awaitable<Result<FrameStream>> connect_direct(std::string target,
                                                    std::optional<tcp::endpoint> local_addr,
                                                    std::uint64_t timeout_ms) {
  // A failed lookup ends the call with its own error, while an empty list skips the loop and gives
  // the general failure below.
  auto addrs = co_await lookup_socket_text(target);
  if (!addrs) co_return std::move(addrs).error();
  for (const auto& remote : addrs.value()) {
    // Each address gets the whole time-out; failed attempts are dropped silently.
    auto socket = co_await connect_socket(remote, local_addr, timeout_ms);
    // With a time-out of 3000 ms, three unreachable addresses can take about 9 seconds in all.
    if (!socket) continue;
    boost::system::error_code ec;
    // Read before the socket is moved into the transport. A failure here ends the call and the
    // remaining addresses are not tried.
    const auto local = socket->local_endpoint(ec);
    if (ec) co_return Error::io(ec);
    co_return FrameStream(std::make_unique<TcpTransport>(std::move(socket).value()), local);
  }
  co_return Error::other("Failed to connect to " + target);
}

// One CONNECT exchange inside a TLS session of `flavour`; the handshake and
// the exchange are each bounded by the proxy's time-out. Fails with `fatal` set when no further
// attempt may follow (the portable configuration cannot be built).
asio::awaitable<Result<FrameStream>> https_attempt(tcp::socket socket, const Proxy& proxy,
                                                   const ConnectTarget& target, TlsType flavour,
                                                   bool accept_invalid, bool& fatal) {
  const bool native = flavour == TlsType::NativeTls;
  const std::string server_name = proxy_tls_host(proxy);
  TlsContext context;
  if (native) {
    auto c = native_tls_connector(accept_invalid);
    // Not fatal: only a failure to build the verifying portable configuration sets that flag.
    if (!c) co_return ProxyError::native_tls(c.error().message).to_error();
    context = std::move(c).value();
  } else if (accept_invalid) {
    context = client_config_accept_invalid();
  } else {
    auto c = client_config_verified();
    if (!c) {
      // Makes connect_https stop at once, so a configuration that cannot be built leads neither to
      // accepting invalid certificates nor to native TLS.
      fatal = true;
      co_return std::move(c).error();
    }
    context = std::move(c).value();
  }
  // Checked before the handshake, and only for portable TLS. The failure is not fatal, so
  // connect_https may still move on to its next attempt.
  if (!native && !is_valid_server_name(server_name)) {
    co_return ProxyError::resolution_failed("invalid dns name").to_error();
  }
  boost::system::error_code ec;
  // The handshake takes the socket over, so its local address has to be read first.
  const auto local = socket.local_endpoint(ec);
  if (ec) co_return Error::io(ec);
  auto session =
      co_await tls_client_handshake(std::move(socket), context, server_name, proxy.timeout_ms);
  if (!session) {
    // A time-out passes through unwrapped, because native_tls would turn its kind into Other.
    if (native && session.error().kind != ErrorKind::TimedOut) {
      co_return ProxyError::native_tls(session.error().message).to_error();
    }
    co_return std::move(session).error();
  }
  auto transport = std::move(session).value();
  auto rest = co_await http_connect(*transport, proxy, target);
  if (!rest) co_return std::move(rest).error();
  // The read that completed the header may have taken tunnel bytes as well; they go back so that
  // the stream's first reader gets them.
  transport->unread(std::move(rest).value());
  co_return FrameStream(std::move(transport), local);
}

asio::awaitable<Result<FrameStream>> connect_https(const Proxy& proxy, tcp::endpoint proxy_addr,
                                                   tcp::socket first,
                                                   std::optional<tcp::endpoint> local_addr,
                                                   const ConnectTarget& target) {
  const std::string address = "https://" + proxy_host_port_text(proxy);
  const auto remembered = cached_tls_flavour(address);
  // Empty means nothing has been decided for this proxy, which permits the fallback to accepting
  // invalid certificates. A stored false rules that fallback out.
  const std::optional<bool> initial = cached_accept_invalid_cert(address);
  bool fatal = false;
  if (remembered == TlsType::Plain)
    co_return Error::other("Unreachable, TlsType::Plain in HTTPS proxy");
  if (remembered == TlsType::NativeTls) {
    // The system service works on a connection of its own.
    { auto unused = std::move(first); }
    // The block above has closed the first connection, so a new one is opened here.
    auto socket = co_await connect_socket(proxy_addr, local_addr, proxy.timeout_ms);
    if (!socket) co_return std::move(socket).error();
    const bool accept = initial.value_or(false);
    auto r = co_await https_attempt(std::move(socket).value(), proxy, target, TlsType::NativeTls,
                                    accept, fatal);
    // Remembered only after both the handshake and the CONNECT exchange succeed; a failure leaves
    // the cache as it was.
    if (r) remember_tls_flavour(address, TlsType::NativeTls, accept);
    co_return r;
  }
  // Changes during the loop, while initial keeps the cached value for the native attempt at the
  // end.
  std::optional<bool> decision = initial;
  // Holds the connection that is already open for the first pass; later passes find it empty and
  // reconnect.
  std::optional<tcp::socket> next(std::move(first));
  // Runs at most twice. With nothing cached, the order is portable TLS with verification, portable
  // TLS accepting invalid certificates, then native TLS with verification.
  for (;;) {
    // A placeholder that is never returned: either the connect error or the attempt's result
    // replaces it below.
    Result<FrameStream> r = Error::other("");
    if (!next) {
      auto socket = co_await connect_socket(proxy_addr, local_addr, proxy.timeout_ms);
      if (socket)
        next.emplace(std::move(socket).value());
      else
        r = std::move(socket).error();
    }
    const bool accept = decision.value_or(false);
    if (next) {
      tcp::socket socket = std::move(*next);
      // A moved-from optional still counts as filled, so without the reset the next pass would
      // reuse a dead socket.
      next.reset();
      r = co_await https_attempt(std::move(socket), proxy, target, TlsType::PortableTls, accept,
                                 fatal);
    }
    if (r) {
      remember_tls_flavour(address, TlsType::PortableTls, accept);
      co_return r;
    }
    if (fatal) co_return r;
    if (!decision) {
      ZLOG_WARN(
          "Falling back to portable TLS accepting invalid certificates for the HTTPS proxy server "
          "{}: {}",
          proxy_host_port_text(proxy), r.error().message);
      // Setting the decision also keeps this branch from being taken a second time.
      decision = true;
      continue;
    }
    // Native TLS is tried only for a proxy without a remembered flavour.
    if (remembered) co_return r;
    ZLOG_WARN("Falling back to native TLS for the HTTPS proxy server {}: {}",
              proxy_host_port_text(proxy), r.error().message);
    auto socket = co_await connect_socket(proxy_addr, local_addr, proxy.timeout_ms);
    if (!socket) co_return std::move(socket).error();
    // Taken from initial, not decision: accepting invalid certificates in the portable pass does
    // not carry over to native TLS.
    const bool native_accept = initial.value_or(false);
    auto last = co_await https_attempt(std::move(socket).value(), proxy, target, TlsType::NativeTls,
                                       native_accept, fatal);
    if (last) remember_tls_flavour(address, TlsType::NativeTls, native_accept);
    co_return last;
  }
}

asio::awaitable<Result<FrameStream>> connect_via_proxy(ProxySettings settings, std::string target,
                                                       std::optional<tcp::endpoint> local_addr,
                                                       std::uint64_t timeout_ms) {
  auto parsed = parse_proxy_url(settings.proxy, timeout_ms);
  if (auto* e = std::get_if<ProxyError>(&parsed)) co_return e->to_error();
  Proxy proxy = std::get<Proxy>(std::move(parsed));
  // Separate credentials replace those in the proxy URL only when both parts are filled in;
  // otherwise the URL's own remain.
  if (!settings.username.empty() && !settings.password.empty()) {
    set_basic_auth(proxy, settings.username, settings.password);
  }
  ZLOG_TRACE("Connect to proxy server");
  auto resolved = co_await resolve_proxy_address(proxy);
  if (auto* e = std::get_if<ProxyError>(&resolved)) co_return e->to_error();
  const tcp::endpoint proxy_addr = std::get<tcp::endpoint>(resolved);
  // Parsed before connecting, so a malformed target does not open a connection to the proxy.
  auto connect_target = parse_connect_target(target);
  if (!connect_target) co_return std::move(connect_target).error();

  auto socket = co_await connect_socket(proxy_addr, local_addr, proxy.timeout_ms);
  if (!socket) co_return std::move(socket).error();
  boost::system::error_code ec;
  // Taken now because the branches below move the socket away.
  const auto local = socket->local_endpoint(ec);
  if (ec) co_return Error::io(ec);

  switch (proxy.scheme.kind) {
    case ProxyScheme::Kind::Socks5: {
      ZLOG_TRACE("Connect to remote socket5 proxy server: {}", endpoint_text(proxy_addr));
      // This exchange works on the bare socket and reads exact byte counts, so unlike the HTTP
      // branch it has no surplus bytes to put back.
      auto s = co_await socks5_connect(*socket, proxy, *connect_target);
      if (!s) co_return std::move(s).error();
      co_return FrameStream(std::make_unique<TcpTransport>(std::move(socket).value()), local);
    }
    case ProxyScheme::Kind::Http: {
      ZLOG_TRACE("Connect to remote http proxy server: {}", endpoint_text(proxy_addr));
      auto transport = std::make_unique<TcpTransport>(std::move(socket).value());
      auto rest = co_await http_connect(*transport, proxy, *connect_target);
      if (!rest) co_return std::move(rest).error();
      transport->unread(std::move(rest).value());
      co_return FrameStream(std::move(transport), local);
    }
    case ProxyScheme::Kind::Https:
      ZLOG_TRACE("Connect to remote https proxy server: {}", endpoint_text(proxy_addr));
      // The local address is not passed on, since later attempts may use other sockets; each
      // attempt reads its own.
      co_return co_await connect_https(proxy, proxy_addr, std::move(socket).value(), local_addr,
                                       *connect_target);
  }
  co_return Error::other("unknown proxy kind");
}

}  // namespace

void set_proxy_settings_source(ProxySettingsSource source) {
  std::lock_guard lock(g_source_mutex);
  source_slot() = std::move(source);
}

std::optional<ProxySettings> current_proxy_settings() {
  ProxySettingsSource source;
  {
    std::lock_guard lock(g_source_mutex);
    // Copies the source under the lock and calls it after release. A source that sets a new one
    // from inside the call would otherwise deadlock on the mutex.
    source = source_slot();
  }
  // With no source set, the result is empty and the connection is made directly.
  return source ? source() : std::nullopt;
}

asio::awaitable<Result<tcp::socket>> connect_socket(tcp::endpoint remote,
                                                    std::optional<tcp::endpoint> local_addr,
                                                    std::uint64_t timeout_ms) {
  auto ex = co_await asio::this_coro::executor;
  auto socket = bind_tcp_socket(ex, local_for(remote, local_addr));
  if (!socket) co_return std::move(socket).error();
  boost::system::error_code ec;
  {
    // On expiry the callback closes the socket, which ends the pending connect. The inner scope
    // ends the deadline before the socket is moved out, because the callback points at it.
    Deadline deadline(ex, timeout_ms, [s = &socket.value()] {
      boost::system::error_code ignored;
      s->close(ignored);
    });
    co_await socket->async_connect(remote, asio::redirect_error(asio::use_awaitable, ec));
    // Checked before ec, because the close shows up there as an ordinary error. A connect that
    // finishes just as the time runs out also counts as timed out, its socket being closed.
    if (deadline.expired()) co_return Error::timed_out();
  }
  if (ec) co_return Error::io(ec);
  socket->set_option(tcp::no_delay(true), ec);  // a failure here does no harm
  co_return std::move(socket).value();
}

asio::awaitable<Result<FrameStream>> proxy_connect(std::string target,
                                                   std::optional<tcp::endpoint> local_addr,
                                                   std::uint64_t timeout_ms) {
  co_return co_await proxy_connect_with(current_proxy_settings(), std::move(target), local_addr,
                                        timeout_ms);
}

// Empty settings mean a direct connection; settings that are present always lead through the
// proxy, without falling back to a direct attempt.
asio::awaitable<Result<FrameStream>> proxy_connect_with(std::optional<ProxySettings> settings,
                                                        std::string target,
                                                        std::optional<tcp::endpoint> local_addr,
                                                        std::uint64_t timeout_ms) {
  if (!settings) co_return co_await connect_direct(std::move(target), local_addr, timeout_ms);
  co_return co_await connect_via_proxy(std::move(*settings), std::move(target), local_addr,
                                       timeout_ms);
}

ProxyResult<std::uint16_t> parse_connect_response(std::string_view header) {
  http::response_parser<http::empty_body> parser;
  // Stops the parser after the header, so a response that announces a body is not held to be
  // incomplete.
  parser.eager(false);
  boost::system::error_code ec;
  parser.put(asio::buffer(header.data(), header.size()), ec);
  // A header that ends too early counts as having no status code, not as malformed.
  if (ec == http::error::need_more || (!ec && !parser.is_header_done()))
    return ProxyError::no_http_code();
  if (ec) return ProxyError::http_parse(parse_kind(ec));
  const auto& msg = parser.get();
  // The version is ten times the major number plus the minor, so HTTP/1.1 reads as 11.
  if (msg.version() != 10 && msg.version() != 11)
    return ProxyError::http_parse(HttpParseKind::Version);
  // Repeated names count separately: 16 fields pass and 17 fail.
  if (static_cast<std::size_t>(std::distance(msg.begin(), msg.end())) > kMaxResponseFields) {
    return ProxyError::http_parse(HttpParseKind::TooManyHeaders);
  }
  return static_cast<std::uint16_t>(msg.result_int());
}

asio::awaitable<Result<Bytes>> http_connect(ByteTransport& stream, const Proxy& proxy,
                                            const ConnectTarget& target) {
  // One deadline covers the whole exchange, request and response together. It cancels the pending
  // operation but leaves the stream with the caller.
  Deadline deadline(stream.get_executor(), proxy.timeout_ms, [&stream] { stream.cancel(); });
  // A cancelled operation reports an ordinary error, so the deadline is asked first. Other errors
  // keep their kind and gain the "IO Error: " prefix.
  auto io_error = [&](const boost::system::error_code& ec) {
    return deadline.expired() ? Error::timed_out() : ProxyError::io(Error::io(ec)).to_error();
  };

  const HostPort hp = target_host_port(target);
  const std::string request = build_connect_request(proxy, hp.host, hp.port);
  for (std::size_t off = 0; off < request.size();) {
    // Cancelling affects only an operation in progress, so an expiry between two writes has to be
    // noticed here.
    if (deadline.expired()) co_return Error::timed_out();
    auto io = co_await stream.write_some(asio::buffer(request.data() + off, request.size() - off));
    if (io.ec) co_return io_error(io.ec);
    // Without this check, a stream that accepts nothing and reports no error would keep the loop
    // running.
    if (io.bytes == 0)
      co_return ProxyError::io(Error{ErrorKind::WriteZero, "write zero"}).to_error();
    off += io.bytes;
  }

  // Holds bytes received but not yet taken as header lines. What is left at the end belongs to the
  // tunnel.
  ByteBuffer in(kHttpBufferBytes);
  std::string header;
  bool eof = false;
  for (;;) {
    // One line, up to and including its line feed, and never more than one
    // byte past the header limit: enough to tell that the limit was passed.
    std::string line;
    bool complete = false;
    for (;;) {
      const auto live = in.live();
      const auto* nl =
          static_cast<const std::uint8_t*>(std::memchr(live.data(), '\n', live.size()));
      // Takes up to and including the line feed if there is one: with "ab\ncd" buffered, 3 bytes
      // are taken and "cd" stays for the next line.
      const std::size_t want = nl ? static_cast<std::size_t>(nl - live.data()) + 1 : live.size();
      // With 4090 bytes already in the line, at most 7 more are taken, which makes 4097.
      const std::size_t take = std::min(want, kMaxResponseLine - line.size());
      line.append(reinterpret_cast<const char*>(live.data()), take);
      in.consume(take);
      complete = !line.empty() && line.back() == '\n';
      // At end of stream a partial line is still passed on; the next round then finds an empty
      // line and reports the end of file.
      if (complete || line.size() == kMaxResponseLine || eof) break;
      if (deadline.expired()) co_return Error::timed_out();
      in.reserve_free(kHttpBufferBytes);
      auto room = in.free_room();
      auto io = co_await stream.read_some(
          asio::buffer(room.data(), std::min(room.size(), kHttpBufferBytes)));
      // End of stream is not an error at this point, as bytes delivered with it must still be
      // committed and examined.
      if (io.ec && io.ec != asio::error::eof) co_return io_error(io.ec);
      in.commit(io.bytes);
      if (io.bytes == 0) eof = true;
    }
    // A line cut at the limit may end inside a character; it fails on its length.
    const bool cut = !complete && line.size() == kMaxResponseLine;
    if (!cut && !zel::config::is_valid_utf8(line)) {
      co_return ProxyError::io(Error{ErrorKind::InvalidData, "stream did not contain valid UTF-8"})
          .to_error();
    }
    if (line.empty()) co_return ProxyError::end_of_file().to_error();
    header += line;
    // The limit applies to the sum of the lines and is tested before the terminator, so a header
    // of 4097 bytes fails even if it ends properly.
    if (header.size() > kMaxResponseHeader)
      co_return ProxyError::header_too_long(header.size()).to_error();
    if (header.size() >= 4 && header.ends_with("\r\n\r\n")) break;
  }

  auto code = parse_connect_response(header);
  if (auto* e = std::get_if<ProxyError>(&code)) co_return e->to_error();
  // Only 200 opens the tunnel; other success codes such as 204 are errors too.
  if (std::get<std::uint16_t>(code) != 200)
    co_return ProxyError::http_code(std::get<std::uint16_t>(code)).to_error();
  co_return Bytes(in.data(), in.data() + in.size());
}

asio::awaitable<Status> socks5_connect(tcp::socket& socket, const Proxy& proxy,
                                       const ConnectTarget& target) {
  // One deadline bounds the whole negotiation. Cancelling leaves the socket open, as it belongs to
  // the caller.
  Deadline deadline(socket.get_executor(), proxy.timeout_ms, [&socket] {
    boost::system::error_code ignored;
    socket.cancel(ignored);
  });
  // Shared by both helpers below, which works because only one of them runs at a time.
  boost::system::error_code ec;
  // The buffer is held by reference, so callers pass a named one and await the call at once.
  auto send = [&](const Bytes& bytes) -> asio::awaitable<Status> {
    co_await asio::async_write(socket, asio::buffer(bytes),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (deadline.expired()) co_return Error::timed_out();
    if (ec) co_return Error::io(ec);
    co_return Ok{};
  };
  // Delivers exactly n bytes or an error, so it never takes bytes that follow the reply.
  auto receive = [&](std::size_t n) -> asio::awaitable<Result<Bytes>> {
    Bytes bytes(n);
    co_await asio::async_read(socket, asio::buffer(bytes),
                              asio::redirect_error(asio::use_awaitable, ec));
    if (deadline.expired()) co_return Error::timed_out();
    if (ec) co_return Error::io(ec);
    co_return bytes;
  };

  const auto& auth = proxy.scheme.auth;
  // Named first: GCC 12 miscompiles braced lists inside co_await expressions.
  const Bytes greeting = auth ? Bytes{5, 2, 0, 2} : Bytes{5, 1, 0};
  // The greeting lists the version, the number of methods and the methods: 0 is no authentication
  // and 2 is username and password, offered only with credentials.
  auto s = co_await send(greeting);
  if (!s) co_return s;
  auto choice = co_await receive(2);
  if (!choice) co_return std::move(choice).error();
  if ((*choice)[0] != 5) co_return socks_error("Invalid response version");
  switch ((*choice)[1]) {
    case 0:
      break;
    case 2: {
      // Covers a proxy that picks the password method although it was not offered.
      if (!auth) co_return socks_error("Authorization required");
      // Each length is sent as one byte; 256 would wrap to 0 in the casts below.
      if (auth->username.empty() || auth->username.size() > 255)
        co_return socks_error("Invalid auth values: username length should between 1 to 255");
      if (auth->password.empty() || auth->password.size() > 255)
        co_return socks_error("Invalid auth values: password length should between 1 to 255");
      // This sub-negotiation has its own version, 1. Username "ab" and password "xyz" become 1, 2,
      // "ab", 3, "xyz".
      Bytes req{1, static_cast<std::uint8_t>(auth->username.size())};
      req.insert(req.end(), auth->username.begin(), auth->username.end());
      req.push_back(static_cast<std::uint8_t>(auth->password.size()));
      req.insert(req.end(), auth->password.begin(), auth->password.end());
      s = co_await send(req);
      // Wipes the password from this buffer before the send result is checked, so it happens after
      // a failed send too.
      sodium_memzero(req.data(), req.size());
      if (!s) co_return s;
      auto status = co_await receive(2);
      if (!status) co_return std::move(status).error();
      if ((*status)[0] != 1) co_return socks_error("Invalid response version");
      if ((*status)[1] != 0)
        co_return socks_error("Password auth failure, code: " + std::to_string((*status)[1]));
      break;
    }
    case 0xff:
      co_return socks_error("No acceptable auth methods");
    default:
      co_return socks_error("Unknown auth method");
  }

  // Version 5, the connect command and a reserved zero; the address type, address and port follow.
  Bytes req{5, 1, 0};
  std::uint16_t port;
  if (const auto* ep = std::get_if<tcp::endpoint>(&target)) {
    if (ep->address().is_v4()) {
      req.push_back(1);
      const auto b = ep->address().to_v4().to_bytes();
      req.insert(req.end(), b.begin(), b.end());
    } else {
      req.push_back(4);
      const auto b = ep->address().to_v6().to_bytes();
      req.insert(req.end(), b.begin(), b.end());
    }
    port = ep->port();
  } else {
    const auto& hp = std::get<HostPort>(target);
    req.push_back(3);
    // The cast relies on the 255-byte limit in parse_connect_target. The name is sent unresolved,
    // so the lookup is left to the proxy.
    req.push_back(static_cast<std::uint8_t>(hp.host.size()));
    req.insert(req.end(), hp.host.begin(), hp.host.end());
    port = hp.port;
  }
  // The port goes out high byte first: 443 becomes 1 and 187.
  req.push_back(static_cast<std::uint8_t>(port >> 8));
  req.push_back(static_cast<std::uint8_t>(port));
  s = co_await send(req);
  if (!s) co_return s;
  // The fixed part of the reply: version, result, reserved byte and address type. The type decides
  // how many bytes follow.
  auto head = co_await receive(4);
  if (!head) co_return std::move(head).error();
  if ((*head)[0] != 5) co_return socks_error("Invalid response version");
  if ((*head)[1] != 0) co_return socks_error(std::string(socks_reply_text((*head)[1])));
  if ((*head)[2] != 0) co_return socks_error("Invalid reserved byte");
  std::size_t rest;
  switch ((*head)[3]) {
    case 1:
      rest = 4 + 2;
      break;
    case 4:
      rest = 16 + 2;
      break;
    case 3: {
      auto len = co_await receive(1);
      if (!len) co_return std::move(len).error();
      // A name is preceded by its length byte: a length of 9 leaves 11 bytes, the name and the
      // 2-byte port.
      rest = static_cast<std::size_t>((*len)[0]) + 2;
      break;
    }
    default:
      co_return socks_error("Unknown address type");
  }
  // The bound address is not used but must be read, or its bytes would appear as the first data of
  // the tunnel.
  auto bound = co_await receive(rest);
  if (!bound) co_return std::move(bound).error();
  co_return Ok{};
}

}  // namespace zel::transport
