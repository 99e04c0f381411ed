// The file systems of a session's two sides: the peer's files live below one
// directory and this machine's below another. Every path that arrives is
// resolved (symbolic links followed) and must stay below its side's root;
// anything else is refused ("job_error", or a failed call for a directory
// read) and touches nothing. Links found inside a root are listed but never
// followed, copied or written through.
// The peer speaks its own paths ("C:\..." on Windows, below its home
// elsewhere): its directory here is only ever used inside.
#include "behaviour.h"
#include "sessions.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace standin {
namespace detail {

namespace {

namespace fs = std::filesystem;

constexpr const char* kOutside = "Permission denied: the path is outside the shared directory";
constexpr const char* kNoRoot = "No directory is shared";

// Entry kinds as listings carry them: below 3 directories, above 3 files.
constexpr int64_t kDirectory = 0;
constexpr int64_t kDrive = 3;
constexpr int64_t kFile = 4;
constexpr int64_t kLink = 5;

struct PlannedFile {
  fs::path from;
  fs::path to;
  uint64_t size = 0;
};

// How the peer of a session names the paths below its root.
struct PeerNames {
  bool windows = false;
  std::string home;  // the root's own name on a peer that is not Windows
};

struct Job {
  UuidBytes session{};
  PeerNames peer;
  bool isRemote = false;  // from the peer to this machine
  std::string path;
  std::string to;
  bool includeHidden = false;
  bool planned = false;
  std::vector<PlannedFile> files;
  std::size_t next = 0;
  std::optional<bool> overrideAll;
  bool waiting = false;  // an overwrite question for `next` is open
  bool copiedAny = false;
  uint64_t finished = 0;
  uint64_t fileOffset = 0;  // bytes of files[next] written so far
  bool held = false;
  bool released = false;  // a released job is not held again
  bool paced = false;     // the transfer worker runs it, `budget` bytes a turn
  uint64_t budget = 0;
  bool forceCopy = false;  // files[next] is copied over what is there (answered)
  std::chrono::steady_clock::time_point lastProgress = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

using JobKey = std::pair<UuidBytes, int64_t>;

struct Files {
  fs::path localRoot;
  fs::path peerRoot;
  std::map<JobKey, Job> jobs;
  std::optional<uint64_t> holdAfter;
  std::optional<uint64_t> pace;  // bytes per second of new transfers
};

constexpr std::size_t kChunk = 256 * 1024;
// A paced transfer copies one turn's budget per turn.
constexpr auto kTurn = std::chrono::milliseconds(100);

// Recursive: job steps resolve paths while they hold it.
std::recursive_mutex& filesMutex() {
  static auto* m = new std::recursive_mutex();
  return *m;
}

Files& files() {
  static auto* f = new Files();
  return *f;
}

fs::path rootOf(bool remote) {
  std::lock_guard lock(filesMutex());
  return remote ? files().peerRoot : files().localRoot;
}

bool inside(const fs::path& root, const fs::path& p) {
  auto r = root.begin();
  for (auto q = p.begin(); r != root.end(); ++r, ++q) {
    if (q == p.end() || *q != *r) return false;
  }
  return true;
}

// A path of one side, checked against that side's root, or why it is refused.
struct Resolved {
  fs::path path;
  std::string error;
  explicit operator bool() const { return error.empty(); }
};

// `throughLast`: the last component is followed when it is a link (reads);
// otherwise the entry itself is meant (remove, rename, write targets).
Resolved resolve(bool remote, const std::string& text, bool throughLast) {
  const fs::path root = rootOf(remote);
  if (root.empty()) return {{}, kNoRoot};
  if (text.empty()) return {root, {}};
  fs::path given(text);
  if (!given.is_absolute()) return {{}, kOutside};
  std::error_code ec;
  fs::path resolved;
  if (throughLast) {
    resolved = fs::weakly_canonical(given, ec);
  } else {
    if (!given.has_filename()) given = given.parent_path();
    const fs::path leaf = given.filename();
    if (leaf.empty() || leaf == "." || leaf == "..") {
      resolved = fs::weakly_canonical(given, ec);
    } else {
      resolved = fs::weakly_canonical(given.parent_path(), ec) / leaf;
    }
  }
  if (ec || !inside(root, resolved)) return {{}, kOutside};
  return {resolved, {}};
}

// A "Windows" peer shows its root as drive "C:": "C:\a\b" (either slash) is
// "a/b" below the root, "" is the root, and "/" lists the drive itself. Any
// other peer shows its root as its home ("/Users/<user>" on a Mac, the
// shared storage on Android, else "/home/<user>", or the peer's own
// `fileHome`).
PeerNames peerNames(const UuidBytes& session) {
  const auto peer = peerOfSession(session);
  if (!peer) return {};
  if (peer->platform == "Windows") return {true, {}};
  std::string home = peer->fileHome;
  if (home.empty() && peer->platform == "Android") home = "/storage/emulated/0";
  if (home.empty()) home = (peer->platform == "Mac OS" ? "/Users/" : "/home/") + peer->username;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return {false, home};
}

bool isDriveList(const PeerNames& names, const std::string& text) {
  return names.windows && text == "/";
}

// The peer-side text as this machine's path; other drives, places beside the
// home and relative texts stay relative, which resolve() refuses.
std::string peerPath(const PeerNames& names, const std::string& text) {
  constexpr const char* kRefused = "outside-the-shared-directory";
  if (text.empty()) return text;
  if (!names.windows) {
    if (names.home == "/")
      return text.starts_with('/') ? (rootOf(true) / text.substr(1)).string() : kRefused;
    if (text == names.home) return rootOf(true).string();
    if (!text.starts_with(names.home + "/")) return kRefused;
    return (rootOf(true) / text.substr(names.home.size() + 1)).string();
  }
  if (text.size() < 2 || (text[0] != 'C' && text[0] != 'c') || text[1] != ':') return kRefused;
  if (text.size() > 2 && text[2] != '\\' && text[2] != '/') return kRefused;
  std::string rest = text.substr(2);
  std::replace(rest.begin(), rest.end(), '\\', '/');
  return (rootOf(true) / rest.substr(rest.empty() ? 0 : 1)).string();
}

// A path below the peer's root here as the peer names it.
std::string peerName(const PeerNames& names, const fs::path& resolved) {
  const fs::path relative = resolved.lexically_relative(rootOf(true));
  const bool atRoot = relative.empty() || relative == ".";
  if (!names.windows) {
    if (atRoot) return names.home;
    return (names.home == "/" ? "/" : names.home + "/") + relative.generic_string();
  }
  std::string text = atRoot ? std::string() : relative.generic_string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return "C:\\" + text;
}

// A side's path text for the call's session: only the peer side is mapped.
std::string sidePath(const UuidBytes& session, bool remote, const std::string& text) {
  return remote ? peerPath(peerNames(session), text) : text;
}

bool hidden(const fs::path& name) { return name.filename().string().starts_with('.'); }

int64_t modifiedSeconds(const fs::path& p) {
  std::error_code ec;
  const auto time = fs::last_write_time(p, ec);
  if (ec) return 0;
  const auto system = std::chrono::file_clock::to_sys(time);
  return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

// One entry without following a link.
json::Value entryJson(const fs::path& p, const std::string& name) {
  std::error_code ec;
  const auto status = fs::symlink_status(p, ec);
  int64_t type = kFile;
  uint64_t size = 0;
  if (fs::is_symlink(status)) {
    type = kLink;
  } else if (fs::is_directory(status)) {
    type = kDirectory;
  } else {
    size = fs::file_size(p, ec);
    if (ec) size = 0;
  }
  return json::object({{"entry_type", json::integer(type)},
                       {"modified_time", json::integer(modifiedSeconds(p))},
                       {"name", json::text(name)},
                       {"size", json::Value::unsigned_integer(size)}});
}

json::Value listingJson(int64_t id, const std::string& path, json::Value::Array entries) {
  return json::object({{"id", json::integer(id)},
                       {"path", json::text(path)},
                       {"entries", json::Value::array(std::move(entries))}});
}

// The text a listing carries as its path: the caller's, or for "" the root
// (on the peer's side as the peer names it).
std::string shownPath(const std::string& asked, const fs::path& resolved,
                      const PeerNames* peer = nullptr) {
  if (!asked.empty()) return asked;
  return peer ? peerName(*peer, resolved) : resolved.string();
}

// A path below a shown directory, in the shown path's own separators.
std::string shownBelow(const std::string& shown, const fs::path& relative, bool windows) {
  if (!windows) return (fs::path(shown) / relative).string();
  std::string rel = relative.generic_string();
  std::replace(rel.begin(), rel.end(), '/', '\\');
  return shown.ends_with('\\') ? shown + rel : shown + "\\" + rel;
}

std::optional<json::Value::Array> directoryEntries(const fs::path& dir, bool includeHidden) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  std::vector<fs::path> children;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (includeHidden || !hidden(it->path())) children.push_back(it->path());
  }
  if (ec) return std::nullopt;
  std::sort(children.begin(), children.end());
  json::Value::Array entries;
  for (const auto& child : children) entries.push_back(entryJson(child, child.filename().string()));
  return entries;
}

// Everything below `dir` without following links, sorted; hidden names (and
// what lies below them) left out unless asked for.
std::vector<fs::path> walk(const fs::path& dir, bool includeHidden) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!includeHidden && hidden(it->path())) {
      it.disable_recursion_pending();
      continue;
    }
    found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

bool isRealDirectory(const fs::path& p) {
  std::error_code ec;
  const auto status = fs::symlink_status(p, ec);
  return !ec && fs::is_directory(status);
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

bool sameContent(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  std::ifstream first(a, std::ios::binary);
  std::ifstream second(b, std::ios::binary);
  return std::equal(std::istreambuf_iterator<char>(first), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(second), std::istreambuf_iterator<char>());
}

std::string num(int64_t n) { return std::to_string(n); }

struct Events {
  UuidBytes session{};
  std::vector<std::string> texts;
  void add(const std::string& name, std::initializer_list<json::Member> members) {
    texts.push_back(json::event(name, members));
  }
  void jobError(int64_t id, const std::string& err, int64_t fileNum) {
    add("job_error", {{"id", json::text(num(id))},
                      {"err", json::text(err)},
                      {"file_num", json::text(num(fileNum))}});
  }
  void jobDone(int64_t id, int64_t fileNum, const std::string& speed = "0") {
    add("job_done", {{"id", json::text(num(id))},
                     {"file_num", json::text(num(fileNum))},
                     {"speed", json::text(speed)}});
  }
  void send() {
    for (const auto& text : texts) postToSession(session, text);
  }
};

std::string speedOf(const Job& job) {
  const auto elapsed = std::chrono::steady_clock::now() - job.started;
  const double seconds = std::max(std::chrono::duration<double>(elapsed).count(), 0.001);
  return num(static_cast<int64_t>(static_cast<double>(job.finished) / seconds));
}

void folderFiles(Events& events, int64_t id, std::size_t count, uint64_t total) {
  events.add("update_folder_files",
             {{"info", json::text(json::write(json::object(
                           {{"id", json::integer(id)},
                            {"num_entries", json::Value::unsigned_integer(count)},
                            {"total_size", json::Value::real(static_cast<double>(total))}})))}});
}

void progress(Events& events, int64_t id, Job& job, int64_t fileNum) {
  job.lastProgress = std::chrono::steady_clock::now();
  events.add("job_progress",
             {{"id", json::text(num(id))},
              {"file_num", json::text(num(fileNum))},
              {"speed", json::text(speedOf(job))},
              {"finished_size", json::text(num(static_cast<int64_t>(job.finished)))}});
}

// Finds what a job transfers; an error text when its paths are refused.
std::string plan(Job& job, int64_t id, Events& events) {
  const Resolved source =
      resolve(job.isRemote, sidePath(job.session, job.isRemote, job.path), true);
  if (!source) return source.error;
  const Resolved target =
      resolve(!job.isRemote, sidePath(job.session, !job.isRemote, job.to), false);
  if (!target) return target.error;
  std::error_code ec;
  job.files.clear();
  if (fs::is_directory(source.path, ec)) {
    uint64_t total = 0;
    for (const auto& found : walk(source.path, job.includeHidden)) {
      const auto status = fs::symlink_status(found, ec);
      if (ec || !fs::is_regular_file(status)) continue;
      const uint64_t size = fs::file_size(found, ec);
      job.files.push_back(
          PlannedFile{found, target.path / found.lexically_relative(source.path), ec ? 0 : size});
      total += job.files.back().size;
    }
    if (job.files.empty()) {
      // Nothing to copy, yet the folder itself arrives on the other side.
      const auto status = fs::symlink_status(target.path, ec);
      if (fs::exists(status) && !fs::is_directory(status)) {
        return "A file is in the way: " +
               (job.isRemote ? target.path.string() : peerName(job.peer, target.path));
      }
      fs::create_directories(target.path, ec);
      if (ec) return ec.message();
    }
    folderFiles(events, id, job.files.size(), total);
  } else if (fs::is_regular_file(source.path, ec)) {
    const uint64_t size = fs::file_size(source.path, ec);
    job.files.push_back(PlannedFile{source.path, target.path, ec ? 0 : size});
    // A single file is counted too, else its job reads "0/0 files".
    folderFiles(events, id, 1, ec ? 0 : size);
  } else {
    return "No such file or directory";
  }
  job.planned = true;
  return {};
}

void progress(Events& events, int64_t id, Job& job, int64_t fileNum);

enum class Copied { done, held, yielded, failed };

// Copies one file in chunks from where the job stopped; the target is
// checked again, as a directory below it may have been replaced by a link
// meanwhile. Posts progress at most every 100 ms and at the file's end.
Copied copyOne(Job& job, const PlannedFile& file, int64_t id, int64_t fileNum, Events& events,
               std::string& error) {
  const Resolved target = resolve(!job.isRemote, file.to.string(), false);
  // Texts for the user name the peer's files as the peer does.
  const auto named = [&](bool onPeer, const fs::path& p) {
    return onPeer ? peerName(job.peer, p) : p.string();
  };
  if (!target) {
    error = target.error;
    return Copied::failed;
  }
  std::error_code ec;
  fs::create_directories(target.path.parent_path(), ec);
  if (ec) {
    error = ec.message();
    return Copied::failed;
  }
  const Resolved parent = resolve(!job.isRemote, target.path.parent_path().string(), true);
  if (!parent) {
    error = parent.error;
    return Copied::failed;
  }
  if (fs::is_symlink(fs::symlink_status(target.path, ec))) fs::remove(target.path, ec);
  std::ifstream in(file.from, std::ios::binary);
  std::ofstream out(target.path,
                    std::ios::binary | (job.fileOffset == 0 ? std::ios::trunc : std::ios::app));
  if (!in || !out) {
    error =
        "Cannot open " + (in ? named(!job.isRemote, target.path) : named(job.isRemote, file.from));
    return Copied::failed;
  }
  in.seekg(static_cast<std::streamoff>(job.fileOffset));
  std::vector<char> chunk(kChunk);
  const auto holdAfter = files().holdAfter;
  while (in) {
    if (job.paced && job.budget == 0) return Copied::yielded;
    const uint64_t want = job.paced ? std::min<uint64_t>(kChunk, job.budget) : kChunk;
    in.read(chunk.data(), static_cast<std::streamsize>(want));
    const std::streamsize n = in.gcount();
    if (n <= 0) break;
    out.write(chunk.data(), n);
    job.fileOffset += static_cast<uint64_t>(n);
    job.finished += static_cast<uint64_t>(n);
    if (job.paced) job.budget -= static_cast<uint64_t>(n);
    const auto now = std::chrono::steady_clock::now();
    const bool last = job.fileOffset >= file.size;
    if (!last && holdAfter && !job.released && job.finished >= *holdAfter) {
      job.held = true;
      out.flush();
      progress(events, id, job, fileNum);
      return Copied::held;
    }
    if (!last && now - job.lastProgress >= std::chrono::milliseconds(100))
      progress(events, id, job, fileNum);
  }
  out.close();
  if (!out) {
    error = "Write failed: " + named(!job.isRemote, target.path);
    return Copied::failed;
  }
  job.fileOffset = 0;
  progress(events, id, job, fileNum);
  return Copied::done;
}

// Runs a job from its next file until it ends or asks about an existing file.
// Returns whether the job is over.
bool run(Job& job, int64_t id, Events& events) {
  while (job.next < job.files.size()) {
    const PlannedFile& file = job.files[job.next];
    const auto fileNum = static_cast<int64_t>(job.next);
    bool copy = true;
    if (job.fileOffset == 0 && !job.forceCopy && present(file.to)) {
      if (isRealDirectory(file.to)) {
        events.jobError(id,
                        "A directory is in the way: " +
                            (job.isRemote ? file.to.string() : peerName(job.peer, file.to)),
                        fileNum);
        return true;
      }
      if (!job.overrideAll) {
        const bool identical = sameContent(file.from, file.to);
        job.waiting = true;
        events.add("override_file_confirm",
                   {{"id", json::text(num(id))},
                    {"file_num", json::text(num(fileNum))},
                    {"read_path",
                     json::text(job.isRemote ? peerName(job.peer, file.from) : file.from.string())},
                    {"is_identical", json::text(identical ? "true" : "false")},
                    {"is_upload", json::text(job.isRemote ? "false" : "true")}});
        return false;
      }
      copy = *job.overrideAll;
    }
    if (copy) {
      std::string error;
      const Copied copied = copyOne(job, file, id, fileNum, events, error);
      if (copied == Copied::failed) {
        events.jobError(id, error, fileNum);
        return true;
      }
      if (copied == Copied::held || copied == Copied::yielded) return false;
      job.copiedAny = true;
    }
    job.forceCopy = false;
    ++job.next;
  }
  const int64_t last = job.files.empty() ? 0 : static_cast<int64_t>(job.files.size()) - 1;
  if (!job.files.empty() && !job.copiedAny) {
    events.jobError(id, "skipped", last);
  } else {
    events.jobDone(id, last, speedOf(job));
  }
  return true;
}

std::condition_variable_any& workerWake() {
  static auto* cv = new std::condition_variable_any();
  return *cv;
}

bool hasPacedWork() {
  for (const auto& [key, job] : files().jobs) {
    if (job.paced && !job.waiting && !job.held) return true;
  }
  return false;
}

// The transfer worker: each turn, every paced job that may go on copies its
// share of the pace, and its events are posted outside the lock. A job
// cancelled meanwhile is simply gone; one whose session ended is dropped.
void transferWorker() {
  std::unique_lock lock(filesMutex());
  for (;;) {
    workerWake().wait(lock, [] { return hasPacedWork(); });
    lock.unlock();
    std::this_thread::sleep_for(kTurn);
    lock.lock();
    const auto pace = files().pace;
    const uint64_t budget = pace ? std::max<uint64_t>(1, *pace * kTurn.count() / 1000)
                                 : std::numeric_limits<uint64_t>::max();
    std::vector<Events> all;
    auto& jobs = files().jobs;
    for (auto it = jobs.begin(); it != jobs.end();) {
      Job& job = it->second;
      if (!job.paced || job.waiting || job.held) {
        ++it;
        continue;
      }
      if (!sessionPeer(job.session)) {
        it = jobs.erase(it);
        continue;
      }
      job.budget = budget;
      Events events;
      events.session = job.session;
      const bool over = run(job, it->first.second, events);
      all.push_back(std::move(events));
      it = over ? jobs.erase(it) : std::next(it);
    }
    lock.unlock();
    for (auto& events : all) events.send();
    lock.lock();
  }
}

// Under the lock: the worker goes on with paced jobs (started once).
void wakeWorker() {
  // One worker for the process; a reset of the state keeps it.
  static bool running = false;
  if (!running) {
    running = true;
    std::thread(transferWorker).detach();
  }
  workerWake().notify_all();
}

// Starts (or goes on with) a job under the lock; posts nothing itself. With
// a pace set the worker copies it, else it runs here.
void start(const JobKey& key, Events& events) {
  auto& jobs = files().jobs;
  const auto found = jobs.find(key);
  if (found == jobs.end() || found->second.waiting || found->second.held || found->second.paced)
    return;
  Job& job = found->second;
  if (!job.planned) {
    const std::size_t from = job.next;
    if (const std::string error = plan(job, key.second, events); !error.empty()) {
      events.jobError(key.second, error, static_cast<int64_t>(from));
      jobs.erase(found);
      return;
    }
    job.next = from;
  }
  if (files().pace) {
    job.paced = true;
    wakeWorker();
    return;
  }
  if (run(job, key.second, events)) jobs.erase(found);
}

// Runs a job operation on the call's session; nothing happens without one.
template <typename Fn>
Reply withSession(const Call& call, Fn fn) {
  Events events;
  events.session = call.uuid("sessionId");
  if (!sessionPeer(events.session)) return done();
  fn(events);
  events.send();
  return done();
}

// A directory read of the peer on the call's session: its listing comes as
// an event, a refusal fails the call itself, so the pane hears of it at once
// rather than when its wait for the listing runs out.
template <typename Fn>
Reply readOnSession(const Call& call, Fn fn) {
  Events events;
  events.session = call.uuid("sessionId");
  if (!sessionPeer(events.session)) return done();
  if (const std::string error = fn(events); !error.empty()) return Reply::error("file", error);
  events.send();
  return done();
}

// Directory removal below a resolved directory: empty directories deepest
// first, then the directory itself when nothing is left in it.
std::string removeEmptyDirs(const fs::path& dir) {
  std::vector<fs::path> dirs;
  for (const auto& found : walk(dir, true)) {
    if (isRealDirectory(found)) dirs.push_back(found);
  }
  std::sort(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) {
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  std::error_code ec;
  for (const auto& d : dirs) {
    if (fs::is_empty(d, ec)) fs::remove(d, ec);
  }
  if (!fs::is_empty(dir, ec)) return "Directory not empty";
  fs::remove(dir, ec);
  return ec ? ec.message() : std::string();
}

bool validName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

void installReads() {
  setBehaviour("session_read_remote_dir", [](const Call& call) {
    const std::string path = call.text("path");
    const bool includeHidden = call.flag("includeHidden");
    return readOnSession(call, [&](Events& events) -> std::string {
      const PeerNames names = peerNames(events.session);
      if (isDriveList(names, path)) {
        json::Value::Array drives;
        drives.push_back(json::object({{"entry_type", json::integer(kDrive)},
                                       {"modified_time", json::integer(0)},
                                       {"name", json::text("C:")},
                                       {"size", json::integer(0)}}));
        events.add("file_dir",
                   {{"value", json::text(json::write(listingJson(0, path, std::move(drives))))},
                    {"is_local", json::text("false")}});
        return {};
      }
      const Resolved dir = resolve(true, peerPath(names, path), true);
      std::optional<json::Value::Array> entries;
      if (dir) entries = directoryEntries(dir.path, includeHidden);
      if (!entries) return dir ? "No such directory" : dir.error;
      events.add("file_dir", {{"value", json::text(json::write(listingJson(
                                            0, shownPath(path, dir.path, &names), *entries)))},
                              {"is_local", json::text("false")}});
      return {};
    });
  });
  setBehaviour("session_read_local_dir_sync", [](const Call& call) {
    const std::string path = call.text("path");
    const Resolved dir = resolve(false, path, true);
    if (!dir) return Reply::error("file", dir.error);
    const auto entries = directoryEntries(dir.path, call.flag("showHidden"));
    if (!entries) return Reply::error("file", "No such directory");
    return answerWith(json::write(listingJson(0, shownPath(path, dir.path), *entries)));
  });
  auto emptyDirs = [](bool remote, const std::string& path, bool includeHidden,
                      const PeerNames& names) -> std::optional<json::Value::Array> {
    const Resolved dir = resolve(remote, remote ? peerPath(names, path) : path, true);
    std::error_code ec;
    if (!dir || !fs::is_directory(dir.path, ec)) return std::nullopt;
    json::Value::Array list;
    const std::string shown = shownPath(path, dir.path, remote ? &names : nullptr);
    const bool windows = remote && names.windows;
    for (const auto& found : walk(dir.path, includeHidden)) {
      if (isRealDirectory(found) && fs::is_empty(found, ec)) {
        list.push_back(
            listingJson(0, shownBelow(shown, found.lexically_relative(dir.path), windows), {}));
      }
    }
    return list;
  };
  setBehaviour("session_read_local_empty_dirs_recursive_sync", [emptyDirs](const Call& call) {
    const auto list = emptyDirs(false, call.text("path"), call.flag("includeHidden"), PeerNames{});
    if (!list) return Reply::error("file", kOutside);
    return answerWith(json::write(json::Value::array(*list)));
  });
  setBehaviour("session_read_remote_empty_dirs_recursive_sync", [emptyDirs](const Call& call) {
    const std::string path = call.text("path");
    const bool includeHidden = call.flag("includeHidden");
    return readOnSession(call, [&](Events& events) -> std::string {
      const auto list = emptyDirs(true, path, includeHidden, peerNames(events.session));
      if (!list) return kOutside;
      events.add("empty_dirs",
                 {{"value",
                   json::text(json::write(json::object(
                       {{"path", json::text(path)}, {"empty_dirs", json::Value::array(*list)}})))},
                  {"is_local", json::text("false")}});
      return {};
    });
  });
  setBehaviour("session_read_dir_to_remove_recursive", [](const Call& call) {
    const int64_t id = call.integer("actId");
    const std::string path = call.text("path");
    const bool remote = call.flag("isRemote");
    const bool showHidden = call.flag("showHidden");
    return withSession(call, [&](Events& events) {
      const Resolved dir = resolve(remote, sidePath(events.session, remote, path), false);
      if (!dir || !isRealDirectory(dir.path)) {
        events.jobError(id, dir ? "No such directory" : dir.error, 0);
        return;
      }
      json::Value::Array entries;
      for (const auto& found : walk(dir.path, showHidden)) {
        if (!isRealDirectory(found))
          entries.push_back(entryJson(found, found.lexically_relative(dir.path).generic_string()));
      }
      events.add("file_dir",
                 {{"value", json::text(json::write(listingJson(id, path, std::move(entries))))},
                  {"is_local", json::text(remote ? "false" : "true")}});
    });
  });
}

void installJobs() {
  auto newJob = [](const Call& call, bool startNow) {
    const int64_t id = call.integer("actId");
    Job job;
    job.session = call.uuid("sessionId");
    job.peer = peerNames(job.session);
    job.isRemote = call.flag("isRemote");
    job.path = call.text("path");
    job.to = call.text("to");
    job.includeHidden = call.flag("includeHidden");
    job.next = static_cast<std::size_t>(std::max<int64_t>(call.integer("fileNum"), 0));
    return withSession(call, [&](Events& events) {
      std::lock_guard lock(filesMutex());
      const JobKey key{job.session, id};
      files().jobs[key] = std::move(job);
      if (startNow) start(key, events);
    });
  };
  setBehaviour("session_send_files", [newJob](const Call& call) { return newJob(call, true); });
  setBehaviour("session_add_job", [newJob](const Call& call) { return newJob(call, false); });
  setBehaviour("session_resume_job", [](const Call& call) {
    const int64_t id = call.integer("actId");
    return withSession(call, [&](Events& events) {
      std::lock_guard lock(filesMutex());
      start(JobKey{events.session, id}, events);
    });
  });
  setBehaviour("session_cancel_job", [](const Call& call) {
    const JobKey key{call.uuid("sessionId"), call.integer("actId")};
    std::lock_guard lock(filesMutex());
    files().jobs.erase(key);
    return done();
  });
  setBehaviour("session_set_confirm_override_file", [](const Call& call) {
    const int64_t id = call.integer("actId");
    const int64_t fileNum = call.integer("fileNum");
    const bool overwrite = call.flag("needOverride");
    const bool remember = call.flag("remember");
    return withSession(call, [&](Events& events) {
      std::lock_guard lock(filesMutex());
      auto& jobs = files().jobs;
      const auto found = jobs.find(JobKey{events.session, id});
      if (found == jobs.end()) return;
      Job& job = found->second;
      if (!job.waiting || static_cast<int64_t>(job.next) != fileNum) return;
      job.waiting = false;
      if (remember) job.overrideAll = overwrite;
      if (overwrite) {
        job.forceCopy = true;
      } else {
        ++job.next;
      }
      if (job.paced) {
        wakeWorker();
      } else if (run(job, id, events)) {
        jobs.erase(found);
      }
    });
  });
}

void installChanges() {
  setBehaviour("session_remove_file", [](const Call& call) {
    const int64_t id = call.integer("actId");
    const int64_t fileNum = call.integer("fileNum");
    const bool remote = call.flag("isRemote");
    const Resolved file =
        resolve(remote, sidePath(call.uuid("sessionId"), remote, call.text("path")), false);
    return withSession(call, [&](Events& events) {
      if (!file) return events.jobError(id, file.error, fileNum);
      if (!present(file.path) || isRealDirectory(file.path))
        return events.jobError(id, "No such file", fileNum);
      std::error_code ec;
      fs::remove(file.path, ec);
      if (ec) return events.jobError(id, ec.message(), fileNum);
      events.jobDone(id, fileNum);
    });
  });
  setBehaviour("session_remove_all_empty_dirs", [](const Call& call) {
    const int64_t id = call.integer("actId");
    const bool remote = call.flag("isRemote");
    const Resolved dir =
        resolve(remote, sidePath(call.uuid("sessionId"), remote, call.text("path")), false);
    return withSession(call, [&](Events& events) {
      if (!dir) return events.jobError(id, dir.error, 0);
      if (dir.path == rootOf(remote))
        return events.jobError(id, "The shared directory itself cannot be removed", 0);
      if (!isRealDirectory(dir.path)) return events.jobError(id, "No such directory", 0);
      if (const std::string error = removeEmptyDirs(dir.path); !error.empty())
        return events.jobError(id, error, 0);
      events.jobDone(id, 0);
    });
  });
  setBehaviour("session_create_dir", [](const Call& call) {
    const int64_t id = call.integer("actId");
    const bool remote = call.flag("isRemote");
    const Resolved dir =
        resolve(remote, sidePath(call.uuid("sessionId"), remote, call.text("path")), false);
    return withSession(call, [&](Events& events) {
      if (!dir) return events.jobError(id, dir.error, 0);
      std::error_code ec;
      if (present(dir.path) && !isRealDirectory(dir.path))
        return events.jobError(id, "A file of that name exists", 0);
      fs::create_directories(dir.path, ec);
      if (ec) return events.jobError(id, ec.message(), 0);
      events.jobDone(id, 0);
    });
  });
  setBehaviour("session_rename_file", [](const Call& call) {
    const int64_t id = call.integer("actId");
    const bool remote = call.flag("isRemote");
    const std::string newName = call.text("newName");
    const Resolved from =
        resolve(remote, sidePath(call.uuid("sessionId"), remote, call.text("path")), false);
    return withSession(call, [&](Events& events) {
      if (!from) return events.jobError(id, from.error, 0);
      if (!validName(newName)) return events.jobError(id, "Invalid name: " + newName, 0);
      if (from.path == rootOf(remote) || !present(from.path))
        return events.jobError(id, "No such file or directory", 0);
      const fs::path to = from.path.parent_path() / newName;
      if (present(to)) return events.jobError(id, "The name is already used: " + newName, 0);
      std::error_code ec;
      fs::rename(from.path, to, ec);
      if (ec) return events.jobError(id, ec.message(), 0);
      events.jobDone(id, 0);
    });
  });
}

void install() {
  installReads();
  installJobs();
  installChanges();
}

void resetState() {
  std::lock_guard lock(filesMutex());
  files() = Files();
}

const ModuleRegistration registration(&install, &resetState);

fs::path canonicalRoot(const std::string& dir) {
  std::error_code ec;
  fs::path root = fs::canonical(dir, ec);
  if (ec || !fs::is_directory(root)) throw std::invalid_argument("not a directory: " + dir);
  return root;
}

}  // namespace
}  // namespace detail

namespace detail {
std::string localFileRoot() { return rootOf(false).string(); }
}  // namespace detail

void setFileRoots(const std::string& localRoot, const std::string& peerRoot) {
  const auto local = detail::canonicalRoot(localRoot);
  const auto peer = detail::canonicalRoot(peerRoot);
  std::lock_guard lock(detail::filesMutex());
  detail::files().localRoot = local;
  detail::files().peerRoot = peer;
}

}  // namespace standin

