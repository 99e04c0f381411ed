// The configuration store of the service: the process-wide records `Config`
// (identity: ID, key pair, salt, permanent password, key confirmations) and
// `Config2` (rendezvous server, NAT type, serial, unlock PIN, trusted devices,
// proxy settings, stored options), and the operations on them.
//
// Each record is created from its file at its first use, lives until the
// process ends and sits behind its own read-write lock. Every setter takes the
// write lock, changes the field only when the new value differs, and writes
// the record's whole file while it still holds the lock. Nothing here reports
// an error: a failed load gives the default record, a failed store is logged
// and memory keeps the new values.
//
// Lock order: `Config` before `Config2` before the trusted-device copy;
// `KEY_PAIR_CACHE`'s mutex is never held while `Config`'s lock is taken.
// All operations may be called from any thread.
#pragma once

#include <toml++/toml.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/record_file.h"
#include "config/settings_maps.h"
#include "config/toml_writer.h"

namespace zel::config {

using OptionMap = std::map<std::string, std::string, std::less<>>;
using Bytes = std::vector<std::uint8_t>;

// The device's Ed25519 key pair; both halves empty when there is none.
struct KeyPair {
  Bytes secret_key;  // 64 bytes
  Bytes public_key;  // 32 bytes
  friend bool operator==(const KeyPair&, const KeyPair&) = default;
};

// Proxy settings.
struct Socks5Server {
  std::string proxy;  // address or URL of the proxy
  std::string username;
  std::string password;  // plain in memory
  friend bool operator==(const Socks5Server&, const Socks5Server&) = default;
};

// The first record. In memory `id` and `password` hold plain text (or the
// stored form when it could not be decrypted here); `enc_id` is what the file
// held and is not updated when the ID changes.
struct Config {
  std::string id;
  std::string enc_id;
  std::string password;
  std::string salt;
  KeyPair key_pair;
  bool key_confirmed = false;
  std::map<std::string, bool, std::less<>> keys_confirmed;

  friend bool operator==(const Config&, const Config&) = default;

  static std::optional<Config> read_toml(const toml::table& table, bool& lossy);
  // Writes the fields as they are; `store_config` encrypts first.
  void write_toml(TomlWriter& writer) const;
  // Never shows the password or the secret key.
  std::string debug_form() const;
};

// The second record. In memory `unlock_pin` and the proxy password hold
// plain text; `trusted_devices` stays in its stored (encrypted) form.
struct Config2 {
  std::string rendezvous_server;
  std::int32_t nat_type = 0;
  std::int32_t serial = 0;
  std::string unlock_pin;
  std::string trusted_devices;
  std::optional<Socks5Server> socks;
  OptionMap options;

  friend bool operator==(const Config2&, const Config2&) = default;

