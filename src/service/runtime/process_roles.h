// Process roles from the first command-line argument, and the process set-up
// that runs before anything else.
#pragma once

#include <string>
#include <vector>

namespace zel::runtime {

struct RoleFlags {
  bool runs_as_server = false;  // first argument is exactly "--server"
  bool runs_as_main = false;    // no first argument, or one not starting with "--"
};

// Flags for an argument list without the program path.
RoleFlags role_flags_for(const std::vector<std::string>& arguments);

// Read from the process's own arguments at first call; fixed afterwards.
bool RUNS_AS_SERVER();
bool RUNS_AS_MAIN();

// Reopens closed standard streams on /dev/null (aborts if even that fails)
// and ignores SIGPIPE, so a write to a vanished peer is an error, not death.
void prepare_process();

}  // namespace zel::runtime
