// Sorting 100,000 entries by each key beside std::stable_sort of the same
// records by the same precomputed key, and decoding a listing beside a bare
// JSON parse of its text, each pair in the same run.
#include "json/reader.h"
#include "models/file_model.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using tellmora::models::Entry;
using tellmora::models::EntryPtr;
using tellmora::models::FileDirectory;
using tellmora::models::SortBy;

// Compares sorting by four keys, and decoding a directory listing, with plain versions of the same
// work. The sort rows share one static list of entries and differ only in the key: sortBy times
// the model's sort, plainSort a stable sort over precomputed keys. The two decode rows share one
// generated JSON text. main pairs each row with its baseline by name, so renaming a benchmark
// function means changing its string there too.
constexpr int kEntries = 100'000;

const QList<EntryPtr>& entries() {
  static const QList<EntryPtr> list = [] {
    // The seed is fixed and the fields draw from the generator in statement order, so moving or
    // adding a draw changes all the data that follows.
    std::mt19937 rng(7);
    QList<EntryPtr> out;
    out.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i) {
      auto e = std::make_shared<Entry>();
      // About one entry in ten gets type 1, the others type 4.
      e->entryType = rng() % 10 == 0 ? 1 : 4;
      // Every seventh name ends in upper-case "TXT", so names differ in case and lower-casing has
      // real work to do. The number can repeat, so equal keys can occur.
      e->name = QStringLiteral("File_%1.%2")
                    .arg(rng() % 1'000'000)
                    .arg(i % 7 == 0 ? QStringLiteral("TXT") : QStringLiteral("bin"));
      e->size = static_cast<qint64>(rng() % 10'000'000);
      // Times fall between 1,600,000,000 and 1,699,999,999.
      e->modifiedTime = 1'600'000'000 + static_cast<qint64>(rng() % 100'000'000);
      out.append(e);
    }
    return out;
  }();
  return list;
}

// The list is const, so each iteration sorts from the same unsorted order instead of from the last
// result.
void sortBy(benchmark::State& state, SortBy key) {
  for (auto _ : state)
    benchmark::DoNotOptimize(tellmora::models::sortEntries(entries(), key, true));
}
void BM_SortName(benchmark::State& s) { sortBy(s, SortBy::name); }
void BM_SortType(benchmark::State& s) { sortBy(s, SortBy::type); }
void BM_SortSize(benchmark::State& s) { sortBy(s, SortBy::size); }
void BM_SortModified(benchmark::State& s) { sortBy(s, SortBy::modified); }

// The baseline: the key computed once per record, then one stable sort.
template <class Key>
void plainSort(benchmark::State& state, Key key) {
  using K = decltype(key(*entries()[0]));
  for (auto _ : state) {
    std::vector<std::pair<K, EntryPtr>> records;
    records.reserve(kEntries);
    // The records are rebuilt in each iteration, since the sort below reorders them in place.
    // Computing the keys is therefore part of the baseline's time.
    for (const auto& e : entries()) records.emplace_back(key(*e), e);
    // Only the keys are compared, so entries with equal keys keep their list order. The pair's own
    // operator< would go on to compare the pointers and order ties by address.
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    benchmark::DoNotOptimize(records);
  }
}
void BM_PlainSortName(benchmark::State& s) {
  plainSort(s, [](const Entry& e) { return e.name.toLower(); });
}
void BM_PlainSortType(benchmark::State& s) {
  plainSort(s, [](const Entry& e) { return tellmora::models::fileTypeText(e.name); });
}
void BM_PlainSortSize(benchmark::State& s) {
  // Negating turns the ascending sort into largest first: sizes 5 and 9 become -5 and -9, and 9
  // leads. Sizes stay below 10,000,000, so the negation can't overflow.
  plainSort(s, [](const Entry& e) { return -e.size; });
}
void BM_PlainSortModified(benchmark::State& s) {
  // The same negation puts the newest entry first.
  plainSort(s, [](const Entry& e) { return -e.modifiedTime; });
}

const std::string& listingText() {
  static const std::string text = [] {
    std::string out = R"({"id":0,"path":"/home/u","entries":[)";
    for (int i = 0; i < kEntries; ++i) {
      // A comma goes before each record except the first, which keeps the array valid JSON.
      if (i) out += ',';
      // Record 2, for example, is named file_2.txt and has size 26.
      out += R"({"entry_type":4,"modified_time":)" + std::to_string(1'600'000'000 + i) +
             R"(,"name":"file_)" + std::to_string(i) + R"(.txt","size":)" + std::to_string(i * 13) +
             "}";
    }
    return out + "]}";
  }();
  return text;
}

void BM_DecodeListing(benchmark::State& state) {
  // Converted before the loop, so the timed part starts from a QString as it does in the baseline.
  const QString text = QString::fromStdString(listingText());
  for (auto _ : state) benchmark::DoNotOptimize(FileDirectory::fromJsonText(text));
}
void BM_PlainJsonParse(benchmark::State& state) {
  const QString text = QString::fromStdString(listingText());
  // The same text conversion, so only the decoding differs.
  for (auto _ : state) benchmark::DoNotOptimize(zel::json::parse(text.toStdString()));
}

BENCHMARK(BM_SortName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSortName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortType)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSortType)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortSize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSortSize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortModified)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSortModified)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeListing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainJsonParse)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // In each pair the measured row comes first and its baseline second.
  return tellmora::bench::runWithRatios(
      argc, argv,
      tellmora::bench::RatioReporter::Pairs{{"BM_SortName", "BM_PlainSortName"},
                                            {"BM_SortType", "BM_PlainSortType"},
                                            {"BM_SortSize", "BM_PlainSortSize"},
                                            {"BM_SortModified", "BM_PlainSortModified"},
                                            {"BM_DecodeListing", "BM_PlainJsonParse"}},
      "ratio to its plain baseline (target: at most 2x)");
}
