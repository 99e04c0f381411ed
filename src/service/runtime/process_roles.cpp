/*
 * Derives the role flags from the process's own command line, once, and keeps them for later
 * calls. Separately, it prepares descriptors 0 to 2 and SIGPIPE, which needs no flags.
 */
#include "runtime/process_roles.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace zel::runtime {
namespace {

// Each argument in the file ends with a NUL byte: "zel\0--server\0" gives just "--server". An
// unreadable file gives an empty list, which counts as the main role.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      args.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  if (!args.empty()) args.erase(args.begin());  // the program path
  return args;
}

const RoleFlags& own_flags() {
  static const RoleFlags flags = role_flags_for(own_arguments());
  return flags;
}

}  // namespace

RoleFlags role_flags_for(const std::vector<std::string>& arguments) {
  RoleFlags flags;
  if (arguments.empty()) {
    flags.runs_as_main = true;
    return flags;
  }
  const std::string& first = arguments.front();
  flags.runs_as_server = first == "--server";
  // "--server-x" sets neither flag.
  flags.runs_as_main = !first.starts_with("--");
  return flags;
}

bool RUNS_AS_SERVER() { return own_flags().runs_as_server; }
bool RUNS_AS_MAIN() { return own_flags().runs_as_main; }

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) std::abort();
    // open() takes the lowest free number, which is often `fd` itself; then nothing is left to
    // copy or close.
    if (opened != fd) {
      if (::dup2(opened, fd) < 0) std::abort();
      ::close(opened);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace zel::runtime
