// Helpers for the transport's tests: options set for one test through the
// build's override map, under a temporary HOME so that no configuration file
// of the machine is read or written. Tests only.
#pragma once

#include "config/config.h"
#include "config/config_testing.h"
#include "config/settings_maps.h"
#include "testing/temp_home.h"

#include <string>

namespace zel::transport::testing {

class OptionScope {
 public:
  OptionScope() { config::reset_config_store_for_tests(); }
  ~OptionScope() {
    config::OVERRIDE_SETTINGS().clear();
    config::reset_config_store_for_tests();
  }
  OptionScope(const OptionScope&) = delete;
  OptionScope& operator=(const OptionScope&) = delete;

  void set(std::string key, std::string value) {
    config::OVERRIDE_SETTINGS().insert(std::move(key), std::move(value));
  }
  void clear() { config::OVERRIDE_SETTINGS().clear(); }

 private:
  zel::testing::TempHome home_;
};

}  // namespace zel::transport::testing
