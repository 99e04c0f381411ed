// File transfer against the stand-in's two file systems, as the file-transfer
// window drives it: listings, transfers with their job events, overwrite
// questions, removal, new folders, renaming, and paths that try to escape.
#include "models/model.h"

#include "bridge/quorvex_impl.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/test_window.h"
#include "json/reader.h"
#include "models/testing/hub_testing.h"
#include "standin_core.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tellmora::models {
namespace {

namespace fs = std::filesystem;
using bridge::DesktopType;
using bridge::EventMap;
using bridge::testing::await;
using bridge::testing::pumpPending;
using bridge::testing::startWindow;
using bridge::testing::TestWindowOptions;

void write(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Reads in binary mode so sizes and bytes compare exactly. A path that cannot be opened gives an
// empty string and no exception, so a comparison with non-empty text also proves that the file
// exists.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Text that is not JSON ends the test with that text in the message, before a check could run on
// an empty value. The result is a copy owned by the caller, so keep it in a named variable for as
// long as references into its entries are used.
zel::json::Value parsed(const QString& text) {
  auto value = zel::json::parse(text.toStdString());
  if (!value) throw std::runtime_error("not JSON: " + text.toStdString());
  return *value;
}

// Keeps the order of the listing, so comparing the result with a vector checks the sorting as well
// as the names. The value must hold an "entries" array whose items each have a "name" string;
// neither is tested here.
std::vector<std::string> entryNames(const zel::json::Value& listing) {
  std::vector<std::string> names;
  for (const auto& entry : listing.find("entries")->as_array())
    names.push_back(entry.find("name")->as_string());
  return names;
}

// Gives each test a new directory with three siblings: the root for this side, the root for the
// peer, and one that belongs to neither. Because "outside" lies next to both roots, a single ".."
// step or a link is enough to reach it, which the escape test relies on.
class FileOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge::testing::testApp();
    standin::reset();
    ASSERT_TRUE(temp.isValid());
    // Resolves links in the temporary directory's own path, which some systems place behind one.
    // The tests compare paths as strings with what the bridge reports, so both must use the
    // resolved form.
    base = fs::canonical(temp.path().toStdString());
    local = base / "local";
    peer = base / "peer";
    outside = base / "outside";
    fs::create_directories(local);
    fs::create_directories(peer);
    write(outside / "secret.txt", "secret");
    // The roots and the peer are set before the session starts, so the session finds both in place
    // from its first request.
    standin::setFileRoots(local.string(), peer.string());
    standin::SimulatedPeer named;
    named.fileHome = peer.string();  // the peer names its files as they are here
    standin::setPeer("p1", named);
    // The hub is built on a reference to this window, so the window has to exist first and outlive
    // it.
    window = startWindow(DesktopType::fileTransfer, TestWindowOptions{.windowId = 1});
    hub = std::make_unique<FFI>(*window);
    hub->start(QStringLiteral("p1"), StartArgs{.isFileTransfer = true});
    sid = hub->sessionId();
    // Records what reaches the file model. The callback holds the fixture itself, so it may run
    // only while the fixture and its event list are alive; closing and releasing the hub in
    // TearDown ensures that.
    hub->fileModel->onEvent = [this](const EventMap& e) { seen.push_back(e); };
    // The connection completes through the event loop, so the peer's details are awaited before a
    // test sends its first request.
    ASSERT_TRUE(
        bridge::testing::pumpUntil([this] { return hub->ffiModel->peerInfo().infoReceived(); }));
    // The tests answer the overwrite questions themselves.
    hub->fileModel->eventLoop().close();
    // Drops what arrived while connecting, so the first take() of a test returns the events of its
    // own calls.
    seen.clear();
  }
  void TearDown() override {
    await(hub->close());
    pumpPending();
    hub.reset();
    window.reset();
    standin::reset();
  }

  // Gives the tests direct access to the bridge calls. The session is chosen by the id passed to
  // each call, so the same object also serves the second sessions that some tests open.
  bridge::QuorvexImpl& core() { return hub->bind(); }
  static QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

  // The file events handed to the file model since the last call, in
  // arrival order.
  std::vector<EventMap> take() {
    // Events are delivered through the loop, so those still queued are let through before the list
    // is taken.
    pumpPending();
    // A finished job makes the panes read their directories again: the
    // remote pane's listing that follows each "job_done" is theirs.
    std::vector<EventMap> events;
    // The exchange empties the shared list before the loop runs, so an event is handed out by one
    // call of take() and not again by the next.
    for (auto& e : std::exchange(seen, {})) {
      // Compares with the last event kept, not the last one seen, so several listings in a row
      // after one "job_done" are all dropped: "job_done", "file_dir", "file_dir", "job_error"
      // becomes "job_done", "job_error". A listing at the start of a batch is kept, which is how
      // the listing tests get theirs.
      if (e.name() == QLatin1String("file_dir") && !events.empty() &&
          events.back().name() == QLatin1String("job_done"))
        continue;
      events.push_back(std::move(e));
    }
    return events;
  }
  // Reduces events to their names so that one comparison checks the number, kind and order of
  // them, and a mismatch prints the whole sequence.
  static std::vector<QString> names(const std::vector<EventMap>& events) {
    std::vector<QString> list;
    for (const auto& e : events) list.push_back(e.name());
    return list;
  }
  // Checks both the content and the number of entries. Changing or deleting the secret fails the
  // first part, since a missing file reads as empty, and anything created next to it makes the
  // count differ from 1.
  bool outsideUntouched() const {
    return read(outside / "secret.txt") == "secret" &&
           std::distance(fs::directory_iterator(outside), fs::directory_iterator()) == 1;
  }

  // Owns the directory on disk and deletes it when the fixture is destroyed, which is after
  // TearDown has closed the session.
  QTemporaryDir temp;
  fs::path base, local, peer, outside;
  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<FFI> hub;
  QUuid sid;
  // Filled by the file model's callback and emptied by take(). Tests that must wait for a number
  // of events look at its size directly, because take() would remove them.
  std::vector<EventMap> seen;
};

