#include "bridge/task.h"

#include "bridge/spawn.h"
#include "bridge/testing/log_capture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tellmora::bridge {
namespace {

// A task completed by hand, standing in for a reply port.
template <typename T>
struct Producer {
  std::shared_ptr<detail::TaskState<T>> state = std::make_shared<detail::TaskState<T>>();
  Task<T> task() { return Task<T>(state); }
};

Task<int> addOne(Task<int> input) { co_return co_await std::move(input) + 1; }

Task<int> twice(Task<int> a, Task<int> b) {
  const int x = co_await addOne(std::move(a));
  const int y = co_await std::move(b);
  co_return x + y;
}

TEST(BridgeTaskTest, CoroutinesResumeWhenTheirInputsComplete) {
  Producer<int> a;
  Producer<int> b;
  auto result = twice(a.task(), b.task());
  EXPECT_FALSE(result.isReady());
  a.state->complete(1);
  EXPECT_FALSE(result.isReady());
  b.state->complete(10);
  ASSERT_TRUE(result.isReady());
  EXPECT_EQ(result.result(), 12);
}

TEST(BridgeTaskTest, FailuresPropagateThroughAwaits) {
  Producer<int> a;
  auto result = addOne(a.task());
  a.state->fail(std::make_exception_ptr(std::runtime_error("no")));
  ASSERT_TRUE(result.hasFailed());
  EXPECT_THROW(result.result(), std::runtime_error);
}

TEST(BridgeTaskTest, ReadyTasksDoNotSuspend) {
  auto result = addOne(readyTask(4));
  ASSERT_TRUE(result.isReady());
  EXPECT_EQ(result.result(), 5);
}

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
  EXPECT_EQ(log.lines().size(), 1);
}

}  // namespace
}  // namespace tellmora::bridge
