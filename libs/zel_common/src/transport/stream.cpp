/*
 * Opens a connection to a rendezvous server and exchanges packets over it. `connect_tcp` chooses
 * the transport once, and from then on `Stream` forwards each call to whichever kind it holds.
 * `next_reply` builds on the timed read, parses the payload and passes over one unasked packet.
 */
#include "transport/stream.h"

#include "transport/proxy_connect.h"
#include "transport/websocket_url.h"

namespace zel::transport {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Skipped by `next_reply`: the server sends these unasked.
constexpr std::uint32_t kSkippedMember = 25;
// Counts reads, not skips: after one skipped packet, the second read is the last.
constexpr int kReplyAttempts = 2;

}  // namespace

asio::awaitable<Status> Stream::send(const RendezvousPacket& message) {
  // Encoding comes first, so a packet that can't be encoded sends nothing.
  auto bytes = proto_message_write(message);
  if (!bytes) co_return std::move(bytes).error();
  if (auto* ws = std::get_if<WebSocketStream>(&stream_))
    co_return co_await ws->send_bytes(std::move(bytes).value());
  co_return co_await std::get<FrameStream>(stream_).send_payload(std::move(bytes).value());
}

asio::awaitable<Result<std::optional<Bytes>>> Stream::next_timeout(std::uint64_t ms) {
  if (auto* ws = std::get_if<WebSocketStream>(&stream_)) co_return co_await ws->next_timeout(ms);
  co_return co_await std::get<FrameStream>(stream_).next_frame_timeout(ms);
}

tcp::endpoint Stream::local_addr() const {
  if (const auto* ws = std::get_if<WebSocketStream>(&stream_)) return ws->local_addr();
  return std::get<FrameStream>(stream_).local_addr();
}

asio::awaitable<Result<Stream>> connect_tcp(std::string target, std::uint64_t timeout_ms) {
  // The derived URL decides the kind of connection; the framed path below is given the original
  // `target` instead.
  std::string url = websocket_url(target);
  // Byte for byte: "WSS://" is no WebSocket URL here.
  if (url.starts_with("ws://") || url.starts_with("wss://")) {
    auto ws = co_await WebSocketStream::connect(std::move(url), timeout_ms);
    if (!ws) co_return std::move(ws).error();
    co_return Stream(std::move(ws).value());
  }
  auto tcp_stream = co_await proxy_connect(std::move(target), std::nullopt, timeout_ms);
  if (!tcp_stream) co_return std::move(tcp_stream).error();
  co_return Stream(std::move(tcp_stream).value());
}

asio::awaitable<std::optional<RendezvousPacket>> next_reply(
    Stream& stream, std::optional<std::uint64_t> timeout_ms) {
  // The limit applies to each read afresh, so with one skipped packet the default wait can reach
  // 36000 ms.
  const std::uint64_t ms = timeout_ms.value_or(kDefaultReplyTimeoutMs);
  for (int attempt = 0; attempt < kReplyAttempts; ++attempt) {
    auto payload = co_await stream.next_timeout(ms);
    // The first test catches a receive error, the second an ended stream or a time-out.
    if (!payload || !payload.value()) co_return std::nullopt;
    auto packet = proto_message_parse(*payload.value());
    if (!packet) co_return std::nullopt;
    // A packet with no member has field number 0, so it counts as a reply and the caller must
    // check which member it got.
    if (packet->member_field() != kSkippedMember) co_return std::move(packet).value();
  }
  co_return std::nullopt;
}

}  // namespace zel::transport
