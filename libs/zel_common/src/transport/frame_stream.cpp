// Moves whole payloads across a byte transport that may take or give only part of the data at a
// time. Sending frames a payload into the write buffer, then loops until that buffer is empty.
// Receiving alternates between decoding what is buffered and reading more, steered by three flags
// that outlive a single call. Unsent and undecoded bytes stay buffered between calls, so a call
// that times out can be followed by another. Nonces are not transmitted: both ends count messages,
// so boxes must be opened in the order they were sealed.
#define ZEL_LOG_TARGET "zel_common::transport"
#include "transport/frame_stream.h"

#include <sodium.h>
#include <boost/asio/error.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zel::transport {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Lays the counter out little-endian in the first 8 bytes and zeroes the rest: 258 gives 02 01,
// then zeros.
void make_nonce(std::uint64_t counter, std::uint8_t (&nonce)[crypto_secretbox_NONCEBYTES]) {
  std::memset(nonce, 0, sizeof nonce);
  for (int i = 0; i < 8; ++i) nonce[i] = static_cast<std::uint8_t>(counter >> (8 * i));
}

// Must run right after the failed call, because a later system call may overwrite errno.
boost::system::error_code last_os_error() { return {errno, boost::system::system_category()}; }

}  // namespace

FrameCipher::~FrameCipher() { sodium_memzero(key.data(), key.size()); }

Bytes FrameCipher::seal(std::span<const std::uint8_t> plain) {
  ++send_counter;
  std::uint8_t nonce[crypto_secretbox_NONCEBYTES];
  make_nonce(send_counter, nonce);
  Bytes boxed(plain.size() + kTagBytes);
  crypto_secretbox_easy(boxed.data(), plain.data(), plain.size(), nonce, key.data());
  return boxed;
}

Status decrypt_frame(FrameCipher& cipher, Bytes& frame) {
  if (frame.size() <= 1) return Ok{};
  // Steps before the length check, so a frame of 2 to 15 bytes uses up a counter value too.
  ++cipher.recv_counter;
  std::uint8_t nonce[crypto_secretbox_NONCEBYTES];
  make_nonce(cipher.recv_counter, nonce);
  if (frame.size() < FrameCipher::kTagBytes) return Error::other("decryption error");
  // Opened in place: the tag is checked before anything is written, so a
  // frame that fails stays as it was.
  if (crypto_secretbox_open_easy(frame.data(), frame.data(), frame.size(), nonce,
                                 cipher.key.data()) != 0) {
    return Error::other("decryption error");
  }
  frame.resize(frame.size() - FrameCipher::kTagBytes);
  return Ok{};
}

Status encode_sealed(FrameCipher& cipher, std::span<const std::uint8_t> plain, ByteBuffer& output) {
  const std::size_t n = plain.size() + FrameCipher::kTagBytes;
  std::uint8_t header[4];
  const std::size_t header_len = BytesCodec::write_header(n, header);
  if (header_len == 0) return Error{ErrorKind::InvalidInput, "Overflow"};
  // Room for header and box is reserved together, so free_room() still has n bytes once the header
  // is appended.
  output.reserve_free(header_len + n);
  output.append({header, header_len});
  ++cipher.send_counter;
  std::uint8_t nonce[crypto_secretbox_NONCEBYTES];
  make_nonce(cipher.send_counter, nonce);
  crypto_secretbox_easy(output.free_room().data(), plain.data(), plain.size(), nonce,
                        cipher.key.data());
  output.commit(n);
  return Ok{};
}

Result<tcp::socket> bind_tcp_socket(const asio::any_io_executor& ex, const tcp::endpoint& local) {
  const int family = local.protocol().family();
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error::io(last_os_error());
  auto fail = [fd] {
    const auto ec = last_os_error();
    ::close(fd);
    return Error::io(ec);
  };
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return fail();
  if (!(flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return fail();
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, local.data(), static_cast<socklen_t>(local.size())) < 0) return fail();
  tcp::socket socket(ex);
  boost::system::error_code ec;
  // On success the socket owns fd; on failure it is still ours to close.
  socket.assign(local.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return Error::io(ec);
  }
  return socket;
}

FrameStream::FrameStream(std::unique_ptr<ByteTransport> transport, tcp::endpoint local_addr)
    : transport_(std::move(transport)), local_addr_(local_addr) {}

// The payload is taken by value so that it lives in this coroutine while the span passed on is
// used across suspensions.
asio::awaitable<Status> FrameStream::send_payload(Bytes payload) {
  co_return co_await write_payload(payload, cipher_.has_value());
}

asio::awaitable<Status> FrameStream::write_frame(std::span<const std::uint8_t> bytes) {
  co_return co_await write_payload(bytes, false);
}

