// Opens a WebSocket client connection by repeated attempts and then carries messages over it.
// connect() loops over connect_attempt(), changing the certificate decision or the TLS flavour
// between rounds, and wraps the connection that succeeds in a WebSocketStream. Plain and TLS
// transports sit behind the abstract Connection, so sending and receiving share one code path.
// Time limits work by closing the TCP socket from a Deadline callback: the pending operation then
// ends with an error, and callers test expired() before they look at that error. The optional
// cipher works above WebSocket, on what send_bytes() sends and on received binary messages.
#define ZEL_LOG_TARGET "zel_common::transport::websocket"
#include "transport/websocket_stream.h"

#include "log/log.h"
#include "transport/clock.h"
#include "transport/resolver.h"
#include "transport/url.h"

#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/err.h>

#include <type_traits>

namespace zel::transport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

struct ReadOutcome {
  boost::system::error_code ec;
  // Decides in next_bounded() whether an installed cipher is applied to the message.
  bool text = false;
};

// Hides the Beast stream type, which differs between plain and TLS, from the header and from the
// stream's methods. Operations report failure through the returned error code.
class WebSocketStream::Connection {
 public:
  virtual ~Connection() = default;
  virtual asio::awaitable<boost::system::error_code> tls_handshake(
      const std::string& server_name) = 0;
  virtual asio::awaitable<boost::system::error_code> handshake(const std::string& host,
                                                               const std::string& target) = 0;
  virtual asio::awaitable<boost::system::error_code> write(asio::const_buffer bytes,
                                                           bool binary) = 0;
  virtual asio::awaitable<ReadOutcome> read(beast::flat_buffer& buffer) = 0;
  virtual tcp::socket& socket() = 0;
  // The Deadline callbacks call this while an operation is pending; closing makes that operation
  // complete with an error, which wakes the waiting coroutine. An error from the close itself has
  // no one to act on it.
  void close_socket() {
    boost::system::error_code ignored;
    socket().close(ignored);
  }
};

namespace {

// Makes an awaited operation store its failure in `ec` instead of throwing. `ec` is held by
// reference, so it must live until the co_await finishes; the callers keep it in their coroutine
// frame.
auto on_error(boost::system::error_code& ec) {
  return asio::redirect_error(asio::use_awaitable, ec);
}

// The WebSocket client over a plain socket or a TLS session on one.
template <typename NextLayer>
class BeastConnection final : public WebSocketStream::Connection {
  // Selects the constructor and whether tls_handshake() does anything; for a plain socket that
  // method returns success at once.
  static constexpr bool kTls = !std::is_same_v<NextLayer, tcp::socket>;

 public:
  explicit BeastConnection(const asio::any_io_executor& ex) requires(!kTls) : ws_(ex) {}
  BeastConnection(const asio::any_io_executor& ex, TlsContext context) requires(kTls)
      : context_(std::move(context)), ws_(ex, *context_) {}

  asio::awaitable<boost::system::error_code> tls_handshake(
      const std::string& server_name) override {
    boost::system::error_code ec;
    if constexpr (kTls) {
      // The server name travels in the first handshake message, so it has to be set before
      // async_handshake. A failure here is reported from OpenSSL's error queue, not from Asio.
      if (!set_tls_server_name(ws_.next_layer().native_handle(), server_name)) {
        co_return boost::system::error_code(static_cast<int>(::ERR_get_error()),
                                            asio::error::get_ssl_category());
      }
      co_await ws_.next_layer().async_handshake(ssl::stream_base::client, on_error(ec));
    }
    co_return ec;
  }
  asio::awaitable<boost::system::error_code> handshake(const std::string& host,
                                                       const std::string& target) override {
    boost::system::error_code ec;
    co_await ws_.async_handshake(host, target, on_error(ec));
    co_return ec;
  }
  asio::awaitable<boost::system::error_code> write(asio::const_buffer bytes, bool binary) override {
    boost::system::error_code ec;
    // The message type is a setting of the stream, not an argument of the write, so it is set
    // again before each message.
    ws_.binary(binary);
    co_await ws_.async_write(bytes, on_error(ec));
    co_return ec;
  }
  asio::awaitable<ReadOutcome> read(beast::flat_buffer& buffer) override {
    ReadOutcome r;
    co_await ws_.async_read(buffer, on_error(r.ec));
    r.text = ws_.got_text();
    co_return r;
  }
  tcp::socket& socket() override { return beast::get_lowest_layer(ws_); }

