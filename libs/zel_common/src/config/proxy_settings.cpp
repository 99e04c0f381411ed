#include <shared_mutex>

#include "config/config.h"
#include "config/record_holders.h"
#include "config/settings_maps.h"

namespace zel::config {
namespace {

// The proxy a settings map defines; the caller holds the map's read lock.
std::optional<Socks5Server> socks_from_settings_locked(const SettingsMap& settings) {
  const auto& map = settings.map_locked();
  auto url = map.find(std::string_view("proxy-url"));
  if (url == map.end()) return std::nullopt;
  auto text = [&](std::string_view key) {
    auto it = map.find(key);
    return it == map.end() ? std::string() : it->second;
  };
  return Socks5Server{url->second, text("proxy-username"), text("proxy-password")};
}

bool equals_default_setting(std::string_view key, std::string_view value) {
  auto preset = DEFAULT_SETTINGS().get(key);
  return preset && *preset == value;
}

}  // namespace

std::optional<Socks5Server> get_socks() {
  // The record before the settings maps, the order every option read takes.
  auto record_lock = detail::CONFIG2().read_lock();
  {
    std::shared_lock override_lock(OVERRIDE_SETTINGS().mutex());
    auto fixed = socks_from_settings_locked(OVERRIDE_SETTINGS());
    if (fixed) return fixed;
  }
  if (detail::CONFIG2().record().socks) return detail::CONFIG2().record().socks;
  std::shared_lock default_lock(DEFAULT_SETTINGS().mutex());
  return socks_from_settings_locked(DEFAULT_SETTINGS());
}

void set_socks(std::optional<Socks5Server> settings) {
  if (OVERRIDE_SETTINGS().contains("proxy-url")) return;  // the build fixes the proxy
  auto lock = detail::CONFIG2().write_lock();
  std::optional<Socks5Server>& stored = detail::CONFIG2().record().socks;
  if (stored) {
    if (settings == stored) return;
  } else {
    if (!settings) return;
    // The build's preset stays in force through `get_socks` without a copy.
    if (equals_default_setting("proxy-url", settings->proxy) &&
        equals_default_setting("proxy-username", settings->username) &&
        equals_default_setting("proxy-password", settings->password))
      return;
  }
  stored = std::move(settings);
  detail::store_current_config2();
}

}  // namespace zel::config
