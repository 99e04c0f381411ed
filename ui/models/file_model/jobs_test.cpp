#include "models/file_model/jobs.h"

#include "models/file_model/job_state.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/log_capture.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "json/reader.h"
#include "standin_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tellmora::models {
namespace {

using bridge::EventMap;
using bridge::testing::pumpPending;

// Values go in as texts, so numbers pass through QString::number first. The number-reading test
// uses EventMap::parse instead, because one of its values is a bare JSON number.
EventMap ev(std::initializer_list<std::pair<QString, QString>> members) {
  return EventMap::fromTexts(members);
}

class JobsTest : public ::testing::Test {
 protected:
  // Order matters here: the application object comes first, the core is reset before anything can
  // call it, and the clock exists before the window that takes it. The controller comes last
  // because it is given the window by reference.
  void SetUp() override {
    bridge::testing::testApp();
    standin::reset();
    clock = std::make_shared<bridge::testing::ManualClock>();
    window = bridge::testing::startWindow(
        bridge::DesktopType::fileTransfer,
        bridge::testing::TestWindowOptions{.windowId = 1, .clock = clock});
    // The second argument supplies ids from fresh UUIDs. The third stands in for the message box:
    // it notes the call and answers true at once, so no test waits for a user.
    jobs = std::make_unique<JobController>(
        *window, [] { return QUuid::createUuid(); },
        [this](const QString& type, const QString& title, const QString& text) {
          // Joined with bars so that a single string comparison covers type, title and text
          // together.
          boxes.append(type + QLatin1Char('|') + title + QLatin1Char('|') + text);
          return true;
        });
  }
  // Reverse order of SetUp: the controller goes before the window it was given by reference, and
  // the core is reset last so that no journal or forced failure reaches the next test.
  void TearDown() override {
    jobs.reset();
    window.reset();
    standin::reset();
  }
  // Looks the index up from the id at each call, so it still finds a job after earlier rows were
  // removed. The id must be in the table.
  JobProgress& row(qint64 id) { return jobs->jobTable().at(jobs->getJob(id)); }
  static Entry entry(const char* path, qint64 size) {
    return Entry{.entryType = 4, .path = QString::fromUtf8(path), .size = size};
  }

