#include "transport/stream.h"

#include "transport/proxy_connect.h"
#include "transport/resolver.h"
#include "transport/test_bytes.h"
#include "transport/test_loop.h"
#include "transport/test_options.h"
#include "transport/test_peers.h"

#include <gtest/gtest.h>

namespace zel::transport {
namespace {

namespace asio = boost::asio;
using testing::ScriptedServer;
using Read = ScriptedServer::Read;
using Reply = std::optional<RendezvousPacket>;

// Gives the bytes a peer would put on the wire: the encoded payload behind its length header. A
// payload of 5 bytes gets the one-byte header 0x14, which is 5 * 4.
Bytes frame_of(const RendezvousPacket& p) {
  auto payload = proto_message_write(p);
  EXPECT_TRUE(payload.ok());
  ByteBuffer out;
  EXPECT_TRUE(BytesCodec{}.encode(payload.value(), out).ok());
  return Bytes(out.data(), out.data() + out.size());
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

RendezvousPacket nat_response(std::int32_t port) {
  RendezvousPacket p;
  p.member = NatTestResponse{port, std::nullopt, {}};
  return p;
}

RendezvousPacket skipped_kind() { return *RendezvousPacket::opaque(25); }

class ConnectionStream : public ::testing::Test {
 protected:
  Stream connect_to(const ScriptedServer& server) {
    auto s = testing::run(ctx, connect_tcp(server.address(), 5000));
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message);
    return std::move(s).value();
  }
  // The scripted peer reads before it replies, so a request has to be sent first to set off the
  // turn.
  Reply reply_from(std::vector<ScriptedServer::Turn> turns,
                   ScriptedServer::After after = ScriptedServer::After::Hold) {
    ScriptedServer server(std::move(turns), after);
    Stream s = connect_to(server);
    EXPECT_TRUE(testing::run(ctx, s.send(RendezvousPacket::nat_test_request(3))).ok());
    return testing::run(ctx, next_reply(s, 5000));
  }

  testing::OptionScope options;
  asio::io_context ctx;
};

TEST_F(ConnectionStream, NextReplyAgainstAFakeServer) {
  const Bytes answer = frame_of(nat_response(50000));
  const Bytes skipped = frame_of(skipped_kind());
  // The header 0x0c is 3 * 4, so the three ff bytes make a complete frame whose payload is no
  // valid packet.
  const Bytes garbage = testing::hex("0c ff ff ff");
  // One packet of a skipped kind is tolerated and the frame after it decides, so behind two of
  // them the valid third frame no longer counts. Hold keeps the connection open, so the false rows
  // that use it do not fail because of an end of stream. In the last row 0c announces three bytes
  // and one arrives.
  const struct {
    const char* name;
    Bytes reply;
    ScriptedServer::After after;
    bool answered;
  } rows[] = {
      {"answer", answer, ScriptedServer::After::Hold, true},
      {"skipped kind, then the answer", concat({skipped, answer}), ScriptedServer::After::Hold,
       true},
      {"two skipped kinds", concat({skipped, skipped, answer}), ScriptedServer::After::Hold, false},
      {"garbage before a valid answer", concat({garbage, answer}), ScriptedServer::After::Hold,
       false},
      {"end of stream", {}, ScriptedServer::After::Close, false},
      {"end inside a frame", testing::hex("0c 01"), ScriptedServer::After::Close, false},
  };
  for (const auto& row : rows) {
    auto r = reply_from({{Read::Some, row.reply}}, row.after);
    ASSERT_EQ(r.has_value(), row.answered) << row.name;
    if (r) {
      EXPECT_TRUE(*r == nat_response(50000)) << row.name;
    }
  }
  // A packet without a member is an answer too.
  auto empty = reply_from({{Read::Some, testing::hex("00")}});
  ASSERT_TRUE(empty.has_value());
  // The header 00 announces an empty payload, which decodes to a packet with no member set.
  EXPECT_EQ(empty->member_field(), 0u);
}

TEST_F(ConnectionStream, NextReplyWaitsAtMostTwoTimeouts) {
  testing::ManualClockScope clock;
  ScriptedServer server({{Read::Some, frame_of(skipped_kind())}}, ScriptedServer::After::Hold);
  Stream s = connect_to(server);
  testing::Spawned<Reply> reply(ctx, next_reply(s, std::nullopt));
  // Lets the coroutine reach its first wait, so that its deadline is registered before next_due is
  // read.
  testing::settle(ctx);
  EXPECT_EQ(clock->next_due(), std::optional<std::uint64_t>(18000));
  clock->advance(10000);
  testing::settle(ctx);
  // The skipped packet arrives at 10000 ms; the second wait is a full
  // 18000 ms of its own.
  ASSERT_TRUE(testing::run(ctx, s.send(RendezvousPacket::nat_test_request(3))).ok());
  // A due time of 28000 (10000 + 18000) shows that the skipped packet was consumed and the second
  // wait has begun. The helper then advances 17999 ms, expects the coroutine to be still waiting,
  // and 1 ms more must end it.
  ASSERT_TRUE(testing::ends_exactly_after(ctx, *clock, reply, 18000, [&] {
    return clock->next_due() == std::optional<std::uint64_t>(28000);
  }));
  EXPECT_FALSE(reply.take().has_value());
}

TEST_F(ConnectionStream, SendWritesOneFramePerPacket) {
  ScriptedServer server({{Read::Some, {}}, {Read::Some, {}}}, ScriptedServer::After::Hold);
  Stream s = connect_to(server);
  EXPECT_FALSE(s.is_websocket());
  EXPECT_EQ(s.local_addr().address(), testing::loopback());
  ASSERT_TRUE(testing::run(ctx, s.send(RendezvousPacket::nat_test_request(3))).ok());
  // TCP may merge two quick sends into one read, and the counter would then stay at 1. The peer
  // records bytes before it counts, so received() is up to date once the count is reached.
  ASSERT_TRUE(testing::run_until(ctx, [&] { return server.reads() == 1; }));
  ASSERT_TRUE(testing::run(ctx, s.send(RendezvousPacket{})).ok());
  ASSERT_TRUE(testing::run_until(ctx, [&] { return server.reads() == 2; }));
  // 0x14 is 5 * 4 for the five bytes a2 01 02 08 03; the closing 00 is the whole frame of the
  // packet without a member.
  EXPECT_EQ(testing::to_hex(testing::text_bytes(server.received())), "14 a2 01 02 08 03 00");
  // A packet that cannot be encoded is refused and nothing is sent.
  RendezvousPacket bad;
  bad.member = OpaqueMessage{99, {}, {}};
  EXPECT_FALSE(testing::run(ctx, s.send(bad)).ok());
  EXPECT_EQ(testing::to_hex(testing::text_bytes(server.received())), "14 a2 01 02 08 03 00");
}

class ConnectTcp : public ConnectionStream {
 protected:
  // A WebSocket echo peer (python3-websockets) on 127.0.0.1.
  void start_ws_server() {
    const std::string python = testing::system_python();
    ASSERT_FALSE(python.empty());
    const auto script =
        dir.write("echo.py",
                  "import asyncio, sys, websockets\n"
                  "async def echo(ws, path):\n"
                  "    async for m in ws:\n"
                  "        await ws.send(m)\n"
                  "async def main():\n"
                  "    async with websockets.serve(echo, '127.0.0.1', int(sys.argv[1])):\n"
                  "        await asyncio.Future()\n"
                  "asyncio.run(main())\n");
    // Another process can take the port between free_port and the bind, so a failed start is
    // retried with a new port. The failed child is destroyed at the end of its round.
    for (int attempt = 0; attempt < 3 && !ws_server; ++attempt) {
      ws_port = testing::free_port();
      auto child = std::make_unique<testing::ChildProcess>(
          std::vector<std::string>{python, script.string(), std::to_string(ws_port)},
          dir.path() / "echo.out");
      if (child->wait_for_port(ws_port)) ws_server = std::move(child);
    }
    ASSERT_TRUE(ws_server) << "python3 with python3-websockets did not start the server";
  }
  // Sends a request over the stream and expects it back from the echo peer.
  void expect_round_trip(Stream& s) {
    ASSERT_TRUE(testing::run(ctx, s.send(RendezvousPacket::nat_test_request(9))).ok());
    auto back = testing::run(ctx, next_reply(s, 5000));
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == RendezvousPacket::nat_test_request(9));
  }

