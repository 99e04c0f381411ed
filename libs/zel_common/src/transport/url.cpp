/*
 * Turns address text into a normalised `Url` and back. `parse_url` cleans the text, cuts off the
 * scheme and then takes one of three ways: a "file" address, an authority with user part, host and
 * port, or a bare path. Hosts go through `parse_host`, which settles on IPv6, IPv4, domain or
 * opaque, and what follows the authority goes through `normalise_rest`. The pieces are stored
 * already encoded, so `serialize` only joins them. The first error ends the parse, and no state is
 * kept between calls.
 */
#include "transport/url.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>

#include <array>
#include <vector>

namespace zel::transport {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Expects a character that `is_hex` accepted; for others the result has no meaning.
int hex_value(char c) { return is_digit(c) ? c - '0' : lower(c) - 'a' + 10; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// "file" is named separately because it is special without having a default port.
bool is_special(std::string_view scheme) {
  return default_port(scheme).has_value() || scheme == "file";
}

// Percent-encode sets of the URL standard, as predicates on one byte.
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7e; }
// No set here contains "%", so text that is already encoded passes unchanged: "%20" stays "%20"
// and does not become "%2520".
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}';
}
// The widest set. It holds the characters that separate user, password and host, so an "@" or ":"
// inside a name is not read as a separator after serialising.
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

template <typename Set>
std::string percent_encode(std::string_view s, Set in_set) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    // A plain char may be negative from 0x80 up, while the set tests and the digit index need 0 to
    // 255. The byte 0xC3 gives "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c)) {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// Decodes once, from left to right. A "%" without two hex digits after it is kept, so "%zz" and
// "a%4" stay as they are.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Runs on decoded text, so a "%" found here was either stray or encoded twice: "%2541" decodes to
// "%41" and is refused.
bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

std::optional<std::string> parse_ipv6(std::string_view text) {
  std::array<unsigned char, 16> bytes{};
  if (::inet_pton(AF_INET6, std::string(text).c_str(), bytes.data()) != 1) return std::nullopt;
  std::array<unsigned, 8> pieces{};
  for (int i = 0; i < 8; ++i) pieces[i] = bytes[2 * i] * 256u + bytes[2 * i + 1];
  // The longest run of two or more zero pieces (the first of equals) becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    // As `best_len` starts at 1, a single zero piece is not shortened, and the strict comparison
    // keeps the first of two equal runs.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // The piece before the run has already written its ":", so one more completes the "::"; only
      // a run at the start must write both. For 1:0:0:0:0:0:0:0, "1:" and ":" give "1::".
      out += i == 0 ? "::" : ":";
      // One less than the run, because the loop's own step adds the last piece.
      i += best_len - 1;
      continue;
    }
    std::snprintf(buf, sizeof buf, "%x", pieces[i]);
    out += buf;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Parses one IPv4 part with the standard's radix rules.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  // The prefix chooses the radix: "0x7f" is 127, "010" is 8, and "08" is refused because 8 is no
  // octal digit.
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  // Only a bare "0x" has nothing left at this point, and it counts as zero.
  if (part.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : part) {
    int d;
    if (radix == 16 && is_hex(c))
      d = hex_value(c);
    else if (is_digit(c) && c - '0' < radix)
      d = c - '0';
    else
      return std::nullopt;
    v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (v > 0xFFFFFFFFull * 256) v = 0xFFFFFFFFull * 256;  // saturate; too big either way
  }
  return v;
}

// The result has at least one part, even for an empty text, so callers may use back() without a
// check.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = s.find('.', start);
    parts.push_back(
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Decides whether a host must be an IPv4 address. Only the last label counts, after one trailing
// dot is dropped: "1.2.3.foo" stays a domain, while "foo.1" goes to `parse_ipv4` and is refused
// there.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    return std::all_of(last.begin() + 2, last.end(), is_hex);
  }
  return false;
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  std::uint64_t limit = 1;
  for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t v = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", static_cast<unsigned>((v >> 24) & 255),
                static_cast<unsigned>((v >> 16) & 255), static_cast<unsigned>((v >> 8) & 255),
                static_cast<unsigned>(v & 255));
  return std::string(buf);
}

struct ParsedHost {
  Url::HostKind kind;
  std::string text;
};

