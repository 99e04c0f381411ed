/*
 * Pins the wire format of the rendezvous codec by comparing packets with literal bytes written as
 * hex text. The helpers build packets and turn codec results into text, so that a table row can
 * name a packet beside its bytes. The round-trip test runs rows in both directions, while the
 * later tests feed raw payloads to the parser and look at what it kept, moved or refused. The
 * cases share no state, so they can run in any order.
 */
#include "transport/rendezvous.h"

#include "transport/bytes_codec.h"
#include "transport/test_bytes.h"

#include <gtest/gtest.h>

namespace zel::transport {
namespace {

using testing::hex;
using testing::to_hex;

// A failed encode yields "<error>", which matches no hex text, so the caller's comparison fails
// too and `value()` is not read from a failed result.
std::string encoded(const RendezvousPacket& p) {
  auto r = proto_message_write(p);
  EXPECT_TRUE(r.ok());
  return r.ok() ? to_hex(r.value()) : "<error>";
}

RendezvousPacket with(RendezvousPacket::Member m) {
  RendezvousPacket p;
  p.member = std::move(m);
  return p;
}

// Fields go in through `set`, so a row that names a field number or type its kind lacks fails here
// with "kind/number" rather than as a puzzling byte mismatch later.
OpaqueMessage opaque(std::uint32_t kind,
                     std::initializer_list<std::pair<std::uint32_t, FieldValue>> fields) {
  OpaqueMessage m{kind, {}, {}};
  for (const auto& [n, v] : fields) EXPECT_TRUE(m.set(n, v)) << kind << "/" << n;
  return m;
}

// Tags are field number times 8 plus wire type: member 20 with wire type 2 is 162, the varint a2
// 01. Port 50000 splits into 7-bit groups 0x50, 0x06 and 0x03, low group first, giving d0 86 03. A
// negative int32 is sign-extended to 64 bits, so -1 takes ten bytes and its member length is 0b:
// one tag byte plus ten.
TEST(Rendezvous, ByteExamplesEncodeAndParseBack) {
  const struct {
    const char* name;
    RendezvousPacket packet;
    const char* bytes;
  } rows[] = {
      {"empty packet", RendezvousPacket{}, ""},
      {"nat test request", RendezvousPacket::nat_test_request(3), "a2 01 02 08 03"},
      {"nat test response", with(NatTestResponse{50000, std::nullopt, {}}), "aa 01 04 08 d0 86 03"},
      {"response with update",
       with(NatTestResponse{50000, ServerListUpdate{5, {"a", "b"}, {}}, {}}),
       "aa 01 0e 08 d0 86 03 12 08 08 05 12 01 61 12 01 62"},
      {"negative int32", RendezvousPacket::nat_test_request(-1),
       "a2 01 0b 08 ff ff ff ff ff ff ff ff ff 01"},
      {"member with defaults only", with(opaque(7, {{2, false}})), "3a 00"},
      {"server list update", with(ServerListUpdate{0, {"x"}, {}}), "72 03 12 01 78"},
      {"empty update is present", with(NatTestResponse{0, ServerListUpdate{}, {}}),
       "aa 01 02 12 00"},
      // A one-of inside a message is written after the other fields, and
      // written even when it holds its default.
      {"inner one-of last", with(opaque(11, {{6, false}, {7, std::string("z")}})),
       "5a 05 3a 01 7a 30 00"},
      {"inner one-of B last", with(opaque(19, {{5, Bytes{1}}, {11, 2}})),
       "9a 01 05 58 02 2a 01 01"},
      {"holder", with(opaque(9, {{8, Int64Holder{-2, {}}}})),
       "4a 0d 42 0b 08 fe ff ff ff ff ff ff ff ff 01"},
      {"repeated bytes", with(opaque(25, {{1, std::vector<Bytes>{{1}, {}}}})),
       "ca 01 05 0a 01 01 0a 00"},
      {"highest member", with(opaque(26, {{1, std::string("q")}})), "d2 01 03 0a 01 71"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(encoded(row.packet), row.bytes) << row.name;
    // Parsing the expected bytes, not the encoder's output, keeps the parser check independent of
    // an encoder fault.
    auto parsed = proto_message_parse(hex(row.bytes));
    ASSERT_TRUE(parsed.ok()) << row.name << ": " << parsed.error().message;
    // Equality covers `fields` and `unknown_fields` too. For "member with defaults only", a packet
    // on which `set(2, false)` was called must therefore equal one parsed from an empty member.
    EXPECT_TRUE(parsed.value() == row.packet) << row.name;
  }
}

// The codec puts one header byte in front and leaves the five payload bytes as they were.
TEST(Rendezvous, NatTestRequestFrame) {
  auto payload = proto_message_write(RendezvousPacket::nat_test_request(3));
  ASSERT_TRUE(payload.ok());
  ByteBuffer out;
  ASSERT_TRUE(BytesCodec{}.encode(payload.value(), out).ok());
  EXPECT_EQ(to_hex(out.live()), "14 a2 01 02 08 03");
}

TEST(Rendezvous, ParseRules) {
  // Last member wins.
  auto p = proto_message_parse(hex("ca 01 02 0a 00 a2 01 02 08 03"));
  ASSERT_TRUE(p.ok());
  // The payload holds member 25 (ca 01) and then member 20 (a2 01); the packet's one-of has room
  // for one, so the later takes its place.
  EXPECT_EQ(p->member_field(), 20u);
  EXPECT_EQ(std::get<NatTestRequest>(p->member).serial, 3);

  // A nested message that appears twice is replaced, not merged.
  p = proto_message_parse(hex("aa 01 0c 12 03 12 01 61 12 05 08 07 12 01 62"));
  ASSERT_TRUE(p.ok());
  const auto& update = std::get<NatTestResponse>(p->member).update;
  ASSERT_TRUE(update.has_value());
  // The first update carries just the server "a", the second serial 7 and the server "b". Merging
  // would give serial 7 with both servers, so the list checked next tells the two rules apart.
  EXPECT_EQ(update->serial, 7);
  EXPECT_EQ(update->servers, std::vector<std::string>{"b"});

  // A member that appears twice is replaced too.
  p = proto_message_parse(hex("a2 01 02 08 03 a2 01 00"));
  ASSERT_TRUE(p.ok());
  // The second copy is empty, so its serial is the default 0; a merge would have left 3.
  EXPECT_EQ(std::get<NatTestRequest>(p->member).serial, 0);

  // Repeated fields append; a one-of inside a message keeps the last member.
  p = proto_message_parse(hex("5a 04 28 05 30 01"));
  ASSERT_TRUE(p.ok());
  const auto& m11 = std::get<OpaqueMessage>(p->member);
  // Here 28 05 sets field 5 and 30 01 then sets field 6 of the same one-of, which must remove
  // field 5 from the map, not just outrank it.
  EXPECT_EQ(m11.fields.count(5), 0u);
  EXPECT_EQ(std::get<bool>(m11.fields.at(6)), true);

  // Any non-zero varint is true.
  p = proto_message_parse(hex("3a 02 10 07"));
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(std::get<bool>(std::get<OpaqueMessage>(p->member).fields.at(2)));
}

// Unknown fields keep their order among themselves but move behind the known ones of the same
// message. In the second row 0a 01 78 has number 1 like `serial`, but wire type 2 instead of
// varint, so it is kept as unknown and comes out after 08 03.
TEST(Rendezvous, UnknownFieldsSurviveAndFollowKnownOnes) {
  const struct {
    const char* in;
    const char* out;
  } rows[] = {
      // Field 3 as a varint in the packet, before the member.
      {"18 05 a2 01 02 08 03", "a2 01 02 08 03 18 05"},
      // Inside the member, with a known number but another wire type, and a fixed32.
      {"a2 01 0a 0a 01 78 08 03 2d 01 02 03 04", "a2 01 0a 08 03 0a 01 78 2d 01 02 03 04"},
      // A group and a fixed64 in the packet.
      {"1b 08 01 1c 21 01 02 03 04 05 06 07 08", "1b 08 01 1c 21 01 02 03 04 05 06 07 08"},
      // A member number with the wrong wire type stays unknown.
      {"a0 01 05", "a0 01 05"},
  };
  for (const auto& row : rows) {
    auto p = proto_message_parse(hex(row.in));
    ASSERT_TRUE(p.ok()) << row.in << ": " << p.error().message;
    EXPECT_EQ(encoded(p.value()), row.out) << row.in;
  }
}

// The number rows sit right at the limits. 80 80 80 80 08 is 8 shifted left by 28, or 2^31, one
// more than an int32 holds. Nine varint bytes carry 63 bits, so a tenth byte may add just the
// value 1, and 02 overflows. The group rows need the end tag's field number to match: 1b opens
// field 3 but 24 closes field 4. The last row shows that a field the packet doesn't know still has
// its length checked.
TEST(Rendezvous, MalformedPayloadsFailWhole) {
  const struct {
    const char* name;
    const char* bytes;
  } rows[] = {
      {"int32 of 2^32", "a2 01 06 08 80 80 80 80 10"},
      {"int32 above range", "a2 01 06 08 80 80 80 80 08"},
      {"truncated member", "a2 01 05 08 03"},
      {"truncated varint", "a2 01 02 08 80"},
      {"varint over 64 bits", "18 ff ff ff ff ff ff ff ff ff 02"},
      {"eleven byte varint", "18 ff ff ff ff ff ff ff ff ff ff 01"},
      {"field number 0", "02 00"},
      {"wire type 6", "1e"},
      {"wire type 7", "1f"},
      {"invalid UTF-8", "aa 01 05 12 03 12 01 ff"},
      {"overlong UTF-8", "d2 01 04 0a 02 c0 80"},
      {"stray end group", "1c"},
      {"unterminated group", "1b 08 01"},
      {"mismatched group end", "1b 24"},
      {"length beyond payload", "0a 05 01"},
  };
  for (const auto& row : rows) {
    auto p = proto_message_parse(hex(row.bytes));
    EXPECT_FALSE(p.ok()) << row.name;
    // `error()` is read only after a failed parse, so a row that wrongly parses is reported and
    // the loop goes on.
    if (!p.ok()) {
      EXPECT_EQ(p.error().kind, ErrorKind::InvalidData) << row.name;
    }
  }
}

// The limit is checked on both sides: 100 open groups pass and 101 fail. The run of 100000 must
// end in an ordinary error, where a parser that recursed without a limit could exhaust the stack.
TEST(Rendezvous, NestingDepthIsLimited) {
  auto nested_groups = [](int levels) {
    Bytes b;
    for (int i = 0; i < levels; ++i) b.push_back(0x1b);  // start group, field 3
    for (int i = 0; i < levels; ++i) b.push_back(0x1c);
    return b;
  };
  EXPECT_TRUE(proto_message_parse(nested_groups(100)).ok());
  EXPECT_FALSE(proto_message_parse(nested_groups(101)).ok());
  EXPECT_FALSE(proto_message_parse(nested_groups(100000)).ok());
}

TEST(Rendezvous, OpaqueFieldsCheckTheirTypes) {
  OpaqueMessage m{8, {}, {}};
  EXPECT_TRUE(m.set(1, std::string("x")));
  // The literal 5 arrives as the int32 alternative of `FieldValue`, and a mismatch is refused
  // rather than converted.
  EXPECT_FALSE(m.set(1, 5));       // field 1 is a string
  EXPECT_FALSE(m.set(11, false));  // no field 11
  // Number 20 is a valid member but has its own type, `NatTestRequest`, so it can't be made as an
  // opaque one.
  EXPECT_FALSE(RendezvousPacket::opaque(20).has_value());
  EXPECT_TRUE(RendezvousPacket::opaque(25).has_value());
  RendezvousPacket bad;
  // Filling the struct directly bypasses the check in `RendezvousPacket::opaque`, so the encoder
  // has to refuse a kind outside 6 to 26 itself.
  bad.member = OpaqueMessage{5, {}, {}};
  EXPECT_FALSE(proto_message_write(bad).ok());
}

TEST(Rendezvous, NatTypeNames) {
  EXPECT_EQ(nat_type_name(0), "UNKNOWN_NAT");
  EXPECT_EQ(nat_type_name(1), "ASYMMETRIC");
  EXPECT_EQ(nat_type_name(2), "SYMMETRIC");
  // 3 is the first value past the enum; a number from the wire can be any int32, so it gives no
  // name instead of a default one.
  EXPECT_FALSE(nat_type_name(3).has_value());
}

}  // namespace
}  // namespace zel::transport
