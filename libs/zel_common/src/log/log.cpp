/*
 * Filters log records by level and target and appends them to a file that is rotated by size.
 * start() does its work once: it reads the level filter, builds the sink and the logger, and sets
 * `started` last; enabled(), write() and flush_all() check that flag before they use the rest. A
 * record passes from write() through the spdlog logger to RotatingSink::sink_it_(), which formats
 * the line and appends it. The base sink holds its mutex around sink_it_() and flush_(), so the
 * file state needs no lock of its own.
 */
#include "log/log.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "config/config_paths.h"

namespace zel::log {
namespace {

namespace fs = std::filesystem;

// Rotate the current file once it passes this size.
constexpr std::uintmax_t kRotateBytes = 16u << 20;

// Upper and lower case are treated alike. The lambda takes unsigned char because tolower() is
// undefined for negative values.
std::optional<Level> parse_level(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "error") return Level::Error;
  if (lower == "warn") return Level::Warn;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Error:
      return spdlog::level::err;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Info:
      return spdlog::level::info;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Trace:
      return spdlog::level::trace;
  }
  return spdlog::level::trace;
}

// The sink sees only spdlog's level, so it is mapped back to choose the name in the line;
// critical, which to_spdlog() never yields, counts as Error.
Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::err:
    case spdlog::level::critical:
      return Level::Error;
    case spdlog::level::warn:
      return Level::Warn;
    case spdlog::level::info:
      return Level::Info;
    case spdlog::level::debug:
      return Level::Debug;
    default:
      return Level::Trace;
  }
}

// Writes "<base>_rCURRENT.log"; on rotation the current file is renamed to
// "<base>_r<timestamp>.log" and only the newest rotated files are kept.
class RotatingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Throws when the directory or the file cannot be created; start() catches that and leaves the
  // log off.
  RotatingSink(fs::path directory, std::string base, bool buffered)
      : directory_(std::move(directory)), base_(std::move(base)), buffered_(buffered) {
    fs::create_directories(directory_);
    open();
  }
  ~RotatingSink() override {
    if (file_) std::fclose(file_);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(msg.time.time_since_epoch()).count();
    std::string line = format_line(micros, from_spdlog(msg.level),
                                   msg.source.empty() ? nullptr : msg.source.filename,
                                   msg.source.empty() ? 0 : msg.source.line,
                                   std::string_view(msg.payload.data(), msg.payload.size()));
    line.push_back('\n');
    // Checked before writing, so the line that would pass the limit of 16 MiB goes into the new
    // file. The test for written_ > 0 keeps a single oversized line from rotating an empty file.
    if (written_ + line.size() > kRotateBytes && written_ > 0) rotate();
    if (!file_) return;
    std::fwrite(line.data(), 1, line.size(), file_);
    written_ += line.size();
    // Even in buffered mode a warning or an error reaches the file at once, together with the
    // lines waiting before it.
    if (!buffered_ || msg.level >= spdlog::level::warn) std::fflush(file_);
  }
  void flush_() override {
    if (file_) std::fflush(file_);
  }

 private:
  fs::path current_path() const { return directory_ / (base_ + "_rCURRENT.log"); }

  // Append mode lets a restarted process continue the current file, and written_ starts from the
  // size already there so that the limit counts earlier content too.
  void open() {
    file_ = std::fopen(current_path().c_str(), "ab");
    if (!file_) throw std::system_error(errno, std::generic_category(), "open log file");
    std::error_code ec;
    written_ = fs::file_size(current_path(), ec);
    // On failure file_size() returns the largest possible value, which must not enter the size
    // check.
    if (ec) written_ = 0;
  }

  void rotate() {
    std::fclose(file_);
    file_ = nullptr;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    fs::path target = directory_ / (base_ + "_r" + stamp + ".log");
    // A second rotation within the same second would find the name taken, and the rename would
    // replace that file; a counter gives ".1", ".2" and so on instead.
    for (int n = 1; fs::exists(target); ++n)
      target = directory_ / (base_ + "_r" + stamp + "." + std::to_string(n) + ".log");
    std::error_code ec;
    // If the rename fails, open() continues the old file at its full size, and a later record
    // tries the rotation again.
    fs::rename(current_path(), target, ec);
    prune();
    try {
      open();
    } catch (const std::exception&) {
      file_ = nullptr;
    }
  }

  void prune() {
    std::vector<fs::path> rotated;
    std::error_code ec;
    const std::string prefix = base_ + "_r";
    for (const auto& entry : fs::directory_iterator(directory_, ec)) {
      const std::string name = entry.path().filename().string();
      // The current file also begins with the "_r" prefix, so it has to be excluded by its full
      // name.
      if (name.starts_with(prefix) && name.ends_with(".log") && name != base_ + "_rCURRENT.log")
        rotated.push_back(entry.path());
    }
    if (rotated.size() <= static_cast<std::size_t>(kRotatedFilesKept)) return;
    // Timestamped names sort by age.
    std::sort(rotated.begin(), rotated.end());
    // With 33 rotated files and 31 to keep, i takes the values 0 and 1, so the two that sort first
    // are removed.
    for (std::size_t i = 0; i + kRotatedFilesKept < rotated.size(); ++i) fs::remove(rotated[i], ec);
  }

  fs::path directory_;
  std::string base_;
  bool buffered_;
  std::FILE* file_ = nullptr;
  std::uintmax_t written_ = 0;
};

