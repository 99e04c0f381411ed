/*
 * Keeps the local options in one lazily loaded record and writes the whole file after a change.
 * Reads take the shared lock and consult override, stored and default values in that order.
 * Changes hold the write lock through both the edit and the store, so the file follows the order
 * of changes in memory.
 */
#include "config/local_config.h"

#include <fmt/format.h>

#include "config/config_paths.h"
#include "config/option_lookup.h"
#include "config/record_holders.h"
#include "config/settings_maps.h"
#include "config/toml_fields.h"

namespace zel::config {
namespace {

// A function-local static is built at the first call, which the language makes thread-safe.
detail::LazyRecord<LocalConfig>& LOCAL_CONFIG() {
  static detail::LazyRecord<LocalConfig> record(&load_local_config);
  return record;
}

// The caller holds the write lock, as this reads the record and changes keep_backup without
// locking. The store is counted before the attempt, so failed ones count too. keep_backup is
// cleared only on success, so a failed store leaves it for the next.
void store_local_config() {
  detail::count_store(detail::StoredRecord::Local);
  auto& holder = LOCAL_CONFIG();
  if (store_record_file("_local", config_file_path("_local"), holder.record(),
                        holder.keep_backup()))
    holder.keep_backup() = false;
}

}  // namespace

std::optional<LocalConfig> LocalConfig::read_toml(const toml::table& table, bool& lossy) {
  LocalConfig c;
  detail::read_string(table, "remote_id", c.remote_id, lossy);
  detail::read_string(table, "kb_layout_type", c.kb_layout_type, lossy);
  if (const toml::node* node = table.get("size")) {
    const toml::array* items = node->as_array();
    // Needs exactly four 32-bit integers. [1, 2, 3, 2147483648] fails at the last one and gives
    // four zeros, not a partly filled array.
    bool ok = items && items->size() == c.size.size();
    for (std::size_t i = 0; ok && i < c.size.size(); ++i) {
      auto value = detail::as_i32(*items->get(i));
      if (value)
        c.size[i] = *value;
      else
        ok = false;
    }
    if (!ok) {
      c.size = {};
      lossy = true;
    }
  }
  if (const toml::node* node = table.get("fav")) {
    const toml::array* items = node->as_array();
    bool ok = items != nullptr;
    // ok is tested first, which keeps a null items from being used.
    for (std::size_t i = 0; ok && i < items->size(); ++i) {
      if (const auto* s = items->get(i)->as_string())
        c.fav.push_back(s->get());
      else
        ok = false;
    }
    if (!ok) {
      c.fav.clear();
      lossy = true;
    }
  }
  detail::read_map<std::string>(table, "options", c.options, lossy);
  detail::read_map<std::string>(table, "ui_options", c.ui_options, lossy);
  return c;
}

void LocalConfig::write_toml(TomlWriter& writer) const {
  writer.string("remote_id", remote_id);
  writer.string("kb_layout_type", kb_layout_type);
  writer.pretty_integer_array("size", {size.begin(), size.end()});
  writer.pretty_string_array("fav", fav);
  // Tables come last, because TOML assigns the keys after a header to that table.
  writer.table("options");
  for (const auto& [key, value] : options) writer.string(key, value);
  writer.table("ui_options");
  for (const auto& [key, value] : ui_options) writer.string(key, value);
}

std::string LocalConfig::debug_form() const {
  return fmt::format("LocalConfig {{ fav: {}, options: {}, ui_options: {} }}", fav.size(),
                     options.size(), ui_options.size());
}

LoadedRecord<LocalConfig> load_local_config() {
  return load_record_file<LocalConfig>(config_file_path("_local"));
}

std::string get_local_option(std::string_view key) {
  auto lock = LOCAL_CONFIG().read_lock();
  return detail::lookup_option(OVERRIDE_LOCAL_SETTINGS(), LOCAL_CONFIG().record().options,
                               DEFAULT_LOCAL_SETTINGS(), key);
}

void set_local_option(std::string key, std::string value) {
  const bool storable =
      option_value_storable(OVERRIDE_LOCAL_SETTINGS(), key, DEFAULT_LOCAL_SETTINGS(), value);
  auto lock = LOCAL_CONFIG().write_lock();
  OptionMap& options = LOCAL_CONFIG().record().options;
  // A value that may not be stored still removes an older stored one. With the default "d",
  // storing "x" and then setting "d" erases the entry.
  if (!storable) {
    if (options.erase(key) > 0) store_local_config();
    return;
  }
  // Must come before the empty-value branch, which would erase the entry and let the default
  // language show through.
  if (key == "lang" && value == "default") {
    options.insert_or_assign(std::move(key), std::string());
    store_local_config();
    return;
  }
  if (value.empty()) {
    if (options.erase(key) > 0) store_local_config();
    return;
  }
  auto it = options.find(key);
  if (it != options.end() && it->second == value) return;
  options.insert_or_assign(std::move(key), std::move(value));
  store_local_config();
}

namespace detail {

void reset_local_config() { LOCAL_CONFIG().reset(); }

}  // namespace detail
}  // namespace zel::config
