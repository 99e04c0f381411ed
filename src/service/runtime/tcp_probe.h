#pragma once

#include <utility>  // Boost 1.74 awaitable.hpp uses std::exchange without it

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>

namespace zel::runtime {

// Opens a TCP connection to "host:port" (or "[v6]:port") and closes it at
// once; false when resolution or connect fails or `timeout` runs out.
boost::asio::awaitable<bool> connect_and_close(std::string target,
                                               std::chrono::milliseconds timeout);

}  // namespace zel::runtime
