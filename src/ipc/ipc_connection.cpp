/*
 * Turns a byte stream into whole messages and back, and opens outgoing connections. A message is
 * encoded to text, framed into the write buffer and flushed until that buffer is empty; bytes a
 * failed write leaves behind go out ahead of the next frame. Receiving alternates between decoding
 * what is buffered and reading more, so surplus bytes carry over to the next call. A deadline acts
 * by cancelling the pending socket operation, after which the code asks whether it expired.
 */
#include "ipc/ipc_connection.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "config/config_paths.h"
#include "ipc/data_codec.h"
#include "transport/clock.h"

namespace zel::ipc {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

Error system_error(int err) { return Error::io(error_code(err, boost::system::system_category())); }

// Room for the next read: the rest of a frame in progress, grown in steps so
// an announced length is never allocated before its bytes arrive.
constexpr std::size_t kReadStep = 64 * 1024;

}  // namespace

IpcConnection::IpcConnection(UnixSocket socket) : socket_(std::move(socket)) {}

// Partial writes are normal, so each round drops only the bytes the system took. A write of zero
// bytes counts as an error, as looping on it might never end.
asio::awaitable<Status> IpcConnection::flush() {
  while (!write_buffer_.empty()) {
    error_code ec;
    std::size_t n =
        co_await socket_.async_write_some(asio::buffer(write_buffer_.data(), write_buffer_.size()),
                                          asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return Error::io(ec);
    if (n == 0) co_return Error{transport::ErrorKind::WriteZero, std::string(kWriteZero)};
    write_buffer_.consume(n);
  }
  co_return transport::Ok{};
}

asio::awaitable<Status> IpcConnection::send_frame(std::span<const std::uint8_t> payload) {
  // Bytes an earlier send could not hand over go first.
  if (write_buffer_.size() >= kBufferBytes) {
    Status s = co_await flush();
    if (!s) co_return s;
  }
  Status encoded = codec_.encode(payload, write_buffer_);
  if (!encoded) co_return encoded;
  co_return co_await flush();
}

asio::awaitable<Status> IpcConnection::send_data(const Data& data) {
  std::string text = encode_data(data);
  co_return co_await send_frame(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

asio::awaitable<Result<std::optional<Data>>> IpcConnection::next_data() {
  co_return co_await next(false, 0);
}

asio::awaitable<Result<std::optional<Data>>> IpcConnection::next_timeout(std::uint64_t ms) {
  co_return co_await next(true, ms);
}

asio::awaitable<Result<std::optional<Data>>> IpcConnection::next(bool bounded, std::uint64_t ms) {
  std::optional<transport::Deadline> deadline;
  if (bounded) deadline.emplace(socket_.get_executor(), ms, [this] { socket_.cancel(); });
  for (;;) {
    if (finished_) co_return Error::other(std::string(kResetByPeer));
    auto frame = codec_.decode(read_buffer_);
    if (!frame) {
      finished_ = true;
      co_return std::move(frame).error();
    }
    if (frame->has_value()) {
      const transport::Bytes& payload = **frame;
      std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
      co_return decode_data(text);  // nothing when the frame holds no message
    }
    // Checked after decoding, so a frame already buffered is delivered even with 0 ms. It is also
    // needed before each read, because cancelling reaches only an operation already pending.
    if (deadline && deadline->expired()) co_return Error::timed_out();
    std::size_t missing = codec_.payload_missing(read_buffer_);
    // Asks for 4096 to 65536 bytes: with 10 missing it reserves 4096, with 1,000,000 missing it
    // reserves 65536 and comes round again for the rest.
    read_buffer_.reserve_free(std::clamp<std::size_t>(missing, kBufferBytes / 2, kReadStep));
    auto room = read_buffer_.free_room();
    error_code ec;
    std::size_t n = co_await socket_.async_read_some(asio::buffer(room.data(), room.size()),
                                                     asio::redirect_error(asio::use_awaitable, ec));
    read_buffer_.commit(n);
    // A time-out leaves finished_ unset, which keeps the connection usable; a cancel from
    // elsewhere falls through and ends it.
    if (ec == asio::error::operation_aborted && deadline && deadline->expired())
      continue;  // the decode above still gets its chance before the time-out
    if (ec == asio::error::eof || (!ec && n == 0)) {
      finished_ = true;
      // An empty buffer alone does not prove a clean end, as the codec may still be awaiting a
      // payload.
      if (read_buffer_.empty() && !codec_.awaiting_payload())
        co_return Error::other(std::string(kResetByPeer));
      co_return Error::other(std::string(kBytesRemaining));
    }
    if (ec) {
      finished_ = true;
      co_return Error::io(ec);
    }
  }
}

std::optional<Error> check_socket_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos)
    return Error{transport::ErrorKind::InvalidInput, "paths must not contain interior null bytes"};
  // 103 bytes pass and 104 fail. connect_path relies on this bound when it copies the path into
  // sun_path, which then still ends in a zero byte.
  if (path.size() > kMaxSocketPath)
    return Error{transport::ErrorKind::InvalidInput, "path must be shorter than SUN_LEN"};
  return std::nullopt;
}

asio::awaitable<Result<IpcConnection>> connect_path(std::uint64_t ms, std::string path) {
  if (auto bad = check_socket_path(path)) co_return *bad;
  auto ex = co_await asio::this_coro::executor;
  // Declared before the deadline, whose callback refers to it, so it outlives that callback. It
  // holds a socket only while a connect is in progress.
  std::optional<UnixSocket> pending;
  transport::Deadline deadline(ex, ms, [&pending] {
    if (pending) pending->cancel();
  });
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) co_return system_error(errno);
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    int err = rc == 0 ? 0 : errno;
    if (err == EAGAIN) {
      // A full backlog refuses at once on Linux; try again until the deadline.
      ::close(fd);
      if (deadline.expired()) co_return Error::timed_out();
      co_await wait_ms(2);
      if (deadline.expired()) co_return Error::timed_out();
      continue;
    }
    if (err != 0 && err != EINPROGRESS) {
      ::close(fd);
      co_return system_error(err);
    }
    UnixSocket socket(ex);
    error_code ec;
    // Until assign succeeds the descriptor belongs to this function, which must close it on
    // failure; from then on the socket closes it.
    socket.assign(asio::local::stream_protocol(), fd, ec);
    if (ec) {
      ::close(fd);
      co_return Error::io(ec);
    }
    if (err == EINPROGRESS) {
      pending.emplace(std::move(socket));
      co_await pending->async_wait(UnixSocket::wait_write,
                                   asio::redirect_error(asio::use_awaitable, ec));
      // Looked at before ec, so that the deadline's cancel is reported as a time-out and not as an
      // aborted operation.
      if (deadline.expired()) co_return Error::timed_out();
      if (ec) co_return Error::io(ec);
      int so_error = 0;
      socklen_t len = sizeof so_error;
      // Writable means only that the connect has ended; SO_ERROR tells whether it worked.
      if (::getsockopt(pending->native_handle(), SOL_SOCKET, SO_ERROR, &so_error, &len) != 0)
        co_return system_error(errno);
      if (so_error != 0) co_return system_error(so_error);
      socket = std::move(*pending);
      pending.reset();
    }
    co_return IpcConnection(std::move(socket));
  }
}

asio::awaitable<Result<IpcConnection>> connect_with_timeout(std::uint64_t ms,
                                                            std::string_view postfix) {
  co_return co_await connect_path(ms, config::ipc_path(postfix));
}

asio::awaitable<void> sleep_seconds(float seconds) {
  // 1.5 becomes 1500 ms; zero, negative, infinite and NaN values become 0. Rounding to nanoseconds
  // first removes float noise: 0.0015f gives 1500000 ns, then 2 ms.
  double ns = std::isfinite(seconds) && seconds > 0 ? std::round(double{seconds} * 1e9) : 0;
  auto ms = static_cast<std::uint64_t>(std::llround(ns / 1e6));
  co_await wait_ms(ms);
}

asio::awaitable<void> wait_ms(std::uint64_t ms) {
  auto ex = co_await asio::this_coro::executor;
  // The timer is not meant to expire by itself: the alarm on the transport's clock cancels it, and
  // the resulting abort lands in ec and is ignored.
  asio::steady_timer timer(ex, asio::steady_timer::time_point::max());
  auto alarm = transport::current_clock()->arm(ex, ms, [&timer] { timer.cancel(); });
  error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace zel::ipc
