// A device pull at its largest: 100 in-memory pages of 100 devices read
// through the page loop, merged by id and given the online states of the
// previous pull, beside the essential work in the same run: the same parsed
// records turned into peer structs, then a std::sort of them by id.
#include "common/zels/paged_fetch.h"
#include "json/reader.h"
#include "models/group_model.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace tellmora;

namespace {

constexpr int kPages = 100;

std::string deviceId(int i) { return std::to_string(1000000000 + i * 7919); }

std::vector<zel::json::Value> pages() {
  std::vector<zel::json::Value> out;
  for (int page = 0; page < kPages; ++page) {
    std::string text = R"({"total":10000,"data":[)";
    for (int i = 0; i < common::kPageSize; ++i) {
      const int n = page * common::kPageSize + i;
      if (i) text += ',';
      text += R"({"id":")" + deviceId(n) + R"(","info":{"username":"user)" + std::to_string(n) +
              R"(","os":"ubuntu / 22.04 / linux","device_name":"host-)" + std::to_string(n) +
              R"("},"user_name":"admin","device_group_name":"Office","note":"","status":1})";
    }
    text += "]}";
    out.push_back(*zel::json::parse(text));
  }
  return out;
}

struct Bench {
  std::vector<zel::json::Value> answers = pages();
  std::vector<std::shared_ptr<models::Peer>> previous;

  Bench() {
    // The previous pull: every other device online.
    previous = merge({});
    for (std::size_t i = 0; i < previous.size(); i += 2) previous[i]->online = true;
  }

  std::vector<std::shared_ptr<models::Peer>> merge(
      const std::vector<std::shared_ptr<models::Peer>>& before) const {
    common::KeyedList<std::shared_ptr<models::Peer>> devices;
    const common::PagedFetch fetch;
    common::PageState state;
    const common::PageRecord take = [&devices](const zel::json::Value& record) {
      return models::takeDevice(record, devices);
    };
    for (const auto& answer : answers) {
      if (!common::takePage(answer, 200, fetch, state, take)) break;
    }
    std::vector<std::shared_ptr<models::Peer>> merged = devices.take();
    models::keepOnlineStates(before, merged);
    return merged;
  }
};

Bench& bench() {
  static auto* b = new Bench();
  return *b;
}

void BM_MergeHundredPagesOfDevices(benchmark::State& state) {
  auto& b = bench();
  std::size_t count = 0;
  bool online = false;
  for (auto _ : state) {
    const auto merged = b.merge(b.previous);
    count = merged.size();
    online = merged.front()->online && !merged[1]->online;
    benchmark::DoNotOptimize(merged.data());
  }
  if (count != b.previous.size() || !online)
    state.SkipWithError("the merge lost devices or their states");
}
BENCHMARK(BM_MergeHundredPagesOfDevices)->Unit(benchmark::kMillisecond);

// The essential work of a pull: each parsed record of the same pages turned
// into a peer struct (its texts converted once, one allocation per peer),
// then one std::sort of those peers by id.
QString textOf(const zel::json::Value& object, std::string_view key) {
  const zel::json::Value* value = object.find(key);
  return value && value->is_string() ? QString::fromStdString(value->as_string()) : QString();
}

void BM_SortTenThousandRecordsById(benchmark::State& state) {
  const auto& answers = bench().answers;
  std::size_t count = 0;
  for (auto _ : state) {
    std::vector<std::shared_ptr<models::Peer>> peers;
    peers.reserve(answers.size() * common::kPageSize);
    for (const auto& answer : answers) {
      for (const auto& record : answer.find("data")->as_array()) {
        auto peer = std::make_shared<models::Peer>();
        peer->id = textOf(record, "id");
        peer->loginName = textOf(record, "user_name");
        peer->deviceGroupName = textOf(record, "device_group_name");
        peer->note = textOf(record, "note");
        const zel::json::Value& info = *record.find("info");
        peer->username = textOf(info, "username");
        peer->hostname = textOf(info, "device_name");
        peer->platform = QStringLiteral("Linux");
        peers.push_back(std::move(peer));
      }
    }
    std::sort(peers.begin(), peers.end(),
              [](const auto& a, const auto& b) { return a->id < b->id; });
    count = peers.size();
    benchmark::DoNotOptimize(peers.data());
  }
  if (count != bench().previous.size()) state.SkipWithError("the baseline lost records");
}
BENCHMARK(BM_SortTenThousandRecordsById)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::runWithRatios(argc, argv,
                              bench::RatioReporter::Pairs{{"BM_MergeHundredPagesOfDevices",
                                                           "BM_SortTenThousandRecordsById"}},
                              "ratio to its plain baseline (target: at most 2x)");
}
