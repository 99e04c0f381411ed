/*
 * Runs custom-client texts through the loader and checks the application name and the eight
 * settings maps afterwards. Texts are signed with the helpers from test_signer.h, then either
 * passed straight to apply_custom_client_text or written to a temporary file that
 * load_custom_client_file_at reads. The name and the maps are process-wide, so the fixture has to
 * reset them or one test would see what another applied. Failures show up in the returned
 * PendingErrors, whose text tells which step gave up.
 */
#include "runtime/custom_client.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>

#include "config/config_paths.h"
#include "config/settings_maps.h"
#include "runtime/test_signer.h"

namespace zel::runtime {
namespace {

namespace fs = std::filesystem;
using config::SettingsMap;

// A well-formed key that did not sign the test texts. Because it parses, the "other signer" case
// gets past the key step and fails at the signature.
constexpr std::string_view kOtherKey = "HEVRoN/ohJJxxGCxHJOVPTWIUvYnlLrLdYbkLDHwsZw=";

using testing::base64;
using testing::signed_bytes;
using testing::signed_text;

class CustomClient : public ::testing::Test {
 protected:
  void SetUp() override { config::clear_all_settings_maps(); }
  // The name is reset only here, so each test counts on the one before it having put the initial
  // name back.
  void TearDown() override {
    config::clear_all_settings_maps();
    config::set_app_name(std::string(config::kInitialAppName));
  }
  static void expect_all_maps_empty() {
    for (SettingsMap* map : all_maps()) EXPECT_TRUE(map->snapshot().empty());
  }
  // The "nothing changed" checks are only as complete as this list: a settings map left out here
  // could be written to unnoticed.
  static std::vector<SettingsMap*> all_maps() {
    return {&config::OVERRIDE_SETTINGS(),         &config::DEFAULT_SETTINGS(),
            &config::OVERRIDE_LOCAL_SETTINGS(),   &config::DEFAULT_LOCAL_SETTINGS(),
            &config::OVERRIDE_DISPLAY_SETTINGS(), &config::DEFAULT_DISPLAY_SETTINGS(),
            &config::BUILDIN_SETTINGS(),          &config::HARD_SETTINGS()};
  }
};

TEST_F(CustomClient, AppliesNameSettingsAndHardSettings) {
  const std::string json = R"({"app-name":"Acme Desk","password":"preset",
    "display-name":"Front desk","number":5,
    "default-settings":{"view-only":"Y","touch-mode":"Y","theme":"dark","hide-tray":"N",
                        "enable-lan-discovery":true,"view_only":"X","custom_thing":"1"},
    "override-settings":{"hide-tray":"Y","api-server":"http://127.0.0.1:21114"}})";
  EXPECT_TRUE(apply_custom_client_text(signed_text(json), custom_client_public_key()).empty());

