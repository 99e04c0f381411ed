// Two facts about the machine: its platform UUID, the material of the key
// that protects stored secrets, and the first link-layer hardware address,
// the source of a fresh device ID. Nothing here is stored on disk.
//
// The platform calls sit behind `IdentityPlatform` so tests can give their
// own answers. All functions are thread-safe.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::config {

// One entry of the system's interface address list.
struct InterfaceAddress {
  std::string name;
  // The entry carries a link-layer address (AF_PACKET here).
  bool link_layer = false;
  // The link-layer address bytes in the order the interface reports them.
  std::vector<std::uint8_t> address;
};

// A result or the text of what went wrong.
template <typename T>
struct Fallible {
  std::optional<T> value;
  std::string error;
  explicit operator bool() const { return value.has_value(); }
  static Fallible ok(T v) { return {std::move(v), {}}; }
  static Fallible fail(std::string e) { return {std::nullopt, std::move(e)}; }
};

class IdentityPlatform {
 public:
  virtual ~IdentityPlatform() = default;
  // Standard output of `ioreg -rd1 -c IOPlatformExpertDevice`, or why it could
  // not be run. On Linux the UUID line is made from /etc/machine-id, which
  // every user can read, so every user's processes derive the same key.
  virtual Fallible<std::string> platform_expert_listing() = 0;
  // The interface address list (getifaddrs), in the system's order.
  virtual Fallible<std::vector<InterfaceAddress>> interface_addresses() = 0;
  // The host name's bytes up to the first NUL, at most 255 of them.
  virtual Fallible<std::string> host_name() = 0;
  // The effective user's name; nothing when the user database has none.
  virtual std::optional<std::string> effective_user_name() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The real platform of this machine.
std::shared_ptr<IdentityPlatform> system_identity_platform();
// The platform in use; `set_identity_platform(nullptr)` restores the real one.
std::shared_ptr<IdentityPlatform> identity_platform();
void set_identity_platform(std::shared_ptr<IdentityPlatform> platform);

inline constexpr std::string_view kNoPlatformUuid =
    "No matching IOPlatformUUID in `ioreg -rd1 -c IOPlatformExpertDevice` command.";

// The platform UUID text, or an error text.
Fallible<std::string> read_platform_uuid();

// The UUID as parsed from one `ioreg` listing (exposed for tests).
Fallible<std::string> platform_uuid_from_listing(const std::string& listing);

// The platform UUID's bytes; when it cannot be read, the 32-byte public key of
// the device's key pair (not cached, so later calls try the UUID again).
// The first call retries up to 8 times (16 for root), 50 ms apart.
// Never fails. The result is key material: never log it.
std::string get_machine_uid();

// The first link-layer entry with a 6-byte address that is not all zero.
// Nothing when no entry qualifies; an error when the list cannot be read.
using MacAddress = std::array<std::uint8_t, 6>;
struct MacLookup {
  std::optional<MacAddress> address;
  std::optional<std::string> error;
};
MacLookup first_mac_address();

// Tests only: forgets the cached UUID, the retry guard and the failure count.
void reset_machine_identity_for_tests();

}  // namespace zel::config
