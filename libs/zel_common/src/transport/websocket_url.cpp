/*
 * Turns a server's "host:port" text into a WebSocket URL, or hands the text back when no rule
 * fits. websocket_url splits the address, splits the configured rendezvous server the same way to
 * learn its port, and picks port, scheme and path from the two. The two patterns decide what
 * counts as an IP literal, both while splitting and when the URL is built.
 */
#include "transport/websocket_url.h"

#include "config/config.h"

#include <charconv>
#include <regex>
#include <vector>

namespace zel::transport {

namespace {

// Any digits pass as the port here; its range is left to counting_port.
const std::regex& ipv4_pattern() {
  static const std::regex re(
      R"(^(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)(:\d+)?$)");
  return re;
}

// Groups are joined by one or two colons and a group must stand at both ends, so "::1" and
// "2001:db8::" do not match. The number of groups is not limited, and "beef:8080" matches as a
// bare address.
const std::regex& ipv6_pattern() {
  static const std::regex re(
      R"(^((([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4})|(\[([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4}\]:\d+))$)");
  return re;
}

// A signed 32-bit decimal, optionally with a leading sign, counted only
// when above 0.
std::optional<std::int32_t> counting_port(std::string_view text) {
  // std::from_chars takes a minus sign but no plus.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  if (value <= 0) return std::nullopt;
  return value;
}

std::vector<std::string_view> split_all(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto at = text.find(sep);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + sep.size());
  }
}

}  // namespace

bool is_ipv4_address(std::string_view text) {
  return std::regex_match(text.begin(), text.end(), ipv4_pattern());
}

bool is_ipv6_address(std::string_view text) {
  return std::regex_match(text.begin(), text.end(), ipv6_pattern());
}

std::optional<std::pair<std::string, std::int32_t>> split_host_port(std::string_view address) {
  if (is_ipv6_address(address)) {
    // Without brackets the last group could be a port or part of the address.
    if (!address.starts_with('[')) return std::nullopt;
    const auto pieces = split_all(address, "]:");
    if (pieces.size() != 2) return std::nullopt;
    const auto port = counting_port(pieces[1]);
    if (!port) return std::nullopt;
    // The split at "]:" swallowed the bracket.
    return std::pair{std::string(pieces[0]) + "]", *port};
  }
  if (address.find(':') == std::string_view::npos) return std::nullopt;
  const auto pieces = split_all(address, ":");
  if (pieces.size() != 2) return std::nullopt;
  const auto port = counting_port(pieces[1]);
  if (!port) return std::nullopt;
  return std::pair{std::string(pieces[0]), *port};
}

std::string websocket_url(std::string_view address) {
  if (config::get_option("allow-websocket") != "Y") return std::string(address);
  if (address.empty()) return {};
  if (address.starts_with("ws://") || address.starts_with("wss://")) return std::string(address);
  const auto split = split_host_port(address);
  if (!split) return std::string(address);
  const auto& [host, port] = *split;

  const auto server = split_host_port(config::get_rendezvous_server());
  const std::int64_t rendezvous_port = server ? server->second : kDefaultRendezvousPort;
  // 64-bit, so that ports near the top of the range cannot overflow.
  const std::int64_t p = port;
  // With the server on 30001, ports 30000 and 30001 both lead to 30003.
  const bool id_port = p == rendezvous_port || p == rendezvous_port - 1;
  const std::int64_t ws_port = (id_port ? rendezvous_port : p) + kWebSocketPortOffset;

  if (is_ipv4_address(address) || is_ipv6_address(address)) {
    return "ws://" + host + ":" + std::to_string(ws_port);
  }
  const std::string api = config::get_option("api-server");
  const std::string_view scheme = api.starts_with("https") ? "wss" : "ws";
  return std::string(scheme) + "://" + host + (id_port ? "/ws/id" : "/ws/relay");
}

}  // namespace zel::transport
