/*
 * Runs load, store and cleanup on real files under a temporary home, using a small record type in
 * place of the real ones. Tests write or damage a file, call the load or store templates, and
 * compare the result, the exact bytes on disk and the captured log. Taking the log also empties
 * it, so later searches see only newer lines. The cleanup tests set up names that differ from a
 * real temporary in one respect each, to show which part of the form or the file type decides.
 */
#include "config/record_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "config/config_paths.h"
#include "testing/temp_home.h"
#include "testing/unused_pid.h"

namespace zel::config {
namespace {

namespace fs = std::filesystem;

// A small record with one string and one integer field.
struct Sample {
  std::string name;
  std::int64_t count = 0;

  static std::optional<Sample> read_toml(const toml::table& table, bool& lossy) {
    Sample s;
    if (const auto* node = table.get("name")) {
      // A table under "name" is fatal for the whole record, whereas another wrong type below only
      // costs this field and sets `lossy`. The tests need both outcomes.
      if (node->is_table()) return std::nullopt;
      if (auto v = node->value<std::string>())
        s.name = *v;
      else
        lossy = true;
    }
    if (const auto* node = table.get("count")) {
      if (auto v = node->value<std::int64_t>())
        s.count = *v;
      else
        lossy = true;
    }
    return s;
  }
  // The order of these calls is the order in the file, which the tests compare as exact text.
  void write_toml(TomlWriter& w) const {
    w.string("name", name);
    w.integer("count", count);
  }
  std::string debug_form() const { return "Sample { name: " + name + " }"; }
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, std::string_view text) {
  // A test may write before any store has run, when the configuration directory does not exist
  // yet.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class RecordFile : public ::testing::Test {
 protected:
  // Drops lines left by earlier tests, since the capture is a single shared instance.
  void SetUp() override { LogCapture().take(); }
  static testing::LogCapture& LogCapture() { return testing::LogCapture::instance(); }
  std::vector<fs::path> entries() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(path_.parent_path())) out.push_back(e.path());
    return out;
  }
  testing::TempHome home_;
  // Declared after home_, so the temporary home is already built when this path is computed.
  fs::path path_ = config_file_path("2");
};

TEST_F(RecordFile, MissingFileGivesDefaultSilentlyAndCreatesNothing) {
  auto loaded = load_record_file<Sample>(path_);
  EXPECT_EQ(loaded.record.name, "");
  EXPECT_FALSE(loaded.keep_backup);
  // A load must leave the disk alone; even the parent directory is created only by a store.
  EXPECT_FALSE(fs::exists(path_.parent_path()));
  EXPECT_EQ(LogCapture().take().find("ERROR"), std::string::npos);
}

TEST_F(RecordFile, StoreThenLoadRoundTripsWithOwnerOnlyMode) {
  // With no umask to hide extra bits, the mode seen below is exactly what the store asked for.
  const mode_t old_umask = ::umask(0);
  EXPECT_TRUE(store_record_file("2", path_, Sample{"first", 7}));
  ::umask(old_umask);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(path_), "name = \"first\"\ncount = 7\n");
  auto loaded = load_record_file<Sample>(path_);
  EXPECT_EQ(loaded.record.name, "first");
  EXPECT_EQ(loaded.record.count, 7);
  // Only the target remains: the temporary file was renamed over it.
  EXPECT_EQ(entries(), std::vector<fs::path>{path_});
}

TEST_F(RecordFile, TemporaryFileIsOwnerOnlyFromItsCreation) {
  fs::create_directories(path_.parent_path());
  // Clearing the umask shows that 0600 comes from the open call itself and not from the later
  // fchmod in a store.
  const mode_t old_umask = ::umask(0);
  fs::path temp;
  const int fd = detail::create_temporary_file(path_, temp);
  ::umask(old_umask);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  // Before any write or mode change: nobody else could have opened it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(temp.parent_path(), path_.parent_path());
  ::close(fd);
  ::unlink(temp.c_str());
}

