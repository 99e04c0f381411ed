/*
 * Admits a socket peer by comparing the parent directories of two executables, with an added
 * user-id test for clients.
 */
#include "ipc/peer_check.h"

namespace zel::ipc {

bool executable_beside(const PeerCredentials& peer,
                       const std::optional<std::filesystem::path>& own) {
  // Two unknown paths do not match; known parents are compared as path text.
  return peer.executable && own && peer.executable->parent_path() == own->parent_path();
}

bool peer_allowed(int socket_fd) {
  return executable_beside(peer_credentials(socket_fd), own_executable());
}

bool client_allowed(const PeerCredentials& peer, std::uint32_t own_uid,
                    const std::optional<std::filesystem::path>& own_exe) {
  // With own_uid 1000, peers 0 and 1000 go on to the directory rule and 1001 is refused.
  if (!peer.uid || (*peer.uid != 0 && *peer.uid != own_uid)) return false;
  return executable_beside(peer, own_exe);
}

}  // namespace zel::ipc
