#include "requests/hwcodec_child.h"

#include "transport/asio.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdio>

#include "ipc/ipc_connection.h"
#include "runtime/hwcodec_config.h"

namespace zel::requests {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> deliver(runtime::HwCodecConfig findings, int* status) {
  auto connection = co_await ipc::connect_with_timeout(kHwcodecDeliveryTimeoutMs, "_service");
  if (!connection) {
    std::fprintf(stderr, "hwcodec check: %s\n", connection.error().message.c_str());
    co_return;
  }
  // Built before the await: GCC 12 destroys temporaries of an awaited
  // call's arguments twice.
  const ipc::Data delivery = ipc::data::HwCodecConfig{runtime::hwcodec_config_reply_json(findings)};
  auto sent = co_await connection->send_data(delivery);
  if (!sent) {
    std::fprintf(stderr, "hwcodec check: %s\n", sent.error().message.c_str());
    co_return;
  }
  // The service checks who connected while this process still lives, and
  // handles a client's requests in order: the answer to a click-time request
  // sent behind the findings means they were taken.
  const ipc::Data probe = ipc::data::ClickTime{0};
  sent = co_await connection->send_data(probe);
  if (!sent) {
    std::fprintf(stderr, "hwcodec check: %s\n", sent.error().message.c_str());
    co_return;
  }
  auto answer = co_await connection->next_timeout(kHwcodecConfirmTimeoutMs);
  if (!answer || !*answer) {
    std::fprintf(stderr, "hwcodec check: the service did not confirm\n");
    co_return;
  }
  *status = 0;
}

}  // namespace

int run_hwcodec_check_child() {
  asio::io_context io(1);
  int status = 1;
  asio::co_spawn(io, deliver(runtime::HwCodecConfig{}, &status), asio::detached);
  io.run();
  return status;
}

}  // namespace zel::requests
