// service_ipc_client: sends `Data` messages given as JSON texts to an IPC
// endpoint and prints the answers, one JSON text per line.
//
//   service_ipc_client [--postfix P] [--answers N] [--timeout MS] [--raw] JSON...
//
// Every text is sent first, in order, on one connection; then N answers are
// read (default: one per text), each within MS milliseconds (default 10000).
// --raw sends the texts as they are, readable or not. Exits 0 when every
// answer arrived, 1 otherwise (the error is printed on standard error).
// Built beside the service, so its peer check lets it in.
#include "transport/asio.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "ipc/app_name_seam.h"
#include "ipc/data_codec.h"
#include "ipc/ipc_connection.h"

namespace asio = boost::asio;
using namespace zel::ipc;

namespace {

struct Options {
  std::string postfix = "_service";
  std::size_t answers = 0;
  bool answers_given = false;
  std::uint64_t timeout = 10000;
  bool raw = false;
  std::vector<std::string> texts;
};

asio::awaitable<int> run(const Options& o) {
  auto conn = co_await connect_with_timeout(o.timeout, o.postfix);
  if (!conn) {
    std::cerr << "connect: " << conn.error().message << "\n";
    co_return 1;
  }
  for (const std::string& text : o.texts) {
    Status sent;
    if (o.raw) {
      sent = co_await conn->send_frame(
          std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    } else {
      std::string error;
      auto data = decode_data(text, error);
      if (!data) {
        std::cerr << "refused: " << error << "\n";
        co_return 1;
      }
      sent = co_await conn->send_data(*data);
    }
    if (!sent) {
      std::cerr << "send: " << sent.error().message << "\n";
      co_return 1;
    }
  }
  std::size_t wanted = o.answers_given ? o.answers : o.texts.size();
  for (std::size_t got = 0; got < wanted;) {
    auto next = co_await conn->next_timeout(o.timeout);
    if (!next) {
      std::cerr << "receive: " << next.error().message << "\n";
      co_return 1;
    }
    if (!next->has_value()) continue;
    std::cout << encode_data(**next) << "\n";
    ++got;
  }
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  apply_test_app_name();
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--postfix") {
      o.postfix = value();
    } else if (arg == "--answers") {
      o.answers = std::strtoull(value().c_str(), nullptr, 10);
      o.answers_given = true;
    } else if (arg == "--timeout") {
      o.timeout = std::strtoull(value().c_str(), nullptr, 10);
    } else if (arg == "--raw") {
      o.raw = true;
    } else {
      o.texts.push_back(arg);
    }
  }
  asio::io_context io(1);
  int status = 1;
  asio::co_spawn(io, run(o), [&](std::exception_ptr, int s) { status = s; });
  io.run();
  return status;
}
