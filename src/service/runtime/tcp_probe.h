#pragma once

#include <utility>  // Boost 1.74 awaitable.hpp uses std::exchange without it

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>

namespace zel::runtime {

// Opens the rendezvous connection to "host:port" (or "[v6]:port") as the
// options choose it and closes it at once; false when any step fails or
// `timeout` runs out.
boost::asio::awaitable<bool> connect_and_close(std::string target,
                                               std::chrono::milliseconds timeout);

}  // namespace zel::runtime
