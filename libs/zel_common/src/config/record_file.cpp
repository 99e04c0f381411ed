// Reads and writes record files as text and clears away temporaries of interrupted stores. A store
// creates a uniquely named file beside the target, fills it, and renames it over the target, so
// the old file stays in place until the new text is complete. The name carries the writer's pid,
// which the cleanup parses back to tell whether another process may still be writing. Files
// bearing this process's own pid count as leftovers, so the cleanup belongs before its own stores
// begin.
#define ZEL_LOG_TARGET "zel_common::config"

#include "config/record_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "config/config_paths.h"
#include "config/utf8.h"

namespace zel::config {
namespace {

namespace fs = std::filesystem;

unsigned long long this_thread_number() {
  // The shared counter gives a thread its number on its first call, and the thread_local keeps it;
  // two threads therefore differ in name even at the same nanosecond.
  static std::atomic<unsigned long long> next{1};
  thread_local const unsigned long long number = next.fetch_add(1);
  return number;
}

fs::path temporary_path(const fs::path& target, unsigned long long attempt) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // The attempt number stands in only when the clock is before the epoch, so that retries still
  // get new names.
  const unsigned long long t = nanos >= 0 ? static_cast<unsigned long long>(nanos) : attempt;
  fs::path temp = target;
  // Replaces the last extension: rec.toml becomes rec.12_ThreadId(3)_45, while rec.toml.bak
  // becomes rec.toml.12_ThreadId(3)_45. The parser below relies on this when it compares the
  // target's stem.
  temp.replace_extension(fmt::format("{}_ThreadId({})_{}", ::getpid(), this_thread_number(), t));
  return temp;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      // A signal arrived before anything was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part of the text; the loop goes on with the rest.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Returns nothing on success, or one of the words "missing", "open" and "read", which callers turn
// into their own outcome. Bytes are appended to `out`, which may hold part of the file after a
// read failure.
std::optional<std::string> read_whole(const fs::path& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT ? std::optional<std::string>("missing")
                           : std::optional<std::string>("open");
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return "read";
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::nullopt;
}

}  // namespace

namespace detail {

RecordText read_record_text(const fs::path& path) {
  RecordText result;
  std::string bytes;
  if (auto failure = read_whole(path, bytes)) {
    // The kind is still Missing here, which the loader treats as a silent default.
    if (*failure == "missing") return result;
    result.kind = RecordText::Kind::Failed;
    result.error = *failure == "open" ? "Failed to load configuration file"
                                      : "Failed to read configuration file";
    return result;
  }
  if (!is_valid_utf8(bytes)) {
    result.kind = RecordText::Kind::Failed;
    result.error = "Failed to read configuration file";
    return result;
  }
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // Removed after the UTF-8 check, which the mark passes because it is itself valid UTF-8.
  if (std::string_view(bytes).starts_with(kBom)) bytes.erase(0, kBom.size());
  result.kind = RecordText::Kind::Ok;
  result.text = std::move(bytes);
  return result;
}

void log_load_failure(const fs::path& path, std::string_view error) {
  ZLOG_ERROR("Failed to load config '{}': {}", path.string(), error);
}

int create_temporary_file(const fs::path& target, fs::path& temp) {
  for (unsigned long long attempt = 1;; ++attempt) {
    temp = temporary_path(target, attempt);
    struct stat st {};
    // lstat also sees a dangling link, so such a name counts as taken. O_EXCL below covers a name
    // that appears between this check and the open.
    if (::lstat(temp.c_str(), &st) == 0) continue;
    // Owner-only from the start: another account must never get to open it.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Someone else took the name first, so a new one is tried; other errors end the loop with -1.
    if (fd < 0 && errno == EEXIST) continue;
    return fd;
  }
}

}  // namespace detail

std::optional<std::string> write_record_text(const fs::path& path, std::string_view text,
                                             bool keep_backup) {
  const fs::path parent = path.parent_path();
  // The root needs its own test because its parent path is the root again, not empty. A bare file
  // name is refused too, since it has no parent.
  if (path.empty() || parent.empty() || path == path.root_path())
    return fmt::format("\"{}\" is a root or prefix", path.string());
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec && !fs::is_directory(parent)) return std::string("Failed to create directory");

  if (keep_backup) {
    std::string old;
    if (!read_whole(path, old)) {
      fs::path backup = path;
      backup += ".bak";
      // Passing false ends the recursion after one level. A failed backup stops the store before
      // the original is replaced.
      if (auto failure = write_record_text(backup, old, false)) return failure;
      ZLOG_WARN("Kept the previous configuration file as '{}'", backup.string());
    }
  }

  fs::path temp;
  int fd = detail::create_temporary_file(path, temp);
  if (fd < 0) return std::string("Failed to open configuration file");
  int rc;
  // The umask can take bits away from the mode given to open; fchmod sets exactly 0600 whatever
  // the umask is.
  while ((rc = ::fchmod(fd, 0600)) != 0 && errno == EINTR) {
  }
  // Shared exit for failures once the temporary exists: closes the descriptor if still open and
  // unlinks the file.
  auto fail = [&](std::string error) -> std::optional<std::string> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return error;
  };
  if (rc != 0) return fail("Failed to set configuration file permissions");
  if (!write_all(fd, text)) return fail("Failed to write configuration file");
  // Close can report a delayed write error, so it is checked before the rename. Setting fd to -1
  // keeps `fail` from closing it a second time.
  if (::close(fd) != 0) {
    fd = -1;
    return fail("Failed to write configuration file");
  }
  fd = -1;
  // Both names are in one directory, so the rename swaps the file in one step and a reader opens
  // either the old or the new one.
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail("Failed to write configuration file");
  return std::nullopt;
}

