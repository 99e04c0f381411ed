// Encode and decode of a typical mix of service requests and replies, beside
// a plain nlohmann-json parse of the same texts (which builds a tree the
// codec does not need). Prints decode speed as a ratio of that parse.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ipc/data_codec.h"

namespace {

using namespace zel::ipc;

std::vector<Data> request_mix() {
  TextMap options;
  for (int i = 0; i < 12; ++i) options["option-key-" + std::to_string(i)] = i % 2 ? "Y" : "N";
  options["custom-rendezvous-server"] = "rs.example.invalid:21116";
  return {
      data::Options{},
      data::Options{options},
      data::Config{{"id", std::nullopt}},
      data::Config{{"permanent-password", "s3cr\"t"}},
      data::ClickTime{0},
      data::OnlineStatus{std::pair{std::int64_t{123456}, true}},
      data::SystemInfo{"log_path: /home/u/Library/Logs/Tellmora, config: /home/u/x.toml, username: u"},
      data::NatType{1},
      data::Close{},
      data::ConfirmedKey{std::pair{Bytes(64, 7), Bytes(32, 9)}},
      data::FS{fs::ReadDir{"/home/user/Documents", false}},
      data::Mouse{mouse::MoveTo{{640, 480}}},
  };
}

std::vector<std::string> texts() {
  std::vector<std::string> out;
  for (const Data& d : request_mix()) out.push_back(encode_data(d));
  return out;
}

void BM_Encode(benchmark::State& state) {
  auto mix = request_mix();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const Data& d : mix) {
      std::string text = encode_data(d);
      bytes += text.size();
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_Encode);

void BM_Decode(benchmark::State& state) {
  auto mix = texts();
  for (auto _ : state) {
    for (const std::string& t : mix) {
      auto d = decode_data(t);
      benchmark::DoNotOptimize(d);
    }
  }
}
BENCHMARK(BM_Decode);

void BM_NlohmannParse(benchmark::State& state) {
  auto mix = texts();
  for (auto _ : state) {
    for (const std::string& t : mix) {
      auto j = nlohmann::json::parse(t);
      benchmark::DoNotOptimize(j);
    }
  }
}
BENCHMARK(BM_NlohmannParse);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  double time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double decode = reporter.time("BM_Decode");
  double parse = reporter.time("BM_NlohmannParse");
  if (decode > 0 && parse > 0)
    std::printf("decode speed / nlohmann-json parse speed: %.2f (target >= 1.0, never below 0.5)\n",
                parse / decode);
  benchmark::Shutdown();
  return 0;
}
