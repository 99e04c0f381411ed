#include "config/user_name.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace zel::config {

std::string effective_user_name() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_name)
    return "unknown";
  return found->pw_name;
}

}  // namespace zel::config