namespace {

// Consumes one or more ASCII digits; their value saturates.
bool take_number(std::string_view& text, unsigned long long& value) {
  std::size_t n = 0;
  value = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
    const unsigned long long digit = static_cast<unsigned long long>(text[n] - '0');
    // Tests before multiplying, as the product could wrap. With 1844674407370955161 so far, a 5
    // still fits and gives the maximum, while a 6 saturates; further digits then stay at the
    // maximum.
    value = value > (~0ULL - digit) / 10 ? ~0ULL : value * 10 + digit;
    ++n;
  }
  text.remove_prefix(n);
  return n > 0;
}

bool take(std::string_view& text, std::string_view part) {
  if (!text.starts_with(part)) return false;
  text.remove_prefix(part.size());
  return true;
}

// The pid in a temporary name of `target`, or nothing when it is none.
std::optional<unsigned long long> temporary_name_pid(const fs::path& target,
                                                     std::string_view name) {
  unsigned long long pid = 0;
  unsigned long long ignored = 0;
  // Each take cuts its part off the front of `name`. For rec.toml, "rec.12_ThreadId(3)_45" loses
  // "rec", ".", 12, "_ThreadId(", 3, ")_" and 45 in turn and yields 12; anything left over means
  // no match.
  if (!take(name, target.stem().native()) || !take(name, ".") || !take_number(name, pid) ||
      !take(name, "_ThreadId(") || !take_number(name, ignored) || !take(name, ")_") ||
      !take_number(name, ignored) || !name.empty())
    return std::nullopt;
  return pid;
}

bool other_live_process(unsigned long long pid) {
  // Zero would make kill address the whole process group, and a number beyond pid_t, including a
  // saturated one, cannot be a process.
  if (pid == 0 || pid > static_cast<unsigned long long>(std::numeric_limits<pid_t>::max()))
    return false;
  const pid_t p = static_cast<pid_t>(pid);
  if (p == ::getpid()) return false;
  // Signal 0 sends nothing and only checks for existence. EPERM means the process exists but
  // belongs to someone else.
  return ::kill(p, 0) == 0 || errno == EPERM;
}

}  // namespace

bool is_temporary_name_of(const fs::path& target, std::string_view name) {
  return temporary_name_pid(target, name).has_value();
}

std::size_t remove_leftover_temporary_files(const std::vector<fs::path>& targets) {
  std::size_t removed = 0;
  std::vector<fs::path> dirs;
  for (const fs::path& target : targets)
    if (!target.empty() && std::find(dirs.begin(), dirs.end(), target.parent_path()) == dirs.end())
      dirs.push_back(target.parent_path());
  for (const fs::path& dir : dirs) {
    DIR* listing = ::opendir(dir.c_str());
    if (!listing) continue;
    const int dir_fd = ::dirfd(listing);
    // Names are collected first and removed after the listing, so the directory does not change
    // while it is being read.
    std::vector<std::string> doomed;
    for (;;) {
      const dirent* entry = ::readdir(listing);
      if (!entry) break;
      const std::string_view name = entry->d_name;
      for (const fs::path& target : targets) {
        if (target.parent_path() != dir) continue;
        const auto pid = temporary_name_pid(target, name);
        if (!pid || other_live_process(*pid)) continue;
        struct stat st {};
        // The name itself, never what a link points at.
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
          doomed.emplace_back(name);
        // One matching target is enough; going on could list the same name twice if a target is
        // repeated.
        break;
      }
    }
    // unlinkat removes a name, so a link swapped in meanwhile goes, not its target.
    for (const std::string& name : doomed)
      if (::unlinkat(dir_fd, name.c_str(), 0) == 0) ++removed;
    ::closedir(listing);
  }
  return removed;
}

void remove_leftover_record_temporaries() {
  std::vector<fs::path> targets;
  for (std::string_view suffix : {"", "2", "_local", "_hwcodec"}) {
    const fs::path path = config_file_path(suffix);
    if (path.empty()) continue;
    // A backup is itself stored through a temporary named after the .bak path, so it has to be a
    // target of its own.
    fs::path backup = path;
    backup += ".bak";
    targets.push_back(path);
    targets.push_back(backup);
  }
  const std::size_t removed = remove_leftover_temporary_files(targets);
  ZLOG_INFO("Removed {} leftover temporary configuration files", removed);
}

bool store_record_text(std::string_view suffix, const fs::path& path, std::string_view text,
                       bool keep_backup) {
  if (auto error = write_record_text(path, text, keep_backup)) {
    ZLOG_ERROR("Failed to store {} config: {}", suffix, *error);
    return false;
  }
  return true;
}

}  // namespace zel::config
