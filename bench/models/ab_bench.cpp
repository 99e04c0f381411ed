// The address-book side at its largest, each beside a plain baseline of the
// same run: the merge of 10,000 peers over every source (books, devices,
// discovered, recent) against a std::sort of those records by id, and the
// read and the write of a 10,000-peer legacy document against a plain
// zel::json parse and write of its text.
#include "bridge/testing/test_window.h"
#include "common/shared_objects.h"
#include "json/reader.h"
#include "json/writer.h"
#include "models/all_peers_loader.h"
#include "models/model.h"
#include "ratio_reporter.h"
#include "standin_core.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace tellmora;

namespace {

// Six benchmarks share one fixture, built on first use and outside the timed loops. It spreads the
// same numbered peers over every source the loader merges, and also puts all of them in a legacy
// book whose serialized text feeds the read and write benchmarks. Three benchmarks run the model
// code and three do the plain counterpart on the same data. main() pairs them by name so that the
// reporter can print each ratio.
constexpr int kPeers = 10000;

// Depends only on i, so every caller gets an equal record for the same number. Ids run from
// 1000000000 to 1079182081, which fits an int, and all have ten digits, so text order is number
// order. Every fourth peer has an alias.
models::Peer peerNumber(int i) {
  const QString n = QString::number(i);
  return models::Peer{.id = QString::number(1000000000 + i * 7919),
                      .hash = QStringLiteral("a1b2c3d4e5f60718293a4b5c6d7e8f90"),
                      .username = QStringLiteral("user") + n,
                      .hostname = QStringLiteral("host-") + n,
                      .platform = QStringLiteral("Linux"),
                      .alias = i % 4 ? QString() : QStringLiteral("desk ") + n,
                      .tags = {QStringLiteral("work")}};
}

// Covers from up to but not including to, and allocates new peers on each call, so no two sources
// share an object.
std::vector<std::shared_ptr<models::Peer>> range(int from, int to) {
  std::vector<std::shared_ptr<models::Peer>> out;
  for (int i = from; i < to; ++i) out.push_back(std::make_shared<models::Peer>(peerNumber(i)));
  return out;
}

// The peer array is first written to text and then placed as a string inside the event, so it is
// JSON within JSON and its quotes are escaped a second time.
std::string eventText(const char* name, const std::vector<std::shared_ptr<models::Peer>>& list) {
  zel::json::Value::Array peers;
  for (const auto& peer : list) peers.push_back(peer->toJson());
  std::string peersText;
  zel::json::Writer(peersText).value(zel::json::Value::array(std::move(peers)));
  std::string text;
  zel::json::Writer(text).value(zel::json::Value::object(
      {{"name", zel::json::Value::string(name)}, {"peers", zel::json::Value::string(peersText)}}));
  return text;
}

struct Bench {
  std::unique_ptr<bridge::WindowContext> window;
  std::shared_ptr<models::FFI> hub;
  std::unique_ptr<models::AllPeersLoader> loader;
  std::unique_ptr<models::LegacyAb> legacy;
  std::vector<models::Peer> records;
  std::string document;

  Bench() {
    bridge::testing::testApp();
    standin::reset();
    window = bridge::testing::startWindow(bridge::DesktopType::main);
    hub = std::make_shared<models::FFI>(*window);
    // The hub is registered with the window before the loader is created, since the loader is
    // handed nothing but the window.
    sharedObjects(*window).registerPermanent<models::FFI>(QString(), hub);
    // 5,000 in two books, 2,000 devices, 1,000 discovered, 2,000 recent.
    common::AbProfile profile;
    profile.name = QStringLiteral("Team");
    auto mine = std::make_shared<models::Ab>(*window, *hub->abModel, common::AbProfile{}, true);
    auto team = std::make_shared<models::Ab>(*window, *hub->abModel, profile, false);
    // The ranges meet without overlapping: 0-3000, 3000-5000, 5000-7000, 7000-8000 and 8000-10000.
    // With no duplicate ids, the merge must yield exactly kPeers, which its benchmark checks.
    mine->peers->set(range(0, 3000));
    team->peers->set(range(3000, 5000));
    hub->abModel->addressBooks.set({mine, team});
    hub->groupModel->peers->set(range(5000, 7000));
    handle(eventText("load_lan_peers", range(7000, 8000)));
    handle(eventText("load_recent_peers", range(8000, kPeers)));
    loader = std::make_unique<models::AllPeersLoader>(*window);
    for (int i = 0; i < kPeers; ++i) records.push_back(peerNumber(i));

    legacy = std::make_unique<models::LegacyAb>(*window, *hub->abModel);
    legacy->tags.set({QStringLiteral("work")});
    legacy->peers->set(range(0, kPeers));
    // Taken after the tags and peers are set, so the text holds the full book.
    document = legacy->serialize();
  }