TEST_F(FileOpsTest, ListingsOfBothSidesCarryTheirEntriesAndHiddenOnesOnlyWhenAsked) {
  write(peer / "docs" / "a.txt", "abc");
  write(peer / "docs" / ".profile", "x");
  fs::create_directories(peer / "docs" / "sub" / "deeper");
  fs::create_directories(peer / "docs" / "empty");
  write(local / "mine.bin", "12345");

  // The calls are awaited one after another, so the events come in the same order: without hidden
  // entries, with them, and for an empty path, which stands for the peer's home directory.
  await(core().sessionReadRemoteDir(sid, q(peer / "docs"), false));
  await(core().sessionReadRemoteDir(sid, q(peer / "docs"), true));
  await(core().sessionReadRemoteDir(sid, QString(), false));
  auto events = take();
  ASSERT_EQ(names(events), (std::vector<QString>(3, QStringLiteral("file_dir"))));
  EXPECT_EQ(events[0].text(QStringLiteral("is_local")), QStringLiteral("false"));
  const auto plain = parsed(events[0].text(QStringLiteral("value")));
  // A plain listing carries id 0, while a listing read for a removal carries the id of its job.
  // The fallback of -1 makes a missing or non-integer number fail the equality.
  EXPECT_EQ(plain.find("id")->integer_as<int64_t>().value_or(-1), 0);
  EXPECT_EQ(plain.find("path")->as_string(), (peer / "docs").string());
  // Entries are sorted by name with files and directories mixed: "a.txt" comes before the
  // directories "empty" and "sub". With hidden entries included, ".profile" sorts to the front.
  EXPECT_EQ(entryNames(plain), (std::vector<std::string>{"a.txt", "empty", "sub"}));
  // Refers into the parsed listing, so that value has to stay alive while the entry is checked.
  // The regular file reports type 4 and size 3, the length of "abc"; the directory at index 2
  // reports a type below 3.
  const auto& file = plain.find("entries")->as_array()[0];
  EXPECT_EQ(file.find("entry_type")->integer_as<int64_t>().value_or(-1), 4);
  EXPECT_EQ(file.find("size")->integer_as<int64_t>().value_or(-1), 3);
  EXPECT_GT(file.find("modified_time")->integer_as<int64_t>().value_or(-1), 1'500'000'000);
  EXPECT_LT(
      plain.find("entries")->as_array()[2].find("entry_type")->integer_as<int64_t>().value_or(-1),
      3);
  EXPECT_EQ(entryNames(parsed(events[1].text(QStringLiteral("value")))),
            (std::vector<std::string>{".profile", "a.txt", "empty", "sub"}));
  const auto home = parsed(events[2].text(QStringLiteral("value")));
  EXPECT_EQ(home.find("path")->as_string(), peer.string());
  EXPECT_EQ(entryNames(home), std::vector<std::string>{"docs"});

  // A listing of this side comes back as the reply of the call and not as an event. An empty path
  // again means the root, here the local one.
  const auto mine = parsed(await(core().sessionReadLocalDirSync(sid, QString(), false)));
  EXPECT_EQ(mine.find("path")->as_string(), local.string());
  EXPECT_EQ(entryNames(mine), std::vector<std::string>{"mine.bin"});
  EXPECT_EQ(mine.find("entries")->as_array()[0].find("size")->integer_as<int64_t>().value_or(-1),
            5);

  // Empty directories below a path: the peer's as an event, ours as the reply.
  await(core().sessionReadRemoteEmptyDirsRecursiveSync(sid, q(peer / "docs"), false));
  events = take();
  ASSERT_EQ(names(events), std::vector<QString>{QStringLiteral("empty_dirs")});
  EXPECT_EQ(events[0].text(QStringLiteral("is_local")), QStringLiteral("false"));
  const auto empty = parsed(events[0].text(QStringLiteral("value")));
  EXPECT_EQ(empty.find("path")->as_string(), (peer / "docs").string());
  std::vector<std::string> emptyPaths;
  for (const auto& dir : empty.find("empty_dirs")->as_array())
    emptyPaths.push_back(dir.find("path")->as_string());
  // Directories count as empty when they hold nothing at all: "sub" is left out because it
  // contains "deeper", and "deeper" is reported instead. The paths are full ones, not relative to
  // the directory asked for.
  EXPECT_EQ(emptyPaths, (std::vector<std::string>{(peer / "docs" / "empty").string(),
                                                  (peer / "docs" / "sub" / "deeper").string()}));
  // The local reply is the array itself, without the object that wraps it in the peer's event. The
  // local root holds just a file, so the array has no items.
  EXPECT_EQ(parsed(await(core().sessionReadLocalEmptyDirsRecursiveSync(sid, q(local), false)))
                .as_array()
                .size(),
            0u);
}

TEST_F(FileOpsTest, SendsBothWaysReportProgressFolderTotalsAndDone) {
  // The two visible files hold 5 and 7 bytes, which gives the total of 12 checked below. The file
  // in ".git" would add 6 bytes and a third entry if hidden files were counted.
  write(local / "project" / "one.txt", "first");
  write(local / "project" / "nested" / "two.txt", "second!");
  write(local / "project" / ".git" / "config", "hidden");
  // The first of the three flags asks for hidden files, the second is true when the source is on
  // the peer, and the third is true when a folder is sent. The number before them is the index of
  // the file to start from.
  await(core().sessionSendFiles(sid, 5, q(local / "project"), q(peer / "project"), 0, false, false,
                                true));
  auto events = take();
  ASSERT_EQ(
      names(events),
      (std::vector<QString>{QStringLiteral("update_folder_files"), QStringLiteral("job_progress"),
                            QStringLiteral("job_progress"), QStringLiteral("job_done")}));
  const auto info = parsed(events[0].text(QStringLiteral("info")));
  EXPECT_EQ(info.find("id")->integer_as<int64_t>().value_or(-1), 5);
  EXPECT_EQ(info.find("num_entries")->integer_as<int64_t>().value_or(-1), 2);
  EXPECT_TRUE(info.find("total_size")->is_real());
  // The total is sent as a real number, not as an integer, so its type is checked before its
  // value.
  EXPECT_EQ(info.find("total_size")->as_real(), 12.0);
  EXPECT_EQ(events[1].text(QStringLiteral("id")), QStringLiteral("5"));
  EXPECT_EQ(events[1].text(QStringLiteral("file_num")), QStringLiteral("0"));
  // The finished size adds up over the whole job instead of starting again for each file: 7 after
  // "nested/two.txt", then 7 + 5 = 12 after "one.txt". File numbers count from 0 in the same
  // order, so the job ends on file 1.
  EXPECT_EQ(events[1].text(QStringLiteral("finished_size")),
            QStringLiteral("7"));  // nested/two.txt sorts first
  EXPECT_EQ(events[2].text(QStringLiteral("finished_size")), QStringLiteral("12"));
  // The speed depends on how fast the machine is, so the test asks just that the text can be read
  // as a number.
  bool numeric = false;
  events[2].text(QStringLiteral("speed")).toDouble(&numeric);
  EXPECT_TRUE(numeric);
  EXPECT_EQ(events[3].text(QStringLiteral("id")), QStringLiteral("5"));
  EXPECT_EQ(events[3].text(QStringLiteral("file_num")), QStringLiteral("1"));
  EXPECT_TRUE(events[3].contains(QStringLiteral("speed")));
  EXPECT_EQ(read(peer / "project" / "one.txt"), "first");
  EXPECT_EQ(read(peer / "project" / "nested" / "two.txt"), "second!");
  EXPECT_FALSE(fs::exists(peer / "project" / ".git"));

  // The opposite direction, with a single file. The local directory "in" does not exist yet, so
  // the transfer has to create it for the file to arrive.
  write(peer / "report.pdf", "pdf-bytes");
  await(core().sessionSendFiles(sid, 6, q(peer / "report.pdf"), q(local / "in" / "report.pdf"), 0,
                                false, true, false));
  events = take();
  ASSERT_EQ(names(events),
            (std::vector<QString>{QStringLiteral("update_folder_files"),
                                  QStringLiteral("job_progress"), QStringLiteral("job_done")}));
  EXPECT_EQ(parsed(events[0].text(QStringLiteral("info")))
                .find("num_entries")
                ->integer_as<int64_t>()
                .value_or(-1),
            1);
  EXPECT_EQ(events[2].text(QStringLiteral("id")), QStringLiteral("6"));
  EXPECT_EQ(read(local / "in" / "report.pdf"), "pdf-bytes");
  EXPECT_EQ(standin::fileJobCount(), 0);
}

// A folder without files has nothing to report progress on, so its job goes from the totals
// straight to "job_done". The folder must still appear on the other side, in both directions and
// with a missing parent such as "got".
TEST_F(FileOpsTest, AnEmptyFolderSentOnItsOwnIsMadeOnTheOtherSide) {
  fs::create_directories(local / "empty");
  await(core().sessionSendFiles(sid, 7, q(local / "empty"), q(peer / "empty"), 0, false, false,
                                true));
  EXPECT_EQ(names(take()), (std::vector<QString>{QStringLiteral("update_folder_files"),
                                                 QStringLiteral("job_done")}));
  EXPECT_TRUE(fs::is_directory(peer / "empty"));

  fs::create_directories(peer / "shared" / "inbox");
  await(core().sessionSendFiles(sid, 8, q(peer / "shared" / "inbox"), q(local / "got" / "inbox"), 0,
                                false, true, true));
  EXPECT_EQ(names(take()).back(), QStringLiteral("job_done"));
  EXPECT_TRUE(fs::is_directory(local / "got" / "inbox"));

  // A file of that name stays, and the job says why it failed.
  write(peer / "taken", "keep");
  // The refusal comes before any totals are reported: the error is the job's one event, and it
  // names the path in the way.
  await(core().sessionSendFiles(sid, 9, q(local / "empty"), q(peer / "taken"), 0, false, false,
                                true));
  const auto events = take();
  ASSERT_EQ(names(events), (std::vector<QString>{QStringLiteral("job_error")}));
  EXPECT_EQ(events[0].text(QStringLiteral("err")),
            QStringLiteral("A file is in the way: ") + q(peer / "taken"));
  EXPECT_EQ(read(peer / "taken"), "keep");
}

TEST_F(FileOpsTest, AnExistingTargetAsksAndTheAnswerIsHonoured) {
  write(local / "a.txt", "new");
  write(peer / "a.txt", "old");
  // The job stops at the question: no progress is reported, and the old content stays until an
  // answer for this job and file arrives.
  await(core().sessionSendFiles(sid, 1, q(local / "a.txt"), q(peer / "a.txt"), 0, false, false,
                                false));
  auto events = take();
  ASSERT_EQ(names(events), (std::vector<QString>{QStringLiteral("update_folder_files"),
                                                 QStringLiteral("override_file_confirm")}));
  // Takes the totals off the front, so that index 0 below is the question.
  events.erase(events.begin());
  EXPECT_EQ(events[0].text(QStringLiteral("id")), QStringLiteral("1"));
  EXPECT_EQ(events[0].text(QStringLiteral("file_num")), QStringLiteral("0"));
  EXPECT_EQ(events[0].text(QStringLiteral("read_path")), q(local / "a.txt"));
  EXPECT_EQ(events[0].text(QStringLiteral("is_identical")),
            QStringLiteral("false"));  // same size, other bytes
  EXPECT_EQ(events[0].text(QStringLiteral("is_upload")), QStringLiteral("true"));
  // An answer for another file of the job is not the one asked for.
  await(core().sessionSetConfirmOverrideFile(sid, 1, 3, true, false, true));
  EXPECT_TRUE(take().empty());
  // The arguments after the job and file number are whether to overwrite, whether to apply the
  // answer to all conflicts, and whether this is an upload. Declining the one file of a job ends
  // it with the error "skipped", not with "job_done".
  await(core().sessionSetConfirmOverrideFile(sid, 1, 0, false, false, true));
  events = take();
  ASSERT_EQ(names(events), std::vector<QString>{QStringLiteral("job_error")});
  EXPECT_EQ(events[0].text(QStringLiteral("err")), QStringLiteral("skipped"));
  EXPECT_EQ(read(peer / "a.txt"), "old");

  // The same transfer under a new id asks again, so the earlier refusal is not remembered from one
  // job to the next.
  await(core().sessionSendFiles(sid, 2, q(local / "a.txt"), q(peer / "a.txt"), 0, false, false,
                                false));
  ASSERT_EQ(names(take()), (std::vector<QString>{QStringLiteral("update_folder_files"),
                                                 QStringLiteral("override_file_confirm")}));
  await(core().sessionSetConfirmOverrideFile(sid, 2, 0, true, false, true));
  EXPECT_EQ(names(take()),
            (std::vector<QString>{QStringLiteral("job_progress"), QStringLiteral("job_done")}));
  EXPECT_EQ(read(peer / "a.txt"), "new");

  // From the peer, three conflicts: "Do this for all conflicts" answers once.
  for (const char* name : {"x", "y", "z"}) {
    // The peer's copies have 6 bytes ("peer-x") and the local ones 4 ("mine"), so none of the
    // three pairs is identical and each is a conflict.
    write(peer / "set" / name, std::string("peer-") + name);
    write(local / "set" / name, "mine");
  }
  await(core().sessionSendFiles(sid, 3, q(peer / "set"), q(local / "set"), 0, false, true, true));
  events = take();
  ASSERT_EQ(names(events), (std::vector<QString>{QStringLiteral("update_folder_files"),
                                                 QStringLiteral("override_file_confirm")}));
  EXPECT_EQ(events[1].text(QStringLiteral("is_upload")), QStringLiteral("false"));
  EXPECT_EQ(events[1].text(QStringLiteral("is_identical")), QStringLiteral("false"));
  // The answer names file 0, but its second flag extends it to the rest. The next batch therefore
  // holds three progress events and "job_done" with no further question, and "z", the last file,
  // has the peer's content.
  await(core().sessionSetConfirmOverrideFile(sid, 3, 0, true, true, false));
  EXPECT_EQ(names(take()),
            (std::vector<QString>{QStringLiteral("job_progress"), QStringLiteral("job_progress"),
                                  QStringLiteral("job_progress"), QStringLiteral("job_done")}));
  EXPECT_EQ(read(local / "set" / "z"), "peer-z");

  // Cancel while the question is open: the job is gone and a late answer does nothing.
  await(core().sessionSendFiles(sid, 4, q(local / "a.txt"), q(peer / "a.txt"), 0, false, false,
                                false));
  events = take();
  ASSERT_EQ(names(events), (std::vector<QString>{QStringLiteral("update_folder_files"),
                                                 QStringLiteral("override_file_confirm")}));
  // Job 2 copied "new" to the peer, so both files now hold the same bytes. The question is still
  // asked, and marks the pair as identical.
  EXPECT_EQ(events[1].text(QStringLiteral("is_identical")), QStringLiteral("true"));
  // Changes the source while the question is open. Both sides held "new", so without this a late
  // answer that still copied the file would go unnoticed; now it would put "newer" on the peer.
  write(local / "a.txt", "newer");
  await(core().sessionCancelJob(sid, 4));
  await(core().sessionSetConfirmOverrideFile(sid, 4, 0, true, false, true));
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(read(peer / "a.txt"), "new");
  EXPECT_EQ(standin::fileJobCount(), 0);
}

TEST_F(FileOpsTest, RemoveCreateAndRenameAnswerWithJobEvents) {
  write(peer / "trash" / "a.txt", "1");
  write(peer / "trash" / "sub" / "b.txt", "22");
  fs::create_directories(peer / "trash" / "sub" / "void");

  // Reads the tree for a removal: files at any depth appear with their path relative to the
  // directory asked for, such as "sub/b.txt". The empty directory "void" is not listed, because
  // the directories are removed by a separate call afterwards.
  await(core().sessionReadDirToRemoveRecursive(sid, 11, q(peer / "trash"), true, true));
  auto events = take();
  ASSERT_EQ(names(events), std::vector<QString>{QStringLiteral("file_dir")});
  EXPECT_EQ(events[0].text(QStringLiteral("is_local")), QStringLiteral("false"));
  const auto all = parsed(events[0].text(QStringLiteral("value")));
  EXPECT_EQ(all.find("id")->integer_as<int64_t>().value_or(-1), 11);
  EXPECT_EQ(all.find("path")->as_string(), (peer / "trash").string());
  EXPECT_EQ(entryNames(all), (std::vector<std::string>{"a.txt", "sub/b.txt"}));

  // The files go first and the directories last, since the directory call refuses a tree that
  // still holds a file. Removing "b.txt" a second time gives an error with the same file number,
  // 1, and does not stop the later call from clearing "void", "sub" and "trash" itself.
  await(core().sessionRemoveFile(sid, 12, q(peer / "trash" / "a.txt"), 0, true));
  await(core().sessionRemoveFile(sid, 12, q(peer / "trash" / "sub" / "b.txt"), 1, true));
  await(core().sessionRemoveFile(sid, 12, q(peer / "trash" / "sub" / "b.txt"), 1, true));
  await(core().sessionRemoveAllEmptyDirs(sid, 12, q(peer / "trash"), true));
  events = take();
  ASSERT_EQ(names(events),
            (std::vector<QString>{QStringLiteral("job_done"), QStringLiteral("job_done"),
                                  QStringLiteral("job_error"), QStringLiteral("job_done")}));
  EXPECT_EQ(events[1].text(QStringLiteral("file_num")), QStringLiteral("1"));
  EXPECT_EQ(events[2].text(QStringLiteral("file_num")), QStringLiteral("1"));
  EXPECT_FALSE(fs::exists(peer / "trash"));

  // A directory that still holds a file is not removed.
  write(local / "keep" / "sub" / "f", "f");
  // One file deep in the tree is enough to make the call fail, and that file stays where it is.
  await(core().sessionRemoveAllEmptyDirs(sid, 13, q(local / "keep"), false));
  EXPECT_EQ(names(take()), std::vector<QString>{QStringLiteral("job_error")});
  EXPECT_TRUE(fs::exists(local / "keep" / "sub" / "f"));

  // Missing parents are created along with the directory, so "new" appears together with "deep".
  // The second call fails because a file already has that name.
  await(core().sessionCreateDir(sid, 14, q(peer / "new" / "deep"), true));
  await(core().sessionCreateDir(sid, 15, q(local / "keep" / "sub" / "f"), false));
  events = take();
  ASSERT_EQ(names(events),
            (std::vector<QString>{QStringLiteral("job_done"), QStringLiteral("job_error")}));
  EXPECT_EQ(events[0].text(QStringLiteral("id")), QStringLiteral("14"));
  EXPECT_TRUE(fs::is_directory(peer / "new" / "deep"));

  write(peer / "new" / "taken", "t");
  // The new name is a bare name and the entry stays in its directory: "new/deep" becomes
  // "new/shallow". The next three calls must fail: one onto a name in use, one with a separator in
  // the name, and one for a source that does not exist.
  await(
      core().sessionRenameFile(sid, 16, q(peer / "new" / "deep"), QStringLiteral("shallow"), true));
  await(core().sessionRenameFile(sid, 17, q(peer / "new" / "shallow"), QStringLiteral("taken"),
                                 true));
  await(
      core().sessionRenameFile(sid, 18, q(peer / "new" / "shallow"), QStringLiteral("a/b"), true));
  await(core().sessionRenameFile(sid, 19, q(peer / "new" / "missing"), QStringLiteral("other"),
                                 true));
  events = take();
  ASSERT_EQ(names(events),
            (std::vector<QString>{QStringLiteral("job_done"), QStringLiteral("job_error"),
                                  QStringLiteral("job_error"), QStringLiteral("job_error")}));
  EXPECT_EQ(events[1].text(QStringLiteral("id")), QStringLiteral("17"));
  EXPECT_TRUE(fs::is_directory(peer / "new" / "shallow"));
  // A refused rename leaves both ends as they were: the directory keeps its name and the file in
  // its way keeps its content.
  EXPECT_EQ(read(peer / "new" / "taken"), "t");
}

TEST_F(FileOpsTest, PathsThatEscapeTheRootsAreRefusedAndTouchNothing) {
  write(peer / "ok.txt", "ok");
  write(local / "ok.txt", "ok");
  // Plants links inside both roots that lead out of them. Their paths begin with a root, so
  // comparing the text of a path is not enough to refuse them; the link has to be noticed.
  fs::create_directory_symlink(outside, peer / "door");
  fs::create_symlink(outside / "secret.txt", peer / "secret-link");
  fs::create_directory_symlink(outside, local / "door");
  // Joined as text so that the ".." reaches the bridge unresolved. It begins with the peer's root
  // and yet leads to the "outside" directory.
  const QString up = q(peer) + QStringLiteral("/../outside");
  struct Row {
    const char* what;
    // Holds the call instead of a started task, so that it begins inside the loop, under the trace
    // that names its row. The lambdas refer to the locals above, which have to stay alive until
    // the loop is done.
    std::function<bridge::Task<void>()> call;
  };
  // The lambdas cover reads for removal, fetches, sends, removals, new folders and renames,
  // through links, through ".." and by direct paths. The roots themselves are refused as well for
  // removal and renaming, though they do not lie outside.
  auto& c = core();
  const QUuid s = sid;
  const std::vector<Row> rows = {
      {"read for removal through a link",
       [&] { return c.sessionReadDirToRemoveRecursive(s, 31, q(peer / "door"), true, true); }},
      {"fetch a file outside",
       [&] {
         return c.sessionSendFiles(s, 32, q(outside / "secret.txt"), q(local / "s"), 0, false, true,
                                   false);
       }},
      {"fetch through a file link",
       [&] {
         return c.sessionSendFiles(s, 33, q(peer / "secret-link"), q(local / "s"), 0, false, true,
                                   false);
       }},
      {"send into a link",
       [&] {
         return c.sessionSendFiles(s, 34, q(local / "ok.txt"), q(peer / "door" / "x"), 0, false,
                                   false, false);
       }},
      {"send above the root",
       [&] {
         return c.sessionSendFiles(s, 35, q(local / "ok.txt"), up + QStringLiteral("/x"), 0, false,
                                   false, false);
       }},
      {"remove through a link",
       [&] { return c.sessionRemoveFile(s, 36, q(peer / "door" / "secret.txt"), 0, true); }},
      {"remove a local file outside",
       [&] { return c.sessionRemoveFile(s, 37, q(outside / "secret.txt"), 0, false); }},
      {"remove the root's parent",
       [&] { return c.sessionRemoveAllEmptyDirs(s, 38, q(base), true); }},
      {"remove the root", [&] { return c.sessionRemoveAllEmptyDirs(s, 39, q(peer), true); }},
      {"create through a link",
       [&] { return c.sessionCreateDir(s, 40, q(local / "door" / "made"), false); }},
      {"create above the root",
       [&] { return c.sessionCreateDir(s, 41, up + QStringLiteral("/made"), true); }},
      {"rename out of the directory",
       [&] {
         return c.sessionRenameFile(s, 42, q(peer / "ok.txt"), QStringLiteral("../../outside/ok"),
                                    true);
       }},
      {"rename the root",
       [&] { return c.sessionRenameFile(s, 43, q(peer), QStringLiteral("moved"), true); }},
      {"rename something outside",
       [&] {
         return c.sessionRenameFile(s, 44, q(outside / "secret.txt"), QStringLiteral("x"), true);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A refused job does not throw: the call completes and the refusal arrives as a single
    // "job_error" with a reason. The outside directory is checked after each row, so damage is
    // reported under the row that caused it.
    await(row.call());
    const auto events = take();
    ASSERT_EQ(names(events), std::vector<QString>{QStringLiteral("job_error")});
    EXPECT_FALSE(events[0].text(QStringLiteral("err")).isEmpty());
    EXPECT_TRUE(outsideUntouched());
  }
  // A refused read of the peer fails its call: nothing is listed.
  EXPECT_THROW(await(c.sessionReadRemoteDir(s, up, true)), std::exception);
  EXPECT_THROW(await(c.sessionReadRemoteDir(s, q(peer / "door"), true)), std::exception);
  // A path that is not absolute is refused too, even though it matches the name of the root's
  // directory.
  EXPECT_THROW(await(c.sessionReadRemoteDir(s, QStringLiteral("peer"), true)), std::exception);
  EXPECT_THROW(await(c.sessionReadRemoteDir(s, q(peer / "missing"), true)), std::exception);
  EXPECT_THROW(await(c.sessionReadRemoteEmptyDirsRecursiveSync(s, up, true)), std::exception);
  // The refusals above reach the caller as exceptions alone; no event follows them, unlike the
  // refused jobs in the table.
  EXPECT_EQ(names(take()), std::vector<QString>{});
  EXPECT_THROW(await(c.sessionReadLocalDirSync(s, q(local / "door"), true)), std::exception);
  EXPECT_THROW(await(c.sessionReadLocalDirSync(s, q(local) + QStringLiteral("/../outside"), true)),
               std::exception);
  EXPECT_THROW(await(c.sessionReadLocalEmptyDirsRecursiveSync(s, q(outside), true)),
               std::exception);
  EXPECT_EQ(read(peer / "ok.txt"), "ok");
  EXPECT_EQ(standin::fileJobCount(), 0);

  // A link inside a sent directory is neither followed nor copied; the link
  // itself may still be removed without touching what it points at.
  write(peer / "box" / "plain.txt", "plain");
  fs::create_symlink(outside / "secret.txt", peer / "box" / "leak");
  // Hidden files are asked for and the job still reports "job_done", so the link is passed over
  // without making the folder transfer fail.
  await(c.sessionSendFiles(s, 45, q(peer / "box"), q(local / "box"), 0, true, true, true));
  EXPECT_EQ(names(take()).back(), QStringLiteral("job_done"));
  EXPECT_EQ(read(local / "box" / "plain.txt"), "plain");
  // Looks at the entry itself and does not follow it. A copied link would be found this way even
  // if its target were missing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(local / "box" / "leak")));
  // Here the link is the last part of the path, so the link is what gets removed. The refused row
  // above went through a link to a file behind it.
  await(c.sessionRemoveFile(s, 46, q(peer / "box" / "leak"), 0, true));
  EXPECT_EQ(names(take()), std::vector<QString>{QStringLiteral("job_done")});
  EXPECT_TRUE(outsideUntouched());
}

// Each peer speaks of its files by its own names, in the listings, the
// overwrite question of a receive and the errors; the directory they live
// in here never shows and is refused when asked for.
TEST_F(FileOpsTest, APeerNamesItsFilesItsOwnWayInEverythingItTells) {
  // On the peer "docs" holds a file and two empty directories. The name "d" is a directory there
  // and a file here, which is what later makes the send onto it fail.
  write(peer / "docs" / "a.txt", "peer");
  write(local / "a.txt", "mine");
  fs::create_directories(peer / "docs" / "void");
  fs::create_directories(peer / "docs" / "d");
  write(local / "d", "a file here, a directory there");
  struct Row {
    const char* what;
    std::string platform;
    std::string username;
    QString root, docs, docsFile, docsVoid, docsD;
  };
  const std::vector<Row> rows = {
      {"Windows", "Windows", "demo", QStringLiteral("C:\\"), QStringLiteral("C:\\docs"),
       QStringLiteral("C:\\docs\\a.txt"), QStringLiteral("C:\\docs\\void"),
       QStringLiteral("C:\\docs\\d")},
      {"Mac", "Mac OS", "carol", QStringLiteral("/Users/carol"),
       QStringLiteral("/Users/carol/docs"), QStringLiteral("/Users/carol/docs/a.txt"),
       QStringLiteral("/Users/carol/docs/void"), QStringLiteral("/Users/carol/docs/d")},
      {"Linux", "Linux", "dave", QStringLiteral("/home/dave"), QStringLiteral("/home/dave/docs"),
       QStringLiteral("/home/dave/docs/a.txt"), QStringLiteral("/home/dave/docs/void"),
       QStringLiteral("/home/dave/docs/d")},
  };
  const QString here = q(peer);
  // Opens a second session per row next to the fixture's own. The names differ by platform: a
  // drive with backslashes for Windows, and a home directory built from the user name for the
  // other two.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    standin::SimulatedPeer simulated;
    simulated.platform = row.platform;
    simulated.username = row.username;
    standin::setPeer("p3", simulated);
    FFI other(*window);
    std::vector<EventMap> told;
    other.fileModel->onEvent = [&](const EventMap& e) { told.push_back(e); };
    other.start(QStringLiteral("p3"), StartArgs{.isFileTransfer = true});
    ASSERT_TRUE(
        bridge::testing::pumpUntil([&] { return other.ffiModel->peerInfo().infoReceived(); }));
    // As in SetUp, the file model's own handling of overwrite questions is closed, so the question
    // below stays open until the test cancels the job.
    other.fileModel->eventLoop().close();
    const QUuid s = other.sessionId();
    // The counterpart of take() for the second session. It also checks the fields that can carry a
    // path or an error for the real directory, so each step below repeats that check. Unlike
    // take() it keeps the listings that follow a finished job.
    const auto tell = [&](bridge::Task<void> call) {
      await(std::move(call));
      pumpPending();
      for (const auto& e : told) {
        for (const char* key : {"value", "read_path", "err"}) {
          EXPECT_FALSE(e.text(QLatin1String(key)).contains(here))
              << e.name().toStdString() << " " << key;
        }
      }
      return std::exchange(told, {});
    };

    // An empty path gives the peer's root under its own name, for example "C:\" in the Windows row
    // and "/home/dave" in the Linux row.
    auto events = tell(core().sessionReadRemoteDir(s, QString(), false));
    ASSERT_EQ(names(events), std::vector<QString>{QStringLiteral("file_dir")});
    EXPECT_EQ(parsed(events[0].text(QStringLiteral("value"))).find("path")->as_string(),
              row.root.toStdString());
    events = tell(core().sessionReadRemoteDir(s, row.docs, false));
    ASSERT_EQ(names(events), std::vector<QString>{QStringLiteral("file_dir")});
    EXPECT_EQ(entryNames(parsed(events[0].text(QStringLiteral("value")))),
              (std::vector<std::string>{"a.txt", "d", "void"}));
    events = tell(core().sessionReadRemoteEmptyDirsRecursiveSync(s, QString(), false));
    ASSERT_EQ(names(events), std::vector<QString>{QStringLiteral("empty_dirs")});
    const auto empties =
        parsed(events[0].text(QStringLiteral("value"))).find("empty_dirs")->as_array();
    // Both empty directories of "docs" are found from the root. They come sorted, "d" before
    // "void", so index 1 is the one compared.
    ASSERT_EQ(empties.size(), 2u);
    EXPECT_EQ(empties[1].find("path")->as_string(), row.docsVoid.toStdString());

    // A receive over a file here asks with the peer's name of the file.
    events = tell(
        core().sessionSendFiles(s, 51, row.docsFile, q(local / "a.txt"), 0, false, true, false));
    ASSERT_EQ(names(events).back(), QStringLiteral("override_file_confirm"));
    EXPECT_EQ(events.back().text(QStringLiteral("read_path")).toStdString(),
              row.docsFile.toStdString());
    // Ends the job while its question is open, so the local file keeps "mine", as checked at the
    // end of the row.
    await(core().sessionCancelJob(s, 51));
    // A send onto a directory of the peer names it the peer's way.
    events =
        tell(core().sessionSendFiles(s, 52, q(local / "d"), row.docsD, 0, false, false, false));
    ASSERT_EQ(names(events).back(), QStringLiteral("job_error"));
    EXPECT_EQ(events.back().text(QStringLiteral("err")).toStdString(),
              "A directory is in the way: " + row.docsD.toStdString());
    // The directory here is no name of the peer's.
    try {
      // Written as a try block because the message of the exception matters too: it must not
      // reveal the real directory either. Getting past the call counts as a failure.
      await(core().sessionReadRemoteDir(s, q(peer / "docs"), false));
      ADD_FAILURE() << "the directory here was listed";
    } catch (const std::exception& e) {
      EXPECT_FALSE(QString::fromUtf8(e.what()).contains(here)) << e.what();
    }
    EXPECT_EQ(read(local / "a.txt"), "mine");
    // Closes the session and delivers what is still queued while the event list of this row
    // exists, since the callback writes to it.
    await(other.close());
    pumpPending();
  }
}

// Resuming, answering and cancelling a job that was never started all complete without an
// exception or an event. The two files differ, so an unexpected copy would show in the peer's
// content.
TEST_F(FileOpsTest, UnknownJobIdsChangeNothing) {
  write(local / "a.txt", "a");
  write(peer / "a.txt", "b");
  await(core().sessionResumeJob(sid, 77, false));
  await(core().sessionSetConfirmOverrideFile(sid, 77, 0, true, true, true));
  await(core().sessionCancelJob(sid, 77));
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(read(peer / "a.txt"), "b");
  EXPECT_EQ(standin::fileJobCount(), 0);
}

TEST_F(FileOpsTest, ALastJobIsOfferedThenAddedAndResumedFromItsFile) {
  // Files 0 and 1 of the job; the first arrived before the interruption.
  write(peer / "batch" / "1.txt", "one");
  write(peer / "batch" / "2.txt", "two");
  standin::UuidBytes id{};
  std::memcpy(id.data(), sid.toRfc4122().constData(), id.size());
  // The file number is where the job goes on: 1 means that file 0, "1.txt", counts as done and
  // "2.txt" is next.
  ASSERT_TRUE(standin::offerLastJob(id, standin::LastJob{.id = 9,
                                                         .remote = (peer / "batch").string(),
                                                         .to = (local / "batch").string(),
                                                         .showHidden = true,
                                                         .fileNum = 1,
                                                         .isRemote = true,
                                                         .autoStart = true}));
  // The file model adds the offered job and, as it starts by itself, resumes it.
  ASSERT_TRUE(bridge::testing::pumpUntil([this] { return seen.size() >= 4; }));
  auto events = take();
  ASSERT_EQ(
      names(events),
      (std::vector<QString>{QStringLiteral("load_last_job"), QStringLiteral("update_folder_files"),
                            QStringLiteral("job_progress"), QStringLiteral("job_done")}));
  const auto value = parsed(events[0].text(QStringLiteral("value")));
  EXPECT_EQ(value.find("id")->integer_as<int64_t>().value_or(-1), 9);
  EXPECT_EQ(value.find("remote")->as_string(), (peer / "batch").string());
  EXPECT_EQ(value.find("to")->as_string(), (local / "batch").string());
  EXPECT_TRUE(value.find("show_hidden")->as_bool());
  EXPECT_EQ(value.find("file_num")->integer_as<int64_t>().value_or(-1), 1);
  EXPECT_TRUE(value.find("is_remote")->as_bool());
  EXPECT_TRUE(value.find("auto_start")->as_bool());
  EXPECT_EQ(events[2].text(QStringLiteral("file_num")), QStringLiteral("1"));
  // The first file was not placed on this side, so its absence shows that the resumed job began at
  // file 1 and did not send the whole folder again.
  EXPECT_FALSE(fs::exists(local / "batch" / "1.txt"));
  EXPECT_EQ(read(local / "batch" / "2.txt"), "two");
  EXPECT_EQ(standin::fileJobCount(), 0);
}

TEST_F(FileOpsTest, EachPaneAsksForThePlatformOfItsSide) {
  standin::SimulatedPeer windows;
  windows.platform = "Windows";
  standin::setPeer("p2", windows);
  // Two sessions are open at once with different peers, so the answers show that the platform is
  // looked up by session id.
  FFI other(*window);
  other.start(QStringLiteral("p2"), StartArgs{.isFileTransfer = true});
  EXPECT_EQ(await(core().sessionGetPlatform(other.sessionId(), true)), QStringLiteral("Windows"));
  // SetUp names no platform for its peer, so this is the default of the simulated peer. The local
  // platform in the next check depends on the machine, so that one just has to be non-empty.
  EXPECT_EQ(await(core().sessionGetPlatform(sid, true)), QStringLiteral("Mac OS"));
  EXPECT_FALSE(await(core().sessionGetPlatform(sid, false)).isEmpty());
  // An id that belongs to no session gives an empty text, not an exception.
  EXPECT_EQ(await(core().sessionGetPlatform(QUuid::createUuid(), true)), QString());
  await(other.close());
}

TEST_F(FileOpsTest, AFileTransferSessionGetsNoFrames) {
  // Even a viewer size and a frame budget bring no frame.
  await(core().sessionSetSize(sid, 0, 64, 48));
  standin::sendFrames(testing::bytesOf(sid), 0, 3);
  pumpPending();
  const auto state = standin::sessionState(testing::bytesOf(sid));
  ASSERT_TRUE(state.has_value());
  // The session started with the file transfer flag has connection type 1. The loop then expects a
  // sent count of 0 for each display that the session has an entry for.
  EXPECT_EQ(state->connType, 1);
  for (const auto& [display, frames] : state->frames) EXPECT_EQ(frames.sent, 0u) << display;
}

TEST_F(FileOpsTest, AHeldJobStopsAfterItsBytesAndGoesOnWhenReleasedOrStopsWhenCancelled) {
  write(local / "big.bin", std::string(4 * 1024 * 1024, 'b'));
  // Set before the send, so the job stops after 1 MiB of its 4 MiB and the test can look at a
  // transfer that is reliably half-way.
  standin::holdFileJobsAfter(1024 * 1024);
  await(core().sessionSendFiles(sid, 7, q(local / "big.bin"), q(peer / "big.bin"), 0, false, false,
                                false));
  auto events = take();
  // Progress may also come every 100 ms on a slow machine; it ends at the hold.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().name(), QStringLiteral("update_folder_files"));
  EXPECT_EQ(events.back().name(), QStringLiteral("job_progress"));
  EXPECT_EQ(events.back().text(QStringLiteral("finished_size")), QString::number(1024 * 1024));
  // A held job still counts as open, and the last progress event gives exactly the held amount,
  // 1048576 bytes.
  EXPECT_EQ(standin::fileJobCount(), 1);
  standin::releaseFileJobs();
  events = take();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name(), QStringLiteral("job_done"));
  // The event just before "job_done" is the last progress report, and it gives the full 4194304
  // bytes, including the part sent before the hold.
  EXPECT_EQ(events[events.size() - 2].text(QStringLiteral("finished_size")),
            QString::number(4 * 1024 * 1024));
  EXPECT_EQ(read(peer / "big.bin"), std::string(4 * 1024 * 1024, 'b'));
  EXPECT_EQ(standin::fileJobCount(), 0);

  // Cancelled while held: nothing more is written.
  await(core().sessionSendFiles(sid, 8, q(local / "big.bin"), q(peer / "copy.bin"), 0, false, false,
                                false));
  take();
  // The cancel comes before the release, so there is no job left for the release to continue. What
  // was written up to the hold stays on the peer as a file of 1048576 bytes.
  await(core().sessionCancelJob(sid, 8));
  standin::releaseFileJobs();
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(fs::file_size(peer / "copy.bin"), 1024u * 1024u);
  standin::holdFileJobsAfter(std::nullopt);
}

// A paced transfer runs on the stand-in's worker: the call returns at once and
// the progress arrives in steps; a cancelled one stops at its next share.
TEST_F(FileOpsTest, APacedTransferReportsProgressOverTimeAndStopsWhenCancelled) {
  write(local / "big.bin", std::string(2 * 1024 * 1024, 'p'));
  standin::setFileTransferPace(8 * 1024 * 1024);
  await(core().sessionSendFiles(sid, 9, q(local / "big.bin"), q(peer / "big.bin"), 0, false, false,
                                false));
  // The call has returned while the job is still open, which shows that the transfer does not run
  // inside the call.
  EXPECT_EQ(standin::fileJobCount(), 1);
  std::vector<EventMap> events;
  ASSERT_TRUE(bridge::testing::pumpUntil([&] {
    // Events arrive over several turns of the loop, so each batch is added to the ones before.
    // Waiting stops as soon as "job_done" is the last event; a listing delivered in the same batch
    // is already filtered out by take().
    for (auto& e : take()) events.push_back(std::move(e));
    return !events.empty() && events.back().name() == QLatin1String("job_done");
  }));
  std::vector<qint64> sizes;
  for (const auto& e : events) {
    if (e.name() == QLatin1String("job_progress"))
      sizes.push_back(e.text(QStringLiteral("finished_size")).toLongLong());
  }
  // At least three reports, in rising order, with the first below the full 2 MiB, show that the
  // progress came in steps and not as one report at the end.
  ASSERT_GE(sizes.size(), 3u);
  EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
  EXPECT_LT(sizes.front(), 2 * 1024 * 1024);
  EXPECT_EQ(sizes.back(), 2 * 1024 * 1024);
  EXPECT_EQ(read(peer / "big.bin"), std::string(2 * 1024 * 1024, 'p'));
  EXPECT_EQ(standin::fileJobCount(), 0);

  // Cancelled while held after its first share: nothing more is written.
  standin::holdFileJobsAfter(256 * 1024);
  await(core().sessionSendFiles(sid, 10, q(local / "big.bin"), q(peer / "copy.bin"), 0, false,
                                false, false));
  // Waits for the first progress report, which shows that the job has begun to write. The other
  // events taken on the way are not needed and are dropped.
  ASSERT_TRUE(bridge::testing::pumpUntil([&] {
    for (const auto& e : take()) {
      if (e.name() == QLatin1String("job_progress")) return true;
    }
    return false;
  }));
  // Cancelled before the release, for the same reason as in the test above: otherwise the job
  // could write on. The file stays at the held 256 KiB, which is 262144 bytes.
  await(core().sessionCancelJob(sid, 10));
  standin::releaseFileJobs();
  EXPECT_EQ(standin::fileJobCount(), 0);
  EXPECT_EQ(fs::file_size(peer / "copy.bin"), 256u * 1024u);
  standin::holdFileJobsAfter(std::nullopt);
  standin::setFileTransferPace(std::nullopt);
}

}  // namespace
}  // namespace tellmora::models
