/*
 * Tests which TLS flavour a server gets, what is remembered about it, and which error comes out
 * when the attempts fail. The first tests check the cache, the client configurations and the name
 * check without a network. The proxy tests send frames through socat's TLS and tinyproxy to an
 * echo server and back, and read the fall-back order from log lines, error texts and the cache.
 * The cache, the extra trust, the root switch and the resolver belong to the process and not to
 * one test, so fixtures and tests reset them.
 */
#include "transport/tls.h"

#include "transport/proxy_connect.h"
#include "transport/resolver.h"
#include "transport/test_loop.h"
#include "transport/test_options.h"
#include "transport/test_peers.h"

#include <gtest/gtest.h>

namespace zel::transport {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using testing::ChildProcess;
using testing::EchoServer;
using testing::TestCertificates;
using testing::text_bytes;

std::string flavour_text(std::optional<TlsType> t) {
  return t ? std::string(tls_type_name(*t)) : "none";
}
// Keeps "none" (undecided) apart from "false" (validate), two answers that a plain bool would
// merge.
std::string decision_text(std::optional<bool> d) { return d ? (*d ? "true" : "false") : "none"; }

// Starts and ends with an empty cache, because an entry left by another test would turn an
// expected "none" into a flavour.
class TlsCache : public ::testing::Test {
 protected:
  TlsCache() { reset_tls_cache(); }
  ~TlsCache() override { reset_tls_cache(); }
  testing::OptionScope options;
};

// The rows cover the edges of the key: the user part ends at the last "@", a missing port stays
// missing, an IPv6 address keeps its brackets, and an address without a scheme is accepted.
TEST_F(TlsCache, ServerKeys) {
  const std::pair<const char*, const char*> rows[] = {
      {"wss://rs.example:443/ws/id", "rs.example:443"},
      {"https://user:pw@rs.example:8443", "rs.example:8443"},
      {"wss://a@b@rs.example/x?y", "rs.example"},
      {"rs.example:21116?x", "rs.example:21116"},
      {"rs.example", "rs.example"},
      {"wss://[2001:db8::1]:443/ws", "[2001:db8::1]:443"},
      {"", ""},
  };
  for (const auto& [address, key] : rows) EXPECT_EQ(tls_cache_key(address), key) << address;
}

TEST_F(TlsCache, LookupsAndTheInsecureFallbackOption) {
  EXPECT_EQ(flavour_text(cached_tls_flavour("ws://x:1")), "Plain");
  EXPECT_EQ(flavour_text(cached_tls_flavour("http://x:1")), "Plain");
  EXPECT_EQ(flavour_text(cached_tls_flavour("wss://rs.example/ws/id")), "none");
  // Without "Y" the decision is false for every address.
  EXPECT_EQ(decision_text(cached_accept_invalid_cert("wss://rs.example/ws/id")), "false");
  options.set("allow-insecure-tls-fallback", "Y");
  EXPECT_EQ(decision_text(cached_accept_invalid_cert("wss://rs.example/ws/id")), "none");
  EXPECT_EQ(decision_text(cached_accept_invalid_cert("ws://rs.example/ws/id")), "false");

  remember_tls_flavour("wss://rs.example/ws/id", TlsType::PortableTls, true);
  // The same host and port through an HTTPS proxy address, with a user part.
  EXPECT_EQ(flavour_text(cached_tls_flavour("https://u:p@rs.example")), "PortableTls");
  EXPECT_EQ(decision_text(cached_accept_invalid_cert("https://rs.example?q")), "true");
  // The recorded true is still in the cache here, yet each of these values hides it, so the option
  // must be consulted at lookup and not only when recording.
  for (const char* value : {"y", "N", "", "YES"}) {
    options.set("allow-insecure-tls-fallback", value);
    EXPECT_EQ(decision_text(cached_accept_invalid_cert("wss://rs.example/ws/id")), "false")
        << value;
  }
  // Keys are exact texts.
  EXPECT_EQ(flavour_text(cached_tls_flavour("wss://RS.example/ws/id")), "none");

  remember_tls_flavour("http://plain.example:80", TlsType::NativeTls, true);
  remember_tls_flavour("ws://plain.example:80", TlsType::NativeTls, true);
  // Looked up as "https" on purpose: the key is the same "plain.example:80", while "http" would
  // answer "Plain" without showing whether anything was stored.
  EXPECT_EQ(flavour_text(cached_tls_flavour("https://plain.example:80")), "none");

  // The loop left "YES" behind. Without "Y" the last check would read "false" whether or not the
  // reset had emptied the map.
  options.set("allow-insecure-tls-fallback", "Y");
  reset_tls_cache();
  EXPECT_EQ(flavour_text(cached_tls_flavour("wss://rs.example/ws/id")), "none");
  EXPECT_EQ(decision_text(cached_accept_invalid_cert("wss://rs.example/ws/id")), "none");
}

TEST_F(TlsCache, ClientConfigurations) {
  auto verified = client_config_verified();
  ASSERT_TRUE(verified.ok()) << verified.error().message;
  EXPECT_EQ(SSL_CTX_get_verify_mode(verified.value()->native_handle()), SSL_VERIFY_PEER);
  EXPECT_EQ(SSL_CTX_get_verify_mode(client_config_accept_invalid()->native_handle()),
            SSL_VERIFY_NONE);
  auto native = native_tls_connector(true);
  ASSERT_TRUE(native.ok());
  EXPECT_EQ(SSL_CTX_get_verify_mode(native.value()->native_handle()), SSL_VERIFY_NONE);

  set_portable_roots_disabled_for_tests(true);
  auto none = client_config_verified();
  // Switched back before the assertion, because ASSERT_FALSE returns from the test on failure and
  // would leave the roots disabled for later tests.
  set_portable_roots_disabled_for_tests(false);
  ASSERT_FALSE(none.ok());

  // The built-in roots are the build machine's CA bundle.
  ASSERT_TRUE(verified.ok());
  // A borrowed pointer into the store (get0), valid while `verified` holds the context, so it is
  // not freed here.
  const auto* objects =
      X509_STORE_get0_objects(SSL_CTX_get_cert_store(verified.value()->native_handle()));
  EXPECT_GT(sk_X509_OBJECT_num(objects), 50);
}

// Underscores, one trailing dot and bare IP addresses pass. An empty label, a hyphen at either end
// of a label, brackets, a space and bytes outside ASCII do not.
TEST(TlsServerName, DnsNamesAndAddresses) {
  for (const char* good : {"proxy.lan", "a-b.example.", "127.0.0.1", "fd00::1", "x_y.example"}) {
    EXPECT_TRUE(is_valid_server_name(good)) << good;
  }
  for (const char* bad :
       {"", "[fd00::1]", "a..b", "-a.example", "a-.example", "a b", "pr\xc3\xb6xy"}) {
    EXPECT_FALSE(is_valid_server_name(bad)) << bad;
  }
}

// ---- HTTPS proxy: socat's TLS in front of tinyproxy ----------------------------------

class HttpsProxy : public ::testing::Test {
 protected:
  // The log is emptied too, because the tests count fall-back lines and must not see those of an
  // earlier test.
  HttpsProxy() : certs(TestCertificates::get()) {
    reset_tls_cache();
    zel::testing::LogCapture::instance().take();
  }
  ~HttpsProxy() override {
    set_extra_trust_for_tests(TlsType::NativeTls, "");
    set_extra_trust_for_tests(TlsType::PortableTls, "");
    reset_tls_cache();
  }

