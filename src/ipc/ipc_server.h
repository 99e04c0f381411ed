// The service's IPC endpoint: socket file and pid file, the accept loop with
// one task per client, and the peer check.
//
// `start_ipc_server` runs everything on a single-threaded runtime on the
// calling thread and returns only when the endpoint cannot be opened. The
// socket path comes from `config::ipc_path`; the pid file is that path with
// ".pid" appended. SIGINT and SIGTERM end the process after the server has
// removed both files, as far as they are still its own; otherwise they stay
// when the process ends, and the next start deals with them.
#pragma once

#include "transport/asio.h"

#include <boost/asio/local/stream_protocol.hpp>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ipc/ipc_connection.h"

namespace zel::ipc {

using Listener = boost::asio::local::stream_protocol::acceptor;
// The body of one client task; the server keeps no handle of it.
using ClientLoop = std::function<boost::asio::awaitable<void>(IpcConnection, std::string)>;

inline constexpr int kListenBacklog = 1024;
// How long a live other instance has to answer before its endpoint is taken.
inline constexpr std::uint64_t kInstanceCheckMs = 1000;
// Pause after a failed accept, so a full descriptor table cannot spin.
inline constexpr std::uint64_t kAcceptRetryMs = 100;

struct ServerFailure {
  Error error;
  // Another live instance of the program keeps the endpoint: not a fault.
  bool other_instance_serves = false;
};

// The socket file this process bound, told apart from one that another
// instance put at the same path later.
struct OwnEndpoint {
  std::string socket_path;  // empty until the listener is up
  dev_t device = 0;
  ino_t inode = 0;
};

// Removes the socket file when it is still the one bound, and the pid file
// when it still names this process.
void remove_own_endpoint_files(const OwnEndpoint& own);

// Blocks; every served client runs `loop`.
ServerFailure start_ipc_server(std::string_view postfix, ClientLoop loop);

// The pid-file check, the listener (bound under a restrictive umask, then
// opened to every local user), the start line and the pid file (mode 0644,
// never through a symbolic link). On failure logs "Failed to start ipc…".
// `own`, when given, names the bound socket file before the pid file
// announces it (a client may replace the file as soon as it is announced).
boost::asio::awaitable<Result<Listener>> open_ipc_listener(std::string postfix,
                                                           bool& other_instance_serves,
                                                           OwnEndpoint* own = nullptr);

// Accepts forever; each peer that passes `client_allowed` gets a detached
// task, any other is closed unread with one log line naming its uid and
// executable.
boost::asio::awaitable<void> accept_loop(Listener listener, std::string postfix, ClientLoop loop);

// True when the pid file names a live process of our name whose endpoint
// answers within `kInstanceCheckMs`; the caller then keeps the socket file.
boost::asio::awaitable<bool> other_instance_alive(const std::string& socket_path);

// "+123" gives 123; anything but an optional "+" and digits (a line end
// included), or a value beyond 64 bits, gives 0.
std::uint64_t parse_pid(std::string_view text);
void write_pid_file(const std::string& pid_path);

}  // namespace zel::ipc
