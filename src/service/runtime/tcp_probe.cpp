#include "runtime/tcp_probe.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zel::runtime {

namespace asio = boost::asio;
using asio::ip::tcp;

asio::awaitable<bool> connect_and_close(std::string target, std::chrono::milliseconds timeout) {
  auto executor = co_await asio::this_coro::executor;
  const auto colon = target.rfind(':');
  if (colon == std::string::npos) co_return false;
  std::string host = target.substr(0, colon);
  const std::string port = target.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);

  tcp::socket socket(executor);
  asio::steady_timer deadline(executor);
  bool timed_out = false;
  deadline.expires_after(timeout);
  deadline.async_wait([&](boost::system::error_code ec) {
    if (ec) return;
    timed_out = true;
    boost::system::error_code ignored;
    socket.close(ignored);
  });
  boost::system::error_code ec;
  tcp::resolver resolver(executor);
  auto endpoints =
      co_await resolver.async_resolve(host, port, asio::redirect_error(asio::use_awaitable, ec));
  if (!ec && !timed_out)
    co_await asio::async_connect(socket, endpoints, asio::redirect_error(asio::use_awaitable, ec));
  deadline.cancel();
  const bool connected = !ec && !timed_out;
  boost::system::error_code ignored;
  socket.close(ignored);
  co_return connected;
}

}  // namespace zel::runtime
