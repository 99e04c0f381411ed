#include "runtime/ipv6_probe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "testing/temp_home.h"

namespace zel::runtime {
namespace {

namespace asio = boost::asio;

// A STUN server on [::1] that answers Binding requests with hand-made responses.
class FakeStunServer {
 public:
  enum class Answer { Ipv6, Ipv4, NoAddress, WrongTransaction, Silent, SecondRequestOnly };

  explicit FakeStunServer(Answer answer, std::string mapped = "2001:db8::7")
      : answer_(answer), mapped_(std::move(mapped)) {
    fd_ = ::socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin6_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeStunServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string address() const { return "stun" + std::to_string(port_) + ":" + std::to_string(port_); }
  int requests() const { return requests_; }
  void set_answer(Answer answer) { answer_ = answer; }
  bool saw_software() const { return saw_software_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      uint8_t in[1500];
      sockaddr_in6 from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd_, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 20) continue;
      ++requests_;
      // SOFTWARE attribute (0x8022) anywhere in the request.
      for (ssize_t i = 20; i + 1 < n; i += 4)
        if (in[i] == 0x80 && in[i + 1] == 0x22) saw_software_ = true;
      if (answer_ == Answer::Silent) continue;
      if (answer_ == Answer::SecondRequestOnly && requests_ < 2) continue;
      std::vector<uint8_t> out = {0x01, 0x01, 0, 0, 0x21, 0x12, 0xA4, 0x42};
      out.insert(out.end(), in + 8, in + 20);
      if (answer_ == Answer::WrongTransaction) out[10] ^= 0xFF;
      const uint8_t cookie[4] = {0x21, 0x12, 0xA4, 0x42};
      if (answer_ == Answer::Ipv6 || answer_ == Answer::SecondRequestOnly ||
          answer_ == Answer::WrongTransaction) {
        in6_addr mapped{};
        ::inet_pton(AF_INET6, mapped_.c_str(), &mapped);
        out.insert(out.end(), {0x00, 0x20, 0x00, 20, 0x00, 0x02});
        const uint16_t port = 4242 ^ 0x2112;
        out.push_back(static_cast<uint8_t>(port >> 8));
        out.push_back(static_cast<uint8_t>(port & 0xFF));
        for (int i = 0; i < 16; ++i)
          out.push_back(mapped.s6_addr[i] ^ (i < 4 ? cookie[i] : in[8 + i - 4]));
      } else if (answer_ == Answer::Ipv4) {
        out.insert(out.end(), {0x00, 0x20, 0x00, 8, 0x00, 0x01});
        const uint16_t port = 4242 ^ 0x2112;
        out.push_back(static_cast<uint8_t>(port >> 8));
        out.push_back(static_cast<uint8_t>(port & 0xFF));
        const uint8_t v4[4] = {198, 51, 100, 9};
        for (int i = 0; i < 4; ++i) out.push_back(v4[i] ^ cookie[i]);
      }
      const std::size_t body = out.size() - 20;
      out[2] = static_cast<uint8_t>(body >> 8);
      out[3] = static_cast<uint8_t>(body & 0xFF);
      ::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  std::atomic<Answer> answer_;
  std::string mapped_;
  int fd_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::atomic<bool> saw_software_{false};
  std::thread thread_;
};

// Every name resolves to [::1]; "v4only" names resolve to 127.0.0.1 only.
std::vector<asio::ip::address> loopback_resolver(const std::string& host, const std::string&) {
  if (host.starts_with("v4only")) return {asio::ip::make_address("127.0.0.1")};
  return {asio::ip::make_address("::1")};
}

struct ProbeFixture : ::testing::Test {
  Ipv6Prober::Settings settings(std::vector<std::string> servers) {
    Ipv6Prober::Settings s;
    s.stun_servers = std::move(servers);
    s.retransmit = std::chrono::milliseconds(20);
    s.give_up = std::chrono::milliseconds(300);
    s.now = [this] { return now; };
    s.resolve = loopback_resolver;
    return s;
  }
  std::string log() { return testing::LogCapture::instance().take(); }
  void SetUp() override { log(); }
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
};

TEST_F(ProbeFixture, FirstAnswerWinsAndIsStoredWithPortZero) {
  FakeStunServer silent(FakeStunServer::Answer::Silent);
  FakeStunServer good(FakeStunServer::Answer::Ipv6);
  Ipv6Prober prober(settings({silent.address(), "v4only:3478", good.address()}));
  prober.run();
  auto state = prober.state();
  ASSERT_TRUE(state.address);
  EXPECT_EQ(state.address->address(), asio::ip::make_address("2001:db8::7"));
  EXPECT_EQ(state.address->port(), 0);
  EXPECT_TRUE(good.saw_software());
  const std::string text = log();
  EXPECT_NE(text.find("Found public IPv6 address via STUN server " + good.address() +
                      ": [2001:db8::7]:0"),
            std::string::npos)
      << text;
  // The loopback route is not public: nothing stored locally, no warning.
  EXPECT_EQ(text.find("Found public IPv6 address locally"), std::string::npos);
  EXPECT_EQ(text.find("Failed to bind IPv6 socket"), std::string::npos);
}

TEST_F(ProbeFixture, RetransmitsUntilAnswered) {
  FakeStunServer late(FakeStunServer::Answer::SecondRequestOnly);
  Ipv6Prober prober(settings({late.address()}));
  prober.run();
  EXPECT_GE(late.requests(), 2);
  EXPECT_TRUE(prober.state().address);
}

TEST_F(ProbeFixture, FailuresKeepThePreviousAddressAndNameTheLastError) {
  const struct {
    FakeStunServer::Answer answer;
    std::string error;
  } cases[] = {
      {FakeStunServer::Answer::Ipv4,
       "Failed to get public IPv6 address: STUN server returned non-IPv6 address: "
       "198.51.100.9:4242"},
      {FakeStunServer::Answer::NoAddress, "Failed to get public IPv6 address: STUN server sent no"},
      {FakeStunServer::Answer::WrongTransaction,
       "Failed to get public IPv6 address: STUN request timed out"},
  };
  FakeStunServer server(FakeStunServer::Answer::Ipv6, "2001:db8::1");
  Ipv6Prober prober(settings({server.address()}));
  prober.run();
  ASSERT_TRUE(prober.state().address);
  for (const auto& c : cases) {
    server.set_answer(c.answer);
    now += std::chrono::seconds(61);
    prober.run();
    ASSERT_TRUE(prober.state().address);
    EXPECT_EQ(prober.state().address->address(), asio::ip::make_address("2001:db8::1"));
    EXPECT_NE(log().find(c.error), std::string::npos) << c.error;
  }
}

TEST_F(ProbeFixture, ResolutionFailuresAreReported) {
  Ipv6Prober prober(settings({"v4only:3478"}));
  prober.run();
  const std::string text = log();
  EXPECT_NE(text.find("WARN"), std::string::npos);
  EXPECT_NE(text.find("Failed to bind IPv6 socket: Failed to resolve STUN ipv6 server address: "
                      "v4only:3478"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Failed to get public IPv6 address: Failed to resolve STUN ipv6 server "
                      "address: v4only:3478"),
            std::string::npos);
}

TEST_F(ProbeFixture, AtMostOneProbeInSixtySeconds) {
  FakeStunServer good(FakeStunServer::Answer::Ipv6);
  Ipv6Prober prober(settings({good.address()}));
  prober.run();
  const int after_first = good.requests();
  now += std::chrono::seconds(59);
  prober.run();
  EXPECT_EQ(good.requests(), after_first);
  now -= std::chrono::seconds(100);  // a clock reading before the last probe
  prober.run();
  EXPECT_EQ(good.requests(), after_first);
  now += std::chrono::seconds(160);
  prober.run();
  EXPECT_GT(good.requests(), after_first);
}

TEST(PublicIpv6, Ranges) {
  for (const char* text : {"2001:db8::1", "3fff::1"})
    EXPECT_TRUE(is_public_ipv6(asio::ip::make_address(text))) << text;
  for (const char* text : {"::", "::1", "fe80::1", "fd00::1", "ff02::1", "4000::1", "10.0.0.1"})
    EXPECT_FALSE(is_public_ipv6(asio::ip::make_address(text))) << text;
}

}  // namespace
}  // namespace zel::runtime
