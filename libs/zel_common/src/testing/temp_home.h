// Test helpers: a temporary HOME and a captured log.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "log/log.h"

namespace zel::testing {

// Points HOME at a fresh directory for the lifetime of the object.
class TempHome {
 public:
  TempHome() {
    char pattern[] = "/tmp/zel-home-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    if (const char* old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", dir_.c_str(), 1);
  }
  ~TempHome() {
    if (old_)
      ::setenv("HOME", old_->c_str(), 1);
    else
      ::unsetenv("HOME");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::optional<std::string> old_;
};

// Starts the process's log in a temporary directory (once per process) and
// reads back what was written since the last `take`.
class LogCapture {
 public:
  static LogCapture& instance() {
    static LogCapture capture;
    return capture;
  }
  std::string take() {
    handle_->flush();
    std::ifstream in(file_);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    std::string fresh = text.substr(std::min(consumed_, text.size()));
    consumed_ = text.size();
    return fresh;
  }

 private:
  LogCapture() {
    char pattern[] = "/tmp/zel-log-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    ::setenv(zel::log::kSpecEnv, "trace", 1);
    zel::log::init_log_in(dir_.string(), "test", false, handle_);
    file_ = dir_ / "test_rCURRENT.log";
  }
  std::filesystem::path dir_;
  std::filesystem::path file_;
  std::optional<zel::log::Handle> handle_;
  std::size_t consumed_ = 0;

 public:
  // At process exit; the log may still write, so only the files go.
  ~LogCapture() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
};

}  // namespace zel::testing
