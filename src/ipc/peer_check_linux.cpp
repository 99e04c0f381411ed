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
  auto path = std::filesystem::read_symlink(proc_dir + "/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::filesystem::path> peer_executable(int socket_fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0)
    return std::nullopt;
  return exe_of("/proc/" + std::to_string(cred.pid));
}

std::optional<std::filesystem::path> own_executable() { return exe_of("/proc/self"); }

std::optional<std::string> process_name(std::uint32_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!comm || !std::getline(comm, name)) return std::nullopt;
  return name;
}

bool peer_allowed(int socket_fd) {
  auto peer = peer_executable(socket_fd);
  auto own = own_executable();
  return peer && own && peer->parent_path() == own->parent_path();
}

}  // namespace zel::ipc
