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
// call (a model, a helper, a page) is a QObject. Before its first co_await the
// coroutine takes `const QPointer<Owner> self(this);` and after each co_await
// it checks `if (!self)` first: the owner went while it waited, so it touches
// nothing of it (it returns, or throws where its caller needs a failure).
// A coroutine that writes into another object checks that object's QPointer
// the same way. Fire-and-forget goes through spawn() (bridge/spawn.h), never
// a dropped task, so a failure is logged.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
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
  void setCallback(std::function<void()> callback) { callback_ = std::move(callback); }

  void fail(std::exception_ptr error) {
    if (done_) return;
    error_ = std::move(error);
    finish();
  }

 protected:
  void finish() {
    done_ = true;
    if (auto continuation = std::exchange(continuation_, {})) continuation.resume();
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