  // Starts tinyproxy and a TLS front for it; gives "https://127.0.0.1:port".
  std::string start(const std::filesystem::path& cert, const std::filesystem::path& key) {
    const std::string tinyproxy = testing::find_program("tinyproxy");
    const std::string socat = testing::find_program("socat");
    if (tinyproxy.empty() || socat.empty() || !certs.ok) return {};
    // A free port can be taken by another process before the child binds it, so a failed start is
    // tried again with new ports.
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::uint16_t http_port = testing::free_port();
      dir.write("tinyproxy.conf",
                "Port " + std::to_string(http_port) +
                    "\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\nConnectPort " +
                    std::to_string(echo.port()) + "\nLogLevel Info\nLogFile \"" +
                    (dir.path() / "tinyproxy.log").string() + "\"\n");
      // With -d tinyproxy stays in the foreground, so the child started here is the proxy itself
      // and not a parent that exits at once.
      auto proxy = std::make_unique<ChildProcess>(
          std::vector<std::string>{tinyproxy, "-d", "-c", (dir.path() / "tinyproxy.conf").string()},
          dir.path() / "tinyproxy.out");
      if (!proxy->wait_for_port(http_port)) continue;
      const std::uint16_t tls_port = testing::free_port();
      // fork lets one front serve several connections, which the tests that connect twice need;
      // with verify=0 the client needs no certificate of its own.
      auto front = std::make_unique<ChildProcess>(
          std::vector<std::string>{socat,
                                   "OPENSSL-LISTEN:" + std::to_string(tls_port) +
                                       ",bind=127.0.0.1,reuseaddr,fork,verify=0,cert=" +
                                       cert.string() + ",key=" + key.string(),
                                   "TCP:127.0.0.1:" + std::to_string(http_port)},
          dir.path() / "socat.out");
      if (!front->wait_for_port(tls_port)) continue;
      // Handed to the fixture only when both listen; a half-started pair is destroyed with the
      // local pointers before the next attempt.
      http_proxy = std::move(proxy);
      tls_front = std::move(front);
      return "https://127.0.0.1:" + std::to_string(tls_port);
    }
    return {};
  }

