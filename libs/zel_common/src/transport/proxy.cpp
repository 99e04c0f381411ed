// Turns proxy and target texts into values the connector can use, and words its errors. A proxy
// text goes through parse_proxy_url into a Proxy; an HTTP(S) host stays text in it until
// resolve_proxy_address looks it up. A target text goes through parse_connect_target, then through
// target_host_port into the CONNECT request. Proxy hosts are split by one bracket-aware colon
// search, so a bracketed IPv6 address keeps its inner colons. Failures travel as ProxyError until
// to_error flattens them into the general Error.
#define ZEL_LOG_TARGET "zel_common::transport::proxy"
#include "transport/proxy.h"

#include "log/log.h"
#include "transport/resolver.h"

#include <sodium.h>

namespace zel::transport {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Position of the first colon outside brackets, or npos.
std::size_t port_colon(std::string_view host) {
  // Tracks brackets so that "[fd00::1]:8080" splits at the colon before 8080 (index 9), not inside
  // the address.
  bool in_brackets = false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    if (host[i] == '[')
      in_brackets = true;
    else if (host[i] == ']')
      in_brackets = false;
    else if (host[i] == ':' && !in_brackets)
      return i;
  }
  return std::string_view::npos;
}

std::string strip_brackets(std::string_view host) {
  // Only a complete outer pair is removed: "[::1]" gives "::1", while "[::1" comes back unchanged.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return std::string(host.substr(1, host.size() - 2));
  return std::string(host);
}

