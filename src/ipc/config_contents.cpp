/*
 * Binds the codec to the configuration store's own writers and readers. Writes and `json::Reader`
 * reads are forwarded as they are. The `json::TreeReader` reads take hold of the value, turn null
 * into an empty result and hand the rest to the store's content readers. The result is assigned
 * only after a complete read, so a failure past `hold` leaves it empty.
 */
#include "ipc/config_contents.h"

#include <string>

#include "config/config_json.h"

namespace zel::ipc::config_contents {

void write(json::Writer& w, const config::Socks5Server& socks) {
  config::write_socks5_server(w, socks);
}
void write(json::Writer& w, const config::Config& record) { config::write_config(w, record); }
void write(json::Writer& w, const config::Config2& record) { config::write_config2(w, record); }

bool read_socks(json::Reader& r, std::optional<config::Socks5Server>& out) {
  return config::socks5_server_json_reader(r, out);
}

bool read_socks(json::TreeReader& r, std::optional<config::Socks5Server>& out) {
  json::TreeReader::Held held = nullptr;
  // A failed `hold` returns before the reset, so `out` keeps its earlier value.
  if (!r.hold(held)) return false;
  out.reset();
  if (held->is_null()) return true;
  config::Socks5Server socks;
  std::string error;
  if (!config::socks5_server_content_reader(*held, socks, error)) {
    r.fail(std::move(error));
    return false;
  }
  out = std::move(socks);
  return true;
}

bool read_sync_config(json::Reader& r, std::optional<SyncPair>& out) {
  return config::sync_config_json_reader(r, out);
}

bool read_sync_config(json::TreeReader& r, std::optional<SyncPair>& out) {
  json::TreeReader::Held held = nullptr;
  if (!r.hold(held)) return false;
  out.reset();
  if (held->is_null()) return true;
  SyncPair pair;
  std::string error;
  // Fills a local pair, so a half-read record never reaches `out`.
  if (!config::config_content_reader(*held, pair, error)) {
    r.fail(std::move(error));
    return false;
  }
  out = std::move(pair);
  return true;
}

}  // namespace zel::ipc::config_contents
