// Console reporter that also prints each benchmark's time per iteration as a
// multiple of a baseline benchmark of the same run: one baseline for all, or
// one per benchmark.
#pragma once

#include <benchmark/benchmark.h>

#ifdef QT_CORE_LIB
#include <QLoggingCategory>
#include <QString>
#endif

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tellmora::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // (benchmark, its baseline)
  using Pairs = std::vector<std::pair<std::string, std::string>>;

  RatioReporter(std::string baseline, std::string title)
      : baseline_(std::move(baseline)), title_(std::move(title)) {}
  RatioReporter(Pairs pairs, std::string title)
      : pairs_(std::move(pairs)), title_(std::move(title)) {}

  // With repetitions, the ratios are of the medians: the last repetition
  // alone says little on a busy machine.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.iterations <= 0 || run.error_occurred) continue;
      const double seconds =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") medians_[run.run_name.str()] = seconds;
      } else {
        perIteration_[run.benchmark_name()] = seconds;
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [name, seconds] : medians_) perIteration_[name] = seconds;
    if (!pairs_.empty()) {
      std::printf("\n%s:\n", title_.c_str());
      for (const auto& [name, baseline] : pairs_) {
        const auto ours = perIteration_.find(name);
        const auto base = perIteration_.find(baseline);
        if (ours == perIteration_.end() || base == perIteration_.end() || base->second <= 0)
          continue;
        std::printf("  %-34s %10.3fx  of %s\n", name.c_str(), ours->second / base->second,
                    baseline.c_str());
      }
      return;
    }
    const auto base = perIteration_.find(baseline_);
    if (base == perIteration_.end() || base->second <= 0) return;
    std::printf("\n%s:\n", title_.c_str());
    for (const auto& [name, seconds] : perIteration_) {
      if (name != base->first)
        std::printf("  %-28s %10.3fx\n", name.c_str(), seconds / base->second);
    }
  }

 private:
  std::string baseline_;
  Pairs pairs_;
  std::string title_;
  std::map<std::string, double> perIteration_;
  std::map<std::string, double> medians_;
};

// The App's own log lines off but for criticals: at bench volume a warning
// per record would drown the figures and time the terminal, not the code.
inline void quietLogs() {
#ifdef QT_CORE_LIB
  QLoggingCategory::setFilterRules(
      QStringLiteral("tellmora.*.debug=false\ntellmora.*.info=false\ntellmora.*.warning=false"));
#endif
}

template <typename Baselines>
int runWithRatios(int argc, char** argv, Baselines baselines, const char* title) {
  quietLogs();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(std::move(baselines), title);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace tellmora::bench
