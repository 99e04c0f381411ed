/*
 * Reads one environment variable and, when its value passes a length and character check, makes it
 * the application name; a refused value is dropped silently and the name stays as it was.
 */
#include "ipc/app_name_seam.h"

#include <cstdlib>
#include <string_view>

#include "config/config_paths.h"

namespace zel::ipc {

void apply_test_app_name() {
  const char* value = std::getenv(kTestAppNameEnv);
  if (value == nullptr) return;
  std::string_view name(value);
  if (name.empty() || name.size() > 64) return;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return;
  }
  config::set_app_name(std::string(name));
}

}  // namespace zel::ipc
