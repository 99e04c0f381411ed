/*
 * Runs proxy connections against local servers and checks the resulting streams, error texts and
 * bytes sent. The fixture drives each connect coroutine on its own io_context, and a successful
 * stream is mostly proven by frames sent through it to an echo server and back. The far end is
 * either no proxy, a real proxy program run as a child process, or a scripted server that replies
 * with fixed bytes. Time-out tests use a manual clock and spawn the coroutine, so that the test
 * can move time while it is pending. The resolver and the settings source live outside the
 * fixture, so tests that install one also remove it.
 */
#include "transport/proxy_connect.h"

#include "testing/temp_home.h"
#include "transport/resolver.h"
#include "transport/test_bytes.h"
#include "transport/test_loop.h"
#include "transport/test_peers.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace zel::transport {
namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using asio::ip::tcp;
using testing::ChildProcess;
using testing::EchoServer;
using testing::ScriptedServer;
using testing::TempDir;
using testing::text_bytes;

using Connected = Result<FrameStream>;
using Next = Result<std::optional<Bytes>>;

// Returns an optional so that the result fits the settings parameter directly, where std::nullopt
// means a direct connection. Credentials left empty leave those written in the proxy URL in force.
std::optional<ProxySettings> via(std::string proxy, std::string username = {},
                                 std::string password = {}) {
  return ProxySettings{std::move(proxy), std::move(username), std::move(password)};
}

using testing::ManualClockScope;

// Client coroutines run on ctx only while testing::run or a spawned wait drives it. GoogleTest
// builds a new fixture for each test, so no stream, context or echo port carries over from one
// test to the next.
class ProxyConnect : public ::testing::Test {
 protected:
  Connected connect(std::optional<ProxySettings> settings, std::string target,
                    std::optional<tcp::endpoint> local = std::nullopt,
                    std::uint64_t timeout_ms = 5000) {
    return testing::run(
        ctx, proxy_connect_with(std::move(settings), std::move(target), local, timeout_ms));
  }
  // Reduces the outcome to one string so that table rows can compare it. Success becomes
  // "connected", so an unexpected success shows up as an ordinary text mismatch instead of a read
  // of an error that is not there.
  std::string error_of(std::optional<ProxySettings> settings, std::string target,
                       std::uint64_t timeout_ms = 5000) {
    auto r = connect(std::move(settings), std::move(target), std::nullopt, timeout_ms);
    return r.ok() ? "connected" : r.error().message;
  }
  // Frames go out and come back through the echo server, both ways intact.
  void expect_echo(FrameStream& s) {
    // The three sizes cover a short frame, a long one of 20000 bytes and an empty one. The stream
    // is used strictly in turn, one frame out and one back, so a surplus or missing byte left by a
    // proxy handshake would upset the very first comparison.
    for (const Bytes& payload : {text_bytes("ping"), Bytes(20000, 0x3c), Bytes{}}) {
      ASSERT_TRUE(testing::run(ctx, s.send_payload(payload)).ok());
      auto back = testing::run(ctx, s.next_frame_timeout(5000));
      ASSERT_TRUE(back.ok()) << back.error().message;
      // An empty optional is a different outcome from a frame without payload, so the empty
      // payload must still come back as a present value. The ASSERT lines leave only this helper
      // on failure; the calling test goes on.
      ASSERT_TRUE(back.value().has_value());
      EXPECT_EQ(*back.value(), payload);
    }
  }

  asio::io_context ctx;
  EchoServer echo;
};

// ---- direct ------------------------------------------------------------------

