// A queue of events answered strictly one at a time on the window's clock:
// between batches it polls every 100 ms; during a batch no timer runs and
// events that arrive join the batch. Used for the overwrite questions of a
// file-transfer session, so at most one such dialog is open.
//
// Loop thread of the window only. The loop's coroutine checks its liveness
// token after each wait.
#pragma once

#include "bridge/clock.h"
#include "bridge/spawn.h"
#include "bridge/task.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace tellmora::utils {

template <class Type, class Data>
class BaseEvent {
 public:
  using Callback = std::function<bridge::Task<void>(Data)>;
  BaseEvent(Type eventType, Data eventData) : type(eventType), data(std::move(eventData)) {}
  virtual ~BaseEvent() = default;

  // None: nothing handles the type (or its owner is gone).
  virtual std::optional<Callback> findCallback(Type asked) const = 0;

  bridge::Task<void> consume() {
    const auto callback = findCallback(type);
    if (!callback) return bridge::readyTask();
    return (*callback)(data);
  }

  Type type;
  Data data;
};

template <class Type, class Data>
class BaseEventLoop {
 public:
  using Event = BaseEvent<Type, Data>;
  static constexpr int kPollMs = 100;

  explicit BaseEventLoop(bridge::Clock& clock) : clock_(clock) {}
  virtual ~BaseEventLoop() { *alive_ = false; }
  BaseEventLoop(const BaseEventLoop&) = delete;
  BaseEventLoop& operator=(const BaseEventLoop&) = delete;

  void onReady() { startTimer(); }
  void close() { timer_.reset(); }
  void pushEvent(std::unique_ptr<Event> event) { evts_.push_back(std::move(event)); }
  std::size_t pending() const { return evts_.size(); }
  bool polling() const { return timer_ != nullptr; }

 protected:
  virtual void onPreConsume(Event& event) = 0;
  virtual void onEventsClear() = 0;

 private:
  void startTimer() {
    timer_ = std::make_unique<bridge::TimerHandle>(
        clock_.periodic(kPollMs, nullptr, [this] { tick(); }));
  }
  void tick() {
    if (evts_.empty()) return;
    timer_.reset();
    bridge::spawn(runBatch(this, alive_), "file dialog batch");
  }
  // A free-standing coroutine: the loop may go while a dialog is open.
  static bridge::Task<void> runBatch(BaseEventLoop* loop, std::shared_ptr<bool> alive) {
    while (*alive && !loop->evts_.empty()) {
      std::unique_ptr<Event> event = std::move(loop->evts_.front());
      loop->evts_.pop_front();
      loop->onPreConsume(*event);
      bridge::Task<void> consumed = event->consume();
      try {
        co_await std::move(consumed);
      } catch (...) {
        // A failed answer never stops the loop.
      }
      if (!*alive) co_return;
    }
    if (!*alive) co_return;
    loop->onEventsClear();
    loop->startTimer();
  }

  bridge::Clock& clock_;
  std::deque<std::unique_ptr<Event>> evts_;
  std::unique_ptr<bridge::TimerHandle> timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tellmora::utils

#include "bridge/event_map.h"

#include <QPointer>

namespace tellmora::models {
class FileModel;
}

namespace tellmora::utils {

enum class FileDialogType { overwrite };

// The overwrite questions of one file model. `overrideConfirm` and `skip`
// carry the answer given "for all conflicts" through the rest of a batch.
class FileDialogEventLoop : public BaseEventLoop<FileDialogType, bridge::EventMap> {
 public:
  using BaseEventLoop::BaseEventLoop;
  std::optional<bool> overrideConfirm;
  bool skip = false;

 protected:
  void onPreConsume(Event& event) override;
  void onEventsClear() override {
    overrideConfirm.reset();
    skip = false;
  }
};

class FileDialogEvent : public BaseEvent<FileDialogType, bridge::EventMap> {
 public:
  FileDialogEvent(FileDialogType eventType, bridge::EventMap eventData, models::FileModel* model);
  ~FileDialogEvent() override;
  std::optional<Callback> findCallback(FileDialogType asked) const override;

  QPointer<models::FileModel> fileModel;
  std::optional<bool> overrideConfirm;
  bool skip = false;
};

}  // namespace tellmora::utils
