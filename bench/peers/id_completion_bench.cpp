// One keystroke's ID suggestions over 10,000 merged peers (filter and model
// reset of the list under the field) beside a plain std::copy_if substring
// filter of the same records; the paint of the visible rows is its own row.
// The peers come from the stand-in core in one bulk store and reach the
// loader through the recent list. Offscreen, in one run.
#include "bridge/quorvex_impl.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "common/shared_objects.h"
#include "common/widgets/autocomplete/id_completions.h"
#include "models/all_peers_loader.h"
#include "models/model.h"
#include "ratio_reporter.h"
#include "standin_core.h"

#include <QApplication>
#include <QLayout>
#include <QListView>
#include <QPixmap>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

using namespace tellmora;

namespace {

// The fixture stores the peers in the core, lets the loader fetch them through the event loop, and
// keeps a plain copy for the baseline. A keystroke filters the loader's peers and hands the result
// to the completion list. The two filter benchmarks alternate between the same pair of search
// texts, so they face equal work, while the paint benchmark sets one text up front and times only
// the drawing. The application object must exist before the fixture is first used.
constexpr int kPeers = 10000;

standin::StoredPeer storedAt(int i) {
  standin::StoredPeer peer;
  peer.id = std::to_string(1000000000LL + i * 7919LL);
  peer.username = "user" + std::to_string(i);
  // 37 shares no factor with 10,000, so each host number occurs once but out of order: peer 300
  // gets 11100 % 10000, or "Host-1100.office". The capital H makes case folding matter.
  peer.hostname = "Host-" + std::to_string((i * 37) % kPeers) + ".office";
  peer.platform = i % 3 ? "Linux" : "Mac OS";
  peer.alias = i % 4 ? std::string() : "desk " + std::to_string(i);
  return peer;
}

struct PlainPeer {
  std::string id, username, hostname, alias;
};

// Only the field is lowered, so the needle must already be lower case. An empty field never
// matches.
bool containsLower(const std::string& field, const std::string& needle) {
  const auto hit =
      std::search(field.begin(), field.end(), needle.begin(), needle.end(),
                  [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  return hit != field.end();
}

struct Bench {
  std::shared_ptr<bridge::testing::ManualClock> clock =
      std::make_shared<bridge::testing::ManualClock>();
  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<QWidget> root;
  std::unique_ptr<models::AllPeersLoader> loader;
  // Owned by root as its Qt parent, so it is not deleted here.
  common::IdCompletionList* list = nullptr;
  std::vector<PlainPeer> plain;

  Bench() {
    standin::reset();
    std::vector<standin::StoredPeer> peers;
    for (int i = 0; i < kPeers; ++i) {
      peers.push_back(storedAt(i));
      plain.push_back(
          {peers.back().id, peers.back().username, peers.back().hostname, peers.back().alias});
    }
    // The peers must be in the core before the loader asks for them.
    standin::addStoredPeers(peers);
    window = bridge::testing::startWindow(bridge::DesktopType::main, {.clock = clock});
    sharedObjects(*window).registerPermanent<models::FFI>(QString(),
                                                          std::make_shared<models::FFI>(*window));
    loader = std::make_unique<models::AllPeersLoader>(*window);
    // The loader hands over its changes as functions; running each at once applies them without
    // delay.
    loader->init([](const std::function<void()>& change) { change(); });
    auto loading = loader->getAllPeers();
    // Loading completes through the event loop, so this pumps until all peers have arrived and
    // aborts if they do not.
    if (!bridge::testing::pumpUntil(
            [&] { return loader->peers.size() == static_cast<std::size_t>(kPeers); })) {
      std::abort();
    }
    root = std::make_unique<QWidget>();
    root->resize(400, 300);
    list = new common::IdCompletionList(
        *window, [](const models::Peer&) {}, root.get());
    root->show();
  }
  void keystroke(const QString& text) {
    list->showOptions(common::idCompletionOptions(loader->peers, loader->isPeersLoaded, text),
                      false, QPoint(0, 0), 319);
  }
};

Bench& bench() {
  static auto* b = new Bench();
  return *b;
}

void BM_PlainCopyIf(benchmark::State& state) {
  auto& b = bench();
  bool flip = false;
  for (auto _ : state) {
    // Every id begins with 1, so "1" matches all 10,000 peers at the first test, while "12"
    // usually has to look at more fields. Alternating makes each pass produce a different result.
    const std::string needle = flip ? "12" : "1";
    flip = !flip;
    // Holds pointers into b.plain, which does not change after the fixture is built, so no strings
    // are copied.
    std::vector<const PlainPeer*> out;
    for (const auto& p : b.plain) {
      if (containsLower(p.id, needle) || containsLower(p.username, needle) ||
          containsLower(p.hostname, needle) || containsLower(p.alias, needle)) {
        out.push_back(&p);
      }
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PlainCopyIf)->Unit(benchmark::kMillisecond);

void BM_CompletionKeystroke(benchmark::State& state) {
  auto& b = bench();
  bool flip = false;
  for (auto _ : state) {
    b.keystroke(flip ? QStringLiteral("12") : QStringLiteral("1"));
    flip = !flip;
  }
  // Counts the options left by the last pass, so it depends on which of the two texts came last.
  state.counters["options"] = static_cast<double>(b.list->model().options().size());
}
BENCHMARK(BM_CompletionKeystroke)->Unit(benchmark::kMillisecond);

void BM_VisibleRowsPaint(benchmark::State& state) {
  auto& b = bench();
  b.keystroke(QStringLiteral("12"));
  // Layout and pending events are settled first, so the viewport has its final size before it is
  // read below.
  b.list->layout()->activate();
  QApplication::processEvents();
  QWidget* viewport = b.list->view()->viewport();
  state.counters["height"] = viewport->height();
  for (auto _ : state) {
    // A new pixmap is made on each pass, so its allocation is part of the paint time.
    QPixmap target(viewport->size());
    viewport->render(&target);
    benchmark::DoNotOptimize(target);
  }
}
BENCHMARK(BM_VisibleRowsPaint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Must come before the QApplication, which picks its platform plugin when constructed; this one
  // needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // QApplication keeps references to argc and argv, so they are static and outlive main's frame.
  // The real arguments go to the benchmark runner instead.
  static int appArgc = 1;
  static char name[] = "bench_id_completion";
  static char* appArgv[] = {name, nullptr};
  static auto* app = new QApplication(appArgc, appArgv);
  (void)app;
  // Both rows are divided by the same plain filter.
  return bench::runWithRatios(
      argc, argv,
      bench::RatioReporter::Pairs{{"BM_CompletionKeystroke", "BM_PlainCopyIf"},
                                  {"BM_VisibleRowsPaint", "BM_PlainCopyIf"}},
      "ratio to the plain filter (target: at most 2x; paint row for reference)");
}
