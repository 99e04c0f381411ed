// Rendezvous messages: `RendezvousPacket` and its Protocol Buffers codec.
//
// A packet is a one-of of 21 member messages (fields 6 to 26). The service
// builds `NatTestRequest` and reads `NatTestResponse` and `ServerListUpdate`;
// every other member is kept by field number (`OpaqueMessage`) so that it
// parses and encodes faithfully. Rules that generated classes would break:
// unknown fields are kept and written back after the known ones; a one-of
// inside a message is written after the other fields; a nested message that
// appears twice is replaced, not merged; an int32 outside the 32-bit range
// and a string that is not UTF-8 fail the whole parse; nesting is limited
// to 100 levels.
#pragma once

#include "transport/bytes.h"
#include "transport/error.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zel::transport {

struct Int64Holder {
  std::int64_t value = 0;
  Bytes unknown_fields;
  bool operator==(const Int64Holder&) const = default;
};

struct ServerListUpdate {
  static constexpr std::uint32_t kField = 14;
  std::int32_t serial = 0;
  std::vector<std::string> servers;
  Bytes unknown_fields;
  bool operator==(const ServerListUpdate&) const = default;
};

struct NatTestRequest {
  static constexpr std::uint32_t kField = 20;
  std::int32_t serial = 0;
  Bytes unknown_fields;
  bool operator==(const NatTestRequest&) const = default;
};

struct NatTestResponse {
  static constexpr std::uint32_t kField = 21;
  std::int32_t port = 0;
  std::optional<ServerListUpdate> update;
  Bytes unknown_fields;
  bool operator==(const NatTestResponse&) const = default;
};

// The value of one field of an opaque member, by the field's declared type.
using FieldValue = std::variant<std::int32_t, std::int64_t, bool, std::string, Bytes, Int64Holder,
                                std::vector<std::string>, std::vector<Bytes>>;

// A member whose fields the service never reads (fields 6 to 26 other than
// 14, 20 and 21). `fields` holds the fields that were set, by number.
struct OpaqueMessage {
  std::uint32_t kind = 0;
  std::map<std::uint32_t, FieldValue> fields;
  Bytes unknown_fields;
  bool operator==(const OpaqueMessage&) const = default;

  // Sets a field, clearing the other member of its one-of, if any. Returns
  // false (and changes nothing) when `kind` has no such field of that type.
  bool set(std::uint32_t field, FieldValue value);
};

struct RendezvousPacket {
  using Member = std::variant<std::monostate, ServerListUpdate, NatTestRequest, NatTestResponse,
                              OpaqueMessage>;
  Member member;
  Bytes unknown_fields;
  bool operator==(const RendezvousPacket&) const = default;

  // Field number (6 to 26) of the member that is set; 0 when none.
  std::uint32_t member_field() const;
  static RendezvousPacket nat_test_request(std::int32_t serial);
  // An opaque member of `kind` with no fields set; nothing when `kind` is
  // not one of the opaque members.
  static std::optional<RendezvousPacket> opaque(std::uint32_t kind);
};

// Encodes a packet into a new vector of exactly the encoded length. Fails only
// for an opaque member whose kind or fields do not belong to the message set.
Result<Bytes> proto_message_write(const RendezvousPacket& packet);
// Parses one whole payload; any fault fails the whole parse (InvalidData).
Result<RendezvousPacket> proto_message_parse(std::span<const std::uint8_t> payload);

enum class NatType : std::int32_t { UNKNOWN_NAT = 0, ASYMMETRIC = 1, SYMMETRIC = 2 };
// "UNKNOWN_NAT", "ASYMMETRIC", "SYMMETRIC"; nothing for other values.
std::optional<std::string_view> nat_type_name(std::int32_t value);

}  // namespace zel::transport
