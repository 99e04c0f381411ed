// Helpers for the transport's tests: real peers on 127.0.0.1. A temporary
// directory, a free port, an external program run as a child process of the
// test (and ended with its whole process group), an in-process echo server
// and a scripted server that plays a misbehaving peer. Tests only.
#pragma once

#include "transport/asio.h"
#include "transport/bytes.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zel::transport::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/zel-transport-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made) path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const std::string& text) const {
    const auto p = path_ / name;
    std::ofstream(p) << text;
    return p;
  }

 private:
  std::filesystem::path path_;
};

inline const asio::ip::address& loopback() {
  static const asio::ip::address a = asio::ip::make_address("127.0.0.1");
  return a;
}

// A port of 127.0.0.1 that was free a moment ago, for programs that need
// one on their command line or in their configuration.
inline std::uint16_t free_port() {
  asio::io_context ctx;
  tcp::acceptor a(ctx, {loopback(), 0});
  return a.local_endpoint().port();
}

inline bool accepts_connections(std::uint16_t port) {
  asio::io_context ctx;
  tcp::socket s(ctx);
  boost::system::error_code ec;
  s.connect({loopback(), port}, ec);
  return !ec;
}

// The inode of the socket listening on TCP `port`, or 0.
inline unsigned long listening_inode(std::uint16_t port) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const auto colon = local.find(':');
      if (state != "0A" || colon == std::string::npos) continue;
      if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
      std::string skipped;
      for (int i = 0; i < 5; ++i) fields >> skipped;  // queues, timers, retransmits, uid, timeout
      unsigned long inode = 0;
      fields >> inode;
      return inode;
    }
  }
  return 0;
}

// Whether a process of the group `group` holds the socket `inode`.
inline bool group_holds_socket(pid_t group, unsigned long inode) {
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream stat(proc.path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    // pid (comm) state ppid pgrp ...: the name may hold blanks and parentheses.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    long parent = 0, pgrp = 0;
    if (!(rest >> state >> parent >> pgrp) || pgrp != group) continue;
    std::error_code fd_ec;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fd_ec)) {
      std::error_code link_ec;
      if (std::filesystem::read_symlink(fd.path(), link_ec).string() == wanted) return true;
    }
  }
  return false;
}

// Finds `name` on PATH or in the system directories, or gives "".
inline std::string find_program(const std::string& name) {
  std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
  dirs += ":/usr/sbin:/usr/bin:/sbin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const auto end = dirs.find(':', start);
    const std::string dir =
        dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty()) {
      const auto p = std::filesystem::path(dir) / name;
      if (::access(p.c_str(), X_OK) == 0) return p.string();
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

// An external program started in a process group of its own; destroying the
// object ends that group (the program and every child it forked).
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& output) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      const int null_fd = ::open("/dev/null", O_RDONLY);
      if (null_fd >= 0) ::dup2(null_fd, 0);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    if (pid_ > 0) ::setpgid(pid_, pid_);
  }
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool running() {
    if (pid_ <= 0 || exited_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
    return !exited_;
  }

  // Waits until the program accepts connections on `port` while it runs.
  // The listener must be the program's own: a free port can be taken by
  // another test's server between being picked and being bound.
  bool wait_for_port(std::uint16_t port,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (!running()) return false;
      const unsigned long inode = listening_inode(port);
      if (inode != 0 && group_holds_socket(pid_, inode) && accepts_connections(port))
        return running();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    for (int i = 0; i < 200 && running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(-pid_, SIGKILL);
    if (!exited_) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

// A server on 127.0.0.1 with its own thread; each accepted connection runs
// `serve` on that thread. Derived classes call `start` when built and
// `stop` first thing when destroyed.
class LoopbackServer {
 public:
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  std::uint16_t port() const { return port_; }
  tcp::endpoint endpoint() const { return {loopback(), port_}; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }

 protected:
  LoopbackServer() = default;
  virtual ~LoopbackServer() = default;
  virtual asio::awaitable<void> serve(tcp::socket s) = 0;
  void start() {
    accept();
    thread_ = std::thread([this] { ctx_.run(); });
  }
  void stop() {
    if (!thread_.joinable()) return;
    asio::post(ctx_, [this] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      ctx_.stop();
    });
    thread_.join();
  }
  asio::io_context ctx_;

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket s) {
      if (ec) return;
      ++connections_;
      asio::co_spawn(ctx_, serve(std::move(s)), asio::detached);
      accept();
    });
  }
  tcp::acceptor acceptor_{ctx_, {loopback(), 0}};
  std::uint16_t port_ = acceptor_.local_endpoint().port();
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Accepts any number of connections and sends every byte back.
class EchoServer : public LoopbackServer {
 public:
  EchoServer() { start(); }
  ~EchoServer() override { stop(); }

