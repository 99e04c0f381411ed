/*
 * Looks up the name of the effective user, the one whose rights the process runs with, and returns
 * "unknown" when there is no usable name.
 */
#include "config/user_name.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "config/utf8.h"

namespace zel::config {

std::string effective_user_name() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no limit to report, hence the fixed size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  std::string name;
  // A user without an entry also returns 0, with `found` left null.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_name)
    name = found->pw_name;
  while (!name.empty() && name.back() == '\0') name.pop_back();
  if (name.empty() || !is_valid_utf8(name)) name = "unknown";
  return name;
}

}  // namespace zel::config