 private:
  // Declared before ws_ because members are built in order and destroyed in reverse: ws_ is
  // constructed from *context_.
  TlsContext context_;  // outlives the stream that uses it
  websocket::stream<NextLayer> ws_;
};

using PlainConnection = BeastConnection<tcp::socket>;
using TlsConnection = BeastConnection<ssl::stream<tcp::socket>>;

// What one round of connect() tries; the loop edits or replaces it after a failure.
struct Attempt {
  TlsType flavour = TlsType::PortableTls;
  // Empty means undecided: certificates are verified first, and a failure may be retried with
  // true. A value present from the start rules that retry out.
  std::optional<bool> decision;
  // The flavour came from the cache, so a failure does not lead to a switch to the other one.
  bool remembered = false;
};

// Errors after which no further attempt may follow.
struct AttemptError {
  Error error;
  bool final = false;
};

std::string error_text(const boost::system::error_code& ec) { return ec.message(); }

// TLS peers that drop the connection without a closing alert give stream_truncated; it counts as
// an end like a close message or a plain EOF, so next_bounded() reports no error for it.
bool is_end_of_stream(const boost::system::error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof ||
         ec == ssl::error::stream_truncated;
}

}  // namespace

std::string_view tls_flavour_label(TlsType type) {
  switch (type) {
    case TlsType::Plain:
      return "plain";
    case TlsType::NativeTls:
      return "native TLS";
    case TlsType::PortableTls:
      return "portable TLS";
  }
  return "plain";
}

