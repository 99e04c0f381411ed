// Test helpers of the configuration store: a scriptable identity platform and
// a fixture with a temporary HOME, empty settings maps and a fresh store.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_paths.h"
#include "config/config_testing.h"
#include "config/machine_identity.h"
#include "config/settings_maps.h"
#include "testing/temp_home.h"

namespace zel::config::test {

namespace fs = std::filesystem;

// Answers identity questions from values a test sets, and records the calls made to it. Every
// method takes lock_, so a test can change the answers while another thread of the store is
// asking.
class FakeIdentityPlatform final : public IdentityPlatform {
 public:
  // The UUID the listing reports; empty for a listing without the UUID line.
  void set_uuid(std::string uuid) {
    std::lock_guard lock(lock_);
    uuid_ = std::move(uuid);
  }
  // A new list also ends a failure set by fail_interfaces().
  void set_interfaces(std::vector<InterfaceAddress> list) {
    std::lock_guard lock(lock_);
    interfaces_ = std::move(list);
    interfaces_fail_ = false;
  }
  void fail_interfaces() {
    std::lock_guard lock(lock_);
    interfaces_fail_ = true;
  }
  void set_host_name(std::string name) {
    std::lock_guard lock(lock_);
    host_ = std::move(name);
  }
  void set_user(std::string user) {
    std::lock_guard lock(lock_);
    user_ = std::move(user);
  }
  int listings() const {
    std::lock_guard lock(lock_);
    return listings_;
  }
  std::vector<std::chrono::milliseconds> sleeps() const {
    std::lock_guard lock(lock_);
    return sleeps_;
  }

  Fallible<std::string> platform_expert_listing() override {
    std::lock_guard lock(lock_);
    // Counted so that a test can tell a cached identity from a repeated lookup.
    ++listings_;
    std::string listing = "+-o Root  <class IORegistryEntry>\n";
    if (!uuid_.empty()) listing += "    \"IOPlatformUUID\" = \"" + uuid_ + "\"\n";
    return Fallible<std::string>::ok(listing);
  }
  Fallible<std::vector<InterfaceAddress>> interface_addresses() override {
    std::lock_guard lock(lock_);
    if (interfaces_fail_) return Fallible<std::vector<InterfaceAddress>>::fail("no list");
    return Fallible<std::vector<InterfaceAddress>>::ok(interfaces_);
  }
  Fallible<std::string> host_name() override {
    std::lock_guard lock(lock_);
    return Fallible<std::string>::ok(host_);
  }
  std::optional<std::string> effective_user_name() override {
    std::lock_guard lock(lock_);
    return user_;
  }
  // Records the wait and returns at once, so retries cost no time and their delays can be checked.
  void sleep_for(std::chrono::milliseconds duration) override {
    std::lock_guard lock(lock_);
    sleeps_.push_back(duration);
  }

 private:
  mutable std::mutex lock_;
  std::string uuid_ = "00000000-1111-2222-3333-444455556666";
  // The loopback entry has a zero address and gives no id. The tests expect 437400662 from en0:
  // its last four bytes are 3A 12 34 56, and the 3A becomes 1A.
  std::vector<InterfaceAddress> interfaces_ = {
      {"lo", true, {0, 0, 0, 0, 0, 0}},
      {"en0", true, {0x02, 0x00, 0x3A, 0x12, 0x34, 0x56}},
  };
  bool interfaces_fail_ = false;
  std::string host_ = "test host";
  std::string user_ = "tester";
  int listings_ = 0;
  std::vector<std::chrono::milliseconds> sleeps_;
};

// A file that cannot be opened reads as the empty text, so absence has to be checked with
// fs::exists().
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary and closes at the end of the statement, so the text is in the file
  // before the caller goes on.
  std::ofstream(path, std::ios::binary) << text;
}

inline std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Members are built before the constructor body runs, so HOME already points to the temporary
// directory when the store is reset. The destructor body runs before home_ is destroyed, so stores
// still in progress finish while that directory exists.
class ConfigStoreTest : public ::testing::Test {
 protected:
  ConfigStoreTest() {
    reset_config_store_for_tests();
    clear_all_settings_maps();
    set_identity_platform(platform_);
    // Drops messages left by earlier tests or by the reset.
    log().take();
  }
  ~ConfigStoreTest() override {
    // Comes first because it waits for running key-pair stores, which should not see the maps or
    // the platform change.
    reset_config_store_for_tests();
    clear_all_settings_maps();
    set_identity_platform(nullptr);
  }

  // Forget the records and caches as a restart would; the files stay.
  void restart() { reset_config_store_for_tests(); }

  static testing::LogCapture& log() { return testing::LogCapture::instance(); }
  static fs::path config_path() { return config_file_path(""); }
  static fs::path config2_path() { return config_file_path("2"); }
  static fs::path local_path() { return config_file_path("_local"); }

  testing::TempHome home_;
  std::shared_ptr<FakeIdentityPlatform> platform_ = std::make_shared<FakeIdentityPlatform>();
};

}  // namespace zel::config::test