TEST_F(ProxyConnect, DirectTriesEveryAddressInTurn) {
  // Names resolve from this table while it is installed, so the order of addresses is fixed and no
  // real lookup takes place. A name that was never added fails the lookup, whereas empty.test is
  // found but has no addresses to try.
  auto resolver = std::make_shared<TableResolver>();
  // Nothing listens on 127.0.0.2 at the echo port: the first address refuses.
  resolver->add("two.test", {make_address("127.0.0.2"), make_address("127.0.0.1")});
  resolver->add("none.test", {make_address("127.0.0.2")});
  resolver->add("empty.test", {});
  set_resolver(resolver);
  const std::string port = std::to_string(echo.port());

  auto s = connect(std::nullopt, "two.test:" + port);
  ASSERT_TRUE(s.ok()) << s.error().message;
  // The socket was bound to the unspecified address with port 0, so a concrete address and a
  // non-zero port show that local_addr() reports what the system chose.
  EXPECT_EQ(s->local_addr().address(), make_address("127.0.0.1"));
  EXPECT_NE(s->local_addr().port(), 0);
  expect_echo(*s);

  // When addresses were found but none could be connected, the error names the target text as the
  // caller gave it, not the last address tried. A list with no addresses ends in the same message.
  EXPECT_EQ(error_of(std::nullopt, "none.test:" + port), "Failed to connect to none.test:" + port);
  EXPECT_EQ(error_of(std::nullopt, "empty.test:" + port),
            "Failed to connect to empty.test:" + port);
  // Without a colon the text fails as a whole; with a colon but no number after it, the port is
  // blamed. Neither gets as far as a lookup.
  EXPECT_EQ(error_of(std::nullopt, "none.test"), "invalid socket address");
  EXPECT_EQ(error_of(std::nullopt, "none.test:x"), "invalid port value");
  // Finding the text at position 0 makes this a prefix check, because the rest of the message
  // depends on the lookup error.
  EXPECT_EQ(
      error_of(std::nullopt, "unknown.test:1").rfind("failed to lookup address information", 0),
      0u);
  set_resolver(nullptr);
}

TEST_F(ProxyConnect, DirectFromAGivenLocalAddressTwice) {
  // The second server is needed because TCP tells connections apart by both end points. Two
  // connections from one local address and port can coexist only if their remote ends differ.
  EchoServer second;
  auto a = connect(std::nullopt, echo.address());
  ASSERT_TRUE(a.ok()) << a.error().message;
  // The first stream is still open here, so this bind succeeds only if the sockets allow their
  // local address to be reused.
  auto b = connect(std::nullopt, second.address(), a->local_addr());
  ASSERT_TRUE(b.ok()) << b.error().message;
  EXPECT_EQ(b->local_addr(), a->local_addr());
  expect_echo(*a);
  expect_echo(*b);
}

TEST_F(ProxyConnect, ConnectsThatHangTimeOut) {
  ManualClockScope clock;
  // A listener whose accept queue is full drops further handshakes, so
  // connects to it hang until their deadline.
  tcp::acceptor full(ctx, {testing::loopback(), 0});
  // The smallest backlog is asked for, and nothing ever accepts, so a few pending connections are
  // enough to fill the queue.
  full.listen(0);
  std::vector<tcp::socket> fillers;
  for (int i = 0; i < 4; ++i) {
    auto filler = bind_tcp_socket(ctx.get_executor(), {testing::loopback(), 0});
    // The result of connect is ignored on purpose: a non-blocking connect normally reports that it
    // is still in progress. The sockets are moved into the vector because closing them could give
    // queue places back before the rows have run.
    ASSERT_TRUE(filler.ok());
    // Started and left pending: the socket is non-blocking.
    ::connect(filler->native_handle(), full.local_endpoint().data(), full.local_endpoint().size());
    fillers.push_back(std::move(filler).value());
  }
  const std::string target = "127.0.0.1:" + std::to_string(full.local_endpoint().port());
  // The same hanging address serves as target and as proxy. A direct connection folds the time-out
  // of its attempts into the general connect failure, while a connection to a proxy passes the
  // time-out text through.
  const struct {
    std::optional<ProxySettings> settings;
    std::string expected;
  } rows[] = {
      {std::nullopt, "Failed to connect to " + target},
      {via("http://" + target), "deadline has elapsed"},
      {via("socks5://" + target), "deadline has elapsed"},
  };
  for (const auto& row : rows) {
    // Spawned rather than run to the end, because the manual clock must be moved while the connect
    // is still pending.
    testing::Spawned<Connected> s(ctx,
                                  proxy_connect_with(row.settings, target, std::nullopt, 1000));
    // There is no server-side event to look for before the 1000 ms pass, hence the condition that
    // is always true. The scripted servers further down give a count of reads instead.
    ASSERT_TRUE(testing::ends_exactly_after(ctx, *clock, s, 1000, [] { return true; }))
        << row.expected;
    auto r = s.take();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, row.expected);
  }
}

// ---- real proxies ---------------------------------------------------------------