  std::shared_ptr<bridge::testing::ManualClock> clock;
  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<JobController> jobs;
  QStringList boxes;
};

// Pure formatting: the rows are built by hand and never enter the table. The file number counts
// from zero, so a reported 1 of 5 shows as 2/5, while an unreported one shows as 0. A done job
// shows its full count whatever its number says: fileNum 2 of 5 still reads 5/5.
TEST_F(JobsTest, StatusLinesAndPercent) {
  struct Case {
    JobProgress job;
    const char* status;
  };
  // Sizes are in steps of 1024, so 4 * MB prints as 4.00 MB and 12 * 1024 as 12.00 KB.
  const qint64 MB = 1024 * 1024;
  const std::vector<Case> cases = {
      {{.type = JobType::transfer,
        .state = JobState::inProgress,
        .fileNumReported = true,
        .fileNum = 1,
        .finishedSize = MB,
        .totalSize = 4 * MB,
        .fileCount = 5},
       "2/5 files, 1.00 MB / 4.00 MB"},
      {{.type = JobType::transfer,
        .state = JobState::done,
        .fileNum = 2,
        .totalSize = 4 * MB,
        .fileCount = 5},
       "Finished, 5/5 files, 4.00 MB"},
      {{.type = JobType::deleteDir,
        .state = JobState::done,
        .totalSize = 12 * 1024,
        .fileCount = 3},
       "Finished 3/3 files, 12.00 KB"},
      {{.type = JobType::deleteDir, .state = JobState::none, .fileCount = 3}, "0/3 files"},
      {{.type = JobType::deleteFile, .state = JobState::error, .err = QStringLiteral("cancel")},
       "Cancel"},
      {{.type = JobType::transfer, .state = JobState::paused, .fileCount = 0}, "0/0 files"},
      // A reported number past the count is capped.
      {{.type = JobType::transfer,
        .state = JobState::error,
        .fileNumReported = true,
        .fileNum = 9,
        .fileCount = 2},
       "Error, 2/2 files"},
  };
  for (auto c : cases) EXPECT_EQ(c.job.getStatus(*window), QString::fromUtf8(c.status)) << c.status;
  // A default job has a total of zero, which must give 0% and not a division by zero.
  EXPECT_EQ(JobProgress{}.percentText(), QStringLiteral("0%"));
  EXPECT_EQ((JobProgress{.finishedSize = 1, .totalSize = 4}).percentText(), QStringLiteral("25%"));
}

// The result of jobDone tells the caller whether to refresh the listing. For a directory deletion
// it is true once the last file is reached, and files count from zero, so the last of 4 is number
// 3.
TEST_F(JobsTest, DoneEventsOfDeletionsAndTransfers) {
  const qint64 dir = jobs->addDeleteDirJob(entry("/d", 0), false, 4);
  // Puts the row at its last file already, so the event below with number 1 comes late. It must
  // not pull the row back to 1 or mark it done, yet the answer is still true.
  row(dir).fileNum = 3;
  EXPECT_TRUE(jobs->jobDone(ev({{QStringLiteral("id"), QString::number(dir)},
                                {QStringLiteral("file_num"), QStringLiteral("1")}})));
  EXPECT_EQ(row(dir).fileNum, 3);
  EXPECT_EQ(row(dir).state, JobState::none);

  const qint64 dir4 = jobs->addDeleteDirJob(entry("/e", 0), false, 4);
  // Number 2 is the third of 4 files, so the deletion goes on and no refresh is asked for; number
  // 3 then completes it.
  EXPECT_FALSE(jobs->jobDone(ev({{QStringLiteral("id"), QString::number(dir4)},
                                 {QStringLiteral("file_num"), QStringLiteral("2")}})));
  EXPECT_TRUE(jobs->jobDone(ev({{QStringLiteral("id"), QString::number(dir4)},
                                {QStringLiteral("file_num"), QStringLiteral("3")}})));
  EXPECT_EQ(row(dir4).state, JobState::done);

  // A skipped file counts as fully handled: finishedSize jumps to the entry's size of 100 although
  // no progress event came.
  const qint64 t = jobs->addTransferJob(entry("/f", 100), false);
  jobs->jobError(ev({{QStringLiteral("id"), QString::number(t)},
                     {QStringLiteral("err"), QStringLiteral("skipped")}}));
  EXPECT_EQ(row(t).display(*window), QStringLiteral("Skipped"));
  EXPECT_EQ(row(t).finishedSize, 100);

  // Unknown and non-numeric ids change nothing; done still asks a refresh.
  EXPECT_TRUE(jobs->jobDone(ev({{QStringLiteral("id"), QStringLiteral("x")}})));
  // Starts capturing here, so the log checks below see just the messages of the calls that follow.
  bridge::testing::LogCapture log;
  jobs->tryUpdateJobProgress(ev({{QStringLiteral("id"), QStringLiteral("x")}}));
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to tryUpdateJobProgress, evt: ")));
  // The fields are read in turn, and one that fails stops the event without undoing those before
  // it. A new field's place in that order therefore decides what survives a bad event.
  jobs->tryUpdateJobProgress(ev({{QStringLiteral("id"), QString::number(t)},
                                 {QStringLiteral("file_num"), QStringLiteral("4")},
                                 {QStringLiteral("speed"), QStringLiteral("fast")}}));
  EXPECT_EQ(row(t).fileNum, 4);  // set before the unreadable speed
  // No job has this id, so the call logs and gives up. The message is matched word for word.
  bridge::Task<void> resume = jobs->resumeJob(999);
  EXPECT_TRUE(log.contains(QStringLiteral("jobId 999 is not exists")));
}

// Progress events can come far faster than the screen draws, so the data changes at once but the
// view is told at most once per row in a 16 ms frame.
TEST_F(JobsTest, ProgressRedrawsEachChangedRowOnceAtTheFrameEnd) {
  const qint64 a = jobs->addTransferJob(entry("/a", 1000), false);
  const qint64 b = jobs->addTransferJob(entry("/b", 1000), false);
  const qint64 c = jobs->addTransferJob(entry("/c", 1000), false);
  // The rows each change told, first to last.
  std::vector<std::pair<int, int>> changed;
  // Keeps the first and last row of each signal. One wide signal over rows 0 to 2 would show up as
  // {0, 2} and fail, since row 1 did not change.
  QObject::connect(&jobs->jobTable(), &QAbstractItemModel::dataChanged, jobs.get(),
                   [&](const QModelIndex& from, const QModelIndex& to) {
                     changed.emplace_back(from.row(), to.row());
                   });
  const auto progress = [&](qint64 id, int finished) {
    jobs->tryUpdateJobProgress(ev({{QStringLiteral("id"), QString::number(id)},
                                   {QStringLiteral("file_num"), QStringLiteral("0")},
                                   {QStringLiteral("speed"), QStringLiteral("10")},
                                   {QStringLiteral("finished_size"), QString::number(finished)}}));
  };
  // A hundred events over two rows, with the row between them left alone. The last ones leave a at
  // 50 and c at 100.
  for (int i = 1; i <= 50; ++i) {
    progress(a, i);
    progress(c, 2 * i);
  }
  // The job takes each event at once; its row is told once, when the frame ends.
  EXPECT_EQ(row(a).finishedSize, 50);
  EXPECT_EQ(row(c).finishedSize, 100);
  // Running the queued events must not end the frame; only the clock does.
  pumpPending();
  EXPECT_TRUE(changed.empty());
  // One millisecond short of the frame's end, so still nothing; the next step reaches 16.
  clock->advance(15);
  EXPECT_TRUE(changed.empty());
  clock->advance(1);
  // The order in which rows are told within a frame is not part of the rule, so it is sorted away
  // before comparing.
  std::sort(changed.begin(), changed.end());
  EXPECT_EQ(changed, (std::vector<std::pair<int, int>>{{0, 0}, {2, 2}}));

  // A row that moves before the frame ends is told at its new place; a
  // removed one is not told at all; the next frame starts afresh.
  changed.clear();
  progress(b, 5);
  progress(c, 7);
  // Removing a moves b from row 1 to 0 and c from 2 to 1; the next call then removes c. A row
  // number noted when the event came would now be wrong, so b must be found again and told as row
  // 0.
  jobs->jobTable().removeAt(0);
  jobs->jobTable().removeAt(1);
  clock->advance(16);
  EXPECT_EQ(changed, (std::vector<std::pair<int, int>>{{0, 0}}));
  EXPECT_EQ(row(b).finishedSize, 5);
  // No progress came since the last frame, so several more frames' time adds no signal.
  clock->advance(100);
  EXPECT_EQ(changed.size(), 1u);
}

// Each number of a progress event is read from its text as QString reads
// it: padding, signs and long forms as well as the plain digits; a number
// the text does not hold fails the event and leaves that field as it was.
TEST_F(JobsTest, ProgressReadsEachNumberAsItsTextHoldsIt) {
  struct Case {
    const char* member;
    const char* json;            // the member's value
    std::optional<double> read;  // nothing: the event fails there
  };
  // Whole-number fields refuse "1e3" and "12.0", while speed is a real and takes "1e3" as 1000.
  // 9223372036854775808 is one more than a qint64 holds, so it fails and does not wrap. An empty
  // text is a failure too, not zero.
  const std::vector<Case> cases = {
      {"finished_size", R"("42")", 42},
      {"finished_size", R"("0042")", 42},
      {"finished_size", R"(" 42 ")", 42},
      {"finished_size", R"("+7")", 7},
      {"finished_size", R"("-3")", -3},
      {"finished_size", R"("999999999999999")", 999999999999999.0},
      {"finished_size", R"("1234567890123456")", 1234567890123456.0},
      {"finished_size", R"(12)", 12},
      {"finished_size", R"("1e3")", std::nullopt},
      {"finished_size", R"("12.0")", std::nullopt},
      {"finished_size", R"("9223372036854775808")", std::nullopt},
      {"finished_size", R"("")", std::nullopt},
      {"file_num", R"("3")", 3},
      {"file_num", R"("x3")", std::nullopt},
      {"speed", R"("1024")", 1024},
      {"speed", R"("1.5")", 1.5},
      {"speed", R"("1e3")", 1000},
      {"speed", R"(" 8")", 8},
      {"speed", R"("1_000")", std::nullopt},
  };
  const qint64 t = jobs->addTransferJob(entry("/f", 1 << 30), false);
  for (const auto& c : cases) {
    JobProgress& job = row(t);
    // 100 marks a field as untouched. No case or filler value equals it, so finding 100 afterwards
    // means that the field was not written.
    job.fileNum = 100;
    job.speed = 100;
    job.finishedSize = 100;
    std::string text = R"({"name":"job_progress","id":")" + std::to_string(t) + '"';
    // Builds a whole event with valid fillers 1, 2 and 3 and swaps in the case's value for its own
    // member, so a failure can come from that member alone.
    for (const auto& [member, json] :
         {std::pair{"file_num", R"("1")"}, {"speed", R"("2")"}, {"finished_size", R"("3")"}}) {
      text +=
          std::string(",\"") + member + "\":" + (std::string(member) == c.member ? c.json : json);
    }
    text += '}';
    const auto event = EventMap::parse(QString::fromStdString(text));
    ASSERT_TRUE(event) << text;
    // A fresh capture for each case, so an earlier case's failure message cannot count for this
    // one.
    bridge::testing::LogCapture log;
    jobs->tryUpdateJobProgress(*event);
    const bool failed = log.contains(QStringLiteral("Failed to tryUpdateJobProgress, evt: "));
    EXPECT_EQ(failed, !c.read) << c.member << " " << c.json;
    const std::string member = c.member;
    // Brings the three fields to one type for the comparison. The largest whole number in the
    // table is below 2^53, so the double holds it exactly.
    const double now = member == "file_num" ? static_cast<double>(job.fileNum)
                       : member == "speed"  ? job.speed
                                            : static_cast<double>(job.finishedSize);
    EXPECT_EQ(now, c.read.value_or(100)) << c.member << " " << c.json;
  }
}

