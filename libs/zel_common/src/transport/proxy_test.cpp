#include "transport/proxy.h"

#include "transport/proxy_connect.h"
#include "transport/resolver.h"
#include "transport/test_loop.h"

#include <gtest/gtest.h>

#include <mutex>

namespace zel::transport {
namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using asio::ip::tcp;

// Names of the tests' own; every address is private or for documentation,
// and nothing here is dialled.
class RecordingResolver : public TableResolver {
 public:
  Result<std::vector<tcp::endpoint>> lookup(const std::string& host, std::uint16_t port) override {
    {
      std::lock_guard lock(mutex_);
      asked.push_back(host + " " + std::to_string(port));
    }
    return TableResolver::lookup(host, port);
  }
  std::vector<std::string> asked;

 private:
  std::mutex mutex_;
};

class ProxyAddress : public ::testing::Test {
 protected:
  ProxyAddress() : resolver(std::make_shared<RecordingResolver>()) {
    resolver->add("proxy.lan", {make_address("10.0.0.5"), make_address("10.0.0.6")});
    resolver->add("empty.lan", {});
    set_resolver(resolver);
  }
  ~ProxyAddress() override { set_resolver(nullptr); }

  std::shared_ptr<RecordingResolver> resolver;
};

std::string describe(const Proxy& p) {
  std::string out;
  switch (p.scheme.kind) {
    case ProxyScheme::Kind::Http:
      out = "http " + p.scheme.host;
      break;
    case ProxyScheme::Kind::Https:
      out = "https " + p.scheme.host;
      break;
    case ProxyScheme::Kind::Socks5:
      out = "socks5 " + endpoint_text(p.scheme.addr);
      break;
  }
  out += " | " + proxy_host_port_text(p) + " | " + proxy_tls_host(p);
  if (p.scheme.auth) out += " | " + p.scheme.auth->username + ":" + p.scheme.auth->password;
  return out;
}

std::string parsed(std::string_view text) {
  auto r = parse_proxy_url(text, 5000);
  if (auto* e = std::get_if<ProxyError>(&r)) return "error: " + e->message();
  return describe(std::get<Proxy>(r));
}

TEST_F(ProxyAddress, ParsesTheSettingsText) {
  const struct {
    const char* text;
    const char* expected;
  } rows[] = {
      {"socks5://10.0.0.2", "socks5 10.0.0.2:1080 | 10.0.0.2:1080 | 10.0.0.2"},
      {"10.0.0.2:1081", "socks5 10.0.0.2:1081 | 10.0.0.2:1081 | 10.0.0.2"},
      {"[fd00::1]:1080", "socks5 [fd00::1]:1080 | [fd00::1]:1080 | fd00::1"},
      {"socks5://[fd00::1]", "socks5 [fd00::1]:1080 | [fd00::1]:1080 | fd00::1"},
      {"proxy.lan", "socks5 10.0.0.5:1080 | 10.0.0.5:1080 | 10.0.0.5"},
      {"SOCKS5://proxy.lan:1088", "socks5 10.0.0.5:1088 | 10.0.0.5:1088 | 10.0.0.5"},
      {"localhost:1080", "error: The url is error: localhost:1080"},
      {"ftp://proxy.lan", "error: The url is error: ftp"},
      {"socks5h://proxy.lan:1080", "error: The url is error: socks5h"},
      {"socks5://empty.lan", "error: The url parse error: empty host"},
      {"http://proxy.lan", "http proxy.lan | proxy.lan:80 | proxy.lan"},
      {"http://proxy.lan:80", "http proxy.lan | proxy.lan:80 | proxy.lan"},
      {"https://proxy.lan:443", "https proxy.lan | proxy.lan:443 | proxy.lan"},
      {"http://proxy.lan:8443", "http proxy.lan:8443 | proxy.lan:8443 | proxy.lan"},
      {"HTTP://Proxy.LAN:3128/path?q", "http proxy.lan:3128 | proxy.lan:3128 | proxy.lan"},
      {"http://10.0.0.7", "http 10.0.0.7 | 10.0.0.7:80 | 10.0.0.7"},
      // Brackets are honoured: an IPv6 host gets its default port.
      {"http://[fd00::1]", "http [fd00::1] | [fd00::1]:80 | fd00::1"},
      {"https://[FD00:0:0::1]:8443", "https [fd00::1]:8443 | [fd00::1]:8443 | fd00::1"},
      // Credentials as they stand in the URL, percent-encoding included.
      {"socks5://user:pa%20ss@10.0.0.2",
       "socks5 10.0.0.2:1080 | 10.0.0.2:1080 | 10.0.0.2 | user:pa%20ss"},
      {"http://u:p w@proxy.lan:3128", "http proxy.lan:3128 | proxy.lan:3128 | proxy.lan | u:p%20w"},
      {"socks5://:secret@10.0.0.2", "socks5 10.0.0.2:1080 | 10.0.0.2:1080 | 10.0.0.2 | :secret"},
      {"socks5://user@10.0.0.2", "socks5 10.0.0.2:1080 | 10.0.0.2:1080 | 10.0.0.2"},
      {"socks5://user:@10.0.0.2", "socks5 10.0.0.2:1080 | 10.0.0.2:1080 | 10.0.0.2"},
  };
  for (const auto& row : rows) EXPECT_EQ(parsed(row.text), row.expected) << row.text;
}

TEST_F(ProxyAddress, UrlParseFailures) {
  const struct {
    const char* text;
    const char* expected;
  } rows[] = {
      {"http://[fd00::1", "The url parse error: invalid IPv6 address"},
      {"http://proxy.lan:70000", "The url parse error: invalid port number"},
      {"http://", "The url parse error: empty host"},
      {"http://1.2.3.999", "The url parse error: invalid IPv4 address"},
      {"http://pro%00xy", "The url parse error: invalid domain character"},
      {"http://pr\xc3\xb6xy.lan", "The url parse error: invalid international domain name"},
      {"", "The url parse error: relative URL without a base"},
  };
  for (const auto& row : rows) {
    auto r = parse_url_with_host(row.text);
    ASSERT_TRUE(std::holds_alternative<ProxyError>(r)) << row.text;
    EXPECT_EQ(std::get<ProxyError>(r).message(), row.expected) << row.text;
  }
}

TEST_F(ProxyAddress, SocksHostIsResolvedOnceAtParseTime) {
  ASSERT_EQ(parsed("socks5://proxy.lan"), "socks5 10.0.0.5:1080 | 10.0.0.5:1080 | 10.0.0.5");
  EXPECT_EQ(resolver->asked, std::vector<std::string>{"proxy.lan 1080"});
  auto failed = parse_proxy_url("socks5://unknown.lan", 1);
  ASSERT_TRUE(std::holds_alternative<ProxyError>(failed));
  EXPECT_EQ(std::get<ProxyError>(failed).kind(), ProxyError::Kind::IoError);
  EXPECT_EQ(std::get<ProxyError>(failed).message().rfind("IO Error: ", 0), 0u);
  // HTTP proxies are resolved only when connecting.
  resolver->asked.clear();
  ASSERT_EQ(parsed("http://proxy.lan"), "http proxy.lan | proxy.lan:80 | proxy.lan");
  EXPECT_TRUE(resolver->asked.empty());
}

TEST_F(ProxyAddress, BasicAuthReplacesWhateverWasThere) {
  auto r = parse_proxy_url("http://a:b@proxy.lan", 7);
  ASSERT_TRUE(std::holds_alternative<Proxy>(r));
  Proxy p = std::get<Proxy>(r);
  EXPECT_EQ(p.timeout_ms, 7u);
  set_basic_auth(p, "c", "d");
  EXPECT_EQ(describe(p), "http proxy.lan | proxy.lan:80 | proxy.lan | c:d");
}

TEST_F(ProxyAddress, ResolvesHostTextsWithDefaultPorts) {
  asio::io_context ctx;
  const struct {
    const char* text;
    std::uint16_t default_port;
    const char* looked_up;  // "" when no lookup is expected
    const char* expected;
  } rows[] = {
      {"proxy.lan:abc", 80, "proxy.lan 80", "10.0.0.5:80"},
      {"proxy.lan:", 443, "proxy.lan 443", "10.0.0.5:443"},
      {"proxy.lan:+8080", 80, "proxy.lan 8080", "10.0.0.5:8080"},
      {"proxy.lan:70000", 80, "proxy.lan 80", "10.0.0.5:80"},
      {"proxy.lan:-1", 80, "proxy.lan 80", "10.0.0.5:80"},
      {"proxy.lan", 443, "proxy.lan 443", "10.0.0.5:443"},
      {"10.0.0.9:3128", 80, "", "10.0.0.9:3128"},
      {"[fd00::1]:3128", 80, "", "[fd00::1]:3128"},
      {"[fd00::1]", 443, "", "[fd00::1]:443"},
      {"empty.lan:3128", 80, "empty.lan 3128",
       "error: The proxy address resolution failed: empty.lan:3128"},
      {"empty.lan", 80, "empty.lan 80", "error: The proxy address resolution failed: empty.lan"},
  };
  for (const auto& row : rows) {
    resolver->asked.clear();
    auto r = testing::run(ctx, resolve_host_port(row.text, row.default_port));
    const std::string got = std::holds_alternative<ProxyError>(r)
                                ? "error: " + std::get<ProxyError>(r).message()
                                : endpoint_text(std::get<tcp::endpoint>(r));
    EXPECT_EQ(got, row.expected) << row.text;
    const std::vector<std::string> want =
        *row.looked_up ? std::vector<std::string>{row.looked_up} : std::vector<std::string>{};
    EXPECT_EQ(resolver->asked, want) << row.text;
  }
}

TEST_F(ProxyAddress, ProxyAddressResolutionByKind) {
  asio::io_context ctx;
  auto address_of = [&](const char* text) {
    auto p = parse_proxy_url(text, 1);
    EXPECT_TRUE(std::holds_alternative<Proxy>(p)) << text;
    auto r = testing::run(ctx, resolve_proxy_address(std::get<Proxy>(p)));
    return std::holds_alternative<ProxyError>(r) ? std::get<ProxyError>(r).message()
                                                 : endpoint_text(std::get<tcp::endpoint>(r));
  };
  EXPECT_EQ(address_of("http://proxy.lan"), "10.0.0.5:80");
  EXPECT_EQ(address_of("https://proxy.lan"), "10.0.0.5:443");
  EXPECT_EQ(address_of("https://proxy.lan:8443"), "10.0.0.5:8443");
  resolver->asked.clear();
  EXPECT_EQ(address_of("socks5://10.0.0.2:1081"), "10.0.0.2:1081");
  EXPECT_TRUE(resolver->asked.empty());
}

TEST(ProxyErrorText, MessagesAndDebugForms) {
  const struct {
    ProxyError error;
    const char* message;
    const char* debug;
    bool cause;
  } rows[] = {
      {ProxyError::io(Error{ErrorKind::Io, "boom"}), "IO Error: boom", "IoError(boom)", true},
      {ProxyError::target_parse("x"), "Target parse error: x", "TargetParseError(x)", false},
      {ProxyError::http_parse(HttpParseKind::TooManyHeaders), "HTTP parse error: too many headers",
       "HttpParseError(too many headers)", true},
      {ProxyError::header_too_long(4097), "The maximum response header length is exceeded: 4097",
       "MaximumResponseHeaderLengthExceeded(4097)", false},
      {ProxyError::end_of_file(), "The end of file is reached", "EndOfFile", false},
      {ProxyError::bad_scheme("ftp"), "The url is error: ftp", "UrlBadScheme(ftp)", false},
      {ProxyError::url_parse(UrlError::EmptyHost), "The url parse error: empty host",
       "UrlParseScheme(empty host)", true},
      {ProxyError::no_http_code(), "No HTTP code was found in the response", "NoHttpCode", false},
      {ProxyError::http_code(407), "The HTTP code is not equal 200: 407", "HttpCode200(407)",
       false},
      {ProxyError::resolution_failed("a:1"), "The proxy address resolution failed: a:1",
       "AddressResolutionFailed(a:1)", false},
      {ProxyError::native_tls("bad"), "The native tls error: bad", "NativeTlsError(bad)", true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.error.message(), row.message);
    EXPECT_EQ(row.error.debug(), row.debug);
    EXPECT_EQ(row.error.has_cause(), row.cause) << row.debug;
    EXPECT_EQ(row.error.to_error().message, row.message);
  }
  EXPECT_EQ(ProxyError::io(Error::timed_out()).to_error().kind, ErrorKind::TimedOut);
}

TEST(ProxyErrorText, ParserErrorKinds) {
  const std::pair<HttpParseKind, const char*> http[] = {
      {HttpParseKind::HeaderName, "invalid header name"},
      {HttpParseKind::HeaderValue, "invalid header value"},
      {HttpParseKind::NewLine, "invalid new line"},
      {HttpParseKind::ResponseStatus, "invalid response status"},
      {HttpParseKind::Token, "invalid token"},
      {HttpParseKind::TooManyHeaders, "too many headers"},
      {HttpParseKind::Version, "invalid HTTP version"},
  };
  for (const auto& [k, text] : http) EXPECT_EQ(http_parse_text(k), text);
  const std::pair<UrlError, const char*> url[] = {
      {UrlError::EmptyHost, "empty host"},
      {UrlError::IdnaError, "invalid international domain name"},
      {UrlError::InvalidPort, "invalid port number"},
      {UrlError::InvalidIpv4Address, "invalid IPv4 address"},
      {UrlError::InvalidIpv6Address, "invalid IPv6 address"},
      {UrlError::InvalidDomainCharacter, "invalid domain character"},
      {UrlError::RelativeUrlWithoutBase, "relative URL without a base"},
      {UrlError::RelativeUrlWithCannotBeABaseBase, "relative URL with a cannot-be-a-base base"},
      {UrlError::SetHostOnCannotBeABaseUrl,
       "a cannot-be-a-base URL doesn\u2019t have a host to set"},
      {UrlError::Overflow, "URLs more than 4 GB are not supported"},
  };
  for (const auto& [k, text] : url) EXPECT_EQ(url_error_text(k), text);
}

TEST(ConnectTargetText, ParsesSocketAddressesAndHostNames) {
  const std::string long_host(256, 'a');
  const std::string longest_host(255, 'a');
  const struct {
    std::string text;
    std::string expected;
  } rows[] = {
      {"192.0.2.1:21116", "address 192.0.2.1:21116"},
      {"[2001:db8::1]:21116", "address [2001:db8::1]:21116"},
      {"rs.example:21116", "host rs.example 21116"},
      {"rs.example:+443", "host rs.example 443"},
      {"2001:db8::1:21116", "host 2001:db8::1 21116"},
      {":80", "host  80"},
      {"rs.example", "error invalid address format"},
      {"rs.example:", "error invalid address format"},
      {"rs.example:65536", "error invalid address format"},
      {"rs.example:8o", "error invalid address format"},
      {"rs.example\r\nX-Injected: 1:80", "error invalid address format"},
      {std::string("rs\0x:80", 7), "error invalid address format"},
      {"rs\texample:80", "error invalid address format"},
      {"rs\x7f:80", "error invalid address format"},
      {long_host + ":80", "error overlong domain"},
      {longest_host + ":80", "host " + longest_host + " 80"},
  };
  for (const auto& row : rows) {
    auto r = parse_connect_target(row.text);
    std::string got;
    if (!r.ok()) {
      got = "error " + r.error().message;
    } else if (const auto* ep = std::get_if<tcp::endpoint>(&r.value())) {
      got = "address " + endpoint_text(*ep);
    } else {
      const auto& hp = std::get<HostPort>(r.value());
      got = "host " + hp.host + " " + std::to_string(hp.port);
    }
    EXPECT_EQ(got, row.expected) << row.text;
  }
}

TEST(ConnectRequest, ExactBytes) {
  Proxy plain;
  plain.scheme.kind = ProxyScheme::Kind::Http;
  EXPECT_EQ(build_connect_request(plain, "rs.example", 21116),
            "CONNECT rs.example:21116 HTTP/1.1\r\nHost: rs.example:21116\r\n\r\n");

  Proxy with_auth = plain;
  set_basic_auth(with_auth, "user", "");
  EXPECT_EQ(build_connect_request(with_auth, "rs.example", 1),
            "CONNECT rs.example:1 HTTP/1.1\r\nHost: rs.example:1\r\nProxy-Authorization: Basic "
            "dXNlcjo=\r\n\r\n");
  set_basic_auth(with_auth, "Aladdin", "open sesame");
  EXPECT_NE(build_connect_request(with_auth, "h", 2)
                .find("Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"),
            std::string::npos);

  // The credentials of any scheme go into the request.
  Proxy socks;
  socks.scheme.kind = ProxyScheme::Kind::Socks5;
  set_basic_auth(socks, "a", "b");
  EXPECT_NE(build_connect_request(socks, "h", 2).find("Basic YTpi"), std::string::npos);

  auto target = parse_connect_target("[2001:db8::1]:21116");
  ASSERT_TRUE(target.ok());
  const HostPort hp = target_host_port(target.value());
  EXPECT_EQ(build_connect_request(plain, hp.host, hp.port),
            "CONNECT [2001:db8::1]:21116 HTTP/1.1\r\nHost: [2001:db8::1]:21116\r\n\r\n");
  EXPECT_EQ(target_host_port(ConnectTarget{tcp::endpoint(make_address("192.0.2.1"), 7)}),
            (HostPort{"192.0.2.1", 7}));
}

TEST(ConnectResponse, ParsesStatusAndCountsFields) {
  std::string sixteen = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 16; ++i) sixteen += "X-F" + std::to_string(i) + ": v\r\n";
  const std::string seventeen = sixteen + "X-Last: v\r\n\r\n";
  sixteen += "\r\n";
  const struct {
    std::string header;
    std::string expected;
  } rows[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", "200"},
      {"HTTP/1.0 200 OK\r\nProxy-agent: x\r\n\r\n", "200"},
      {"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 5\r\n\r\n", "407"},
      {sixteen, "200"},
      {seventeen, "HTTP parse error: too many headers"},
      {"HTTX/1.1 200 OK\r\n\r\n", "HTTP parse error: invalid HTTP version"},
      {"HTTP/2.0 200 OK\r\n\r\n", "HTTP parse error: invalid HTTP version"},
      {"HTTP/1.1 2x0 OK\r\n\r\n", "HTTP parse error: invalid response status"},
      {"HTTP/1.1 200 OK\r\nBad Name: v\r\n\r\n", "HTTP parse error: invalid header name"},
      {"HTTP/1.1 200 OK\r\nName: a\x01value\r\n\r\n", "HTTP parse error: invalid header value"},
      {"HTTP/1.1 200 OK\r\r\n\r\n", "HTTP parse error: invalid new line"},
      {"HTTP/1.1 200 OK\r\n", "No HTTP code was found in the response"},
  };
  for (const auto& row : rows) {
    auto r = parse_connect_response(row.header);
    const std::string got = std::holds_alternative<ProxyError>(r)
                                ? std::get<ProxyError>(r).message()
                                : std::to_string(std::get<std::uint16_t>(r));
    EXPECT_EQ(got, row.expected) << row.header;
  }
}

}  // namespace
}  // namespace zel::transport