// spec and logger are plain fields written once inside start(). `started` is stored with release
// after them, so a thread that reads it as true with acquire sees both complete.
struct Facility {
  std::once_flag once;
  std::atomic<bool> started{false};
  LevelSpec spec;
  std::shared_ptr<spdlog::logger> logger;
};

Facility& facility() {
  static Facility f;
  return f;
}

// A variable that does not parse is ignored in favour of the default. One that is set but empty
// does parse, and leaves only errors enabled. The last line relies on kDefaultSpec being valid, so
// check it when editing that constant.
LevelSpec spec_from_environment() {
  if (const char* env = std::getenv(kSpecEnv)) {
    if (auto parsed = LevelSpec::parse(env)) return *parsed;
  }
  return *LevelSpec::parse(kDefaultSpec);
}

// The link names the running program on Linux; stem() drops the directory and the last extension.
// "service" stands in when the link cannot be read.
std::string executable_base_name() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return "service";
  return exe.stem().string();
}

void start(const std::string& directory, std::string_view base_name, bool buffered,
           std::optional<Handle>& slot, Handle handle) {
  auto& f = facility();
  // A failure caught below still counts as the one run, so later calls do not try again and leave
  // their slot untouched.
  std::call_once(f.once, [&] {
    f.spec = spec_from_environment();
    try {
      auto sink = std::make_shared<RotatingSink>(directory, std::string(base_name), buffered);
      f.logger = std::make_shared<spdlog::logger>("zel", std::move(sink));
      // The logger lets every level through because enabled() does the filtering, which depends on
      // the target as well.
      f.logger->set_level(spdlog::level::trace);
      f.logger->flush_on(buffered ? spdlog::level::warn : spdlog::level::trace);
      f.started.store(true, std::memory_order_release);
      slot.emplace(std::move(handle));
    } catch (const std::exception&) {
      // Without a log the process goes on; nothing to report it to.
      f.logger.reset();
    }
  });
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "TRACE";
}

// Reads "debug,openssl=warn" as default Debug plus a limit for openssl. An item without "=" is
// first tried as a level and otherwise taken as a target, so a misspelt level becomes a target
// name.
std::optional<LevelSpec> LevelSpec::parse(std::string_view text) {
  LevelSpec spec;
  bool have_default = false;
  while (!text.empty()) {
    const auto comma = text.find(',');
    std::string_view item = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (item.empty()) continue;
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      auto level = parse_level(item);
      if (!level) {
        // A bare target name enables everything for it.
        spec.targets.emplace_back(std::string(item), Level::Trace);
        continue;
      }
      // Two default levels, as in "info,debug", make the whole text invalid.
      if (have_default) return std::nullopt;
      spec.default_level = *level;
      have_default = true;
      continue;
    }
    std::string_view target = trim(item.substr(0, eq));
    auto level = parse_level(trim(item.substr(eq + 1)));
    // A missing target or an unknown level, as in "=warn" or "openssl=loud", rejects the whole
    // text and not just this item.
    if (target.empty() || !level) return std::nullopt;
    spec.targets.emplace_back(std::string(target), *level);
  }
  // Naming targets alone silences the rest down to errors: "openssl=warn" does not keep the Debug
  // that the struct starts with.
  if (!have_default) spec.default_level = Level::Error;
  return spec;
}

