// Console reporter that also prints each benchmark's time per iteration as a
// multiple of one baseline benchmark of the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tellmora::bench {

// Passes results on to the normal console table while storing seconds per iteration by benchmark
// name, then divides the stored times by the baseline's once the run is over. runWithRatios hands
// the reporter to the library, which calls ReportRuns as results arrive and Finalize at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter(std::string baseline, std::string title) : baseline_(std::move(baseline)), title_(std::move(title)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // Skipping zero iterations avoids dividing by zero; a later run of the same name replaces
      // the earlier one.
      if (run.iterations > 0) perIteration_[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto base = perIteration_.find(baseline_);
    // Without a usable baseline time, for instance when a filter left that row out, no ratios are
    // printed.
    if (base == perIteration_.end() || base->second <= 0) return;
    std::printf("\n%s:\n", title_.c_str());
    for (const auto& [name, seconds] : perIteration_) {
      if (name != base->first) std::printf("  %-28s %10.3fx\n", name.c_str(), seconds / base->second);
    }
  }

 private:
  std::string baseline_;
  std::string title_;
  std::map<std::string, double> perIteration_;
};

inline int runWithRatios(int argc, char** argv, const char* baseline, const char* title) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(baseline, title);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace tellmora::bench
