/*
 * Runs the NAT test against a scripted rendezvous server on loopback and checks the stored type,
 * the retry delays, the log and the number of connections. The configuration store carries the
 * server address in and the results out. The fixture's hooks record pauses instead of sleeping and
 * run the worker on the calling thread, so a start call returns only once the loop has ended. The
 * server answers from a thread of its own, so a test sets its script before the loop connects.
 */
#include "runtime/nat_type_test.h"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <thread>

#include "config/config.h"
#include "config/config_testing.h"
#include "testing/temp_home.h"
#include "transport/byte_transport.h"
#include "transport/rendezvous.h"

namespace zel::runtime {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using transport::FrameStream;
using transport::Result;

// A rendezvous server on two neighbouring loopback ports P and P-1 that
// answers each NatTestRequest with a scripted reply.
class FakeRendezvous {
 public:
  // SourcePort echoes the port the client came from, so both connections report the same one.
  // FixedPorts gives the two listeners different numbers. The other three leave the type
  // undecided.
  enum class Reply { SourcePort, FixedPorts, Nothing, Garbage, ZeroPort };
  Reply reply = Reply::SourcePort;
  // Index 0 answers on the upper port, index 1 on the lower.
  std::int32_t fixed_ports[2] = {40000, 40001};
  std::optional<transport::ServerListUpdate> update;

  FakeRendezvous() {
    // An ephemeral port from the system, so parallel test processes never
    // share one; retried until the port below it is free as well.
    for (;;) {
      boost::system::error_code a, b, la, lb;
      high_.open(tcp::v4());
      high_.bind({asio::ip::make_address("127.0.0.1"), 0}, a);
      // Port 0 stands for a failed bind and, being below the limit, also skips the second bind.
      const unsigned short p = a ? 0 : high_.local_endpoint().port();
      low_.open(tcp::v4());
      if (p > 1024)
        low_.bind({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(p - 1)}, b);
      // A skipped bind leaves `b` clear, so the port has to be compared again here.
      if (!a && p > 1024 && !b) {
        high_.listen(asio::socket_base::max_listen_connections, la);
        low_.listen(asio::socket_base::max_listen_connections, lb);
        if (!la && !lb) {
          port_ = p;
          break;
        }
      }
      // Both must be closed before the next round, as open() throws on an acceptor that is already
      // open.
      high_.close();
      low_.close();
    }
    // The work first: a runtime started with nothing to do returns at once.
    asio::co_spawn(io_, serve(high_, 0), asio::detached);
    asio::co_spawn(io_, serve(low_, 1), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~FakeRendezvous() {
    // Both loops always have an accept or a read pending, so run() returns only because of stop();
    // a join without it would never end.
    io_.stop();
    thread_.join();
  }
  // Names the upper port only; the code under test works out the lower one itself.
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }

 private:
  std::int32_t reply_port(unsigned short peer_port, int which) const {
    if (reply == Reply::SourcePort) return peer_port;
    if (reply == Reply::ZeroPort) return 0;
    return fixed_ports[which];
  }
  // Serves one connection at a time on its listener. Each `continue` drops the stream without a
  // further answer and goes back to accepting.
  asio::awaitable<void> serve(tcp::acceptor& acceptor, int which) {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket =
          co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      // Counted on accept, before a request is read, so a connection that sends nothing shows up
      // too.
      ++connections_;
      // Read before the socket is moved into the stream on the next line.
      const auto peer_port = socket.remote_endpoint().port();
      FrameStream stream(std::make_unique<transport::TcpTransport>(std::move(socket)), {});
      auto frame = co_await stream.next_frame_timeout(5000);
      if (!frame || !*frame) continue;
      auto request = transport::proto_message_parse(**frame);
      if (!request || !std::holds_alternative<transport::NatTestRequest>(request->member)) continue;
      if (reply == Reply::Nothing) continue;
      if (reply == Reply::Garbage) {
        // Sent as an ordinary frame, so the client does receive something; it is the payload that
        // is no usable message.
        transport::Bytes garbage(3, 0xFF);
        (void)co_await stream.send_payload(std::move(garbage));
        continue;
      }
      transport::NatTestResponse response;
      response.port = reply_port(peer_port, which);
      response.update = update;
      transport::RendezvousPacket packet;
      packet.member = response;
      (void)co_await stream.send_payload(transport::proto_message_write(packet).value());
      (void)co_await stream.next_frame_timeout(1000);  // let the client close first
    }
  }