// A real proxy program on 127.0.0.1, started with its own configuration.
class RealProxy {
 public:
  // `command` gets the port as {port}; `config` is written to the temp dir
  // with {port}, {dir} and {echo_port} filled in, and passed as {config}.
  RealProxy(const std::string& program, std::vector<std::string> args, std::string config,
            std::uint16_t echo_port) {
    // A missing program leaves path_ empty and starts nothing, so installed() and running() can
    // tell "not there" from "did not start".
    path_ = testing::find_program(program);
    if (path_.empty()) return;
    // A port that was free when asked for can be taken before the proxy binds it, so a failed
    // start is repeated with a new port, at most three times. The configuration is written again
    // on each round because it contains the port.
    for (int attempt = 0; attempt < 3 && !child_; ++attempt) {
      port_ = testing::free_port();
      auto fill = [&](std::string text) {
        replace(text, "{port}", std::to_string(port_));
        replace(text, "{dir}", dir_.path().string());
        replace(text, "{echo_port}", std::to_string(echo_port));
        replace(text, "{config}", (dir_.path() / "proxy.conf").string());
        return text;
      };
      if (!config.empty()) dir_.write("proxy.conf", fill(config));
      std::vector<std::string> argv{path_};
      for (const auto& a : args) argv.push_back(fill(a));
      auto child = std::make_unique<ChildProcess>(argv, dir_.path() / "output.log");
      // The child is kept only once its port answers. Otherwise the local pointer destroys it at
      // the end of the round, before the next attempt starts.
      if (child->wait_for_port(port_)) child_ = std::move(child);
    }
  }
  bool installed() const { return !path_.empty(); }
  bool running() const { return child_ != nullptr; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  static void replace(std::string& text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that itself contains the
    // placeholder cannot loop for ever. For example, replacing {port} at position 5 with 40000
    // goes on at position 10.
    for (auto pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size())) {
      text.replace(pos, from.size(), to);
    }
  }
  // Members are destroyed in reverse order, so child_ goes before dir_ and the proxy's directory
  // object outlives the process that logs into it. Keep child_ declared after dir_.
  TempDir dir_;
  std::string path_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> child_;
};

// A macro because ASSERT_TRUE returns from the function it stands in, which must be the test body
// itself. It expands to two statements, so it must not be the unbraced body of an if, and name
// must be a string literal to join with the text after it.
#define REQUIRE_PROXY(p, name)                                                                 \
  ASSERT_TRUE((p).installed()) << name " is not installed (scripts/install-deps installs it)"; \
  ASSERT_TRUE((p).running()) << name " did not start"

// ConnectPort limits tunnels to the echo server's port, which is what lets a test provoke a
// refusal by asking for another one. The -d option keeps the program in the foreground, so the
// started process stays the proxy itself.
std::unique_ptr<RealProxy> tinyproxy(std::uint16_t echo_port, bool basic_auth) {
  std::string config =
      "Port {port}\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nAllow 127.0.0.1\n"
      "ConnectPort {echo_port}\nLogLevel Info\nLogFile \"{dir}/tinyproxy.log\"\n";
  if (basic_auth) config += "BasicAuth alice s3cret\n";
  return std::make_unique<RealProxy>("tinyproxy", std::vector<std::string>{"-d", "-c", "{config}"},
                                     config, echo_port);
}

// This program is configured by its arguments alone, so the configuration text is empty and no
// file is written.
std::unique_ptr<RealProxy> microsocks(std::uint16_t echo_port, bool with_user) {
  std::vector<std::string> args{"-i", "127.0.0.1", "-p", "{port}"};
  if (with_user) args.insert(args.end(), {"-u", "bob", "-P", "pw1"});
  return std::make_unique<RealProxy>("microsocks", args, "", echo_port);
}

// The server is told to ask for no authentication, so it serves the plain handshake only. It gives
// the tests a second SOCKS5 implementation whose replies were not written for them.
std::unique_ptr<RealProxy> danted(std::uint16_t echo_port) {
  std::string config =
      "logoutput: {dir}/danted.log\ninternal: 127.0.0.1 port = {port}\nexternal: 127.0.0.1\n"
      "socksmethod: none\nclientmethod: none\n";
  // Started as root, the server wants to know whom to run as (before the rules).
  if (::geteuid() == 0) config += "user.privileged: root\nuser.unprivileged: nobody\n";
  config +=
      "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\nsocks pass { from: 127.0.0.0/8 to: "
      "0.0.0.0/0 }\n";
  return std::make_unique<RealProxy>(
      "danted", std::vector<std::string>{"-f", "{config}", "-N", "1"}, config, echo_port);
}

