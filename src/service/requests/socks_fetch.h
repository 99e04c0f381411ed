// Asks the main endpoint for its proxy settings and "allow-websocket" and
// keeps them; on any failure the local values stay and are returned.
#pragma once

#include "transport/asio.h"

#include <optional>
#include <string>
#include <utility>

#include "config/config.h"

namespace zel::requests {

using SocksWsPair = std::pair<std::optional<config::Socks5Server>, std::string>;

inline constexpr std::uint64_t kSocksFetchTimeoutMs = 1000;

// `postfix` is the endpoint dialed; the main endpoint ("") in the service.
boost::asio::awaitable<SocksWsPair> fetch_socks_ws(std::string postfix = "");

}  // namespace zel::requests
