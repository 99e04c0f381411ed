/*
 * Tests the device list through its public functions and checks the results against the Config2
 * record, its file and the number of stores. The fixture fixes the clock, so expiry limits can be
 * hit to the millisecond. A test that needs the list read back from the store calls restart()
 * first, since the in-memory copy would answer otherwise.
 */
#include "config/trusted_devices.h"

#include <gtest/gtest.h>

#include "config/config_test_support.h"
#include "config/password_security.h"
#include "config/record_holders.h"

namespace zel::config::test {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;

// Builds a device whose id tells it apart in the checks; name and platform are the same
// throughout.
TrustedDevice device(std::string id, std::int64_t time, Bytes hwid = {1, 2}) {
  return {std::move(hwid), time, std::move(id), "name", "Mac OS"};
}

class TrustedDevices : public ConfigStoreTest {
 protected:
  TrustedDevices() {
    platform_->set_uuid("ABCD-1234");
    set_trusted_device_clock([] { return kNow; });
  }
  // The clock is process-wide state, so it is put back to the system clock for the tests that
  // follow.
  ~TrustedDevices() override { set_trusted_device_clock({}); }

  // Counts the stores of Config2 since the fixture was built, as the underlying counter is not
  // reset here.
  int stores() const { return detail::store_count(detail::StoredRecord::Config2) - base_; }
  static std::string stored() {
    auto lock = detail::CONFIG2().read_lock();
    return detail::CONFIG2().record().trusted_devices;
  }
  // Writes the record directly and leaves the in-memory copy alone, so it takes effect for readers
  // after a restart().
  static void put_stored(const std::string& text) {
    auto lock = detail::CONFIG2().write_lock();
    detail::CONFIG2().record().trusted_devices = text;
    detail::store_current_config2();
  }
  // Gives the decrypted list, or empty text when decryption fails, which no JSON list can equal.
  static std::string stored_json() {
    const Decrypted d = decrypt_or_keep(stored());
    return d.decrypted ? d.value : "";
  }

