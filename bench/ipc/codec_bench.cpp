// Encode and decode of a typical mix of service requests and replies, beside
// a plain nlohmann-json parse of the same texts (which builds a tree the
// codec does not need). Prints decode speed as a ratio of that parse.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ipc/data_codec.h"

namespace {

using namespace zel::ipc;

// Encodes a fixed mix of messages, decodes the resulting texts, and parses those same texts with
// nlohmann-json. The sample functions feed request_mix, and texts() runs it through encode_data,
// so both readers get identical input. The reporter collects times per benchmark function while
// the library runs, and main afterwards prints parse time over decode time, which is above 1 when
// the codec is the faster.
zel::config::Config sample_config() {
  zel::config::Config c;
  c.id = "123456789";
  c.enc_id = "00V2Fbc2VjcmV0LWlk";
  c.password = "permanent-pass";
  c.salt = "a1b2c3";
  c.key_pair.secret_key = Bytes(64, 200);
  c.key_pair.public_key = Bytes(32, 17);
  c.key_confirmed = true;
  c.keys_confirmed = {{"rs.example.invalid", true}};
  return c;
}

zel::config::Config2 sample_config2(const TextMap& options) {
  zel::config::Config2 c;
  c.rendezvous_server = "rs.example.invalid:21116";
  c.nat_type = 1;
  c.serial = 3;
  c.trusted_devices = "00dHJ1c3RlZC1kZXZpY2VzLWluLXN0b3JlZC1mb3Jt";
  c.socks = zel::config::Socks5Server{"socks5://127.0.0.1:1080", "user", "pass"};
  c.options.insert(options.begin(), options.end());
  return c;
}

// Some types appear both empty and filled, such as SyncConfig and Options, so short and long
// messages are both covered. The quote inside one password value makes the encoder escape a
// character. The list is built anew on each call, so the benchmarks fetch it before their timed
// loops.
std::vector<Data> request_mix() {
  TextMap options;
  // Even keys get "N" and odd ones "Y"; with the server entry added below, the map holds 13
  // options.
  for (int i = 0; i < 12; ++i) options["option-key-" + std::to_string(i)] = i % 2 ? "Y" : "N";
  options["custom-rendezvous-server"] = "rs.example.invalid:21116";
  return {
      data::SyncConfig{},
      data::SyncConfig{std::pair{sample_config(), sample_config2(options)}},
      data::Socks{zel::config::Socks5Server{"socks5://127.0.0.1:1080", "user", "pass"}},
      data::Options{},
      data::Options{options},
      data::Config{{"id", std::nullopt}},
      data::Config{{"permanent-password", "s3cr\"t"}},
      data::ClickTime{0},
      data::OnlineStatus{std::pair{std::int64_t{123456}, true}},
      data::SystemInfo{
          "log_path: /home/u/Library/Logs/Tellmora, config: /home/u/x.toml, username: u"},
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
      // Summed over all iterations, so the total goes to SetBytesProcessed as it is, without
      // multiplying by the iteration count.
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
      // The decoded value is destroyed at the end of each pass, so freeing it counts too, just as
      // freeing the tree does in the parse row.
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
      // parse throws on malformed input, so this row relies on encode_data producing valid JSON
      // for every message in the mix.
      auto j = nlohmann::json::parse(t);
      benchmark::DoNotOptimize(j);
    }
  }
}
BENCHMARK(BM_NlohmannParse);

// Keeps the time of every repetition, so the ratio uses medians and one
// disturbed repetition does not decide it.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // With repetitions the library reports single runs as well as aggregates such as mean and
      // median. Single runs are collected, the median aggregate is kept apart, and other
      // aggregates are ignored, as they would distort the list of times.
      if (run.run_type == Run::RT_Iteration)
        times_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
      else if (run.aggregate_name == "median")
        medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Prefers the library's own median and otherwise takes the middle of the collected times. With
  // an even count that is the upper of the two middle values: 10, 11, 13 and 20 give 13. Returns 0
  // when nothing was recorded under the name.
  double median(const std::string& name) const {
    if (auto m = medians_.find(name); m != medians_.end()) return m->second;
    auto it = times_.find(name);
    if (it == times_.end() || it->second.empty()) return 0;
    // Sorts a copy, because the method is const and the stored times keep their order of arrival.
    std::vector<double> t = it->second;
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
  }

 private:
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double decode = reporter.median("BM_Decode");
  double parse = reporter.median("BM_NlohmannParse");
  // A row that did not run has median 0, so this check prevents a division by zero and leaves the
  // line out. Speed is the inverse of time, hence parse over decode: 60 against 40 prints 1.50.
  if (decode > 0 && parse > 0)
    std::printf("decode speed / nlohmann-json parse speed: %.2f (target >= 1.0, never below 0.5)\n",
                parse / decode);
  benchmark::Shutdown();
  return 0;
}