TEST_F(ProxyConnect, ThroughTinyproxy) {
  auto proxy = tinyproxy(echo.port(), false);
  REQUIRE_PROXY(*proxy, "tinyproxy");
  // Both spellings must reach the same proxy: the slash at the end of a URL must not become part
  // of the port or host.
  for (const std::string& url :
       {"http://" + proxy->address(), "http://" + proxy->address() + "/"}) {
    auto s = connect(via(url), echo.address());
    ASSERT_TRUE(s.ok()) << s.error().message;
    EXPECT_EQ(s->local_addr().address(), make_address("127.0.0.1"));
    expect_echo(*s);
  }
  // Only the configured port may be tunnelled to.
  EXPECT_EQ(error_of(via("http://" + proxy->address()), "127.0.0.1:1"),
            "The HTTP code is not equal 200: 403");
}

TEST_F(ProxyConnect, ThroughTinyproxyWithBasicAuth) {
  auto proxy = tinyproxy(echo.port(), true);
  REQUIRE_PROXY(*proxy, "tinyproxy");
  const std::string addr = proxy->address();
  // Without credentials no authorization is sent, and the proxy's status code appears in the error
  // unchanged.
  EXPECT_EQ(error_of(via("http://" + addr), echo.address()), "The HTTP code is not equal 200: 407");
  // Wrong credentials: this proxy answers 401.
  EXPECT_EQ(error_of(via("http://alice:wrong@" + addr), echo.address()),
            "The HTTP code is not equal 200: 401");
  // Settings with both texts replace the URL's credentials; with one of
  // them missing, the URL's stay in force.
  const std::optional<ProxySettings> good[] = {
      via("http://" + addr, "alice", "s3cret"),
      via("http://alice:s3cret@" + addr),
      via("http://alice:wrong@" + addr, "alice", "s3cret"),
      via("http://alice:s3cret@" + addr, "alice", ""),
  };
  for (const auto& settings : good) {
    auto s = connect(settings, echo.address());
    ASSERT_TRUE(s.ok()) << settings->proxy << ": " << s.error().message;
    expect_echo(*s);
  }
}

TEST_F(ProxyConnect, ThroughMicrosocks) {
  auto proxy = microsocks(echo.port(), false);
  REQUIRE_PROXY(*proxy, "microsocks");
  // A bare IP address and port without a scheme is taken as a SOCKS5 proxy. A bare host name is
  // not, as the localhost:1080 row further down shows.
  for (const std::string& url : {"socks5://" + proxy->address(), proxy->address()}) {
    auto s = connect(via(url), echo.address());
    ASSERT_TRUE(s.ok()) << url << ": " << s.error().message;
    expect_echo(*s);
  }
}

TEST_F(ProxyConnect, ThroughMicrosocksWithUserAndPassword) {
  auto proxy = microsocks(echo.port(), true);
  REQUIRE_PROXY(*proxy, "microsocks");
  const std::string addr = proxy->address();
  const std::optional<ProxySettings> good[] = {
      via("socks5://" + addr, "bob", "pw1"),
      via("socks5://bob:pw1@" + addr),
      via("socks5://bob:nope@" + addr, "bob", "pw1"),
      via("socks5://bob:pw1@" + addr, "bob", ""),
  };
  for (const auto& settings : good) {
    auto s = connect(settings, echo.address());
    ASSERT_TRUE(s.ok()) << settings->proxy << ": " << s.error().message;
    expect_echo(*s);
  }
  // Without credentials the client does not offer password authentication, so the proxy finds no
  // method it accepts. With a wrong password the method is agreed and the exchange fails later;
  // its code is the server's choice, so only the text before it is compared.
  EXPECT_EQ(error_of(via("socks5://" + addr), echo.address()), "No acceptable auth methods");
  EXPECT_EQ(error_of(via("socks5://" + addr, "bob", "wrong"), echo.address())
                .rfind("Password auth failure, code: ", 0),
            0u);
}

TEST_F(ProxyConnect, ThroughDanted) {
  auto proxy = danted(echo.port());
  REQUIRE_PROXY(*proxy, "danted");
  auto s = connect(via("socks5://" + proxy->address()), echo.address());
  ASSERT_TRUE(s.ok()) << s.error().message;
  expect_echo(*s);
}

// ---- scripted HTTP proxies -----------------------------------------------------------

using Turn = ScriptedServer::Turn;
using Read = ScriptedServer::Read;

