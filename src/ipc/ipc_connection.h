// One local IPC connection (either end): a connected Unix-domain stream
// socket cut into frames of `BytesCodec`, each frame one `Data` message.
//
// No handshake and no close message: the first frame is already a message,
// and dropping the connection closes the socket (the peer sees the end of
// the stream). Sends flush before they complete, so nothing is lost at drop.
//
// Threads: a connection belongs to one task at a time and is used from the
// executor of its socket; one operation at a time, each awaited before the
// next. Errors are values; nothing here logs. Time-outs run on the
// transport's injectable clock.
#pragma once

#include "transport/asio.h"

#include <boost/asio/local/stream_protocol.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/user_name.h"
#include "ipc/data.h"
#include "transport/bytes.h"
#include "transport/bytes_codec.h"
#include "transport/error.h"

namespace zel::ipc {

using UnixSocket = boost::asio::local::stream_protocol::socket;
using transport::Error;
using transport::Result;
using transport::Status;

// Error texts of the connection.
inline constexpr std::string_view kResetByPeer = "reset by the peer";
inline constexpr std::string_view kBytesRemaining = "bytes remaining on stream";
inline constexpr std::string_view kWriteZero = "failed to write frame to transport";

// Longest socket path the endpoint allows (the smallest sun_path of the
// platforms served, less its terminating NUL).
inline constexpr std::size_t kMaxSocketPath = 103;

class IpcConnection {
 public:
  static constexpr std::size_t kBufferBytes = 8192;

  // Takes a connected socket; nothing is sent or read here.
  explicit IpcConnection(UnixSocket socket);
  IpcConnection(IpcConnection&&) noexcept = default;
  IpcConnection& operator=(IpcConnection&&) noexcept = default;

  // Encodes and sends one message as one frame; completes once every byte is
  // with the operating system. "Overflow" for a text over 2^30 - 1 bytes.
  boost::asio::awaitable<Status> send_data(const Data& data);
  // Sends any payload as one frame (tests and tools).
  boost::asio::awaitable<Status> send_frame(std::span<const std::uint8_t> payload);

  // The next message; nothing for a frame that holds no readable message (it
  // is consumed; the connection stays usable); or an error: "reset by the
  // peer" at the end of the stream, "bytes remaining on stream" when it ended
  // inside a frame, or the read error. After an error every call reports
  // "reset by the peer".
  boost::asio::awaitable<Result<std::optional<Data>>> next_data();
  // `next_data` bounded by `ms`: "deadline has elapsed" when no frame was
  // complete in time; bytes already received stay for the next call.
  boost::asio::awaitable<Result<std::optional<Data>>> next_timeout(std::uint64_t ms);

  UnixSocket& socket() { return socket_; }

 private:
  boost::asio::awaitable<Status> flush();
  boost::asio::awaitable<Result<std::optional<Data>>> next(bool bounded, std::uint64_t ms);

  UnixSocket socket_;
  transport::BytesCodec codec_;
  transport::ByteBuffer read_buffer_{kBufferBytes};
  transport::ByteBuffer write_buffer_{kBufferBytes};
  bool finished_ = false;
};

// Connects to the endpoint of `postfix` (`config::ipc_path`). The connect is
// tried before the deadline is looked at: a missing file or a refused
// connection fails at once with the system's error, an immediate success
// succeeds even with 0 ms. A full backlog is retried until the deadline,
// after which the call fails with "deadline has elapsed".
boost::asio::awaitable<Result<IpcConnection>> connect_with_timeout(std::uint64_t ms,
                                                                   std::string_view postfix);
// The same for an explicit socket path.
boost::asio::awaitable<Result<IpcConnection>> connect_path(std::uint64_t ms, std::string path);

// Waits `ms` on the transport's clock.
boost::asio::awaitable<void> wait_ms(std::uint64_t ms);
// Waits on the runtime's timer (finite, non-negative seconds).
boost::asio::awaitable<void> sleep_seconds(float seconds);

using config::effective_user_name;

// Checks a socket path: at most `kMaxSocketPath` bytes, no NUL byte.
std::optional<Error> check_socket_path(std::string_view path);

}  // namespace zel::ipc