TEST_F(RecordFile, DamagedFilesGiveDefaultAndOneErrorLine) {
  const struct {
    const char* what;
    std::string content;
    std::string error;
  } cases[] = {
      {"invalid UTF-8", "name = \"\xff\"\n", "Failed to read configuration file"},
      {"invalid TOML", "name = \n", "Bad TOML data"},
      {"duplicate key", "name = \"a\"\nname = \"b\"\n", "Bad TOML data"},
      {"fatal field form", "[name]\nx = 1\n", "Bad TOML data"},
  };
  for (const auto& c : cases) {
    write_file(path_, c.content);
    auto loaded = load_record_file<Sample>(path_);
    EXPECT_EQ(loaded.record.name, "") << c.what;
    // The file held content the record lost, so the next store has to keep the old file.
    EXPECT_TRUE(loaded.keep_backup) << c.what;
    const std::string log = LogCapture().take();
    // The expected source is the .cpp file, because the load template hands its error to
    // log_load_failure there.
    const std::string expected = "] ERROR [libs/zel_common/src/config/record_file.cpp:";
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to load config '" + path_.string() + "': " + c.error + "\n"),
              std::string::npos)
        << c.what << ": " << log;
    // The damaged file stays until the next store.
    EXPECT_EQ(read_file(path_), c.content);
  }
}

TEST_F(RecordFile, ByteOrderMarkIsSkipped) {
  write_file(path_, "\xEF\xBB\xBFname = \"bom\"\ncount = 3\n");
  auto loaded = load_record_file<Sample>(path_);
  // Had the mark stayed, it would have come before the first key and the text would not have
  // parsed as this record.
  EXPECT_EQ(loaded.record.name, "bom");
  EXPECT_EQ(loaded.record.count, 3);
  EXPECT_FALSE(loaded.keep_backup);
}

TEST_F(RecordFile, UnreadableFileIsALoadFailure) {
  // Opening a directory for reading succeeds on Linux and the read then fails, so this reaches the
  // read error rather than the open error.
  fs::create_directories(path_);  // a directory where the file should be
  auto loaded = load_record_file<Sample>(path_);
  EXPECT_TRUE(loaded.keep_backup);
  EXPECT_NE(LogCapture().take().find("Failed to read configuration file"), std::string::npos);
}

TEST_F(RecordFile, FirstStoreAfterAFallbackKeepsTheOldFile) {
  // The integer gives no string value, so "name" falls back to empty and marks the load lossy,
  // while count is still read as 2.
  write_file(path_, "name = 5\ncount = 2\n");
  auto loaded = load_record_file<Sample>(path_);
  EXPECT_EQ(loaded.record.count, 2);
  ASSERT_TRUE(loaded.keep_backup);  // "name" had the wrong form
  loaded.record.name = "new";
  // Passing on the flag from the load is what makes this store write the backup before replacing
  // the file.
  EXPECT_TRUE(store_record_file("2", path_, loaded.record, loaded.keep_backup));
  fs::path backup = path_;
  backup += ".bak";
  EXPECT_EQ(read_file(backup), "name = 5\ncount = 2\n");
  // The backup goes through the same write path as the record, so it is owner-only as well.
  EXPECT_EQ(fs::status(backup).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(path_), "name = \"new\"\ncount = 2\n");
  EXPECT_NE(LogCapture().take().find("WARN"), std::string::npos);
}

TEST_F(RecordFile, FailedStoreLeavesOldFileAndLogs) {
  ASSERT_TRUE(store_record_file("2", path_, Sample{"old", 1}));
  LogCapture().take();
  // A read-only directory makes the temporary file impossible (root ignores
  // modes, so a directory in place of the temporary name's parent is used).
  const fs::path blocked = path_.parent_path() / "blocked" / "Tellmora2.toml";
  // A regular file now stands where the store needs a directory, so creating the parent fails,
  // even for root, before a temporary is made.
  write_file(path_.parent_path() / "blocked", "not a directory");
  EXPECT_FALSE(store_record_file("2", blocked, Sample{"new", 2}));
  EXPECT_NE(LogCapture().take().find("Failed to store 2 config: Failed to create directory"),
            std::string::npos);
  EXPECT_EQ(read_file(path_), "name = \"old\"\ncount = 1\n");
}

TEST_F(RecordFile, StoreWithoutParentIsRefused) {
  EXPECT_FALSE(store_record_file("", fs::path(), Sample{"x", 0}));
  // The two spaces are the empty suffix between its neighbours in the message.
  EXPECT_NE(LogCapture().take().find("Failed to store  config: \"\" is a root or prefix"),
            std::string::npos);
  // The root's parent path is the root itself, so this reaches the separate root test and not the
  // one for an empty parent.
  EXPECT_FALSE(store_record_file("", fs::path("/"), Sample{"x", 0}));
  EXPECT_NE(LogCapture().take().find("\"/\" is a root or prefix"), std::string::npos);
}

