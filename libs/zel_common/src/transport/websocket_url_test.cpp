/*
 * Checks the mapping from server addresses to WebSocket URLs, the switch that turns it on, and the
 * splitting of host and port. The URL tests set options through an OptionScope before the calls,
 * since websocket_url reads its configuration anew each time. The splitting test needs no options,
 * as those functions depend only on their argument. Failure output carries the input, so a broken
 * table row can be told from its neighbours.
 */
#include "transport/websocket_url.h"

#include "transport/test_options.h"

#include <gtest/gtest.h>

namespace zel::transport {
namespace {

// One call of websocket_url: its argument, the two options it depends on besides the switch, and
// the exact result. An expected text equal to the address means that it came back unchanged.
struct Row {
  std::string address;
  std::string server;  // the rendezvous server in use
  std::string api;     // "api-server"
  std::string expected;
};

TEST(WebSocketUrl, CaseTable) {
  const std::string rs = "192.0.2.10:21116";
  const Row rows[] = {
      {"", rs, "", ""},
      {"ws://192.0.2.10:21118", rs, "", "ws://192.0.2.10:21118"},
      {"192.0.2.10:21116", rs, "", "ws://192.0.2.10:21118"},
      {"192.0.2.10:21115", rs, "", "ws://192.0.2.10:21118"},
      {"198.51.100.7:21117", rs, "", "ws://198.51.100.7:21119"},
      {"[2001:db8::5]:21116", rs, "", "ws://[2001:db8::5]:21118"},
      {"[2001:db8::5]:21117", rs, "", "ws://[2001:db8::5]:21119"},
      {"2001:db8::5", rs, "", "2001:db8::5"},
      {"rs.server.example:21116", "rs.server.example:21116", "https://api.example",
       "wss://rs.server.example/ws/id"},
      {"rs.server.example:21116", "rs.server.example:21116", "", "ws://rs.server.example/ws/id"},
      {"rs.server.example:21116", "rs.server.example:21116", "http://api.example",
       "ws://rs.server.example/ws/id"},
      {"relay.server.example:21117", rs, "https://api.example",
       "wss://relay.server.example/ws/relay"},
      {"192.0.2.10:30000", "192.0.2.10:30001", "", "ws://192.0.2.10:30003"},
      {"192.0.2.10:30001", "192.0.2.10:30001", "", "ws://192.0.2.10:30003"},
      {"192.0.2.10:21116", "2001:db8::5", "", "ws://192.0.2.10:21118"},
      {"192.0.2.10:21116", "192.0.2.10:0", "", "ws://192.0.2.10:21118"},
      {"192.0.2.10:21116", "192.0.2.10:abc", "", "ws://192.0.2.10:21118"},
      {"rs.server.example", rs, "", "rs.server.example"},
      {"rs.server.example:0", rs, "", "rs.server.example:0"},
      {"rs.server.example:abc", rs, "", "rs.server.example:abc"},
      {"rs.server.example:-5", rs, "", "rs.server.example:-5"},
      {"[::1]:21116", rs, "", "[::1]:21116"},
      {"beef:8080", rs, "", "beef:8080"},
      {"300.1.1.1:21116", rs, "", "ws://300.1.1.1/ws/id"},
      {"300.1.1.1:21116", rs, "https", "wss://300.1.1.1/ws/id"},
      {"192.0.2.10:+21116", rs, "", "ws://192.0.2.10/ws/id"},
      {":21116", rs, "", "ws:///ws/id"},
      {":21116", rs, "https://x", "wss:///ws/id"},
      {"192.0.2.10:70000", rs, "", "ws://192.0.2.10:70002"},
      {"wss://rs.server.example/ws/id", rs, "", "wss://rs.server.example/ws/id"},
      {"tcp://192.0.2.10:21116", rs, "", "tcp://192.0.2.10:21116"},
      {"WS://192.0.2.10:21118", rs, "", "WS://192.0.2.10:21118"},
      // Ports near the top of the range do not overflow.
      {"192.0.2.10:2147483647", rs, "", "ws://192.0.2.10:2147483649"},
      {"192.0.2.10:2147483647", "192.0.2.10:2147483647", "", "ws://192.0.2.10:2147483649"},
      {"192.0.2.10:2147483646", "192.0.2.10:2147483647", "", "ws://192.0.2.10:2147483649"},
      {"192.0.2.10:2147483648", rs, "", "192.0.2.10:2147483648"},
  };
  testing::OptionScope options;
  for (const auto& row : rows) {
    // Options of the row before must not leak into this one.
    options.clear();
    options.set("allow-websocket", "Y");
    options.set("custom-rendezvous-server", row.server);
    options.set("api-server", row.api);
    EXPECT_EQ(websocket_url(row.address), row.expected)
        << row.address << " with " << row.server << " / " << row.api;
  }
}

TEST(WebSocketUrl, OnlyExactlyYSwitchesItOn) {
  testing::OptionScope options;
  options.set("custom-rendezvous-server", "192.0.2.10:21116");
  // This test has not set the switch yet, so the call covers the unset option.
  EXPECT_EQ(websocket_url("192.0.2.10:21116"), "192.0.2.10:21116");
  for (const char* value : {"y", "yes", "N", ""}) {
    options.set("allow-websocket", value);
    EXPECT_EQ(websocket_url("192.0.2.10:21116"), "192.0.2.10:21116") << value;
  }
  options.set("allow-websocket", "Y");
  EXPECT_EQ(websocket_url("192.0.2.10:21116"), "ws://192.0.2.10:21118");
}

TEST(WebSocketUrl, HostPortSplitting) {
  // A "-" stands for no result; otherwise host and port are joined by a space, so ":7" with its
  // empty host gives " 7".
  const struct {
    const char* text;
    const char* expected;
  } rows[] = {
      {"host:1", "host 1"},
      {"a:1", "-"},  // hexadecimal groups: an IPv6 address without brackets
      {"[2001:db8::5]:21116", "[2001:db8::5] 21116"},
      {"[2001:db8::5]:0", "-"},
      {"2001:db8::5", "-"},
      {"host", "-"},
      {"host:b:1", "-"},
      {":7", " 7"},
      {"host:+7", "host 7"},
      {"host:2147483648", "-"},
      {"host:", "-"},
  };
  for (const auto& row : rows) {
    const auto r = split_host_port(row.text);
    EXPECT_EQ(r ? r->first + " " + std::to_string(r->second) : "-", row.expected) << row.text;
  }
  // Leading zeros are allowed in an octet, but a colon must be followed by at least one digit.
  EXPECT_TRUE(is_ipv4_address("010.0.0.1:5"));
  EXPECT_FALSE(is_ipv4_address("1.2.3.4:"));
  EXPECT_FALSE(is_ipv6_address("::1"));
  EXPECT_FALSE(is_ipv6_address("2001:db8::"));
  // The dotted tail has no place in the pattern, which takes only hexadecimal groups and colons.
  EXPECT_FALSE(is_ipv6_address("::ffff:1.2.3.4"));
  EXPECT_TRUE(is_ipv6_address("fe80::1"));
}

}  // namespace
}  // namespace zel::transport
