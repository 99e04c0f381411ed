// Ties App coroutines and callbacks to the QObject that owns them.
//
//   Task<QString> call = bridge::alive(this, ctx_.bind().mainGetLastRemoteId());
//   const QString last = co_await std::move(call);
//   // `this` is alive here: had it gone while the call was out, the
//   // coroutine would have ended at the co_await, its locals destroyed.
//
// Ending is quiet and runs up the chain the way a dead producer's does
// (task.h): a coroutine awaiting the ended one ends too. Where a caller must
// hear of it instead, aliveOr() resumes with a failure. A task that is ready
// when awaited resumes at once (nothing can have gone in between).
//
// A coroutine that resets owner state on its way out (a busy flag) does it in
// an AtExit, which also runs when the coroutine ends this way, but never
// touches a gone owner.
#pragma once

#include "bridge/spawn.h"
#include "bridge/task.h"

#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <initializer_list>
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