// For the stand-in host, which loads this library at run time.
extern "C" void standin_set_file_roots(const char* localRoot, const char* peerRoot) {
  standin::setFileRoots(localRoot ? localRoot : "", peerRoot ? peerRoot : "");
}

namespace standin {

int fileJobCount() {
  std::lock_guard lock(detail::filesMutex());
  return static_cast<int>(detail::files().jobs.size());
}

void holdFileJobsAfter(std::optional<uint64_t> bytes) {
  std::lock_guard lock(detail::filesMutex());
  detail::files().holdAfter = bytes;
}

void setFileTransferPace(std::optional<uint64_t> bytesPerSecond) {
  std::lock_guard lock(detail::filesMutex());
  detail::files().pace = bytesPerSecond;
}

void releaseFileJobs() {
  std::vector<detail::Events> all;
  {
    std::lock_guard lock(detail::filesMutex());
    auto& jobs = detail::files().jobs;
    for (auto it = jobs.begin(); it != jobs.end();) {
      detail::Job& job = it->second;
      if (!job.held) {
        ++it;
        continue;
      }
      job.held = false;
      job.released = true;
      if (job.paced) {
        detail::wakeWorker();
        ++it;
        continue;
      }
      detail::Events events;
      events.session = job.session;
      const bool over = detail::run(job, it->first.second, events);
      all.push_back(std::move(events));
      it = over ? jobs.erase(it) : std::next(it);
    }
  }
  for (auto& events : all) events.send();
}

bool offerLastJob(const UuidBytes& session, const LastJob& job) {
  namespace json = detail::json;
  const std::string value = json::write(json::object({{"id", json::integer(job.id)},
                                                      {"remote", json::text(job.remote)},
                                                      {"to", json::text(job.to)},
                                                      {"show_hidden", json::flag(job.showHidden)},
                                                      {"file_num", json::integer(job.fileNum)},
                                                      {"is_remote", json::flag(job.isRemote)},
                                                      {"auto_start", json::flag(job.autoStart)}}));
  return detail::postToSession(session,
                               json::event("load_last_job", {{"value", json::text(value)}}));
}

}  // namespace standin

// For the stand-in host: transfers then copy `bytesPerSecond` on a worker.
extern "C" void standin_set_file_transfer_pace(uint64_t bytesPerSecond) {
  standin::setFileTransferPace(bytesPerSecond > 0 ? std::optional<uint64_t>(bytesPerSecond)
                                                  : std::nullopt);
}
