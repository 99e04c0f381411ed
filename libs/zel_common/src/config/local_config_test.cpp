/*
 * Checks the local options at three levels: the exact file text, the field-by-field reading of
 * wrong forms, and the rules for setting and looking up options. The fixture starts each test with
 * an empty home and empty settings maps, so a test adds the overrides and defaults it needs.
 * Writes are observed through the store counter or the file itself, and restarts show what really
 * reached the disk.
 */
#include "config/local_config.h"

#include <gtest/gtest.h>

#include "config/config_test_support.h"
#include "config/record_holders.h"

namespace zel::config::test {
namespace {

using detail::StoredRecord;

class LocalOptions : public ConfigStoreTest {
 protected:
  // The counter is process-wide, so the value at construction is subtracted to leave the stores of
  // this test.
  int stores() const { return detail::store_count(StoredRecord::Local) - base_; }
  int base_ = detail::store_count(StoredRecord::Local);
};

TEST_F(LocalOptions, FileLayoutMatchesTheGoldenFile) {
  LocalConfig c;
  c.remote_id = "123456789";
  c.kb_layout_type = "ISO";
  c.size = {10, -20, 800, 600};
  c.fav = {"111", "222"};
  c.options = {{"lang", ""}, {"theme", "dark"}};
  c.ui_options = {{"wm_main", "{\"x\":1}"}};
  ASSERT_TRUE(store_record_file("_local", local_path(), c));
  EXPECT_EQ(read_file(local_path()), read_file(fs::path(ZEL_CONFIG_TESTDATA) / "local.toml"));

  // Shows the layout rule for short arrays: a single string stays on one line, while four integers
  // take a line each.
  LocalConfig short_arrays;
  short_arrays.fav = {"only"};
  ASSERT_TRUE(store_record_file("_local", local_path(), short_arrays));
  EXPECT_EQ(read_file(local_path()),
            "remote_id = \"\"\nkb_layout_type = \"\"\nsize = [\n    0,\n    0,\n    0,\n    0,\n]\n"
            "fav = [\"only\"]\n\n[options]\n\n[ui_options]\n");

  auto back = load_local_config();
  EXPECT_EQ(back.record, short_arrays);
  // Nothing was dropped on reading, so the next store need not keep a backup.
  EXPECT_FALSE(back.keep_backup);
}

// Each case replaces one good line with a bad one and expects only that field to be reset. The
// other five must keep their values, and the loss must be reported.
TEST_F(LocalOptions, WrongFormsGiveThatFieldsDefaultOnly) {
  const LocalConfig full = [] {
    LocalConfig c;
    c.remote_id = "r";
    c.kb_layout_type = "ISO";
    c.size = {1, 2, 3, 4};
    c.fav = {"f"};
    c.options = {{"o", "1"}};
    c.ui_options = {{"u", "2"}};
    return c;
  }();
  const std::string good_fields[] = {"remote_id = \"r\"",       "kb_layout_type = \"ISO\"",
                                     "size = [1, 2, 3, 4]",     "fav = [\"f\"]",
                                     "options = { o = \"1\" }", "ui_options = { u = \"2\" }"};
  const struct {
    int field;
    std::string bad;
  } cases[] = {
      {0, "remote_id = 5"},
      {1, "kb_layout_type = [\"ISO\"]"},
      {2, "size = [1, 2, 3]"},
      {2, "size = [1, 2, 3, 4, 5]"},
      {2, "size = [1, 2, 3, \"4\"]"},
      {2, "size = [1, 2, 3, 2147483648]"},
      {2, "size = 4"},
      {3, "fav = [\"f\", 1]"},
      {3, "fav = \"f\""},
      {4, "options = { o = \"1\", n = 2 }"},
      {5, "ui_options = \"u\""},
  };
  for (const auto& c : cases) {
    std::string text;
    // Puts the six lines together with the bad one at its own position. For field 2 the text has a
    // wrong size between a valid kb_layout_type and a valid fav.
    for (int i = 0; i < 6; ++i) text += (i == c.field ? c.bad : good_fields[i]) + "\n";
    bool lossy = false;
    auto record = LocalConfig::read_toml(toml::parse(text), lossy);
    ASSERT_TRUE(record) << c.bad;
    EXPECT_TRUE(lossy) << c.bad;
    LocalConfig expected = full;
    // The whole field is emptied, even where only one element is wrong: n = 2 also discards o =
    // "1", and a number in fav also discards "f".
    switch (c.field) {
      case 0:
        expected.remote_id.clear();
        break;
      case 1:
        expected.kb_layout_type.clear();
        break;
      case 2:
        expected.size = {};
        break;
      case 3:
        expected.fav.clear();
        break;
      case 4:
        expected.options.clear();
        break;
      case 5:
        expected.ui_options.clear();
        break;
    }
    EXPECT_EQ(*record, expected) << c.bad;
  }
}

TEST_F(LocalOptions, ReadsWithoutAFileCreateNothing) {
  OVERRIDE_LOCAL_SETTINGS().insert("fixed", "o");
  DEFAULT_LOCAL_SETTINGS().insert("fixed", "d");
  DEFAULT_LOCAL_SETTINGS().insert("preset", "d");
  EXPECT_EQ(get_local_option("fixed"), "o");
  EXPECT_EQ(get_local_option("preset"), "d");
  EXPECT_EQ(get_local_option("missing"), "");
  // Looking up options must not even create the configuration directory.
  EXPECT_FALSE(fs::exists(local_path().parent_path()));
}

// The steps run in order on one store, and each relies on what the previous ones left. For "lang",
// "default" keeps an empty entry that hides the default "fr"; setting it to the empty text removes
// the entry, and "fr" is read again.
TEST_F(LocalOptions, SetRules) {
  OVERRIDE_LOCAL_SETTINGS().insert("fixed", "o");
  DEFAULT_LOCAL_SETTINGS().insert("preset", "d");
  DEFAULT_LOCAL_SETTINGS().insert("lang", "fr");
  const struct {
    const char* key;
    const char* value;
    int stores;
    const char* read;
  } steps[] = {
      {"missing", "", 0, ""},  // nothing stored: nothing written
      {"theme", "dark", 1, "dark"}, {"theme", "dark", 0, "dark"},  // unchanged
      {"theme", "", 1, ""},                                        // removed
      {"preset", "x", 1, "x"},      {"preset", "d", 1, "d"},       // equals the default: removed
      {"preset", "d", 0, "d"},      {"fixed", "x", 0, "o"},        // fixed by the build
      {"lang", "default", 1, ""},                                  // kept with an empty value
      {"lang", "default", 1, ""},                                  // and written again
      {"lang", "", 1, "fr"},
  };
  for (const auto& s : steps) {
    const int before = stores();
    set_local_option(s.key, s.value);
    EXPECT_EQ(stores() - before, s.stores) << s.key << "=" << s.value;
    EXPECT_EQ(get_local_option(s.key), s.read) << s.key << "=" << s.value;
  }
}

TEST_F(LocalOptions, LangDefaultIsInTheFileAndFixedKeysAreRemoved) {
  write_file(local_path(), "remote_id = \"r\"\n[options]\nfixed = \"mine\"\n");
  // Loads the file and stores it with "fixed" still in place. The override is added only
  // afterwards, so the next call finds a stored entry to remove; its value "anything" is never
  // kept.
  set_local_option("lang", "default");
  EXPECT_EQ(toml::parse(read_file(local_path()))["options"]["lang"].value<std::string>(), "");
  OVERRIDE_LOCAL_SETTINGS().insert("fixed", "o");
  set_local_option("fixed", "anything");
  const toml::table t = toml::parse(read_file(local_path()));
  EXPECT_FALSE(t["options"]["fixed"]);
  EXPECT_EQ(t["remote_id"].value<std::string>(), "r");  // passed through
  EXPECT_EQ(get_local_option("fixed"), "o");
}

// The integer b makes the whole options table unusable, so a is lost from memory as well. The
// first store then writes only known fields, and the backup keeps the original text with a, b and
// stray.
TEST_F(LocalOptions, ForeignKeysAreDroppedAndIllTypedOptionsKeptInTheBackup) {
  const std::string original =
      "remote_id = \"r\"\nstray = 1\nsize = [1, 2, 3]\n[options]\na = \"1\"\nb = 2\n";
  write_file(local_path(), original);
  EXPECT_EQ(get_local_option("a"), "");
  set_local_option("c", "3");
  const std::string text = read_file(local_path());
  EXPECT_EQ(text.find("stray"), std::string::npos);
  EXPECT_NE(text.find("remote_id = \"r\""), std::string::npos);
  fs::path backup = local_path();
  // Appends to the file name without a separator, giving the full name followed by ".bak".
  backup += ".bak";
  EXPECT_EQ(read_file(backup), original);
}

TEST_F(LocalOptions, DamagedFileGivesTheDefaultAndIsReplacedByTheNextStore) {
  // A repeated key is an error in TOML, so the parse fails and no field survives.
  write_file(local_path(), "lang = \"a\"\nlang = \"b\"\n");
  EXPECT_EQ(get_local_option("lang"), "");
  EXPECT_NE(
      log().take().find("Failed to load config '" + local_path().string() + "': Bad TOML data"),
      std::string::npos);
  set_local_option("theme", "light");
  // Reading the option after a restart proves that the store replaced the damaged text with a file
  // that loads.
  restart();
  EXPECT_EQ(get_local_option("theme"), "light");
}

}  // namespace
}  // namespace zel::config::test
