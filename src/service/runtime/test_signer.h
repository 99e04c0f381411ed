// Signs custom-client texts as the test signer, whose public half is the key
// test builds verify with.
#pragma once

#include <sodium.h>

#include <string>
#include <string_view>
#include <vector>

#include "runtime/custom_client.h"

namespace zel::runtime::testing {

inline constexpr std::string_view kTestSeed = "u7IrbUnRG7GSqKjllOuXmnQW6hsxcxVUstmxgTnOJog=";

inline std::string base64(const std::vector<unsigned char>& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Signature and message, as the file holds them before Base64.
inline std::vector<unsigned char> signed_bytes(std::string_view message) {
  std::vector<unsigned char> seed;
  if (!strict_base64_decode(kTestSeed, seed) || seed.size() != crypto_sign_SEEDBYTES) return {};
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, seed.data());
  std::vector<unsigned char> out(message.size() + crypto_sign_BYTES);
  unsigned long long length = 0;
  crypto_sign(out.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
              message.size(), sk);
  out.resize(length);
  return out;
}

inline std::string signed_text(std::string_view message) { return base64(signed_bytes(message)); }

}  // namespace zel::runtime::testing
