#include "utils/shared_work.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tellmora::utils {
namespace {

// Frame work shares the machine with decoding and the rest of the App.
constexpr int kMaxHelpers = 3;

struct Parts {
  Parts(int parts, const std::function<void(int)>& run) : count(parts), part(run) {}

  const int count;
  // Called only for parts taken before the caller returns, so the caller's
  // function is still alive whenever it runs.
  const std::function<void(int)>& part;
  std::atomic<int> next{0};
  int finished = 0;
  std::mutex mutex;
  std::condition_variable allDone;

  void work() {
    for (int i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      part(i);
      const std::lock_guard lock(mutex);
      if (++finished == count) allDone.notify_all();
    }
  }
  void wait() {
    std::unique_lock lock(mutex);
    allDone.wait(lock, [this] { return finished == count; });
  }
};

}  // namespace

void shareWork(int parts, const std::function<void(int)>& part) {
  if (parts <= 0) return;
  if (parts == 1) {
    part(0);
    return;
  }
  auto shared = std::make_shared<Parts>(parts, part);
  auto* pool = QThreadPool::globalInstance();
  // Only idle threads help: the caller never waits for a queued job.
  const int helpers = std::min({parts - 1, QThread::idealThreadCount() - 1, kMaxHelpers});
  for (int i = 0; i < helpers; ++i) {
    if (!pool->tryStart([shared] { shared->work(); })) break;
  }
  shared->work();
  shared->wait();
}

}  // namespace tellmora::utils
