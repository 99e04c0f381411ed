// Proxy addresses and the errors of the proxy connector.
//
// The proxy settings' `proxy` text names an HTTP, HTTPS or SOCKS5 proxy;
// `parse_proxy_url` turns it into a `Proxy`. Texts that the URL rules reject
// as a whole (a bare host name, an IP socket address without a scheme) are
// read as SOCKS5 proxies. Hosts of HTTP(S) proxies are kept as text and
// resolved at connect time; a SOCKS5 host is resolved once, when parsed.
// Credentials live in the `Proxy` and are never logged.
#pragma once

#include "transport/asio.h"
#include "transport/error.h"
#include "transport/url.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zel::transport {

struct ProxyAuth {
  std::string username;
  std::string password;
};

struct ProxyScheme {
  enum class Kind { Http, Https, Socks5 };
  Kind kind = Kind::Http;
  // Http/Https: host and, when not the default, ":" and the port, normalised
  // (an IPv6 address in brackets). Unused for Socks5.
  std::string host;
  // Socks5: the proxy's address. Unused otherwise.
  boost::asio::ip::tcp::endpoint addr;
  std::optional<ProxyAuth> auth;
};

struct Proxy {
  ProxyScheme scheme;
  // Bound on each network step through this proxy.
  std::uint64_t timeout_ms = 0;
};

enum class HttpParseKind {
  HeaderName,
  HeaderValue,
  NewLine,
  ResponseStatus,
  Token,
  TooManyHeaders,
  Version
};
std::string_view http_parse_text(HttpParseKind kind);

// The error of every proxy operation. `message()` is the text shown to users.
class ProxyError {
 public:
  enum class Kind {
    IoError,
    TargetParseError,
    HttpParseError,
    MaximumResponseHeaderLengthExceeded,
    EndOfFile,
    UrlBadScheme,
    UrlParseScheme,
    NoHttpCode,
    HttpCode200,
    AddressResolutionFailed,
    NativeTlsError,
  };

  static ProxyError io(Error cause) {
    return ProxyError(Kind::IoError, std::move(cause.message), 0, cause.kind);
  }
  static ProxyError target_parse(std::string text) {
    return ProxyError(Kind::TargetParseError, std::move(text));
  }
  static ProxyError http_parse(HttpParseKind k) {
    return ProxyError(Kind::HttpParseError, std::string(http_parse_text(k)),
                      static_cast<std::uint64_t>(k));
  }
  static ProxyError header_too_long(std::size_t n) {
    return ProxyError(Kind::MaximumResponseHeaderLengthExceeded, std::to_string(n), n);
  }
  static ProxyError end_of_file() { return ProxyError(Kind::EndOfFile, {}); }
  static ProxyError bad_scheme(std::string text) {
    return ProxyError(Kind::UrlBadScheme, std::move(text));
  }
  static ProxyError url_parse(UrlError e) {
    return ProxyError(Kind::UrlParseScheme, std::string(url_error_text(e)),
                      static_cast<std::uint64_t>(e));
  }
  static ProxyError no_http_code() { return ProxyError(Kind::NoHttpCode, {}); }
  static ProxyError http_code(std::uint16_t code) {
    return ProxyError(Kind::HttpCode200, std::to_string(code), code);
  }
  static ProxyError resolution_failed(std::string text) {
    return ProxyError(Kind::AddressResolutionFailed, std::move(text));
  }
  static ProxyError native_tls(std::string text) {
    return ProxyError(Kind::NativeTlsError, std::move(text));
  }

  Kind kind() const { return kind_; }
  // The payload's display text ("" for variants without one).
  const std::string& payload() const { return payload_; }
  std::uint64_t number() const { return number_; }
  std::string message() const;
  // Variant name, then the payload in parentheses when there is one.
  std::string debug() const;
  // Whether the payload is the underlying cause (IoError, HttpParseError,
  // UrlParseScheme, NativeTlsError).
  bool has_cause() const;
  // The general error value that leaves the connector: its text is `message()`.
  Error to_error() const;

 private:
  ProxyError(Kind k, std::string payload, std::uint64_t number = 0,
             ErrorKind io_kind = ErrorKind::Other)
      : kind_(k), payload_(std::move(payload)), number_(number), io_kind_(io_kind) {}
  Kind kind_;
  std::string payload_;
  std::uint64_t number_;
  ErrorKind io_kind_;
};

template <typename T>
using ProxyResult = std::variant<T, ProxyError>;

// Parses the settings' proxy text; may block while a SOCKS5 host name is looked up.
ProxyResult<Proxy> parse_proxy_url(std::string_view text, std::uint64_t timeout_ms);
// A URL that has a host.
ProxyResult<Url> parse_url_with_host(std::string_view text);
// Replaces the credentials of any scheme.
void set_basic_auth(Proxy& proxy, std::string_view username, std::string_view password);
// host:port of the proxy. Brackets of an IPv6 host are honoured, so
// "[fd00::1]" gets the scheme's default port like any other host.
std::string proxy_host_port_text(const Proxy& proxy);
// The name presented to an HTTPS proxy in TLS: the host without port and
// without the brackets of an IPv6 address.
std::string proxy_tls_host(const Proxy& proxy);

// Splits "host", "host:port" or "[v6]:port"; a port that does not read as a
// decimal 16-bit number (an optional '+' and digits) gives `default_port`.
std::pair<std::string, std::uint16_t> split_host_default_port(std::string_view text,
                                                              std::uint16_t default_port);
// Resolves a host text with an optional port; the first address wins. A
// lookup that finds nothing gives AddressResolutionFailed with the whole text.
boost::asio::awaitable<ProxyResult<boost::asio::ip::tcp::endpoint>> resolve_host_port(
    std::string text, std::uint16_t default_port);
boost::asio::awaitable<ProxyResult<boost::asio::ip::tcp::endpoint>> resolve_proxy_address(
    const Proxy& proxy);

// Where a tunnel must lead: an IP socket address, or a host name and port.
struct HostPort {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const HostPort&) const = default;
};
using ConnectTarget = std::variant<boost::asio::ip::tcp::endpoint, HostPort>;

// A whole socket address text is that address; otherwise host and port split
// at the last colon. "invalid address format" for a missing or bad port or a
// host holding a control character (CR and LF included: the host goes into a
// request line); "overlong domain" for a host over 255 bytes.
Result<ConnectTarget> parse_connect_target(std::string_view text);
// The host text (an IPv6 address in brackets) and port of a target.
HostPort target_host_port(const ConnectTarget& target);
// The complete CONNECT request, with Basic credentials when the proxy has them.
std::string build_connect_request(const Proxy& proxy, std::string_view host, std::uint16_t port);

}  // namespace zel::transport
