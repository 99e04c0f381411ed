/*
 * Runs fetch_socks_ws against a fake main endpoint on the same io_context and compares both the
 * returned pair and what config holds afterwards. The fetch helper opens the listener first, then
 * runs the accept loop and the client together until the client is done. Each case gets its own
 * app name and a reset config store, so stored values do not carry over.
 */
#include "requests/socks_fetch.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <unistd.h>

#include <filesystem>

#include "config/config_paths.h"
#include "config/config_testing.h"
#include "ipc/ipc_server.h"
#include "testing/temp_home.h"

namespace zel::requests {
namespace {

namespace asio = boost::asio;
namespace data = ipc::data;

// A main endpoint that answers every message with `answer`, or closes the
// connection when there is none.
struct FakeMainEndpoint {
  std::optional<ipc::Data> answer;

  asio::awaitable<void> serve(ipc::IpcConnection connection) {
    // One message per connection is read; returning ends the coroutine and with it the connection
    // it owns.
    auto next = co_await connection.next_data();
    if (!next || !answer) co_return;
    const ipc::Data reply = *answer;
    (void)co_await connection.send_data(reply);
  }
};

class SocksFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    config::set_app_name("TellmoraFetch" + std::to_string(::getpid()) + "n" +
                         std::to_string(counter_++));
    config::reset_config_store_for_tests();
  }
  void TearDown() override {
    // The path is asked for before the app name is put back, while the test's own name is still in
    // force.
    const std::string path = config::ipc_path("_fetch");
    ::unlink(path.c_str());
    ::unlink((path + ".pid").c_str());
    ::rmdir(std::filesystem::path(path).parent_path().c_str());
    config::reset_config_store_for_tests();
    config::set_app_name(std::string(config::kInitialAppName));
  }

  // Runs the fetch against the fake endpoint (or none) and gives its result.
  SocksWsPair fetch(FakeMainEndpoint* endpoint) {
    asio::io_context io;
    if (endpoint) {
      bool other = false;
      std::optional<ipc::Listener> listener;
      asio::co_spawn(io, ipc::open_ipc_listener("_fetch", other),
                     [&](std::exception_ptr, ipc::Result<ipc::Listener> opened) {
                       if (opened) listener.emplace(std::move(*opened));
                     });
      // This run ends once the listener coroutine has finished and no work is left. The context
      // then counts as stopped, and without restart() the next run would return at once.
      io.run();
      io.restart();
      EXPECT_TRUE(listener);
      asio::co_spawn(io,
                     ipc::accept_loop(std::move(*listener), "_fetch",
                                      [endpoint](ipc::IpcConnection c, std::string) {
                                        return endpoint->serve(std::move(c));
                                      }),
                     asio::detached);
    }
    std::optional<SocksWsPair> result;
    asio::co_spawn(io, fetch_socks_ws("_fetch"), [&](std::exception_ptr, SocksWsPair pair) {
      result = std::move(pair);
      // Ends run() even while the accept loop still waits for clients.
      io.stop();
    });
    io.run();
    return result.value_or(SocksWsPair{});
  }

  static inline int counter_ = 0;
  testing::TempHome home;
};

TEST_F(SocksFetch, StoresWhatTheMainEndpointAnswersAndKeepsLocalValuesOtherwise) {
  const config::Socks5Server local{"127.0.0.1:1080", "local-user", "local-pw"};
  const config::Socks5Server remote{"127.0.0.1:3128", "", ""};
  struct Case {
    const char* what;
    std::optional<ipc::Data> answer;
    bool endpoint;
    SocksWsPair expected;
  } cases[] = {
      {"answered", data::SocksWs{std::pair(std::optional(remote), "Y")}, true, {remote, "Y"}},
      {"answered without settings",
       data::SocksWs{std::pair(std::optional<config::Socks5Server>(), "")},
       true,
       {std::nullopt, ""}},
      {"answer without content", data::SocksWs{}, true, {local, "N"}},
      {"another variant", data::ClickTime{0}, true, {local, "N"}},
      {"closed without an answer", std::nullopt, true, {local, "N"}},
      {"no endpoint", std::nullopt, false, {local, "N"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The local values differ from the answers, so a case shows whether config was overwritten;
    // "answered without settings" expects the proxy to be cleared, not left alone.
    config::set_socks(local);
    config::set_option("allow-websocket", "N");
    FakeMainEndpoint endpoint{c.answer};
    EXPECT_EQ(fetch(c.endpoint ? &endpoint : nullptr), c.expected);
    EXPECT_EQ(config::get_socks(), c.expected.first);
    EXPECT_EQ(config::get_option("allow-websocket"), c.expected.second);
    // The framework runs these once per test, so the loop repeats them between cases; the final
    // TearDown follows the last SetUp here.
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace zel::requests
