/*
 * Pins the frame codec's wire format and its behaviour on partial, oversized and final input. Most
 * cases write bytes as hex, feed them to a fresh codec through a `ByteBuffer`, and compare both
 * the result and what stays in the buffer. The leftovers matter because a header is consumed
 * before its payload is complete.
 */
#include "transport/bytes_codec.h"

#include "transport/test_bytes.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

namespace zel::transport {
namespace {

using testing::hex;
using testing::to_hex;

// An oversized `n` gives a header length of 0 and thus an empty string.
std::string header_hex(std::size_t n) {
  std::uint8_t h[4];
  const std::size_t len = BytesCodec::write_header(n, h);
  return to_hex({h, len});
}

// The rows sit on both sides of each size step: 63 * 4 = 252 is fc in one byte, while 64 * 4 + 1 =
// 257 needs two, 01 01.
TEST(BytesCodec, HeadersAreShortestLittleEndianLengthTimesFourPlusSize) {
  const struct {
    std::size_t n;
    const char* header;
  } rows[] = {
      {0, "00"},
      {1, "04"},
      {5, "14"},
      {63, "fc"},
      {64, "01 01"},
      {300, "b1 04"},
      {16383, "fd ff"},
      {16384, "02 00 01"},
      {100000, "82 1a 06"},
      {4194303, "fe ff ff"},
      {4194304, "03 00 00 01"},
      {1073741823, "ff ff ff ff"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(header_hex(row.n), row.header) << row.n;
    // The decoder reads each header back to the same length.
    ByteBuffer in;
    in.append(hex(row.header));
    BytesCodec codec;
    auto r = codec.decode(in);
    ASSERT_TRUE(r.ok());
    // A zero-length frame is complete with its header alone, so it is returned at once; the other
    // rows still wait for their payload.
    if (row.n == 0) {
      ASSERT_TRUE(r.value().has_value());
      EXPECT_TRUE(r.value()->empty());
    } else {
      EXPECT_FALSE(r.value().has_value());
      EXPECT_EQ(codec.payload_missing(in), row.n);
    }
  }
  // 2^30, one more than a header can announce.
  EXPECT_EQ(header_hex(1073741824), "");
}

TEST(BytesCodec, EncodeAppendsHeaderAndPayload) {
  BytesCodec codec;
  ByteBuffer out;
  ASSERT_TRUE(codec.encode(hex("a2 01 02 08 03"), out).ok());
  ASSERT_TRUE(codec.encode({}, out).ok());
  // Five bytes give 5 * 4 = 0x14; the empty payload adds just the final 00.
  EXPECT_EQ(to_hex(out.live()), "14 a2 01 02 08 03 00");
}

TEST(BytesCodec, OverflowLeavesOutputUnchanged) {
  // An untouched mapping stands in for a payload one byte over the limit.
  const std::size_t n = BytesCodec::kMaxPayload + 1;
  // The mapping takes a gigabyte of address space but hardly any memory, because `encode` refuses
  // the length before it reads a byte.
  void* p = ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  BytesCodec codec;
  ByteBuffer out;
  out.append(hex("aa"));
  auto s = codec.encode({static_cast<const std::uint8_t*>(p), n}, out);
  ::munmap(p, n);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind, ErrorKind::InvalidInput);
  EXPECT_EQ(s.error().message, "Overflow");
  EXPECT_EQ(to_hex(out.live()), "aa");
}

TEST(BytesCodec, NonShortestHeadersDecode) {
  // Each header announces length 0 in two, three or four bytes, where one would do.
  for (const char* h : {"01 00", "02 00 00", "03 00 00 00"}) {
    BytesCodec codec;
    ByteBuffer in;
    in.append(hex(h));
    auto r = codec.decode(in);
    ASSERT_TRUE(r.ok() && r.value().has_value()) << h;
    EXPECT_TRUE(r.value()->empty());
    EXPECT_TRUE(in.empty());
  }
}

// A 300-byte payload has a two-byte header, so the wire form is 302 bytes. Cuts at 0 and 1 stop
// inside the header, cuts from 2 to 301 stop in the payload, and 302 is the whole frame.
TEST(BytesCodec, FrameCutAtEveryPositionComesOutWhole) {
  Bytes payload(300);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  BytesCodec enc;
  ByteBuffer wire;
  ASSERT_TRUE(enc.encode(payload, wire).ok());
  const Bytes all(wire.data(), wire.data() + wire.size());
  for (std::size_t cut = 0; cut <= all.size(); ++cut) {
    BytesCodec codec;
    ByteBuffer in;
    in.append({all.data(), cut});
    auto first = codec.decode(in);
    ASSERT_TRUE(first.ok());
    if (cut < all.size()) {
      EXPECT_FALSE(first.value().has_value()) << cut;
      // A header cut short is left in place, not consumed.
      if (cut < 2) {
        EXPECT_EQ(in.size(), cut);
      }
      in.append({all.data() + cut, all.size() - cut});
      auto second = codec.decode(in);
      ASSERT_TRUE(second.ok() && second.value().has_value()) << cut;
      EXPECT_EQ(*second.value(), payload) << cut;
    } else {
      ASSERT_TRUE(first.value().has_value());
      EXPECT_EQ(*first.value(), payload);
    }
    EXPECT_TRUE(in.empty());
  }
}

TEST(BytesCodec, TwoWholeFramesAndPartOfAThird) {
  BytesCodec codec;
  ByteBuffer in;
  // The headers 08, 04 and 0c announce 2, 1 and 3 bytes; only one byte of the third payload is
  // present.
  in.append(hex("08 61 62 04 63 0c 64"));
  auto a = codec.decode(in);
  auto b = codec.decode(in);
  auto c = codec.decode(in);
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_EQ(to_hex(*a.value()), "61 62");
  EXPECT_EQ(to_hex(*b.value()), "63");
  EXPECT_FALSE(c.value().has_value());
  // The third header is already gone from the buffer; the codec remembers its length for the next
  // call.
  EXPECT_EQ(to_hex(in.live()), "64");
  in.append(hex("65 66"));
  auto d = codec.decode(in);
  ASSERT_TRUE(d.ok() && d.value().has_value());
  EXPECT_EQ(to_hex(*d.value()), "64 65 66");
}

TEST(BytesCodec, EndOfInput) {
  struct Row {
    const char* input;
    const char* frame;  // nullptr: none
    const char* error;  // nullptr: no error
  };
  // The stray 01 has low bits announcing a two-byte header, so it is half a header. After a lone
  // 0c the buffer is empty, and only the codec's awaiting state tells it from a clean end.
  const Row rows[] = {
      {"", nullptr, nullptr},                           // clean end
      {"04 61", "61", nullptr},                         // a last whole frame
      {"01", nullptr, "bytes remaining on stream"},     // a stray byte
      {"0c 61", nullptr, "bytes remaining on stream"},  // payload cut short
      // Closed right after a complete header: the frame was begun, so this
      // is not a clean end.
      {"0c", nullptr, "bytes remaining on stream"},
  };
  for (const auto& row : rows) {
    BytesCodec codec;
    ByteBuffer in;
    in.append(hex(row.input));
    auto r = codec.decode_final(in);
    if (row.error) {
      ASSERT_FALSE(r.ok()) << row.input;
      EXPECT_EQ(r.error().message, row.error);
      EXPECT_EQ(r.error().kind, ErrorKind::Other);
    } else {
      ASSERT_TRUE(r.ok()) << row.input;
      if (row.frame) {
        ASSERT_TRUE(r.value().has_value());
        EXPECT_EQ(to_hex(*r.value()), row.frame);
      } else {
        EXPECT_FALSE(r.value().has_value());
      }
    }
  }
}

TEST(BytesCodec, TooBigPacketConsumesNothing) {
  BytesCodec codec;
  codec.set_max_frame_length(4);
  ByteBuffer in;
  // 0x14 announces 5 bytes, one over the limit of 4. All six bytes, header included, must remain.
  in.append(hex("14 01 02 03 04 05"));
  auto r = codec.decode(in);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::InvalidData);
  EXPECT_EQ(r.error().message, "Too big packet");
  EXPECT_EQ(in.size(), 6u);
  EXPECT_FALSE(codec.awaiting_payload());
}

TEST(BytesCodec, AnnouncedLengthIsNotAllocatedUpFront) {
  BytesCodec codec;
  ByteBuffer in(16);
  // The header announces 2^30 - 1 bytes, but one arrives. A peer could otherwise claim a gigabyte
  // of memory with four bytes.
  in.append(hex("ff ff ff ff 01"));
  auto r = codec.decode(in);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value().has_value());
  EXPECT_LT(in.capacity(), 1024u);
  EXPECT_EQ(codec.payload_missing(in), BytesCodec::kMaxPayload - 1);
}

