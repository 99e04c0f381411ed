/*
 * Runs whole probes against fake STUN servers on the loopback address, with the resolver and the
 * clock replaced. The fixture's clock drives only the rate limit; retransmission and giving up
 * follow real time, hence the short values in the settings. As run() returns nothing, the tests
 * judge it by state(), by the requests a server counted and by the captured log.
 */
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

#include "runtime/fake_stun_server.h"
#include "testing/temp_home.h"

namespace zel::runtime {
namespace {

namespace asio = boost::asio;

using testing::FakeStunServer;

// Every name resolves to [::1]; "v4only" names resolve to 127.0.0.1 only.
std::vector<asio::ip::address> loopback_resolver(const std::string& host, const std::string&) {
  // A name with only an IPv4 address makes resolution fail on purpose, without any network lookup.
  if (host.starts_with("v4only")) return {asio::ip::make_address("127.0.0.1")};
  return {asio::ip::make_address("::1")};
}

struct ProbeFixture : ::testing::Test {
  Ipv6Prober::Settings settings(std::vector<std::string> servers) {
    Ipv6Prober::Settings s;
    s.stun_servers = std::move(servers);
    // With 20 ms between requests and 300 ms in all, a query can send about fifteen times before
    // it gives up.
    s.retransmit = std::chrono::milliseconds(20);
    s.give_up = std::chrono::milliseconds(300);
    // Reads the fixture's member on each call, so a test can move time for a prober that already
    // exists.
    s.now = [this] { return now; };
    s.resolve = loopback_resolver;
    return s;
  }
  std::string log() { return zel::testing::LogCapture::instance().take(); }
  // Empties the log, so that lines from earlier tests are not found here.
  void SetUp() override { log(); }
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
};

TEST_F(ProbeFixture, FirstAnswerWinsAndIsStoredWithPortZero) {
  FakeStunServer silent(FakeStunServer::Answer::Silent);
  FakeStunServer good(FakeStunServer::Answer::Ipv6);
  // One server stays silent, one fails to resolve and one answers. The failed query must not end
  // the race, and the silent one is cancelled by the answer.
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
  // The first request goes unanswered, so an address can be found only if the query sends again.
  FakeStunServer late(FakeStunServer::Answer::SecondRequestOnly);
  Ipv6Prober prober(settings({late.address()}));
  prober.run();
  EXPECT_GE(late.requests(), 2);
  EXPECT_TRUE(prober.state().address);
}

// An answer and a due retransmission handled in one turn of the loop: the
// retransmission's handler ran after the query had ended and read its
// freed frame. A retransmission due at once has the two meet every time;
// a cancelled query (the silent server's, once the other answered) meets
// its own the same way.
TEST_F(ProbeFixture, AnAnswerMeetingADueRetransmissionEndsTheQueryCleanly) {
  FakeStunServer silent(FakeStunServer::Answer::Silent);
  FakeStunServer good(FakeStunServer::Answer::Ipv6);
  auto s = settings({silent.address(), good.address()});
  s.retransmit = std::chrono::milliseconds(0);
  for (int round = 0; round < 20; ++round) {
    // A new prober for each round: the fixture's clock stands still, so the rate limit would stop
    // a second run of the same one.
    Ipv6Prober prober(s);
    prober.run();
    ASSERT_TRUE(prober.state().address) << round;
  }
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
  // The first probe succeeds and stores 2001:db8::1, the address each failing probe below must
  // leave in place.
  FakeStunServer server(FakeStunServer::Answer::Ipv6, "2001:db8::1");
  Ipv6Prober prober(settings({server.address()}));
  prober.run();
  ASSERT_TRUE(prober.state().address);
  for (const auto& c : cases) {
    server.set_answer(c.answer);
    // One second more than the minimum interval; otherwise run() would return before asking the
    // server.
    now += std::chrono::seconds(61);
    prober.run();
    ASSERT_TRUE(prober.state().address);
    EXPECT_EQ(prober.state().address->address(), asio::ip::make_address("2001:db8::1"));
    // Taking the log also empties it, so each case sees only its own lines. The wrong transaction
    // ends in a timeout because its answers are ignored until the time allowed is over.
    EXPECT_NE(log().find(c.error), std::string::npos) << c.error;
  }
}

// The same cause shows up twice: as a warning from the local check, which resolves the first
// server, and as the final error of the STUN race.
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
  // The clock goes from 1000 to 1059 and then back to 959 seconds, a difference of -41 that must
  // not count as a long wait. Refused runs leave the last probe at 1000, so the reading of 1119
  // below is 119 seconds later and lets a probe through.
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
  // 4000::1 lies just above the accepted range, and the IPv4 address must give false rather than
  // throw.
  for (const char* text : {"::", "::1", "fe80::1", "fd00::1", "ff02::1", "4000::1", "10.0.0.1"})
    EXPECT_FALSE(is_public_ipv6(asio::ip::make_address(text))) << text;
}

}  // namespace
}  // namespace zel::runtime
