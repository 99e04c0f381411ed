// Task<T>: the future of an asynchronous operation, and the coroutine type of
// App's asynchronous functions.
//
// Contract:
//  - Single-threaded: a task is created, completed and awaited on one window's
//    event loop (replies from core threads reach it through the port inbox).
//  - Eager: a coroutine returning Task<T> runs at once, up to its first
//    suspension; its result is kept until read.
//  - Awaiting consumes the task (`co_await std::move(task)` for a named one).
//    A suspended awaiter is owned by the producer of the task it awaits: when
//    that producer goes away without completing (a reply port dropped with its
//    window, for example), the waiting coroutine is destroyed with it, and so
//    on up the chain. Such a coroutine never resumes; its locals are destroyed.
//  - A task's result can also be read without awaiting: isReady(), then
//    result() (rethrows the failure) — for tests and plain callbacks; or
//    onReady() registers one callback run on completion.
//  - Continuations run inside the call that completes the task.
//
// Lifetime rule of every App coroutine: an object whose coroutines outlive a
// call (a model, a helper, a page) is a QObject, and every task such a
// coroutine awaits is tied to it with bridge::alive() (bridge/alive.h): when
// the owner went while the coroutine waited, the coroutine ends there, as if
// its producer had gone, and never touches the owner again (or, with
// aliveOrReturn(), returns a given value there to a caller that must have
// one). Local state reset on the way out (a busy flag) goes through
// bridge::AtExit, which skips a gone owner. Fire-and-forget goes through
// spawn() (bridge/spawn.h), never a dropped task, so a failure is logged.
// Work completed by hand (a timer, a reply table) hands out the task of a
// bridge::Promise.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace tellmora::bridge {

template <typename T = void>
class Task;

namespace detail {

class TaskStateBase {
 public:
  TaskStateBase() = default;
  TaskStateBase(const TaskStateBase&) = delete;
  TaskStateBase& operator=(const TaskStateBase&) = delete;
  ~TaskStateBase() {
    // Nobody can complete this any more: the waiting coroutine goes too.
    if (!done_ && continuation_) continuation_.destroy();
  }

  bool isDone() const { return done_; }
  bool hasFailed() const { return done_ && error_ != nullptr; }

  void setContinuation(std::coroutine_handle<> handle) { continuation_ = handle; }
  // Asked on completion, before the waiting coroutine resumes: false ends
  // that coroutine instead (as a dead producer would), or, with `gone` set,
  // resumes it with that failure.
  void setGuard(std::function<bool()> stillWanted, std::exception_ptr gone) {
    guard_ = std::move(stillWanted);
    gone_ = std::move(gone);
  }
  // With the guard false, runs `instead` in place of resuming: it finishes
  // the waiting coroutine itself (bridge::aliveOrReturn).
  void setEndInstead(std::function<void()> instead) { endInstead_ = std::move(instead); }
  void setCallback(std::function<void()> callback) { callback_ = std::move(callback); }

  void fail(std::exception_ptr error) {
    if (done_) return;
    error_ = std::move(error);
    finish();
  }

 protected:
  void finish() {
    done_ = true;
    if (auto continuation = std::exchange(continuation_, {})) {
      const auto guard = std::exchange(guard_, {});
      const auto instead = std::exchange(endInstead_, {});
      if (!guard || guard()) {
        continuation.resume();
      } else if (instead) {
        instead();
      } else if (gone_) {
        error_ = std::exchange(gone_, {});
        continuation.resume();
      } else {
        continuation.destroy();
      }
    }
    if (auto callback = std::exchange(callback_, {})) callback();
  }
  void rethrowIfFailed() const {
    if (error_) std::rethrow_exception(error_);
  }

  std::exception_ptr error_;
  bool done_ = false;

 private:
  std::coroutine_handle<> continuation_;
  std::function<void()> callback_;
  std::function<bool()> guard_;
  std::exception_ptr gone_;
  std::function<void()> endInstead_;
};

template <typename T>
class TaskState : public TaskStateBase {
 public:
  void complete(T value) {
    if (done_) return;
    value_.emplace(std::move(value));
    finish();
  }
  // For a coroutine's own state: the value is stored before its frame goes,
  // completion follows from the final suspension.
  void store(T value) { value_.emplace(std::move(value)); }
  void storeError(std::exception_ptr error) { error_ = std::move(error); }
  void finishStored() { finish(); }

  T take() {
    rethrowIfFailed();
    if (!value_) throw std::logic_error("task result already taken");
    T value = std::move(*value_);
    value_.reset();
    return value;
  }
  const T& peek() const {
    rethrowIfFailed();
    return *value_;
  }

 private:
  std::optional<T> value_;
};

template <>
class TaskState<void> : public TaskStateBase {
 public:
  void complete() {
    if (done_) return;
    finish();
  }
  void storeError(std::exception_ptr error) { error_ = std::move(error); }
  void finishStored() { finish(); }
  void take() { rethrowIfFailed(); }
  void peek() const { rethrowIfFailed(); }
};

template <typename Promise>
struct FinalAwaiter {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<Promise> handle) noexcept {
    auto state = std::move(handle.promise().state);
    handle.destroy();
    state->finishStored();
  }
  void await_resume() const noexcept {}
};