namespace {

using ConnectionPtr = std::unique_ptr<WebSocketStream::Connection>;

// Runs one attempt from URL to finished WebSocket handshake. An error marked final stops the loop
// in connect(); any other lets it choose the next variant. Both reference parameters live in
// connect()'s frame, which stays suspended meanwhile.
asio::awaitable<std::variant<ConnectionPtr, AttemptError>> connect_attempt(const std::string& url,
                                                                           std::uint64_t ms,
                                                                           const Attempt& attempt) {
  auto parsed = parse_url(url);
  if (auto* e = std::get_if<UrlError>(&parsed)) {
    co_return AttemptError{Error::other("URL error: " + std::string(url_error_text(*e))), true};
  }
  const Url& u = std::get<Url>(parsed);
  if (!u.has_host() || (u.scheme != "ws" && u.scheme != "wss")) {
    co_return AttemptError{Error::other("URL error: no host name in the URL"), true};
  }
  const bool secure = u.scheme == "wss";
  // An undecided certificate question counts as strict here; connect() turns it into true only
  // after a failure.
  const bool accept = attempt.decision.value_or(false);

  auto ex = co_await asio::this_coro::executor;
  ConnectionPtr conn;
  if (!secure) {
    conn = std::make_unique<PlainConnection>(ex);
  } else if (attempt.flavour == TlsType::NativeTls) {
    auto c = native_tls_connector(accept);
    if (!c) co_return AttemptError{std::move(c).error(), true};
    conn = std::make_unique<TlsConnection>(ex, std::move(c).value());
  } else if (accept) {
    conn = std::make_unique<TlsConnection>(ex, client_config_accept_invalid());
  } else {
    // Failing to build the verifying configuration does not end the attempt: it goes on with the
    // default connector, whereas a native connector that cannot be built is final.
    auto c = client_config_verified();
    if (!c) {
      ZLOG_WARN("Failed to get client config: {}, fallback to default connector",
                c.error().message);
      conn = std::make_unique<TlsConnection>(ex, default_tls_connector());
    } else {
      conn = std::make_unique<TlsConnection>(ex, std::move(c).value());
    }
  }

  // The resolver and the TLS server name take an IPv6 address without brackets: "[::1]" has 5
  // characters, and substr(1, 3) gives "::1". The WebSocket handshake below uses host_port(),
  // which keeps them.
  const std::string host =
      u.host_kind == Url::HostKind::Ipv6 ? u.host.substr(1, u.host.size() - 2) : u.host;
  const std::uint16_t port = u.port.value_or(secure ? 443 : 80);
  std::string target = u.rest.empty() ? "/" : u.rest;
  // A fragment is not part of an HTTP request target, so "/ws?id=1#x" is sent as "/ws?id=1".
  if (const auto hash = target.find('#'); hash != std::string::npos) target.resize(hash);

  // One timer spans all the steps below. It holds a raw pointer to the connection, so it is
  // declared after `conn` and destroyed before it.
  Deadline deadline(ex, ms, [c = conn.get()] { c->close_socket(); });
  auto addresses = co_await lookup_host_async(host, port);
  if (deadline.expired()) co_return AttemptError{Error::timed_out(), true};
  if (!addresses) co_return AttemptError{std::move(addresses).error(), false};
  // Returned as it stands when the lookup yields an empty list; otherwise the error of the last
  // address tried replaces it.
  Error last = Error::other("Failed to connect to " + host + ":" + std::to_string(port));
  bool connected = false;
  for (const auto& remote : addresses.value()) {
    boost::system::error_code ec;
    tcp::socket& s = conn->socket();
    // A failed connect leaves the socket open with that address's protocol. Closing it lets
    // async_connect open it afresh, for instance for IPv4 after an IPv6 address failed.
    if (s.is_open()) s.close(ec);
    co_await s.async_connect(remote, on_error(ec));
    if (deadline.expired()) co_return AttemptError{Error::timed_out(), true};
    if (!ec) {
      connected = true;
      break;
    }
    last = Error::io(ec);
  }
  if (!connected) co_return AttemptError{std::move(last), false};
  if (secure) {
    const auto ec = co_await conn->tls_handshake(host);
    if (deadline.expired()) co_return AttemptError{Error::timed_out(), true};
    if (ec) co_return AttemptError{Error::io(ec), false};
  }
  const auto ec = co_await conn->handshake(u.host_port(), target);
  if (deadline.expired()) co_return AttemptError{Error::timed_out(), true};
  if (ec) co_return AttemptError{Error::io(ec), false};
  co_return std::move(conn);
}

}  // namespace

WebSocketStream::WebSocketStream(std::unique_ptr<Connection> connection, tcp::endpoint local_addr,
                                 std::uint64_t send_timeout)
    : stream_(std::move(connection)), local_addr_(local_addr), send_timeout_(send_timeout) {}
// The move operations and the destructor are defaulted here because unique_ptr needs the complete
// Connection type to delete it, and the header only declares that type.
WebSocketStream::WebSocketStream(WebSocketStream&&) noexcept = default;
WebSocketStream& WebSocketStream::operator=(WebSocketStream&&) noexcept = default;
WebSocketStream::~WebSocketStream() = default;

