// Ties App coroutines and callbacks to the QObject that owns them.
//
//   Task<QString> call = bridge::alive(this, ctx_.bind().mainGetLastRemoteId());
//   const QString last = co_await std::move(call);
//   // `this` is alive here: had it gone while the call was out, the
//   // coroutine would have ended at the co_await, its locals destroyed.
//
// Ending is quiet and runs up the chain the way a dead producer's does
// (task.h): a coroutine awaiting the ended one ends too. Where a caller must
// hear of it instead, aliveOr() resumes with a failure; where a living caller
// takes the coroutine's answer (a host asking whether its window may close),
// aliveOrReturn() makes the coroutine return a given value at the co_await,
// so the caller resumes with it and nothing after the co_await runs:
//
//   auto asked = bridge::aliveOrReturn(this, std::move(confirm), false);
//   const bool yes = co_await std::move(asked);
//
// A task that is ready when awaited resumes at once (nothing can have gone in
// between). Each of these is built as a named local and awaited with
// `co_await std::move(local)`, never as a temporary inside the co_await.
//
// A coroutine that resets owner state on its way out (a busy flag) does it in
// an AtExit, which also runs when the coroutine ends this way, but never
// touches a gone owner.
#pragma once

#include "bridge/spawn.h"
#include "bridge/task.h"

#include <QObject>
#include <QPointer>

#include <coroutine>
#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace tellmora::bridge {

namespace detail {

inline std::function<bool()> allAlive(std::initializer_list<const QObject*> owners) {
  std::vector<QPointer<const QObject>> watched(owners.begin(), owners.end());
  return [watched = std::move(watched)] {
    for (const auto& owner : watched) {
      if (!owner) return false;
    }
    return true;
  };
}

}  // namespace detail

// `task`, whose awaiting coroutine resumes only while `owner` lives.
template <typename T>
Task<T> alive(const QObject* owner, Task<T> task) {
  task.resumeOnlyWhile(detail::allAlive({owner}));
  return task;
}

// The same for a coroutine that writes into several objects.
template <typename T>
Task<T> alive(std::initializer_list<const QObject*> owners, Task<T> task) {
  task.resumeOnlyWhile(detail::allAlive(owners));
  return task;
}

// `task`, whose awaiting coroutine gets `whenGone` thrown when `owner` went
// while it waited: for callers that must hear of it.
template <typename T, typename Error>
Task<T> aliveOr(const QObject* owner, Task<T> task, Error whenGone) {
  task.resumeOnlyWhile(detail::allAlive({owner}), std::make_exception_ptr(std::move(whenGone)));
  return task;
}

// What aliveOrReturn() gives: awaitable once, from a coroutine returning a
// Task<R>.
template <typename T, typename Fallback>
class [[nodiscard]] AliveOrReturn {
 public:
  AliveOrReturn(Task<T> task, Fallback fallback)
      : task_(std::move(task)), fallback_(std::move(fallback)) {}

  struct Awaiter {
    typename Task<T>::Awaiter inner;
    Fallback fallback;

    bool await_ready() const noexcept { return inner.await_ready(); }
    template <typename R>
    void await_suspend(std::coroutine_handle<detail::TaskPromise<R>> handle) noexcept {
      static_assert(!std::is_void_v<R>, "aliveOrReturn needs a coroutine that returns a value");
      auto* state = inner.state;
      state->setEndInstead([handle, state, fallback = std::move(fallback)] {
        std::optional<R> value;
        std::exception_ptr error;
        try {
          if constexpr (mapsResult) {
            value.emplace(fallback(state->take()));
          } else {
            state->peek();  // a failure goes on as the co_await would throw it
            value.emplace(fallback);
          }
        } catch (...) {
          error = std::current_exception();
        }
        detail::finishSuspended(handle, std::move(value), std::move(error));
      });
      inner.await_suspend(handle);
    }
    T await_resume() { return inner.await_resume(); }
  };

  Awaiter operator co_await() && {
    return Awaiter{std::move(task_).operator co_await(), std::move(fallback_)};
  }

 private:
  static constexpr bool mapsResult = [] {
    if constexpr (std::is_void_v<T>) {
      return false;
    } else {
      return std::is_invocable_v<const Fallback&, T>;
    }
  }();

  Task<T> task_;
  Fallback fallback_;
};

// `task`, whose awaiting coroutine, when `owner` went while it waited,
// returns `fallback` at the co_await instead of running on: its locals go and
// its caller resumes with `fallback`. `fallback` is a value for the
// coroutine's return type, or a function of the task's value
// (`[](bool close) { return close; }`). A failure of the task still fails the
// coroutine, as the co_await would have thrown it. A producer that goes
// without completing ends the coroutine quietly, as with alive().
template <typename T, typename Fallback>
AliveOrReturn<T, Fallback> aliveOrReturn(const QObject* owner, Task<T> task, Fallback fallback) {
  return AliveOrReturn<T, Fallback>(alive(owner, std::move(task)), std::move(fallback));
}

template <typename T, typename Fallback>
AliveOrReturn<T, Fallback> aliveOrReturn(std::initializer_list<const QObject*> owners, Task<T> task,
                                         Fallback fallback) {
  return AliveOrReturn<T, Fallback>(alive(owners, std::move(task)), std::move(fallback));
}

// Runs `fn` with the completed task (result() gives the value or rethrows)
// while `context` lives; with `context` gone it never runs. Held by the
// task's producer only, as whenDone() is. A failure thrown by `fn` is logged
// with `what` (a string literal).
template <typename T>
void then(Task<T> task, const QObject* context, std::function<void(Task<T>)> fn, const char* what) {
  if (!task.isValid()) return;
  whenDone<T>(alive(context, std::move(task)), std::move(fn), what);
}

// `fn` for a callback table that takes no context object (a hook, an event
// handler table): a call after `context` went does nothing. `fn` returns
// nothing; a handler that must give a value passes `whenGone`, called for
// the value instead of `fn` (e.g. `[] { return bridge::readyTask(); }`).
template <typename Fn>
auto whileAlive(const QObject* context, Fn fn) {
  return [owner = QPointer<const QObject>(context), fn = std::move(fn)](auto&&... args) {
    if (owner) fn(std::forward<decltype(args)>(args)...);
  };
}

template <typename Fn, typename WhenGone>
auto whileAlive(const QObject* context, Fn fn, WhenGone whenGone) {
  return [owner = QPointer<const QObject>(context), fn = std::move(fn),
          whenGone = std::move(whenGone)](auto&&... args) {
    return owner ? fn(std::forward<decltype(args)>(args)...) : whenGone();
  };
}

// Runs `fn` now, which may delete `owner` (a tap that closes its own menu):
// true when `owner` is still there after it.
template <typename Fn>
bool survives(const QObject* owner, Fn&& fn) {
  const QPointer<const QObject> alive(owner);
  std::forward<Fn>(fn)();
  return !alive.isNull();
}

// Runs `fn` when the scope ends, unless `owner` is gone by then.
class AtExit {
 public:
  AtExit(const QObject* owner, std::function<void()> fn) : owner_(owner), fn_(std::move(fn)) {}
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;
  ~AtExit() {
    if (owner_ && fn_) fn_();
  }

 private:
  QPointer<const QObject> owner_;
  std::function<void()> fn_;
};

}  // namespace tellmora::bridge