  int base_ = detail::store_count(detail::StoredRecord::Config2);
};

TEST_F(TrustedDevices, JsonForm) {
  EXPECT_EQ(trusted_devices_to_json({}), "[]");
  EXPECT_EQ(trusted_devices_to_json({TrustedDevice{}}),
            "[{\"hwid\":[],\"time\":0,\"id\":\"\",\"name\":\"\",\"platform\":\"\"}]");
  // A negative time is written as it is, and the quote and the line break in the texts come out
  // escaped.
  EXPECT_EQ(trusted_devices_to_json({{{0, 255}, -5, "1\"2", "n\n", "p"}}),
            "[{\"hwid\":[0,255],\"time\":-5,\"id\":\"1\\\"2\",\"name\":\"n\\n\","
            "\"platform\":\"p\"}]");

  // Besides both accepted forms, the cases cover a missing and a repeated key, arrays of four and
  // six values, a byte of 256, a time one above the 64-bit maximum, a time written as 1.0, a
  // number for the id, trailing text and an object at the top.
  const struct {
    std::string text;
    std::optional<std::vector<TrustedDevice>> devices;
  } cases[] = {
      {" [ ] ", std::vector<TrustedDevice>{}},
      {"[{\"platform\":\"p\",\"extra\":[1],\"name\":\"n\",\"id\":\"i\",\"time\":7,\"hwid\":[9]}]",
       std::vector<TrustedDevice>{{{9}, 7, "i", "n", "p"}}},
      {"[[\"ab\",7,\"i\",\"n\",\"p\"]]",
       std::vector<TrustedDevice>{{{'a', 'b'}, 7, "i", "n", "p"}}},
      {"[{\"hwid\":[9],\"time\":7,\"id\":\"i\",\"name\":\"n\"}]", std::nullopt},  // no platform
      {"[{\"hwid\":[9],\"hwid\":[9],\"time\":7,\"id\":\"i\",\"name\":\"n\",\"platform\":\"p\"}]",
       std::nullopt},
      {"[[\"ab\",7,\"i\",\"n\"]]", std::nullopt},
      {"[[\"ab\",7,\"i\",\"n\",\"p\",\"x\"]]", std::nullopt},
      {"[[[256],7,\"i\",\"n\",\"p\"]]", std::nullopt},
      {"[[[1],9223372036854775808,\"i\",\"n\",\"p\"]]", std::nullopt},
      {"[[[1],1.0,\"i\",\"n\",\"p\"]]", std::nullopt},
      {"[[[1],1,2,\"n\",\"p\"]]", std::nullopt},
      {"[] x", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(trusted_devices_from_json(c.text), c.devices) << c.text;
}

TEST_F(TrustedDevices, NoStoredListReadsEmpty) {
  EXPECT_TRUE(get_trusted_devices().empty());
  EXPECT_EQ(get_trusted_devices_json(), "[]");
  // Reading alone writes nothing when there is no list.
  EXPECT_EQ(stores(), 0);
}

TEST_F(TrustedDevices, ExpiryKeepsExactlyNinetyDays) {
  // `edge` is the oldest time still kept, so "old" misses it by one millisecond. "far" would
  // overflow if the lifetime were added to its time stamp.
  const std::int64_t edge = kNow - kTrustedDeviceLifetimeMs;
  set_trusted_devices({device("kept", edge), device("old", edge - 1), device("new", kNow),
                       device("far", INT64_MAX)});
  std::vector<std::string> ids;
  for (const auto& d : get_trusted_devices()) ids.push_back(d.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"kept", "new", "far"}));
  // The expired entry is missing from the stored list too, not just from the copy.
  EXPECT_EQ(trusted_devices_from_json(stored_json())->size(), 3u);
}

TEST_F(TrustedDevices, FirstReadThinsExpiredEntriesFromTheStore) {
  set_trusted_devices({device("a", kNow + 10), device("b", kNow - 10)});
  restart();
  // The limit is now kNow + 5, so "a" at kNow + 10 stays and "b" at kNow - 10 expires, although
  // both were valid when stored.
  set_trusted_device_clock([] { return kNow + kTrustedDeviceLifetimeMs + 5; });
  const int before = stores();
  EXPECT_EQ(get_trusted_devices().size(), 1u);
  // Dropping the expired entry costs exactly one store.
  EXPECT_EQ(stores(), before + 1);
  EXPECT_EQ(trusted_devices_from_json(stored_json())->size(), 1u);

  restart();  // nothing expired: not written again
  const int after = stores();
  EXPECT_EQ(get_trusted_devices().size(), 1u);
  EXPECT_EQ(stores(), after);
}

TEST_F(TrustedDevices, StoredEncryptedAndSurvivesARestart) {
  set_trusted_devices({device("a", kNow, {7, 7})});
  EXPECT_TRUE(looks_encrypted(stored()));
  // The key names of the JSON would show up in the file if the list were written in plain form.
  EXPECT_EQ(read_file(config2_path()).find("hwid"), std::string::npos);
  restart();
  EXPECT_EQ(get_trusted_devices(), (std::vector<TrustedDevice>{device("a", kNow, {7, 7})}));
  set_trusted_devices({});
  // Clearing the list stores an encrypted "[]" rather than an empty text.
  EXPECT_EQ(stored_json(), "[]");
  EXPECT_TRUE(get_trusted_devices().empty());
}

TEST_F(TrustedDevices, RemovalComparesWholeIdentifiersAndAlwaysStores) {
  set_trusted_devices({device("a", kNow, {1, 2, 3}), device("b", kNow, {4})});
  int before = stores();
  remove_trusted_devices({{1, 2}, {9}});  // a prefix removes nothing
  EXPECT_EQ(get_trusted_devices().size(), 2u);
  // The store count rises although neither identifier matched and the list is unchanged.
  EXPECT_EQ(stores(), before + 1);
  remove_trusted_devices({{1, 2, 3}});
  ASSERT_EQ(get_trusted_devices().size(), 1u);
  EXPECT_EQ(get_trusted_devices()[0].id, "b");
}

TEST_F(TrustedDevices, UndecryptableOrBrokenListsReadEmpty) {
  // Has the stored form, with the "00" prefix and correct base64, so it passes the form check and
  // fails at decryption.
  const std::string foreign = "00" + encode_base64(std::string(40, 'x'));
  put_stored(foreign);
  restart();
  EXPECT_TRUE(get_trusted_devices().empty());
  EXPECT_EQ(stored(), foreign);  // left alone until the next store
  // The unreadable list counts as empty, so this removal replaces it with an empty one.
  remove_trusted_devices({{1}});
  EXPECT_EQ(stored_json(), "[]");

  // This text decrypts but does not parse. It reads as empty and stays in the record, because an
  // empty list has nothing to expire and so triggers no store.
  put_stored(encrypt_or_keep("not json", kTrustedDevicesLimit));
  restart();
  EXPECT_TRUE(get_trusted_devices().empty());
  EXPECT_EQ(decrypt_or_keep(stored()).value, "not json");
}

TEST_F(TrustedDevices, SizeLimitOfTheJsonForm) {
  // Pad the id to hit the limits exactly.
  const std::size_t frame = trusted_devices_to_json({device("", kNow, {})}).size();
  // An "i" needs no escape and adds one byte, so an id of total - frame letters gives a JSON text
  // of exactly `total` bytes.
  auto sized = [&](std::size_t total) {
    return std::vector<TrustedDevice>{device(std::string(total - frame, 'i'), kNow, {})};
  };
  ASSERT_EQ(trusted_devices_to_json(sized(kTrustedDevicesMaxJson)).size(), kTrustedDevicesMaxJson);
  set_trusted_devices(sized(kTrustedDevicesMaxJson));
  EXPECT_EQ(get_trusted_devices(), sized(kTrustedDevicesMaxJson));
  const std::string kept = stored();
  // Discards earlier log output, so the message found below comes from the refused call.
  log().take();
  set_trusted_devices(sized(kTrustedDevicesMaxJson + 1));
  // 1048577 is the limit of 1024 * 1024 plus the one byte too many.
  EXPECT_NE(log().take().find("Trusted devices too large: 1048577"), std::string::npos);
  EXPECT_EQ(stored(), kept);
  EXPECT_EQ(get_trusted_devices(), sized(kTrustedDevicesMaxJson));
}

}  // namespace
}  // namespace zel::config::test
