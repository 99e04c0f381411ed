// A message stream over WebSocket, plain ("ws") or over TLS ("wss").
//
// Every payload sent is one binary WebSocket message; every binary or text
// message received is one payload (no length prefix). `connect` runs a chain
// of attempts: it starts with the TLS flavour remembered for the server (the
// portable one when nothing is), falls back to accepting invalid
// certificates (when the option "allow-insecure-tls-fallback" allows it) and
// to the other flavour, logs each step, and remembers what worked. Each
// attempt has one deadline covering resolve, connect, TLS and WebSocket
// handshakes; a time-out, or a URL without a host, ends the chain at once.
// WebSocket connections never go through the configured proxy.
//
// A stream belongs to one task at a time; dropping it closes the TCP
// connection without a closing handshake. Once a receive has ended (end,
// close, error or time-out), every later receive reports the end at once.
#pragma once

#include "transport/asio.h"

#include "transport/bytes.h"
#include "transport/error.h"
#include "transport/frame_stream.h"
#include "transport/tls.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zel::transport {

class WebSocketStream {
 public:
  class Connection;  // the WebSocket client over its transport

  // `url` begins with "ws://" or "wss://"; `ms` bounds each attempt and
  // becomes the send time-out.
  static boost::asio::awaitable<Result<WebSocketStream>> connect(std::string url, std::uint64_t ms);

  WebSocketStream(WebSocketStream&&) noexcept;
  WebSocketStream& operator=(WebSocketStream&&) noexcept;
  ~WebSocketStream();

  // One binary message, sealed first when a cipher is installed.
  boost::asio::awaitable<Status> send_bytes(Bytes bytes);
  // One message, written within `send_timeout` ("deadline has elapsed").
  boost::asio::awaitable<Status> send_message(Bytes payload, bool binary);
  // The next payload; nothing at the end of the stream or on a close
  // message. Other failures read "WebSocket protocol error: " and the
  // client's text. Ping and pong messages are answered and skipped.
  boost::asio::awaitable<Result<std::optional<Bytes>>> next();
  // `next` bounded by `ms`; running out reads as the end of the stream.
  boost::asio::awaitable<Result<std::optional<Bytes>>> next_timeout(std::uint64_t ms);

  const boost::asio::ip::tcp::endpoint& local_addr() const { return local_addr_; }
  std::uint64_t send_timeout() const { return send_timeout_; }
  void set_key(const std::array<std::uint8_t, FrameCipher::kKeyBytes>& key) {
    cipher_.emplace(key);
  }
  const std::optional<FrameCipher>& cipher() const { return cipher_; }

 private:
  WebSocketStream(std::unique_ptr<Connection> connection, boost::asio::ip::tcp::endpoint local_addr,
                  std::uint64_t send_timeout);
  boost::asio::awaitable<Result<std::optional<Bytes>>> next_bounded(std::uint64_t ms, bool bounded);

  std::unique_ptr<Connection> stream_;
  std::optional<FrameCipher> cipher_;
  boost::asio::ip::tcp::endpoint local_addr_;
  std::uint64_t send_timeout_ = 0;
  bool ended_ = false;
};

// The short label of a flavour in the fall-back log lines.
std::string_view tls_flavour_label(TlsType type);

}  // namespace zel::transport
