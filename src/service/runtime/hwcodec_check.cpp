// Runs the codec check as a child process and follows it to its end on a worker thread. check()
// decides whether a check is due and claims the single run under the lock; run_checker() then
// spawns, polls, kills if necessary and reaps. All outside effects except the process calls go
// through the hooks, so they can be replaced one by one.
#define ZEL_LOG_TARGET "scrap::common::hwcodec"

#include "runtime/hwcodec_check.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "config/config.h"
#include "log/log.h"
#include "runtime/hwcodec_config.h"

extern char** environ;

namespace zel::runtime {
namespace {

namespace fs = std::filesystem;

// Gives for example "exit status: 3" or "signal: 9 (SIGKILL)"; a signal without a known
// abbreviation shows as "SIG?".
std::string status_text(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* name = sigabbrev_np(sig);
    return "signal: " + std::to_string(sig) + " (SIG" + (name ? name : "?") + ")";
  }
  return "wait status: " + std::to_string(status);
}

void sleep_through_signals(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);  // resumes after EINTR for what remains
}

}  // namespace

HwcodecChecker::HwcodecChecker(Hooks hooks) : hooks_(std::move(hooks)) {
  if (!hooks_.enable_hwcodec)
    hooks_.enable_hwcodec = [] { return config::get_option("enable-hwcodec"); };
  if (!hooks_.config_received) hooks_.config_received = [] { return hwcodec_config_received(); };
  if (!hooks_.executable)
    hooks_.executable = []() -> std::optional<fs::path> {
      std::error_code ec;
      fs::path exe = fs::read_symlink("/proc/self/exe", ec);
      if (ec) return std::nullopt;
      return exe;
    };
  if (!hooks_.sleep) hooks_.sleep = sleep_through_signals;
  if (!hooks_.start_worker)
    hooks_.start_worker = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
}

void HwcodecChecker::check() {
  // Both early returns come before the run is claimed, so a later call can still start the check
  // once the option changes.
  if (hooks_.enable_hwcodec() == "N") return;
  if (hooks_.config_received()) return;
  {
    std::lock_guard lock(lock_);
    if (used_) return;
    used_ = true;
  }
  // Called without the lock, so a hook that runs the work inline can use used() without a
  // deadlock. The worker keeps a bare this, so the checker must outlive it.
  hooks_.start_worker([this] { run_checker(); });
}

bool HwcodecChecker::used() const {
  std::lock_guard lock(lock_);
  return used_;
}

void HwcodecChecker::run_checker() {
  const auto exe = hooks_.executable();
  if (!exe || !exe->has_filename()) return;
  const std::string path = exe->string();
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(kCheckHwcodecArgument),
                  nullptr};
  pid_t child = -1;
  // A failed start ends quietly, and as the run is already claimed there is no second try.
  if (::posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ) != 0) return;

  std::optional<int> status;
  // Sleeps before each look, so a child that ends after 2.5 seconds is noticed at the third poll.
  // Setting status means the child is reaped and its pid must not be used again.
  for (int poll = 0; poll < kHwcodecPolls && !status; ++poll) {
    hooks_.sleep(std::chrono::seconds(1));
    int raw = 0;
    if (::waitpid(child, &raw, WNOHANG) == child) status = raw;
  }
  if (!status && ::kill(child, SIGKILL) != 0) ZLOG_DEBUG("dropped error: {}", std::strerror(errno));
  // Gives a killed child a moment to die, so that the non-blocking wait below can usually collect
  // it.
  hooks_.sleep(std::chrono::milliseconds(30));

  if (status) {
    ZLOG_INFO("Check hwcodec config, exit with: {}", status_text(*status));
    return;
  }
  int raw = 0;
  const pid_t polled = ::waitpid(child, &raw, WNOHANG);
  if (polled == child) {
    ZLOG_INFO("Check hwcodec config, exit with: {}", status_text(raw));
  } else if (polled < 0) {
    ZLOG_ERROR("Check hwcodec config, error attempting to wait: {}", std::strerror(errno));
  } else {
    ZLOG_INFO("Check hwcodec config, status not ready yet, let's really wait");
    pid_t waited;
    // Blocks until the child is reaped, so no zombie stays behind; a signal only restarts the
    // wait.
    while ((waited = ::waitpid(child, &raw, 0)) < 0 && errno == EINTR) {
    }
    if (waited == child)
      ZLOG_INFO("Check hwcodec config, wait result: Ok({})", status_text(raw));
    else
      ZLOG_INFO("Check hwcodec config, wait result: Err({})", std::strerror(errno));
  }
}

HwcodecChecker& hwcodec_checker() {
  static HwcodecChecker checker;
  return checker;
}

void check_hwcodec() { hwcodec_checker().check(); }

}  // namespace zel::runtime
