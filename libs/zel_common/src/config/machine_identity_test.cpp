#include "config/machine_identity.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/config_test_support.h"
#include "config/record_holders.h"

namespace zel::config::test {
namespace {

using std::chrono::milliseconds;

TEST(PlatformUuid, ParsedFromTheListingLine) {
  const struct {
    std::string listing;
    std::optional<std::string> uuid;
  } cases[] = {
      {"+-o Root\n    \"IOPlatformUUID\" = \"ABCD-1234\"\n", "ABCD-1234"},
      // The key twice with two equals signs: what follows the last one.
      {"  \"IOPlatformUUID\" = \"x\" \"IOPlatformUUID\" = \"LAST\"\n", "LAST"},
      // Without "=" the whole line, stripped of blanks and quotes.
      {"\t\"IOPlatformUUID\"\t\n", "IOPlatformUUID"},
      // Only the first matching line counts, also without a final newline.
      {"\"IOPlatformUUID\" = \"ONE\"\n\"IOPlatformUUID\" = \"TWO\"", "ONE"},
      {"+-o Root\n  \"IOPlatformSerialNumber\" = \"C02\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = platform_uuid_from_listing(c.listing);
    EXPECT_EQ(result.value, c.uuid) << c.listing;
    if (!c.uuid) {
      EXPECT_EQ(result.error, kNoPlatformUuid);
    }
  }
}

TEST(PlatformUuid, LinuxListingComesFromMachineId) {
  std::ifstream in("/etc/machine-id");
  std::string id;
  if (!(in >> id) || id.empty()) GTEST_SKIP() << "no /etc/machine-id here";
  auto listing = system_identity_platform()->platform_expert_listing();
  ASSERT_TRUE(listing);
  EXPECT_EQ(platform_uuid_from_listing(*listing.value).value, id);
}

class MachineUid : public ConfigStoreTest {};

TEST_F(MachineUid, FirstReadIsCachedForTheProcess) {
  platform_->set_uuid("ABCD-1234");
  EXPECT_EQ(get_machine_uid(), "ABCD-1234");
  platform_->set_uuid("OTHER");
  EXPECT_EQ(get_machine_uid(), "ABCD-1234");
  EXPECT_EQ(platform_->listings(), 1);
  EXPECT_TRUE(platform_->sleeps().empty());
}

TEST_F(MachineUid, UnreadableUuidRetriesThenFallsBackToThePublicKey) {
  platform_->set_uuid("");
  const std::string uid = get_machine_uid();
  EXPECT_EQ(platform_->sleeps(), std::vector<milliseconds>(8, milliseconds(50)));
  const std::string log_text = log().take();
  for (int i = 0; i < 8; ++i)
    EXPECT_NE(log_text.find("Failed to get machine uid in macOS retry #" + std::to_string(i) +
                            ": " + std::string(kNoPlatformUuid)),
              std::string::npos)
        << i;
  EXPECT_EQ(log_text.find("retry #8"), std::string::npos);
  // The call itself says so once, right after its retries; the new key
  // pair's store, on a thread of its own, may add its own lines later.
  const auto retries_end = log_text.find("retry #7");
  const auto failure = log_text.find("Failed to get machine uid: ");
  ASSERT_NE(failure, std::string::npos) << log_text;
  EXPECT_GT(failure, retries_end);
  const auto second = log_text.find("Failed to get machine uid: ", failure + 1);
  if (second != std::string::npos) {
    EXPECT_GT(second, log_text.find("Generated new keypair")) << log_text;
  }
  const KeyPair pair = get_key_pair();
  ASSERT_EQ(pair.public_key.size(), 32u);
  EXPECT_EQ(uid, std::string(pair.public_key.begin(), pair.public_key.end()));

  // The fallback is not cached: once the UUID reads, it is used.
  platform_->set_uuid("LATER");
  EXPECT_EQ(get_machine_uid(), "LATER");
  EXPECT_EQ(platform_->sleeps().size(), 8u);  // the retry loop ran once
}

TEST_F(MachineUid, RootTriesSixteenTimes) {
  platform_->set_user(std::string("root\0\0", 6));
  platform_->set_uuid("");
  get_machine_uid();
  EXPECT_EQ(platform_->sleeps().size(), 16u);
}

TEST_F(MachineUid, FailureLinesStopAtThirty) {
  platform_->set_uuid("");
  for (int i = 0; i < 31; ++i) get_machine_uid();
  // The new key pair's store may take one of the thirty on its own thread.
  detail::wait_for_key_pair_stores();
  EXPECT_EQ(count_of(log().take(), "Failed to get machine uid: "), 30u);
}

class MacAddressLookup : public ConfigStoreTest {};

TEST_F(MacAddressLookup, FirstNonZeroSixByteLinkAddressWins) {
  platform_->set_interfaces({
      {"lo0", false, {}},                             // no link layer
      {"gif0", true, {}},                             // no address
      {"lo", true, {0, 0, 0, 0, 0, 0}},               // all zero
      {"bridge100", true, {0xAA, 0xBB, 0xCC, 0xDD}},  // long name, short address
      {"ib0", true, {1, 2, 3, 4, 5, 6, 7, 8}},        // not a 6-byte address
      {"en0", true, {0x02, 0x00, 0x3A, 0x12, 0x34, 0x56}},
      {"en1", true, {9, 9, 9, 9, 9, 9}},
  });
  const MacLookup found = first_mac_address();
  ASSERT_TRUE(found.address);
  EXPECT_EQ(*found.address, (MacAddress{0x02, 0x00, 0x3A, 0x12, 0x34, 0x56}));
}

TEST_F(MacAddressLookup, NoneAndError) {
  platform_->set_interfaces({{"lo", true, {0, 0, 0, 0, 0, 0}}});
  MacLookup none = first_mac_address();
  EXPECT_FALSE(none.address);
  EXPECT_FALSE(none.error);
  platform_->fail_interfaces();
  MacLookup failed = first_mac_address();
  EXPECT_FALSE(failed.address);
  EXPECT_EQ(failed.error, "no list");
}

TEST(MacAddressSystem, ReadsThisMachine) {
  set_identity_platform(nullptr);
  const MacLookup found = first_mac_address();
  EXPECT_FALSE(found.error);
  if (found.address) {
    EXPECT_NE(*found.address, MacAddress{});
  }
}

}  // namespace
}  // namespace zel::config::test