  // Declared before the acceptors, which are built on it and must be destroyed first.
  asio::io_context io_;
  tcp::acceptor high_{io_};
  tcp::acceptor low_{io_};
  unsigned short port_ = 0;
  // Atomic because the server thread counts while the test's thread reads.
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// The direct path: a socket bound to `local` (any port the first time).
asio::awaitable<Result<FrameStream>> direct_connect(std::optional<tcp::endpoint> local,
                                                    std::string target, std::chrono::milliseconds) {
  auto executor = co_await asio::this_coro::executor;
  const auto colon = target.rfind(':');
  tcp::endpoint remote(asio::ip::make_address(target.substr(0, colon)),
                       static_cast<unsigned short>(std::stoi(target.substr(colon + 1))));
  // Without `local` the system picks a port. With it the second connection leaves from the first
  // one's port, and comparing the reported ports means something only then.
  auto socket = transport::bind_tcp_socket(
      executor, local.value_or(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)));
  if (!socket) co_return std::move(socket).error();
  boost::system::error_code ec;
  co_await socket->async_connect(remote, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return transport::Error::io(ec);
  // Asked for while the socket is still held here; the next line moves it away.
  const auto bound = socket->local_endpoint();
  co_return FrameStream(std::make_unique<transport::TcpTransport>(std::move(*socket)), bound);
}

// The hooks capture the fixture, so a test object made from them must not outlive the test.
class NatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::reset_config_store_for_tests();
    // Throws away log text left by earlier tests, which would otherwise be counted here.
    testing::LogCapture::instance().take();
  }
  void TearDown() override { config::reset_config_store_for_tests(); }
  NatTypeTest::Hooks hooks() {
    NatTypeTest::Hooks h;
    h.connect = direct_connect;
    h.sleep = [this](std::chrono::seconds s) {
      delays.push_back(s);
      // At least one delay is stored by now, so the default `stop_after` of 0 never matches and
      // the loop has to end by itself.
      if (delays.size() == stop_after) config::set_nat_type(2);  // ends the loop
    };
    h.start_worker = [](std::function<void()> work) { work(); };
    h.start_ipv6_probe = [this] { ++ipv6_starts; };
    return h;
  }
  std::string log() { return testing::LogCapture::instance().take(); }

  testing::TempHome home;
  std::vector<std::chrono::seconds> delays;
  std::size_t stop_after = 0;
  int ipv6_starts = 0;
};

// Loopback does not rewrite ports, so the two echoed source ports are equal and the stored type is
// 1.
TEST_F(NatTest, SamePortOnBothConnectionsIsAsymmetric) {
  FakeRendezvous server;
  config::set_option("custom-rendezvous-server", server.address());
  NatTypeTest test(hooks());
  test.nat_type_test_loop();
  EXPECT_EQ(config::get_nat_type(), 1);
  // One connection to each port, and no second probe.
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(config::get_option("local-ip-addr"), "127.0.0.1");
  EXPECT_TRUE(delays.empty());
  EXPECT_NE(log().find("Tested nat type: ASYMMETRIC in "), std::string::npos);
}

// Ports 40000 and 40001 differ, which gives type 2. Of the three entries sent along, "bad,entry"
// contains the character that joins the stored list and is dropped; the other two are kept in
// order, together with the serial 7.
TEST_F(NatTest, DifferentPortsAreSymmetricAndServerListIsApplied) {
  FakeRendezvous server;
  server.reply = FakeRendezvous::Reply::FixedPorts;
  server.update =
      transport::ServerListUpdate{7, {"rs-a:21116", "[2001:db8::2]:21116", "bad,entry"}, {}};
  config::set_option("custom-rendezvous-server", server.address());
  NatTypeTest(hooks()).nat_type_test_loop();
  EXPECT_EQ(config::get_nat_type(), 2);
  EXPECT_EQ(config::get_option("rendezvous-servers"), "rs-a:21116,[2001:db8::2]:21116");
  EXPECT_EQ(config::get_serial(), 7);
}