// For target "webrtc::sctp::x" both "webrtc" and "webrtc::sctp" match, and the longer one decides.
// Prefixes are compared as plain text, without regard to "::" borders, and of two equal ones the
// first wins.
bool LevelSpec::enabled(Level level, std::string_view target) const {
  std::size_t best = 0;
  std::optional<Level> chosen;
  for (const auto& [prefix, limit] : targets) {
    if (target.starts_with(prefix) && (!chosen || prefix.size() > best)) {
      best = prefix.size();
      chosen = limit;
    }
  }
  // More severe levels have smaller numbers: with limit Warn (2), Error (1) passes and Info (3)
  // does not.
  return level <= chosen.value_or(default_level);
}

// The defaulted move copies started_, so a moved-from handle flushes too, which merely writes
// buffered lines out sooner.
Handle::~Handle() {
  if (started_) flush();
}

void Handle::flush() const {
  if (auto& logger = facility().logger) logger->flush();
}

void init_log(std::string_view name, bool buffered, std::optional<Handle>& slot) {
  auto& f = facility();
  // A shortcut that saves the path lookup; when two threads both get past it, call_once in start()
  // still lets one of them do the work.
  if (f.started.load(std::memory_order_acquire)) return;
  std::string directory = config::log_path();
  // `name` selects a subdirectory only; the file name comes from the executable.
  if (!name.empty()) directory = (fs::path(directory) / std::string(name)).string();
  init_log_in(directory, executable_base_name(), buffered, slot);
}

void init_log_in(const std::string& directory, std::string_view base_name, bool buffered,
                 std::optional<Handle>& slot) {
  // The handle is made here because this function is the friend allowed to set started_. If the
  // start fails, its destructor finds no logger and does nothing.
  Handle handle;
  handle.started_ = true;
  start(directory, base_name, buffered, slot, std::move(handle));
}

void flush_all() {
  auto& f = facility();
  if (f.started.load(std::memory_order_acquire)) f.logger->flush();
}

bool enabled(Level level, std::string_view target) {
  auto& f = facility();
  return f.started.load(std::memory_order_acquire) && f.spec.enabled(level, target);
}

// Does not filter by level: emit() asks enabled() first, and a direct caller must do the same. The
// target serves that filter only and does not appear in the line.
void write(Level level, std::string_view, const char* file, int line, std::string message) {
  auto& f = facility();
  if (!f.started.load(std::memory_order_acquire)) return;
  spdlog::source_loc where{};
  if (file) where = spdlog::source_loc{file, line, nullptr};
  // The message goes in as an argument, so braces inside it are not read as format fields.
  f.logger->log(where, to_spdlog(level), "{}", message);
}

std::string format_line(long long micros_since_epoch, Level level, const char* file, int line,
                        std::string_view message) {
  // Rounds down for times before 1970 as well, which keeps micros between 0 and 999999: -1 gives
  // second -1 and 999999 microseconds, where plain division would give 0 and -1.
  const std::time_t seconds =
      static_cast<std::time_t>(micros_since_epoch >= 0 ? micros_since_epoch / 1000000
                                                       : (micros_since_epoch - 999999) / 1000000);
  const long long micros = micros_since_epoch - static_cast<long long>(seconds) * 1000000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  // Seconds east of UTC. The sign is split off so that it survives when the hour is zero: -1800
  // prints "-00:30", and -12600 prints "-03:30".
  const long offset = local.tm_gmtoff;
  const long abs_offset = offset < 0 ? -offset : offset;
  return fmt::format("[{}.{:06d} {}{:02d}:{:02d}] {} [{}:{}] {}", date, micros,
                     offset < 0 ? '-' : '+', abs_offset / 3600, (abs_offset % 3600) / 60,
                     level_name(level), file ? file : "<unnamed>", file ? line : 0, message);
}

}  // namespace zel::log