asio::awaitable<Status> FrameStream::write_payload(std::span<const std::uint8_t> bytes, bool seal) {
  std::optional<Deadline> deadline;
  if (send_timeout_ != 0) {
    // One deadline bounds both flushes below. Cancelling ends the pending write with an error,
    // which `flush` reports as a time-out.
    deadline.emplace(transport_->get_executor(), send_timeout_,
                     [t = transport_.get()] { t->cancel(); });
  }
  const Deadline* dl = deadline ? &*deadline : nullptr;
  // A large remainder drains before more is added. If that fails, the new payload is neither
  // framed nor counted.
  if (write_buffer_.size() >= kBufferBytes) {
    auto s = co_await flush(dl);
    if (!s) co_return s;
  }
  // The box is written straight into the write buffer; the counter steps
  // only for a payload that is actually framed.
  auto s =
      seal ? encode_sealed(*cipher_, bytes, write_buffer_) : codec_.encode(bytes, write_buffer_);
  if (!s) co_return s;
  co_return co_await flush(dl);
}

asio::awaitable<Status> FrameStream::flush(const Deadline* deadline) {
  while (!write_buffer_.empty()) {
    if (deadline && deadline->expired()) co_return Error::timed_out();
    auto io =
        co_await transport_->write_some(asio::buffer(write_buffer_.data(), write_buffer_.size()));
    // Accepted bytes are dropped before the error is examined, so a later flush does not send them
    // twice.
    write_buffer_.consume(std::min(io.bytes, write_buffer_.size()));
    if (io.ec) {
      if (deadline && deadline->expired()) co_return Error::timed_out();
      co_return Error::io(io.ec);
    }
    // Without this exit, a transport that accepts nothing would keep the loop spinning.
    if (io.bytes == 0) co_return Error{ErrorKind::WriteZero, "failed to write frame to transport"};
  }
  co_return Ok{};
}

asio::awaitable<Result<std::optional<Bytes>>> FrameStream::next_frame() {
  co_return co_await next_frame_bounded(0, false);
}

asio::awaitable<Result<std::optional<Bytes>>> FrameStream::next_frame_timeout(std::uint64_t ms) {
  co_return co_await next_frame_bounded(ms, true);
}

Result<std::optional<Bytes>> FrameStream::finish(Bytes frame) {
  if (cipher_) {
    auto s = decrypt_frame(*cipher_, frame);
    if (!s) return std::move(s).error();
  }
  return std::optional<Bytes>{std::move(frame)};
}

// `readable_` means the buffer may hold another frame, `eof_` that input has ended, and `errored_`
// that the next call must report the end. A time-out sets none of them, so the following call
// resumes with the same partial frame.
asio::awaitable<Result<std::optional<Bytes>>> FrameStream::next_frame_bounded(std::uint64_t ms,
                                                                              bool bounded) {
  std::optional<Deadline> deadline;
  if (bounded)
    deadline.emplace(transport_->get_executor(), ms, [t = transport_.get()] { t->cancel(); });
  for (;;) {
    if (errored_) {
      errored_ = false;
      readable_ = false;
      co_return std::optional<Bytes>{};
    }
    if (readable_) {
      auto r = eof_ ? codec_.decode_final(read_buffer_) : codec_.decode(read_buffer_);
      if (!r.ok()) {
        errored_ = true;
        co_return r;
      }
      // A box that fails to open leaves `errored_` clear, so the next call continues with the
      // following frame.
      if (r.value()) co_return finish(std::move(*r.value()));
      readable_ = false;
      if (eof_) co_return std::optional<Bytes>{};
    }
    // Input that has ended stays ended; reading again could wait for a
    // readiness edge that the runtime has already consumed.
    if (eof_) co_return std::optional<Bytes>{};
    // Checked only when a read is needed: a complete frame already buffered is returned even after
    // expiry.
    if (deadline && deadline->expired()) co_return std::optional<Bytes>{};
    // Room grows with what has arrived, never with what a header announces.
    const std::size_t missing = codec_.payload_missing(read_buffer_);
    const std::size_t free = read_buffer_.free_room().size();
    // The step doubles the buffer at most: with 8192 bytes held and 190000 missing, 8192 more are
    // reserved; with 16384 held, 16384.
    const std::size_t step = std::max(kBufferBytes, read_buffer_.size());
    // A read needs some room, since a result of 0 bytes is taken as the end of input.
    if (free == 0) {
      read_buffer_.reserve_free(
          std::max<std::size_t>(1, std::min(std::max(missing, kBufferBytes), step)));
    } else if (missing > free) {
      read_buffer_.reserve_free(std::min(missing, step));
    }
    auto room = read_buffer_.free_room();
    auto io = co_await transport_->read_some(asio::buffer(room.data(), room.size()));
    if (io.ec && io.ec != asio::error::eof) {
      if (deadline && deadline->expired()) co_return std::optional<Bytes>{};
      errored_ = true;
      co_return Error::io(io.ec);
    }
    read_buffer_.commit(io.bytes);
    eof_ = io.bytes == 0;
    // Set at the end of input as well, so that `decode_final` gets to judge any leftover bytes.
    readable_ = true;
  }
}

}  // namespace zel::transport
