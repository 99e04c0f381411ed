/*
 * Picks the rendezvous servers to use: a custom option wins, then what the configuration holds,
 * then the built-in list. The single-server function falls back on the first entry of the list
 * function and appends the port when the name has none; the list function returns its entries as
 * they are.
 */
#include "config/config.h"
#include "config/record_holders.h"

namespace zel::config {

std::vector<std::string> get_rendezvous_servers() {
  std::string custom = get_option("custom-rendezvous-server");
  if (!custom.empty()) return {std::move(custom)};
  std::int32_t serial;
  {
    auto lock = detail::CONFIG2().read_lock();
    serial = detail::CONFIG2().record().serial;
  }
  // The stored list comes from a server list update; below serial 4 it is stale.
  if (serial > 3) {
    const std::string list = get_option("rendezvous-servers");
    std::vector<std::string> servers;
    std::size_t start = 0;
    // Splits at commas and keeps the pieces with a dot: "a.b,,c.d" gives "a.b" and "c.d". After a
    // trailing comma `start` equals the list's size, where substr still yields an empty piece.
    for (;;) {
      const std::size_t comma = list.find(',', start);
      std::string piece =
          list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (piece.find('.') != std::string::npos) servers.push_back(std::move(piece));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (!servers.empty()) return servers;
  }
  return {std::begin(kBuiltinRendezvousServers), std::end(kBuiltinRendezvousServers)};
}

std::string get_rendezvous_server() {
  std::string server = get_option("custom-rendezvous-server");
  if (server.empty()) {
    auto lock = detail::CONFIG2().read_lock();
    server = detail::CONFIG2().record().rendezvous_server;
  }
  // The read lock above has ended by now, as this call takes it again.
  if (server.empty()) server = get_rendezvous_servers().front();
  if (server.find(':') == std::string::npos) {
    server += ':';
    server += kRendezvousPort;
  }
  return server;
}

}  // namespace zel::config
