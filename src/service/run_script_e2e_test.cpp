// End-to-end test of scripts/run: a stop by Ctrl-C or SIGTERM leaves no
// process, no endpoint file and no temporary directory of the host behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "service_test_fixture.h"

namespace zel::service_testing {
namespace {

class RunScript : public ServiceProcessTest {
 protected:
  void SetUp() override {
    ServiceProcessTest::SetUp();
    tmp_ = home_ / "tmp";
    fs::create_directories(tmp_);
  }
  // The host's shared directories go to TMPDIR; no display, so offscreen.
  std::vector<std::string> extra_env() const override {
    auto vars = ServiceProcessTest::extra_env();
    vars.push_back("TMPDIR=" + tmp_.string());
    vars.push_back("QT_QPA_PLATFORM=offscreen");
    return vars;
  }

  // Starts the script in a process group of its own, as a shell job would be.
  pid_t start_script(const std::string& preset) {
    std::vector<std::string> vars = env();
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {"/bin/bash", "scripts/run", preset};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, ZEL_SOURCE_DIR);
    posix_spawn_file_actions_addopen(&actions, 1, output().c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
  }

  std::vector<fs::path> host_dirs() const {
    std::vector<fs::path> dirs;
    for (const auto& entry : fs::directory_iterator(tmp_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("tellmora-local-") || name.starts_with("tellmora-peer-"))
        dirs.push_back(entry.path());
    }
    return dirs;
  }
  // Both shared directories made and the peer's sample file written.
  bool host_ready() const {
    const auto dirs = host_dirs();
    if (dirs.size() != 2) return false;
    for (const fs::path& dir : dirs)
      if (dir.filename().string().starts_with("tellmora-peer-") &&
          fs::exists(dir / "Documents/readme.txt"))
        return true;
    return false;
  }
  fs::path output() const { return home_ / "run.out"; }

  fs::path tmp_;
};

TEST_F(RunScript, CtrlCAndSigtermLeaveNothingBehind) {
  const fs::path build = ZEL_BINARY_DIR;
  const std::string preset = build.filename().string();
  std::error_code ec;
  if (!fs::equivalent(fs::path(ZEL_SOURCE_DIR) / "build" / preset, build, ec))
    GTEST_SKIP() << "the script runs build/<preset> of the source tree; this build is " << build;
  const bool with_host = fs::exists(build / "stand_ins/host/tellmora_host");

  const struct {
    const char* what;
    bool whole_group;  // Ctrl-C reaches every process of the terminal's job
    int sig;
  } cases[] = {{"Ctrl-C", true, SIGINT}, {"SIGTERM to the script", false, SIGTERM}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    use_app_name("TellmoraRun" + std::to_string(::getpid()) + "n" + std::to_string(counter_++));
    const pid_t script = start_script(preset);
    ASSERT_GT(script, 0);
    EXPECT_TRUE(wait_written(dir_, "ipc_service.pid")) << read_file(output());
    if (with_host) {
      EXPECT_TRUE(wait_until(tmp_, [&] { return host_ready(); })) << read_file(output());
    }

    ASSERT_EQ(::kill(c.whole_group ? -script : script, c.sig), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(script, &status, 0), script);
    // The script waits for what it started: nothing of its group is left.
    EXPECT_EQ(::kill(-script, 0), -1);
    EXPECT_EQ(errno, ESRCH) << read_file(output());
    EXPECT_FALSE(fs::exists(socket_));
    EXPECT_FALSE(fs::exists(socket_ + ".pid"));
    EXPECT_EQ(host_dirs(), std::vector<fs::path>{}) << read_file(output());
  }
}

}  // namespace
}  // namespace zel::service_testing
