// What the IPC server asks the operating system about processes: the peer
// of a connected Unix socket, executables and process names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zel::ipc {

// Executable of the process at the other end of a connected socket.
std::optional<std::filesystem::path> peer_executable(int socket_fd);
std::optional<std::filesystem::path> own_executable();
// The name the process table gives the process; nothing when it is gone.
std::optional<std::string> process_name(std::uint32_t pid);

// A peer is served only when its executable lies in the directory of ours.
bool peer_allowed(int socket_fd);

}  // namespace zel::ipc
