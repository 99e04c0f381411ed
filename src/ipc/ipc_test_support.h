// Helpers of the channel tests: running coroutines to their end on one
// io_context, and writing raw frames from the other end of a socket.
#pragma once

#include "transport/asio.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>

#include <optional>
#include <string_view>

#include "transport/bytes_codec.h"

namespace zel::ipc::testing {

// Spawns `task` and polls the context until it has finished or nothing is
// left to do; gives its result, or nothing while it still waits.
template <typename T>
struct Spawned {
  std::optional<T> result;
};

template <typename T>
std::shared_ptr<Spawned<T>> spawn(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  auto state = std::make_shared<Spawned<T>>();
  boost::asio::co_spawn(io, std::move(task), [state](std::exception_ptr e, T value) {
    if (e) std::rethrow_exception(e);
    state->result.emplace(std::move(value));
  });
  return state;
}

template <typename T>
T run_to_end(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  auto state = spawn(io, std::move(task));
  io.restart();
  while (!state->result) {
    io.restart();
    io.run_one();
  }
  return std::move(*state->result);
}

inline std::string frame_of(std::string_view payload) {
  transport::ByteBuffer out;
  transport::BytesCodec codec;
  (void)codec.encode(
      std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()), out);
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

template <typename Socket>
void write_raw(Socket& socket, std::string_view bytes) {
  boost::asio::write(socket, boost::asio::buffer(bytes.data(), bytes.size()));
}

}  // namespace zel::ipc::testing
