#include "utils/event_loop.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tellmora::utils {
namespace {

using bridge::Task;
using bridge::testing::pumpPending;

// Each event's answer is a task the test completes or fails by hand.
struct Answers {
  std::vector<std::string> started;
  std::vector<std::shared_ptr<Task<void>::State>> pending;
};

class ScriptedEvent : public BaseEvent<int, std::string> {
 public:
  ScriptedEvent(std::string name, Answers& answers)
      : BaseEvent(0, std::move(name)), answers_(answers) {}
  std::optional<Callback> findCallback(int) const override {
    Answers* answers = &answers_;
    return Callback([answers](std::string name) {
      answers->started.push_back(std::move(name));
      auto state = std::make_shared<Task<void>::State>();
      answers->pending.push_back(state);
      return Task<void>(state);
    });
  }

 private:
  Answers& answers_;
};

class ScriptedLoop : public BaseEventLoop<int, std::string> {
 public:
  using BaseEventLoop::BaseEventLoop;
  std::vector<std::string> consumed;
  int clears = 0;

 protected:
  void onPreConsume(Event& event) override { consumed.push_back(event.data); }
  void onEventsClear() override { ++clears; }
};

// One batch: no timer while an answer is awaited, events arriving meanwhile
// join it, a failed answer goes on to the next, and polling resumes after.
TEST(BaseEventLoop, ABatchRunsWithoutATimerAndAFailedAnswerNeverStopsTheLoop) {
  bridge::testing::testApp();
  bridge::testing::ManualClock clock;
  Answers answers;
  ScriptedLoop loop(clock);
  loop.onReady();
  EXPECT_TRUE(loop.polling());
  loop.pushEvent(std::make_unique<ScriptedEvent>("a", answers));
  clock.advance(99);
  EXPECT_TRUE(answers.started.empty());
  clock.advance(1);
  pumpPending();
  ASSERT_EQ(answers.started, std::vector<std::string>{"a"});
  EXPECT_FALSE(loop.polling());

  // "b" arrives during the batch; "a" fails; "b" follows at once.
  loop.pushEvent(std::make_unique<ScriptedEvent>("b", answers));
  clock.advance(500);
  EXPECT_EQ(answers.started.size(), 1u);
  answers.pending[0]->fail(std::make_exception_ptr(std::runtime_error("no answer")));
  pumpPending();
  ASSERT_EQ(answers.started, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(loop.clears, 0);
  answers.pending[1]->complete();
  pumpPending();
  EXPECT_EQ(loop.clears, 1);
  EXPECT_TRUE(loop.polling());
  EXPECT_EQ(loop.consumed, (std::vector<std::string>{"a", "b"}));

  // The next question waits for the next poll; a batch whose last answer
  // fails still polls again.
  loop.pushEvent(std::make_unique<ScriptedEvent>("c", answers));
  clock.advance(100);
  pumpPending();
  ASSERT_EQ(answers.started.size(), 3u);
  answers.pending[2]->fail(std::make_exception_ptr(std::runtime_error("no answer")));
  pumpPending();
  EXPECT_EQ(loop.clears, 2);
  EXPECT_TRUE(loop.polling());
}

// A loop that goes while an answer is awaited leaves its batch quietly.
TEST(BaseEventLoop, ALoopGoneMidBatchEndsItsBatch) {
  bridge::testing::testApp();
  bridge::testing::ManualClock clock;
  Answers answers;
  auto loop = std::make_unique<ScriptedLoop>(clock);
  loop->onReady();
  loop->pushEvent(std::make_unique<ScriptedEvent>("a", answers));
  loop->pushEvent(std::make_unique<ScriptedEvent>("b", answers));
  clock.advance(100);
  pumpPending();
  ASSERT_EQ(answers.started.size(), 1u);
  loop.reset();
  answers.pending[0]->complete();
  pumpPending();
  EXPECT_EQ(answers.started.size(), 1u);
}

}  // namespace
}  // namespace tellmora::utils