  // Declared before ws_server and so destroyed after it: the child is stopped before its script
  // and output file are removed.
  testing::TempDir dir;
  std::uint16_t ws_port = 0;
  std::unique_ptr<testing::ChildProcess> ws_server;
};

TEST_F(ConnectTcp, WebSocketUrlsAreWebSocketsEvenWithTheOptionOff) {
  start_ws_server();
  auto s =
      testing::run(ctx, connect_tcp("ws://127.0.0.1:" + std::to_string(ws_port) + "/ws/id", 5000));
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_TRUE(s->is_websocket());
  EXPECT_EQ(s->local_addr().address(), testing::loopback());
  expect_round_trip(*s);
}

TEST_F(ConnectTcp, WithWebSocketOnTheProxyIsNeverUsed) {
  start_ws_server();
  ScriptedServer proxy({}, ScriptedServer::After::Close);
  // The lambda refers to the local proxy, so the source is reset while proxy still exists, and
  // ahead of the ASSERT that may leave the test early.
  set_proxy_settings_source([&] { return ProxySettings{"http://" + proxy.address(), "", ""}; });
  options.set("allow-websocket", "Y");
  options.set("custom-rendezvous-server", "192.0.2.10:21116");
  // Port p leads to the WebSocket port p + 2, without a path for an IP host.
  const std::string address = "127.0.0.1:" + std::to_string(ws_port - 2);
  auto s = testing::run(ctx, connect_tcp(address, 5000));
  set_proxy_settings_source(nullptr);
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_TRUE(s->is_websocket());
  expect_round_trip(*s);
  EXPECT_EQ(proxy.connections(), 0);
}

TEST_F(ConnectTcp, OtherTextsGoToTheTcpConnectorAsTheyAre) {
  auto resolver = std::make_shared<TableResolver>();
  set_resolver(resolver);
  const struct {
    std::string target;
    std::string expected;
  } rows[] = {
      {"WS://127.0.0.1:1", "failed to lookup address information: Name or service not known"},
      {"wss:/", "invalid port value"},
      {"rs.example", "invalid socket address"},
  };
  for (const auto& row : rows) {
    auto s = testing::run(ctx, connect_tcp(row.target, 1000));
    ASSERT_FALSE(s.ok()) << row.target;
    EXPECT_EQ(s.error().message, row.expected) << row.target;
  }
  set_resolver(nullptr);
  // Through the configured proxy, when there is one.
  ScriptedServer proxy({{Read::HttpHeader, testing::text_bytes("HTTP/1.1 200 OK\r\n\r\n")}},
                       ScriptedServer::After::Echo);
  set_proxy_settings_source([&] { return ProxySettings{"http://" + proxy.address(), "", ""}; });
  auto s = testing::run(ctx, connect_tcp("192.0.2.1:21116", 5000));
  set_proxy_settings_source(nullptr);
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_FALSE(s->is_websocket());
  ASSERT_TRUE(testing::run(ctx, s->send(RendezvousPacket::nat_test_request(4))).ok());
  auto back = testing::run(ctx, next_reply(*s, 5000));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == RendezvousPacket::nat_test_request(4));
}

}  // namespace
}  // namespace zel::transport
