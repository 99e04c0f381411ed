/*
 * Answers questions about processes on Linux through SO_PEERCRED and /proc, reporting what it
 * cannot find out as an empty optional.
 */
#include "ipc/peer_check.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

namespace zel::ipc {

namespace {

std::optional<std::filesystem::path> exe_of(const std::string& proc_dir) {
  std::error_code ec;
  // The error_code overload reports an unreadable link through ec instead of throwing.
  auto path = std::filesystem::read_symlink(proc_dir + "/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

}  // namespace

// When getsockopt fails or fills in another length, both fields stay empty, which client_allowed
// refuses.
PeerCredentials peer_credentials(int socket_fd) {
  PeerCredentials peer;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
    return peer;
  // The kernel records the peer's effective ids when it connected.
  if (cred.uid != static_cast<uid_t>(-1)) peer.uid = cred.uid;
  // Without a positive pid there is no /proc entry to read, so executable stays empty although uid
  // may be set.
  if (cred.pid > 0) peer.executable = exe_of("/proc/" + std::to_string(cred.pid));
  return peer;
}

std::uint32_t own_effective_uid() { return ::geteuid(); }

std::optional<std::filesystem::path> own_executable() { return exe_of("/proc/self"); }

std::optional<std::string> process_name(std::uint32_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!comm || !std::getline(comm, name)) return std::nullopt;
  return name;
}

}  // namespace zel::ipc
