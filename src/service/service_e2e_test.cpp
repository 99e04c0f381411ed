// End-to-end tests of the real service binary: each test starts it with a
// temporary HOME and its own application name, waits for its pid file (an
// inotify event, no sleeping) and talks to it with the client program or
// with raw connections from this binary, which lives beside the service.
#include "transport/asio.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>

#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config_paths.h"
#include "ipc/app_name_seam.h"
#include "ipc/data_codec.h"
#include "ipc/ipc_connection.h"
#include "ipc/ipc_test_support.h"
#include "ipc/peer_check.h"

extern char** environ;

namespace zel::ipc {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

fs::path here() { return own_executable()->parent_path(); }

struct Child {
  pid_t pid = -1;
  int pidfd = -1;
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = "TellmoraE2e" + std::to_string(::getpid()) + "n" + std::to_string(counter_++);
    home_ = fs::temp_directory_path() / app_;
    fs::create_directories(home_);
    dir_ = "/tmp/" + app_;
    fs::create_directories(dir_);
    ::chmod(dir_.c_str(), 01777);
    socket_ = dir_ + "/ipc_service";
    config::set_app_name(app_);
  }
  void TearDown() override {
    for (Child& c : children_) stop(c);
    std::error_code ec;
    fs::remove_all(home_, ec);
    fs::remove_all(dir_, ec);
    config::set_app_name(std::string(config::kInitialAppName));
  }

  std::vector<std::string> env() {
    std::vector<std::string> vars = {"HOME=" + home_.string(),
                                     std::string(kTestAppNameEnv) + "=" + app_, "PATH=/usr/bin:/bin"};
    return vars;
  }

  Child spawn_service() {
    std::string bin = (here() / "service").string();
    std::vector<std::string> vars = env();
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    char* argv[] = {bin.data(), nullptr};
    Child c;
    EXPECT_EQ(::posix_spawn(&c.pid, bin.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    c.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, c.pid, 0));
    children_.push_back(c);
    return c;
  }

  // Waits for the pid file of the endpoint to be written, or the child to end.
  bool wait_ready(const Child& c) {
    int in = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(in, dir_.c_str(), IN_CLOSE_WRITE);
    bool ready = false;
    for (;;) {
      if (fs::exists(socket_ + ".pid") && read_pid_file() == std::to_string(c.pid)) {
        ready = true;
        break;
      }
      pollfd fds[2] = {{in, POLLIN, 0}, {c.pidfd, POLLIN, 0}};
      if (::poll(fds, 2, 20000) <= 0 || (fds[1].revents & POLLIN)) break;
      std::array<char, 4096> buf;
      (void)!::read(in, buf.data(), buf.size());
    }
    ::close(in);
    return ready;
  }

  // The exit status of a child that ends by itself.
  int wait_exit(Child& c) {
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    ::close(c.pidfd);
    c.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void stop(Child& c) {
    if (c.pid <= 0) return;
    ::kill(c.pid, SIGKILL);
    wait_exit(c);
  }

  std::string read_pid_file() {
    std::ifstream in(socket_ + ".pid");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Runs the client program (from `dir`) and gives its standard output.
  std::string client(const std::vector<std::string>& args, int* status = nullptr,
                     const fs::path& dir = {}) {
    std::string cmd;
    for (auto& v : env()) cmd += v + " ";
    cmd += "'" + ((dir.empty() ? here() : dir) / "service_ipc_client").string() + "' --timeout 20000";
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int rc = ::pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
  }

  static inline int counter_ = 0;
  std::string app_;
  fs::path home_;
  std::string dir_;
  std::string socket_;
  std::vector<Child> children_;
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
  std::string out = client({"--answers", "1", "--raw", R"({"t":"Test"})", "not json", "",
                            R"({"t":"FS","c":{"t":"CancelWrite","c":{"id":7}}})",
                            R"({"t":"Options","c":{"x":"y"},"t":"Options"})",
                            R"({"t":"ClickTime","c":1})"});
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
  EXPECT_NE(out.find("receive: "), std::string::npos) << out;
  EXPECT_EQ(client({R"({"t":"ClickTime","c":1})"}), "{\"t\":\"ClickTime\",\"c\":0}\n");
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
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      auto conn = co_await connect_with_timeout(20000, "_service");
      if (!conn) {
        if (first_error.empty()) first_error = conn.error().message;
        co_return;
      }
      (void)co_await conn->send_data(data::ClickTime{1});
      auto next = co_await conn->next_timeout(20000);
      if (next && next->has_value()) ++answered;
      else if (first_error.empty()) first_error = next ? "nothing" : next.error().message;
    }, asio::detached);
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
  { std::ofstream stale(socket_); stale << "old"; }
  // A live process of another name: this test.
  { std::ofstream pid(socket_ + ".pid"); pid << ::getpid(); }
  Child c = spawn_service();
  ASSERT_TRUE(wait_ready(c));
  EXPECT_EQ(client({R"({"t":"ClickTime","c":1})"}), "{\"t\":\"ClickTime\",\"c\":0}\n");
}

}  // namespace
}  // namespace zel::ipc
