#include <optional>
#include <string_view>

#include "config/config_paths.h"
#include "ipc/app_name_seam.h"
#include "ipc/ipc_connection.h"
#include "ipc/ipc_server.h"
#include "log/log.h"
#include "requests/hwcodec_child.h"
#include "requests/proxy_source.h"
#include "requests/service_requests.h"
#include "runtime/custom_client.h"
#include "runtime/hwcodec_check.h"
#include "runtime/process_roles.h"

namespace {

constexpr const char* kTarget = "dodudozari::platform::macos";
constexpr const char* kSource = "src/platform/macos";

// Serves "_service" until the server ends; false when it could not start
// while no other instance keeps the endpoint.
bool run_service() {
  if (zel::log::enabled(zel::log::Level::Info, kTarget))
    zel::log::emit(zel::log::Level::Info, kTarget, kSource, __LINE__, "Username: {}",
                   zel::ipc::effective_user_name());
  zel::requests::install_proxy_settings_source();
  const zel::requests::ServiceActions actions = zel::requests::process_actions();
  const zel::ipc::ServerFailure failure = zel::ipc::start_ipc_server(
      "_service", [&actions](zel::ipc::IpcConnection connection, std::string postfix) {
        return zel::requests::serve_client(actions, std::move(connection), std::move(postfix));
      });
  zel::log::emit(zel::log::Level::Error, kTarget, kSource, __LINE__,
                 "Failed to start ipc_service: {}", failure.error.message);
  return failure.other_instance_serves;
}

}  // namespace

int main(int argc, char** argv) {
  zel::runtime::prepare_process();
  // Runs before the log: its errors are written once the log is up.
  const zel::runtime::PendingErrors custom_client_errors = zel::runtime::load_custom_client_file();
  zel::ipc::apply_test_app_name();

  // The checker child reports its findings and never serves an endpoint.
  if (argc > 1 && std::string_view(argv[1]) == zel::runtime::kCheckHwcodecArgument)
    return zel::requests::run_hwcodec_check_child();

  std::optional<zel::log::Handle> log_handle;
  zel::log::init_log("service", false, log_handle);
  for (const auto& error : custom_client_errors)
    zel::log::write(zel::log::Level::Error, "service::common", __FILE__, __LINE__, error);
  // A store killed before its rename leaves its temporary file for ever.
  zel::config::remove_leftover_record_temporaries();

  return run_service() ? 0 : 1;
}
