/*
 * Follows the main record between file, memory and restart. A test prepares a file or starts
 * without one, calls a getter, which loads the record, and then compares memory, file and log.
 * Identity comes from the fake platform, so generated ids and encrypted values are predictable.
 * Key pairs are stored in the background, so tests wait for those stores before they look at or
 * delete the file.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include "config/config_test_support.h"
#include "config/password_security.h"
#include "config/record_holders.h"

namespace zel::config::test {
namespace {

class ConfigRecord : public ConfigStoreTest {
 protected:
  // Stored secrets are bound to this UUID, so it is fixed before a test encrypts anything. The
  // base constructor has already installed the platform.
  ConfigRecord() { platform_->set_uuid("ABCD-1234"); }

  // Returns a copy made under the read lock, so comparisons run without holding it.
  static Config current() {
    auto lock = detail::CONFIG().read_lock();
    return detail::CONFIG().record();
  }
  static toml::table file_table() { return toml::parse(read_file(config_path())); }
  // The marker tells a key that is absent or not a string from one stored as the empty text.
  static std::string file_string(std::string_view key) {
    return file_table()[key].value_or(std::string("<missing>"));
  }
};

TEST_F(ConfigRecord, FirstStartMakesIdAndKeyPairAndARestartReadsThemBack) {
  const std::string id = get_id();
  EXPECT_EQ(id, "437400662");  // 0x1A123456 from the address 02:00:3A:12:34:56
  const std::string first_log = log().take();
  EXPECT_NE(first_log.find("ID is invalid, generating new one"), std::string::npos);
  EXPECT_NE(first_log.find("Generated id 437400662"), std::string::npos);
  EXPECT_FALSE(file_table().contains("id"));
  EXPECT_EQ(decrypt_or_keep(file_string("enc_id")).value, "437400662");

  const KeyPair pair = get_key_pair();
  EXPECT_EQ(pair.secret_key.size(), 64u);
  EXPECT_EQ(pair.public_key.size(), 32u);
  detail::wait_for_key_pair_stores();
  // Empties the captured log, so the last check sees only what the restart logs.
  log().take();

  restart();
  EXPECT_EQ(get_id(), id);
  EXPECT_EQ(get_key_pair(), pair);
  EXPECT_EQ(current().key_pair, pair);
  EXPECT_EQ(log().take().find("Generated"), std::string::npos);
}

TEST_F(ConfigRecord, HostNameRuleWhenSwitchedOn) {
  BUILDIN_SETTINGS().insert("allow-hostname-as-id", "Y");
  platform_->set_host_name("my mac");
  EXPECT_EQ(get_id(), "my-mac");
}

// Only the exact value "Y" switches the rule on. "y" and "Yes" go to the hardware address without
// a warning, while a host name with the byte FF is tried, refused and logged. The generator is
// called directly because get_id() would keep the id of the first case.
TEST_F(ConfigRecord, HostNameRuleFallsBackToTheHardwareAddress) {
  const struct {
    std::string switch_value;
    std::string host;
    bool warned;
  } cases[] = {
      {"Y", "bad\xFFname", true},
      {"y", "my mac", false},
      {"Yes", "my mac", false},
  };
  for (const auto& c : cases) {
    BUILDIN_SETTINGS().insert("allow-hostname-as-id", c.switch_value);
    platform_->set_host_name(c.host);
    log().take();
    EXPECT_EQ(generate_device_id(), "437400662") << c.switch_value;
    const bool warned =
        log().take().find(
            "Failed to get hostname, \"Hostname not valid UTF-8\", fallback to auto id") !=
        std::string::npos;
    EXPECT_EQ(warned, c.warned) << c.switch_value;
  }
}

TEST_F(ConfigRecord, PlainIdIsKeptAndStoredEncryptedAtOnce) {
  write_file(config_path(), "id = \"123456789\"\n");
  EXPECT_EQ(get_id(), "123456789");
  EXPECT_FALSE(file_table().contains("id"));
  EXPECT_EQ(decrypt_or_keep(file_string("enc_id")).value, "123456789");
}

// The id is already encrypted and readable, so no new id causes a store here; the plain password
// alone makes the load rewrite the file.
TEST_F(ConfigRecord, PlainPasswordIsRewrittenInTheStoredForm) {
  write_file(config_path(),
             "enc_id = \"" + encrypt_or_keep("42", kStoredSecretLimit) + "\"\npassword = \"pw\"\n");
  EXPECT_EQ(get_id(), "42");
  EXPECT_EQ(current().password, "pw");
  const std::string stored = file_string("password");
  EXPECT_TRUE(looks_encrypted(stored));
  EXPECT_EQ(decrypt_or_keep(stored).value, "pw");
}

TEST_F(ConfigRecord, FileFromAnotherMachineGetsANewId) {
  write_file(config_path(), "enc_id = \"" + encrypt_or_keep("111", kStoredSecretLimit) +
                                "\"\npassword = \"" + encrypt_or_keep("pw", kStoredSecretLimit) +
                                "\"\n");
  const std::string foreign_password = file_string("password");
  // Drops the cached machine identity, without which the new UUID would not be used. The id
  // encrypted under the old UUID then cannot be read and is replaced.
  restart();
  platform_->set_uuid("OTHER-MACHINE");
  EXPECT_EQ(get_id(), "437400662");
  EXPECT_NE(log().take().find("ID is invalid, generating new one"), std::string::npos);
  // The copied password stays in its stored form: it cannot be used here.
  EXPECT_EQ(current().password, foreign_password);
  EXPECT_EQ(file_string("password"), foreign_password);
  EXPECT_EQ(decrypt_or_keep(file_string("enc_id")).value, "437400662");
}

TEST_F(ConfigRecord, NoIdCanBeMade) {
  // A loopback interface with a zero address gives no id. One get_id() call logs the failure three
  // times before it returns the empty text.
  platform_->set_interfaces({{"lo", true, {0, 0, 0, 0, 0, 0}}});
  EXPECT_EQ(get_id(), "");
  EXPECT_EQ(count_of(log().take(), "Failed to generate new id"), 3u);
  EXPECT_FALSE(fs::exists(config_path()));  // nothing to store
  // Every later call tries again.
  platform_->set_interfaces({{"en0", true, {0, 0, 0, 0, 0, 7}}});
  EXPECT_EQ(get_id(), "7");
}

TEST_F(ConfigRecord, SetIdWritesOnlyOnChange) {
  get_id();
  // With the file gone, its return or absence shows whether set_id() wrote.
  fs::remove(config_path());
  set_id("437400662");
  EXPECT_FALSE(fs::exists(config_path()));
  set_id("555");
  EXPECT_EQ(decrypt_or_keep(file_string("enc_id")).value, "555");
  EXPECT_EQ(get_id(), "555");
}

TEST_F(ConfigRecord, TooLongIdIsWrittenEmptyAndReplacedAfterRestart) {
  get_id();
  log().take();
  // One character above the limit of 128. The file gets an empty id instead of a shortened one, so
  // the next load finds no valid id and generates one.
  set_id(std::string(129, '9'));
  EXPECT_EQ(file_string("enc_id"), "");
  const std::string warned = log().take();
  EXPECT_NE(warned.find("Not storing id: longer than 128 characters"), std::string::npos);
  EXPECT_EQ(get_id(), std::string(129, '9'));  // memory keeps it
  restart();
  EXPECT_EQ(get_id(), "437400662");
}

TEST_F(ConfigRecord, KeyPairIsCachedAndNotReadAgain) {
  get_id();
  const KeyPair pair = get_key_pair();
  // A store still running could create the file again after the removal below.
  detail::wait_for_key_pair_stores();
  fs::remove(config_path());
  EXPECT_EQ(get_key_pair(), pair);
  EXPECT_EQ(get_key_pair(), pair);
  EXPECT_FALSE(fs::exists(config_path()));
}

// 300 does not fit in a byte, so the whole pair is dropped, the valid first half included. The
// load remembers the loss, and the store of the new pair first saves the old file as the backup.
TEST_F(ConfigRecord, MalformedKeyPairGivesANewPairAndKeepsTheOldFile) {
  const std::string original = "enc_id = \"" + encrypt_or_keep("42", kStoredSecretLimit) +
                               "\"\nkey_pair = [[1, 2], [300]]\n";
  write_file(config_path(), original);
  EXPECT_EQ(get_id(), "42");
  const KeyPair pair = get_key_pair();
  EXPECT_EQ(pair.secret_key.size(), 64u);
  detail::wait_for_key_pair_stores();
  EXPECT_EQ(current().key_pair, pair);
  fs::path backup = config_path();
  backup += ".bak";
  EXPECT_EQ(read_file(backup), original);
  EXPECT_EQ(file_table()["key_pair"].as_array()->size(), 2u);
}

// An id, password, salt or key_confirmed written as a table header or with a dotted key makes the
// whole record fail. Other wrong forms, an inline table for salt among them, only reset that
// field. One bad entry empties its whole map: b = 1 also discards a = true.
TEST_F(ConfigRecord, FieldFormsOnLoad) {
  const struct {
    std::string file;
    bool fatal;
  } cases[] = {
      {"[id]\nx = 1\n", true},
      {"salt.part = \"a\"\n", true},
      {"[key_confirmed]\n", true},
      {"[password]\n", true},
      {"salt = 5\nkey_confirmed = \"yes\"\n", false},
      {"salt = { a = 1 }\n", false},
      {"keys_confirmed = { a = true, b = 1 }\n", false},
      {"key_pair = [[1], [2], [3]]\n", false},
      {"unknown = { deep = [1] }\n", false},
  };
  for (const auto& c : cases) {
    bool lossy = false;
    const auto record = Config::read_toml(toml::parse(c.file), lossy);
    EXPECT_EQ(!record, c.fatal) << c.file;
    if (record) {
      EXPECT_EQ(*record, Config{}) << c.file;
    }
  }
  bool lossy = false;
  // 255 is the largest byte value, and an empty half of the pair is accepted without counting as a
  // loss.
  auto record = Config::read_toml(
      toml::parse("salt = \"s\"\nkey_confirmed = true\nkeys_confirmed = { a = true, b = false }\n"
                  "key_pair = [[255, 0], []]\n"),
      lossy);
  ASSERT_TRUE(record);
  EXPECT_FALSE(lossy);
  EXPECT_EQ(record->salt, "s");
  EXPECT_TRUE(record->key_confirmed);
  EXPECT_EQ(record->keys_confirmed.size(), 2u);
  EXPECT_EQ(record->key_pair.secret_key, (Bytes{255, 0}));
}

// A fatal field form is handled like unreadable TOML: the record starts from defaults, and storing
// the new id moves the old text into the backup.
TEST_F(ConfigRecord, DamagedFileGivesTheDefaultRecordAndANewId) {
  write_file(config_path(), "[id]\nx = 1\n");
  EXPECT_EQ(get_id(), "437400662");
  EXPECT_NE(
      log().take().find("Failed to load config '" + config_path().string() + "': Bad TOML data"),
      std::string::npos);
  fs::path backup = config_path();
  backup += ".bak";
  EXPECT_EQ(read_file(backup), "[id]\nx = 1\n");
}

// The golden file holds the id and password encrypted, so the comparison also requires the same
// text and UUID to give the same stored form every time.
TEST_F(ConfigRecord, FileLayoutMatchesTheGoldenFile) {
  Config c;
  c.id = "123456789";
  c.password = "pw";
  c.salt = "abc123";
  for (int i = 0; i < 64; ++i) c.key_pair.secret_key.push_back(static_cast<std::uint8_t>(i));
  for (int i = 0; i < 32; ++i) c.key_pair.public_key.push_back(static_cast<std::uint8_t>(200 + i));
  c.key_confirmed = true;
  c.keys_confirmed = {{"a", true}, {"b c", false}};
  bool keep_backup = false;
  detail::store_config(c, keep_backup);
  EXPECT_EQ(read_file(config_path()), read_file(fs::path(ZEL_CONFIG_TESTDATA) / "config.toml"));

  // Empty secrets are written as empty text and not encrypted. The keys_confirmed table stays
  // last, since plain keys after a TOML header would belong to that table.
  detail::store_config(Config{}, keep_backup);
  EXPECT_EQ(read_file(config_path()),
            "enc_id = \"\"\npassword = \"\"\nsalt = \"\"\nkey_pair = [\n    [],\n    [],\n]\n"
            "key_confirmed = false\n\n[keys_confirmed]\n");
}

}  // namespace
}  // namespace zel::config::test
