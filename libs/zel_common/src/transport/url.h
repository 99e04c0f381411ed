// The part of the web URL rules that proxy addresses need: scheme,
// credentials, host (domain, IPv4, IPv6 or opaque) and port, with the URL
// standard's normalisation and its error kinds. Paths, queries and fragments
// are kept only for the normalised text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zel::transport {

enum class UrlError {
  EmptyHost,
  IdnaError,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
  RelativeUrlWithCannotBeABaseBase,
  SetHostOnCannotBeABaseUrl,
  Overflow,
};

// "empty host", "invalid port number", ...
std::string_view url_error_text(UrlError error);

struct Url {
  enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque };

  std::string scheme;    // lower case
  std::string username;  // percent-encoded, as it stands in the URL
  std::string password;  // likewise; empty when the URL has none
  HostKind host_kind = HostKind::None;
  std::string host;                   // normalised; an IPv6 address in brackets
  std::optional<std::uint16_t> port;  // absent, or not the scheme's default
  std::string rest;                   // path, query and fragment, normalised

  bool has_host() const { return host_kind != HostKind::None; }
  // Host, and ":" and the port when there is one.
  std::string host_port() const;
  std::string serialize() const;
};

std::variant<Url, UrlError> parse_url(std::string_view input);

}  // namespace zel::transport
