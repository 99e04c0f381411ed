/*
 * Runs both address functions over tables of input and expected text, with the default port 21116
 * and an offset of -1.
 */
#include "runtime/server_address.h"

#include <gtest/gtest.h>

namespace zel::runtime {
namespace {

TEST(ServerAddress, AddDefaultPort) {
  // "cafe" consists of hex digits, but one colon makes no IPv6 literal, so "cafe:8080" keeps its
  // port.
  const std::pair<const char*, const char*> cases[] = {
      {"example", "example:21116"},
      {"10.0.0.1", "10.0.0.1:21116"},
      {"2001:db8::1", "[2001:db8::1]:21116"},
      {"::1", "[::1]:21116"},
      {"example:30000", "example:30000"},
      {"[2001:db8::1]:30000", "[2001:db8::1]:30000"},
      {"cafe:8080", "cafe:8080"},  // a host named cafe with a port
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(add_default_port(in, kRendezvousPort), out) << in;
}

TEST(ServerAddress, ShiftPort) {
  // The first three have a usable port. The others come back unchanged: no port, a bare literal, a
  // port that is no positive int32, or one separator too many.
  const std::pair<const char*, const char*> cases[] = {
      {"example:21116", "example:21115"},
      {"[2001:db8::1]:21116", "[2001:db8::1]:21115"},
      {"cafe:8080", "cafe:8079"},
      {"example", "example"},
      {"2001:db8::1", "2001:db8::1"},
      {"example:abc", "example:abc"},
      {"example:0", "example:0"},
      {"example:-5", "example:-5"},
      {"a:1:2", "a:1:2"},
      {"[::1]:2]:3", "[::1]:2]:3"},
      {"example:2147483648", "example:2147483648"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(shift_port(in, -1), out) << in;
}

}  // namespace
}  // namespace zel::runtime
