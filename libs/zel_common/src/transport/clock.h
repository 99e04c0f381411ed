// Timers of the transport, behind an injectable clock.
//
// Every deadline of the transport (connect, handshake, send and receive
// time-outs) is armed through the process-wide `Clock`. The default is the
// steady clock of the asynchronous runtime; tests install a `ManualClock`
// and move time forward themselves, so no test waits for real time.
#pragma once

#include "transport/asio.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zel::transport {

// An armed alarm; destroying it disarms it (its callback will not run).
class Alarm {
 public:
  virtual ~Alarm() = default;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Runs `expire` on `ex` once `ms` milliseconds have passed, unless the
  // returned alarm is destroyed first. Any thread may call it.
  virtual std::unique_ptr<Alarm> arm(const boost::asio::any_io_executor& ex, std::uint64_t ms,
                                     std::function<void()> expire) = 0;
};

// The clock in force; never null.
std::shared_ptr<Clock> current_clock();
// Replaces the clock in force (nullptr restores the steady clock). For tests.
void set_clock(std::shared_ptr<Clock> clock);

// A clock that moves only when told to. Expired callbacks are posted to
// their executors by `advance`; run the executors to deliver them.
class ManualClock : public Clock {
 public:
  std::unique_ptr<Alarm> arm(const boost::asio::any_io_executor& ex, std::uint64_t ms,
                             std::function<void()> expire) override;
  void advance(std::uint64_t ms);
  std::uint64_t now() const;
  // Alarms armed and neither expired nor disarmed.
  std::size_t pending() const;
  // When the earliest of them is due, if any.
  std::optional<std::uint64_t> next_due() const;

 private:
  struct Entry;
  mutable std::mutex mutex_;
  std::uint64_t now_ = 0;
  std::vector<std::weak_ptr<Entry>> entries_;
};

// One bound over a span of work. When it expires, `on_expire` runs on the
// executor (it cancels or closes the I/O in flight) and `expired()` turns
// true. Destroying the deadline disarms it.
class Deadline {
 public:
  Deadline(const boost::asio::any_io_executor& ex, std::uint64_t ms,
           std::function<void()> on_expire);
  bool expired() const { return *fired_; }

 private:
  std::shared_ptr<bool> fired_;
  std::unique_ptr<Alarm> alarm_;
};

}  // namespace zel::transport