TEST_F(ProxyConnect, HttpProxyResponses) {
  std::string many_fields = "HTTP/1.1 200 OK\r\n";
  // Seventeen fields are one more than the parser has room for, while the header stays far below
  // the length limit, so only the field count can cause the error.
  for (int i = 0; i < 17; ++i) many_fields += "X-Field-" + std::to_string(i) + ": v\r\n";
  many_fields += "\r\n";
  // Short lines up to 4096 bytes; the next one passes the limit.
  const std::string filler = "X-Filler: " + std::string(90, 'x') + "\r\n";
  std::string long_header = "HTTP/1.1 200 OK\r\n";
  while (long_header.size() + filler.size() <= 4096) long_header += filler;
  // A line is read at most one byte past the limit.
  const std::string long_field =
      "HTTP/1.1 200 OK\r\nX-Long: " + std::string(5000, 'y') + "\r\n\r\n";
  const std::string long_status = "HTTP/1.1 200 " + std::string(5000, 'y') + "\r\n\r\n";
  // The reported length is what had been read when the limit was noticed. The long status line is
  // cut at 4097 bytes. The long field comes after a 17-byte status line and is itself cut at 4097,
  // which gives 4114.
  const struct {
    std::string response;
    std::string expected;
  } rows[] = {
      {"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n",
       "The HTTP code is not equal 200: 407"},
      {"HTTP/1.0 502 Bad Gateway\r\n\r\n", "The HTTP code is not equal 200: 502"},
      {"SSH-2.0-OpenSSH_9.2\r\n\r\n", "HTTP parse error: invalid HTTP version"},
      {"HTTP/1.1 abc OK\r\n\r\n", "HTTP parse error: invalid response status"},
      {many_fields, "HTTP parse error: too many headers"},
      {long_header + filler + "\r\n", "The maximum response header length is exceeded: " +
                                          std::to_string(long_header.size() + filler.size())},
      {long_field, "The maximum response header length is exceeded: 4114"},
      {long_status, "The maximum response header length is exceeded: 4097"},
      {"HTTP/1.1 200 OK\r\n", "The end of file is reached"},
      {"HTTP/1.1 200 OK\r\nX-Partial", "The end of file is reached"},
      {"", "The end of file is reached"},
      {"HTTP/1.1 200 OK\r\nX-Name: \xff\xfe\r\n\r\n",
       "IO Error: stream did not contain valid UTF-8"},
  };
  for (const auto& row : rows) {
    // Each row gets its own server, which sends its reply after a full request header and then
    // closes. That close is what turns the unfinished and empty responses into end-of-file errors
    // instead of time-outs.
    ScriptedServer proxy({Turn{Read::HttpHeader, text_bytes(row.response)}},
                         ScriptedServer::After::Close);
    EXPECT_EQ(error_of(via("http://" + proxy.address()), "rs.example:21116"), row.expected)
        << row.response;
    // Compares everything the proxy received, so it also shows that no authorization field is sent
    // without credentials and that nothing follows the request when the response is refused.
    EXPECT_EQ(proxy.received(),
              "CONNECT rs.example:21116 HTTP/1.1\r\nHost: rs.example:21116\r\n\r\n");
  }
}

TEST_F(ProxyConnect, HttpTunnelBytesAfterTheHeaderComeFirst) {
  // The proxy's 200 and the first frame of the tunnel share one packet.
  Bytes reply = text_bytes("HTTP/1.1 200 Connection established\r\n\r\n");
  // One frame as it travels on the wire: the first byte is framing, and the three after it are the
  // payload expected below.
  const Bytes frame = testing::hex("0c 61 62 63");
  reply.insert(reply.end(), frame.begin(), frame.end());
  ScriptedServer proxy({Turn{Read::HttpHeader, reply}}, ScriptedServer::After::Echo);
  auto s = connect(via("http://user:pass@" + proxy.address()), "[2001:db8::1]:21116");
  ASSERT_TRUE(s.ok()) << s.error().message;
  // No frame has been sent yet, so this one can only come from the bytes read together with the
  // response header. If the connect dropped them, the read would time out.
  auto first = testing::run(ctx, s->next_frame_timeout(5000));
  ASSERT_TRUE(first.ok() && first.value().has_value());
  EXPECT_EQ(testing::to_hex(*first.value()), "61 62 63");
  // Once the early bytes are used up, reading must go on from the socket without a gap.
  expect_echo(*s);
  // A socket-address target is sent in brackets, with the URL's credentials.
  EXPECT_EQ(proxy.received().substr(0, proxy.received().find("\r\n\r\n") + 4),
            "CONNECT [2001:db8::1]:21116 HTTP/1.1\r\nHost: [2001:db8::1]:21116\r\n"
            "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n");
}

