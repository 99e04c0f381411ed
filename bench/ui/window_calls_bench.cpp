// One inter-window call round trip through the stand-in host's window
// controller ("active_session": a JSON argument read by the target's
// handler, a JSON answer read by the caller), beside two bare queued hops of
// the same event loop, measured in the same run and printed as a ratio. The
// controller queues the call and the answer: the goal is at most 2x the two
// bare hops.
#include "json/reader.h"
#include "json/writer.h"
#include "ratio_reporter.h"
#include "window_host.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using tellmora::bridge::Task;
using tellmora::bridge::WindowCalls;

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "bench_window_calls";
  static char* argv[] = {name, nullptr};
  static QCoreApplication instance(argc, argv);
  return instance;
}

template <typename Done>
void runUntil(Done done) {
  while (!done()) QCoreApplication::processEvents();
}

void BM_TwoQueuedHops(benchmark::State& state) {
  app();
  QObject context;
  for (auto _ : state) {
    bool done = false;
    QMetaObject::invokeMethod(
        &context,
        [&] {
          QMetaObject::invokeMethod(
              &context, [&] { done = true; }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    runUntil([&] { return done; });
  }
}

void BM_ActiveSessionRoundTrip(benchmark::State& state) {
  app();
  standin::host::WindowHost host(standin::host::WindowOpener{});
  auto main = host.endpoint(0);
  auto remote = host.endpoint(1);
  // The remote window's answer: whether it has the peer of the argument.
  remote->setMethodHandler(
      [](const QString& method, const QString& argument, int) -> Task<WindowCalls::Answer> {
        const auto peer = zel::json::parse(argument.toStdString());
        const bool has = method == QLatin1String("active_session") && peer && peer->is_string() &&
                         peer->as_string() == "987654321";
        std::string answer;
        zel::json::Writer(answer).boolean(has);
        return tellmora::bridge::readyTask(WindowCalls::Answer(QString::fromStdString(answer)));
      });
  std::string argument;
  zel::json::Writer(argument).string("987654321");
  const QString text = QString::fromStdString(argument);
  for (auto _ : state) {
    auto call = main->call(1, QStringLiteral("active_session"), text);
    runUntil([&] { return call.isReady(); });
    const auto answer = call.result();
    const auto value = zel::json::parse(answer ? answer->toStdString() : std::string());
    if (!value || !value->is_bool() || !value->as_bool())
      state.SkipWithError("the window did not take the peer");
  }
}

BENCHMARK(BM_TwoQueuedHops);
BENCHMARK(BM_ActiveSessionRoundTrip);

}  // namespace

int main(int argc, char** argv) {
  return tellmora::bench::runWithRatios(
      argc, argv, "BM_TwoQueuedHops",
      "active_session round trip against two bare queued hops (goal <= 2x)");
}
