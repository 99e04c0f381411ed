// The file list and the job list beside plain baselines in the same run:
// filtering 100,000 entries by a search text beside a plain substring scan,
// a Shift range over all of them beside a plain index-range copy, and
// 10,000 "job_progress" events over 1,000 jobs applied with the job list
// shown (to the end of the frame they arrive in, its rows told and painted)
// beside decoding the same events alone.
#include "bridge/event_map.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "desktop/pages/file_manager_page.h"
#include "desktop/pages/file_manager_rules.h"
#include "models/file_model/jobs.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QString>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tellmora;
using models::Entry;
using models::EntryPtr;

// Sets three list operations against simpler work on the same data: filtering, range selection and
// applying progress events. Both halves of a pair read the same function-local static list, built
// on first use and constant from then on, so a ratio reflects the code and not the input. The
// progress row also needs a window, a job table filled with matching ids and a shown widget, all
// prepared before its loop. main creates the Qt application first and then names which row is
// divided by which.
constexpr int kEntries = 100'000;
constexpr int kJobs = 1'000;
constexpr int kEvents = 10'000;

const QList<EntryPtr>& entries() {
  static const QList<EntryPtr> list = [] {
    // A fixed seed gives the same names in each run, so results stay comparable between runs.
    std::mt19937 rng(11);
    QList<EntryPtr> out;
    out.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i) {
      auto e = std::make_shared<Entry>();
      // Every fiftieth name gets "log" before the extension, which makes 2,000 of the 100,000
      // entries match the search; the other names hold only digits there. Numbers come from a
      // range of one million, so names, and the paths made from them, can repeat.
      e->name = QStringLiteral("file_%1%2.bin")
                    .arg(rng() % 1'000'000)
                    .arg(i % 50 == 0 ? QStringLiteral("log") : QString());
      e->path = QStringLiteral("/d/") + e->name;
      out.append(e);
    }
    return out;
  }();
  return list;
}

void BM_FilterEntries(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(desktop::shownEntries(entries(), QStringLiteral("log")));
}
void BM_PlainSubstringScan(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<EntryPtr> out;
    for (const auto& e : entries()) {
      // Keeping a match copies a shared pointer, so the baseline pays for the reference count and
      // the vector's growth as well as for the scan.
      if (e->name.contains(QStringLiteral("log"))) out.push_back(e);
    }
    benchmark::DoNotOptimize(out);
  }
}

void BM_ShiftRange(benchmark::State& state) {
  models::SelectedItems selected(true);
  for (auto _ : state) {
    // Each iteration starts again from the first entry alone, so the click on the last one has the
    // whole list to span. Without the clear, later iterations would start with everything already
    // selected.
    selected.clear();
    selected.add(entries().front());
    desktop::selectOnClick(selected, entries(), entries().back(), false, true);
    benchmark::DoNotOptimize(selected.items().size());
  }
}
void BM_PlainRangeCopy(benchmark::State& state) {
  for (auto _ : state) {
    // One allocation and 100,000 shared pointer copies: about the least that producing such a
    // range can cost.
    std::vector<EntryPtr> out(entries().begin(), entries().end());
    benchmark::DoNotOptimize(out);
  }
}

const std::vector<QString>& progressTexts() {
  static const std::vector<QString> texts = [] {
    std::vector<QString> out;
    // Ids run from 1 to 1,000 and then start over, giving each job ten events. Event 0 reports
    // size 0 for job 1, and event 1,000 comes back to job 1 with size 100,000.
    for (int i = 0; i < kEvents; ++i) {
      out.push_back(
          QStringLiteral(
              R"({"name":"job_progress","id":"%1","file_num":"0","speed":"1024","finished_size":"%2"})")
              .arg(1 + i % kJobs)
              .arg(i * 100));
    }
    return out;
  }();
  return texts;
}

void BM_ProgressWithJobList(benchmark::State& state) {
  // Time in this window moves only when the loop advances the clock, so frame timing doesn't
  // depend on the machine's speed.
  auto clock = std::make_shared<bridge::testing::ManualClock>();
  auto window = bridge::testing::startWindow(bridge::DesktopType::fileTransfer,
                                             {.windowId = 1, .clock = clock});
  models::JobController jobs(
      *window, [] { return QUuid(); }, nullptr);
  // Ids start at 1 to match those in the event texts. The total of 1 << 30 is far above the
  // largest reported size, 999,900, so no event brings a job to its full size.
  for (int i = 1; i <= kJobs; ++i) {
    jobs.jobTable().append(models::JobProgress{.state = models::JobState::inProgress,
                                               .id = i,
                                               .totalSize = 1 << 30,
                                               .jobName = QStringLiteral("/d/f%1").arg(i)});
  }
  desktop::JobListView view(*window, jobs);
  view.resize(300, 600);
  view.show();
  // Work left pending by showing the view is handled here, before timing starts.
  bridge::testing::pumpPending();
  for (auto _ : state) {
    for (const auto& text : progressTexts()) {
      // Decoding stays inside the loop because the baseline does the same; what the ratio adds is
      // the update and the painting.
      const auto event = bridge::EventMap::parse(text);
      jobs.tryUpdateJobProgress(*event);
    }
    // The frame ends: the changed rows are told, and the shown ones painted.
    clock->advance(16);
    bridge::testing::pumpPending();
  }
}
void BM_DecodeProgressAlone(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& text : progressTexts())
      benchmark::DoNotOptimize(bridge::EventMap::parse(text));
  }
}

BENCHMARK(BM_FilterEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSubstringScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShiftRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRangeCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgressWithJobList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeProgressAlone)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Must come before the QApplication, which picks its platform plugin while being constructed. A
  // value already set in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The job list is a widget: the process needs a widget application.
  static int appArgc = 1;
  // Qt keeps referring to argc and argv for as long as the application lives, so they must outlast
  // it. Giving it a list of its own also leaves the benchmark flags in the real argv untouched.
  static char appName[] = "bench_file_list";
  static char* appArgv[] = {appName, nullptr};
  QApplication app(appArgc, appArgv);
  return tellmora::bench::runWithRatios(
      argc, argv,
      tellmora::bench::RatioReporter::Pairs{{"BM_FilterEntries", "BM_PlainSubstringScan"},
                                            {"BM_ShiftRange", "BM_PlainRangeCopy"},
                                            {"BM_ProgressWithJobList", "BM_DecodeProgressAlone"}},
      "ratio to its plain baseline (target: at most 2x)");
}
