// A clock that moves only when the test says so.
#pragma once

#include "bridge/clock.h"

namespace tellmora::bridge::testing {

class ManualClock : public Clock {
 public:
  qint64 nowMs() const override { return now_; }

  // Moves time forward by `ms`, firing every timer that falls due on the way
  // in due order, each at its own due time (timers the callbacks add
  // included, when they fall due before the end).
  void advance(qint64 ms) {
    const qint64 target = now_ + ms;
    for (auto due = nextDue(); due && *due <= target; due = nextDue()) {
      now_ = std::max(now_, *due);
      fireNext(now_);
    }
    now_ = target;
  }

 private:
  qint64 now_ = 0;
};

}  // namespace tellmora::bridge::testing
