// End-to-end tests of the real service binary's IPC endpoint: framing,
// peer check, instances, and clients that misbehave.
#include "transport/asio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "ipc/data_codec.h"
#include "ipc/ipc_connection.h"
#include "ipc/ipc_test_support.h"
#include "service_test_fixture.h"
#include "testing/unused_pid.h"

namespace zel::ipc {
namespace {

namespace asio = boost::asio;
using service_testing::Child;
using service_testing::read_file;
namespace fs = std::filesystem;

class ServiceTest : public service_testing::ServiceProcessTest {
 protected:
  static std::filesystem::path here() { return service_testing::build_dir(); }
};

TEST_F(ServiceTest, AnswersTheClientProgram) {
  Child c = spawn_service();
  ASSERT_TRUE(wait_ready(c));
  std::string out = client({R"({"t":"ClickTime","c":5})", R"({"c":2,"t":"MouseMoveTime"})",
                            R"({"t":"SystemInfo"})", R"({"t":"Options"})"});
  EXPECT_EQ(out.substr(0, out.find("{\"t\":\"SystemInfo\"")),
            "{\"t\":\"ClickTime\",\"c\":0}\n{\"t\":\"MouseMoveTime\",\"c\":0}\n");
  EXPECT_NE(out.find("\"c\":\"log_path: "), std::string::npos) << out;
  EXPECT_NE(out.find(", username: "), std::string::npos) << out;
  EXPECT_NE(out.find("{\"t\":\"Options\",\"c\":{"), std::string::npos) << out;
}

TEST_F(ServiceTest, RequestsWithoutARuleGetNoAnswer) {
  Child c = spawn_service();
  ASSERT_TRUE(wait_ready(c));
  // The first answer is that of the last request: the others went unanswered.
  std::string out =
      client({"--answers", "1", "--raw", R"({"t":"Test"})", "not json", "",
              R"({"t":"FS","c":{"t":"CancelWrite","c":{"id":7}}})",
              R"({"t":"Options","c":{"x":"y"},"t":"Options"})", R"({"t":"ClickTime","c":1})"});
  EXPECT_EQ(out, "{\"t\":\"ClickTime\",\"c\":0}\n");
}

TEST_F(ServiceTest, AClientFromAnotherDirectoryIsRefused) {
  Child c = spawn_service();
  ASSERT_TRUE(wait_ready(c));
  fs::path elsewhere = home_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::copy_file(here() / "service_ipc_client", elsewhere / "service_ipc_client");
  int status = 0;
  std::string out = client({R"({"t":"ClickTime","c":1})"}, &status, elsewhere);
  EXPECT_NE(status, 0);
  // Closed unread: the end of the stream or a reset, never an answer.
  EXPECT_EQ(out.find("{\"t\""), std::string::npos) << out;
  // Whether the close meets the client's send or its read is a race.
  EXPECT_TRUE(out.find("receive: ") != std::string::npos || out.find("send: ") != std::string::npos)
      << out;
  EXPECT_EQ(client({R"({"t":"ClickTime","c":1})"}), "{\"t\":\"ClickTime\",\"c\":0}\n");
}

// Runs a program as the user and group `id`, without supplementary groups.
std::vector<std::string> setpriv_args(unsigned id) {
  const std::string n = std::to_string(id);
  return {"--reuid=" + n, "--regid=" + n, "--clear-groups"};
}
std::string as_user(unsigned id) {
  std::string command = "/usr/bin/setpriv";
  for (const std::string& arg : setpriv_args(id)) command += " " + arg;
  return command;
}

// Why processes of other users cannot be started here; empty when they can.
std::string other_users_unavailable() {
  if (::geteuid() != 0) return "not root: no process can be started as another user";
  if (::access("/usr/bin/setpriv", X_OK) != 0) return "setpriv is not installed";
  if (std::system((as_user(65534) + " /bin/true").c_str()) != 0)
    return "setpriv cannot drop to another uid here";
  return {};
}

TEST_F(ServiceTest, OnlyRootAndTheServicesOwnUserAreServed) {
  if (auto why = other_users_unavailable(); !why.empty()) GTEST_SKIP() << why;
  constexpr unsigned kNobody = 65534;
  constexpr unsigned kOther = 65533;
  // A copy that every user can reach and run: the peer check looks at
  // executables, not at who may start them.
  const fs::path bin = home_ / "bin";
  fs::create_directories(bin);
  for (const char* program : {"service", "service_ipc_client"})
    fs::copy_file(here() / program, bin / program);
  for (const fs::path& dir : {home_, bin}) ::chmod(dir.c_str(), 0755);
  // The service run as nobody makes its files in this HOME (first, before
  // root's service makes directories there that nobody could not enter).
  ASSERT_EQ(::chown(home_.c_str(), kNobody, kNobody), 0);

  const std::string password = "Pw-only-for-its-own-user";
  const std::string set = encode_data(data::Config{{"permanent-password", password}});
  const std::string get = encode_data(data::Config{{"permanent-password", std::nullopt}});
  const std::string answer = encode_data(data::Config{{"permanent-password", password}});
  struct Client {
    std::string runner;
    std::optional<unsigned> refused_uid;
  };
  struct Case {
    const char* what;
    std::optional<unsigned> service_uid;  // none: root
    std::vector<Client> clients;
  } cases[] = {
      // (Root's executable is hidden from a service of another user here, so
      // root's clients pass only a service that may look at them.)
      {"service as nobody", kNobody, {{as_user(kNobody), std::nullopt}, {as_user(kOther), kOther}}},
      {"service as root", std::nullopt, {{"", std::nullopt}, {as_user(kNobody), kNobody}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    use_app_name("TellmoraE2e" + std::to_string(::getpid()) + "n" + std::to_string(counter_++));
    std::string own_runner;
    Child service;
    if (c.service_uid) {
      own_runner = as_user(*c.service_uid);
      std::vector<std::string> args = setpriv_args(*c.service_uid);
      args.push_back((bin / "service").string());
      service = spawn_service(args, "/usr/bin/setpriv");
    } else {
      service = spawn_service({}, bin / "service");
    }
    ASSERT_TRUE(wait_ready(service));
    int status = 0;
    // The service's own user sets the password; the answer read is that of
    // the ClickTime behind it, so the password is stored when it comes.
    EXPECT_EQ(
        client({"--answers", "1", set, R"({"t":"ClickTime","c":1})"}, &status, bin, own_runner),
        "{\"t\":\"ClickTime\",\"c\":0}\n");
    for (const Client& k : c.clients) {
      SCOPED_TRACE(k.runner);
      std::string out = client({get}, &status, bin, k.runner);
      if (!k.refused_uid) {
        EXPECT_EQ(out, answer + "\n");
        continue;
      }
      EXPECT_NE(status, 0);
      EXPECT_EQ(out.find("{\"t\""), std::string::npos) << out;
      const std::string log = service_log();
      const std::string head =
          "Refused IPC client: uid " + std::to_string(*k.refused_uid) + ", executable ";
      const auto at = log.find(head);
      ASSERT_NE(at, std::string::npos) << log;
      // A service of another user may not see the peer's executable.
      const std::string executable =
          log.substr(at + head.size(), log.find('\n', at) - at - head.size());
      EXPECT_THAT(executable, ::testing::AnyOf("\"" + (bin / "service_ipc_client").string() + "\"",
                                               std::string("unknown")));
      EXPECT_EQ(log.find(password), std::string::npos);
    }
    stop(service);
  }
}

TEST_F(ServiceTest, StartUpRemovesOnlyTheStoresLeftoverTemporaryFiles) {
  const fs::path dir = config_dir();
  fs::create_directories(dir);
  const std::string dead = zel::testing::unused_pid();
  auto temporary = [&](const std::string& file, int n) {
    return dir /
           (file + "." + dead + "_ThreadId(" + std::to_string(n) + ")_17000" + std::to_string(n));
  };
  const std::vector<fs::path> leftovers = {temporary(app_, 1), temporary(app_ + "2", 2),
                                           temporary(app_ + "_local", 3),
                                           temporary(app_ + "2.toml", 4)};  // of a backup
  const fs::path other = dir / (app_ + "2.notes");
  const fs::path outside = home_ / "outside.toml";
  const fs::path link = temporary(app_ + "2", 5);
  const fs::path subdir = temporary(app_ + "_hwcodec", 6);
  for (const fs::path& f : leftovers) std::ofstream(f) << "half a record";
  std::ofstream(other) << "notes";
  std::ofstream(outside) << "outside";
  std::ofstream(config_file("2")) << "nat_type = 1\n";
  ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
  fs::create_directories(subdir);

  Child c = spawn_service();
  ASSERT_TRUE(wait_ready(c));
  for (const fs::path& f : leftovers) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_EQ(read_file(other), "notes");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(outside), "outside");
  EXPECT_TRUE(fs::is_directory(subdir));
  EXPECT_EQ(read_file(config_file("2")), "nat_type = 1\n");
  EXPECT_NE(service_log().find("Removed 4 leftover temporary configuration files"),
            std::string::npos)
      << service_log();
}

TEST_F(ServiceTest, AStopSignalRemovesTheEndpointFilesStillItsOwn) {
  const struct {
    int sig;
    bool taken_over;
  } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGTERM, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(::strsignal(c.sig)) + (c.taken_over ? ", path taken over" : ""));
    use_app_name("TellmoraE2e" + std::to_string(::getpid()) + "n" + std::to_string(counter_++));
    Child service = spawn_service();
    ASSERT_TRUE(wait_ready(service));
    asio::io_context io;
    std::optional<asio::local::stream_protocol::acceptor> other;
    if (c.taken_over) {
      // Another instance took the path over: its own socket and pid file.
      ASSERT_EQ(::unlink(socket_.c_str()), 0);
      other.emplace(io, asio::local::stream_protocol::endpoint(socket_));
      std::ofstream(socket_ + ".pid") << ::getpid();
    }
    ASSERT_EQ(::kill(service.pid, c.sig), 0);
    EXPECT_EQ(wait_exit(service), -1);  // ended by the signal itself
    if (c.taken_over) {
      EXPECT_TRUE(fs::is_socket(socket_));
      EXPECT_EQ(read_pid_file(), std::to_string(::getpid()));
    } else {
      EXPECT_FALSE(fs::exists(socket_));
      EXPECT_FALSE(fs::exists(socket_ + ".pid"));
    }
    EXPECT_NE(service_log().find("Stopping on signal " + std::to_string(c.sig)), std::string::npos);
  }
}

TEST_F(ServiceTest, SurvivesBrokenFramesAndClients) {
  Child c = spawn_service();
  ASSERT_TRUE(wait_ready(c));
  asio::io_context io;
  auto raw = [&]() {
    asio::local::stream_protocol::socket s(io);
    s.connect(asio::local::stream_protocol::endpoint(socket_));
    return s;
  };
  const std::string click = testing::frame_of(R"({"t":"ClickTime","c":1})");
  {
    // Disconnects mid-frame.
    auto s = raw();
    testing::write_raw(s, click.substr(0, 4));
  }
  {
    // Announces the largest frame, sends a little of it and goes away.
    auto s = raw();
    testing::write_raw(s, std::string("\xFF\xFF\xFF\xFF", 4) + "{\"t\"");
  }
  // A split frame and a malformed one on a connection that is then answered.
  auto s = raw();
  testing::write_raw(s, testing::frame_of("{\"t\":"));
  testing::write_raw(s, click.substr(0, 3));
  testing::write_raw(s, click.substr(3));
  IpcConnection conn(std::move(s));
  auto answer = testing::run_to_end(io, conn.next_data());
  ASSERT_TRUE(answer && answer->has_value());
  EXPECT_EQ(encode_data(**answer), R"({"t":"ClickTime","c":0})");
  EXPECT_EQ(client({R"({"t":"ClickTime","c":1})"}), "{\"t\":\"ClickTime\",\"c\":0}\n");
}

TEST_F(ServiceTest, AThousandClientsAtOnceAreAllAnswered) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_max < 2200) GTEST_SKIP() << "descriptor limit too low";
  limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 2200);
  ::setrlimit(RLIMIT_NOFILE, &limit);  // the service inherits it
  Child c = spawn_service();
  ASSERT_TRUE(wait_ready(c));
  asio::io_context io;
  int answered = 0;
  std::string first_error;
  for (int i = 0; i < 1000; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto conn = co_await connect_with_timeout(20000, "_service");
          if (!conn) {
            if (first_error.empty()) first_error = conn.error().message;
            co_return;
          }
          (void)co_await conn->send_data(data::ClickTime{1});
          auto next = co_await conn->next_timeout(20000);
          if (next && next->has_value())
            ++answered;
          else if (first_error.empty())
            first_error = next ? "nothing" : next.error().message;
        },
        asio::detached);
  }
  io.run();
  EXPECT_EQ(answered, 1000) << first_error;
}

TEST_F(ServiceTest, ASecondInstanceLeavesTheFirstItsEndpoint) {
  Child first = spawn_service();
  ASSERT_TRUE(wait_ready(first));
  const std::string pid = read_pid_file();
  Child second = spawn_service();
  EXPECT_EQ(wait_exit(children_.back()), 0);
  EXPECT_EQ(read_pid_file(), pid);
  EXPECT_EQ(client({R"({"t":"ClickTime","c":1})"}), "{\"t\":\"ClickTime\",\"c\":0}\n");
  (void)second;
}

TEST_F(ServiceTest, AStalePidFileAndSocketAreTakenOver) {
  {
    std::ofstream stale(socket_);
    stale << "old";
  }
  // A live process of another name: this test.
  {
    std::ofstream pid(socket_ + ".pid");
    pid << ::getpid();
  }
  Child c = spawn_service();
  ASSERT_TRUE(wait_ready(c));
  EXPECT_EQ(client({R"({"t":"ClickTime","c":1})"}), "{\"t\":\"ClickTime\",\"c\":0}\n");
}

}  // namespace
}  // namespace zel::ipc
