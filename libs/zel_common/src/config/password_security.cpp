// Turns configuration values into their stored form and back. On the way out, encrypt_or_keep
// passes text that is not yet sealed through encrypt_to_base64, symmetric_crypt and encode_base64,
// then puts the version in front. On the way in, decrypt_or_keep strips the version, decodes and
// calls symmetric_crypt, which tries the machine key first and a key from the stored key pair
// second. Values that cannot be opened come back unchanged, with a flag telling the caller whether
// to write them again.
#define ZEL_LOG_TARGET "zel_common::config"

#include "config/password_security.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "config/config.h"
#include "config/machine_identity.h"
#include "config/text_lossy.h"
#include "log/log.h"

namespace zel::config {
namespace {

constexpr std::string_view kVersion = "00";

// Wipes itself, so no key copy outlives the operation.
struct Key {
  std::array<unsigned char, crypto_secretbox_KEYBYTES> bytes{};
  explicit Key(std::string_view material) {
    // Material longer than 32 bytes is cut and shorter material leaves zeros behind it:
    // "ABCD-1234" fills 9 bytes and 23 stay zero.
    std::memcpy(bytes.data(), material.data(), std::min(material.size(), bytes.size()));
  }
  ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
};

// Holds sensitive text until the scope ends, so early returns wipe it too. Only the current size
// is wiped, so the text must not be shrunk before then.
struct WipedString {
  std::string text;
  ~WipedString() {
    if (!text.empty()) sodium_memzero(text.data(), text.size());
  }
};

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

std::optional<std::string> open_box(std::string_view data, const Key& key) {
  static const std::array<unsigned char, crypto_secretbox_NONCEBYTES> nonce{};
  // The caller must have checked that data holds at least the 16-byte tag, or this unsigned
  // subtraction would wrap to a huge size.
  std::string plain(data.size() - crypto_secretbox_MACBYTES, '\0');
  // The tag is verified before anything is decrypted, so a wrong key gives a failure here and not
  // garbage text. That is what lets symmetric_crypt try one key after another.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), bytes_of(data),
                                 data.size(), nonce.data(), key.bytes.data()) != 0)
    return std::nullopt;
  return plain;
}

}  // namespace

std::optional<std::string> symmetric_crypt(std::string_view data, Crypt direction) {
  static const std::array<unsigned char, crypto_secretbox_NONCEBYTES> nonce{};
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure and repeated calls are harmless.
  if (sodium_init() < 0) return std::nullopt;
  WipedString identity{get_machine_uid()};
  const Key key(identity.text);
  if (direction == Crypt::Encrypt) {
    std::string sealed(data.size() + crypto_secretbox_MACBYTES, '\0');
    crypto_secretbox_easy(reinterpret_cast<unsigned char*>(sealed.data()), bytes_of(data),
                          data.size(), nonce.data(), key.bytes.data());
    return sealed;
  }
  if (data.size() < crypto_secretbox_MACBYTES) return std::nullopt;
  if (auto plain = open_box(data, key)) return plain;
  // Values written while the machine identity was unreadable were sealed
  // under the device's public key.
  auto pair = stored_key_pair_for_fallback();
  if (!pair) return std::nullopt;
  const std::string_view public_key(reinterpret_cast<const char*>(pair->public_key.data()),
                                    pair->public_key.size());
  // The first attempt already used this key, so a second one would fail in the same way.
  if (public_key == identity.text) return std::nullopt;
  const Key fallback(public_key);
  return open_box(data, fallback);
}

std::string encode_base64(std::string_view data) {
  const std::size_t size = sodium_base64_encoded_len(data.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(size, '\0');
  sodium_bin2base64(out.data(), size, bytes_of(data), data.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(size - 1);  // the encoder counts the terminating NUL
  return out;
}

std::optional<std::string> decode_base64(std::string_view text) {
  // Four characters give at most three bytes; the extra 3 cover a last group that is incomplete.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  // The first nullptr means no characters are skipped, and the last means that text left over
  // after the Base64 is an error.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

std::optional<std::string> encrypt_to_base64(std::string_view data) {
  if (data.empty()) return std::nullopt;
  auto sealed = symmetric_crypt(data, Crypt::Encrypt);
  if (!sealed) return std::nullopt;
  return encode_base64(*sealed);
}

bool looks_encrypted(std::string_view value) {
  if (value.size() < 3 || !value.starts_with(kVersion)) return false;
  auto decoded = decode_base64(value.substr(kVersion.size()));
  return decoded && decoded->size() >= crypto_secretbox_MACBYTES;
}

std::string encrypt_or_keep(std::string_view value, std::size_t limit, std::string_view field) {
  // This must come before the length check: 128 ASCII characters seal to 144 bytes and are stored
  // as 2 + 192 = 194 characters, which would exceed the limit of 128 and be dropped.
  if (looks_encrypted(value)) {
    ZLOG_ERROR("Duplicate encryption!");
    return std::string(value);
  }
  if (utf8_char_count(value) > limit) {
    // Stored files rely on a too-long value being left out; say so at least.
    ZLOG_WARN("Not storing {}: longer than {} characters", field, limit);
    return {};
  }
  auto encoded = encrypt_to_base64(value);
  if (!encoded) return std::string(value);
  return std::string(kVersion) + *encoded;
}

Decrypted decrypt_or_keep(std::string_view value) {
  // Without this return an empty value would count as plain text below and ask to be stored again.
  if (value.empty()) return {};
  if (value.size() >= 3 && value.starts_with(kVersion)) {
    if (auto decoded = decode_base64(value.substr(kVersion.size()))) {
      if (auto plain = symmetric_crypt(*decoded, Crypt::Decrypt)) {
        WipedString opened{std::move(*plain)};
        return {utf8_lossy(opened.text), true, false};
      }
    }
  }
  // A value in the stored form that no key opened is not written again, since that would gain
  // nothing. "00QUJD" decodes to only 3 bytes, so it counts as plain and is.
  return {std::string(value), false, !looks_encrypted(value)};
}

}  // namespace zel::config
