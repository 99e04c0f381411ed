// The connection that the probes hold to a rendezvous server: a WebSocket
// stream or a framed TCP stream, behind one interface.
//
// `connect_tcp` opens a WebSocket when the server's address, after the
// WebSocket address rule, is a "ws://" or "wss://" URL, and a framed TCP
// stream through `proxy_connect` (directly or through the configured proxy)
// otherwise. It returns only when the connection is fully usable. A
// `Stream` belongs to one task at a time; releasing it closes the connection.
#pragma once

#include "transport/asio.h"

#include "transport/frame_stream.h"
#include "transport/rendezvous.h"
#include "transport/websocket_stream.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace zel::transport {

class Stream {
 public:
  explicit Stream(WebSocketStream stream) : stream_(std::move(stream)) {}
  explicit Stream(FrameStream stream) : stream_(std::move(stream)) {}

  // One message: a binary WebSocket message or one frame.
  boost::asio::awaitable<Status> send(const RendezvousPacket& message);
  // One payload; nothing when the stream ended or `ms` passed first.
  boost::asio::awaitable<Result<std::optional<Bytes>>> next_timeout(std::uint64_t ms);
  boost::asio::ip::tcp::endpoint local_addr() const;
  bool is_websocket() const { return std::holds_alternative<WebSocketStream>(stream_); }

 private:
  std::variant<WebSocketStream, FrameStream> stream_;
};

// `target`: a host name or IP address with port, or a "ws://"/"wss://" URL.
// Errors of the connector used are returned unchanged; no retry, no
// fall-back from one kind to the other.
boost::asio::awaitable<Result<Stream>> connect_tcp(std::string target, std::uint64_t timeout_ms);

inline constexpr std::uint64_t kDefaultReplyTimeoutMs = 18000;

// The server's next packet that is not of member field 25 (such packets are
// skipped, at most once), or nothing on end of stream, time-out, a receive
// error or a payload that does not parse. Each read waits `timeout_ms`, or
// 18000 ms when not given.
boost::asio::awaitable<std::optional<RendezvousPacket>> next_reply(
    Stream& stream, std::optional<std::uint64_t> timeout_ms);

}  // namespace zel::transport