// The total must be written as a JSON real. With "10" the event is dropped before the count is
// stored, so fileCount stays 0; "10.0" sets both the count and the total.
TEST_F(JobsTest, FolderTotalsTakeARealOnly) {
  const qint64 t = jobs->addTransferJob(entry("/f", 0), false);
  // The info member is JSON held inside a text, so it is parsed a second time. The chained arg
  // calls fill the id first and then the total.
  const auto info = [&](const char* total) {
    return ev(
        {{QStringLiteral("info"), QStringLiteral("{\"id\":%1,\"num_entries\":1,\"total_size\":%2}")
                                      .arg(t)
                                      .arg(QString::fromUtf8(total))}});
  };
  jobs->updateFolderFiles(info("10"));
  EXPECT_EQ(row(t).fileCount, 0);
  jobs->updateFolderFiles(info("10.0"));
  EXPECT_EQ(row(t).fileCount, 1);
  EXPECT_EQ(row(t).totalSize, 10);
}

// A saved job comes back in one of two ways: paused, waiting for the user, or started at once when
// auto_start is set.
TEST_F(JobsTest, RestoredLastJob) {
  standin::enableJournal(true);
  const QString value = QStringLiteral(
      R"({"remote":"/r/x","to":"/l/x","show_hidden":false,"file_num":2,"is_remote":true})");
  // The returned task is kept in a variable while pumpPending lets the queued part of the load
  // run.
  bridge::Task<void> load = jobs->loadLastJob(ev({{QStringLiteral("value"), value}}));
  pumpPending();
  // Stops the test here if the row is absent, since rows()[0] below would read past the end.
  ASSERT_EQ(jobs->jobTable().rowCount(), 1);
  const JobProgress& paused = jobs->jobTable().rows()[0];
  EXPECT_EQ(paused.state, JobState::paused);
  // For a job from the remote side the name is the remote path, not the local target.
  EXPECT_EQ(paused.jobName, QStringLiteral("/r/x"));
  EXPECT_EQ(paused.display(*window), QString());
  EXPECT_GT(paused.id, 0);

  // Drops the calls of the first load, so the journal below holds those of the auto-started job
  // alone.
  standin::clearJournal();
  const QString autoValue = QStringLiteral(
      R"({"remote":"/r/y","to":"/l/y","show_hidden":true,"file_num":0,"is_remote":false,"auto_start":true,"id":77})");
  bridge::Task<void> loadAuto = jobs->loadLastJob(ev({{QStringLiteral("value"), autoValue}}));
  pumpPending();
  EXPECT_EQ(jobs->jobTable().rowCount(), 1);
  std::vector<std::string> calls;
  // Other core calls may come in between, so only these two are kept. Their order counts: the job
  // has to be added before it can be resumed.
  for (const auto& e : standin::journal()) {
    if (e.symbol == "wire_session_add_job" || e.symbol == "wire_session_resume_job")
      calls.push_back(e.symbol);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"wire_session_add_job", "wire_session_resume_job"}));
}

