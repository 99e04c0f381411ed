/*
 * Provides timeouts through a replaceable clock. A `Deadline` asks the current clock for an alarm;
 * the steady clock backs it with a real timer, while the manual clock fires it when `advance`
 * reaches its due time. Destroying an alarm disarms it through a shared `alive` flag, which queued
 * callbacks check before they run.
 */
#include "transport/clock.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>

namespace zel::transport {

namespace asio = boost::asio;

namespace {

// Bounds beyond a century are no bound at all; this keeps the timer's
// duration arithmetic from overflowing.
constexpr std::uint64_t kLongestWaitMs = 100ull * 365 * 24 * 3600 * 1000;

class SteadyAlarm : public Alarm {
 public:
  SteadyAlarm(const asio::any_io_executor& ex, std::uint64_t ms, std::function<void()> expire)
      : timer_(ex), alive_(std::make_shared<bool>(true)) {
    timer_.expires_after(std::chrono::milliseconds(std::min(ms, kLongestWaitMs)));
    timer_.async_wait(
        [alive = alive_, expire = std::move(expire)](const boost::system::error_code& ec) {
          // A completion already queued when the alarm was disarmed must not run.
          if (!ec && *alive) expire();
        });
  }
  // The handler owns a share of the flag, so it can still read it after the alarm is gone. The
  // flag is a plain bool: destroy the alarm where its handler cannot run at the same time.
  ~SteadyAlarm() override { *alive_ = false; }

 private:
  asio::steady_timer timer_;
  std::shared_ptr<bool> alive_;
};

class SteadyClock : public Clock {
 public:
  std::unique_ptr<Alarm> arm(const asio::any_io_executor& ex, std::uint64_t ms,
                             std::function<void()> expire) override {
    return std::make_unique<SteadyAlarm>(ex, ms, std::move(expire));
  }
};

std::mutex g_clock_mutex;
// Call with `g_clock_mutex` held, since the returned reference is to the shared slot itself.
std::shared_ptr<Clock>& clock_slot() {
  static std::shared_ptr<Clock> slot = std::make_shared<SteadyClock>();
  return slot;
}

}  // namespace

// Returns a share of the clock, so a concurrent `set_clock` cannot destroy it while the caller is
// arming.
std::shared_ptr<Clock> current_clock() {
  std::lock_guard lock(g_clock_mutex);
  return clock_slot();
}

// Null restores a steady clock. Alarms already armed are not moved to the new clock.
void set_clock(std::shared_ptr<Clock> clock) {
  std::lock_guard lock(g_clock_mutex);
  clock_slot() = clock ? std::move(clock) : std::make_shared<SteadyClock>();
}

struct ManualClock::Entry {
  asio::any_io_executor ex;
  std::uint64_t due;
  std::function<void()> expire;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

namespace {
// Owns the entry, which the clock itself refers to only weakly; dropping the alarm lets the entry
// go. `void` hides the entry's type without affecting its deletion.
class ManualAlarm : public Alarm {
 public:
  explicit ManualAlarm(std::shared_ptr<void> entry, std::shared_ptr<bool> alive)
      : entry_(std::move(entry)), alive_(std::move(alive)) {}
  ~ManualAlarm() override { *alive_ = false; }

 private:
  std::shared_ptr<void> entry_;
  std::shared_ptr<bool> alive_;
};
}  // namespace

std::unique_ptr<Alarm> ManualClock::arm(const asio::any_io_executor& ex, std::uint64_t ms,
                                        std::function<void()> expire) {
  std::lock_guard lock(mutex_);
  // Due times are absolute and saturate instead of wrapping. At now = 100, a wait of 50 is due at
  // 150; a wait of 0 still fires only at the next `advance`, even `advance(0)`.
  const std::uint64_t due = ms > UINT64_MAX - now_ ? UINT64_MAX : now_ + ms;
  auto entry = std::make_shared<Entry>(Entry{ex, due, std::move(expire)});
  entries_.push_back(entry);
  auto alive = entry->alive;
  return std::make_unique<ManualAlarm>(std::move(entry), std::move(alive));
}

void ManualClock::advance(std::uint64_t ms) {
  std::vector<std::shared_ptr<Entry>> due;
  {
    std::lock_guard lock(mutex_);
    now_ = ms > UINT64_MAX - now_ ? UINT64_MAX : now_ + ms;
    // Drops disarmed entries and moves those now due into `due`, so each fires at most once.
    std::erase_if(entries_, [&](const std::weak_ptr<Entry>& w) {
      auto e = w.lock();
      if (!e || !*e->alive) return true;
      if (e->due > now_) return false;
      due.push_back(std::move(e));
      return true;
    });
  }
  for (auto& e : due) {
    // Posted outside the lock and never called directly, so the callback runs only once its
    // executor does. The alarm may be disarmed in between, hence the second check.
    asio::post(e->ex, [alive = e->alive, expire = e->expire] {
      if (*alive) expire();
    });
  }
}

std::uint64_t ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::size_t ManualClock::pending() const {
  // Disarmed entries stay listed until the next `advance`, so they must be skipped here.
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const auto& w) {
        auto e = w.lock();
        return e && *e->alive;
      }));
}

// An absolute time on this clock, not a remaining wait; nothing when no alarm is armed.
std::optional<std::uint64_t> ManualClock::next_due() const {
  std::lock_guard lock(mutex_);
  std::optional<std::uint64_t> due;
  for (const auto& w : entries_) {
    auto e = w.lock();
    if (e && *e->alive && (!due || e->due < *due)) due = e->due;
  }
  return due;
}

Deadline::Deadline(const asio::any_io_executor& ex, std::uint64_t ms,
                   std::function<void()> on_expire)
    : fired_(std::make_shared<bool>(false)) {
  // The callback shares `fired_` and sets it before calling `on_expire`, which can thus already
  // see the deadline as expired. An empty `on_expire` is allowed and leaves just the flag.
  alarm_ = current_clock()->arm(ex, ms, [fired = fired_, on_expire = std::move(on_expire)] {
    *fired = true;
    if (on_expire) on_expire();
  });
}

}  // namespace zel::transport
