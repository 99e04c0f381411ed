/*
 * Feeds JSON transfer-log events through onFileTransferLog and checks the resulting rows, their
 * signals and the unread count of connection 7. The fixture creates that connection's table first,
 * since an event for a connection without a table is refused. Time moves only through advance(),
 * which makes the speed figures exact. The cases build on rows and counts left by earlier posts in
 * the same test, so the order of posts matters.
 */
#include "models/cm_file_model.h"

#include "models/testing/cm_hub_fixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tellmora::models {
namespace {

using bridge::testing::LogCapture;
using testing::CmHubTest;

class CmFileModelTest : public CmHubTest {
 protected:
  // updateCurrentClientId creates the table at once but makes it current through a zero-delay
  // timer, so advance(0) is needed before currentJobTable is set. The unread count is zeroed last,
  // so that the tests count from 0 whatever the arrival added.
  void SetUp() override {
    CmHubTest::SetUp();
    auto files = client(7, "F", true);
    files.isFileTransfer = true;
    arrive(files);
    model().updateCurrentClientId(7);
    advance(0);
    unread().set(0);
  }
  CmFileModel& model() { return *hub().cmFileModel; }
  Observable<int>& unread() { return server().clientById(7)->unreadChatMessageCount; }
  const std::vector<CmFileLog>& log() { return model().jobTable(7)->entries(); }
  // The kind becomes the event's key and the JSON text its value, so one call stands for one event
  // from the core.
  void post(const char* kind, const QString& json) {
    model().onFileTransferLog(bridge::EventMap::fromTexts({{QString::fromUtf8(kind), json}}));
  }
  // %1 stands twice in the template and arg() fills both places, so job 1 gets the path /data/f1.
  // The extra text goes in just before the closing brace and must therefore begin with a comma.
  static QString job(int id, qint64 total, qint64 finished, qint64 transferred,
                     const char* extra = "") {
    return QStringLiteral(
               R"({"connId":7,"id":"%1","dataSource":"/data/f%1","isRemote":false,"totalSize":%2,)"
               R"("finishedSize":%3,"transferred":%4%5})")
        .arg(id)
        .arg(total)
        .arg(finished)
        .arg(transferred)
        .arg(QString::fromUtf8(extra));
  }
};

TEST_F(CmFileModelTest, TransfersUpdateTheirRowInPlace) {
  ASSERT_EQ(model().currentJobTable().get(), model().jobTable(7).get());
  QSignalSpy appended(model().jobTable(7).get(), &CmJobTable::appended);
  QSignalSpy changedRows(model().jobTable(7).get(), &CmJobTable::rowChanged);
  post("transfer", job(1, 100, 10, 10));
  post("transfer", job(1, 100, 50, 50));
  EXPECT_EQ(appended.count(), 1);
  // The first post both appends the row and reports it changed, the second only reports a change:
  // 1 append, 2 changes, and one unread entry.
  EXPECT_EQ(changedRows.count(), 2);
  ASSERT_EQ(log().size(), 1u);
  EXPECT_EQ(log()[0].state, JobState::inProgress);
  EXPECT_EQ(log()[0].action, CmFileAction::localToRemote);
  EXPECT_EQ(unread()(), 1);

  struct Case {
    const char* extra;
    qint64 finished;
    JobState state;
    const char* shown;
  } cases[] = {
      {"", 5, JobState::done, "Finished"},  // finished 5 of total 4: 4 and done
      {R"(,"cancel":true)", 0, JobState::done, "Skipped"},
      {R"(,"error":"skipped")", 0, JobState::done, "Skipped"},
      {R"(,"error":"disk full")", 1, JobState::error, "Error"},
  };
  // Ids 11 to 14 are new to the table, so each case appends a row and log().back() is the row just
  // posted. Row 0 still belongs to job 1, which puts the cases at rows 1 to 4.
  int id = 10;
  for (const auto& c : cases) {
    post("transfer", job(++id, 4, c.finished, 0, c.extra));
    const auto& entry = log().back();
    EXPECT_EQ(entry.state, c.state) << c.extra;
    EXPECT_EQ(entry.display(window()), QString::fromUtf8(c.shown)) << c.extra;
    EXPECT_LE(entry.finishedSize, 4);
  }
  EXPECT_EQ(log()[1].finishedSize, 4);
  EXPECT_EQ(log()[4].err, QStringLiteral("disk full"));
}

TEST_F(CmFileModelTest, SpeedIsMeasuredOncePerSecond) {
  // A list of jobs is accepted as well as a single object; this first post also starts the
  // stopwatch.
  post("transfer", QStringLiteral("[%1]").arg(job(1, 1000, 100, 100)));
  const double first = log()[0].speed;
  advance(300);
  post("transfer", job(1, 1000, 300, 300));
  EXPECT_EQ(log()[0].speed, first);
  advance(700);  // 1,000 ms after the stopwatch started
  post("transfer", job(1, 1000, 600, 600));
  // Speed is the growth of the transferred bytes since the last measurement: 600 - 0 here, so the
  // posts at 0 and 300 ms left the base at 0.
  EXPECT_EQ(log()[0].speed, 600);
  advance(999);
  post("transfer", job(1, 1000, 700, 700));
  EXPECT_EQ(log()[0].speed, 600);
  advance(1);
  post("transfer", job(1, 1000, 900, 900));
  // The post at 999 ms did not move the base, else this would be 900 - 700 = 200 instead of 900 -
  // 600 = 300.
  EXPECT_EQ(log()[0].speed, 300);
  EXPECT_EQ(log()[0].lastTransferredSize, 900);
}

TEST_F(CmFileModelTest, RemovingAFolderDropsEarlierRemovalsInsideIt) {
  const auto removal = [](const char* path, bool dir) {
    return QStringLiteral(R"({"connId":7,"id":3,"path":"%1","dir":%2})")
        .arg(QString::fromUtf8(path), dir ? QStringLiteral("true") : QStringLiteral("false"));
  };
  post("remove", removal("F/x", false));
  // The doubled backslash is JSON escaping for F\y, so both path separators are covered.
  post("remove", removal(R"(F\\y)", false));
  post("remove", removal("Fx", false));
  post("remove", removal("F", false));
  EXPECT_EQ(unread()(), 4);
  post("remove", removal("F", true));
  QStringList names;
  for (const auto& e : log()) names << e.fileName;
  // Fx only shares the prefix without a separator, and the file F is the path itself rather than
  // something inside it, so both stay beside the new folder entry.
  EXPECT_EQ(names, (QStringList{QStringLiteral("Fx"), QStringLiteral("F"), QStringLiteral("F")}));
  EXPECT_EQ(unread()(), 3);  // 4 - 2 dropped + 1
  unread().set(1);
  post("remove", removal("G/a", false));
  post("remove", removal("G", true));  // 2 >= 1 dropped: 2 - 1 + 1
  EXPECT_EQ(unread()(), 2);
  unread().set(0);
  post("remove", removal("H/a", false));
  unread().set(0);
  post("remove", removal("H", true));  // below the dropped count: only + 1
  EXPECT_EQ(unread()(), 1);
}

TEST_F(CmFileModelTest, FoldersRenamesAndAnOpenSidePage) {
  post("create_dir", QStringLiteral(R"({"connId":7,"id":4,"path":"/data/new"})"));
  post("rename", QStringLiteral(R"({"connId":7,"path":"a/b.txt","newName":"c.txt"})"));
  ASSERT_EQ(log().size(), 2u);
  EXPECT_EQ(log()[0].action, CmFileAction::createDir);
  EXPECT_EQ(log()[1].fileName, QStringLiteral("a/b.txt -> c.txt"));
  EXPECT_EQ(log()[1].action, CmFileAction::rename);
  EXPECT_EQ(unread()(), 2);
  // Opening the page clears the two unread entries; later events still add rows but no longer
  // raise the count.
  bridge::testing::await(chat().toggleCMFilePage());
  ASSERT_TRUE(chat().isShowCMSidePage());
  post("rename", QStringLiteral(R"({"connId":7,"path":"c.txt","newName":"d.txt"})"));
  post("transfer", job(9, 10, 1, 1));
  EXPECT_EQ(unread()(), 0);  // opening the page read them, new ones stay read
  EXPECT_EQ(log().size(), 4u);
}

TEST_F(CmFileModelTest, BadEventsAreLoggedAndKeepTheLog) {
  post("transfer", job(1, 10, 1, 1));
  LogCapture capture;
  post("transfer", QStringLiteral("{oops"));
  post("transfer", QStringLiteral(R"({"connId":8,"id":"1"})"));
  post("rename", QStringLiteral(R"({"connId":7,"path":5})"));
  // Jobs of a list are handled one by one: job 2 is stored before the bad totalSize of the second
  // entry is met.
  post("transfer",
       QStringLiteral(R"([{"connId":7,"id":"2","totalSize":3},{"connId":7,"totalSize":"x"}])"));
  EXPECT_TRUE(capture.contains(QStringLiteral("[CmFileModel] onFileTransferLog:")));
  EXPECT_TRUE(capture.contains(QStringLiteral("jobTable should not be null")));
  EXPECT_TRUE(capture.contains(QStringLiteral("[CmFileModel] field `path`")));
  ASSERT_EQ(log().size(), 2u);  // the first job of the list stays
  EXPECT_EQ(log()[1].totalSize, 3);
}

}  // namespace
}  // namespace tellmora::models
