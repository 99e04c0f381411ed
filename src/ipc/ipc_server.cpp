#define ZEL_LOG_TARGET "zel_ipc"
#include "ipc/ipc_server.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <optional>

#include "config/config_paths.h"
#include "config/utf8.h"
#include "ipc/peer_check.h"
#include "log/log.h"

namespace zel::ipc {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

std::string read_small_file(const std::string& path, bool& opened) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  opened = fd >= 0;
  if (fd < 0) return text;
  char buf[256];
  // A pid has at most 20 digits; more text cannot parse anyway.
  while (text.size() < 4096) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;  // a read error keeps what was read so far
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Opens the socket file to everybody once it is certain to be our socket
// (the directory is sticky, so nobody else can replace it afterwards).
void open_socket_mode(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return;
  (void)::chmod(path.c_str(), 0777);
}

// Names only what the system told about the peer: nothing it sent is read yet.
bool serve_peer(int fd) {
  const PeerCredentials peer = peer_credentials(fd);
  if (client_allowed(peer, own_effective_uid(), own_executable())) return true;
  ZLOG_WARN(
      "Refused IPC client: uid {}, executable {}",
      peer.uid ? std::to_string(*peer.uid) : std::string("unknown"),
      peer.executable ? fmt::format("{:?}", peer.executable->string()) : std::string("unknown"));
  return false;
}

std::string os_error_text(const error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace

std::uint64_t parse_pid(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return 0;
  return value;
}

void write_pid_file(const std::string& pid_path) {
  int fd = ::open(pid_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)::fchmod(fd, 0644);
  std::string pid = std::to_string(::getpid());
  (void)!::write(fd, pid.data(), pid.size());
  ::close(fd);
}

asio::awaitable<bool> other_instance_alive(const std::string& socket_path) {
  bool opened = false;
  std::string text = read_small_file(socket_path + ".pid", opened);
  if (!opened) co_return false;
  if (!config::is_valid_utf8(text)) text.clear();
  std::uint64_t pid = parse_pid(text);
  if (pid == 0) co_return false;
  auto other = process_name(static_cast<std::uint32_t>(pid & 0xFFFFFFFFu));
  auto self = process_name(static_cast<std::uint32_t>(::getpid()));
  if (!other || !self || *other != *self) co_return false;
  // Nothing is sent: the other instance sees its test client close at once.
  auto probe = co_await connect_path(kInstanceCheckMs, socket_path);
  co_return probe.ok();
}

namespace {

// The socket file just bound at `path`; empty when it is not a socket.
OwnEndpoint own_endpoint(const std::string& path) {
  OwnEndpoint own;
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return own;
  own.socket_path = path;
  own.device = st.st_dev;
  own.inode = st.st_ino;
  return own;
}

}  // namespace

asio::awaitable<Result<Listener>> open_ipc_listener(std::string postfix,
                                                    bool& other_instance_serves, OwnEndpoint* own) {
  other_instance_serves = false;
  auto ex = co_await asio::this_coro::executor;
  const std::string path = config::ipc_path(postfix);
  auto failed = [&](Error error) -> Result<Listener> {
    ZLOG_ERROR("Failed to start ipc{} server at path {}: {}", postfix, path, error.message);
    return error;
  };
  if (path.empty()) co_return failed(Error::other("the socket path is not valid UTF-8"));

  if (co_await other_instance_alive(path))
    other_instance_serves = true;
  else
    (void)::unlink(path.c_str());

  if (auto bad = check_socket_path(path)) co_return failed(*bad);
  Listener listener(ex);
  error_code ec;
  listener.open(asio::local::stream_protocol(), ec);
  if (!ec) {
    // Start-up is single-threaded here: the socket file is born closed to
    // others and opened once it is known to be ours.
    mode_t old = ::umask(0077);
    listener.bind(asio::local::stream_protocol::endpoint(path), ec);
    ::umask(old);
  }
  if (!ec) listener.listen(kListenBacklog, ec);
  if (ec) co_return failed(Error::io(ec));

  ZLOG_INFO("Started ipc{} server at path: {}", postfix, path);
  if (own) *own = own_endpoint(path);
  open_socket_mode(path);
  write_pid_file(path + ".pid");
  other_instance_serves = false;
  co_return std::move(listener);
}

asio::awaitable<void> accept_loop(Listener listener, std::string postfix, ClientLoop loop) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    error_code ec;
    UnixSocket socket =
        co_await listener.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      ZLOG_ERROR("Couldn't get client: {}", os_error_text(ec));
      co_await wait_ms(kAcceptRetryMs);
      continue;
    }
    if (!serve_peer(socket.native_handle())) continue;  // closed unread
    asio::co_spawn(ex, loop(IpcConnection(std::move(socket)), postfix), asio::detached);
  }
}

void remove_own_endpoint_files(const OwnEndpoint& own) {
  if (own.socket_path.empty()) return;
  struct stat st {};
  // An instance that took the path over has bound a socket of its own there.
  if (::lstat(own.socket_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
      st.st_dev == own.device && st.st_ino == own.inode)
    (void)::unlink(own.socket_path.c_str());
  const std::string pid_path = own.socket_path + ".pid";
  bool opened = false;
  if (read_small_file(pid_path, opened) == std::to_string(::getpid()))
    (void)::unlink(pid_path.c_str());
}

namespace {

// A free function, not a capturing lambda: the coroutine frame must own its
// arguments, and a lambda's captures die with the closure.
asio::awaitable<void> open_and_serve(std::string postfix, ClientLoop loop,
                                     std::optional<ServerFailure>* failure, OwnEndpoint* own,
                                     asio::signal_set* stop_signals) {
  bool other = false;
  auto listener = co_await open_ipc_listener(postfix, other, own);
  if (!listener) {
    *failure = ServerFailure{listener.error(), other};
    stop_signals->cancel();  // nothing left to wait for
    co_return;
  }
  co_await accept_loop(std::move(*listener), postfix, std::move(loop));
}

// A signal that was ignored when the process started (as in a shell's
// background job) stays ignored.
bool ignored_from_start(int sig) {
  struct sigaction current {};
  return ::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// Ends the process the way the signal would have, once the endpoint's files
// are gone; nothing unwinds, as worker threads may still use the runtime.
void end_on_stop_signal(asio::signal_set& signals, const OwnEndpoint& own) {
  signals.async_wait([&own](const error_code& ec, int sig) {
    if (ec) return;
    ZLOG_INFO("Stopping on signal {}", sig);
    remove_own_endpoint_files(own);
    zel::log::flush_all();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    std::_Exit(128 + sig);
  });
}

}  // namespace

ServerFailure start_ipc_server(std::string_view postfix, ClientLoop loop) {
  asio::io_context io(1);
  std::optional<ServerFailure> failure;
  OwnEndpoint own;
  asio::signal_set stop_signals(io);
  for (int sig : {SIGINT, SIGTERM})
    if (!ignored_from_start(sig)) stop_signals.add(sig);
  end_on_stop_signal(stop_signals, own);
  asio::co_spawn(
      io, open_and_serve(std::string(postfix), std::move(loop), &failure, &own, &stop_signals),
      asio::detached);
  io.run();
  return failure.value_or(ServerFailure{Error::other("the IPC server stopped"), false});
}

}  // namespace zel::ipc
