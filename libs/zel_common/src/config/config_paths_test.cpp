/*
 * Pins the exact text of the paths built from HOME, the application name and the suffix, and the
 * state of the socket directory on disk. Tests that depend on HOME set it themselves, then change
 * the name or the home lookup and compare whole strings. The two socket tests work in the real
 * /tmp and remove what they made there.
 */
#include "config/config_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testing/temp_home.h"

namespace zel::config {
namespace {

namespace fs = std::filesystem;

class ConfigPaths : public ::testing::Test {
 protected:
  // The name and the lookup are process-wide, so both go back to their start values after each
  // test. HOME is left as the test set it.
  void TearDown() override {
    set_app_name(std::string(kInitialAppName));
    set_user_database_home_lookup({});
  }
};

struct PathCase {
  std::string app;
  std::string suffix;
  std::string expected;
};

TEST_F(ConfigPaths, ConfigFilePathFollowsNamesAndSuffix) {
  const PathCase cases[] = {
      {"Tellmora", "2", "/Users/u/Library/Preferences/com.vostrel.Tellmora/Tellmora2.toml"},
      {"Tellmora", "", "/Users/u/Library/Preferences/com.vostrel.Tellmora/Tellmora.toml"},
      {"Tellmora", "_local",
       "/Users/u/Library/Preferences/com.vostrel.Tellmora/Tellmora_local.toml"},
      {"Tellmora", "_hwcodec",
       "/Users/u/Library/Preferences/com.vostrel.Tellmora/Tellmora_hwcodec.toml"},
      // Blanks become "-" in the directory only.
      {"My App", "", "/Users/u/Library/Preferences/com.vostrel.My-App/My App.toml"},
      // An existing extension stays.
      {"My.App", "", "/Users/u/Library/Preferences/com.vostrel.My.App/My.App.toml"},
      // An empty name is left out of the directory.
      {"", "2", "/Users/u/Library/Preferences/com.vostrel/2.toml"},
  };
  ::setenv("HOME", "/Users/u", 1);
  for (const auto& c : cases) {
    set_app_name(c.app);
    EXPECT_EQ(config_file_path(c.suffix).string(), c.expected) << c.app << "|" << c.suffix;
  }
}

// The replacement covers the whole path and not just the part below home: a home of
// "/Users/Application Support" itself turns into "/Users/Preferences".
TEST_F(ConfigPaths, EveryApplicationSupportBecomesPreferences) {
  ::setenv("HOME", "/Users/Application Support", 1);
  EXPECT_EQ(config_file_path("").string(),
            "/Users/Preferences/Library/Preferences/com.vostrel.Tellmora/Tellmora.toml");
}

TEST_F(ConfigPaths, LogPathUnderHome) {
  ::setenv("HOME", "/Users/u", 1);
  EXPECT_EQ(log_path(), "/Users/u/Library/Logs/Tellmora");
  // Unlike the configuration directory, the log directory keeps the blank of the name.
  set_app_name("My App");
  EXPECT_EQ(log_path(), "/Users/u/Library/Logs/My App");
}

TEST_F(ConfigPaths, EmptyHomeFallsBackToUserDatabase) {
  ::setenv("HOME", "", 1);
  set_user_database_home_lookup([] { return std::optional<std::string>("/home/db"); });
  EXPECT_EQ(config_file_path("2").string(),
            "/home/db/Library/Preferences/com.vostrel.Tellmora/Tellmora2.toml");

  // An empty HOME counts as unset, so with an empty lookup result no source is left.
  set_user_database_home_lookup([] { return std::optional<std::string>(); });
  EXPECT_TRUE(config_file_path("2").empty());
  EXPECT_EQ(log_path(), "");
}

// The process id keeps parallel runs apart. The directory is made with mode 0700 beforehand, so
// the test also covers widening one that already exists.
TEST_F(ConfigPaths, IpcPathCreatesStickyDirectoryOpenToAll) {
  set_app_name("zel-ipc-test-" + std::to_string(::getpid()));
  const std::string dir = "/tmp/" + app_name();
  ::mkdir(dir.c_str(), 0700);
  EXPECT_EQ(ipc_path("_service"), dir + "/ipc_service");
  EXPECT_EQ(ipc_path(""), dir + "/ipc");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask drops the file-type bits and leaves the sticky bit and the permissions.
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  fs::remove_all(dir);
}

TEST_F(ConfigPaths, IpcPathDoesNotFollowALinkAtTheDirectory) {
  const std::string name = "zel-ipc-link-" + std::to_string(::getpid());
  const fs::path target = fs::temp_directory_path() / (name + "-target");
  fs::create_directory(target);
  fs::permissions(target, fs::perms::owner_all);
  fs::create_directory_symlink(target, "/tmp/" + name);
  set_app_name(name);
  ipc_path("_service");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_all);
  // Removes the link alone; the target needs its own removal.
  fs::remove("/tmp/" + name);
  fs::remove_all(target);
}

}  // namespace
}  // namespace zel::config
