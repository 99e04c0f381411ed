// The stored-secret form of configuration values: "00" followed by the
// standard Base64 of an XSalsa20-Poly1305 secret box (zero nonce) under a key
// made at run time from this machine's identity. Other processes of the
// product read these files, so the form and the key stay exactly as they are.
//
// The key is formed afresh for every call, never stored or logged, and wiped
// afterwards. All functions are reentrant.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zel::config {

inline constexpr std::size_t kStoredSecretLimit = 128;            // passwords, ID, PIN
inline constexpr std::size_t kTrustedDevicesLimit = 1024 * 1024;  // trusted-device list

enum class Crypt { Encrypt, Decrypt };

// Encrypt: tag and ciphertext (data + 16 bytes). Decrypt: the plaintext, or
// nothing when the data is shorter than 16 bytes or neither the machine key
// nor the fallback key (from the device's public key) opens it.
std::optional<std::string> symmetric_crypt(std::string_view data, Crypt direction);

// Standard Base64 of the encrypted data, without the "00" prefix; nothing for
// empty data.
std::optional<std::string> encrypt_to_base64(std::string_view data);

// Strict standard Base64 (padding required, nothing ignored).
std::optional<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view data);

// At least 3 characters, "00", valid Base64 of at least 16 bytes.
bool looks_encrypted(std::string_view value);

// The text to write into the file: the stored form of `value`; the value
// itself when it is empty or already looks encrypted ("Duplicate encryption!");
// the empty text when it has more than `limit` characters (logged as a warning
// naming `field`, never the value).
std::string encrypt_or_keep(std::string_view value, std::size_t limit,
                            std::string_view field = "value");

struct Decrypted {
  std::string value;         // the text to use in memory
  bool decrypted = false;    // it was in the stored form and opened here
  bool store_again = false;  // it was plain: write the record again to encrypt it
};
Decrypted decrypt_or_keep(std::string_view value);

}  // namespace zel::config