TEST_F(RecordFile, RenameFailureKeepsTargetAndRemovesTemporary) {
  fs::create_directories(path_);  // rename of a file over a directory fails
  EXPECT_FALSE(store_record_file("2", path_, Sample{"x", 0}));
  EXPECT_NE(LogCapture().take().find("Failed to write configuration file"), std::string::npos);
  // Only the directory is listed, so the temporary was unlinked after the failed rename.
  EXPECT_EQ(entries(), std::vector<fs::path>{path_});
}

TEST_F(RecordFile, TemporaryNamesAreRecognisedByTheirWholeForm) {
  fs::create_directories(path_.parent_path());
  fs::path made;
  // A name made by the real creator heads the table below, which ties the parser to the form that
  // stores produce.
  const int fd = detail::create_temporary_file(path_, made);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ::unlink(made.c_str());
  const struct {
    std::string name;
    bool ours;
  } cases[] = {
      {made.filename().string(), true},
      {"Tellmora2.4711_ThreadId(3)_1718000000123456789", true},
      {"Tellmora2.99999999999999999999999_ThreadId(3)_1", true},
      {"Tellmora2.toml", false},
      {"Tellmora2.toml.bak", false},
      {"Tellmora.4711_ThreadId(3)_1", false},        // another record's
      {"Tellmora2.toml.4711_ThreadId(3)_1", false},  // the backup's
      {"xTellmora2.4711_ThreadId(3)_1", false},
      {"Tellmora2.4711_ThreadId(3)_", false},
      {"Tellmora2.4711_ThreadId()_1", false},
      {"Tellmora2._ThreadId(3)_1", false},
      {"Tellmora2.4711_ThreadId(3)_1.tmp", false},
      {"Tellmora2.4711_ThreadId(3)_1x", false},
      {"Tellmora2.+4711_ThreadId(3)_1", false},
  };
  // The pid with too many digits saturates but still matches, because the form alone is tested
  // here; the range matters only when the process is looked up.
  for (const auto& c : cases) EXPECT_EQ(is_temporary_name_of(path_, c.name), c.ours) << c.name;
  fs::path backup = path_;
  backup += ".bak";
  // The backup's stem keeps ".toml", so the name rejected for the record itself is accepted for
  // its backup.
  EXPECT_TRUE(is_temporary_name_of(backup, "Tellmora2.toml.4711_ThreadId(3)_1"));
}

TEST_F(RecordFile, LeftoverTemporaryFilesGoAndNothingElse) {
  const fs::path dir = path_.parent_path();
  const fs::path outside = home_.path() / "outside.toml";
  write_file(outside, "not ours");
  // A pid with no process behind it makes the files named with it count as abandoned.
  const std::string dead = testing::unused_pid();
  const fs::path ours = dir / ("Tellmora2." + dead + "_ThreadId(2)_17");
  // Uses this process's pid, which is alive but not another process, so the file is expected to
  // go.
  const fs::path ours_too = dir / ("Tellmora2." + std::to_string(::getpid()) + "_ThreadId(1)_18");
  // The name has the right form and a dead pid; only being a link keeps it from removal.
  const fs::path link = dir / ("Tellmora2." + dead + "_ThreadId(2)_19");
  const fs::path subdir = dir / ("Tellmora2." + dead + "_ThreadId(2)_20");
  // Pid 1 is alive: it may still be writing, so its file stays.
  const fs::path live = dir / "Tellmora2.1_ThreadId(2)_21";
  const fs::path other = dir / "Tellmora2.notes";
  // The stem belongs to a record that is not passed as a target, so the file stays although its
  // pid is dead.
  const fs::path unlisted = dir / ("Tellmora." + dead + "_ThreadId(2)_22");
  for (const fs::path& f : {ours, ours_too, live, other, unlisted}) write_file(f, "x");
  write_file(path_, "name = \"kept\"\n");
  ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
  fs::create_directories(subdir);

  // The two are `ours` and `ours_too`; the others fail on the name form, the live pid or the file
  // type.
  EXPECT_EQ(remove_leftover_temporary_files({path_}), 2u);
  EXPECT_FALSE(fs::exists(ours));
  EXPECT_FALSE(fs::exists(ours_too));
  for (const fs::path& kept : {path_, live, other, unlisted, subdir})
    EXPECT_TRUE(fs::exists(kept)) << kept;
  // Checked with is_symlink, because exists would follow the link and report on the outside file
  // instead.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(outside), "not ours");
  EXPECT_EQ(read_file(path_), "name = \"kept\"\n");
  // A directory that does not exist is no error.
  EXPECT_EQ(remove_leftover_temporary_files({home_.path() / "none" / "Tellmora2.toml"}), 0u);
}

}  // namespace
}  // namespace zel::config
