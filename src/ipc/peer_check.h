// What the IPC server asks the operating system about processes: the peer
// of a connected Unix socket, executables and process names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zel::ipc {

// What the system says about the process at the other end of a connected
// socket; a field it would not give stays empty.
struct PeerCredentials {
  std::optional<std::uint32_t> uid;  // effective user id
  std::optional<std::filesystem::path> executable;
};

PeerCredentials peer_credentials(int socket_fd);
std::uint32_t own_effective_uid();
std::optional<std::filesystem::path> own_executable();
// The name the process table gives the process; nothing when it is gone.
std::optional<std::string> process_name(std::uint32_t pid);

// The executable rule: the peer's executable lies in the directory of ours.
bool executable_beside(const PeerCredentials& peer,
                       const std::optional<std::filesystem::path>& own);
// A peer of ours in the executable's sense: the check a client applies to
// the endpoint it dialled (which may belong to another user's process).
bool peer_allowed(int socket_fd);

// The server's rule for its clients: the executable rule, and the peer runs
// as root or as our own effective user, since the endpoint hands out secrets.
// Anything the system would not tell refuses.
bool client_allowed(const PeerCredentials& peer, std::uint32_t own_uid,
                    const std::optional<std::filesystem::path>& own_exe);

}  // namespace zel::ipc
