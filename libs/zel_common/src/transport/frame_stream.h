// A client connection that carries whole messages over a byte transport.
//
// Every payload sent leaves as one frame of `BytesCodec`; every frame that
// arrives is handed back as one payload. With a `FrameCipher` installed,
// payloads travel as secret boxes (XSalsa20-Poly1305) whose nonce is a
// per-direction message counter.
//
// A `FrameStream` belongs to one task at a time and must be used from the
// executor of its transport; it takes no locks. Errors are returned, never
// retried, and never close the connection: the owner decides.
#pragma once

#include "transport/asio.h"

#include "transport/byte_transport.h"
#include "transport/bytes.h"
#include "transport/bytes_codec.h"
#include "transport/clock.h"
#include "transport/error.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace zel::transport {

// Secret-box state of one connection. Counters start at 0 and are
// incremented before use, so the first payload in each direction uses 1.
struct FrameCipher {
  static constexpr std::size_t kKeyBytes = 32;
  static constexpr std::size_t kTagBytes = 16;

  std::array<std::uint8_t, kKeyBytes> key{};
  std::uint64_t send_counter = 0;
  std::uint64_t recv_counter = 0;

  FrameCipher() = default;
  explicit FrameCipher(const std::array<std::uint8_t, kKeyBytes>& k) : key(k) {}
  FrameCipher(const FrameCipher&) = default;
  FrameCipher& operator=(const FrameCipher&) = default;
  ~FrameCipher();

  // Steps `send_counter` and returns the combined box (tag, then ciphertext),
  // 16 bytes longer than `plain`.
  Bytes seal(std::span<const std::uint8_t> plain);
};

// Opens a received frame in place. Frames of 0 or 1 bytes pass unchanged and
// leave the counter alone; otherwise `recv_counter` steps (also when opening
// fails, so the receiver stays in step with the sender) and a frame that does
// not open gives "decryption error" and stays unchanged.
Status decrypt_frame(FrameCipher& cipher, Bytes& frame);

// Seals `plain` straight into `output` as one frame (header, tag,
// ciphertext), stepping `send_counter`: what `send_payload` does with a
// cipher before it writes. "Overflow" when the box would not fit a frame;
// then nothing changes.
Status encode_sealed(FrameCipher& cipher, std::span<const std::uint8_t> plain, ByteBuffer& output);

// A TCP socket for an outgoing connection: of `local`'s family, close-on-exec,
// non-blocking, SO_REUSEPORT and SO_REUSEADDR set (failures ignored) and
// bound to `local`, so that a second socket may leave from the same local
// address and port while the first is open. Not yet connected.
Result<boost::asio::ip::tcp::socket> bind_tcp_socket(const boost::asio::any_io_executor& ex,
                                                     const boost::asio::ip::tcp::endpoint& local);

class FrameStream {
 public:
  static constexpr std::size_t kBufferBytes = 8192;

  FrameStream(std::unique_ptr<ByteTransport> transport, boost::asio::ip::tcp::endpoint local_addr);
  FrameStream(FrameStream&&) noexcept = default;
  FrameStream& operator=(FrameStream&&) noexcept = default;

  // Encrypts when a cipher is installed, then writes the frame as
  // `write_frame` does.
  boost::asio::awaitable<Status> send_payload(Bytes payload);
  // Sends one frame, bounded by `send_timeout` when it is not 0. On a
  // time-out ("deadline has elapsed") what was not written stays in the write
  // buffer and goes out ahead of the next frame.
  boost::asio::awaitable<Status> write_frame(std::span<const std::uint8_t> bytes);

  // The next payload, or nothing at the end of the stream. After an error the
  // next call reports the end of the stream.
  boost::asio::awaitable<Result<std::optional<Bytes>>> next_frame();
  // `next_frame` bounded by `ms`; running out reads as the end of the stream,
  // and bytes already received stay buffered for the next call.
  boost::asio::awaitable<Result<std::optional<Bytes>>> next_frame_timeout(std::uint64_t ms);

  const boost::asio::ip::tcp::endpoint& local_addr() const { return local_addr_; }
  void set_send_timeout(std::uint64_t ms) { send_timeout_ = ms; }
  std::uint64_t send_timeout() const { return send_timeout_; }
  // Installs a key; both counters start at 0, as they must on the peer.
  void set_key(const std::array<std::uint8_t, FrameCipher::kKeyBytes>& key) {
    cipher_.emplace(key);
  }
  const std::optional<FrameCipher>& cipher() const { return cipher_; }
  ByteTransport& transport() { return *transport_; }
  // Received bytes not yet taken as frames.
  std::size_t buffered() const { return read_buffer_.size(); }

 private:
  boost::asio::awaitable<Result<std::optional<Bytes>>> next_frame_bounded(std::uint64_t ms,
                                                                          bool bounded);
  boost::asio::awaitable<Status> write_payload(std::span<const std::uint8_t> bytes, bool seal);
  boost::asio::awaitable<Status> flush(const Deadline* deadline);
  Result<std::optional<Bytes>> finish(Bytes frame);

  std::unique_ptr<ByteTransport> transport_;
  BytesCodec codec_;
  ByteBuffer read_buffer_{kBufferBytes};
  ByteBuffer write_buffer_{kBufferBytes};
  bool eof_ = false;
  bool readable_ = false;
  bool errored_ = false;
  boost::asio::ip::tcp::endpoint local_addr_;
  std::optional<FrameCipher> cipher_;
  std::uint64_t send_timeout_ = 0;
};

}  // namespace zel::transport
