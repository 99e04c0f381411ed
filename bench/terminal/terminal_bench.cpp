// Terminal output at volume: 8 MiB of mixed output (colours, multi-byte
// UTF-8, an 80 x 24 screen that keeps scrolling) in 4 KiB chunks through the
// App's path — each chunk's "terminal_response" text as posted, parsed,
// routed to its model, decoded, written, and the view painted offscreen at
// most once per display frame — beside raw libvterm fed the same bytes, in the same run.
#include "bridge/event_map.h"
#include "bridge/testing/test_window.h"
#include "common/widgets/terminal/terminal_view.h"
#include "models/model.h"
#include "models/terminal_model.h"
#include "ratio_reporter.h"
#include "standin_core.h"

#include <QApplication>
#include <QByteArray>

#include <benchmark/benchmark.h>
#include <vterm.h>

#include <memory>
#include <string>
#include <vector>

using namespace tellmora;

namespace {

constexpr qsizetype kTotal = 8 * 1024 * 1024;
constexpr qsizetype kChunk = 4 * 1024;

QByteArray mixedOutput() {
  static const char* const kColours[] = {"\x1b[31m", "\x1b[1;32m",  "\x1b[34m",
                                         "\x1b[0m",  "\x1b[41;37m", "\x1b[38;5;208m"};
  static const char* const kWords[] = {"build",
                                       "caf\xc3\xa9",
                                       "\xe2\x82\xac"
                                       "12,50",
                                       "\xe2\x9c\x93",
                                       "ok",
                                       "\xe6\x97\xa5\xe6\x9c\xac",
                                       "warning:",
                                       "src/main.cpp"};
  QByteArray out;
  out.reserve(kTotal + 256);
  unsigned n = 1;
  while (out.size() < kTotal) {
    n = n * 1103515245u + 12345u;
    out += kColours[(n >> 8) % 6];
    out += kWords[(n >> 12) % 9];
    out += ' ';
    if ((n >> 16) % 7 == 0) out += "\x1b[0m\r\n";
  }
  out.truncate(kTotal);
  return out;
}

const QByteArray& output() {
  static const QByteArray bytes = mixedOutput();
  return bytes;
}

// The event texts the core posts, one per chunk.
const std::vector<QString>& postedTexts() {
  static const std::vector<QString> texts = [] {
    std::vector<QString> out;
    for (qsizetype at = 0; at < output().size(); at += kChunk) {
      const QByteArray chunk = output().mid(at, kChunk);
      out.push_back(
          QStringLiteral(R"({"name":"terminal_response","terminal_id":1,"type":"data","data":")") +
          QString::fromLatin1(chunk.toBase64()) + QStringLiteral("\"}"));
    }
    return out;
  }();
  return texts;
}

void BM_AppPath(benchmark::State& state) {
  standin::reset();
  auto window = bridge::testing::startWindow(bridge::DesktopType::terminal, {.windowId = 1});
  {
    models::FFI hub(*window);
    auto model = std::make_shared<models::TerminalModel>(hub, 1);
    hub.registerTerminalModel(1, model);
    terminal::TerminalView view(*model->emulator(), model->terminalController);
    view.setFrameClock(&window->clock());  // as the terminal page does
    const QSize cell = view.cellSize();
    view.resize(10 + 80 * cell.width(), 4 + 24 * cell.height());
    view.show();
    QCoreApplication::processEvents();
    const auto& texts = postedTexts();
    for (auto _ : state) {
      for (const QString& text : texts) {
        const auto event = bridge::EventMap::parse(text);
        hub.routeTerminalResponse(*event);
        QCoreApplication::processEvents();  // one turn: damage flushed, a due frame painted
      }
    }
    state.SetBytesProcessed(state.iterations() * output().size());
    state.counters["paints"] = view.paintCount();
    hub.unregisterTerminalModel(1);
  }
  window.reset();
  standin::reset();
}

int noDamage(VTermRect, void*) { return 1; }

void BM_RawLibvterm(benchmark::State& state) {
  for (auto _ : state) {
    VTerm* vt = vterm_new(24, 80);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    VTermScreenCallbacks callbacks{};
    callbacks.damage = &noDamage;
    vterm_screen_set_callbacks(screen, &callbacks, nullptr);
    vterm_screen_reset(screen, 1);
    const QByteArray& bytes = output();
    for (qsizetype at = 0; at < bytes.size(); at += kChunk) {
      vterm_input_write(vt, bytes.constData() + at,
                        static_cast<size_t>(std::min(kChunk, bytes.size() - at)));
      vterm_screen_flush_damage(screen);
    }
    vterm_free(vt);
  }
  state.SetBytesProcessed(state.iterations() * output().size());
}

BENCHMARK(BM_AppPath)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RawLibvterm)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int appArgc = 1;
  char appName[] = "bench_terminal";
  char* appArgv[] = {appName, nullptr};
  QApplication app(appArgc, appArgv);
  tellmora::bench::quietLogs();
  benchmark::Initialize(&argc, argv);
  // Time per run as a multiple of raw libvterm's; throughput is its inverse
  // (the target is a multiple of at most 2, i.e. at least half the throughput).
  tellmora::bench::RatioReporter reporter(
      {{"BM_AppPath/min_time:2.000", "BM_RawLibvterm/min_time:2.000"}},
      "App path against raw libvterm (time per 8 MiB)");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