  Result<FrameStream> connect(const std::string& proxy_url) {
    return testing::run(ctx, proxy_connect_with(ProxySettings{proxy_url, "", ""}, echo.address(),
                                                std::nullopt, 5000));
  }
  // An ASSERT in here ends only this helper; the calling test goes on, though it counts as failed.
  void expect_echo(FrameStream& s) {
    const Bytes payload = text_bytes("through TLS");
    ASSERT_TRUE(testing::run(ctx, s.send_payload(payload)).ok());
    auto back = testing::run(ctx, s.next_frame_timeout(5000));
    ASSERT_TRUE(back.ok() && back.value().has_value());
    EXPECT_EQ(*back.value(), payload);
  }
  // Joins both lookups, such as "PortableTls false". Without the option "Y" the second word is
  // "false" whatever was recorded, so only tests that set it see the stored decision.
  std::string remembered(const std::string& url) {
    return flavour_text(cached_tls_flavour(url)) + " " +
           decision_text(cached_accept_invalid_cert(url));
  }
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }

  const TestCertificates& certs;
  testing::OptionScope options;
  asio::io_context ctx;
  EchoServer echo;
  // Declared before the processes and so destroyed after them, since their output and logs go into
  // it.
  testing::TempDir dir;
  std::unique_ptr<ChildProcess> http_proxy;
  std::unique_ptr<ChildProcess> tls_front;
};

// A macro and not a function, because ASSERT_ returns from the function it stands in and must end
// the test itself.
#define START_HTTPS_PROXY(url, cert, key)                                  \
  const std::string url = start(cert, key);                                \
  ASSERT_TRUE(certs.ok) << "openssl could not make the test certificates"; \
  ASSERT_FALSE(url.empty()) << "tinyproxy or socat is missing or did not start"

constexpr const char* kToPortable = "Falling back to portable TLS accepting invalid certificates";
constexpr const char* kToNative = "Falling back to native TLS";

// The first attempt is the portable flavour with validation; the extra CA makes it succeed, so no
// other is tried.
TEST_F(HttpsProxy, VerifiedPortableCarriesFrames) {
  START_HTTPS_PROXY(url, certs.server_cert, certs.server_key);
  set_extra_trust_for_tests(TlsType::PortableTls, certs.ca.string());
  auto s = connect(url);
  ASSERT_TRUE(s.ok()) << s.error().message;
  expect_echo(*s);
  expect_echo(*s);
  EXPECT_EQ(remembered(url), "PortableTls false");
  EXPECT_EQ(count(zel::testing::LogCapture::instance().take(), "Falling back"), 0);
}

// The self-signed certificate fails the validating portable attempt. With "Y" the next step is the
// same flavour without validation, so the native one is not reached.
TEST_F(HttpsProxy, InvalidCertificateWithInsecureFallback) {
  START_HTTPS_PROXY(url, certs.self_signed_cert, certs.self_signed_key);
  options.set("allow-insecure-tls-fallback", "Y");
  auto s = connect(url);
  ASSERT_TRUE(s.ok()) << s.error().message;
  expect_echo(*s);
  auto& log = zel::testing::LogCapture::instance();
  // Taking the text also empties the capture, so the count after the second connection covers that
  // connection alone.
  std::string text = log.take();
  EXPECT_EQ(count(text, kToPortable), 1) << text;
  EXPECT_EQ(count(text, kToNative), 0) << text;
  EXPECT_EQ(remembered(url), "PortableTls true");
  // The next connection accepts the certificate at once.
  auto again = connect(url);
  ASSERT_TRUE(again.ok()) << again.error().message;
  expect_echo(*again);
  EXPECT_EQ(count(log.take(), "Falling back"), 0);
}

// Without an exact "Y" the chain goes from portable to native, both validating, and the error of
// the last attempt is returned.
TEST_F(HttpsProxy, InvalidCertificateWithoutInsecureFallback) {
  START_HTTPS_PROXY(url, certs.self_signed_cert, certs.self_signed_key);
  for (const char* value : {"", "y"}) {
    options.set("allow-insecure-tls-fallback", value);
    auto s = connect(url);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message.rfind("The native tls error: ", 0), 0u) << s.error().message;
    EXPECT_NE(s.error().message.find("certificate verify failed"), std::string::npos)
        << s.error().message;
    const std::string text = zel::testing::LogCapture::instance().take();
    EXPECT_EQ(count(text, kToPortable), 0) << text;
    EXPECT_EQ(count(text, kToNative), 1) << text;
    // A failure records nothing, so the second round runs the whole chain again and logs its own
    // fall-back line.
    EXPECT_EQ(remembered(url), "none false");
  }
}

