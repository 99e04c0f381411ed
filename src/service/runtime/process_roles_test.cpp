/*
 * Checks the role flags for argument lists given without the program path.
 */
#include "runtime/process_roles.h"

#include <gtest/gtest.h>

namespace zel::runtime {
namespace {

TEST(ProcessRoles, FromFirstArgument) {
  // "--server-x" shows that the match is exact, {"run", "--server"} that only the first argument
  // counts, and the empty string that it is treated as a plain argument.
  const struct {
    std::vector<std::string> args;
    bool server;
    bool main;
  } cases[] = {
      {{}, false, true},
      {{"--server"}, true, false},
      {{"--cm"}, false, false},
      {{"--server-x"}, false, false},
      {{"--"}, false, false},
      {{"-"}, false, true},
      {{""}, false, true},
      {{"run", "--server"}, false, true},
      {{"--check-hwcodec-config"}, false, false},
  };
  for (const auto& c : cases) {
    RoleFlags flags = role_flags_for(c.args);
    EXPECT_EQ(flags.runs_as_server, c.server) << ::testing::PrintToString(c.args);
    EXPECT_EQ(flags.runs_as_main, c.main) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace zel::runtime
