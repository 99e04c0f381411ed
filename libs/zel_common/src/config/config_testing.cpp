/*
 * Waits for background key-pair stores before clearing anything, because a store finishing later
 * could act on records and caches that were already reset.
 */
#include "config/config_testing.h"

#include "config/machine_identity.h"
#include "config/record_holders.h"

namespace zel::config {

void reset_config_store_for_tests() {
  detail::wait_for_key_pair_stores();
  detail::CONFIG().reset();
  detail::CONFIG2().reset();
  detail::reset_local_config();
  detail::reset_key_pair_cache();
  detail::reset_options_snapshot();
  detail::reset_latencies();
  detail::reset_temporary_password();
  detail::forget_trusted_devices_copy();
  reset_machine_identity_for_tests();
}

}  // namespace zel::config