// Finishes a coroutine suspended at an await as if it had returned `value`
// (or thrown `error`) there: its locals go, its caller resumes.
template <typename Promise, typename R>
void finishSuspended(std::coroutine_handle<Promise> handle, std::optional<R> value,
                     std::exception_ptr error) {
  auto state = std::move(handle.promise().state);
  handle.destroy();
  if (error) {
    state->storeError(std::move(error));
  } else {
    state->store(std::move(*value));
  }
  state->finishStored();
}

template <typename T>
struct TaskPromiseBase {
  std::shared_ptr<TaskState<T>> state = std::make_shared<TaskState<T>>();
  std::suspend_never initial_suspend() const noexcept { return {}; }
  void unhandled_exception() { state->storeError(std::current_exception()); }
};

template <typename T>
struct TaskPromise : TaskPromiseBase<T> {
  Task<T> get_return_object();
  FinalAwaiter<TaskPromise> final_suspend() const noexcept { return {}; }
  template <typename U>
  void return_value(U&& value) {
    this->state->store(T(std::forward<U>(value)));
  }
};

template <>
struct TaskPromise<void> : TaskPromiseBase<void> {
  Task<void> get_return_object();
  FinalAwaiter<TaskPromise> final_suspend() const noexcept { return {}; }
  void return_void() const noexcept {}
};

}  // namespace detail

template <typename T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using State = detail::TaskState<T>;

  Task() = default;
  explicit Task(std::shared_ptr<State> state) : state_(std::move(state)) {}

  bool isValid() const { return state_ != nullptr; }
  bool isReady() const { return state_ && state_->isDone(); }
  bool hasFailed() const { return state_ && state_->hasFailed(); }

  // The result of a ready task (moved out once), or its failure rethrown.
  T result() {
    if (!isReady()) throw std::logic_error("task is not ready");
    return state_->take();
  }

  // Runs `callback` once the task completes (at once when it already has).
  // Replaces an earlier callback; the task keeps its result for result().
  void onReady(std::function<void()> callback) {
    if (!state_) throw std::logic_error("invalid task");
    if (state_->isDone()) {
      callback();
      return;
    }
    state_->setCallback(std::move(callback));
  }

  struct Awaiter {
    std::shared_ptr<State> keep;
    State* state;
    bool await_ready() const noexcept { return state->isDone(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept {
      // From here on only the producer owns the state (see the header).
      auto last = std::move(keep);
      state->setContinuation(handle);
    }
    T await_resume() { return state->take(); }
  };

  Awaiter operator co_await() && {
    if (!state_) throw std::logic_error("awaiting an invalid task");
    State* raw = state_.get();
    return Awaiter{std::move(state_), raw};
  }

  // See bridge/alive.h: the awaiting coroutine resumes only while
  // `stillWanted` holds.
  void resumeOnlyWhile(std::function<bool()> stillWanted, std::exception_ptr gone = nullptr) {
    if (!state_) throw std::logic_error("invalid task");
    state_->setGuard(std::move(stillWanted), std::move(gone));
  }

  static Task failed(std::exception_ptr error) {
    auto state = std::make_shared<State>();
    state->fail(std::move(error));
    return Task(std::move(state));
  }

 private:
  std::shared_ptr<State> state_;
};

template <typename T>
Task<T> detail::TaskPromise<T>::get_return_object() {
  return Task<T>(this->state);
}

inline Task<void> detail::TaskPromise<void>::get_return_object() { return Task<void>(this->state); }

template <typename T>
class WeakPromise;

// The producer's side of a task completed by hand. Copies share one task.
// The promise owns the work: when the last copy goes without completing,
// a coroutine awaiting its task goes too (see above). Completing twice, or
// after a failure, does nothing.
template <typename T = void>
class Promise {
 public:
  Promise() : state_(std::make_shared<detail::TaskState<T>>()) {}

  Task<T> task() const { return Task<T>(state_); }
  bool isDone() const { return state_->isDone(); }

  template <typename U = T>
  requires(!std::is_void_v<U>) void complete(U value) const { state_->complete(std::move(value)); }
  void complete() const requires std::is_void_v<T> { state_->complete(); }
  void fail(std::exception_ptr error) const { state_->fail(std::move(error)); }

  // One promise, not one value: tells copies of the same work apart.
  bool operator==(const Promise& other) const { return state_ == other.state_; }

  WeakPromise<T> weak() const;

 private:
  friend class WeakPromise<T>;
  explicit Promise(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::TaskState<T>> state_;
};

// A promise held without owning the work: a timer or a reply that may
// outlive it completes it only while someone else keeps it.
template <typename T = void>
class WeakPromise {
 public:
  WeakPromise() = default;
  std::optional<Promise<T>> lock() const {
    if (auto state = state_.lock()) return Promise<T>(std::move(state));
    return std::nullopt;
  }

 private:
  friend class Promise<T>;
  explicit WeakPromise(std::weak_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
  std::weak_ptr<detail::TaskState<T>> state_;
};

template <typename T>
WeakPromise<T> Promise<T>::weak() const {
  return WeakPromise<T>(state_);
}

// A completed task.
inline Task<void> readyTask() {
  auto state = std::make_shared<detail::TaskState<void>>();
  state->complete();
  return Task<void>(std::move(state));
}

template <typename T>
Task<T> readyTask(T value) {
  auto state = std::make_shared<detail::TaskState<T>>();
  state->complete(std::move(value));
  return Task<T>(std::move(state));
}

}  // namespace tellmora::bridge
