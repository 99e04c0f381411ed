/*
 * Checks how pushed records reach memory, the file and the caches derived from them. The tests
 * take the current record, change a field, set it again, and then look at the return value, the
 * number of stores, the captured log or the value read back. A restart in between shows that the
 * values came from the file and not from memory.
 */
#include <gtest/gtest.h>

#include "config/config.h"
#include "config/config_test_support.h"
#include "config/password_security.h"
#include "config/record_holders.h"
#include "config/trusted_devices.h"

namespace zel::config::test {
namespace {

using detail::StoredRecord;

class RecordExchange : public ConfigStoreTest {
 protected:
  RecordExchange() { platform_->set_uuid("ABCD-1234"); }
  int stores(StoredRecord r) const {
    // Store counts run since process start, so the value at construction is subtracted to leave
    // this test's own stores.
    return detail::store_count(r) - (r == StoredRecord::Config ? base_ : base2_);
  }
  int base_ = detail::store_count(StoredRecord::Config);
  int base2_ = detail::store_count(StoredRecord::Config2);
};

KeyPair pair_of(std::uint8_t fill) { return {Bytes(64, fill), Bytes(32, fill)}; }

TEST_F(RecordExchange, SetConfigReplacesOnlyADifferentRecord) {
  Config current = get_config();  // the first load stores a new ID
  const int before = stores(StoredRecord::Config);
  // An equal record must not touch the file, hence the unchanged count below.
  EXPECT_FALSE(set_config(current));
  EXPECT_EQ(stores(StoredRecord::Config), before);

  current.keys_confirmed["k"] = true;
  current.password = "pw";
  EXPECT_TRUE(set_config(current));
  EXPECT_EQ(stores(StoredRecord::Config), before + 1);
  EXPECT_EQ(get_config(), current);
  restart();
  EXPECT_EQ(get_config().password, "pw");
  EXPECT_EQ(get_config().keys_confirmed, current.keys_confirmed);
}

TEST_F(RecordExchange, KeyPairCacheIsEmptiedOnlyWhenThePairChanges) {
  Config c = get_config();
  c.key_pair = pair_of(1);
  set_config(c);
  EXPECT_EQ(get_key_pair(), pair_of(1));  // cache filled from the file

  c.keys_confirmed["k"] = true;  // same pair: the cache stays
  // Empties the captured log, so the search below sees only lines from the next call.
  log().take();
  EXPECT_TRUE(set_config(c));
  EXPECT_EQ(log().take().find("key pair cache invalidated"), std::string::npos);

  c.key_pair = pair_of(2);
  EXPECT_TRUE(set_config(c));
  const std::string lines = log().take();
  EXPECT_EQ(count_of(lines, "key pair cache invalidated"), 1u);
  EXPECT_NE(lines.find("] INFO ["), std::string::npos);
  EXPECT_EQ(get_key_pair(), pair_of(2));

  c.key_pair = {};  // an empty pair empties the cache too
  EXPECT_TRUE(set_config(c));
  EXPECT_EQ(count_of(log().take(), "key pair cache invalidated"), 1u);

  c.salt = "s";  // the cache is empty now: nothing to say
  // The salt makes the record differ, so the set still succeeds, but an emptied cache holds no
  // pair to invalidate and no line is logged.
  detail::reset_key_pair_cache();
  EXPECT_TRUE(set_config(c));
  EXPECT_EQ(log().take().find("key pair cache invalidated"), std::string::npos);
}

TEST_F(RecordExchange, SetConfig2ComparesWholeRecords) {
  Config2 c;
  c.options.emplace("b", "2");
  c.options.emplace("a", "1");
  EXPECT_TRUE(set_config2(c));
  Config2 reordered;
  reordered.options.emplace("a", "1");
  reordered.options.emplace("b", "2");
  // The same two options were added in the opposite order; the records compare equal, so the store
  // count stays at 1.
  EXPECT_FALSE(set_config2(reordered));
  EXPECT_EQ(stores(StoredRecord::Config2), 1);

  reordered.socks = Socks5Server{"socks5://h:1", "u", "p"};
  EXPECT_TRUE(set_config2(reordered));
  EXPECT_EQ(get_config2(), reordered);
  EXPECT_EQ(get_socks(), reordered.socks);
  EXPECT_EQ(get_option("a"), "1");
  restart();
  EXPECT_EQ(get_config2(), reordered);
}

// A client that removes a device pushes a record without it; the device must
// not stay trusted through the copy read before.
TEST_F(RecordExchange, ChangedTrustedDevicesReplaceTheCopyInMemory) {
  set_trusted_device_clock({});
  TrustedDevice a{{1}, 1LL << 60, "a", "n", "p"};
  TrustedDevice b{{2}, 1LL << 60, "b", "n", "p"};
  set_trusted_devices({a, b});
  EXPECT_EQ(get_trusted_devices().size(), 2u);

  Config2 pushed = get_config2();
  pushed.trusted_devices = encrypt_or_keep(trusted_devices_to_json({b}), kTrustedDevicesLimit);
  EXPECT_TRUE(set_config2(pushed));
  // The first read filled the copy with both devices; seeing only b proves that the push made the
  // next read go back to the record.
  EXPECT_EQ(get_trusted_devices(), std::vector<TrustedDevice>{b});

  // Other changes leave the copy as it is.
  pushed.serial = 9;
  // The encrypted device list is the one just stored, so only the serial differs and the record is
  // stored without dropping the copy.
  EXPECT_TRUE(set_config2(pushed));
  EXPECT_EQ(get_trusted_devices(), std::vector<TrustedDevice>{b});
}

}  // namespace
}  // namespace zel::config::test
