/*
 * Measures the servers as coroutines on one local io_context and reports each result through the
 * hooks. start() sets `running_` before handing over the work, and the worker clears it after
 * run(); calling run() directly bypasses that guard.
 */
#include "runtime/rendezvous_latency.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "config/config.h"
#include "runtime/server_address.h"
#include "runtime/tcp_probe.h"

namespace zel::runtime {
namespace {

namespace asio = boost::asio;

// Holds the hooks by reference, which works because run() stays until the last coroutine has
// ended.
asio::awaitable<void> measure_server_latency(const LatencyTest::Hooks& hooks, std::string server) {
  const auto start = hooks.now();
  // The completed address is used only to connect; the result goes out under the name as listed.
  const std::string target = add_default_port(server, kRendezvousPort);
  const bool connected = co_await hooks.connect(target, kRendezvousConnectTimeout);
  const std::int64_t latency = connected ? LatencyTest::latency_micros(start, hooks.now()) : -1;
  hooks.update_latency(std::move(server), latency);
}

}  // namespace

LatencyTest::LatencyTest(Hooks hooks) : hooks_(std::move(hooks)) {
  if (!hooks_.servers) hooks_.servers = [] { return config::get_rendezvous_servers(); };
  if (!hooks_.connect) hooks_.connect = connect_and_close;
  if (!hooks_.now) hooks_.now = [] { return std::chrono::steady_clock::now(); };
  if (!hooks_.update_latency)
    hooks_.update_latency = [](std::string server, std::int64_t latency) {
      config::update_latency(std::move(server), latency);
    };
  if (!hooks_.reset_online) hooks_.reset_online = [] { config::reset_online(); };
  if (!hooks_.start_worker)
    hooks_.start_worker = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
}

std::int64_t LatencyTest::latency_micros(std::chrono::steady_clock::time_point start,
                                         std::chrono::steady_clock::time_point end) {
  if (end <= start) return 0;
  return std::chrono::duration_cast<std::chrono::microseconds>(end - start).count();
}

void LatencyTest::start() {
  {
    std::lock_guard lock(lock_);
    if (running_) return;  // the running test answers this request too
    running_ = true;
  }
  // The lock is already released here, so a worker that runs on the calling thread can take it
  // again below. The object must outlive the worker, which uses `this`.
  hooks_.start_worker([this] {
    run();
    std::lock_guard lock(lock_);
    running_ = false;
  });
}

void LatencyTest::run() {
  const std::vector<std::string> servers = hooks_.servers();
  if (servers.size() < 2) return;
  asio::io_context io;
  for (const auto& server : servers)
    asio::co_spawn(io, measure_server_latency(hooks_, server), asio::detached);
  // Returns once all connects have succeeded or failed, so the reset comes after the last update.
  io.run();
  hooks_.reset_online();
}

LatencyTest& latency_test() {
  static LatencyTest test;
  return test;
}

void test_rendezvous_servers() { latency_test().start(); }

}  // namespace zel::runtime
