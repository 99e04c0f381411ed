// Cost of a core call through the binding, beside a plain call through a
// function pointer measured in the same run; the ratios are printed at the end.
#include "bridge/quorvex_impl.h"
#include "bridge/testing/event_loop.h"
#include "bridge/window_context.h"
#include "ratio_reporter.h"
#include "standin_core.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

using namespace tellmora::bridge;

namespace {

// Times three ways of calling through one shared QuorvexImpl (synchronous without arguments,
// synchronous with a string, asynchronous until its task is ready) against an increment through a
// function pointer. The binding rows fetch the instance from binding() before their loops, so the
// first-use setup is not timed. main names the pointer row as the baseline the others are divided
// by.
struct Binding {
  WindowContext context;
  std::unique_ptr<QuorvexImpl> bind;
  Binding() {
    testing::testApp();
    standin::reset();
    bind = std::make_unique<QuorvexImpl>(context, CoreLibrary::process());
  }
};

Binding& binding() {
  // Never deleted, so the binding is not torn down among the static destructors at exit.
  static Binding* b = new Binding();
  return *b;
}

__attribute__((noinline)) int32_t plainFunction(int32_t x) { return x + 1; }
// volatile forces a fresh load of the pointer for each call, so the compiler can't make it direct
// or inline it.
int32_t (*volatile plainPointer)(int32_t) = &plainFunction;

void BM_PlainFunctionPointer(benchmark::State& state) {
  int32_t x = 0;
  for (auto _ : state) {
    x = plainPointer(x);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_PlainFunctionPointer);

void BM_SyncCallNoArguments(benchmark::State& state) {
  auto& bind = *binding().bind;
  for (auto _ : state) benchmark::DoNotOptimize(bind.getNextTextureKey());
}
BENCHMARK(BM_SyncCallNoArguments);

void BM_SyncCallWithText(benchmark::State& state) {
  auto& bind = *binding().bind;
  const QString key = QStringLiteral("enable-keyboard");
  for (auto _ : state) benchmark::DoNotOptimize(bind.mainGetOptionSync(key));
}
BENCHMARK(BM_SyncCallWithText);

void BM_AsyncRoundTrip(benchmark::State& state) {
  auto& bind = *binding().bind;
  const QString key = QStringLiteral("enable-keyboard");
  for (auto _ : state) {
    // The inbox is drained on this thread until the task is ready, so polling is part of the
    // measured time.
    auto task = bind.mainGetOption(key);
    while (!task.isReady()) bind.inbox().drain();
    benchmark::DoNotOptimize(task.result());
  }
}
BENCHMARK(BM_AsyncRoundTrip);

}  // namespace

int main(int argc, char** argv) {
  return tellmora::bench::runWithRatios(argc, argv, "BM_PlainFunctionPointer",
                                        "ratio to a plain call through a function pointer");
}
