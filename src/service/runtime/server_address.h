// Server address texts as the probes handle them: "host", "host:port", a bare
// IPv6 literal, or "[IPv6]:port".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zel::runtime {

inline constexpr int kRendezvousPort = 21116;

// A bare IPv6 literal, as the system's address parser reads it ("::1" yes,
// "cafe:8080" no: that is a host with a port).
bool is_bare_ipv6_literal(std::string_view text);

// The address to connect to: a bare IPv6 literal gets brackets and the port,
// a text with a port stays, any other text gets ":" and the port.
std::string add_default_port(std::string_view text, int port);

// The address with `offset` added to its port; a text without a usable
// positive port (or a bare IPv6 literal) comes back unchanged.
std::string shift_port(std::string_view text, std::int32_t offset);

}  // namespace zel::runtime