// Gives the canonical text that `Url` stores. An IPv6 text keeps its brackets, so that a port can
// follow it.
std::variant<ParsedHost, UrlError> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return UrlError::InvalidIpv6Address;
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return UrlError::InvalidIpv6Address;
    return ParsedHost{Url::HostKind::Ipv6, *v6};
  }
  // For other schemes the host is not decoded, lowercased or read as an IPv4 address.
  if (!special) {
    for (char c : input)
      if (forbidden_host_char(static_cast<unsigned char>(c)))
        return UrlError::InvalidDomainCharacter;
    return ParsedHost{Url::HostKind::Opaque, percent_encode(input, in_c0_control_set)};
  }
  // Decoding comes before the character checks, so an encoded separator is seen for what it is:
  // "a%2Fb" becomes "a/b" and is refused, while "ex%41mple" becomes "example".
  const std::string decoded = percent_decode(input);
  std::string domain;
  for (char c : decoded) {
    // International names would need IDNA processing, which is not offered.
    if (static_cast<unsigned char>(c) >= 0x80) return UrlError::IdnaError;
    domain += lower(c);
  }
  if (domain.empty()) return UrlError::EmptyHost;
  for (char c : domain)
    if (forbidden_domain_char(static_cast<unsigned char>(c)))
      return UrlError::InvalidDomainCharacter;
  if (ends_in_number(domain)) {
    auto v4 = parse_ipv4(domain);
    if (!v4) return UrlError::InvalidIpv4Address;
    return ParsedHost{Url::HostKind::Ipv4, *v4};
  }
  return ParsedHost{Url::HostKind::Domain, domain};
}

// Path, query and fragment, each encoded by its own set.
std::string normalise_rest(std::string_view rest, bool special, bool opaque_path) {
  std::string out;
  // Stops at whichever comes first. A "?" after a "#" belongs to the fragment, which is why the
  // character found is tested before a query is read.
  const auto q = rest.find_first_of("?#");
  std::string path(rest.substr(0, q));
  if (special) {
    for (char& c : path)
      if (c == '\\') c = '/';
    if (path.empty())
      path.push_back('/');  // not `= "/"`: GCC 12 -Wrestrict false positive in release
  }
  // An opaque path encodes only controls and bytes above 0x7e, so the space in "mailto:a b" stays.
  out += percent_encode(path, opaque_path ? in_c0_control_set : in_path_set);
  if (q != std::string_view::npos) {
    const auto hash = rest.find('#', q);
    if (rest[q] == '?') {
      out += '?';
      out +=
          percent_encode(rest.substr(q + 1, hash == std::string_view::npos ? std::string_view::npos
                                                                           : hash - q - 1),
                         in_query_set);
    }
    if (hash != std::string_view::npos) {
      out += '#';
      out += percent_encode(rest.substr(hash + 1), in_fragment_set);
    }
  }
  return out;
}

}  // namespace

// The texts are string literals, so the view stays valid. Leaving out a default case lets the
// compiler warn about an error without a text.
std::string_view url_error_text(UrlError error) {
  switch (error) {
    case UrlError::EmptyHost:
      return "empty host";
    case UrlError::IdnaError:
      return "invalid international domain name";
    case UrlError::InvalidPort:
      return "invalid port number";
    case UrlError::InvalidIpv4Address:
      return "invalid IPv4 address";
    case UrlError::InvalidIpv6Address:
      return "invalid IPv6 address";
    case UrlError::InvalidDomainCharacter:
      return "invalid domain character";
    case UrlError::RelativeUrlWithoutBase:
      return "relative URL without a base";
    case UrlError::RelativeUrlWithCannotBeABaseBase:
      return "relative URL with a cannot-be-a-base base";
    case UrlError::SetHostOnCannotBeABaseUrl:
      return "a cannot-be-a-base URL doesn\u2019t have a host to set";
    case UrlError::Overflow:
      return "URLs more than 4 GB are not supported";
  }
  return "";
}

std::string Url::host_port() const {
  std::string out = host;
  if (port) {
    out += ':';
    out += std::to_string(*port);
  }
  return out;
}

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (has_host()) {
    out += "//";
    // A password alone still writes a user part, as ":pw@". An empty password loses its colon, so
    // "u:@h" comes back as "u@h".
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host_port();
  } else if (scheme == "file") {
    out += "//";
  }
  out += rest;
  return out;
}

