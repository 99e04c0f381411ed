#include "runtime/tcp_probe.h"

#include "transport/stream.h"

namespace zel::runtime {

boost::asio::awaitable<bool> connect_and_close(std::string target,
                                               std::chrono::milliseconds timeout) {
  // The connection the client would open, WebSocket or TCP, through any proxy.
  auto stream = co_await transport::connect_tcp(std::move(target),
                                                static_cast<std::uint64_t>(timeout.count()));
  co_return static_cast<bool>(stream);
}

}  // namespace zel::runtime
