// The hardware-codec check: the service starts its own executable with
// "--check-hwcodec-config", gives it about 30 seconds, kills it otherwise and
// logs how it ended. The findings arrive later as a `HwCodecConfig` request.
//
// At most one check per process; none while "enable-hwcodec" is "N" or once
// a configuration was received.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace zel::runtime {

inline constexpr const char* kCheckHwcodecArgument = "--check-hwcodec-config";
inline constexpr int kHwcodecPolls = 30;

class HwcodecChecker {
 public:
  struct Hooks {
    std::function<std::string()> enable_hwcodec;  // the option's value
    std::function<bool()> config_received;
    std::function<std::optional<std::filesystem::path>()> executable;
    std::function<void(std::chrono::milliseconds)> sleep;
    // Runs the worker; by default on a new detached thread.
    std::function<void(std::function<void()>)> start_worker;
  };

  // Hooks left empty take the process's real ones.
  explicit HwcodecChecker(Hooks hooks = {});

  // Request path: returns at once, never waits for the check.
  void check();
  // Worker body: start the child, poll, kill if needed, reap, log.
  void run_checker();

  bool used() const;

 private:
  Hooks hooks_;
  mutable std::mutex lock_;
  bool used_ = false;
};

// The process's checker.
HwcodecChecker& hwcodec_checker();
void check_hwcodec();

}  // namespace zel::runtime
