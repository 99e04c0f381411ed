// The "Close" request: release held keys, leave privacy mode in the server
// process, let a main process make room for a fresh copy of itself, exit.
#pragma once

#include "transport/asio.h"

#include <functional>
#include <string>

namespace zel::requests {

struct CloseSteps {
  bool runs_as_server = false;
  bool runs_as_main = false;
  std::function<void()> release_held_keys;  // fix_key_down_timeout_at_exit
  std::function<void()> turn_off_privacy;   // connection 0, errors dropped
  std::function<void(const std::string&)> remove_file;
  std::function<void(const std::string& bundle)> relaunch;
  std::function<void()> terminate_application;
  std::function<void(int status)> exit;
};

// The process's own steps.
CloseSteps process_close_steps();

// "/Applications/<APP_NAME>.app".
std::string application_bundle_path();

// Never returns when `steps.exit` ends the process.
boost::asio::awaitable<void> handle_close_request(CloseSteps steps);

}  // namespace zel::requests
