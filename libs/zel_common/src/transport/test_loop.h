// Helpers for the transport's tests: running coroutines on an io_context and
// connected loopback socket pairs. Tests only; never part of the library.
#pragma once

#include "transport/asio.h"

#include "transport/clock.h"
#include "transport/resolver.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>

namespace zel::transport::testing {

namespace asio = boost::asio;

// A coroutine started on `ctx` whose result the test collects later.
template <typename T>
class Spawned {
 public:
  Spawned(asio::io_context& ctx, asio::awaitable<T> aw) : state_(std::make_shared<State>()) {
    asio::co_spawn(ctx, std::move(aw), [s = state_](std::exception_ptr e, T v) {
      s->error = e;
      s->value.emplace(std::move(v));
    });
  }
  bool done() const { return state_->value.has_value() || state_->error; }
  T take() {
    if (state_->error) std::rethrow_exception(state_->error);
    if (!state_->value) throw std::logic_error("coroutine has not finished");
    return std::move(*state_->value);
  }

 private:
  struct State {
    std::exception_ptr error;
    std::optional<T> value;
  };
  std::shared_ptr<State> state_;
};

// Runs ready handlers until none is left, without waiting for time to pass.
inline void settle(asio::io_context& ctx) {
  ctx.restart();
  while (ctx.poll() > 0) {
  }
}

// Runs `ctx` until the coroutine has finished (blocking on I/O, never on a timer).
template <typename T>
T finish(asio::io_context& ctx, Spawned<T>& s) {
  ctx.restart();
  while (!s.done()) ctx.run_one();
  // The runtime may be destroyed next: no lookup worker may still be on it.
  wait_for_pending_lookups();
  return s.take();
}

template <typename T>
T run(asio::io_context& ctx, asio::awaitable<T> aw) {
  Spawned<T> s(ctx, std::move(aw));
  return finish(ctx, s);
}

// Runs `ctx` until `ready()` holds, for waits on a peer's own thread; gives
// false when it still does not after a generous bound.
template <typename Ready>
bool run_until(asio::io_context& ctx, Ready ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready() && std::chrono::steady_clock::now() < until) {
    ctx.restart();
    // With nothing to run here the loop returns at once; the peer needs time.
    if (ctx.run_one_for(std::chrono::milliseconds(10)) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  wait_for_pending_lookups();
  return ready();
}

// For a coroutine bounded by a time-out of `ms` on `clock`: once `ready()`
// holds, it must still wait 1 ms short of the time-out and must have
// finished at it.
template <typename T, typename Ready>
bool ends_exactly_after(asio::io_context& ctx, ManualClock& clock, Spawned<T>& s, std::uint64_t ms,
                        Ready ready) {
  if (!run_until(ctx, ready)) return false;
  settle(ctx);
  if (s.done()) return false;
  clock.advance(ms - 1);
  settle(ctx);
  if (s.done()) return false;
  clock.advance(1);
  settle(ctx);
  return s.done();
}

// A listener on 127.0.0.1 with an ephemeral port.
inline asio::ip::tcp::acceptor listen_loopback(asio::io_context& ctx) {
  return asio::ip::tcp::acceptor(ctx, {asio::ip::make_address("127.0.0.1"), 0});
}

struct SocketPair {
  asio::ip::tcp::socket client;
  asio::ip::tcp::socket server;
};

inline SocketPair socket_pair(asio::io_context& ctx) {
  auto acceptor = listen_loopback(ctx);
  asio::ip::tcp::socket client(ctx);
  client.connect(acceptor.local_endpoint());
  asio::ip::tcp::socket server = acceptor.accept();
  return {std::move(client), std::move(server)};
}

// Installs a `ManualClock` for the lifetime of the object.
class ManualClockScope {
 public:
  ManualClockScope() : clock_(std::make_shared<ManualClock>()) { set_clock(clock_); }
  ~ManualClockScope() { set_clock(nullptr); }
  ManualClockScope(const ManualClockScope&) = delete;
  ManualClockScope& operator=(const ManualClockScope&) = delete;
  ManualClock& operator*() { return *clock_; }
  ManualClock* operator->() { return clock_.get(); }

 private:
  std::shared_ptr<ManualClock> clock_;
};

}  // namespace zel::transport::testing
