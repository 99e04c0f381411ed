/*
 * Builds the per-user configuration, log and socket paths from an application name and a home
 * directory that can both be replaced at run time. The replaceable values live in one process-wide
 * object behind locks. Callers get copies, and each path is built anew on every call, so a name
 * set later affects only paths requested after it. An empty path or string means that no usable
 * path could be formed.
 */
#include "config/config_paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "config/utf8.h"

namespace zel::config {
namespace {

namespace fs = std::filesystem;

// app_lock guards `app` and home_lock guards `home_lookup`. The name uses a shared lock so that
// readers do not block each other.
struct Names {
  std::shared_mutex app_lock;
  std::string app{kInitialAppName};
  std::mutex home_lock;
  HomeLookup home_lookup;
};

Names& names() {
  // Created on first use, which C++ makes thread-safe, so other static initialisers may call these
  // functions.
  static Names n;
  return n;
}

std::optional<std::string> passwd_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no limit to report; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || !*found->pw_dir)
    return std::nullopt;
  // Copies the text, because pw_dir points into `buffer`, which is gone after the return.
  return std::string(found->pw_dir);
}

std::string dashes_for_blanks(std::string text) {
  for (char& c : text)
    if (c == ' ') c = '-';
  return text;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains `from` is not
  // replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string app_name() {
  std::shared_lock lock(names().app_lock);
  return names().app;
}

void set_app_name(std::string name) {
  std::unique_lock lock(names().app_lock);
  names().app = std::move(name);
}

std::string org() { return std::string(kOrg); }

void set_user_database_home_lookup(HomeLookup lookup) {
  std::lock_guard lock(names().home_lock);
  names().home_lookup = std::move(lookup);
}

// A non-empty HOME wins, then the installed lookup, then the password database. An installed
// lookup that finds nothing does not fall back to the database.
std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  HomeLookup lookup;
  {
    std::lock_guard lock(names().home_lock);
    // Copied so that the lookup runs without the lock held and may itself call the setter.
    lookup = names().home_lookup;
  }
  auto home = lookup ? lookup() : passwd_home();
  if (!home || home->empty()) return std::nullopt;
  return fs::path(*home);
}

fs::path config_dir_join(std::string_view name) {
  const std::string organisation = org();
  const std::string app = app_name();
  auto home = home_dir();
  if (!home) return {};
  std::string joined;
  for (const std::string& part : {dashes_for_blanks(organisation), dashes_for_blanks(app)}) {
    // Empty parts are skipped so that no stray dot appears: "My Org" and "My App" give
    // "My-Org.My-App", and an empty organisation gives just "My-App".
    if (part.empty()) continue;
    if (!joined.empty()) joined += '.';
    joined += part;
  }
  fs::path dir = *home / "Library/Application Support" / joined;
  std::string text = dir.native();
  // The text replacement runs only on valid UTF-8; other paths keep "Application Support".
  if (is_valid_utf8(text)) {
    replace_all(text, "Application Support", "Preferences");
    dir = fs::path(text);
  }
  return dir / fs::path(std::string(name));
}

fs::path config_file_path(std::string_view suffix) {
  std::string file_name = app_name() + std::string(suffix);
  fs::path path = config_dir_join(file_name);
  if (path.empty()) return path;
  // An existing extension stays: "My.App" becomes "My.App.toml".
  path.replace_filename(path.filename().native() + ".toml");
  return path;
}

std::string ipc_path(std::string_view postfix) {
  const std::string dir = "/tmp/" + app_name();
  // Sticky like /tmp itself: everybody may create sockets here, nobody may
  // remove another user's. Opened without following a link planted at the path.
  (void)::mkdir(dir.c_str(), 0777);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    // The umask can reduce the mode given to mkdir, so it is set again here. A call interrupted by
    // a signal is repeated.
    while (::fchmod(fd, 01777) != 0 && errno == EINTR) {
    }
    ::close(fd);
  }
  std::string path = dir + "/ipc" + std::string(postfix);
  return is_valid_utf8(path) ? path : std::string{};
}

std::string log_path() {
  if (auto home = home_dir()) {
    std::string base = home->native();
    std::string tail = "Library/Logs/" + app_name();
    // Avoids a doubled slash when the home directory already ends in one, as "/" does.
    if (base.empty() || base.back() != '/') base += '/';
    return base + tail;
  }
  fs::path dir = config_dir_join("");
  fs::path parent = dir.parent_path();
  if (dir.empty() || parent.empty()) return {};
  return (parent / "log").string();
}

}  // namespace zel::config
