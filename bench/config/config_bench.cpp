// The option read is the most used call of the service: three shared-lock
// lookups and one copy. The record readers run on every SyncConfig message.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "config/config.h"
#include "config/config_json.h"
#include "config/settings_maps.h"

namespace {

// The records live under a throw-away HOME; nothing here stores a file.
struct Home {
  Home() {
    char pattern[] = "/tmp/zel-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    ::setenv("HOME", dir.c_str(), 1);
  }
  ~Home() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
};

void BM_GetOption(benchmark::State& state) {
  static Home home;
  zel::config::DEFAULT_SETTINGS().insert("preset", "value");
  for (auto _ : state) {
    benchmark::DoNotOptimize(zel::config::get_option("preset"));
    benchmark::DoNotOptimize(zel::config::get_option("missing"));
  }
}
BENCHMARK(BM_GetOption);

void BM_ReadSyncConfig(benchmark::State& state) {
  zel::config::ConfigPair pair;
  pair.first.key_pair = {zel::config::Bytes(64, 7), zel::config::Bytes(32, 9)};
  for (int i = 0; i < 50; ++i)
    pair.second.options[std::string("option-").append(std::to_string(i))].assign(1, 'Y');
  const std::string text = zel::config::sync_config_payload(pair);
  for (auto _ : state) {
    zel::json::Reader reader(text);
    std::optional<zel::config::ConfigPair> out;
    benchmark::DoNotOptimize(zel::config::sync_config_json_reader(reader, out));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadSyncConfig);

}  // namespace

BENCHMARK_MAIN();