  // An event must be handled before tryHandle() returns. Anything else aborts, because a
  // half-filled fixture would give times for less work.
  void handle(const std::string& text) {
    auto handled =
        window->platformFfi().tryHandle(*bridge::EventMap::parse(QString::fromStdString(text)));
    if (!handled.isReady() || !handled.result()) std::abort();
  }
};

Bench& bench() {
  // Never deleted, so no window or model is torn down during program exit.
  static auto* b = new Bench();
  return *b;
}

void BM_MergeAllSources(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) b.loader->merge();
  if (b.loader->peers.size() != static_cast<std::size_t>(kPeers))
    state.SkipWithError("the merge lost peers");
}
BENCHMARK(BM_MergeAllSources)->Unit(benchmark::kMillisecond);

void BM_SortRecordsById(benchmark::State& state) {
  const auto& records = bench().records;
  for (auto _ : state) {
    // std::sort works in place, so each pass needs its own unsorted copy, and the time of that
    // copy counts.
    std::vector<models::Peer> sorted = records;
    std::sort(sorted.begin(), sorted.end(),
              [](const models::Peer& a, const models::Peer& c) { return a.id < c.id; });
    benchmark::DoNotOptimize(sorted.data());
  }
}
BENCHMARK(BM_SortRecordsById)->Unit(benchmark::kMillisecond);

void BM_ReadLegacyDocument(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) {
    // The parse is timed together with deserialize(), so the ratio to the plain parse shows what
    // filling the model adds.
    const auto parsed = zel::json::parse(b.document);
    b.legacy->deserialize(*parsed);
  }
  if (b.legacy->peers->value().size() != static_cast<std::size_t>(kPeers))
    state.SkipWithError("the read lost peers");
}
BENCHMARK(BM_ReadLegacyDocument)->Unit(benchmark::kMillisecond);

void BM_PlainParseOfTheDocument(benchmark::State& state) {
  const auto& document = bench().document;
  for (auto _ : state) {
    auto parsed = zel::json::parse(document);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_PlainParseOfTheDocument)->Unit(benchmark::kMillisecond);

void BM_WriteLegacyDocument(benchmark::State& state) {
  auto& b = bench();
  // Each pass builds and frees its own string, as the plain write does, so both sides pay for the
  // buffer's growth.
  for (auto _ : state) {
    std::string text = b.legacy->serialize();
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_WriteLegacyDocument)->Unit(benchmark::kMillisecond);

void BM_PlainWriteOfTheDocument(benchmark::State& state) {
  // Parsed once outside the loop, so only the writing is timed.
  const auto parsed = *zel::json::parse(bench().document);
  for (auto _ : state) {
    std::string text;
    zel::json::Writer(text).value(parsed);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_PlainWriteOfTheDocument)->Unit(benchmark::kMillisecond);

}  // namespace

// Each pair names the measured benchmark first and its baseline second; the strings must match the
// function names.
int main(int argc, char** argv) {
  return bench::runWithRatios(
      argc, argv,
      bench::RatioReporter::Pairs{{"BM_MergeAllSources", "BM_SortRecordsById"},
                                  {"BM_ReadLegacyDocument", "BM_PlainParseOfTheDocument"},
                                  {"BM_WriteLegacyDocument", "BM_PlainWriteOfTheDocument"}},
      "ratio to its plain baseline (target: at most 2x)");
}
