#include "utils/shared_work.h"

#include <QThread>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace tellmora::utils {
namespace {

// Frame work shares the machine with decoding and the rest of the App: it
// takes half of the cores at most.
constexpr int kMaxHelpers = 7;

// After its work a helper watches for more this long before it sleeps: a
// frame's paint follows its decoding within this time, and waking a sleeping
// thread costs the waker tens of microseconds on a virtual machine.
constexpr auto kWatch = std::chrono::microseconds(300);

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

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// The helpers: threads of their own that live as long as the process. The
// latest offer is the one they join; a caller whose offer was replaced does
// its remaining parts itself.
class Crew {
 public:
  static Crew& instance() {
    // Never destroyed: its threads may still be watching at exit.
    static auto* crew = new Crew(shareWorkHelpers());
    return *crew;
  }

  void offer(const std::shared_ptr<Parts>& parts, int helpers) {
    bool wake = false;
    {
      const std::lock_guard lock(mutex_);
      job_ = parts;
      wanted_ = helpers;
      epoch_.fetch_add(1, std::memory_order_release);
      wake = sleeping_ > 0;
    }
    // One wake: each helper woken wakes the next while the offer wants more.
    if (wake) wakeUp_.notify_one();
  }

  void withdraw(const std::shared_ptr<Parts>& parts) {
    const std::lock_guard lock(mutex_);
    if (job_ != parts) return;
    job_.reset();
    wanted_ = 0;
  }

 private:
  explicit Crew(int helpers) {
    for (int i = 0; i < helpers; ++i) {
      std::thread thread([this] { run(); });
      pthread_setname_np(thread.native_handle(), "shared-work");
      thread.detach();
    }
  }

  void run() {
    std::uint64_t seen = 0;
    for (;;) {
      const auto until = std::chrono::steady_clock::now() + kWatch;
      while (epoch_.load(std::memory_order_acquire) == seen &&
             std::chrono::steady_clock::now() < until)
        relax();
      std::shared_ptr<Parts> job;
      bool passOn = false;
      {
        std::unique_lock lock(mutex_);
        if (epoch_.load() == seen) {
          ++sleeping_;
          wakeUp_.wait(lock, [&] { return epoch_.load() != seen; });
          --sleeping_;
        }
        seen = epoch_.load();
        if (job_ && wanted_ > 0) {
          --wanted_;
          job = job_;
          passOn = wanted_ > 0 && sleeping_ > 0;
        }
      }
      if (passOn) wakeUp_.notify_one();
      if (job) job->work();
    }
  }

  std::mutex mutex_;
  std::condition_variable wakeUp_;
  std::shared_ptr<Parts> job_;
  int wanted_ = 0;
  int sleeping_ = 0;
  // Changes with every offer; watched without the lock.
  std::atomic<std::uint64_t> epoch_{0};
};

}  // namespace

int shareWorkHelpers() { return std::clamp(QThread::idealThreadCount() / 2, 0, kMaxHelpers); }

void shareWork(int parts, const std::function<void(int)>& part) {
  if (parts <= 0) return;
  const int helpers = std::min(parts - 1, shareWorkHelpers());
  if (helpers <= 0) {
    for (int i = 0; i < parts; ++i) part(i);
    return;
  }
  auto shared = std::make_shared<Parts>(parts, part);
  auto& crew = Crew::instance();
  crew.offer(shared, helpers);
  shared->work();
  // Only parts a helper has begun are waited for.
  shared->wait();
  crew.withdraw(shared);
}

}  // namespace tellmora::utils
