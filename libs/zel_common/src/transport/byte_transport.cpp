/*
 * Moves bytes between a TCP socket and its caller, serving bytes left over from a handshake before
 * it touches the socket. Socket errors come back in `IoResult::ec` rather than as exceptions.
 */
#include "transport/byte_transport.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>

namespace zel::transport {

namespace asio = boost::asio;

std::size_t PendingBytes::take(asio::mutable_buffer buffer) {
  const std::size_t n = std::min(buffer.size(), bytes_.size() - pos_);
  std::memcpy(buffer.data(), bytes_.data() + pos_, n);
  pos_ += n;
  // Once drained, the storage is released, since leftovers are rare after the handshake.
  if (pos_ == bytes_.size()) {
    bytes_.clear();
    bytes_.shrink_to_fit();
    pos_ = 0;
  }
  return n;
}

void PendingBytes::unread(Bytes bytes) {
  if (bytes.empty()) return;
  // With "abcd" stored and two bytes taken, `unread("xy")` leaves "xycd": bytes already delivered
  // are dropped.
  bytes.insert(bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), bytes_.end());
  bytes_ = std::move(bytes);
  pos_ = 0;
}

TcpTransport::TcpTransport(asio::ip::tcp::socket socket, Bytes prefix)
    : socket_(std::move(socket)) {
  pending_.unread(std::move(prefix));
}

asio::awaitable<IoResult> TcpTransport::read_some(asio::mutable_buffer buffer) {
  // Gives only the pending bytes, even if the buffer has room for more, so a read never waits on
  // the socket while data is at hand.
  if (!pending_.empty() && buffer.size() > 0) co_return IoResult{{}, pending_.take(buffer)};
  IoResult r;
  r.bytes =
      co_await socket_.async_read_some(buffer, asio::redirect_error(asio::use_awaitable, r.ec));
  co_return r;
}

asio::awaitable<IoResult> TcpTransport::write_some(asio::const_buffer buffer) {
  // Linux has no SO_NOSIGPIPE; the runtime sends with MSG_NOSIGNAL instead.
  IoResult r;
  r.bytes =
      co_await socket_.async_write_some(buffer, asio::redirect_error(asio::use_awaitable, r.ec));
  co_return r;
}

void TcpTransport::cancel() {
  boost::system::error_code ignored;
  socket_.cancel(ignored);
}

}  // namespace zel::transport