// Ids normally come from the core. When that call fails, the failure is logged and the window's
// own counter gives 1, then 2, so jobs still get distinct ids.
TEST_F(JobsTest, JobIdsFallBackToTheWindowsCounter) {
  standin::failSync("main_get_common_sync", "no ids");
  bridge::testing::LogCapture log;
  const qint64 a = jobs->addTransferJob(entry("/a", 0), false);
  const qint64 b = jobs->addTransferJob(entry("/b", 0), false);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to get transfer job id: ")));
}

TEST_F(JobsTest, ResultListenerAndOneWayTipOnTheClock) {
  auto& listener = jobs->jobResultListener();
  bridge::Task<EventMap> first = listener.start();
  // A second start while the first still waits is refused at once and must not disturb the first,
  // which goes on to its own timeout below.
  bridge::Task<EventMap> second = listener.start();
  ASSERT_TRUE(second.isReady());
  // The inner catch checks the message and throws again, so that EXPECT_THROW can check the type
  // as well.
  EXPECT_THROW(
      {
        try {
          second.result();
        } catch (const FileTaskError& e) {
          EXPECT_STREQ(e.what(), "Already start listen");
          throw;
        }
      },
      FileTaskError);
  // The wait lasts 5000 ms: nothing at 4999, and the next millisecond ends it with an error. The
  // listener is then free again.
  clock->advance(4999);
  EXPECT_FALSE(first.isReady());
  clock->advance(1);
  ASSERT_TRUE(first.isReady());
  EXPECT_THROW(first.result(), FileTaskError);
  EXPECT_FALSE(listener.isWaiting());
}

