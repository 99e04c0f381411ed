// The byte stream under a framed connection: a TCP socket, or a TLS session
// over one. A `FrameStream` reads and writes through this interface only.
//
// A transport belongs to one task at a time; at most one read and one write
// may be pending. `cancel` aborts what is pending with
// `operation_aborted`; for plain TCP the transport stays usable afterwards.
#pragma once

#include "transport/asio.h"

#include "transport/bytes.h"

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <memory>

namespace zel::transport {

struct IoResult {
  boost::system::error_code ec;
  std::size_t bytes = 0;
};

class ByteTransport {
 public:
  virtual ~ByteTransport() = default;
  // Reads at least one byte, or reports the end of input as `eof` with 0 bytes.
  virtual boost::asio::awaitable<IoResult> read_some(boost::asio::mutable_buffer buffer) = 0;
  virtual boost::asio::awaitable<IoResult> write_some(boost::asio::const_buffer buffer) = 0;
  virtual void cancel() = 0;
  virtual boost::asio::any_io_executor get_executor() = 0;
};

// Bytes a handshake read past its end, delivered ahead of the stream's own.
class PendingBytes {
 public:
  bool empty() const { return pos_ == bytes_.size(); }
  // Copies as much as fits into `buffer`; gives the count.
  std::size_t take(boost::asio::mutable_buffer buffer);
  // Puts bytes back in front of what is still pending.
  void unread(Bytes bytes);

 private:
  Bytes bytes_;
  std::size_t pos_ = 0;
};

// A TCP socket; bytes a handshake read past its end (`prefix`) are delivered first.
class TcpTransport : public ByteTransport {
 public:
  explicit TcpTransport(boost::asio::ip::tcp::socket socket, Bytes prefix = {});
  boost::asio::awaitable<IoResult> read_some(boost::asio::mutable_buffer buffer) override;
  boost::asio::awaitable<IoResult> write_some(boost::asio::const_buffer buffer) override;
  void cancel() override;
  boost::asio::any_io_executor get_executor() override { return socket_.get_executor(); }
  boost::asio::ip::tcp::socket& socket() { return socket_; }
  // Puts bytes back in front of what the socket delivers next.
  void unread(Bytes bytes) { pending_.unread(std::move(bytes)); }

 private:
  boost::asio::ip::tcp::socket socket_;
  PendingBytes pending_;
};

}  // namespace zel::transport
