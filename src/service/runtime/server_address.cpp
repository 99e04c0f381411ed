/*
 * Completes or shifts the port of an address text after sorting it by form: bare IPv6 literal,
 * bracketed literal, or host with an optional port. Host names are neither resolved nor checked.
 */
#include "runtime/server_address.h"

#include <arpa/inet.h>

#include <charconv>
#include <vector>

namespace zel::runtime {
namespace {

// The pieces point into `text`, which must outlive them. Without a separator the whole text is the
// one piece.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

// A decimal int32 greater than 0, nothing else.
bool positive_port(std::string_view text, std::int32_t& out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  // from_chars stops at the first character it can't use, so `ptr == end` is what rejects "80x".
  // It reads "-5" as a number, which `out > 0` then rejects; 2147483648 fails as out of range.
  return ec == std::errc() && ptr == end && out > 0;
}

// The port is 64 bits wide so that a port plus an offset, both int32, can't overflow.
std::string with_port(std::string_view head, std::string_view separator, std::int64_t port) {
  std::string out(head);
  out += separator;
  out += std::to_string(port);
  return out;
}

bool is_bracketed(std::string_view text) {
  return text.starts_with('[') && text.find("]:") != std::string_view::npos;
}

}  // namespace

bool is_bare_ipv6_literal(std::string_view text) {
  in6_addr address{};
  // inet_pton needs a terminated string, which a view does not promise; hence the copy.
  return ::inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

std::string add_default_port(std::string_view text, int port) {
  // Must come before the search for ":", or "::1" would pass for a text that already has a port.
  if (is_bare_ipv6_literal(text)) {
    std::string bracketed(
        1, '[');  // not "[" + std::string: GCC 12 -Wrestrict false positive in release
    bracketed += text;
    return with_port(bracketed, "]:", port);
  }
  if (text.find(':') != std::string_view::npos) return std::string(text);
  return with_port(text, ":", port);
}

std::string shift_port(std::string_view text, std::int32_t offset) {
  std::int32_t port = 0;
  if (is_bracketed(text)) {
    // The first piece keeps its "[": "[::1]:21116" splits into "[::1" and "21116", and joining
    // with "]:" restores the form. A second "]:" makes three pieces, and the text stays as it was.
    auto pieces = split(text, "]:");
    if (pieces.size() == 2 && positive_port(pieces[1], port))
      return with_port(pieces[0], "]:", static_cast<std::int64_t>(port) + offset);
    return std::string(text);
  }
  if (is_bare_ipv6_literal(text)) return std::string(text);
  auto pieces = split(text, ":");
  if (pieces.size() == 2 && positive_port(pieces[1], port))
    return with_port(pieces[0], ":", static_cast<std::int64_t>(port) + offset);
  return std::string(text);
}

}  // namespace zel::runtime
