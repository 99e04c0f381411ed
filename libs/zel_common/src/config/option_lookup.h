// Inside the configuration store: the option lookup shared by global and
// local options.
#pragma once

#include <shared_mutex>
#include <string>
#include <string_view>

#include "config/config.h"
#include "config/settings_maps.h"

namespace zel::config::detail {

// Override, else stored, else default; a present key wins even with an empty
// value. The caller holds the stored map's record lock; the two settings maps'
// read locks are taken in the order override, default.
inline std::string lookup_option(const SettingsMap& overrides, const OptionMap& stored,
                                 const SettingsMap& defaults, std::string_view key) {
  std::shared_lock override_lock(overrides.mutex());
  if (auto it = overrides.map_locked().find(key); it != overrides.map_locked().end())
    return it->second;
  if (auto it = stored.find(key); it != stored.end()) return it->second;
  std::shared_lock default_lock(defaults.mutex());
  if (auto it = defaults.map_locked().find(key); it != defaults.map_locked().end())
    return it->second;
  return {};
}

}  // namespace zel::config::detail
