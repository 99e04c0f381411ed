// End-to-end tests of the service's probes against fake servers on
// loopback: the rendezvous latency test, the NAT-type test with a server
// list update, and the public-IPv6 probe through STUN.
#include "transport/asio.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <mutex>
#include <thread>

#include "ipc/data_codec.h"
#include "runtime/fake_stun_server.h"
#include "service_test_fixture.h"
#include "transport/byte_transport.h"
#include "transport/frame_stream.h"
#include "transport/rendezvous.h"

namespace zel::service_testing {
namespace {

namespace asio = boost::asio;
namespace data = ipc::data;
using asio::ip::tcp;
using ipc::Data;

// A rendezvous server on 127.0.0.1 ports P - 1 and P: every NAT test request
// is answered with the source port seen; replies on P carry a server list.
class FakeRendezvousServer {
 public:
  FakeRendezvousServer() {
    for (;;) {
      upper_.emplace(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      port_ = upper_->local_endpoint().port();
      boost::system::error_code ec;
      lower_.emplace(io_);
      lower_->open(tcp::v4());
      lower_->bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                 static_cast<unsigned short>(port_ - 1)),
                   ec);
      if (!ec) {
        lower_->listen();
        break;
      }
      lower_.reset();
      upper_.reset();
    }
    asio::co_spawn(io_, accept(*upper_, true), asio::detached);
    asio::co_spawn(io_, accept(*lower_, false), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~FakeRendezvousServer() {
    io_.stop();
    thread_.join();
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<int> observed_ports() {
    std::lock_guard lock(mutex_);
    return observed_;
  }
  void set_update(transport::ServerListUpdate update) {
    std::lock_guard lock(mutex_);
    update_ = std::move(update);
  }

 private:
  asio::awaitable<void> accept(tcp::acceptor& acceptor, bool upper) {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      asio::co_spawn(io_, serve(std::move(socket), upper), asio::detached);
    }
  }
  asio::awaitable<void> serve(tcp::socket socket, bool upper) {
    const tcp::endpoint peer = socket.remote_endpoint();
    const tcp::endpoint local = socket.local_endpoint();
    transport::FrameStream stream(std::make_unique<transport::TcpTransport>(std::move(socket)),
                                  local);
    auto frame = co_await stream.next_frame();
    if (!frame || !*frame) co_return;  // a latency probe: connect and close
    auto packet = transport::proto_message_parse(**frame);
    if (!packet || !std::holds_alternative<transport::NatTestRequest>(packet->member)) co_return;
    transport::NatTestResponse reply;
    reply.port = peer.port();
    {
      std::lock_guard lock(mutex_);
      observed_.push_back(peer.port());
      if (upper) reply.update = update_;
    }
    transport::RendezvousPacket answer;
    answer.member = reply;
    auto bytes = transport::proto_message_write(answer);
    if (bytes) (void)co_await stream.send_payload(std::move(*bytes));
    (void)co_await stream.next_frame();  // until the client closes
  }

  asio::io_context io_;
  std::optional<tcp::acceptor> upper_, lower_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<int> observed_;
  std::optional<transport::ServerListUpdate> update_;
  std::thread thread_;
};

// A loopback port nobody listens on.
std::string closed_address() {
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = probe.local_endpoint().port();
  return "127.0.0.1:" + std::to_string(port);
}

class ServiceProbes : public ServiceProcessTest {
 protected:
  std::vector<std::string> extra_env() const override {
    return {"ZEL_STUN_SERVERS=" + stun_.loopback_address()};
  }
  std::int32_t nat_type() {
    auto answer = one(data::NatType{});
    auto* nat = std::get_if<data::NatType>(&answer);
    return nat && nat->value ? *nat->value : -1;
  }
  config::OptionMap options() {
    auto answer = one(data::Options{});
    auto* o = std::get_if<data::Options>(&answer);
    return o && o->value ? *o->value : config::OptionMap{};
  }
  void set_options(config::OptionMap map) {
    ASSERT_EQ(ask({ipc::encode_data(data::Options{std::move(map)})}).size(), 1u);
  }

  runtime::testing::FakeStunServer stun_{runtime::testing::FakeStunServer::Answer::Ipv6,
                                         "2001:db8::7"};
};

TEST_F(ServiceProbes, LatencyNatAndIpv6ProbesUseTheFakeServers) {
  FakeRendezvousServer rendezvous;
  const std::string closed = closed_address();
  rendezvous.set_update({9, {rendezvous.address(), closed, "bad,entry"}, {}});

  // First run: the latency test picks the open server; then websocket use
  // makes the NAT test record SYMMETRIC without probing, and the type is
  // cleared again so the next run's test has to probe.
  {
    Child first = spawn_service();
    ASSERT_TRUE(wait_ready(first));
    auto records = std::get<data::SyncConfig>(one(data::SyncConfig{})).value;
    ASSERT_TRUE(records);
    records->second.rendezvous_server = closed;
    records->second.serial = 4;
    records->second.options["rendezvous-servers"] = rendezvous.address() + "," + closed;
    ASSERT_EQ(ask({ipc::encode_data(data::SyncConfig{records})}).size(), 1u);

    // Only the open server answers: it becomes the one in use.
    ASSERT_EQ(ask({"--answers", "1", ipc::encode_data(data::TestRendezvousServer{}),
                   ipc::encode_data(data::ClickTime{1})})
                  .size(),
              1u);
    const std::string expected_server =
        rendezvous.address() + "," + rendezvous.address() + "," + closed;
    EXPECT_TRUE(wait_until(config_dir(), [&] {
      return config_get("rendezvous_server") == expected_server;
    })) << config_get("rendezvous_server");

    config::OptionMap map = options();
    map["allow-websocket"] = "Y";
    set_options(map);
    EXPECT_TRUE(wait_until(config_dir(), [&] { return nat_type() == 2; }));
    records = std::get<data::SyncConfig>(one(data::SyncConfig{})).value;
    ASSERT_TRUE(records);
    records->second.nat_type = 0;
    ASSERT_EQ(ask({ipc::encode_data(data::SyncConfig{records})}).size(), 1u);
    stop(first);
  }
  EXPECT_TRUE(rendezvous.observed_ports().empty());

  Child c = spawn_service();
  ASSERT_TRUE(wait_ready(c));
  EXPECT_EQ(nat_type(), 0);
  // UDP allowed again: the NAT test probes P and P - 1 from one local port.
  config::OptionMap map = options();
  map.erase("allow-websocket");
  set_options(map);
  EXPECT_TRUE(wait_until(config_dir(), [&] { return nat_type() == 1; })) << nat_type();
  const auto ports = rendezvous.observed_ports();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0], ports[1]);
  // The list update is stored without its malformed entry.
  EXPECT_EQ(options()["rendezvous-servers"], rendezvous.address() + "," + closed);
  EXPECT_EQ(options()["local-ip-addr"], "127.0.0.1");

  // Every NAT test start also probed for a public IPv6 address.
  const std::string found = "Found public IPv6 address via STUN server " + stun_.loopback_address();
  EXPECT_TRUE(wait_until(log_dir() / "service", [&] {
    return service_log().find(found) != std::string::npos;
  })) << service_log();
  EXPECT_NE(service_log().find("Tested nat type: ASYMMETRIC"), std::string::npos);
}

}  // namespace
}  // namespace zel::service_testing
