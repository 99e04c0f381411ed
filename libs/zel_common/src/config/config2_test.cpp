/*
 * Checks the second record against real files: what a load makes of a given text, and what a store
 * writes. Tests put a text in place or call `replace`, then compare `current()`, the raw file and
 * the captured log. `restart()` stands for a new process, so the next `current()` loads the file
 * again.
 */
#include <gtest/gtest.h>

#include "config/config.h"
#include "config/config_test_support.h"
#include "config/password_security.h"
#include "config/record_holders.h"

namespace zel::config::test {
namespace {

class Config2Record : public ConfigStoreTest {
 protected:
  Config2Record() { platform_->set_uuid("ABCD-1234"); }

  // Returns a copy made under the read lock, so the comparison runs unlocked and a following
  // `replace` can take the write lock.
  static Config2 current() {
    auto lock = detail::CONFIG2().read_lock();
    return detail::CONFIG2().record();
  }
  // Works like a setter but without comparing first, so it asks for a store even when nothing
  // differs.
  static void replace(Config2 record) {
    auto lock = detail::CONFIG2().write_lock();
    detail::CONFIG2().record() = std::move(record);
    detail::store_current_config2();
  }
  static toml::table file_table() { return toml::parse(read_file(config2_path())); }

  // Each field differs from its default, so one lost on the way shows up in the comparison. The
  // space and the quotes in the second option test the writer's escaping, and the trusted devices
  // are plain text to show that they are not encrypted again.
  static Config2 sample() {
    Config2 c;
    c.rendezvous_server = "rs.example.org:21116";
    c.nat_type = 1;
    c.serial = 7;
    c.unlock_pin = "1234";
    c.trusted_devices = "kept as it is";
    c.socks = Socks5Server{"socks5://127.0.0.1:1080", "user", "secret"};
    c.options = {{"a", "1"}, {"key with space", "say \"hi\""}};
    return c;
  }
};

TEST_F(Config2Record, NoFileGivesTheDefaultSilentlyAndCreatesNothing) {
  EXPECT_EQ(current(), Config2{});
  EXPECT_EQ(log().take().find("ERROR"), std::string::npos);
  // Even the directory must not appear: reading alone creates nothing.
  EXPECT_FALSE(fs::exists(config2_path().parent_path()));
}

TEST_F(Config2Record, EmptyOrUnknownOnlyFilesGiveTheDefaultWithoutAStore) {
  for (std::string text : {"", "whatever = [1, { a = 2 }]\n[other]\nx = 1\n"}) {
    restart();
    write_file(config2_path(), text);
    EXPECT_EQ(current(), Config2{}) << text;
    // An unchanged text shows that the load did not rewrite the file, unknown keys included.
    EXPECT_EQ(read_file(config2_path()), text);
    EXPECT_EQ(log().take().find("ERROR"), std::string::npos);
  }
}

TEST_F(Config2Record, EveryFieldSurvivesARestartWithSecretsOnlyInStoredForm) {
  replace(sample());
  const std::string text = read_file(config2_path());
  EXPECT_EQ(text.find("1234"), std::string::npos);
  EXPECT_EQ(text.find("secret"), std::string::npos);
  const toml::table t = file_table();
  EXPECT_EQ(decrypt_or_keep(*t["unlock_pin"].value<std::string>()).value, "1234");
  EXPECT_EQ(decrypt_or_keep(*t["socks"]["password"].value<std::string>()).value, "secret");
  // Until here the values could come from memory; after this they can only come from the file.
  restart();
  EXPECT_EQ(current(), sample());
}

TEST_F(Config2Record, FileLayoutMatchesTheGoldenFile) {
  replace(sample());
  EXPECT_EQ(read_file(config2_path()), read_file(fs::path(ZEL_CONFIG_TESTDATA) / "config2.toml"));
  replace(Config2{});  // no proxy: no "socks" table
  EXPECT_EQ(read_file(config2_path()),
            "rendezvous_server = \"\"\nnat_type = 0\nserial = 0\nunlock_pin = \"\"\n"
            "trusted_devices = \"\"\n\n[options]\n");
}

TEST_F(Config2Record, WrongFormsReadAsDefaultsFieldByField) {
  // Each case must also set `lossy`. 4294967296 is 2^32 and does not fit 32 bits, so `serial`
  // stays 0, while -2147483648 is the smallest value that fits and is kept. 1.0 is a float and
  // does not count as an integer. One ill-typed entry empties the whole `options` map, but a wrong
  // `username` leaves the rest of the proxy intact.
  const struct {
    std::string file;
    Config2 expected;
  } cases[] = {
      {"nat_type = \"5\"\nserial = 4294967296\nrendezvous_server = \"r\"\n",
       [] {
         Config2 c;
         c.rendezvous_server = "r";
         return c;
       }()},
      {"nat_type = 1.0\nserial = -2147483648\n",
       [] {
         Config2 c;
         c.serial = -2147483648;
         return c;
       }()},
      {"rendezvous_server = 5\nunlock_pin = true\ntrusted_devices = [1]\nnat_type = 2\n",
       [] {
         Config2 c;
         c.nat_type = 2;
         return c;
       }()},
      {"[options]\na = \"1\"\nb = 2\nc = \"3\"\n", Config2{}},
      {"[socks]\nproxy = \"p\"\nusername = 7\nextra = 1\n",
       [] {
         Config2 c;
         c.socks = Socks5Server{"p", "", ""};
         return c;
       }()},
  };
  for (const auto& c : cases) {
    bool lossy = false;
    auto record = Config2::read_toml(toml::parse(c.file), lossy);
    ASSERT_TRUE(record) << c.file;
    EXPECT_EQ(*record, c.expected) << c.file;
    EXPECT_TRUE(lossy) << c.file;
  }
}

TEST_F(Config2Record, IllTypedOptionsAreKeptInTheBackupAtTheNextStore) {
  const std::string original = "[options]\na = \"1\"\nb = 2\n";
  write_file(config2_path(), original);
  // This first access loads the file and notes that something was dropped; the backup is made by
  // the store that follows.
  EXPECT_TRUE(current().options.empty());
  Config2 changed;
  changed.serial = 9;
  replace(changed);
  fs::path backup = config2_path();
  // `+=` appends to the file name itself, where `/=` would add a path component.
  backup += ".bak";
  EXPECT_EQ(read_file(backup), original);
  EXPECT_NE(log().take().find(backup.string()), std::string::npos);
  // Only the first store afterwards keeps a backup.
  fs::remove(backup);
  // The first successful store cleared the request for a backup, so the removed file must not come
  // back.
  changed.serial = 10;
  replace(changed);
  EXPECT_FALSE(fs::exists(backup));
}

// Covers two stages of failure: the first file parses but `read_toml` rejects it, the second
// repeats a key, which the parser refuses. Both carry `serial = 9` to show that readable fields
// are given up too.
TEST_F(Config2Record, SocksOfTheWrongKindFailsTheWholeLoad) {
  write_file(config2_path(), "serial = 9\nsocks = \"socks5://x\"\n");
  EXPECT_EQ(current(), Config2{});
  EXPECT_NE(log().take().find("] ERROR ["), std::string::npos);
  restart();
  write_file(config2_path(), "serial = 9\n[socks]\nproxy = \"a\"\nproxy = \"b\"\n");
  EXPECT_EQ(current(), Config2{});
  EXPECT_NE(
      log().take().find("Failed to load config '" + config2_path().string() + "': Bad TOML data"),
      std::string::npos);
}

TEST_F(Config2Record, PlainSecretsAreRewrittenInTheStoredFormAtLoad) {
  write_file(
      config2_path(),
      "unlock_pin = \"4321\"\n[socks]\nproxy = \"p\"\nusername = \"u\"\npassword = \"pw\"\n");
  // This access triggers the rewrite, so the file has to be parsed after it.
  const Config2 loaded = current();
  EXPECT_EQ(loaded.unlock_pin, "4321");
  EXPECT_EQ(loaded.socks->password, "pw");
  const toml::table t = file_table();
  EXPECT_TRUE(looks_encrypted(*t["unlock_pin"].value<std::string>()));
  EXPECT_TRUE(looks_encrypted(*t["socks"]["password"].value<std::string>()));
}

TEST_F(Config2Record, TooLongPinStaysInMemoryButNotInTheFile) {
  Config2 c;
  // 129 characters are over the limit for stored secrets. The PIN works until the restart, which
  // then finds the empty text in the file.
  c.unlock_pin = std::string(129, '1');
  replace(c);
  EXPECT_EQ(current().unlock_pin, c.unlock_pin);
  EXPECT_EQ(file_table()["unlock_pin"].value<std::string>(), "");
  restart();
  EXPECT_EQ(current().unlock_pin, "");
}

TEST_F(Config2Record, ByteOrderMarkIsSkipped) {
  // The three leading bytes are the UTF-8 byte order mark, which some editors put at the start of
  // a text file.
  write_file(config2_path(), "\xEF\xBB\xBFserial = 12\n");
  EXPECT_EQ(current().serial, 12);
}

}  // namespace
}  // namespace zel::config::test
