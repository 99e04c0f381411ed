#include <optional>

#include "config/user_name.h"
#include "log/log.h"
#include "runtime/custom_client.h"
#include "runtime/process_roles.h"

int main() {
  zel::runtime::prepare_process();
  // Runs before the log: its errors are written once the log is up.
  const zel::runtime::PendingErrors custom_client_errors = zel::runtime::load_custom_client_file();

  std::optional<zel::log::Handle> log_handle;
  zel::log::init_log("service", false, log_handle);
  for (const auto& error : custom_client_errors)
    zel::log::write(zel::log::Level::Error, "service::common", "src/service/runtime/custom_client.cpp",
                    0, error);

  ZLOG_INFO("Username: {}", zel::config::effective_user_name());
  return 0;
}
