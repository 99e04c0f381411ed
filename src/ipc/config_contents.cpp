#include "ipc/config_contents.h"

#include <string>

namespace zel::ipc::config_contents {

namespace {

void write_map(json::Writer& w, const auto& map) {
  w.begin_object();
  for (const auto& [key, value] : map) {
    w.key(key);
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, bool>)
      w.boolean(value);
    else
      w.string(value);
  }
  w.end_object();
}

// Until the configuration store's lenient record readers are bound here, a
// present record is refused as a whole: nothing half-read reaches the store.
template <typename R, typename T>
bool read_absent_only(R& r, std::optional<T>& out, const char* what) {
  json::Next next = r.peek();
  if (next == json::Next::None) return false;
  if (next == json::Next::Null) {
    out.reset();
    return r.read_null();
  }
  r.fail(std::string(what) + " records are not read by this build");
  return false;
}

}  // namespace

void write(json::Writer& w, const config::Socks5Server& socks) {
  w.begin_object();
  w.key("proxy");
  w.string(socks.proxy);
  w.key("username");
  w.string(socks.username);
  w.key("password");
  w.string(socks.password);
  w.end_object();
}

void write(json::Writer& w, const config::Config& c) {
  w.begin_object();
  if (!c.id.empty()) {
    w.key("id");
    w.string(c.id);
  }
  w.key("enc_id");
  w.string(c.enc_id);
  w.key("password");
  w.string(c.password);
  w.key("salt");
  w.string(c.salt);
  w.key("key_pair");
  w.begin_array();
  w.bytes(c.key_pair.secret_key);
  w.bytes(c.key_pair.public_key);
  w.end_array();
  w.key("key_confirmed");
  w.boolean(c.key_confirmed);
  w.key("keys_confirmed");
  write_map(w, c.keys_confirmed);
  w.end_object();
}

void write(json::Writer& w, const config::Config2& c) {
  w.begin_object();
  w.key("rendezvous_server");
  w.string(c.rendezvous_server);
  w.key("nat_type");
  w.integer(c.nat_type);
  w.key("serial");
  w.integer(c.serial);
  w.key("unlock_pin");
  w.string(c.unlock_pin);
  w.key("trusted_devices");
  w.string(c.trusted_devices);
  w.key("socks");
  if (c.socks)
    write(w, *c.socks);
  else
    w.null();
  w.key("options");
  write_map(w, c.options);
  w.end_object();
}

bool read_socks(json::Reader& r, std::optional<config::Socks5Server>& out) {
  return read_absent_only(r, out, "Socks5Server");
}
bool read_socks(json::TreeReader& r, std::optional<config::Socks5Server>& out) {
  return read_absent_only(r, out, "Socks5Server");
}
bool read_sync_config(json::Reader& r, std::optional<SyncPair>& out) {
  return read_absent_only(r, out, "Config");
}
bool read_sync_config(json::TreeReader& r, std::optional<SyncPair>& out) {
  return read_absent_only(r, out, "Config");
}

}  // namespace zel::ipc::config_contents