asio::awaitable<Result<WebSocketStream>> WebSocketStream::connect(std::string url,
                                                                  std::uint64_t ms) {
  Attempt attempt;
  const auto cached = cached_tls_flavour(url);
  attempt.remembered = cached.has_value();
  attempt.flavour = cached.value_or(TlsType::PortableTls);
  attempt.decision = cached_accept_invalid_cert(url);
  // Kept so that a later switch to the other flavour starts from the cached decision, not from the
  // true set by a retry.
  const std::optional<bool> initial = attempt.decision;

  // The longest run has four rounds: portable undecided, portable accepting, native undecided,
  // native accepting. It ends because a retry fills in the decision and the switch leaves the
  // portable flavour for good.
  for (;;) {
    auto outcome = co_await connect_attempt(url, ms, attempt);
    if (auto* conn = std::get_if<ConnectionPtr>(&outcome)) {
      // Stored on success alone, so a failed chain leaves the cache as it was.
      remember_tls_flavour(url, attempt.flavour, attempt.decision.value_or(false));
      boost::system::error_code ec;
      const auto local = (*conn)->socket().local_endpoint(ec);
      if (ec) co_return Error::io(ec);
      co_return WebSocketStream(std::move(*conn), local, ms);
    }
    auto& failed = std::get<AttemptError>(outcome);
    if (failed.final) co_return std::move(failed.error);
    const std::string& text = failed.error.message;
    if (attempt.flavour != TlsType::Plain && !attempt.decision) {
      ZLOG_WARN("WebSocket connection with {} failed, try accept invalid certs: {}, {}",
                tls_flavour_label(attempt.flavour), url, text);
      attempt.decision = true;
    } else if (attempt.flavour == TlsType::PortableTls && !attempt.remembered) {
      ZLOG_WARN("WebSocket connection with {} failed, try {}: {}, {}",
                tls_flavour_label(TlsType::PortableTls), tls_flavour_label(TlsType::NativeTls), url,
                text);
      attempt = Attempt{TlsType::NativeTls, initial, false};
    } else {
      ZLOG_ERROR("WebSocket connection failed with tls_type {}: {}, {}",
                 tls_type_name(attempt.flavour), url, text);
      co_return std::move(failed.error);
    }
  }
}

asio::awaitable<Status> WebSocketStream::send_bytes(Bytes bytes) {
  if (cipher_) bytes = cipher_->seal(bytes);
  co_return co_await send_message(std::move(bytes), true);
}

// A send time-out of 0 means no limit. `payload` is a by-value parameter and thus lives in the
// coroutine frame, which keeps the buffer valid until the write completes.
asio::awaitable<Status> WebSocketStream::send_message(Bytes payload, bool binary) {
  std::optional<Deadline> deadline;
  if (send_timeout_ != 0) {
    deadline.emplace(stream_->socket().get_executor(), send_timeout_,
                     [c = stream_.get()] { c->close_socket(); });
  }
  const auto ec = co_await stream_->write(asio::buffer(payload), binary);
  if (deadline && deadline->expired()) co_return Error::timed_out();
  if (ec) co_return Error::io(ec);
  co_return Ok{};
}

asio::awaitable<Result<std::optional<Bytes>>> WebSocketStream::next() {
  co_return co_await next_bounded(0, false);
}

asio::awaitable<Result<std::optional<Bytes>>> WebSocketStream::next_timeout(std::uint64_t ms) {
  co_return co_await next_bounded(ms, true);
}

// `bounded` is separate from `ms` so that a limit of 0 is still a limit, unlike the send time-out,
// where 0 switches it off.
asio::awaitable<Result<std::optional<Bytes>>> WebSocketStream::next_bounded(std::uint64_t ms,
                                                                            bool bounded) {
  if (ended_) co_return std::optional<Bytes>{};
  std::optional<Deadline> deadline;
  // An abandoned read leaves the WebSocket client unusable, so a time-out
  // ends the stream as well.
  if (bounded)
    deadline.emplace(stream_->socket().get_executor(), ms,
                     [c = stream_.get()] { c->close_socket(); });
  beast::flat_buffer buffer;
  const ReadOutcome r = co_await stream_->read(buffer);
  // Tested before r.ec: the callback's close makes the read fail, and that error would otherwise
  // be reported as a protocol error instead of the end.
  if (deadline && deadline->expired()) {
    ended_ = true;
    co_return std::optional<Bytes>{};
  }
  if (r.ec) {
    ended_ = true;
    if (is_end_of_stream(r.ec)) co_return std::optional<Bytes>{};
    const std::string text = error_text(r.ec);
    ZLOG_ERROR("{}", text);
    co_return Error::other("WebSocket protocol error: " + text);
  }
  const auto data = buffer.cdata();
  const auto* p = static_cast<const std::uint8_t*>(data.data());
  Bytes frame(p, p + data.size());
  // Text messages skip the cipher and are handed over as received; a binary one is decrypted in
  // place in `frame`.
  if (!r.text && cipher_) {
    auto s = decrypt_frame(*cipher_, frame);
    if (!s) co_return std::move(s).error();
  }
  co_return std::optional<Bytes>{std::move(frame)};
}

}  // namespace zel::transport