  EXPECT_EQ(config::app_name(), "Acme Desk");
  // Table matches land in one map under the table's spelling.
  EXPECT_EQ(config::DEFAULT_DISPLAY_SETTINGS().get("touch-mode"), "Y");
  // Together with the line above, this shows that a key found in one table is not also spread over
  // the other maps.
  EXPECT_FALSE(config::DEFAULT_LOCAL_SETTINGS().contains("touch-mode"));
  EXPECT_EQ(config::DEFAULT_LOCAL_SETTINGS().get("theme"), "dark");
  EXPECT_EQ(config::OVERRIDE_SETTINGS().get("api-server"), "http://127.0.0.1:21114");
  // The value is a JSON true, not a string, so the entry is dropped instead of being stored as
  // text.
  EXPECT_FALSE(config::DEFAULT_SETTINGS().contains("enable-lan-discovery"));
  // Override is merged after default and wins in the shared built-in map.
  EXPECT_EQ(config::BUILDIN_SETTINGS().get("hide-tray"), "Y");
  // "view_only" (underscore) matches no normalised key: both spellings in all four maps.
  // It sorts after "view-only", so its value wins for "view_only" in the display map.
  for (SettingsMap* map : {&config::DEFAULT_DISPLAY_SETTINGS(), &config::DEFAULT_LOCAL_SETTINGS(),
                           &config::DEFAULT_SETTINGS(), &config::BUILDIN_SETTINGS()}) {
    // "view-only":"Y" was applied first, to the display map. The unmatched "view_only":"X" then
    // wrote both spellings everywhere, so even the hyphen form reads "X".
    EXPECT_EQ(map->get("view-only"), "X");
    EXPECT_EQ(map->get("view_only"), "X");
    EXPECT_EQ(map->get("custom_thing"), "1");
    EXPECT_EQ(map->get("custom-thing"), "1");
  }
  // Remaining top-level strings go to the hard settings as written.
  EXPECT_EQ(config::HARD_SETTINGS().get("password"), "preset");
  EXPECT_EQ(config::HARD_SETTINGS().get("display-name"), "Front desk");
  // Only strings are taken over from the top level; the number 5 is skipped without an error.
  EXPECT_FALSE(config::HARD_SETTINGS().contains("number"));
  EXPECT_FALSE(config::BUILDIN_SETTINGS().contains("display-name"));
}

TEST_F(CustomClient, ViewOnlyAloneGoesToTheDisplayDefaultsOnly) {
  apply_custom_client_text(signed_text(R"({"default-settings":{"view-only":"Y"}})"),
                           custom_client_public_key());
  // The input key has a hyphen but the stored one has an underscore. Comparing the whole snapshot
  // also proves that no second spelling was added, unlike the unmatched keys in the test above.
  EXPECT_EQ(config::DEFAULT_DISPLAY_SETTINGS().snapshot(), (SettingsMap::Map{{"view_only", "Y"}}));
  for (SettingsMap* map : all_maps()) {
    if (map != &config::DEFAULT_DISPLAY_SETTINGS()) {
      EXPECT_TRUE(map->snapshot().empty());
    }
  }
}

TEST_F(CustomClient, BadInputChangesNothingAndNamesTheStep) {
  std::vector<unsigned char> forged = signed_bytes(R"({"app-name":"Evil"})");
  // The message follows the signature, so flipping one bit of the last byte alters the message and
  // leaves the signature as it was.
  forged.back() ^= 1;
  std::string valid = signed_text(R"({"app-name":"X"})");
  // The cases follow the order of the checks: Base64, key, signature, JSON. Each input is good up
  // to the step it aims at. For example "QUJD" is valid Base64 but gives 3 bytes where a key needs
  // 32, and "QR==" is padded correctly but R is 17 (010001), whose low four bits should be zero.
  const struct {
    const char* what;
    std::string text;
    std::string_view key;
    const char* error;
  } cases[] = {
      {"line break inside", valid.substr(0, 10) + "\n" + valid.substr(10),
       custom_client_public_key(), "Failed to decode custom client config"},
      {"missing padding", "QUJD" + std::string("QQ"), custom_client_public_key(),
       "Failed to decode custom client config"},
      {"non-zero unused bits", "QR==", custom_client_public_key(),
       "Failed to decode custom client config"},
      {"bad built-in key", valid, "QUJD", "Failed to parse public key of custom client"},
      {"short signature", base64({1, 2, 3}), custom_client_public_key(),
       "Failed to dec custom client config"},
      {"changed message byte", base64(forged), custom_client_public_key(),
       "Failed to dec custom client config"},
      {"other signer", valid, kOtherKey, "Failed to dec custom client config"},
      {"array", signed_text(R"(["app-name","X"])"), custom_client_public_key(),
       "Failed to parse custom client config"},
      {"trailing text", signed_text(R"({"app-name":"X"} x)"), custom_client_public_key(),
       "Failed to parse custom client config"},
      {"not JSON", signed_text("app-name=X"), custom_client_public_key(),
       "Failed to parse custom client config"},
  };
  // The maps are not cleared between cases, so anything a failed case left behind would also fail
  // the cases after it.
  for (const auto& c : cases) {
    EXPECT_EQ(apply_custom_client_text(c.text, c.key), PendingErrors{c.error}) << c.what;
    EXPECT_EQ(config::app_name(), "Tellmora") << c.what;
    expect_all_maps_empty();
  }
}