// Times run 1000, 3500, 4500 and 6600. The first is within three seconds of the start, so no box;
// 3500 shows one; 4500 is 1000 after it, so none; 6600 is 3100 after it, so a second. A held-back
// tip does not restart the wait: 6600 is just 2100 after the one at 4500. No job was added, so the
// tip does not depend on a row.
TEST_F(JobsTest, OneWayTipOncePerThreeSecondsNeverAtFirst) {
  const auto tip = ev({{QStringLiteral("id"), QStringLiteral("1")},
                       {QStringLiteral("err"), QStringLiteral("one-way-file-transfer-tip")}});
  const int steps[] = {1000, 2500, 1000, 2100};
  const int expected[] = {0, 1, 1, 2};
  for (int i = 0; i < 4; ++i) {
    clock->advance(steps[i]);
    jobs->jobError(tip);
    EXPECT_EQ(boxes.size(), expected[i]) << i;
  }
  EXPECT_EQ(boxes.value(0), QStringLiteral("custom-nocancel|Error|one-way-file-transfer-tip"));
}

// The connection manager's transfer records: defaults for absent or null
// keys, the first of repeated keys, ids as text, the first mistyped field
// reported.
TEST(TransferRecordRead, FieldsDefaultsIdsAndMistypedValues) {
  const auto read = [](const char* text) {
    return TransferJobSerdeData::fromJson(zel::json::parse(text).value());
  };
  // The id comes as text while the other numbers are plain, and the unknown key "extra" is skipped
  // without an error.
  const TransferJobSerdeData full = read(
      R"({"connId":7,"id":"12","dataSource":"/d/a.bin","isRemote":true,"totalSize":100,"finishedSize":40,)"
      R"("transferred":30,"done":false,"cancel":true,"error":"skipped","extra":[1]})");
  EXPECT_EQ(full.connId, 7);
  EXPECT_EQ(full.id, 12);
  EXPECT_EQ(full.dataSource, QStringLiteral("/d/a.bin"));
  EXPECT_TRUE(full.isRemote);
  EXPECT_EQ(full.totalSize, 100);
  EXPECT_EQ(full.finishedSize, 40);
  EXPECT_EQ(full.transferred, 30);
  EXPECT_FALSE(full.done);
  EXPECT_TRUE(full.cancel);
  EXPECT_EQ(full.error, QStringLiteral("skipped"));

  const TransferJobSerdeData empty = read(R"({"connId":null,"dataSource":null})");
  EXPECT_EQ(empty.connId, 0);
  EXPECT_EQ(empty.id, 0);
  EXPECT_TRUE(empty.dataSource.isEmpty());
  EXPECT_FALSE(empty.done);
  EXPECT_EQ(read(R"({"id":"3","id":"4","totalSize":5,"totalSize":6})").id, 3);
  // The second totalSize has the wrong type, but since the first value wins it is not looked at
  // and raises nothing.
  EXPECT_EQ(read(R"({"totalSize":5,"totalSize":"x"})").totalSize, 5);

  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the id must be read as an
  // integer. Text that is not a whole number gives 0 and no error, unlike an id of the wrong JSON
  // type below.
  const std::pair<const char*, qint64> ids[] = {
      {R"({"id":"9007199254740993"})", 9007199254740993LL},
      {R"({"id":"-4"})", -4},
      {R"({"id":"+5"})", 5},
      {R"({"id":" 6"})", 6},
      {R"({"id":"x"})", 0},
      {R"({"id":"1x"})", 0},
      {R"({"id":""})", 0},
      {R"({"id":"1.5"})", 0},
  };
  for (const auto& [text, expected] : ids) EXPECT_EQ(read(text).id, expected) << text;

  // In the first text "error" stands before "connId" and both are mistyped, yet connId is
  // reported: the fields are checked in the record's order, not the text's.
  const std::pair<const char*, const char*> mistyped[] = {
      {R"({"error":1,"connId":"a"})", "field `connId`"},
      {R"({"id":4})", "field `id`"},
      {R"({"done":"true"})", "field `done`"},
      {R"({"totalSize":1.5})", "field `totalSize`"},
  };
  for (const auto& [text, field] : mistyped) {
    try {
      (void)read(text);
      ADD_FAILURE() << text;
    } catch (const FileFormatError& e) {
      EXPECT_NE(std::string(e.what()).find(field), std::string::npos) << e.what();
    }
  }
  // A valid JSON value that is not an object is refused with the same exception type.
  EXPECT_THROW(read("[1]"), FileFormatError);
}

}  // namespace
}  // namespace tellmora::models
