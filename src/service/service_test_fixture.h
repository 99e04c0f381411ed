// Runs the real service binary for end-to-end tests: a temporary HOME and an
// application name of the test's own, start-up watched through the pid file
// (an inotify event, no sleeping), and the client program built beside it.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_paths.h"
#include "ipc/app_name_seam.h"
#include "ipc/data_codec.h"
#include "ipc/peer_check.h"

namespace zel::service_testing {

namespace fs = std::filesystem;

inline fs::path build_dir() { return ipc::own_executable()->parent_path(); }

struct Child {
  pid_t pid = -1;
  int pidfd = -1;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ServiceProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("TellmoraHome" + std::to_string(::getpid()) + "n" + std::to_string(counter_));
    fs::create_directories(home_);
    use_app_name("TellmoraE2e" + std::to_string(::getpid()) + "n" + std::to_string(counter_++));
  }
  void TearDown() override {
    for (Child& c : children_) stop(c);
    std::error_code ec;
    fs::remove_all(home_, ec);
    for (const auto& dir : socket_dirs_) fs::remove_all(dir, ec);
    config::set_app_name(std::string(config::kInitialAppName));
  }

  // The name the next service runs under; its endpoint directory is made here.
  void use_app_name(const std::string& name) {
    app_ = name;
    dir_ = "/tmp/" + app_;
    fs::create_directories(dir_);
    ::chmod(dir_.c_str(), 01777);
    socket_dirs_.push_back(dir_);
    socket_ = dir_ + "/ipc_service";
    config::set_app_name(app_);
  }

  // The client always names the endpoint; the service only unless the
  // test lets a custom-client file name it.
  std::vector<std::string> env(bool for_client = false) const {
    std::vector<std::string> vars = {"HOME=" + home_.string(), "PATH=/usr/bin:/bin"};
    if (app_name_from_env_ || for_client)
      vars.push_back(std::string(ipc::kTestAppNameEnv) + "=" + app_);
    for (auto& extra : extra_env()) vars.push_back(std::move(extra));
    return vars;
  }
  // More variables for the service and the client; by default the STUN
  // servers point at a closed loopback port, so nothing leaves the machine.
  virtual std::vector<std::string> extra_env() const { return {"ZEL_STUN_SERVERS=[::1]:9"}; }

  Child spawn_service(const std::vector<std::string>& args = {}, fs::path binary = {}) {
    std::string bin = (binary.empty() ? build_dir() / "service" : binary).string();
    std::vector<std::string> vars = env();
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = {bin};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    Child c;
    EXPECT_EQ(::posix_spawn(&c.pid, bin.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    c.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, c.pid, 0));
    children_.push_back(c);
    return c;
  }

  // Waits for the pid file of the endpoint to name `c`, or for `c` to end.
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

  // Checks `done` after every change in `dir` (at most 20 s in all).
  template <typename Done>
  static bool wait_until(const fs::path& dir, Done done) {
    fs::create_directories(dir);
    int in = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(in, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool ok = done();
    while (!ok && std::chrono::steady_clock::now() < deadline) {
      pollfd fds[1] = {{in, POLLIN, 0}};
      // A change may land between the check and the watch: look again now and then.
      if (::poll(fds, 1, 200) > 0) {
        std::array<char, 4096> buf;
        (void)!::read(in, buf.data(), buf.size());
      }
      ok = done();
    }
    ::close(in);
    return ok;
  }

  // Waits until `file` exists in `dir` (at most 20 s).
  static bool wait_written(const fs::path& dir, const std::string& file) {
    return wait_until(dir, [&] { return fs::exists(dir / file); });
  }

  // The exit status of a child that ends by itself; -1 when a signal ended it.
  int wait_exit(Child& c) {
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    ::close(c.pidfd);
    c.pid = -1;
    for (Child& kept : children_)
      if (kept.pidfd == c.pidfd) kept.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void stop(Child& c) {
    if (c.pid <= 0) return;
    ::kill(c.pid, SIGKILL);
    wait_exit(c);
  }

  std::string read_pid_file() { return read_file(socket_ + ".pid"); }

  // Runs the client program (from `dir`, behind the command `runner` when
  // one is given) and gives its standard output and error, one answer per line.
  std::string client(const std::vector<std::string>& args, int* status = nullptr,
                     const fs::path& dir = {}, const std::string& runner = {}) {
    std::string cmd;
    for (auto& v : env(true)) cmd += v + " ";
    if (!runner.empty()) cmd += runner + " ";
    cmd += "'" + ((dir.empty() ? build_dir() : dir) / "service_ipc_client").string() +
           "' --timeout 20000";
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

  // The answer lines of `client`.
  std::vector<std::string> ask(const std::vector<std::string>& args, const fs::path& dir = {}) {
    std::vector<std::string> lines;
    std::istringstream in(client(args, nullptr, dir));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Sends the requests in order on one connection and reads `answers` replies.
  std::vector<ipc::Data> exchange(const std::vector<ipc::Data>& requests, std::size_t answers,
                                  const fs::path& dir = {}) {
    std::vector<std::string> args = {"--answers", std::to_string(answers)};
    for (const ipc::Data& r : requests) args.push_back(ipc::encode_data(r));
    std::vector<ipc::Data> out;
    for (const std::string& line : ask(args, dir)) {
      auto decoded = ipc::decode_data(line);
      if (decoded)
        out.push_back(std::move(*decoded));
      else
        ADD_FAILURE() << "not an answer: " << line;
    }
    return out;
  }
  // The one reply of a request that asks for a value.
  ipc::Data one(const ipc::Data& request, const fs::path& dir = {}) {
    auto answers = exchange({request}, 1, dir);
    return answers.size() == 1 ? answers[0] : ipc::Data(ipc::data::Empty{});
  }
  // A request that gets no reply: the reply read is that of the ClickTime behind it.
  void tell(const ipc::Data& request) {
    auto answers = exchange({request, ipc::data::ClickTime{1}}, 1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], ipc::Data(ipc::data::ClickTime{0})) << ipc::encode_data(request);
  }
  std::string config_get(const std::string& name) {
    auto answer = one(ipc::data::Config{{name, std::nullopt}});
    auto* cfg = std::get_if<ipc::data::Config>(&answer);
    if (!cfg || cfg->value.first != name) return "<no answer>";
    return cfg->value.second.value_or("<absent>");
  }
  // The service's files, as its `SystemInfo` answer names them.
  fs::path config_dir() {
    return home_ / "Library/Preferences" / (std::string(config::kOrg) + "." + app_);
  }
  fs::path log_dir() { return home_ / "Library/Logs" / app_; }
  fs::path config_file(const std::string& suffix) {
    return config_dir() / (app_ + suffix + ".toml");
  }
  std::string service_log() { return read_file(log_dir() / "service" / "service_rCURRENT.log"); }

  static inline int counter_ = 0;
  bool app_name_from_env_ = true;
  std::string app_;
  fs::path home_;
  std::string dir_;
  std::string socket_;
  std::vector<std::string> socket_dirs_;
  std::vector<Child> children_;
};

}  // namespace zel::service_testing
