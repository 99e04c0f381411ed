#include <optional>

#include "log/log.h"
#include "config/user_name.h"

int main() {
  std::optional<zel::log::Handle> log_handle;
  zel::log::init_log("service", false, log_handle);
  ZLOG_INFO("Username: {}", zel::config::effective_user_name());
  return 0;
}