TEST_F(HttpsProxy, NativeFlavourWhenOnlyItTrustsTheServer) {
  START_HTTPS_PROXY(url, certs.server_cert, certs.server_key);
  set_extra_trust_for_tests(TlsType::NativeTls, certs.ca.string());
  auto s = connect(url);
  ASSERT_TRUE(s.ok()) << s.error().message;
  expect_echo(*s);
  EXPECT_EQ(count(zel::testing::LogCapture::instance().take(), kToNative), 1);
  EXPECT_EQ(remembered(url), "NativeTls false");
  // Remembered: tried alone, with no fall-back line; and when it then fails,
  // its error is the result.
  auto again = connect(url);
  ASSERT_TRUE(again.ok()) << again.error().message;
  // Trust is swapped so that the portable flavour would now succeed. The failure therefore shows
  // that only the remembered flavour was tried.
  set_extra_trust_for_tests(TlsType::NativeTls, "");
  set_extra_trust_for_tests(TlsType::PortableTls, certs.ca.string());
  auto failed = connect(url);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message.rfind("The native tls error: ", 0), 0u)
      << failed.error().message;
  EXPECT_EQ(count(zel::testing::LogCapture::instance().take(), "Falling back"), 0);
}

TEST_F(HttpsProxy, RememberedPortableThatFailsIsNotRetried) {
  START_HTTPS_PROXY(url, certs.server_cert, certs.server_key);
  set_extra_trust_for_tests(TlsType::PortableTls, certs.ca.string());
  set_extra_trust_for_tests(TlsType::NativeTls, certs.ca.string());
  ASSERT_TRUE(connect(url).ok());
  EXPECT_EQ(remembered(url), "PortableTls false");
  // Native still trusts the CA and would succeed, so the failure shows that it was not tried.
  set_extra_trust_for_tests(TlsType::PortableTls, "");
  auto failed = connect(url);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message.find("certificate verify failed"), std::string::npos)
      << failed.error().message;
  EXPECT_EQ(failed.error().message.find("native tls"), std::string::npos) << failed.error().message;
  EXPECT_EQ(count(zel::testing::LogCapture::instance().take(), "Falling back"), 0);
  EXPECT_EQ(remembered(url), "PortableTls false");
}

TEST_F(HttpsProxy, PortableConfigurationThatCannotBeBuiltEndsTheChain) {
  START_HTTPS_PROXY(url, certs.server_cert, certs.server_key);
  set_extra_trust_for_tests(TlsType::NativeTls, certs.ca.string());
  // With the roots off and no extra CA, the portable configuration cannot be built. Native would
  // verify this server, but a configuration error ends the chain where a failed handshake would
  // have moved on.
  set_portable_roots_disabled_for_tests(true);
  auto s = connect(url);
  set_portable_roots_disabled_for_tests(false);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "no trust anchors for the certificate verifier");
  EXPECT_EQ(count(zel::testing::LogCapture::instance().take(), "Falling back"), 0);
  EXPECT_EQ(remembered(url), "none false");
}

TEST_F(HttpsProxy, RememberedPlainIsRefused) {
  testing::ScriptedServer proxy({}, testing::ScriptedServer::After::Hold);
  const std::string proxy_url = "https://" + proxy.address();
  // Only plain addresses are ignored when recording; the type Plain under an "https" address is
  // stored, and the connection must then be refused.
  remember_tls_flavour(proxy_url, TlsType::Plain, false);
  auto s = connect(proxy_url);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "Unreachable, TlsType::Plain in HTTPS proxy");
}

TEST_F(HttpsProxy, ServerNameThatIsNoDnsName) {
  testing::ScriptedServer proxy({}, testing::ScriptedServer::After::Close);
  auto resolver = std::make_shared<TableResolver>();
  // The label "bad_name-" ends in a hyphen, so it is no valid server name. The table maps it to
  // the loopback address, so that name lookup is not what fails.
  resolver->add("bad_name-.lan", {asio::ip::make_address("127.0.0.1")});
  set_resolver(resolver);
  auto s = connect("https://bad_name-.lan:" + std::to_string(proxy.port()));
  // Removed before the assertions, which may return early and leave the table to later tests.
  set_resolver(nullptr);
  ASSERT_FALSE(s.ok());
  // The portable attempt refuses the name; the native one then fails on the handshake.
  const std::string text = zel::testing::LogCapture::instance().take();
  EXPECT_NE(text.find("The proxy address resolution failed: invalid dns name"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace zel::transport
