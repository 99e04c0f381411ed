// Copies the two process-wide records out under a shared lock and replaces them under an exclusive
// one. A record equal to the current one returns false without a store; a different one is stored,
// and an in-memory copy that no longer matches it is dropped.
#define ZEL_LOG_TARGET "zel_common::config"

#include "config/config.h"
#include "config/record_holders.h"
#include "log/log.h"

namespace zel::config {

Config get_config() {
  auto lock = detail::CONFIG().read_lock();
  return detail::CONFIG().record();
}

bool set_config(Config config) {
  KeyPair pair;
  {
    auto lock = detail::CONFIG().write_lock();
    if (detail::CONFIG().record() == config) return false;
    detail::CONFIG().record() = std::move(config);
    detail::store_current_config();
    // Copied while the lock is held, so the cache check can run after its release.
    pair = detail::CONFIG().record().key_pair;
  }
  if (detail::invalidate_key_pair_cache_unless(pair)) ZLOG_INFO("key pair cache invalidated");
  return true;
}

Config2 get_config2() {
  auto lock = detail::CONFIG2().read_lock();
  return detail::CONFIG2().record();
}

bool set_config2(Config2 config) {
  auto lock = detail::CONFIG2().write_lock();
  Config2& current = detail::CONFIG2().record();
  if (current == config) return false;
  // Compared now, because the move below overwrites the old list.
  const bool devices_changed = current.trusted_devices != config.trusted_devices;
  current = std::move(config);
  detail::store_current_config2();
  // A device a client removed must not stay trusted through the old copy.
  if (devices_changed) detail::forget_trusted_devices_copy();
  return true;
}

}  // namespace zel::config
