// Fire-and-forget for App coroutines: the caller does not wait, but a failure
// is logged ("<what> failed: <text>") instead of being dropped with the task.
// A task whose producer goes away without completing is dropped silently (see
// task.h). `what` must outlive the task (a string literal).
#pragma once

#include "bridge/task.h"

#include <functional>
#include <type_traits>

namespace tellmora::bridge {

void spawn(Task<void> task, const char* what);

namespace detail {

template <typename T>
Task<void> runThen(Task<T> task, std::function<void(Task<T>)> then) {
  Task<T> done;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      done = readyTask();
    } else {
      T value = co_await std::move(task);
      done = readyTask<T>(std::move(value));
    }
  } catch (...) {
    done = Task<T>::failed(std::current_exception());
  }
  then(std::move(done));
}

}  // namespace detail

// Runs `then` with the completed task (its result() gives the value or
// rethrows the failure) once `task` completes. Held like an awaiting
// coroutine, by the task's producer only: when the producer goes without
// completing (a reply port dropped at the end of the program), `then` goes
// unrun together with what it captured. Unlike a callback that keeps its own
// task alive (a cycle until it completes), nothing outlives the work. A
// failure thrown by `then` is logged with `what`.
template <typename T>
void whenDone(Task<T> task, std::function<void(Task<T>)> then, const char* what) {
  if (!task.isValid()) return;
  spawn(detail::runThen<T>(std::move(task), std::move(then)), what);
}

}  // namespace tellmora::bridge