TEST(BytesCodec, RawModePassesBytesThrough) {
  BytesCodec codec;
  codec.set_raw_mode(true);
  ByteBuffer out;
  ASSERT_TRUE(codec.encode(hex("01 02 03"), out).ok());
  EXPECT_EQ(to_hex(out.live()), "01 02 03");
  auto r = codec.decode(out);
  ASSERT_TRUE(r.ok() && r.value().has_value());
  EXPECT_EQ(to_hex(*r.value()), "01 02 03");
  auto none = codec.decode(out);
  ASSERT_TRUE(none.ok());
  // Raw mode takes whatever is buffered in one piece, so the second call finds nothing.
  EXPECT_FALSE(none.value().has_value());
}

// The pattern mixes in the high byte of the index so that blocks of 256 differ and misplaced ones
// show up.
TEST(BytesCodec, LargeFrameIsHandedOverIntact) {
  Bytes payload(100000);
  for (std::size_t i = 0; i < payload.size(); ++i)
    payload[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
  BytesCodec codec;
  ByteBuffer wire;
  ASSERT_TRUE(codec.encode(payload, wire).ok());
  ASSERT_TRUE(codec.encode(hex("99"), wire).ok());
  // Delivered in reads of 4 KiB, as a socket would.
  ByteBuffer in(8192);
  std::vector<Bytes> frames;
  std::size_t pos = 0;
  while (pos < wire.size()) {
    const std::size_t n = std::min<std::size_t>(4096, wire.size() - pos);
    in.append({wire.data() + pos, n});
    pos += n;
    // One read can finish a frame and carry the next: the last one holds the end of the large
    // payload plus 04 99. At that point the large frame starts at the front of the storage with 2
    // bytes behind it, so it takes the path without a copy.
    for (;;) {
      auto r = codec.decode(in);
      ASSERT_TRUE(r.ok());
      if (!r.value()) break;
      frames.push_back(std::move(*r.value()));
    }
  }
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], payload);
  EXPECT_EQ(to_hex(frames[1]), "99");
}

}  // namespace
}  // namespace zel::transport
