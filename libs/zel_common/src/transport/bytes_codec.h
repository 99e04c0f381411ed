// Length-prefix frame codec shared by network streams and the IPC channel.
//
// A frame is a 1- to 4-byte little-endian header H = n * 4 + k followed by n
// payload bytes, where k + 1 is the header length (the low two bits of the
// first byte). The encoder always picks the shortest header; the decoder
// accepts any. `decode` works on the caller's input buffer: it either splits
// one whole frame off its front or asks for more bytes, consuming at most the
// header of a frame whose payload is still arriving.
//
// One codec belongs to one connection; it is not thread-safe.
#pragma once

#include "transport/bytes.h"
#include "transport/error.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <span>

namespace zel::transport {

class BytesCodec {
 public:
  // Largest payload a four-byte header can announce (2^30 - 1).
  static constexpr std::size_t kMaxPayload = 0x3FFFFFFF;

  // Writes the shortest header for a payload of `n` bytes into `out` and
  // returns its length, or 0 when `n` exceeds kMaxPayload.
  static std::size_t write_header(std::size_t n, std::uint8_t (&out)[4]);

  // Appends one frame (or, in raw mode, the bare payload) to `output`.
  // Fails with "Overflow" (InvalidInput) for payloads above kMaxPayload and
  // then leaves `output` unchanged.
  Status encode(std::span<const std::uint8_t> payload, ByteBuffer& output) const;

  // A whole frame; nothing when more bytes are needed; or "Too big packet"
  // (InvalidData) when the header announces more than `max_frame_length`,
  // in which case nothing is consumed.
  Result<std::optional<Bytes>> decode(ByteBuffer& input);

  // For the reader once the peer has closed: a frame as `decode` gives it;
  // nothing for a clean end (no bytes left and no frame begun); otherwise
  // "bytes remaining on stream" (Other). A header already taken off counts as
  // a frame begun, so a peer that closes between header and payload is an
  // error, not a clean end.
  Result<std::optional<Bytes>> decode_final(ByteBuffer& input);

  // Payload bytes still missing from the frame whose header was consumed;
  // 0 while awaiting a header. Readers use it to size their next read.
  std::size_t payload_missing(const ByteBuffer& input) const;

  bool awaiting_payload() const { return awaiting_payload_; }
  void set_max_frame_length(std::size_t n) { max_frame_length_ = n; }
  void set_raw_mode(bool raw) { raw_mode_ = raw; }

 private:
  bool awaiting_payload_ = false;
  std::size_t payload_length_ = 0;
  std::size_t max_frame_length_ = std::numeric_limits<std::size_t>::max();
  bool raw_mode_ = false;
};

}  // namespace zel::transport
