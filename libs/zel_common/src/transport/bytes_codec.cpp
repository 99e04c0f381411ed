/*
 * Turns payloads into length-prefixed frames and back. Decoding has two states, awaiting a header
 * and awaiting a payload, kept in the codec between calls while the bytes stay in the caller's
 * buffer. The same buffer must therefore be passed until a begun frame is complete.
 */
#include "transport/bytes_codec.h"

namespace zel::transport {

namespace {
// Frames at least this long are moved to the front of the buffer once their
// header is read, so that the finished frame can be handed over without a copy.
constexpr std::size_t kLargeFrame = 8192;
}  // namespace

std::size_t BytesCodec::write_header(std::size_t n, std::uint8_t (&out)[4]) {
  std::size_t header_len;
  if (n < 0x40) {
    header_len = 1;
  } else if (n < 0x4000) {
    header_len = 2;
  } else if (n < 0x400000) {
    header_len = 3;
  } else if (n <= kMaxPayload) {
    header_len = 4;
  } else {
    return 0;
  }
  // For n = 300 this is 300 * 4 + 1 = 1201 = 0x04B1, written as b1 04. At kMaxPayload the result
  // is 0xFFFFFFFF, so it still fits 32 bits.
  const std::uint32_t h =
      static_cast<std::uint32_t>(n) * 4 + static_cast<std::uint32_t>(header_len - 1);
  for (std::size_t i = 0; i < header_len; ++i) out[i] = static_cast<std::uint8_t>(h >> (8 * i));
  return header_len;
}

Status BytesCodec::encode(std::span<const std::uint8_t> payload, ByteBuffer& output) const {
  if (raw_mode_) {
    output.append(payload);
    return Ok{};
  }
  const std::size_t n = payload.size();
  std::uint8_t header[4];
  const std::size_t header_len = write_header(n, header);
  // Checked before anything is appended, which is what keeps `output` unchanged on failure.
  if (header_len == 0) return Error{ErrorKind::InvalidInput, "Overflow"};
  // Makes room for header and payload in one step. `payload` must not point into `output`, whose
  // storage may move here.
  output.reserve_free(header_len + n);
  output.append({header, header_len});
  output.append(payload);
  return Ok{};
}

Result<std::optional<Bytes>> BytesCodec::decode(ByteBuffer& input) {
  if (raw_mode_) {
    if (input.empty()) return std::optional<Bytes>{};
    return std::optional<Bytes>{input.split_front(input.size())};
  }
  if (!awaiting_payload_) {
    if (input.empty()) return std::optional<Bytes>{};
    const std::size_t header_len = (input[0] & 3u) + 1;
    if (input.size() < header_len) return std::optional<Bytes>{};
    std::uint32_t h = 0;
    for (std::size_t i = 0; i < header_len; ++i)
      h |= static_cast<std::uint32_t>(input[i]) << (8 * i);
    const std::size_t n = h >> 2;
    // Comes before `consume` and the state change, so a refused header stays in the buffer and a
    // repeated call fails again.
    if (n > max_frame_length_) return Error{ErrorKind::InvalidData, "Too big packet"};
    input.consume(header_len);
    awaiting_payload_ = true;
    payload_length_ = n;
    // No room is reserved for the announced length: it grows as bytes arrive.
    if (n >= kLargeFrame && input.size() < n) input.compact();
  }
  if (input.size() < payload_length_) return std::optional<Bytes>{};
  awaiting_payload_ = false;
  return std::optional<Bytes>{input.split_front(payload_length_)};
}

Result<std::optional<Bytes>> BytesCodec::decode_final(ByteBuffer& input) {
  // Whole frames still come out first, so the caller repeats this call until it gets nothing or an
  // error.
  auto r = decode(input);
  if (!r.ok() || r.value().has_value()) return r;
  if (input.empty() && !awaiting_payload_) return std::optional<Bytes>{};
  return Error{ErrorKind::Other, "bytes remaining on stream"};
}

std::size_t BytesCodec::payload_missing(const ByteBuffer& input) const {
  if (!awaiting_payload_ || input.size() >= payload_length_) return 0;
  return payload_length_ - input.size();
}

}  // namespace zel::transport
