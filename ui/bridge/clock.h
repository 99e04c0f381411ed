// Clock: the one source of time of every App timer, so tests drive time by
// hand (ManualClock) and never sleep.
//
// Contract:
//  - Loop thread of its window only.
//  - singleShot/periodic return a TimerHandle: the timer runs while the
//    handle lives; destroying or cancelling it stops the timer. A timer whose
//    context object is gone never fires again. Discarding the handle stops
//    the timer at once.
//  - Timers fire in due order, equal due times in the order they were made;
//    a periodic timer's next run is one interval after the run that was due.
//  - delay(ms) completes after ms; when the clock goes first, the task is
//    dropped and its waiting coroutine destroyed (see task.h).
#pragma once

#include "bridge/task.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tellmora::bridge {

namespace detail {

struct TimerEntry {
  qint64 due = 0;
  int interval = 0;
  bool repeat = false;
  bool hasContext = false;
  QPointer<QObject> context;
  std::shared_ptr<std::function<void()>> fn;
};

struct TimerTable {
  uint64_t nextId = 1;
  std::map<uint64_t, TimerEntry> entries;  // by id: creation order
};

}  // namespace detail

class [[nodiscard]] TimerHandle {
 public:
  TimerHandle() = default;
  TimerHandle(TimerHandle&& other) noexcept
      : table_(std::move(other.table_)), id_(std::exchange(other.id_, 0)) {}
  TimerHandle& operator=(TimerHandle&& other) noexcept {
    if (this != &other) {
      cancel();
      table_ = std::move(other.table_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  TimerHandle(const TimerHandle&) = delete;
  TimerHandle& operator=(const TimerHandle&) = delete;
  ~TimerHandle() { cancel(); }

  void cancel() {
    if (auto table = table_.lock()) table->entries.erase(id_);
    table_.reset();
    id_ = 0;
  }
  // True while the timer is still due to fire.
  bool isActive() const {
    const auto table = table_.lock();
    return table && table->entries.count(id_) > 0;
  }

 private:
  friend class Clock;
  TimerHandle(std::weak_ptr<detail::TimerTable> table, uint64_t id)
      : table_(std::move(table)), id_(id) {}
  std::weak_ptr<detail::TimerTable> table_;
  uint64_t id_ = 0;
};

class Clock {
 public:
  Clock() = default;
  virtual ~Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  // Milliseconds on a monotonic scale (not wall time).
  virtual qint64 nowMs() const = 0;

  // `context` may be null: the timer then depends on its handle alone.
  TimerHandle singleShot(int ms, QObject* context, std::function<void()> fn) {
    return TimerHandle(table_, add(ms, false, context, std::move(fn)));
  }
  TimerHandle periodic(int ms, QObject* context, std::function<void()> fn) {
    return TimerHandle(table_, add(ms, true, context, std::move(fn)));
  }
  Task<void> delay(int ms) {
    auto state = std::make_shared<detail::TaskState<void>>();
    add(ms, false, nullptr, [state] { state->complete(); });
    return Task<void>(std::move(state));
  }

  // Timers still due (those of delay included).
  std::size_t pendingTimers() const { return table_->entries.size(); }

 protected:
  // The earliest due time, if any timer is due at all.
  std::optional<qint64> nextDue() const {
    std::optional<qint64> due;
    for (const auto& [id, entry] : table_->entries) {
      if (!due || entry.due < *due) due = entry.due;
    }
    return due;
  }
  // Fires the first timer due at or before `now`; false when none is.
  bool fireNext(qint64 now) {
    auto& entries = table_->entries;
    auto first = entries.end();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->second.due <= now && (first == entries.end() || it->second.due < first->second.due))
        first = it;
    }
    if (first == entries.end()) return false;
    // The callback may add or cancel timers, this one included.
    const auto fn = first->second.fn;
    const bool contextGone = first->second.hasContext && !first->second.context;
    if (first->second.repeat && !contextGone) {
      first->second.due += first->second.interval;
    } else {
      entries.erase(first);
    }
    if (!contextGone) (*fn)();
    return true;
  }
  // Called after a timer was added (a running clock re-arms).
  virtual void timersChanged() {}

 private:
  uint64_t add(int ms, bool repeat, QObject* context, std::function<void()> fn) {
    const int interval = std::max(ms, repeat ? 1 : 0);
    const uint64_t id = table_->nextId++;
    table_->entries.emplace(
        id, detail::TimerEntry{nowMs() + interval, interval, repeat, context != nullptr,
                               QPointer<QObject>(context),
                               std::make_shared<std::function<void()>>(std::move(fn))});
    timersChanged();
    return id;
  }

  std::shared_ptr<detail::TimerTable> table_ = std::make_shared<detail::TimerTable>();
};

// Real time over one QTimer armed for the earliest due timer.
class SystemClock : public Clock {
 public:
  SystemClock() {
    elapsed_.start();
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
      // A callback may close the window, and this clock with it.
      const QPointer<QTimer> alive(&timer_);
      const qint64 now = nowMs();
      while (alive && fireNext(now)) {
      }
      if (alive) timersChanged();
    });
  }
  qint64 nowMs() const override { return elapsed_.elapsed(); }

 protected:
  void timersChanged() override {
    const auto due = nextDue();
    if (!due) {
      timer_.stop();
      return;
    }
    const qint64 wait = std::max<qint64>(0, *due - nowMs());
    if (!timer_.isActive() || timer_.remainingTime() > wait) timer_.start(static_cast<int>(wait));
  }

 private:
  QElapsedTimer elapsed_;
  QTimer timer_;
};

}  // namespace tellmora::bridge
