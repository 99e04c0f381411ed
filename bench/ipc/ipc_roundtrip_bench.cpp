// Round trips of `Options` get through the real service, beside a bare
// framed echo over the same kind of socket in the same run. Prints the
// service's throughput as a share of the echo's and the p99 latency of each.
//
// Runs from the service's build directory: the service serves only programs
// that live beside it.
#include "transport/asio.h"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/config_paths.h"
#include "ipc/app_name_seam.h"
#include "ipc/data_codec.h"
#include "ipc/ipc_connection.h"
#include "ipc/peer_check.h"
#include "transport/bytes_codec.h"

// Both benchmarks go through measure(), which connects, sends one request at a time, waits for its
// reply and records how long that took. One talks to a service child started on first use and kept
// until exit; the other talks to a forked child that answers from a frame built in advance. The
// echo benchmark first asks the service for its reply text, so it normally runs after the service
// has been started. ShareReporter keeps one time per benchmark and prints the ratio once both are
// known.
extern char** environ;

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using zel::ipc::Data;
using zel::ipc::IpcConnection;

// The service under test, started once for the whole run.
struct ServiceProcess {
  // Stays at -1 unless the spawn succeeds; the destructor and the service benchmark both test for
  // a positive value.
  pid_t pid = -1;
  fs::path home;
  std::string app;

  // The application name and home directory carry this process's pid, so concurrent runs stay
  // apart: pid 4242 gives TellmoraBench4242. The same name is set here and passed to the child in
  // its environment.
  ServiceProcess() {
    app = "TellmoraBench" + std::to_string(::getpid());
    home = fs::temp_directory_path() / app;
    fs::create_directories(home);
    zel::config::set_app_name(app);
    const std::string bin = (zel::ipc::own_executable()->parent_path() / "service").string();
    // These entries are the child's whole environment; nothing is inherited from the parent. The
    // vector must be complete before envp is filled, because envp points into its strings.
    std::vector<std::string> vars = {"HOME=" + home.string(),
                                     std::string(zel::ipc::kTestAppNameEnv) + "=" + app,
                                     "TELLMORA_LOG=error", "ZEL_STUN_SERVERS=[::1]:9"};
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(bin.c_str()), nullptr};
    if (::posix_spawn(&pid, bin.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid = -1;
    const std::string pid_file = zel::config::ipc_path("_service") + ".pid";
    // Polls for the pid file for at most 500 x 10 ms, about 5 seconds. Running out of time raises
    // no error here; it shows up later as a failed connect.
    for (int i = 0; i < 500 && !fs::exists(pid_file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~ServiceProcess() {
    // kill() with -1 would signal every process this user may signal, so the guard matters.
    // waitpid() then reaps the child.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    // The error_code overloads keep a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::remove_all(fs::path(zel::config::ipc_path("_service")).parent_path(), ec);
  }
};

ServiceProcess& service() {
  static ServiceProcess s;
  return s;
}

// A child process answering every frame with one fixed payload.
struct EchoProcess {
  pid_t pid = -1;
  std::string path;

  explicit EchoProcess(std::string reply) {
    path = fs::temp_directory_path() / ("tellmora_echo_" + std::to_string(::getpid()));
    ::unlink(path.c_str());
    // The socket is bound and listening before the fork, so a client can connect at once and wait
    // in the backlog until the child accepts.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 16);
    pid = ::fork();
    // The child must never return from here, or it would carry on running the benchmark program as
    // a second copy.
    if (pid == 0) serve(listener, reply);
    ::close(listener);
  }
  ~EchoProcess() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ::unlink(path.c_str());
  }

  // The answer is encoded once up front, so each request costs the child only a decode and a
  // write. The loop has no exit of its own; the parent's SIGKILL ends it.
  [[noreturn]] static void serve(int listener, const std::string& reply) {
    zel::transport::ByteBuffer answer;
    zel::transport::BytesCodec encoder;
    (void)encoder.encode(
        std::span(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()), answer);
    for (;;) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      // A fresh decoder and buffer per client, so a partial frame left by one connection cannot
      // reach the next.
      zel::transport::BytesCodec decoder;
      zel::transport::ByteBuffer in(8192);
      std::uint8_t chunk[8192];
      for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        in.append(std::span(chunk, static_cast<std::size_t>(n)));
        // One read may bring several frames or only part of one, so this drains the complete ones
        // before reading again.
        for (;;) {
          auto frame = decoder.decode(in);
          if (!frame || !*frame) break;
          if (::write(fd, answer.data(), answer.size()) < 0) break;
        }
      }
      ::close(fd);
    }
  }
};

// Round trips until the benchmark has enough, each timed for the p99.
asio::awaitable<void> round_trips(benchmark::State& state, IpcConnection connection,
                                  const Data& request, std::vector<double>& micros) {
  while (state.KeepRunning()) {
    const auto start = std::chrono::steady_clock::now();
    auto sent = co_await connection.send_data(request);
    auto reply = co_await connection.next_data();
    if (!sent || !reply) {
      state.SkipWithError("round trip failed");
      break;
    }
    // The sample ends before push_back runs, so growing the vector is not in the p99, though it
    // still counts in the benchmark's total time.
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
}

// Sorts the samples in place. With 1000 samples the index is 990, and with one sample it is 0, so
// it stays inside the vector.
void report_p99(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.SetItemsProcessed(static_cast<std::int64_t>(micros.size()));
}

const Data kRequest = zel::ipc::data::Options{};

// Round trips on one connection: to the service's endpoint, or to `path`.
void measure(benchmark::State& state, const std::string& path) {
  // The coroutine holds references to these locals, which is sound because io.run() returns only
  // after the coroutine has finished.
  asio::io_context io;
  std::vector<double> micros;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Two awaits in one conditional expression miscompile with GCC 12.
        zel::ipc::Result<IpcConnection> connection = zel::transport::Error::other("not connected");
        if (path.empty())
          connection = co_await zel::ipc::connect_with_timeout(5000, "_service");
        else
          connection = co_await zel::ipc::connect_path(5000, path);
        // Leaving here keeps micros empty, so report_p99() adds no counter to a skipped run.
        if (!connection) {
          state.SkipWithError(connection.error().message.c_str());
          co_return;
        }
        co_await round_trips(state, std::move(*connection), kRequest, micros);
      },
      asio::detached);
  io.run();
  report_p99(state, micros);
}

