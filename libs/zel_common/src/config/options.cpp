/*
 * Reads and writes the options in the CONFIG2 record, layered between fixed overrides and
 * defaults. The setters test values against those two layers before taking the record's write
 * lock, and store the record while holding it if the map changed. A separate holder keeps one
 * merged copy, which later writes do not touch until it is reset.
 */
#include <mutex>
#include <shared_mutex>

#include "config/config.h"
#include "config/option_lookup.h"
#include "config/record_holders.h"
#include "config/settings_maps.h"

namespace zel::config {
namespace {

struct SnapshotHolder {
  std::mutex lock;
  std::shared_ptr<OptionsSnapshot> snapshot;
};

SnapshotHolder& snapshot_holder() {
  static SnapshotHolder holder;
  return holder;
}

}  // namespace

std::string get_option(std::string_view key) {
  auto record_lock = detail::CONFIG2().read_lock();
  return detail::lookup_option(OVERRIDE_SETTINGS(), detail::CONFIG2().record().options,
                               DEFAULT_SETTINGS(), key);
}

// Layers are merged from weakest to strongest, so each overwrites the one before: default "d",
// stored "s" and override "o" give "o", matching get_option.
OptionMap get_options() {
  OptionMap merged;
  for (auto& [key, value] : DEFAULT_SETTINGS().snapshot()) merged.insert_or_assign(key, value);
  OptionMap stored;
  {
    auto lock = detail::CONFIG2().read_lock();
    stored = detail::CONFIG2().record().options;
  }
  for (auto& [key, value] : stored) merged.insert_or_assign(key, std::move(value));
  for (auto& [key, value] : OVERRIDE_SETTINGS().snapshot())
    merged.insert_or_assign(key, std::move(value));
  return merged;
}

// An override blocks storing by its presence, whatever its value. Without an override or a
// default, even an empty value is storable.
bool option_value_storable(const SettingsMap& overrides, std::string_view key,
                           const SettingsMap& defaults, std::string_view value) {
  if (overrides.contains(key)) return false;
  auto preset = defaults.get(key);
  return !(preset && *preset == value);
}

void set_option(std::string key, std::string value) {
  const bool storable = option_value_storable(OVERRIDE_SETTINGS(), key, DEFAULT_SETTINGS(), value);
  auto lock = detail::CONFIG2().write_lock();
  OptionMap& options = detail::CONFIG2().record().options;
  if (!storable || value.empty()) {
    if (options.erase(key) > 0) detail::store_current_config2();
    return;
  }
  auto it = options.find(key);
  if (it != options.end() && it->second == value) return;
  options.insert_or_assign(std::move(key), std::move(value));
  detail::store_current_config2();
}

// Replaces the whole map, so stored keys absent from the argument disappear. Unlike set_option, it
// keeps empty values that pass the filter.
void set_options(OptionMap options) {
  std::erase_if(options, [](const auto& entry) {
    return !option_value_storable(OVERRIDE_SETTINGS(), entry.first, DEFAULT_SETTINGS(),
                                  entry.second);
  });
  auto lock = detail::CONFIG2().write_lock();
  OptionMap& stored = detail::CONFIG2().record().options;
  if (stored == options) return;
  stored = std::move(options);
  detail::store_current_config2();
}

std::shared_ptr<OptionsSnapshot> options_snapshot() {
  auto& holder = snapshot_holder();
  // Held while the options are merged, so simultaneous first callers get the same snapshot.
  std::lock_guard lock(holder.lock);
  if (!holder.snapshot) {
    holder.snapshot = std::make_shared<OptionsSnapshot>();
    holder.snapshot->options = get_options();
  }
  return holder.snapshot;
}

namespace detail {

// Existing holders keep the old snapshot alive; the next request builds a new one.
void reset_options_snapshot() {
  auto& holder = snapshot_holder();
  std::lock_guard lock(holder.lock);
  holder.snapshot.reset();
}

}  // namespace detail
}  // namespace zel::config
