// The eight process-wide settings maps that the custom-client configuration
// fills at start-up. The configuration store only reads them; after start-up
// nothing writes them, so readers never wait for one another.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace zel::config {

class SettingsMap {
 public:
  using Map = std::map<std::string, std::string, std::less<>>;

  // A present key counts whatever its value, the empty text included.
  std::optional<std::string> get(std::string_view key) const {
    std::shared_lock lock(lock_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  bool contains(std::string_view key) const {
    std::shared_lock lock(lock_);
    return map_.find(key) != map_.end();
  }
  Map snapshot() const {
    std::shared_lock lock(lock_);
    return map_;
  }
  // A built-in switch is set only when present with exactly "Y".
  bool is_switch_set(std::string_view key) const {
    auto value = get(key);
    return value && *value == "Y";
  }

  // Start-up only.
  void insert(std::string key, std::string value) {
    std::unique_lock lock(lock_);
    map_.insert_or_assign(std::move(key), std::move(value));
  }
  // Tests only.
  void clear() {
    std::unique_lock lock(lock_);
    map_.clear();
  }

  // Callers that nest a map's read lock with a record lock take it here.
  std::shared_mutex& mutex() const { return lock_; }
  const Map& map_locked() const { return map_; }

 private:
  mutable std::shared_mutex lock_;
  Map map_;
};

SettingsMap& OVERRIDE_SETTINGS();
SettingsMap& DEFAULT_SETTINGS();
SettingsMap& OVERRIDE_LOCAL_SETTINGS();
SettingsMap& DEFAULT_LOCAL_SETTINGS();
SettingsMap& OVERRIDE_DISPLAY_SETTINGS();
SettingsMap& DEFAULT_DISPLAY_SETTINGS();
SettingsMap& BUILDIN_SETTINGS();
SettingsMap& HARD_SETTINGS();

// Tests only: empties all eight.
void clear_all_settings_maps();

}  // namespace zel::config
