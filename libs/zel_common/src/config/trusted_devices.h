// Trusted devices: remote devices marked as trusted during two-factor
// verification. The list lives in `Config2` in its stored (encrypted) form,
// mirrored by an in-memory copy; entries expire 90 days after their time
// stamp. Nothing here adds a device: new devices arrive inside a whole
// `Config2` that a client pushes. Thread-safe; lock order `Config2`, then the
// in-memory copy.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace zel::config {

struct TrustedDevice {
  Bytes hwid;             // hardware identifier; the key of removal
  std::int64_t time = 0;  // milliseconds since the epoch
  std::string id;
  std::string name;
  std::string platform;
  friend bool operator==(const TrustedDevice&, const TrustedDevice&) = default;
};

inline constexpr std::int64_t kTrustedDeviceLifetimeMs = 90LL * 24 * 60 * 60 * 1000;
// Longest JSON form of a list that is stored.
inline constexpr std::size_t kTrustedDevicesMaxJson = 1024 * 1024;

// Compact JSON: [{"hwid":[..],"time":n,"id":"..","name":"..","platform":".."}].
std::string trusted_devices_to_json(const std::vector<TrustedDevice>& devices);
// Devices as objects (any key order, other keys skipped, each of the five
// exactly once) or as arrays of the five values; "hwid" as bytes or a string.
// Any error rejects the whole text.
std::optional<std::vector<TrustedDevice>> trusted_devices_from_json(std::string_view text);

// A copy of the list without expired entries (which are dropped from the
// store when first read); empty while the stored list cannot be decrypted.
std::vector<TrustedDevice> get_trusted_devices();
// Replaces the stored list and the in-memory copy, expired entries dropped.
// A list whose JSON form is too long is refused and logged.
void set_trusted_devices(std::vector<TrustedDevice> devices);
// Removes every device whose `hwid` equals one of `hwids` exactly, and
// stores the rest (also when nothing matched).
void remove_trusted_devices(const std::vector<Bytes>& hwids);
// `get_trusted_devices` in its JSON form ("[]" when empty).
std::string get_trusted_devices_json();

// Tests only: the clock of the expiry, in milliseconds since the epoch;
// an empty function restores the system clock.
void set_trusted_device_clock(std::function<std::int64_t()> now_ms);

}  // namespace zel::config