TEST_F(CustomClient, WrongMemberTypesArePassedOver) {
  // The signature and the JSON are good here, so wrong member types count as absent and give no
  // error, in contrast to a top level that is not an object.
  EXPECT_TRUE(apply_custom_client_text(
                  signed_text(R"({"app-name":7,"default-settings":"x","override-settings":[1]})"),
                  custom_client_public_key())
                  .empty());
  EXPECT_EQ(config::app_name(), "Tellmora");
  expect_all_maps_empty();
}

TEST_F(CustomClient, UnsafeAppNameIsRefused) {
  // Names that contain a slash or are a dot entry could lead a path built from the name out of its
  // directory. Each is refused with exactly one note.
  for (const char* name : {"../x", "a/b", ".", ".."}) {
    auto notes = apply_custom_client_text(
        signed_text(std::string(R"({"app-name":")") + name + "\"}"), custom_client_public_key());
    EXPECT_EQ(notes.size(), 1u) << name;
    EXPECT_EQ(config::app_name(), "Tellmora") << name;
  }
}

TEST_F(CustomClient, FileBesideTheExecutable) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/zel-custom-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  const fs::path exe = root / "MacOS" / "service";
  // The directory has to exist for "MacOS/.." to resolve when the file is opened. The executable
  // itself is never created, as only its path is used.
  fs::create_directories(root / "MacOS");
  // Path equality compares element by element, so the ".." must still be there: the result is not
  // normalised.
  EXPECT_EQ(custom_client_file_path(exe), root / "MacOS/../Resources/custom.txt");

  // No file, or a directory in its place: nothing happens, nothing is reported.
  EXPECT_TRUE(load_custom_client_file_at(exe, custom_client_public_key()).empty());
  fs::create_directories(root / "Resources/custom.txt");
  EXPECT_TRUE(load_custom_client_file_at(exe, custom_client_public_key()).empty());
  // The empty directory has to go before a regular file can take its name.
  fs::remove(root / "Resources/custom.txt");

  // Surrounding white space, a final line break included, is trimmed.
  std::ofstream(root / "Resources/custom.txt")
      << "\xC2\xA0 " << signed_text(R"({"app-name":"Filed"})") << "\r\n";
  EXPECT_TRUE(load_custom_client_file_at(exe, custom_client_public_key()).empty());
  EXPECT_EQ(config::app_name(), "Filed");

  // These two bytes can't occur in UTF-8, so the failure comes from reading the file, before any
  // Base64 decoding.
  std::ofstream(root / "Resources/custom.txt", std::ios::trunc) << "\xff\xfe";
  EXPECT_EQ(load_custom_client_file_at(exe, custom_client_public_key()),
            PendingErrors{"Failed to read custom client config"});
  fs::remove_all(root);
}

TEST(TrimWhiteSpace, UnicodeSpacesBothEnds) {
  // The trailing U+2028 and U+3000 take three bytes each, so trimming has to work on whole
  // characters and not on single bytes.
  EXPECT_EQ(trim_unicode_white_space("\t\n abc \xE2\x80\xA8\xE3\x80\x80"), "abc");
  EXPECT_EQ(trim_unicode_white_space("a b"), "a b");
  // U+0085 between two spaces: text made up of white space alone trims down to an empty view.
  EXPECT_EQ(trim_unicode_white_space(" \xC2\x85 "), "");
}

}  // namespace
}  // namespace zel::runtime