TEST_F(NatTest, UnansweredProbesBackOffUntilATypeIsKnown) {
  const FakeRendezvous::Reply replies[] = {FakeRendezvous::Reply::Nothing,
                                           FakeRendezvous::Reply::Garbage,
                                           FakeRendezvous::Reply::ZeroPort};
  for (auto reply : replies) {
    config::reset_config_store_for_tests();
    // The round before ended by storing type 2; this one has to start undecided, or there would be
    // nothing to retry.
    config::set_nat_type(0);
    delays.clear();
    FakeRendezvous server;
    server.reply = reply;
    config::set_option("custom-rendezvous-server", server.address());
    // The fourth pause stores a type, so exactly four delays are recorded.
    stop_after = 4;
    NatTypeTest(hooks()).nat_type_test_loop();
    EXPECT_EQ(delays, (std::vector<std::chrono::seconds>{
                          std::chrono::seconds(1), std::chrono::seconds(3), std::chrono::seconds(7),
                          std::chrono::seconds(15)}));
    // An undecided probe is retried without an error line, unlike a refused connection.
    EXPECT_EQ(log().find("test nat: "), std::string::npos);
  }
}

TEST_F(NatTest, RefusingServerLogsEveryProbe) {
  // The acceptor gets a port from the system and gives it up at the end of the block, so
  // connecting there is refused.
  tcp::endpoint closed;
  {
    asio::io_context io;
    tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    closed = a.local_endpoint();
  }
  config::set_option("custom-rendezvous-server", "127.0.0.1:" + std::to_string(closed.port()));
  stop_after = 2;
  NatTypeTest(hooks()).nat_type_test_loop();
  const std::string text = log();
  std::size_t count = 0;
  // Counts error lines by their level marker; stepping one character past each match keeps the
  // search moving.
  for (auto at = text.find("] ERROR ["); at != std::string::npos;
       at = text.find("] ERROR [", at + 1))
    ++count;
  // A probe follows each pause, and the type is looked at after the probe.
  EXPECT_EQ(count, 3u) << text;
  EXPECT_EQ(delays,
            (std::vector<std::chrono::seconds>{std::chrono::seconds(1), std::chrono::seconds(3)}));
  EXPECT_NE(text.find("test nat: "), std::string::npos);
}

TEST_F(NatTest, WithoutUdpTheTypeIsSymmetricWithoutContact) {
  FakeRendezvous server;
  config::set_option("custom-rendezvous-server", server.address());
  NatTypeTest test(hooks());
  ASSERT_TRUE(NatTypeTest::udp_allowed());
  test.maybe_test_nat_type(true);  // nothing changed: no test
  EXPECT_EQ(ipv6_starts, 0);
  // UDP was allowed before and is not now. That change starts the test, which stores type 2
  // without a connection.
  config::set_option("allow-websocket", "Y");
  test.maybe_test_nat_type(true);
  EXPECT_EQ(ipv6_starts, 1);
  EXPECT_EQ(config::get_nat_type(), 2);
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(NatTest, ALoopAlreadyRunningEndsTheNewOneAtOnce) {
  NatTypeTest::Hooks h = hooks();
  // The hook needs the test object, which can only be built after the hooks; the pointer is filled
  // in before the start.
  NatTypeTest* self = nullptr;
  int inner_ran = 0;
  h.fetch_socks_ws = [&]() -> asio::awaitable<void> {
    // Only the first call starts again, so a missing guard would show as a count of 2 and not as
    // endless recursion.
    if (inner_ran++ == 0) self->start_nat_type_test();  // a second start meanwhile
    co_return;
  };
  NatTypeTest test(h);
  self = &test;
  config::set_option("allow-websocket", "Y");
  test.start_nat_type_test();
  EXPECT_EQ(inner_ran, 1);  // the nested loop found the guard set
  // The IPv6 probe belongs to the start, not to the loop, so the nested start counts too.
  EXPECT_EQ(ipv6_starts, 2);
  EXPECT_FALSE(test.running());
}

TEST(NatTypeTestHelpers, DelaysAndServerEntries) {
  std::chrono::seconds d{0};
  std::vector<long> seen;
  for (int i = 0; i < 10; ++i) seen.push_back((d = NatTypeTest::next_delay(d)).count());
  // Each delay is twice the last plus one until the cap: 255 would lead to 511, so 300 follows and
  // stays.
  EXPECT_EQ(seen, (std::vector<long>{1, 3, 7, 15, 31, 63, 127, 255, 300, 300}));
  for (const char* good : {"rs1", "rs1:21116", "10.0.0.1", "::1", "[2001:db8::1]:21116"})
    EXPECT_TRUE(valid_server_entry(good)) << good;
  // "[::1]" fails for want of a port, though "::1" alone passes; ":80" has no host and "[zz]:1" no
  // IPv6 literal.
  for (const char* bad : {"", "a,b", "host:", "host:x", "[::1]", "[zz]:1", "a b", ":80", "h/p"})
    EXPECT_FALSE(valid_server_entry(bad)) << bad;
}

}  // namespace
}  // namespace zel::runtime