void BM_OptionsGetThroughService(benchmark::State& state) {
  // The first call starts the service, before the timing loop begins.
  if (service().pid <= 0) {
    state.SkipWithError("service did not start");
    return;
  }
  measure(state, "");
}
// The work happens partly in another process, which this process's CPU time would miss, so wall
// time is used.
BENCHMARK(BM_OptionsGetThroughService)->UseRealTime();

void BM_BareFramedEcho(benchmark::State& state) {
  // The echo answers with the service's own reply text, so both move the same bytes.
  std::string reply;
  {
    // This context and its connection are gone before EchoProcess forks, so the child inherits no
    // copy of that socket.
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto connection = co_await zel::ipc::connect_with_timeout(5000, "_service");
          if (!connection) co_return;
          (void)co_await connection->send_data(kRequest);
          auto answer = co_await connection->next_data();
          if (answer && *answer) reply = zel::ipc::encode_data(**answer);
        },
        asio::detached);
    io.run();
  }
  // The short fixed text stands in when the service could not be reached or gave no reply.
  EchoProcess echo(reply.empty() ? std::string(R"({"t":"Options","c":{}})") : reply);
  measure(state, echo.path);
}
BENCHMARK(BM_BareFramedEcho)->UseRealTime();

class ShareReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions the median speaks for the benchmark; else its one run.
    for (const auto& run : runs) {
      // function_name leaves out suffixes such as "/real_time", so it equals the plain names
      // looked up in Finalize().
      const std::string& name = run.run_name.function_name;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      // A skipped run has no iterations and would divide by zero. Once a median is stored, single
      // runs no longer replace it.
      if (run.iterations <= 0 || (!median && has_median_.count(name))) continue;
      if (median) has_median_.insert(name);
      seconds_[name] = run.real_accumulated_time / static_cast<double>(run.iterations);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto service_it = seconds_.find("BM_OptionsGetThroughService");
    const auto echo_it = seconds_.find("BM_BareFramedEcho");
    // A benchmark filter can leave either side out, and then no share is printed.
    if (service_it == seconds_.end() || echo_it == seconds_.end() || service_it->second <= 0)
      return;
    // The stored values are seconds per round trip, so the throughput share is the inverse ratio:
    // 20 us for the echo and 25 us for the service give 80%.
    std::printf(
        "\nOptions get through the service: %.0f%% of the bare framed echo's round trips "
        "per second (target: at least 70%%)\n",
        100.0 * echo_it->second / service_it->second);
  }

 private:
  std::map<std::string, double> seconds_;
  std::set<std::string> has_median_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ShareReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
