/*
 * Exercises the one-time password, the permanent password, the connection manager switch and the
 * salt against a temporary configuration store. Tests change options or settings maps, call the
 * public functions, and then look at the returned value, the number of times the Config record was
 * stored, or the trusted-device list. Calling restart() drops the in-memory state, so a value read
 * after it must have come from the file.
 */
#include <gtest/gtest.h>

#include <thread>

#include "config/config.h"
#include "config/config_test_support.h"
#include "config/password_security.h"
#include "config/record_holders.h"
#include "config/trusted_devices.h"

namespace zel::config::test {
namespace {

// The fixed UUID keeps the encryption key the same across restart(), so values sealed before it
// open again after it.
class Passwords : public ConfigStoreTest {
 protected:
  Passwords() { platform_->set_uuid("ABCD-1234"); }
  // Counted from the value at construction, since the counter may already have moved before the
  // test begins.
  int config_stores() const { return detail::store_count(detail::StoredRecord::Config) - base_; }
  // Reads the record itself, because get_permanent_password would hide an empty stored password
  // behind the preset.
  static std::string stored_password() {
    auto lock = detail::CONFIG().read_lock();
    return detail::CONFIG().record().password;
  }
  // One device is enough to show whether a password change emptied the list.
  static void trust_one_device() {
    set_trusted_device_clock({});
    TrustedDevice d;
    d.hwid = {1};
    d.time = 1LL << 60;  // far in the future: never expires here
    set_trusted_devices({d});
  }
  int base_ = detail::store_count(detail::StoredRecord::Config);
};

// Empty text passes too, so callers check the size separately.
bool only_from(const std::string& text, std::string_view alphabet) {
  return text.find_first_not_of(alphabet) == std::string::npos;
}

// The cases near the accepted values, such as "08", " 8", "y" and "yes", must fall back to 6
// characters or the default alphabet, as the options are compared exactly.
TEST_F(Passwords, TemporaryPasswordLengthAndAlphabetFollowTheOptions) {
  const struct {
    const char* length;
    const char* numeric;
    std::size_t size;
    std::string_view alphabet;
  } cases[] = {
      {"", "", 6, kDefaultAlphabet},     {"6", "N", 6, kDefaultAlphabet},
      {"12", "y", 6, kDefaultAlphabet},  {"08", "", 6, kDefaultAlphabet},
      {" 8", "", 6, kDefaultAlphabet},   {"8", "Y", 8, kNumericAlphabet},
      {"10", "Y", 10, kNumericAlphabet}, {"10", "yes", 10, kDefaultAlphabet},
  };
  for (const auto& c : cases) {
    set_option("temporary-password-length", c.length);
    set_option("allow-numeric-one-time-password", c.numeric);
    // Repeated because a single password from the wrong alphabet could happen to contain only
    // permitted characters.
    for (int i = 0; i < 20; ++i) {
      const std::string password = generate_temporary_password();
      EXPECT_EQ(password.size(), c.size) << c.length;
      EXPECT_TRUE(only_from(password, c.alphabet)) << password;
    }
  }
  EXPECT_EQ(kDefaultAlphabet.find_first_of("01lo"), std::string_view::npos);
}

TEST_F(Passwords, TemporaryPasswordIsStableUntilUpdated) {
  const std::string first = get_temporary_password();
  EXPECT_EQ(get_temporary_password(), first);
  // The new length must not touch the password already handed out; it shows only after the update
  // below.
  set_option("temporary-password-length", "10");
  EXPECT_EQ(get_temporary_password(), first);
  update_temporary_password();
  EXPECT_EQ(get_temporary_password().size(), 10u);
  EXPECT_FALSE(fs::exists(config_path()));  // in no file
}

// The result is random, but a miss is not a practical risk: with 64 characters, the chance that a
// given one is absent from 4000 draws is (63/64)^4000, about 10^-27.
TEST_F(Passwords, RandomTextUsesEveryCharacter) {
  const std::string text = random_text(4000, kDefaultAlphabet);
  for (char c : kDefaultAlphabet) EXPECT_NE(text.find(c), std::string::npos) << c;
}

TEST_F(Passwords, PermanentPasswordFallsBackToThePreset) {
  EXPECT_EQ(get_permanent_password(), "");
  HARD_SETTINGS().insert("password", "preset");
  EXPECT_EQ(get_permanent_password(), "preset");
  set_permanent_password("mine");
  EXPECT_EQ(get_permanent_password(), "mine");
  // Clearing the stored password uncovers the preset again.
  set_permanent_password("");
  EXPECT_EQ(get_permanent_password(), "preset");
}

TEST_F(Passwords, ChangesAreWrittenEncryptedAndClearTrustedDevices) {
  trust_one_device();
  get_id();  // the first load stores a new ID
  // Taken after get_id so that the store it causes is not counted against the password change.
  const int first = config_stores();
  set_permanent_password("secret");
  EXPECT_EQ(config_stores(), first + 1);
  EXPECT_TRUE(get_trusted_devices().empty());
  EXPECT_EQ(read_file(config_path()).find("secret"), std::string::npos);
  // Reading the password back from the file shows that its encrypted form can be opened, not
  // merely that the plain text is absent.
  restart();
  EXPECT_EQ(get_permanent_password(), "secret");

  trust_one_device();
  const int before = config_stores();
  set_permanent_password("secret");  // unchanged: nothing written, devices kept
  EXPECT_EQ(config_stores(), before);
  EXPECT_EQ(get_trusted_devices().size(), 1u);
}

TEST_F(Passwords, SwitchAndPresetRefuseChangesSilently) {
  const struct {
    const char* switch_value;
    bool changes;
  } cases[] = {{"Y", false}, {"y", true}, {"YY", true}};
  for (const auto& c : cases) {
    restart();
    BUILDIN_SETTINGS().insert("disable-change-permanent-password", c.switch_value);
    // The password differs in each case, so one left in the file by an earlier case cannot satisfy
    // the comparison.
    set_permanent_password(std::string("pw-") + c.switch_value);
    EXPECT_EQ(stored_password() == std::string("pw-") + c.switch_value, c.changes)
        << c.switch_value;
  }
  BUILDIN_SETTINGS().clear();

  restart();
  fs::remove(config_path());
  HARD_SETTINGS().insert("password", "preset");
  {
    // The preset counts as the password in force only while the stored one is empty, so the record
    // is emptied directly, without going through the setter under test.
    auto lock = detail::CONFIG().write_lock();
    detail::CONFIG().record().password.clear();
  }
  trust_one_device();
  const int before = config_stores();
  set_permanent_password("preset");  // already in force
  EXPECT_EQ(config_stores(), before);
  EXPECT_EQ(get_trusted_devices().size(), 1u);

  set_permanent_password("mine");
  // Storing "mine" emptied the list, so a device is trusted again to see whether the next change
  // clears it.
  trust_one_device();
  set_permanent_password("preset");  // now a real change
  EXPECT_EQ(stored_password(), "preset");
  EXPECT_TRUE(get_trusted_devices().empty());
}

// Each failing row but the last departs from the passing one in a single option, which shows that
// none of the three can be left out.
TEST_F(Passwords, HideConnectionManagerNeedsAllThreeOptions) {
  const struct {
    const char* approve;
    const char* verification;
    const char* hide;
    bool result;
  } cases[] = {
      {"password", "use-permanent-password", "Y", true},
      {"password-click", "use-permanent-password", "Y", false},
      {"click", "use-permanent-password", "Y", false},
      {"password", "use-both-passwords", "Y", false},
      {"password", "use-permanent-password", "y", false},
      {"", "", "", false},
  };
  for (const auto& c : cases) {
    set_option("approve-mode", c.approve);
    set_option("verification-method", c.verification);
    set_option("allow-hide-cm", c.hide);
    EXPECT_EQ(can_hide_cm(), c.result) << c.approve << " " << c.verification << " " << c.hide;
  }
  DEFAULT_SETTINGS().insert("approve-mode", "password");
  DEFAULT_SETTINGS().insert("verification-method", "use-permanent-password");
  OVERRIDE_SETTINGS().insert("allow-hide-cm", "Y");
  // With no options set by the user, the three values can come only from the default and override
  // maps.
  set_options({});
  EXPECT_TRUE(can_hide_cm());
}

TEST_F(Passwords, SaltIsMadeOnceAndStored) {
  const std::string salt = get_salt();
  EXPECT_EQ(salt.size(), 6u);
  EXPECT_TRUE(only_from(salt, kDefaultAlphabet));
  EXPECT_EQ(get_salt(), salt);
  // Setting the same salt again must not cause another store.
  const int before = config_stores();
  set_salt(salt);
  EXPECT_EQ(config_stores(), before);
  restart();
  EXPECT_EQ(get_salt(), salt);
  set_salt("other");
  EXPECT_EQ(get_salt(), "other");
}

TEST_F(Passwords, ConcurrentFirstCallersGetTheSameSalt) {
  // Sized before the threads start, so the references they capture stay valid and each thread
  // writes to its own element.
  std::vector<std::string> salts(8);
  std::vector<std::thread> threads;
  for (auto& salt : salts) threads.emplace_back([&salt] { salt = get_salt(); });
  for (auto& t : threads) t.join();
  for (const auto& salt : salts) EXPECT_EQ(salt, salts.front());
  // The salt the threads agreed on must also be the one that reached the file.
  restart();
  EXPECT_EQ(get_salt(), salts.front());
}

}  // namespace
}  // namespace zel::config::test