std::string base64(std::string_view bytes) {
  // The encoded length counts the terminating NUL: 3 input bytes give 5, which is 4 characters and
  // the NUL.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace

std::string_view http_parse_text(HttpParseKind kind) {
  switch (kind) {
    case HttpParseKind::HeaderName:
      return "invalid header name";
    case HttpParseKind::HeaderValue:
      return "invalid header value";
    case HttpParseKind::NewLine:
      return "invalid new line";
    case HttpParseKind::ResponseStatus:
      return "invalid response status";
    case HttpParseKind::Token:
      return "invalid token";
    case HttpParseKind::TooManyHeaders:
      return "too many headers";
    case HttpParseKind::Version:
      return "invalid HTTP version";
  }
  // Reached only by a value outside the enum, since each enumerator returns above.
  return "";
}

std::string ProxyError::message() const {
  switch (kind_) {
    case Kind::IoError:
      return "IO Error: " + payload_;
    case Kind::TargetParseError:
      return "Target parse error: " + payload_;
    case Kind::HttpParseError:
      return "HTTP parse error: " + payload_;
    case Kind::MaximumResponseHeaderLengthExceeded:
      return "The maximum response header length is exceeded: " + payload_;
    case Kind::EndOfFile:
      return "The end of file is reached";
    case Kind::UrlBadScheme:
      return "The url is error: " + payload_;
    case Kind::UrlParseScheme:
      return "The url parse error: " + payload_;
    case Kind::NoHttpCode:
      return "No HTTP code was found in the response";
    // Despite its name, this kind stands for a status other than 200, for example 407.
    case Kind::HttpCode200:
      return "The HTTP code is not equal 200: " + payload_;
    case Kind::AddressResolutionFailed:
      return "The proxy address resolution failed: " + payload_;
    case Kind::NativeTlsError:
      return "The native tls error: " + payload_;
  }
  return {};
}

std::string ProxyError::debug() const {
  // Indexed by the enum's number, so the order must match the declaration of Kind. A new kind
  // needs its name at the same position, or the lookup reads a wrong or missing entry.
  static const char* names[] = {"IoError",        "TargetParseError",
                                "HttpParseError", "MaximumResponseHeaderLengthExceeded",
                                "EndOfFile",      "UrlBadScheme",
                                "UrlParseScheme", "NoHttpCode",
                                "HttpCode200",    "AddressResolutionFailed",
                                "NativeTlsError"};
  std::string out = names[static_cast<int>(kind_)];
  // These two kinds carry no payload; the others print it, as in "HttpCode200(407)".
  if (kind_ != Kind::EndOfFile && kind_ != Kind::NoHttpCode) out += "(" + payload_ + ")";
  return out;
}

bool ProxyError::has_cause() const {
  return kind_ == Kind::IoError || kind_ == Kind::HttpParseError || kind_ == Kind::UrlParseScheme ||
         kind_ == Kind::NativeTlsError;
}

Error ProxyError::to_error() const {
  // Only IoError keeps the kind of its cause, so callers can still tell a time-out or refused
  // connection from other failures.
  return Error{kind_ == Kind::IoError ? io_kind_ : ErrorKind::Other, message()};
}

ProxyResult<Url> parse_url_with_host(std::string_view text) {
  auto parsed = parse_url(text);
  if (auto* e = std::get_if<UrlError>(&parsed)) return ProxyError::url_parse(*e);
  auto& url = std::get<Url>(parsed);
  // A URL that parses but lacks a host gets a kind other than UrlParseScheme, so parse_proxy_url
  // does not retry it as SOCKS5.
  if (!url.has_host()) return ProxyError::bad_scheme(url.serialize());
  // The name is a reference into the variant, so without the move the URL would be copied.
  return std::move(url);
}

ProxyResult<Proxy> parse_proxy_url(std::string_view text, std::uint64_t timeout_ms) {
  auto parsed = parse_url_with_host(text);
  if (auto* e = std::get_if<ProxyError>(&parsed)) {
    if (e->kind() != ProxyError::Kind::UrlParseScheme) return *e;
    // The assignment invalidates e, which points into parsed. If this second reading fails too,
    // its error is the one reported.
    parsed = parse_url_with_host("socks5://" + std::string(text));
    if (auto* e2 = std::get_if<ProxyError>(&parsed)) return *e2;
  }
  const Url& url = std::get<Url>(parsed);
  Proxy proxy;
  proxy.timeout_ms = timeout_ms;
  if (url.scheme == "socks5") {
    proxy.scheme.kind = ProxyScheme::Kind::Socks5;
    // An IPv6 host loses its brackets before the lookup, and a URL without a port gets 1080.
    auto addrs = lookup_host(strip_brackets(url.host), url.port.value_or(1080));
    if (!addrs) return ProxyError::io(std::move(addrs).error());
    if (addrs->empty()) return ProxyError::url_parse(UrlError::EmptyHost);
    proxy.scheme.addr = addrs->front();
  } else if (url.scheme == "https" || url.scheme == "http") {
    proxy.scheme.kind = url.scheme == "https" ? ProxyScheme::Kind::Https : ProxyScheme::Kind::Http;
    proxy.scheme.host = url.host_port();
  } else {
    return ProxyError::bad_scheme(url.scheme);
  }
  // Credentials in the URL count only when the password is not empty; the username may be empty.
  if (!url.password.empty()) set_basic_auth(proxy, url.username, url.password);
  return proxy;
}

void set_basic_auth(Proxy& proxy, std::string_view username, std::string_view password) {
  proxy.scheme.auth = ProxyAuth{std::string(username), std::string(password)};
}

std::string proxy_host_port_text(const Proxy& proxy) {
  switch (proxy.scheme.kind) {
    case ProxyScheme::Kind::Http:
    case ProxyScheme::Kind::Https: {
      const std::string& host = proxy.scheme.host;
      // A host that already names a port is returned as it is; "[fd00::1]" has no colon outside
      // its brackets and becomes "[fd00::1]:443" for HTTPS.
      if (port_colon(host) != std::string::npos) return host;
      return host + (proxy.scheme.kind == ProxyScheme::Kind::Http ? ":80" : ":443");
    }
    case ProxyScheme::Kind::Socks5:
      return endpoint_text(proxy.scheme.addr);
  }
  return {};
}

std::string proxy_tls_host(const Proxy& proxy) {
  if (proxy.scheme.kind == ProxyScheme::Kind::Socks5)
    return proxy.scheme.addr.address().to_string();
  const std::string_view host = proxy.scheme.host;
  // Without a port, port_colon gives npos and substr keeps the whole host; "[fd00::1]:8443" ends
  // up as "fd00::1".
  return strip_brackets(host.substr(0, port_colon(host)));
}

std::pair<std::string, std::uint16_t> split_host_default_port(std::string_view text,
                                                              std::uint16_t default_port) {
  const auto colon = port_colon(text);
  if (colon == std::string_view::npos) return {strip_brackets(text), default_port};
  return {strip_brackets(text.substr(0, colon)),
          parse_port(text.substr(colon + 1)).value_or(default_port)};
}

asio::awaitable<ProxyResult<tcp::endpoint>> resolve_host_port(std::string text,
                                                              std::uint16_t default_port) {
  // The text is a by-value parameter, so the coroutine owns it across the lookup and can still
  // quote it in the error below.
  auto [host, port] = split_host_default_port(text, default_port);
  auto addrs = co_await lookup_host_async(host, port);
  if (!addrs) co_return ProxyError::io(std::move(addrs).error());
  if (addrs->empty()) co_return ProxyError::resolution_failed(text);
  co_return addrs->front();
}

// The proxy is held by reference across the lookup, so it must outlive the awaitable.
asio::awaitable<ProxyResult<tcp::endpoint>> resolve_proxy_address(const Proxy& proxy) {
  ZLOG_TRACE("Resolving socket address");
  switch (proxy.scheme.kind) {
    case ProxyScheme::Kind::Http:
      co_return co_await resolve_host_port(proxy.scheme.host, 80);
    case ProxyScheme::Kind::Https:
      co_return co_await resolve_host_port(proxy.scheme.host, 443);
    case ProxyScheme::Kind::Socks5:
      co_return proxy.scheme.addr;
  }
  co_return proxy.scheme.addr;
}

Result<ConnectTarget> parse_connect_target(std::string_view text) {
  // Tried first because an IPv6 address is full of colons that the split below could mistake for
  // the port separator.
  if (auto ep = parse_socket_address(text)) return ConnectTarget{*ep};
  const Error bad{ErrorKind::InvalidInput, "invalid address format"};
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return bad;
  const auto port = parse_port(text.substr(colon + 1));
  if (!port) return bad;
  const auto host = text.substr(0, colon);
  // The cast keeps bytes from 0x80 up from being negative where char is signed, so non-ASCII host
  // names are not rejected as control characters.
  for (char c : host)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return bad;
  // The limit also lets the host length fit the single length byte of a SOCKS5 request.
  if (host.size() > 255) return Error{ErrorKind::InvalidInput, "overlong domain"};
  return ConnectTarget{HostPort{std::string(host), *port}};
}

HostPort target_host_port(const ConnectTarget& target) {
  if (const auto* hp = std::get_if<HostPort>(&target)) return *hp;
  const auto& ep = std::get<tcp::endpoint>(target);
  const auto a = ep.address();
  // Appended piece by piece: "[" + std::string&& trips GCC 12's -Wrestrict in release.
  std::string host;
  // The brackets keep the port separable once ":" and the port are appended, as in "[::1]:443".
  if (a.is_v6()) host += '[';
  host += a.to_string();
  if (a.is_v6()) host += ']';
  return {std::move(host), ep.port()};
}

std::string build_connect_request(const Proxy& proxy, std::string_view host, std::uint16_t port) {
  // The host goes into the header unescaped, so it must hold no CR or LF; parse_connect_target
  // enforces that for the hosts it returns.
  const std::string host_port = std::string(host) + ":" + std::to_string(port);
  std::string req = "CONNECT " + host_port + " HTTP/1.1\r\nHost: " + host_port + "\r\n";
  if (const auto& auth = proxy.scheme.auth) {
    // Basic credentials are the base64 of "username:password"; "a" and "b" give "YTpi".
    req += "Proxy-Authorization: Basic " + base64(auth->username + ":" + auth->password) + "\r\n";
  }
  // The empty line ends the header; the request has no body.
  req += "\r\n";
  return req;
}

}  // namespace zel::transport
