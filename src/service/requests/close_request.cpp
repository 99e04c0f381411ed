/*
 * Carries out a close request as a fixed sequence of steps whose actions are passed in, so the
 * order is separate from the real effects. One function fills in the process's own actions and
 * role flags; the coroutine then runs them, adding the steps for each role, and finishes with the
 * exit step.
 */
#include "requests/close_request.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "config/config_paths.h"
#include "input/held_keys.h"
#include "ipc/ipc_connection.h"
#include "log/log.h"
#include "platform/system_platform.h"
#include "privacy_mode/privacy_mode.h"
#include "runtime/process_roles.h"

namespace zel::requests {

std::string application_bundle_path() { return "/Applications/" + config::app_name() + ".app"; }

CloseSteps process_close_steps() {
  CloseSteps steps;
  steps.runs_as_server = runtime::RUNS_AS_SERVER();
  steps.runs_as_main = runtime::RUNS_AS_MAIN();
  steps.release_held_keys = [] { input::fix_key_down_timeout_at_exit(); };
  // Passes true because the coroutine has already checked the server role.
  steps.turn_off_privacy = [] { privacy_mode::turn_off_privacy_on_close(true); };
  steps.remove_file = [](const std::string& path) { ::unlink(path.c_str()); };
  steps.relaunch = [](const std::string& bundle) {
    platform::system_platform().relaunch_application(bundle);
  };
  steps.terminate_application = [] { platform::system_platform().terminate_application(); };
  steps.exit = [](int status) {
    // _Exit runs no exit handlers or static destructors, so the log is flushed by hand. For the
    // same reason privacy mode needs its own step: the holder's destructor will not run.
    zel::log::flush_all();
    std::_Exit(status);
  };
  return steps;
}

// Taken by value so that the steps live in the coroutine frame across the waits.
boost::asio::awaitable<void> handle_close_request(CloseSteps steps) {
  zel::log::emit(zel::log::Level::Info, "dodudozari::ipc", __FILE__, __LINE__,
                 "Receive close message");
  steps.release_held_keys();
  if (steps.runs_as_server) steps.turn_off_privacy();
  if (steps.runs_as_main) {
    steps.remove_file(config::ipc_path(""));
    co_await ipc::sleep_seconds(1.5f);
    steps.relaunch(application_bundle_path());
    co_await ipc::sleep_seconds(0.3f);
    steps.terminate_application();
  }
  // Reached in every role, and by a main process if terminate_application returns.
  steps.exit(-1);
}

}  // namespace zel::requests
