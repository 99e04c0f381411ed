/*
 * Runs WebSocketStream against real local servers: a Python WebSocket server whose behaviour
 * depends on the path, and a scripted one that stays silent. The fixture drives the coroutines on
 * its own io_context, clears the TLS cache around each test and reads the captured log. Tests of
 * the connection attempts compare two compact strings: chain() for the fall-back steps logged and
 * remembered() for what the cache holds afterwards. Since chain() empties the log, each call
 * covers the lines since the one before.
 */
#include "transport/websocket_stream.h"

#include "transport/test_loop.h"
#include "transport/test_options.h"
#include "transport/test_peers.h"

#include <gtest/gtest.h>

namespace zel::transport {
namespace {

namespace asio = boost::asio;
using testing::ChildProcess;
using testing::TestCertificates;
using testing::text_bytes;

using Connected = Result<WebSocketStream>;
using Next = Result<std::optional<Bytes>>;

// The peer: python3-websockets, one behaviour per path.
constexpr const char* kServerScript = R"py(
import asyncio, http, ssl, sys
import websockets

port = int(sys.argv[1])

async def handler(ws, path):
    if path == "/text":
        await ws.send("hello")
        await ws.send(b"\x01\x02")
        await asyncio.sleep(30)
    elif path == "/ping":
        await ws.ping()
        await ws.send(b"one")
        await ws.ping()
        await ws.pong()
        await ws.send(b"two")
        await ws.wait_closed()
    elif path == "/close":
        await ws.close()
    elif path == "/garbage":
        ws.transport.write(b"\x8f\x00")
        await asyncio.sleep(30)
    else:
        async for message in ws:
            await ws.send(message)

async def process_request(path, headers):
    if path == "/reject":
        return (http.HTTPStatus.FORBIDDEN, [], b"no\n")
    return None

async def main():
    context = None
    if len(sys.argv) > 2:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
    async with websockets.serve(handler, "127.0.0.1", port, ssl=context,
                                process_request=process_request, max_size=None):
        await asyncio.Future()

asyncio.run(main())
)py";

// Owns one Python server process. Construction does not throw on a server that fails to start;
// running() tells, and REQUIRE_SERVER turns that into a test failure.
class WsServer {
 public:
  // Plain without a certificate, TLS with one.
  explicit WsServer(const std::filesystem::path& cert = {}, const std::filesystem::path& key = {}) {
    const std::string python = testing::system_python();
    if (python.empty()) return;
    const auto script = dir_.write("ws_server.py", kServerScript);
    // Another process can take the port between free_port() and the server's bind, so a start that
    // fails is tried again on a new port, three times at most.
    for (int attempt = 0; attempt < 3 && !child_; ++attempt) {
      port_ = testing::free_port();
      std::vector<std::string> argv{python, script.string(), std::to_string(port_)};
      // These become sys.argv[2] and sys.argv[3] in the script, which uses TLS when it finds more
      // than two arguments.
      if (!cert.empty()) argv.insert(argv.end(), {cert.string(), key.string()});
      auto child = std::make_unique<ChildProcess>(argv, dir_.path() / "ws_server.out");
      // A child whose port does not open is dropped at the end of this round, and child_ stays
      // null so that the loop goes on.
      if (child->wait_for_port(port_)) child_ = std::move(child);
    }
  }
  bool running() const { return child_ != nullptr; }
  std::string url(const std::string& scheme, const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  // Declared before child_, so the process object is destroyed before the directory that holds its
  // script and output.
  testing::TempDir dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> child_;
};

// A macro and not a function, because ASSERT_TRUE returns from the function it stands in, and here
// that has to be the test body.
#define REQUIRE_SERVER(s) \
  ASSERT_TRUE((s).running()) << "python3 with python3-websockets did not start the server"

// The TLS cache, the extra trust and the log are shared by all tests in the process, so the
// fixture clears leftovers before a test and undoes its settings afterwards.
class WebSocket : public ::testing::Test {
 protected:
  WebSocket() {
    reset_tls_cache();
    log().take();
  }
  // Runs also when an ASSERT left the test body early, so tests need not reset the trust settings
  // themselves.
  ~WebSocket() override {
    set_extra_trust_for_tests(TlsType::NativeTls, "");
    set_extra_trust_for_tests(TlsType::PortableTls, "");
    reset_tls_cache();
  }
  static zel::testing::LogCapture& log() { return zel::testing::LogCapture::instance(); }
  Connected connect(const std::string& url, std::uint64_t ms = 5000) {
    return testing::run(ctx, WebSocketStream::connect(url, ms));
  }
  // Bounded so that a message that does not arrive reads as the end of the stream after five
  // seconds instead of hanging the test.
  Next next(WebSocketStream& s) { return testing::run(ctx, s.next_timeout(5000)); }
  void expect_echo(WebSocketStream& s) {
    // The three sizes cover different cases: 100000 bytes exceed the 65535 that WebSocket's 16-bit
    // length can hold, and the empty payload must come back as a present but empty value, not as
    // the end of the stream.
    for (const Bytes& payload : {text_bytes("frame"), Bytes(100000, 0x61), Bytes{}}) {
      ASSERT_TRUE(testing::run(ctx, s.send_bytes(payload)).ok());
      auto back = next(s);
      ASSERT_TRUE(back.ok()) << back.error().message;
      ASSERT_TRUE(back.value().has_value());
      EXPECT_EQ(*back.value(), payload);
    }
  }
  // Gives flavour and certificate decision as the cache functions report them, such as
  // "PortableTls false", with "none" for a part that is not known.
  std::string remembered(const std::string& url) {
    auto f = cached_tls_flavour(url);
    auto d = cached_accept_invalid_cert(url);
    return (f ? std::string(tls_type_name(*f)) : "none") + " " +
           (d ? (*d ? "true" : "false") : "none");
  }
  // The fall-back and failure lines logged since the last call, one letter
  // each: "P" and "N" for W1 with either flavour, "2" for W2, "E<flavour>".
  std::string chain() {
    const std::string text = log().take();
    std::string out;
    std::size_t pos = 0;
    while ((pos = text.find("WebSocket connection", pos)) != std::string::npos) {
      const std::string_view rest = std::string_view(text).substr(pos);
      if (rest.starts_with("WebSocket connection with portable TLS failed, try accept"))
        out += "P";
      else if (rest.starts_with("WebSocket connection with native TLS failed, try accept"))
        out += "N";
      else if (rest.starts_with("WebSocket connection with portable TLS failed, try native TLS"))
        out += "2";
      else if (rest.starts_with("WebSocket connection failed with tls_type ")) {
        const auto name = rest.substr(42);
        out += "E" + std::string(name.substr(0, name.find(':')));
      }
      // Steps over the 20 characters of "WebSocket connection", so the next search cannot find the
      // same line again.
      pos += 20;
    }
    return out;
  }