  static std::optional<Config2> read_toml(const toml::table& table, bool& lossy);
  void write_toml(TomlWriter& writer) const;
  std::string debug_form() const;
};

// ---- Config: identity -------------------------------------------------------

// The record as its file holds it (default on a missing or bad file),
// nothing decrypted.
LoadedRecord<Config> load_config();

// The device ID; when empty, a new one is made and stored (empty text while
// none can be made).
std::string get_id();
// Replaces the ID and writes the file when the text differs. Not checked.
void set_id(std::string id);
// A new ID: the host name (blanks as "-") when the built-in switch
// "allow-hostname-as-id" is "Y", else a number from the first hardware
// address. Nothing when neither works.
std::optional<std::string> generate_device_id();

// The device's key pair, from `KEY_PAIR_CACHE`, else from the file, else newly
// generated (and stored into `Config` by a short-lived thread). Never fails.
// Never takes `Config`'s lock on the caller's thread.
KeyPair get_key_pair();

// For the fallback decryption: the cached pair, else the one in the file
// (which then fills the cache). Never generates a pair.
std::optional<KeyPair> stored_key_pair_for_fallback();

// ---- Config2 ------------------------------------------------------------------

// The record from its file with its secrets decrypted; writes the file at
// once when a secret was found in plain text.
LoadedRecord<Config2> load_config2();

// ---- Options ------------------------------------------------------------------

// Override, else stored, else default; a present empty value wins.
std::string get_option(std::string_view key);
// Every option of the three sources with the value `get_option` gives.
OptionMap get_options();
// Stores the pair when it is worth storing; the empty value removes the key.
// Writes `Config2` only when the stored options changed.
void set_option(std::string key, std::string value);
// Replaces all stored options by those worth storing; writes on a change.
void set_options(OptionMap options);
// False when the override map holds `key`, or the default map holds it with
// exactly `value`.
bool option_value_storable(const SettingsMap& overrides, std::string_view key,
                           const SettingsMap& defaults, std::string_view value);

// `OPTIONS_SNAPSHOT`: the merged options at the first call, never refreshed.
struct OptionsSnapshot {
  std::mutex lock;
  OptionMap options;
};
std::shared_ptr<OptionsSnapshot> options_snapshot();

// ---- Single fields ----------------------------------------------------------

// The stored serial, never below 3.
std::int32_t get_serial();
void set_serial(std::int32_t serial);
// 0 until the NAT test stored a type; 1 "ASYMMETRIC", 2 "SYMMETRIC".
std::int32_t get_nat_type();
void set_nat_type(std::int32_t nat_type);
// The built-in switch "disable-unlock-pin" is exactly "Y".
bool is_unlock_pin_disabled();
// Empty while the PIN is disabled.
std::string get_unlock_pin();
// A no-op while the PIN is disabled; the empty text clears the PIN.
void set_unlock_pin(std::string pin);
bool get_key_confirmed();
// Storing false also empties `keys_confirmed`.
void set_key_confirmed(bool confirmed);

// `RENDEZVOUS_LATENCIES`: microseconds per server (-1 failed, 0 not measured),
// in memory only.
std::map<std::string, std::int64_t> get_rendezvous_latencies();
void reset_online();
// Records the latency and makes the fastest server with a positive latency
// `Config2`'s `rendezvous_server`.
void update_latency(std::string server, std::int64_t latency);

// ---- Rendezvous servers ---------------------------------------------------------

inline constexpr std::string_view kRendezvousPort = "21116";
// Built-in servers, first one the default. Placeholders under the reserved
// domain "invalid": nothing can ever dial them.
inline constexpr std::string_view kBuiltinRendezvousServers[] = {
    "rs1.tellmora.invalid", "rs2.tellmora.invalid", "rs3.tellmora.invalid", "rs4.tellmora.invalid",
    "rs5.tellmora.invalid"};

// Never empty: the custom server, else the stored list (serial above 3), else
// the built-in list.
std::vector<std::string> get_rendezvous_servers();
// The server to use, with ":21116" appended when it holds no colon.
std::string get_rendezvous_server();

// ---- Proxy settings ---------------------------------------------------------------

// The build's fixed proxy, else the stored one, else the build's preset.
std::optional<Socks5Server> get_socks();
// Stores new settings unless the build fixes the proxy or they equal its preset.
void set_socks(std::optional<Socks5Server> settings);

// ---- Passwords and salt -----------------------------------------------------------

// The temporary (one-time) password, in memory only; made at the first use.
std::string get_temporary_password();
// A new temporary password, its length and alphabet from the options
// "temporary-password-length" and "allow-numeric-one-time-password".
void update_temporary_password();
std::string generate_temporary_password();
// `length` characters, each the alphabet's entry at a uniform 64-bit random
// number modulo its length (a CSPRNG seeded by the system).
std::string random_text(std::size_t length, std::string_view alphabet);
inline constexpr std::string_view kNumericAlphabet = "0123456789";
inline constexpr std::string_view kDefaultAlphabet = "23456789abcdefghijkmnpqrstuvwxyz";

// `Config`'s password, else the preset "password" of `HARD_SETTINGS`, else empty.
std::string get_permanent_password();
// Silent no-op while "disable-change-permanent-password" is "Y", or for the
// preset password while none of the user's own is stored. A change is
// written and clears the trusted devices.
void set_permanent_password(std::string password);
// "approve-mode" is "password", "verification-method" is
// "use-permanent-password" and "allow-hide-cm" is "Y".
bool can_hide_cm();
// `Config`'s salt; made (6 characters) and stored under the write lock when
// empty, so two first callers get the same salt.
std::string get_salt();
void set_salt(std::string salt);

// ---- Whole records ----------------------------------------------------------------

Config get_config();
// Replaces `Config` and writes its file when the record differs; empties the
// key-pair cache when the key pair changed. True when replaced.
bool set_config(Config config);
Config2 get_config2();
// Replaces `Config2` and writes its file when the record differs. A changed
// trusted-device list also replaces the in-memory copy of the list. True
// when replaced.
bool set_config2(Config2 config);

}  // namespace zel::config
