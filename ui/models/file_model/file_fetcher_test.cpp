/*
 * Runs the fetcher against a scripted core and a clock moved by hand, so the 2 s timeout is
 * reached without waiting. A test starts reads, pumps the pending events so that requests go out,
 * and then plays the core's part by calling the tryComplete methods itself. failureOf reads the
 * outcome, the journal shows what was sent, and pendingReads() shows whether an entry was left
 * behind.
 */
#include "models/file_model/file_fetcher.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/log_capture.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "models/file_model/jobs.h"
#include "standin_core.h"

#include <gtest/gtest.h>

namespace tellmora::models {
namespace {

using bridge::testing::pumpPending;

// Holds one file entry. The default id 0 answers a plain read by path; a positive id answers the
// recursive read of that job.
QString listing(const char* path, int id = 0) {
  return QStringLiteral(
             R"({"id":%1,"path":"%2","entries":[{"entry_type":4,"modified_time":1,"name":"f","size":2}]})")
      .arg(id)
      .arg(QString::fromUtf8(path));
}

// Never waits: an open task gives "pending", a failed one its message and a completed one "ok", so
// one string comparison tells all three apart.
template <class T>
std::string failureOf(bridge::Task<T>& task) {
  if (!task.isReady()) return "pending";
  try {
    task.result();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "ok";
}

class FileFetcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge::testing::testApp();
    standin::reset();
    standin::setBehavioursEnabled(false);
    // sent() counts from this journal.
    standin::enableJournal(true);
    clock = std::make_shared<bridge::testing::ManualClock>();
    window = bridge::testing::startWindow(
        bridge::DesktopType::fileTransfer,
        bridge::testing::TestWindowOptions{.windowId = 1, .clock = clock});
    fetcher = std::make_unique<FileFetcher>(*window, [] { return QUuid(); });
  }
  void TearDown() override {
    // The fetcher holds a reference to the window, so it has to go first.
    fetcher.reset();
    window.reset();
    standin::reset();
  }
  int sent(const std::string& symbol) {
    int n = 0;
    for (const auto& e : standin::journal()) n += e.symbol == symbol;
    return n;
  }
  // The fetcher tests only that this value is present, so its text does not matter.
  const std::optional<QString> yes = QStringLiteral("false");