  testing::OptionScope options;
  // Streams hold sockets bound to this context; they are locals of the test bodies and are gone
  // before the fixture's members are destroyed.
  asio::io_context ctx;
};

TEST_F(WebSocket, FramesOverPlainAndTls) {
  const auto& certs = TestCertificates::get();
  ASSERT_TRUE(certs.ok);
  WsServer plain;
  WsServer secure(certs.server_cert, certs.server_key);
  REQUIRE_SERVER(plain);
  REQUIRE_SERVER(secure);
  // With the test CA trusted by the portable flavour the first attempt succeeds, which is why the
  // chain below is empty.
  set_extra_trust_for_tests(TlsType::PortableTls, certs.ca.string());
  for (const std::string& url : {plain.url("ws", "/ws/id"), secure.url("wss", "/ws/relay")}) {
    // Differs from the fixture's default of 5000 to show that the connect limit is also kept as
    // the send time-out.
    auto s = connect(url, 4000);
    ASSERT_TRUE(s.ok()) << url << ": " << s.error().message;
    EXPECT_EQ(s->send_timeout(), 4000u);
    EXPECT_FALSE(s->cipher().has_value());
    EXPECT_EQ(s->local_addr().address(), testing::loopback());
    expect_echo(*s);
  }
  EXPECT_EQ(chain(), "");
  // An undecided decision is stored as false after a success, and a "ws" URL has the flavour
  // Plain.
  EXPECT_EQ(remembered(plain.url("ws", "/ws/id")), "Plain false");
  EXPECT_EQ(remembered(secure.url("wss", "/ws/relay")), "PortableTls false");
}

TEST_F(WebSocket, EncryptedMessagesBothWays) {
  WsServer plain;
  REQUIRE_SERVER(plain);
  auto s = connect(plain.url("ws", "/echo"));
  ASSERT_TRUE(s.ok()) << s.error().message;
  std::array<std::uint8_t, 32> key{};
  key[0] = 7;
  s->set_key(key);
  // The echo comes back sealed with the same counter: it opens as sent.
  const Bytes payload = text_bytes("secret");
  ASSERT_TRUE(testing::run(ctx, s->send_bytes(payload)).ok());
  auto back = next(*s);
  ASSERT_TRUE(back.ok() && back.value().has_value()) << (back.ok() ? "" : back.error().message);
  EXPECT_EQ(*back.value(), payload);
  // One message sealed and one opened: each direction counts on its own.
  EXPECT_EQ(s->cipher()->send_counter, 1u);
  EXPECT_EQ(s->cipher()->recv_counter, 1u);
}

TEST_F(WebSocket, ReceivedMessageKinds) {
  WsServer server;
  REQUIRE_SERVER(server);
  {
    // Text comes as it arrived, also with a cipher installed.
    auto s = connect(server.url("ws", "/text"));
    ASSERT_TRUE(s.ok()) << s.error().message;
    s->set_key({});
    auto text = next(*s);
    ASSERT_TRUE(text.ok() && text.value().has_value());
    EXPECT_EQ(*text.value(), text_bytes("hello"));
  }
  {
    // Pings and pongs between binary messages are not seen.
    auto s = connect(server.url("ws", "/ping"));
    ASSERT_TRUE(s.ok()) << s.error().message;
    // Two receives must give the two binary messages directly, as control frames are handled
    // inside the read and do not complete it.
    auto one = next(*s);
    auto two = next(*s);
    ASSERT_TRUE(one.ok() && one.value() && two.ok() && two.value());
    EXPECT_EQ(*one.value(), text_bytes("one"));
    EXPECT_EQ(*two.value(), text_bytes("two"));
  }
  {
    // A close message ends the stream.
    auto s = connect(server.url("ws", "/close"));
    ASSERT_TRUE(s.ok()) << s.error().message;
    auto end = next(*s);
    ASSERT_TRUE(end.ok());
    EXPECT_FALSE(end.value().has_value());
  }
  {
    // A protocol violation is an error; afterwards the stream has ended.
    auto s = connect(server.url("ws", "/garbage"));
    ASSERT_TRUE(s.ok()) << s.error().message;
    auto err = next(*s);
    ASSERT_FALSE(err.ok());
    // rfind with position 0 can match at the start alone, so this checks the prefix and leaves the
    // library's own wording open.
    EXPECT_EQ(err.error().message.rfind("WebSocket protocol error: ", 0), 0u)
        << err.error().message;
    // The failed read set ended_, so this call returns at once without touching the connection,
    // although the server is still holding it open.
    auto after = next(*s);
    ASSERT_TRUE(after.ok());
    EXPECT_FALSE(after.value().has_value());
  }
}

TEST_F(WebSocket, InvalidCertificateWithInsecureFallback) {
  const auto& certs = TestCertificates::get();
  WsServer secure(certs.self_signed_cert, certs.self_signed_key);
  REQUIRE_SERVER(secure);
  // With this option the certificate decision starts undecided, so the portable attempt is
  // repeated with verification off; that is the "P" below.
  options.set("allow-insecure-tls-fallback", "Y");
  const std::string url = secure.url("wss", "/echo");
  auto s = connect(url);
  ASSERT_TRUE(s.ok()) << s.error().message;
  expect_echo(*s);
  EXPECT_EQ(chain(), "P");
  EXPECT_EQ(remembered(url), "PortableTls true");
  // The cached decision is now true, so the first attempt already accepts the certificate and no
  // fall-back is logged.
  auto again = connect(url);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(chain(), "");
}

TEST_F(WebSocket, InvalidCertificateWithoutInsecureFallback) {
  const auto& certs = TestCertificates::get();
  WsServer secure(certs.self_signed_cert, certs.self_signed_key);
  REQUIRE_SERVER(secure);
  const std::string url = secure.url("wss", "/echo");
  auto s = connect(url);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message.find("certificate verify failed"), std::string::npos)
      << s.error().message;
  // The decision is false from the start, so the retry that accepts invalid certificates is
  // skipped: the portable failure leads straight to the native flavour, and its failure ends the
  // chain.
  EXPECT_EQ(chain(), "2ENativeTls");
  // No flavour is stored after a failure; the false is what cached_accept_invalid_cert() reports
  // while the option is not set.
  EXPECT_EQ(remembered(url), "none false");
}

TEST_F(WebSocket, EachFlavourTrustsItsOwnExtraCa) {
  const auto& certs = TestCertificates::get();
  WsServer secure(certs.server_cert, certs.server_key);
  REQUIRE_SERVER(secure);
  set_extra_trust_for_tests(TlsType::NativeTls, certs.ca.string());
  const std::string url = secure.url("wss", "/echo");
  auto s = connect(url);
  ASSERT_TRUE(s.ok()) << s.error().message;
  // The portable flavour does not know the test CA and fails; the native one does, and succeeds
  // with verification on.
  EXPECT_EQ(chain(), "2");
  EXPECT_EQ(remembered(url), "NativeTls false");
  // Remembered native with a decided decision: one attempt only.
  set_extra_trust_for_tests(TlsType::NativeTls, "");
  auto failed = connect(url);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(chain(), "ENativeTls");
}

TEST_F(WebSocket, PortableConfigurationThatCannotBeBuiltFallsBackToTheDefault) {
  const auto& certs = TestCertificates::get();
  WsServer secure(certs.server_cert, certs.server_key);
  REQUIRE_SERVER(secure);
  set_portable_roots_disabled_for_tests(true);
  set_extra_trust_for_tests(TlsType::NativeTls, certs.ca.string());
  auto s = connect(secure.url("wss", "/echo"));
  // Reset before the first assertion, because a failing ASSERT would return and leave the switch
  // on for later tests.
  set_portable_roots_disabled_for_tests(false);
  // The default set-up knows only the system's roots; the native flavour
  // then trusts the test CA.
  ASSERT_TRUE(s.ok()) << s.error().message;
  // Reads the raw log because chain() would skip the configuration warning and empty the log as
  // well.
  const std::string text = log().take();
  EXPECT_NE(
      text.find(
          "Failed to get client config: no trust anchors for the certificate verifier, fallback to "
          "default connector"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("WebSocket connection with portable TLS failed, try native TLS"),
            std::string::npos)
      << text;
}

TEST_F(WebSocket, RefusedConnectionsRunTheWholeChain) {
  options.set("allow-insecure-tls-fallback", "Y");
  const std::string url = "wss://127.0.0.1:" + std::to_string(testing::free_port()) + "/ws/id";
  auto s = connect(url);
  ASSERT_FALSE(s.ok());
  // Four attempts: portable strict fails (P), portable accepting fails (2), native strict fails
  // (N), native accepting fails (ENativeTls).
  EXPECT_EQ(chain(), "P2NENativeTls");
  EXPECT_EQ(remembered(url), "none none");

  const std::string plain = "ws://127.0.0.1:" + std::to_string(testing::free_port());
  ASSERT_FALSE(connect(plain).ok());
  // A plain URL has neither a certificate decision nor another flavour to try, so its first
  // failure is the last.
  EXPECT_EQ(chain(), "EPlain");
}

TEST_F(WebSocket, RejectedHandshakeMovesToTheNextAttempt) {
  const auto& certs = TestCertificates::get();
  WsServer secure(certs.server_cert, certs.server_key);
  REQUIRE_SERVER(secure);
  // Both flavours trust the CA, so TLS succeeds and the failure comes from the 403 reply to the
  // WebSocket handshake. That error is not final, and the chain goes on as it would after a TLS
  // failure.
  set_extra_trust_for_tests(TlsType::PortableTls, certs.ca.string());
  set_extra_trust_for_tests(TlsType::NativeTls, certs.ca.string());
  auto s = connect(secure.url("wss", "/reject"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(chain(), "2ENativeTls");
  EXPECT_EQ(remembered(secure.url("wss", "/reject")), "none false");
}

TEST_F(WebSocket, TimeoutEndsTheChainAtOnce) {
  testing::ManualClockScope clock;
  options.set("allow-insecure-tls-fallback", "Y");
  // Accepts the connection and never answers the TLS handshake.
  testing::ScriptedServer silent({}, testing::ScriptedServer::After::Hold);
  const std::string url = "wss://" + silent.address() + "/ws/id";
  // Spawned instead of run to completion, since the test has to move the manual clock while
  // connect() is waiting.
  testing::Spawned<Connected> s(ctx, WebSocketStream::connect(url, 3000));
  // The condition makes sure the TCP connection has been accepted, so the time-out falls into the
  // TLS handshake.
  ASSERT_TRUE(
      testing::ends_exactly_after(ctx, *clock, s, 3000, [&] { return silent.connections() == 1; }));
  auto r = s.take();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "deadline has elapsed");
  // A time-out is final: connect() returns before it logs a fall-back, and the single connection
  // below shows that no second attempt followed.
  EXPECT_EQ(chain(), "");
  EXPECT_EQ(silent.connections(), 1);
}

TEST_F(WebSocket, UrlWithoutHostFailsAtOnce) {
  // No host at all, a port without a host, and an IPv6 address without its closing bracket.
  for (const char* url : {"ws://", "ws://:80/", "wss://[::1"}) {
    auto s = connect(url);
    ASSERT_FALSE(s.ok()) << url;
    EXPECT_EQ(s.error().message.rfind("URL error: ", 0), 0u) << s.error().message;
  }
  EXPECT_EQ(chain(), "");
}

TEST_F(WebSocket, ReceiveTimeoutReadsAsTheEnd) {
  WsServer server;
  REQUIRE_SERVER(server);
  testing::ManualClockScope clock;
  auto s = connect(server.url("ws", "/echo"));
  ASSERT_TRUE(s.ok()) << s.error().message;
  testing::Spawned<Next> reader(ctx, s->next_timeout(500));
  // Lets the reader start its wait before the clock moves. The echo server sends nothing unasked,
  // so the read is still pending when the 500 ms run out.
  testing::settle(ctx);
  clock->advance(500);
  testing::settle(ctx);
  ASSERT_TRUE(reader.done());
  auto r = reader.take();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value().has_value());
}

}  // namespace
}  // namespace zel::transport
