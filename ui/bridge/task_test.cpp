/*
 * Exercises the tasks and the owner-lifetime helpers by completing work by hand and checking what
 * ran and which coroutine frames went. No event loop turns: a continuation runs inside the call
 * that completes its task, so a check can follow that call directly. Small coroutines chain onto
 * each other, a counter bumped by a destructor shows when a frame's locals are destroyed, and a
 * flag set after an await shows whether the coroutine resumed. The lifetime cases delete an owner
 * between the suspension and the reply.
 */
#include "bridge/task.h"

#include "bridge/alive.h"
#include "bridge/spawn.h"
#include "bridge/testing/log_capture.h"

#include <gtest/gtest.h>

#include <QObject>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tellmora::bridge {
namespace {

// A task completed by hand, standing in for a reply port.
template <typename T>
struct Producer {
  std::shared_ptr<detail::TaskState<T>> state = std::make_shared<detail::TaskState<T>>();
  // Each call gives another handle to the same state. Once that handle is awaited it lets go, and
  // this struct is left as the state's owner.
  Task<T> task() { return Task<T>(state); }
};

// co_await binds tighter than +, so the 1 is added to the awaited value. The task is a by-value
// parameter and therefore lives in the coroutine frame across the suspension.
Task<int> addOne(Task<int> input) { co_return co_await std::move(input) + 1; }

Task<int> twice(Task<int> a, Task<int> b) {
  const int x = co_await addOne(std::move(a));
  // b is not looked at before x is known. Had it completed earlier, its stored result would be
  // taken here without suspending.
  const int y = co_await std::move(b);
  co_return x + y;
}

TEST(BridgeTaskTest, CoroutinesResumeWhenTheirInputsComplete) {
  Producer<int> a;
  Producer<int> b;
  auto result = twice(a.task(), b.task());
  EXPECT_FALSE(result.isReady());
  // Resumes addOne, which finishes with 2 and resumes twice inside this same call; twice then
  // suspends on b. Completing b with 10 gives 2 + 10 = 12.
  a.state->complete(1);
  EXPECT_FALSE(result.isReady());
  b.state->complete(10);
  ASSERT_TRUE(result.isReady());
  EXPECT_EQ(result.result(), 12);
}

TEST(BridgeTaskTest, FailuresPropagateThroughAwaits) {
  Producer<int> a;
  auto result = addOne(a.task());
  // The await in addOne rethrows the error, its promise stores it in addOne's own state, and the
  // final suspension marks that state done.
  a.state->fail(std::make_exception_ptr(std::runtime_error("no")));
  ASSERT_TRUE(result.hasFailed());
  EXPECT_THROW(result.result(), std::runtime_error);
}

TEST(BridgeTaskTest, ReadyTasksDoNotSuspend) {
  auto result = addOne(readyTask(4));
  ASSERT_TRUE(result.isReady());
  EXPECT_EQ(result.result(), 5);
}

// Counts destroyed frames, whether the coroutine returned or was destroyed while suspended. The
// counter must outlive the frame holding the guard.
struct Guard {
  int* destroyed;
  ~Guard() { ++*destroyed; }
};

Task<void> waitWithGuard(Task<int> input, int* destroyed, bool* resumed) {
  Guard guard{destroyed};
  co_await std::move(input);
  *resumed = true;
}

Task<void> outer(Task<int> input, int* destroyed, bool* resumed) {
  Guard guard{destroyed};
  co_await waitWithGuard(std::move(input), destroyed, resumed);
  *resumed = true;
}

TEST(BridgeTaskTest, AProducerThatGoesAwayDestroysItsWaitersWithoutResumingThem) {
  int destroyed = 0;
  bool resumed = false;
  auto producer = std::make_unique<Producer<int>>();
  auto task = outer(producer->task(), &destroyed, &resumed);
  EXPECT_EQ(destroyed, 0);
  // Drops the last reference to the awaited state, whose destructor destroys the waitWithGuard
  // frame. That frame held the only reference to its own state, so outer's frame follows: two
  // guards. A handle kept elsewhere would have kept the whole chain waiting.
  producer.reset();
  EXPECT_EQ(destroyed, 2) << "both frames of the chain are gone";
  EXPECT_FALSE(resumed);
  EXPECT_FALSE(task.isReady());
}

TEST(BridgeTaskTest, OnReadyRunsOnceOnCompletion) {
  Producer<int> a;
  auto task = a.task();
  int calls = 0;
  task.onReady([&] { ++calls; });
  a.state->complete(3);
  // Ignored because the state is already done: the callback is not run again and the stored 3 is
  // not overwritten.
  a.state->complete(4);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(task.result(), 3);
}

TEST(BridgeSpawnTest, AFailureIsLoggedOnceItHappensAndADroppedTaskSilently) {
  testing::LogCapture log;
  Producer<void> failing;
  spawn(failing.task(), "option store");
  EXPECT_TRUE(log.lines().isEmpty());
  failing.state->fail(std::make_exception_ptr(std::runtime_error("disk full")));
  EXPECT_EQ(log.lines(), QStringList{QStringLiteral("option store failed: disk full")});

  spawn(readyTask(), "done");
  {
    Producer<void> dropped;
    spawn(dropped.task(), "dropped");
  }
  // Still only the failure's line: neither the successful task nor the one whose producer went
  // added to the log.
  EXPECT_EQ(log.lines().size(), 1);
}

// An owner's coroutine: writes into the owner after each await, and resets a
// flag on its way out the way a busy flag is.
struct Owner : QObject {
  int sum = 0;
  bool busy = false;
  Task<int> addTwice(Task<int> a, Task<int> b, int* framesGone) {
    busy = true;
    // Declared before the guard, so it runs after it on the way out. The lambda uses the raw owner
    // pointer, which holds only because AtExit skips the call once the owner is gone.
    const AtExit idle(this, [this] { busy = false; });
    Guard guard{framesGone};
    Task<int> first = alive(this, std::move(a));
    // The right side of += is evaluated first, so sum is read after the resume, not before the
    // suspension.
    sum += co_await std::move(first);
    Task<int> second = alive(this, std::move(b));
    sum += co_await std::move(second);
    co_return sum;
  }
};

Task<int> plusTen(Task<int> inner, bool* resumed) {
  const int value = co_await std::move(inner);
  *resumed = true;
  co_return value + 10;
}

TEST(BridgeAliveTest, ACoroutineResumesWhileItsOwnerLivesAndEndsQuietlyWhenItWent) {
  int framesGone = 0;
  {
    Owner owner;
    Promise<int> a;
    Promise<int> b;
    auto task = owner.addTwice(a.task(), b.task(), &framesGone);
    EXPECT_TRUE(owner.busy);
    a.complete(1);
    b.complete(2);
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(task.result(), 3);
    EXPECT_FALSE(owner.busy);
    EXPECT_EQ(framesGone, 1);
  }

  // The owner goes while the second reply is out: the reply arrives later
  // and touches nothing (ASan sees a write into a freed owner otherwise), and
  // the caller's frame waiting on the owner's coroutine ends with it.
  framesGone = 0;
  auto owner = std::make_unique<Owner>();
  Promise<int> a;
  Promise<int> b;
  bool callerResumed = false;
  auto caller = plusTen(owner->addTwice(a.task(), b.task(), &framesGone), &callerResumed);
  // Moves addTwice past its first await, so it is the second one that is pending when the owner
  // goes.
  a.complete(1);
  owner.reset();
  EXPECT_EQ(framesGone, 0) << "the frame waits for its reply";
  // The owner's deletion alone frees no frame; its absence is noticed on completion. addTwice is
  // then destroyed instead of resumed, and plusTen, owned by addTwice's state, goes with it.
  b.complete(2);
  EXPECT_EQ(framesGone, 1);
  EXPECT_FALSE(callerResumed);
  EXPECT_FALSE(caller.isReady());
}

TEST(BridgeAliveTest, AliveOrResumesWithTheFailureAndSeveralOwnersMustAllLive) {
  auto owner = std::make_unique<QObject>();
  Promise<int> reply;
  bool resumed = false;
  auto task =
      plusTen(aliveOr(owner.get(), reply.task(), std::runtime_error("the owner went")), &resumed);
  owner.reset();
  // The failure takes the place of the 5: plusTen is resumed, but its await throws before the flag
  // is set.
  reply.complete(5);
  ASSERT_TRUE(task.hasFailed());
  EXPECT_THROW(task.result(), std::runtime_error);
  EXPECT_FALSE(resumed);

  QObject first;
  auto second = std::make_unique<QObject>();
  Promise<int> both;
  auto ended = plusTen(alive({&first, second.get()}, both.task()), &resumed);
  second.reset();
  both.complete(1);
  EXPECT_FALSE(resumed);
  EXPECT_FALSE(ended.isReady());

  // Ready before it is awaited: resumes at once.
  auto ready = plusTen(alive(&first, readyTask(1)), &resumed);
  EXPECT_EQ(ready.result(), 11);
}

// A page answering its host's question: writes into itself after the await,
// counts its way out in an AtExit.
struct Answerer : QObject {
  int writes = 0;
  Task<bool> mayClose(Task<bool> confirm, int* framesGone, bool* ranOn) {
    // Adds one on leaving, so a normal run ends with two writes: the one after the await and this
    // one.
    const AtExit counted(this, [this] { ++writes; });
    Guard guard{framesGone};
    auto asked = aliveOrReturn(this, std::move(confirm), false);
    const bool yes = co_await std::move(asked);
    *ranOn = true;
    ++writes;
    co_return yes;
  }
  // The fallback made from the reply, with a second owner.
  Task<int> negated(Task<int> reply, const QObject* other, bool* ranOn) {
    // The fallback receives the reply's value, so a reply of 5 ends as -5 when either owner is
    // gone.
    auto read = aliveOrReturn({this, other}, std::move(reply), [](int value) { return -value; });
    const int value = co_await std::move(read);
    *ranOn = true;
    writes += value;
    co_return value;
  }
};

Task<std::string> hostAsks(Task<bool> answer, bool* resumed) {
  const bool close = co_await std::move(answer);
  *resumed = true;
  // The promise builds the std::string from the chosen literal when the value is returned.
  co_return close ? "close" : "keep";
}

TEST(BridgeAliveTest, AliveOrReturnGivesTheCallerTheFallbackWhenTheOwnerWent) {
  int framesGone = 0;
  bool ranOn = false;
  bool hostResumed = false;
  {
    Answerer owner;
    Promise<bool> confirm;
    auto host = hostAsks(owner.mayClose(confirm.task(), &framesGone, &ranOn), &hostResumed);
    confirm.complete(true);
    EXPECT_EQ(host.result(), "close");
    EXPECT_TRUE(ranOn);
    EXPECT_EQ(owner.writes, 2);
    EXPECT_EQ(framesGone, 1);
  }

  // The owner goes while the reply is held, then the reply comes: the host
  // resumes with the fallback, nothing after the await runs (ASan sees a
  // write into the freed owner otherwise), the frame's locals go once.
  framesGone = 0;
  ranOn = false;
  hostResumed = false;
  auto owner = std::make_unique<Answerer>();
  Promise<bool> confirm;
  auto host = hostAsks(owner->mayClose(confirm.task(), &framesGone, &ranOn), &hostResumed);
  owner.reset();
  EXPECT_EQ(framesGone, 0) << "the frame waits for its reply";
  EXPECT_FALSE(hostResumed);
  // The reply says true, yet the host gets the fallback false and answers "keep". The frame of
  // mayClose is destroyed before the host resumes, and its AtExit leaves the deleted owner alone.
  confirm.complete(true);
  EXPECT_TRUE(hostResumed);
  EXPECT_EQ(host.result(), "keep");
  EXPECT_FALSE(ranOn);
  EXPECT_EQ(framesGone, 1);

  // A failure of the task still reaches the host; a producer that goes
  // without completing ends the chain quietly, as alive() does.
  owner = std::make_unique<Answerer>();
  Promise<bool> failing;
  auto failed = hostAsks(owner->mayClose(failing.task(), &framesGone, &ranOn), &hostResumed);
  owner.reset();
  // The owner is gone here too, but an error outranks the fallback and is rethrown in hostAsks.
  failing.fail(std::make_exception_ptr(std::runtime_error("dialog gone")));
  ASSERT_TRUE(failed.hasFailed());
  EXPECT_THROW(failed.result(), std::runtime_error);

  hostResumed = false;
  owner = std::make_unique<Answerer>();
  auto dropped = std::make_unique<Promise<bool>>();
  auto quiet = hostAsks(owner->mayClose(dropped->task(), &framesGone, &ranOn), &hostResumed);
  owner.reset();
  // No completion happens, so the fallback is not used: dropping the state destroys mayClose and
  // then hostAsks.
  dropped.reset();
  EXPECT_FALSE(hostResumed);
  EXPECT_FALSE(quiet.isReady());
  EXPECT_FALSE(ranOn);
}

TEST(BridgeAliveTest, AliveOrReturnMakesTheFallbackFromTheReplyWhileAllOwnersMustLive) {
  struct Case {
    bool otherGoes;
    int expected;
    bool ranOn;
  };
  for (const Case c : {Case{false, 5, true}, Case{true, -5, false}}) {
    // This owner outlives the reply in both cases, so the second owner alone decides between 5 and
    // -5.
    Answerer owner;
    auto other = std::make_unique<QObject>();
    Promise<int> reply;
    bool ranOn = false;
    auto task = owner.negated(reply.task(), other.get(), &ranOn);
    if (c.otherGoes) other.reset();
    reply.complete(5);
    EXPECT_EQ(task.result(), c.expected) << c.otherGoes;
    EXPECT_EQ(ranOn, c.ranOn) << c.otherGoes;
  }

  // Ready before it is awaited: runs on at once.
  Answerer owner;
  bool ranOn = false;
  auto ready = owner.negated(readyTask(2), &owner, &ranOn);
  EXPECT_EQ(ready.result(), 2);
  EXPECT_TRUE(ranOn);
}

TEST(BridgeAliveTest, ThenRunsOnlyWhileItsContextLives) {
  std::string seen;
  {
    QObject context;
    Promise<int> reply;
    // The callback gets the completed task rather than its value, so result() is where a failure
    // would be rethrown.
    then<int>(
        reply.task(), &context, [&](Task<int> done) { seen += std::to_string(done.result()); },
        "read");
    reply.complete(7);
  }
  auto context = std::make_unique<QObject>();
  Promise<int> late;
  then<int>(
      late.task(), context.get(), [&](Task<int>) { seen += "late"; }, "read");
  context.reset();
  late.complete(8);
  EXPECT_EQ(seen, "7");
}

TEST(BridgeAliveTest, WhileAliveCallsThroughOnlyWhileItsContextLives) {
  std::vector<int> seen;
  auto context = std::make_unique<QObject>();
  const std::function<void(int)> handler =
      whileAlive(context.get(), [&seen](int value) { seen.push_back(value); });
  // A handler that returns a value needs the extra callable, which supplies the result once the
  // context is gone.
  const std::function<int(int)> doubled = whileAlive(
      context.get(), [](int value) { return 2 * value; }, [] { return -1; });
  handler(1);
  EXPECT_EQ(doubled(3), 6);
  context.reset();
  handler(2);
  EXPECT_EQ(doubled(3), -1);
  EXPECT_EQ(seen, std::vector<int>{1});
}

TEST(BridgeAliveTest, SurvivesTellsWhetherTheOwnerOutlivedTheCall) {
  // A raw pointer because the second callback deletes the object itself; a smart pointer would
  // delete it again.
  auto* owner = new QObject;
  int calls = 0;
  EXPECT_TRUE(survives(owner, [&calls] { ++calls; }));
  EXPECT_FALSE(survives(owner, [&calls, owner] {
    ++calls;
    delete owner;
  }));
  EXPECT_EQ(calls, 2);
}

TEST(BridgePromiseTest, CopiesShareOneTaskAndAWeakPromiseCompletesOnlyWhileKept) {
  Promise<int> promise;
  const Promise<int> copy = promise;
  EXPECT_TRUE(promise == copy);
  EXPECT_FALSE(promise == Promise<int>());
  auto task = promise.task();
  // Completing is const since it changes the shared state, not the promise. The first value, 4,
  // wins over the later 5.
  copy.complete(4);
  promise.complete(5);
  EXPECT_TRUE(promise.isDone());
  EXPECT_EQ(task.result(), 4);

  WeakPromise<void> weak;
  bool resumed = false;
  {
    Promise<void> held;
    weak = held.weak();
    // The lambda captures nothing on purpose of lifetime: parameters are copied into the coroutine
    // frame, while captures would live in the temporary closure, which is gone after this
    // statement.
    auto waiting = [](Task<void> t, bool* flag) -> Task<void> {
      co_await std::move(t);
      *flag = true;
    }(held.task(), &resumed);
    // The promise that lock() returns is a temporary and dies with this statement, so it does not
    // prolong the work.
    ASSERT_TRUE(weak.lock().has_value());
  }
  EXPECT_FALSE(weak.lock().has_value()) << "the work went with its last promise";
  EXPECT_FALSE(resumed);
}

}  // namespace
}  // namespace tellmora::bridge
