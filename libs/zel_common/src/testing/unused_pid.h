// Test helper: a process id that no process can have.
#pragma once

#include <fstream>
#include <string>

namespace zel::testing {

// One above the system's largest pid.
inline std::string unused_pid() {
  std::ifstream in("/proc/sys/kernel/pid_max");
  long long max = 4194304;
  in >> max;
  return std::to_string(max + 1);
}

}  // namespace zel::testing