TEST_F(ProxyConnect, HttpProxyThatNeverAnswersTimesOut) {
  ManualClockScope clock;
  // The empty reply keeps the connection open and silent after the request was read. Waiting for
  // one read shows that the time-out strikes during the exchange, not during the connect.
  ScriptedServer proxy({Turn{Read::HttpHeader, {}}}, ScriptedServer::After::Hold);
  testing::Spawned<Connected> s(ctx, proxy_connect_with(via("http://" + proxy.address()),
                                                        "rs.example:1", std::nullopt, 3000));
  ASSERT_TRUE(
      testing::ends_exactly_after(ctx, *clock, s, 3000, [&] { return proxy.reads() == 1; }));
  auto r = s.take();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "deadline has elapsed");
  EXPECT_EQ(r.error().kind, ErrorKind::TimedOut);
}

TEST_F(ProxyConnect, TargetsAndProxyTextsRefusedBeforeAnythingIsSent) {
  // The script would answer 200 if it were ever asked, so a check that came too late would show up
  // as "connected" or as a counted connection.
  ScriptedServer proxy({Turn{Read::HttpHeader, text_bytes("HTTP/1.1 200 OK\r\n\r\n")}},
                       ScriptedServer::After::Hold);
  const auto http = via("http://" + proxy.address());
  const auto socks = via("socks5://" + proxy.address());
  // The refused targets lack a port, exceed 65535, contain line breaks that would end the request
  // line early, or have a host of 256 bytes, one more than a SOCKS5 length byte can state. The
  // length rule holds for HTTP proxies too.
  const struct {
    std::optional<ProxySettings> settings;
    std::string target;
    std::string expected;
  } rows[] = {
      {http, "rs.example", "invalid address format"},
      {http, "rs.example:99999", "invalid address format"},
      {http, "rs.example\r\nX-Injected: yes\r\n:80", "invalid address format"},
      {socks, "rs.exa\nmple:80", "invalid address format"},
      {http, std::string(256, 'a') + ":80", "overlong domain"},
      {via("localhost:1080"), "rs.example:1", "The url is error: localhost:1080"},
      {via("ftp://" + proxy.address()), "rs.example:1", "The url is error: ftp"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(error_of(row.settings, row.target), row.expected) << row.target;
  // Counted after all rows, this shows that both target and proxy text are checked before a socket
  // to the proxy is opened.
  EXPECT_EQ(proxy.connections(), 0);
}

// ---- scripted SOCKS5 proxies -------------------------------------------------------------

Bytes socks_reply(std::uint8_t code, std::uint8_t reserved = 0, std::uint8_t atyp = 1) {
  return Bytes{5, code, reserved, atyp, 127, 0, 0, 1, 0x1f, 0x90};
}

// The first turn answers the greeting and the second the connect request, so rows with a single
// turn must fail on the chosen method or version. Codes 1 to 8 have texts of their own, and 9
// stands for the codes beyond them.
TEST_F(ProxyConnect, SocksReplyTexts) {
  const struct {
    std::vector<Turn> turns;
    const char* expected;
  } rows[] = {
      {{{Read::Some, {5, 0}}, {Read::Some, socks_reply(1)}}, "General SOCKS server failure"},
      {{{Read::Some, {5, 0}}, {Read::Some, socks_reply(2)}}, "Connection not allowed by ruleset"},
      {{{Read::Some, {5, 0}}, {Read::Some, socks_reply(3)}}, "Network unreachable"},
      {{{Read::Some, {5, 0}}, {Read::Some, socks_reply(4)}}, "Host unreachable"},
      {{{Read::Some, {5, 0}}, {Read::Some, socks_reply(5)}}, "Connection refused"},
      {{{Read::Some, {5, 0}}, {Read::Some, socks_reply(6)}}, "TTL expired"},
      {{{Read::Some, {5, 0}}, {Read::Some, socks_reply(7)}}, "Command not supported"},
      {{{Read::Some, {5, 0}}, {Read::Some, socks_reply(8)}}, "Address type not supported"},
      {{{Read::Some, {5, 0}}, {Read::Some, socks_reply(9)}}, "Unknown error"},
      {{{Read::Some, {5, 0}}, {Read::Some, socks_reply(0, 1)}}, "Invalid reserved byte"},
      {{{Read::Some, {5, 0}}, {Read::Some, socks_reply(0, 0, 5)}}, "Unknown address type"},
      {{{Read::Some, {4, 0}}}, "Invalid response version"},
      {{{Read::Some, {5, 0}}, {Read::Some, {4, 0, 0, 1, 0, 0, 0, 0, 0, 0}}},
       "Invalid response version"},
      {{{Read::Some, {5, 0xff}}}, "No acceptable auth methods"},
      {{{Read::Some, {5, 1}}}, "Unknown auth method"},
      {{{Read::Some, {5, 2}}}, "Authorization required"},
  };
  for (const auto& row : rows) {
    ScriptedServer proxy(row.turns, ScriptedServer::After::Close);
    EXPECT_EQ(error_of(via("socks5://" + proxy.address()), "192.0.2.1:21116"), row.expected);
  }
}

TEST_F(ProxyConnect, SocksPasswordExchange) {
  // The server's port is known only once it exists, so the rows hold {} in its place. The last
  // three rows script no answer to a password message: the lengths are checked after the method is
  // chosen, and their own error must come before the end of the connection is seen.
  const struct {
    std::vector<Turn> turns;
    std::optional<ProxySettings> settings;
    const char* expected;
  } rows[] = {
      {{{Read::Some, {5, 2}}, {Read::Some, {1, 3}}},
       via("socks5://u:p@{}"),
       "Password auth failure, code: 3"},
      {{{Read::Some, {5, 2}}, {Read::Some, {2, 0}}},
       via("socks5://u:p@{}"),
       "Invalid response version"},
      {{{Read::Some, {5, 2}}},
       via("socks5://:p@{}"),
       "Invalid auth values: username length should between 1 to 255"},
      {{{Read::Some, {5, 2}}},
       via("socks5://{}", std::string(256, 'u'), "p"),
       "Invalid auth values: username length should between 1 to 255"},
      {{{Read::Some, {5, 2}}},
       via("socks5://{}", "u", std::string(256, 'p')),
       "Invalid auth values: password length should between 1 to 255"},
  };
  for (const auto& row : rows) {
    ScriptedServer proxy(row.turns, ScriptedServer::After::Close);
    // The rows are const, so the address is filled into a copy.
    auto settings = row.settings;
    settings->proxy.replace(settings->proxy.find("{}"), 2, proxy.address());
    EXPECT_EQ(error_of(settings, "192.0.2.1:21116"), row.expected) << settings->proxy;
  }
}

TEST_F(ProxyConnect, SocksRequestBytesAndTunnel) {
  // Greeting with both methods, user/password, then a domain request.
  const Bytes bound_by_name{5, 0, 0, 3, 4, 'h', 'o', 's', 't', 0x1f, 0x90};
  // The final reply names its bound address by host name, so its length follows from the length
  // byte: 4 + 1 + 4 + 2 = 11 bytes. The client must consume exactly these, or the rest would be
  // read as the start of the first frame.
  ScriptedServer proxy({{Read::Some, {5, 2}}, {Read::Some, {1, 0}}, {Read::Some, bound_by_name}},
                       ScriptedServer::After::Echo);
  auto s = connect(via("socks5://" + proxy.address(), "ab", "cd"), "rs.example:21116");
  ASSERT_TRUE(s.ok()) << s.error().message;
  expect_echo(*s);
  const std::string got = proxy.received();
  // Parts containing zero bytes are given with explicit lengths, as a plain literal would end at
  // the first one. The literals are split after hex escapes because letters such as a to f would
  // otherwise be read as further hex digits. The last two bytes are the port, high byte first:
  // 0x52 * 256 + 0x7c = 21116.
  const std::string expected_handshake = std::string("\x05\x02\x00\x02", 4) +
                                         std::string(
                                             "\x01\x02"
                                             "ab"
                                             "\x02"
                                             "cd") +
                                         std::string(
                                             "\x05\x01\x00\x03\x0a"
                                             "rs.example"
                                             "\x52\x7c",
                                             17);
  // Only the beginning is compared, because the echoed frames follow the handshake in the same
  // record.
  EXPECT_EQ(testing::to_hex(text_bytes(got.substr(0, expected_handshake.size()))),
            testing::to_hex(text_bytes(expected_handshake)));

  // Without credentials only "no authentication" is offered; IPv6 targets go as addresses.
  Bytes v6_bound{5, 0, 0, 4};
  // Four leading bytes, 16 address bytes and 2 port bytes give the 22 bytes of a reply with an
  // IPv6 address.
  v6_bound.resize(4 + 16 + 2, 0);
  ScriptedServer v6({{Read::Some, {5, 0}}, {Read::Some, v6_bound}}, ScriptedServer::After::Echo);
  auto tunnel = connect(via("socks5://" + v6.address()), "[2001:db8::1]:21116");
  ASSERT_TRUE(tunnel.ok()) << tunnel.error().message;
  const std::string v6_got = v6.received();
  // No frame is sent through this tunnel, so the whole record is the handshake: 3 bytes of
  // greeting and 22 bytes of request.
  EXPECT_EQ(testing::to_hex(text_bytes(v6_got)),
            "05 01 00 05 01 00 04 20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 01 52 7c");
}

TEST_F(ProxyConnect, SocksProxyThatNeverAnswersTimesOut) {
  ManualClockScope clock;
  // The greeting is answered but the connect request is not. Two reads therefore place the
  // time-out in the second half of the handshake.
  ScriptedServer proxy({Turn{Read::Some, {5, 0}}, Turn{Read::Some, {}}},
                       ScriptedServer::After::Hold);
  testing::Spawned<Connected> s(ctx, proxy_connect_with(via("socks5://" + proxy.address()),
                                                        "192.0.2.1:1", std::nullopt, 2000));
  ASSERT_TRUE(
      testing::ends_exactly_after(ctx, *clock, s, 2000, [&] { return proxy.reads() == 2; }));
  auto r = s.take();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "deadline has elapsed");
}

TEST_F(ProxyConnect, SettingsComeFromTheInstalledSource) {
  auto proxy = microsocks(echo.port(), true);
  REQUIRE_PROXY(*proxy, "microsocks");
  int calls = 0;
  std::optional<ProxySettings> in_force = via("socks5://" + proxy->address(), "bob", "pw1");
  // The source refers to the local variables, so the changes to in_force below take effect without
  // installing it again.
  set_proxy_settings_source([&] {
    ++calls;
    return in_force;
  });
  auto s = testing::run(ctx, proxy_connect(echo.address(), std::nullopt, 5000));
  ASSERT_TRUE(s.ok()) << s.error().message;
  expect_echo(*s);
  // Read anew for every connection.
  in_force->password = "wrong";
  auto refused = testing::run(ctx, proxy_connect(echo.address(), std::nullopt, 5000));
  ASSERT_FALSE(refused.ok());
  // With nothing returned by the source, the next call connects directly, and the former proxy
  // plays no part.
  in_force.reset();
  auto direct = testing::run(ctx, proxy_connect(echo.address(), std::nullopt, 5000));
  ASSERT_TRUE(direct.ok()) << direct.error().message;
  // One call per connection, including the refused one and the direct one.
  EXPECT_EQ(calls, 3);
  // Removed while calls and in_force still exist, since the installed function refers to both.
  set_proxy_settings_source(nullptr);
  EXPECT_FALSE(current_proxy_settings().has_value());
}

TEST_F(ProxyConnect, CredentialsStayOutOfTheLog) {
  auto& log = zel::testing::LogCapture::instance();
  // Takes out what was logged before, so that the text examined below comes from these two
  // connections.
  log.take();
  // Both proxies refuse only after the credentials were sent, so the code that handles them has
  // run before the log is examined. One pair comes from the settings and the other from the URL.
  ScriptedServer http({Turn{Read::HttpHeader, text_bytes("HTTP/1.1 407 No\r\n\r\n")}},
                      ScriptedServer::After::Close);
  EXPECT_NE(error_of(via("http://" + http.address(), "user-x", "Secret-Http-1"), "rs.example:1"),
            "connected");
  ScriptedServer socks({{Read::Some, {5, 2}}, {Read::Some, {1, 1}}}, ScriptedServer::After::Close);
  EXPECT_NE(error_of(via("socks5://user-y:Secret-Socks-2@" + socks.address()), "rs.example:1"),
            "connected");
  const std::string text = log.take();
  // Finding the two connect messages proves that the log was captured at all; without them, the
  // absence checks below would also pass on an empty text.
  EXPECT_NE(text.find("Connect to remote http proxy server: " + http.address()), std::string::npos)
      << text;
  EXPECT_NE(text.find("Connect to remote socket5 proxy server: " + socks.address()),
            std::string::npos)
      << text;
  // Both passwords begin with this text, so a single search covers the HTTP and the SOCKS5
  // connection.
  EXPECT_EQ(text.find("Secret-"), std::string::npos) << text;
  EXPECT_EQ(text.find("U2VjcmV0"), std::string::npos) << text;
}

}  // namespace
}  // namespace zel::transport
