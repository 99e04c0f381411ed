#include "transport/byte_transport.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>

namespace zel::transport {

namespace asio = boost::asio;

TcpTransport::TcpTransport(asio::ip::tcp::socket socket, Bytes prefix)
    : socket_(std::move(socket)), prefix_(std::move(prefix)) {}

asio::awaitable<IoResult> TcpTransport::read_some(asio::mutable_buffer buffer) {
  if (prefix_pos_ < prefix_.size() && buffer.size() > 0) {
    const std::size_t n = std::min(buffer.size(), prefix_.size() - prefix_pos_);
    std::memcpy(buffer.data(), prefix_.data() + prefix_pos_, n);
    prefix_pos_ += n;
    if (prefix_pos_ == prefix_.size()) {
      prefix_.clear();
      prefix_.shrink_to_fit();
      prefix_pos_ = 0;
    }
    co_return IoResult{{}, n};
  }
  IoResult r;
  r.bytes = co_await socket_.async_read_some(buffer, asio::redirect_error(asio::use_awaitable, r.ec));
  co_return r;
}

asio::awaitable<IoResult> TcpTransport::write_some(asio::const_buffer buffer) {
  // Linux has no SO_NOSIGPIPE; the runtime sends with MSG_NOSIGNAL instead.
  IoResult r;
  r.bytes = co_await socket_.async_write_some(buffer, asio::redirect_error(asio::use_awaitable, r.ec));
  co_return r;
}

void TcpTransport::unread(Bytes bytes) {
  if (bytes.empty()) return;
  bytes.insert(bytes.end(), prefix_.begin() + static_cast<std::ptrdiff_t>(prefix_pos_), prefix_.end());
  prefix_ = std::move(bytes);
  prefix_pos_ = 0;
}

void TcpTransport::cancel() {
  boost::system::error_code ignored;
  socket_.cancel(ignored);
}

}  // namespace zel::transport
