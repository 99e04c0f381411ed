// Moves the second record between memory and its TOML file. `load_config2` decrypts the proxy
// password and the unlock PIN after reading, and `store_config2` encrypts them on a copy before
// writing, so the record in memory keeps plain text. The trusted devices pass through both ways
// unchanged.
#define ZEL_LOG_TARGET "zel_common::config"

#include <fmt/format.h>

#include "config/config.h"
#include "config/config_paths.h"
#include "config/password_security.h"
#include "config/record_holders.h"
#include "config/toml_fields.h"
#include "log/log.h"

namespace zel::config {
namespace {

LoadedRecord<Config2> first_load_config2() { return load_config2(); }

}  // namespace

std::optional<Config2> Config2::read_toml(const toml::table& table, bool& lossy) {
  Config2 c;
  // A `socks` that is not a table rejects the whole record, while wrong types in other fields
  // leave defaults and set `lossy`. Without the key the optional stays empty, which differs from a
  // table with empty fields.
  if (const toml::node* node = table.get("socks")) {
    const toml::table* socks = node->as_table();
    if (!socks) return std::nullopt;
    Socks5Server server;
    detail::read_string(*socks, "proxy", server.proxy, lossy);
    detail::read_string(*socks, "username", server.username, lossy);
    detail::read_string(*socks, "password", server.password, lossy);
    c.socks = std::move(server);
  }
  detail::read_string(table, "rendezvous_server", c.rendezvous_server, lossy);
  detail::read_i32(table, "nat_type", c.nat_type, lossy);
  detail::read_i32(table, "serial", c.serial, lossy);
  detail::read_string(table, "unlock_pin", c.unlock_pin, lossy);
  detail::read_string(table, "trusted_devices", c.trusted_devices, lossy);
  detail::read_map<std::string>(table, "options", c.options, lossy);
  return c;
}

void Config2::write_toml(TomlWriter& writer) const {
  writer.string("rendezvous_server", rendezvous_server);
  writer.integer("nat_type", nat_type);
  writer.integer("serial", serial);
  writer.string("unlock_pin", unlock_pin);
  writer.string("trusted_devices", trusted_devices);
  // Without a proxy no header is written, so its absence survives a reload. Both tables follow the
  // top-level keys, which would otherwise be read as members of a table.
  if (socks) {
    writer.table("socks");
    writer.string("proxy", socks->proxy);
    writer.string("username", socks->username);
    writer.string("password", socks->password);
  }
  writer.table("options");
  for (const auto& [key, value] : options) writer.string(key, value);
}

// The PIN, the trusted devices and the proxy password are left out of the text.
std::string Config2::debug_form() const {
  // Option values may carry keys and tokens: only their count is shown.
  return fmt::format(
      "Config2 {{ rendezvous_server: {:?}, nat_type: {}, serial: {}, socks: {}, options: {} }}",
      rendezvous_server, nat_type, serial,
      socks ? fmt::format("{{ proxy: {:?}, username: {:?} }}", socks->proxy, socks->username)
            : std::string("None"),
      options.size());
}

LoadedRecord<Config2> load_config2() {
  LoadedRecord<Config2> loaded = load_record_file<Config2>(config_file_path("2"));
  Config2& c = loaded.record;
  bool store_again = false;
  if (c.socks) {
    Decrypted password = decrypt_or_keep(c.socks->password);
    c.socks->password = std::move(password.value);
    store_again = password.store_again;
  }
  Decrypted pin = decrypt_or_keep(c.unlock_pin);
  c.unlock_pin = std::move(pin.value);
  // Joins both findings, so one store rewrites the file for either secret or both.
  store_again = store_again || pin.store_again;
  if (store_again) detail::store_config2(c, loaded.keep_backup);
  return loaded;
}

namespace detail {

LazyRecord<Config2>& CONFIG2() {
  static LazyRecord<Config2> record(&first_load_config2);
  return record;
}

// As in `store_config`, `keep_backup` is cleared only by a successful write.
void store_config2(const Config2& record, bool& keep_backup) {
  count_store(StoredRecord::Config2);
  Config2 copy = record;
  if (copy.socks)
    copy.socks->password =
        encrypt_or_keep(copy.socks->password, kStoredSecretLimit, "proxy password");
  // A PIN over the limit goes to the file as empty text; memory keeps it until the process ends.
  copy.unlock_pin = encrypt_or_keep(copy.unlock_pin, kStoredSecretLimit, "unlock PIN");
  if (store_record_file("2", config_file_path("2"), copy, keep_backup)) keep_backup = false;
}

}  // namespace detail
}  // namespace zel::config
