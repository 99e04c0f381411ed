/*
 * Checks which close steps run, and in what order, for each role. Every action is replaced by one
 * that appends a line of text, so nothing is really removed, relaunched or ended, and the recorded
 * list is compared as a whole.
 */
#include "requests/close_request.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "config/config_paths.h"

namespace zel::requests {
namespace {

// The fake exit returns, so the coroutine runs to its end.
std::vector<std::string> run_close(bool server, bool main) {
  std::vector<std::string> steps_taken;
  CloseSteps steps;
  steps.runs_as_server = server;
  steps.runs_as_main = main;
  steps.release_held_keys = [&] { steps_taken.push_back("release keys"); };
  steps.turn_off_privacy = [&] { steps_taken.push_back("privacy off"); };
  steps.remove_file = [&](const std::string& p) { steps_taken.push_back("remove " + p); };
  steps.relaunch = [&](const std::string& b) { steps_taken.push_back("relaunch " + b); };
  steps.terminate_application = [&] { steps_taken.push_back("terminate"); };
  steps.exit = [&](int status) { steps_taken.push_back("exit " + std::to_string(status)); };
  boost::asio::io_context io;
  boost::asio::co_spawn(io, handle_close_request(std::move(steps)), boost::asio::detached);
  // Returns once the coroutine has finished, so the list is complete and the references captured
  // by the steps are still valid. The waits are real: the main role takes about 1.5 + 0.3 = 1.8
  // seconds.
  io.run();
  return steps_taken;
}

TEST(CloseRequest, StepsPerRole) {
  const std::string bundle = "/Applications/" + config::app_name() + ".app";
  EXPECT_EQ(run_close(true, false),
            (std::vector<std::string>{"release keys", "privacy off", "exit -1"}));
  EXPECT_EQ(run_close(false, true),
            (std::vector<std::string>{"release keys", "remove " + config::ipc_path(""),
                                      "relaunch " + bundle, "terminate", "exit -1"}));
  EXPECT_EQ(run_close(false, false), (std::vector<std::string>{"release keys", "exit -1"}));
}

}  // namespace
}  // namespace zel::requests