  std::shared_ptr<bridge::testing::ManualClock> clock;
  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<FileFetcher> fetcher;
};

TEST_F(FileFetcherTest, ASecondReadOfOnePathIsRefusedUnsentAndTheFirstCompletes) {
  auto first = fetcher->fetchDirectory(QStringLiteral("/p"), false, false);
  pumpPending();
  auto second = fetcher->fetchDirectory(QStringLiteral("/p"), false, false);
  // No pump is needed: the duplicate is refused without a request, and the journal still holds
  // just the first one.
  EXPECT_EQ(failureOf(second), "Failed to registerReadTask, already have same read job");
  EXPECT_EQ(sent("wire_session_read_remote_dir"), 1);
  // A plain listing without a path completes nothing.
  fetcher->tryCompleteTask(QStringLiteral(R"({"id":0,"path":"","entries":[]})"), yes);
  EXPECT_FALSE(first.isReady());
  fetcher->tryCompleteTask(listing("/p"), yes);
  ASSERT_TRUE(first.isReady());
  EXPECT_EQ(first.result().entries.size(), 1);
  EXPECT_EQ(fetcher->pendingReads(), 0u);
}

TEST_F(FileFetcherTest, AnAnswerAheadOfTheCallsReplyStillCompletesTheRead) {
  // The event is delivered from inside the call, before its reply, which works only because the
  // read is registered ahead of the send.
  standin::setHandler("session_read_remote_dir", [this](const standin::Call&) {
    fetcher->tryCompleteTask(listing("/early"), yes);
    return standin::Reply::of({});
  });
  auto read = fetcher->fetchDirectory(QStringLiteral("/early"), false, false);
  pumpPending();
  EXPECT_EQ(failureOf(read), "ok");
}

TEST_F(FileFetcherTest, TimeOutsAndANewReadAfterACompletedOne) {
  auto dir = fetcher->fetchDirectory(QStringLiteral("/slow"), false, false);
  auto empty = fetcher->readEmptyDirs(QStringLiteral("/slow"), false, false);
  pumpPending();
  // One millisecond short of the limit; the next advance reaches 2000 ms and fails both reads,
  // each with its own text.
  clock->advance(1999);
  EXPECT_EQ(failureOf(dir), "pending");
  clock->advance(1);
  EXPECT_EQ(failureOf(dir), "Failed to read dir, timeout");
  EXPECT_EQ(failureOf(empty), "Failed to read empty dirs, timeout");

  // Completed at 1.5 s, read again at 1.8 s: the first timer leaves the new read.
  auto a = fetcher->fetchDirectory(QStringLiteral("/q"), false, false);
  pumpPending();
  clock->advance(1500);
  fetcher->tryCompleteTask(listing("/q"), yes);
  EXPECT_EQ(failureOf(a), "ok");
  clock->advance(300);
  auto b = fetcher->fetchDirectory(QStringLiteral("/q"), false, false);
  pumpPending();
  // With /q first read at 0, the clock now stands at 2000, the first read's deadline. The second
  // began at 1800, so it is still pending at 3600 and times out at 3800.
  clock->advance(200);
  EXPECT_EQ(failureOf(b), "pending");
  clock->advance(1600);
  EXPECT_EQ(failureOf(b), "pending");
  clock->advance(200);
  EXPECT_EQ(failureOf(b), "Failed to read dir, timeout");
}

TEST_F(FileFetcherTest, RecursiveReadsEmptyDirsAndFailedSends) {
  auto rec = fetcher->fetchDirectoryRecursiveToRemove(7, QStringLiteral("/d"), false);
  pumpPending();
  fetcher->tryCompleteRecursiveTaskWithError(7, QStringLiteral("denied"));
  EXPECT_EQ(failureOf(rec), "denied");

  // A local recursive read waits for the event just as a remote one does.
  auto rec2 = fetcher->fetchDirectoryRecursiveToRemove(8, QStringLiteral("/d"), true);
  pumpPending();
  fetcher->tryCompleteTask(listing("/d", 8), yes);
  EXPECT_EQ(failureOf(rec2), "ok");

  auto none = fetcher->readEmptyDirs(QStringLiteral("/e"), false, false);
  pumpPending();
  fetcher->tryCompleteEmptyDirsTask(QStringLiteral(R"({"path":"/e","empty_dirs":[]})"), yes);
  ASSERT_TRUE(none.isReady());
  // An empty list is a valid answer, not a failure.
  EXPECT_TRUE(none.result().isEmpty());

  standin::fail("session_read_remote_dir", "io", "unreachable");
  auto failed = fetcher->fetchDirectory(QStringLiteral("/x"), false, false);
  pumpPending();
  EXPECT_NE(failureOf(failed), "pending");
  // The failed send took its entry out at once, without waiting for the timeout.
  EXPECT_EQ(fetcher->pendingReads(), 0u);

  bridge::testing::LogCapture log;
  fetcher->tryCompleteTask(QStringLiteral("{"), yes);
  fetcher->tryCompleteEmptyDirsTask(QStringLiteral(R"({"path":"/e"})"), yes);
  fetcher->tryCompleteTask(std::nullopt, yes);
  // The broken JSON and the missing `empty_dirs` log one line each; the absent value returns
  // before anything is parsed.
  EXPECT_EQ(log.lines().filter(QStringLiteral("tryCompleteJob err: ")).size(), 2);
}

TEST_F(FileFetcherTest, ClosingFailsEveryPendingReadAndRefusesNewOnes) {
  // Counted before the reads start, so timers the window may hold do not disturb the later
  // comparison.
  const std::size_t timers = clock->pendingTimers();
  auto dir = fetcher->fetchDirectory(QStringLiteral("/a"), false, false);
  auto empty = fetcher->readEmptyDirs(QStringLiteral("/a"), false, false);
  auto rec = fetcher->fetchDirectoryRecursiveToRemove(3, QStringLiteral("/a"), false);
  pumpPending();
  fetcher->close();
  for (const std::string& failure : {failureOf(dir), failureOf(empty), failureOf(rec)}) {
    EXPECT_EQ(failure, "file session closed");
  }
  EXPECT_EQ(fetcher->pendingReads(), 0u);
  EXPECT_EQ(clock->pendingTimers(), timers);
  auto late = fetcher->fetchDirectory(QStringLiteral("/b"), false, false);
  EXPECT_EQ(failureOf(late), "file session closed");
  // The single request is the one for /a; the refused /b sent nothing.
  EXPECT_EQ(sent("wire_session_read_remote_dir"), 1);
  fetcher->reopen();
  auto again = fetcher->fetchDirectory(QStringLiteral("/b"), false, false);
  pumpPending();
  EXPECT_EQ(failureOf(again), "pending");
}

}  // namespace
}  // namespace tellmora::models
