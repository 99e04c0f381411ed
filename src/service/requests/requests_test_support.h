// A handler under test on one end of a socket pair, a client on the other.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>

#include "config/config_testing.h"
#include "ipc/ipc_connection.h"
#include "requests/option_effects.h"
#include "requests/service_requests.h"
#include "runtime/hwcodec_config.h"
#include "testing/temp_home.h"

namespace zel::requests {

// Stands in for the process's actions: the callbacks count or record their calls, so a test can
// check what a request set off without running the real work.
struct RecordedActions {
  int latency_tests = 0;
  int hwcodec_checks = 0;
  std::vector<std::string> hwcodec_texts;
  std::vector<std::string> privacy_switches;
  std::vector<bool> nat_checks;  // the UDP allowance before each change
  int tls_resets = 0;

  // The callbacks capture `this`, so the record must stay in place for as long as the returned
  // actions are used. `close_steps` is left empty, so a `Close` request cannot be handled with
  // these actions.
  ServiceActions actions() {
    ServiceActions a;
    a.test_rendezvous_servers = [this] { ++latency_tests; };
    a.check_hwcodec = [this] { ++hwcodec_checks; };
    a.set_hwcodec_config = [this](std::string_view t) { hwcodec_texts.emplace_back(t); };
    a.switch_privacy_mode_impl = [this](std::string_view k) { privacy_switches.emplace_back(k); };
    // The real check, so the values in `nat_checks` follow the configuration the test has stored.
    a.udp_allowed = runtime::NatTypeTest::udp_allowed;
    a.maybe_test_nat_type = [this](bool before) { nat_checks.push_back(before); };
    a.reset_tls_cache = [this] { ++tls_resets; };
    return a;
  }
};

class HandlerFixture : public ::testing::Test {
 protected:
  // Resets the state that outlives a single test: the store, the voice device and the codec
  // findings. The last call empties the log capture.
  void SetUp() override {
    config::reset_config_store_for_tests();
    reset_voice_call_input_device_for_tests();
    runtime::reset_hwcodec_config_for_testing();
    log();
  }
  void TearDown() override { config::reset_config_store_for_tests(); }

  // Hands `request` to the handler, then asks for the click time, so any
  // reply the request caused arrives first.
  std::vector<ipc::Data> exchange(ipc::Data request) {
    boost::asio::io_context io;
    ipc::UnixSocket a(io), b(io);
    boost::asio::local::connect_pair(a, b);
    ipc::IpcConnection server(std::move(a)), client(std::move(b));
    ServiceActions handler_actions = recorded.actions();
    std::vector<ipc::Data> replies;
    // The lambda captures locals by reference. That holds because `io.run()` below returns before
    // they go out of scope.
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          // Both requests are handled before the client reads, so the replies wait in the socket
          // meanwhile.
          co_await handle_service_request(handler_actions, std::move(request), server);
          co_await handle_service_request(handler_actions, ipc::data::ClickTime{}, server);
          for (;;) {
            auto next = co_await client.next_timeout(1000);
            // Stops on an error, or when nothing arrives within the 1000 ms wait.
            if (!next || !*next) break;
            replies.push_back(std::move(**next));
            if (std::holds_alternative<ipc::data::ClickTime>(replies.back())) break;
          }
        },
        boost::asio::detached);
    io.run();
    EXPECT_FALSE(replies.empty());
    if (!replies.empty()) replies.pop_back();  // the click time
    return replies;
  }

  std::string log() { return testing::LogCapture::instance().take(); }

  testing::TempHome home;
  RecordedActions recorded;
};

}  // namespace zel::requests