 private:
  asio::awaitable<void> serve(tcp::socket s) override {
    std::array<std::uint8_t, 4096> buf{};
    boost::system::error_code ec;
    for (;;) {
      const std::size_t n = co_await s.async_read_some(
          asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      co_await asio::async_write(s, asio::buffer(buf.data(), n),
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }
  }
};

// One scripted peer: accepts connections and, on each, plays the turns in
// order: read what the client sends (a whole HTTP header, or whatever one
// read gives), then write the turn's reply. After the last turn the
// connection is closed, echoed or held open until the client leaves.
class ScriptedServer : public LoopbackServer {
 public:
  enum class Read { HttpHeader, Some, Nothing };
  struct Turn {
    Read read = Read::Some;
    Bytes reply;
  };
  enum class After { Close, Echo, Hold };

  ScriptedServer(std::vector<Turn> turns, After after) : turns_(std::move(turns)), after_(after) {
    start();
  }
  ~ScriptedServer() override { stop(); }
  // Turns whose reads have completed, over all connections.
  int reads() const { return reads_; }
  std::string received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  asio::awaitable<void> serve(tcp::socket s) override {
    std::array<char, 4096> buf{};
    std::string pending;
    boost::system::error_code ec;
    auto on_error = [](boost::system::error_code& e) {
      return asio::redirect_error(asio::use_awaitable, e);
    };
    for (const auto& turn : turns_) {
      if (turn.read == Read::HttpHeader) {
        while (pending.find("\r\n\r\n") == std::string::npos) {
          const std::size_t n = co_await s.async_read_some(asio::buffer(buf), on_error(ec));
          if (ec) co_return;
          record({buf.data(), n});
          pending.append(buf.data(), n);
        }
        pending.erase(0, pending.find("\r\n\r\n") + 4);
      } else if (turn.read == Read::Some) {
        const std::size_t n = co_await s.async_read_some(asio::buffer(buf), on_error(ec));
        if (ec) co_return;
        record({buf.data(), n});
      }
      ++reads_;
      if (!turn.reply.empty()) {
        co_await asio::async_write(s, asio::buffer(turn.reply), on_error(ec));
        if (ec) co_return;
      }
    }
    if (after_ == After::Close) co_return;
    if (!pending.empty() && after_ == After::Echo) {
      co_await asio::async_write(s, asio::buffer(pending), on_error(ec));
    }
    for (;;) {
      const std::size_t n = co_await s.async_read_some(asio::buffer(buf), on_error(ec));
      if (ec) co_return;
      if (after_ == After::Echo)
        co_await asio::async_write(s, asio::buffer(buf.data(), n), on_error(ec));
    }
  }

  void record(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    received_.append(bytes);
  }

  std::vector<Turn> turns_;
  After after_;
  std::atomic<int> reads_{0};
  mutable std::mutex mutex_;
  std::string received_;
};

inline Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A test CA and a server certificate it signed for 127.0.0.1 and localhost,
// made once per process with the openssl program; plus a self-signed one.
struct TestCertificates {
  std::filesystem::path ca;           // PEM of the CA
  std::filesystem::path server_cert;  // signed by the CA
  std::filesystem::path server_key;
  std::filesystem::path self_signed_cert;
  std::filesystem::path self_signed_key;
  bool ok = false;

  static const TestCertificates& get() {
    static TestCertificates certs;
    return certs;
  }

 private:
  TestCertificates() {
    const std::string openssl = find_program("openssl");
    if (openssl.empty()) return;
    const auto d = dir_.path();
    dir_.write("san.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    const std::string quiet = " >/dev/null 2>&1";
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string cmds[] = {
        openssl + " req -x509" + key + " -keyout " + (d / "ca.key").string() + " -out " +
            (d / "ca.pem").string() + " -days 3 -subj /CN=Transport-Test-CA" + quiet,
        openssl + " req" + key + " -keyout " + (d / "server.key").string() + " -out " +
            (d / "server.csr").string() + " -subj /CN=localhost" + quiet,
        openssl + " x509 -req -in " + (d / "server.csr").string() + " -CA " +
            (d / "ca.pem").string() + " -CAkey " + (d / "ca.key").string() +
            " -CAcreateserial -days 3 -extfile " + (d / "san.cnf").string() + " -out " +
            (d / "server.pem").string() + quiet,
        openssl + " req -x509" + key + " -keyout " + (d / "self.key").string() + " -out " +
            (d / "self.pem").string() +
            " -days 3 -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1" + quiet,
    };
    for (const auto& c : cmds) {
      if (std::system(c.c_str()) != 0) return;
    }
    ca = d / "ca.pem";
    server_cert = d / "server.pem";
    server_key = d / "server.key";
    self_signed_cert = d / "self.pem";
    self_signed_key = d / "self.key";
    ok = true;
  }
  TempDir dir_;
};

// The Debian interpreter, which has the python3-websockets package.
inline std::string system_python() {
  if (::access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
  return find_program("python3");
}

}  // namespace zel::transport::testing
