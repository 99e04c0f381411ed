#include "utils/shared_work.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

namespace tellmora::utils {
namespace {

TEST(ShareWork, EveryPartRunsExactlyOnceBeforeTheCallReturns) {
  for (const int parts : {0, 1, 2, 3, 33, 1000}) {
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(parts));
    std::mutex mutex;
    std::set<QThread*> threads;
    shareWork(parts, [&](int i) {
      ++runs[static_cast<std::size_t>(i)];
      const std::lock_guard lock(mutex);
      threads.insert(QThread::currentThread());
    });
    for (int i = 0; i < parts; ++i)
      EXPECT_EQ(runs[static_cast<std::size_t>(i)].load(), 1) << parts << " parts, part " << i;
    EXPECT_LE(threads.size(), 1U + static_cast<std::size_t>(shareWorkHelpers())) << parts;
  }
}

TEST(ShareWork, SlowPartsAreSharedWithEveryHelper) {
  if (shareWorkHelpers() < 2) GTEST_SKIP() << "needs four cores";
  // Helpers wake one another: with parts slow enough, every one joins in,
  // also when all of them have gone to sleep.
  shareWork(2, [](int) {});
  QThread::msleep(50);
  std::mutex mutex;
  std::set<QThread*> threads;
  shareWork(4 * (shareWorkHelpers() + 1), [&](int) {
    QThread::msleep(50);
    const std::lock_guard lock(mutex);
    threads.insert(QThread::currentThread());
  });
  EXPECT_EQ(threads.size(), 1U + static_cast<std::size_t>(shareWorkHelpers()));
}

TEST(ShareWork, APartsOwnWorkIsVisibleToTheCaller) {
  // Plain writes, no atomics: the call's return orders them before the reads.
  std::vector<int> out(4096);
  for (int round = 0; round < 50; ++round) {
    shareWork(static_cast<int>(out.size()),
              [&](int i) { out[static_cast<std::size_t>(i)] = i + round; });
    for (int i = 0; i < static_cast<int>(out.size()); ++i)
      ASSERT_EQ(out[static_cast<std::size_t>(i)], i + round);
  }
}

}  // namespace
}  // namespace tellmora::utils
