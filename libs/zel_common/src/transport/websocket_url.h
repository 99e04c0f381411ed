// WebSocket addresses of servers.
//
// With the option "allow-websocket" exactly "Y", a server's TCP address
// (host and port) maps to the URL of its WebSocket listener: the rendezvous
// server's port and the one below it lead to "/ws/id" on the rendezvous port
// plus 2, every other port p to "/ws/relay" on p plus 2. An IP-literal host
// keeps its host and gets the new port (never a path, always "ws"); a host
// name gets the path without a port, over "wss" when the option
// "api-server" begins with "https". Addresses the rules cannot read come
// back unchanged. Any thread may call these; they keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zel::transport {

inline constexpr std::int64_t kDefaultRendezvousPort = 21116;
inline constexpr std::int64_t kWebSocketPortOffset = 2;

std::string websocket_url(std::string_view address);
// Host (an IPv6 host keeps its brackets) and a port above 0, or nothing.
std::optional<std::pair<std::string, std::int32_t>> split_host_port(std::string_view address);
bool is_ipv4_address(std::string_view text);
bool is_ipv6_address(std::string_view text);

}  // namespace zel::transport
