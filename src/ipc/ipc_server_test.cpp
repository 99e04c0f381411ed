/*
 * Checks pid parsing, the rule for which peers are served, and the opening of the service endpoint
 * against real files and a real socket. The fixture gives a test its own application name before
 * it asks for the socket path, and takes the files away afterwards. Its io_context moves only
 * while run_to_end drives it, so server and client coroutines take turns on one thread.
 */
#include "transport/asio.h"

#include "ipc/ipc_server.h"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "config/config_paths.h"
#include "ipc/data_codec.h"
#include "ipc/ipc_test_support.h"
#include "ipc/peer_check.h"

namespace zel::ipc {
namespace {

namespace asio = boost::asio;
using testing::run_to_end;

// Answers `ClickTime` with 0 and passes over everything else.
asio::awaitable<void> answer_click_time(IpcConnection connection, std::string) {
  // An error from next_data ends the loop. A successful result may still hold no message, so that
  // is tested before the variant is looked into.
  for (;;) {
    auto next = co_await connection.next_data();
    if (!next) co_return;
    if (*next && std::holds_alternative<data::ClickTime>(**next))
      (void)co_await connection.send_data(data::ClickTime{0});
  }
}

// Zero is the answer for refused text, so "0" cannot be told from a failure. A leading plus
// passes, a line end does not. The largest 64-bit number is kept, and one more gives 0 instead of
// wrapping.
TEST(IpcPidFile, ParsesOnlyPlainNumbers) {
  struct Case {
    const char* text;
    std::uint64_t pid;
  } cases[] = {{"123", 123},
               {"+123", 123},
               {"123\n", 0},
               {"", 0},
               {"+", 0},
               {"-1", 0},
               {" 1", 0},
               {"0", 0},
               {"18446744073709551615", 18446744073709551615u},
               {"18446744073709551616", 0},
               {"12a", 0}};
  for (const Case& c : cases) EXPECT_EQ(parse_pid(c.text), c.pid) << c.text;
}

// User and directory must both fit, and an unknown value on either side refuses the peer. The
// direct parent counts: /opt/tm/sub/client has the parent /opt/tm/sub, not /opt/tm.
TEST(IpcPeerCheck, ServesOnlyRootOrOurOwnUserRunningAProgramBesideOurs) {
  const std::filesystem::path own = "/opt/tm/service";
  struct Case {
    const char* what;
    std::optional<std::uint32_t> uid;
    std::optional<std::filesystem::path> exe;
    std::optional<std::filesystem::path> own_exe;
    bool served;
  } cases[] = {
      {"our user, beside us", 501, "/opt/tm/client", own, true},
      {"root, beside us", 0, "/opt/tm/client", own, true},
      {"another user, beside us", 65534, "/opt/tm/client", own, false},
      {"uid unknown", std::nullopt, "/opt/tm/client", own, false},
      {"our user, elsewhere", 501, "/home/x/client", own, false},
      {"our user, in a directory below ours", 501, "/opt/tm/sub/client", own, false},
      {"executable unknown", 501, std::nullopt, own, false},
      {"our own executable unknown", 501, "/opt/tm/client", std::nullopt, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(client_allowed(PeerCredentials{c.uid, c.exe}, 501, c.own_exe), c.served) << c.what;
}

class IpcServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test runs apart, the counter keeps tests of one run apart.
    config::set_app_name("TellmoraUnit" + std::to_string(::getpid()) + "x" +
                         std::to_string(counter_++));
    path_ = config::ipc_path("_service");
  }
  // The files go first because rmdir removes only an empty directory.
  void TearDown() override {
    ::unlink(path_.c_str());
    ::unlink((path_ + ".pid").c_str());
    ::rmdir(std::filesystem::path(path_).parent_path().c_str());
    config::set_app_name(std::string(config::kInitialAppName));
  }
  Result<Listener> open(bool& other) {
    return run_to_end(io_, open_ipc_listener("_service", other));
  }
  std::string pid_text() {
    std::ifstream in(path_ + ".pid");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Static, because gtest builds a new fixture object for each test and a plain member would start
  // at 0 again.
  static inline int counter_ = 0;
  asio::io_context io_;
  std::string path_;
};

TEST_F(IpcServerTest, OpensTheEndpointWithItsFilesAndServesSameDirectoryPeers) {
  // Starts as true, so the false expected below must have been written by the call.
  bool other = true;
  auto listener = open(other);
  ASSERT_TRUE(listener) << listener.error().message;
  EXPECT_FALSE(other);
  struct stat st {};
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0777u);
  ASSERT_EQ(::lstat((path_ + ".pid").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(pid_text(), std::to_string(::getpid()));

  // The detached loop gets its turns while run_to_end below drives the same context.
  asio::co_spawn(io_, accept_loop(std::move(*listener), "_service", answer_click_time),
                 asio::detached);
  // This test binary is its own peer: same directory, so it is served.
  auto answer = run_to_end(io_, [&]() -> asio::awaitable<std::string> {
    auto conn = co_await connect_with_timeout(1000, "_service");
    // Failures come back as text, since the ASSERT macros use a plain return, which a coroutine
    // does not allow.
    if (!conn) co_return "connect: " + conn.error().message;
    (void)co_await conn->send_frame(
        std::span(reinterpret_cast<const std::uint8_t*>("nonsense"), 8));
    (void)co_await conn->send_data(data::Test{});
    (void)co_await conn->send_data(data::ClickTime{9});
    // The reply carries 0 where 9 was sent, so it is the server's own, and the two frames before
    // it did not end the connection.
    auto next = co_await conn->next_data();
    if (!next) co_return "next: " + next.error().message;
    co_return next->has_value() ? encode_data(**next) : "nothing";
  }());
  EXPECT_EQ(answer, R"({"t":"ClickTime","c":0})");
}

// The first listener stays in scope during the second open; without it this would be a stale
// endpoint.
TEST_F(IpcServerTest, ALiveInstanceKeepsTheEndpoint) {
  bool other = false;
  auto first = open(other);
  ASSERT_TRUE(first);
  // The pid file names this very process, and its endpoint answers.
  auto second = open(other);
  EXPECT_FALSE(second);
  EXPECT_TRUE(other);
  EXPECT_EQ(pid_text(), std::to_string(::getpid()));
}

TEST_F(IpcServerTest, StaleFilesAreReplaced) {
  struct Case {
    const char* what;
    std::string pid;
  } cases[] = {{"own pid, nobody listening", std::to_string(::getpid())},
               {"line end after the number", "1\n"},
               {"process of another name", "1"},
               {"not a number", "abc"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(path_.c_str());
    {
      // A plain file stands in for the leftover. The unlink before it matters because a socket
      // node cannot be opened as a stream.
      std::ofstream stale(path_);
      stale << "old";
    }
    {
      std::ofstream pid(path_ + ".pid");
      pid << c.pid;
    }
    bool other = true;
    auto listener = open(other);
    ASSERT_TRUE(listener) << listener.error().message;
    EXPECT_FALSE(other);
    EXPECT_EQ(pid_text(), std::to_string(::getpid()));
  }
}

TEST_F(IpcServerTest, PidFileIsNeverWrittenThroughALink) {
  std::string target = path_ + ".target";
  {
    std::ofstream t(target);
    t << "keep";
  }
  ASSERT_EQ(::symlink(target.c_str(), (path_ + ".pid").c_str()), 0);
  bool other = false;
  auto listener = open(other);
  ASSERT_TRUE(listener);
  // Reads the link's target by its own name, so a write that had followed the link would show
  // here.
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
  ::unlink(target.c_str());
}

}  // namespace
}  // namespace zel::ipc