std::variant<Url, UrlError> parse_url(std::string_view input) {
  if (input.size() > 0xFFFFFFFFull) return UrlError::Overflow;
  // Leading and trailing controls and spaces go, and so do tabs and newlines.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') text += c;

  if (text.empty() || !is_alpha(text[0])) return UrlError::RelativeUrlWithoutBase;
  std::size_t i = 1;
  while (i < text.size() && (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' ||
                             text[i] == '-' || text[i] == '.'))
    ++i;
  if (i >= text.size() || text[i] != ':') return UrlError::RelativeUrlWithoutBase;

  Url url;
  // Lowercased here because `is_special` and `default_port` compare with exact lowercase names.
  for (std::size_t k = 0; k < i; ++k) url.scheme += lower(text[k]);
  std::string_view rest = std::string_view(text).substr(i + 1);
  const bool special = is_special(url.scheme);
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

  bool authority = false;
  // No port or user part is split off here: the text up to the path goes to `parse_host` whole,
  // which refuses an "@" or a ":" outside brackets.
  if (url.scheme == "file") {
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
      rest.remove_prefix(2);
      const auto end = rest.find_first_of("/\\?#");
      const auto host = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
      if (!host.empty()) {
        auto h = parse_host(host, true);
        if (auto* e = std::get_if<UrlError>(&h)) return *e;
        auto& ph = std::get<ParsedHost>(h);
        if (ph.text != "localhost") {
          url.host_kind = ph.kind;
          url.host = ph.text;
        }
      }
    }
    url.rest = normalise_rest(rest, true, false);
    return url;
  }
  if (special) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    authority = true;
  } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    rest.remove_prefix(2);
    authority = true;
  }

  if (authority) {
    const auto end = rest.find_first_of(special ? "/\\?#" : "/?#");
    std::string_view auth = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    // The last "@" ends the user part and earlier ones belong to it: "a@b@h" gives the user
    // "a%40b" and the host "h".
    const auto at = auth.rfind('@');
    if (at != std::string_view::npos) {
      const auto userinfo = auth.substr(0, at);
      // The first colon splits user from password; later ones are part of the password and get
      // encoded, so "u:p:q" gives "p%3Aq".
      const auto colon = userinfo.find(':');
      url.username = percent_encode(userinfo.substr(0, colon), in_userinfo_set);
      if (colon != std::string_view::npos)
        url.password = percent_encode(userinfo.substr(colon + 1), in_userinfo_set);
      auth = auth.substr(at + 1);
    }
    // The port starts at the first colon outside brackets.
    std::size_t colon = std::string_view::npos;
    // Keeps the inner colons of "[::1]:80" from being taken for the start of the port.
    bool in_brackets = false;
    for (std::size_t k = 0; k < auth.size(); ++k) {
      if (auth[k] == '[')
        in_brackets = true;
      else if (auth[k] == ']')
        in_brackets = false;
      else if (auth[k] == ':' && !in_brackets) {
        colon = k;
        break;
      }
    }
    const auto host_text = auth.substr(0, colon);
    if (host_text.empty()) {
      if (special || at != std::string_view::npos || colon != std::string_view::npos)
        return UrlError::EmptyHost;
    } else {
      auto h = parse_host(host_text, special);
      if (auto* e = std::get_if<UrlError>(&h)) return *e;
      auto& ph = std::get<ParsedHost>(h);
      url.host_kind = ph.kind;
      url.host = std::move(ph.text);
    }
    if (colon != std::string_view::npos) {
      const auto port_text = auth.substr(colon + 1);
      // A colon with nothing after it means no port, not an error.
      if (!port_text.empty()) {
        std::uint32_t v = 0;
        for (char c : port_text) {
          if (!is_digit(c)) return UrlError::InvalidPort;
          v = v * 10 + static_cast<std::uint32_t>(c - '0');
          // Checked after each digit, so v stays at or below 655359 and cannot overflow, however
          // many digits follow.
          if (v > 65535) return UrlError::InvalidPort;
        }
        // A scheme without a default compares unequal to each number, so its port is kept. For
        // "https", "00443" is 443 and is dropped.
        if (default_port(url.scheme) != static_cast<std::uint16_t>(v))
          url.port = static_cast<std::uint16_t>(v);
      }
    }
    url.rest = normalise_rest(rest, special, false);
    return url;
  }
  // No authority: a path of its own, and no host.
  url.rest = normalise_rest(rest, false, rest.empty() || rest.front() != '/');
  return url;
}

}  // namespace zel::transport
