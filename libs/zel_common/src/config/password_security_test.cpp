#include "config/password_security.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "config/config.h"
#include "config/config_test_support.h"
#include "config/record_holders.h"

namespace zel::config::test {
namespace {

class StoredSecret : public ConfigStoreTest {
 protected:
  StoredSecret() { platform_->set_uuid("ABCD-1234"); }
};

// Opens a stored form with the key made from `material` as the file format
// defines it, independent of the code under test.
std::optional<std::string> open_independently(const std::string& stored, std::string material) {
  if (!stored.starts_with("00")) return std::nullopt;
  auto box = decode_base64(stored.substr(2));
  if (!box || box->size() < crypto_secretbox_MACBYTES) return std::nullopt;
  material.resize(crypto_secretbox_KEYBYTES, '\0');
  unsigned char nonce[crypto_secretbox_NONCEBYTES] = {};
  std::string plain(box->size() - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 reinterpret_cast<const unsigned char*>(box->data()), box->size(),
                                 nonce,
                                 reinterpret_cast<const unsigned char*>(material.data())) != 0)
    return std::nullopt;
  return plain;
}

TEST_F(StoredSecret, FormIsVersionAndBase64OfTheSecretBox) {
  const std::string stored = encrypt_or_keep("hello", kStoredSecretLimit);
  EXPECT_EQ(stored.size(), 30u);  // 2 + 4 * ceil((5 + 16) / 3)
  EXPECT_TRUE(stored.starts_with("00"));
  EXPECT_EQ(open_independently(stored, "ABCD-1234"), "hello");
  EXPECT_EQ(encrypt_or_keep("hello", kStoredSecretLimit), stored);  // zero nonce: stable
  const Decrypted back = decrypt_or_keep(stored);
  EXPECT_EQ(back.value, "hello");
  EXPECT_TRUE(back.decrypted);
  EXPECT_FALSE(back.store_again);
}

TEST_F(StoredSecret, KeyTakesTheFirst32BytesOfTheIdentity) {
  reset_config_store_for_tests();
  const std::string uuid = "0123456789ABCDEF0123456789ABCDEF-TAIL";
  platform_->set_uuid(uuid);
  const std::string stored = encrypt_or_keep("pin", kStoredSecretLimit);
  EXPECT_EQ(open_independently(stored, uuid.substr(0, 32)), "pin");
}

TEST_F(StoredSecret, EncryptOrKeepEdges) {
  EXPECT_EQ(encrypt_or_keep("", kStoredSecretLimit), "");
  log().take();
  EXPECT_EQ(encrypt_or_keep(std::string(129, 'a'), kStoredSecretLimit, "password"), "");
  const std::string warned = log().take();
  EXPECT_NE(warned.find("WARN"), std::string::npos);
  EXPECT_NE(warned.find("password"), std::string::npos);
  EXPECT_EQ(warned.find("aaaa"), std::string::npos);  // never the value
  // 128 characters of two bytes each are within the limit.
  std::string wide;
  for (int i = 0; i < 128; ++i) wide += "\xC3\xA9";
  const std::string stored = encrypt_or_keep(wide, kStoredSecretLimit);
  EXPECT_TRUE(looks_encrypted(stored));
  EXPECT_EQ(decrypt_or_keep(stored).value, wide);

  log().take();
  EXPECT_EQ(encrypt_or_keep(stored, kStoredSecretLimit), stored);
  EXPECT_NE(log().take().find("Duplicate encryption!"), std::string::npos);
}

TEST_F(StoredSecret, DecryptOrKeepTellsPlainFromForeign) {
  const std::string short_box = "00" + encode_base64(std::string(15, 'x'));
  const std::string foreign = "00" + encode_base64(std::string(21, 'x'));
  const struct {
    std::string value;
    bool store_again;
  } cases[] = {
      {"", false},
      {"ab", true},
      {"00", true},
      {"plain password", true},
      {"00not*base64", true},
      {"00QUJD", true},  // valid Base64 of 3 bytes, too short for a box
      {short_box, true},
      {foreign, false},  // looks encrypted, opens on no key here: kept as it is
  };
  for (const auto& c : cases) {
    const Decrypted result = decrypt_or_keep(c.value);
    EXPECT_EQ(result.value, c.value) << c.value;
    EXPECT_FALSE(result.decrypted) << c.value;
    EXPECT_EQ(result.store_again, c.store_again) << c.value;
  }
}

TEST_F(StoredSecret, StrictBase64) {
  EXPECT_EQ(decode_base64("aGk="), "hi");
  EXPECT_FALSE(decode_base64("aGk"));     // padding required
  EXPECT_FALSE(decode_base64("aG k="));   // nothing ignored
  EXPECT_FALSE(decode_base64("aGl="));    // stray bits
  EXPECT_FALSE(decode_base64("aGk=\n"));  // nothing after the end
}

TEST_F(StoredSecret, InvalidUtf8PlaintextIsReplaced) {
  const std::string stored = "00" + *encrypt_to_base64(
                                        "a\xFF"
                                        "b");
  EXPECT_EQ(decrypt_or_keep(stored).value,
            "a\xEF\xBF\xBD"
            "b");
}

// A value sealed while the UUID could not be read (under the public key) still
// opens once the UUID reads again.
TEST_F(StoredSecret, FallbackKeyOpensValuesSealedUnderThePublicKey) {
  platform_->set_uuid("");
  const std::string stored = encrypt_or_keep("secret", kStoredSecretLimit);
  const KeyPair pair = get_key_pair();
  detail::wait_for_key_pair_stores();  // the new pair is now in the file
  EXPECT_EQ(open_independently(stored, std::string(pair.public_key.begin(), pair.public_key.end())),
            "secret");

  restart();  // a new process: empty caches, the UUID reads now
  platform_->set_uuid("ABCD-1234");
  const Decrypted back = decrypt_or_keep(stored);
  EXPECT_TRUE(back.decrypted);
  EXPECT_EQ(back.value, "secret");
}

}  // namespace
}  // namespace zel::config::test
