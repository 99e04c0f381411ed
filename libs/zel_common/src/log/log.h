// Process-wide log facility of the service.
//
// Every record carries a level, a target (module path) and, when the call has
// one, a source position. Before `init_log` has run, records go nowhere.
// Log calls are thread-safe. Never pass secrets to a log call.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A source file may define its own target (module path) as its first line,
// before any include; headers never do.
#ifndef ZEL_LOG_TARGET
#define ZEL_LOG_TARGET "service"
#endif

namespace zel::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

// "ERROR", "WARN", ...
std::string_view level_name(Level level);

// A default level plus per-target levels; the longest matching target prefix wins.
struct LevelSpec {
  Level default_level = Level::Debug;
  std::vector<std::pair<std::string, Level>> targets;

  // "debug,openssl=warn": comma-separated default level and target=level pairs.
  // Returns nothing when the text does not parse.
  static std::optional<LevelSpec> parse(std::string_view text);
  bool enabled(Level level, std::string_view target) const;
};

// The build's default: Debug, with the HTTP client, TLS and WebRTC libraries at Warn.
inline constexpr std::string_view kDefaultSpec =
    "debug,httplib=warn,openssl=warn,webrtc=warn,webrtc::sctp=warn";
// Environment variable that replaces the default level filter as a whole.
inline constexpr const char* kSpecEnv = "TELLMORA_LOG";

// Number of rotated files kept beside the current one.
inline constexpr int kRotatedFilesKept = 31;

// Handle of the started facility. The facility stays up for the rest of the
// process; the handle flushes on destruction.
class Handle {
 public:
  Handle() = default;
  ~Handle();
  Handle(Handle&&) = default;
  Handle& operator=(Handle&&) = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  explicit operator bool() const { return started_; }
  void flush() const;

 private:
  friend void init_log_in(const std::string&, std::string_view, bool, std::optional<Handle>&);
  bool started_ = false;
};

// Starts the facility once per process; later calls return at once.
// `buffered` selects buffered writes (flushed on Warn and above) over a flush
// per record. On failure `slot` is left empty and the process runs without a log.
void init_log(std::string_view name, bool buffered, std::optional<Handle>& slot);

// Same, with an explicit directory; for tests and tools.
void init_log_in(const std::string& directory, std::string_view base_name, bool buffered,
                 std::optional<Handle>& slot);

bool enabled(Level level, std::string_view target);
// Writes out what is buffered; for a process about to end without unwinding.
void flush_all();
void write(Level level, std::string_view target, const char* file, int line, std::string message);

// The line layout: "[time] LEVEL [file:line] message". `micros_since_epoch`
// is rendered in the local zone; a null file gives "<unnamed>" and line 0.
std::string format_line(long long micros_since_epoch, Level level, const char* file, int line,
                        std::string_view message);

template <typename... Args>
void emit(Level level, std::string_view target, const char* file, int line,
          fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level, target)) return;
  write(level, target, file, line, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace zel::log

#define ZLOG_AT(level, ...) ::zel::log::emit(level, ZEL_LOG_TARGET, __FILE__, __LINE__, __VA_ARGS__)
#define ZLOG_ERROR(...) ZLOG_AT(::zel::log::Level::Error, __VA_ARGS__)
#define ZLOG_WARN(...) ZLOG_AT(::zel::log::Level::Warn, __VA_ARGS__)
#define ZLOG_INFO(...) ZLOG_AT(::zel::log::Level::Info, __VA_ARGS__)
#define ZLOG_DEBUG(...) ZLOG_AT(::zel::log::Level::Debug, __VA_ARGS__)
#define ZLOG_TRACE(...) ZLOG_AT(::zel::log::Level::Trace, __VA_ARGS__)
