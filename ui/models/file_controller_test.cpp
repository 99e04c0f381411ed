// The file panes end to end over the stand-in's two temporary file roots,
// with scripted dialogs and the window's clock in the test's hands.
#include "models/file_controller.h"

#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/log_capture.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "models/model.h"
#include "models/testing/hub_testing.h"
#include "standin_core.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <deque>
#include <filesystem>
#include <fstream>

namespace tellmora::models {
namespace {

namespace fs = std::filesystem;
using bridge::testing::pumpPending;

// Creates missing parent directories first, so a test can name a nested file in one call. Opening
// the stream truncates, so a second write to the same path replaces the content.
void write(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// A file that cannot be opened reads as an empty string, so comparing with "old" or "new" also
// fails when the file is missing.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// Keeps the order of the listing, so a comparison with a fixed list checks the sorting as well as
// the content.
QStringList names(const FileDirectory& dir) {
  QStringList out;
  for (const auto& e : dir.entries) out.append(e->name);
  return out;
}

// Dialogs answered from fields a test fills beforehand, with everything shown recorded for later
// checks. Remove and rename questions are answered on the spot; an overwrite question stays open
// as a promise until answerOverwrite completes it.
class ScriptedDialogs : public FileDialogs {
 public:
  // Takes the answers in the order they were queued. With none left, a default-constructed
  // RemoveAnswer goes back, so queue one for each question whose outcome matters.
  bridge::Task<RemoveAnswer> showRemoveDialog(QString title, QString, bool) override {
    removeTitles.append(title);
    RemoveAnswer answer;
    if (!removeAnswers.empty()) {
      answer = removeAnswers.front();
      removeAnswers.pop_front();
    }
    return bridge::readyTask(answer);
  }
  // Runs the pane's own check on the scripted name, as a real dialog would before accepting it. An
  // empty verdict returns the name; any other text is kept in renameError and the dialog ends
  // without a name.
  bridge::Task<std::optional<QString>> showRenameDialog(
      QString, QString, std::function<QString(const QString&)> check) override {
    renameError = check(renameTo);
    return bridge::readyTask(renameError.isEmpty() ? std::optional<QString>(renameTo)
                                                   : std::nullopt);
  }
  // Each question waits until the test answers it.
  bridge::Task<OverwriteAnswer> showOverwriteDialog(QString, QString path, bool tip) override {
    overwriteAsked.append(path);
    overwriteTips.append(tip);
    // The queued copy and the one whose task is returned stand for the same open question, so
    // completing the queued one releases the caller that waits on this task.
    const bridge::Promise<OverwriteAnswer> state;
    overwriteOpen.push_back(state);
    return state.task();
  }
  // Answers the oldest open question. One must be open, because front() on an empty deque is
  // undefined.
  void answerOverwrite(OverwriteAnswer answer) {
    // Taken off the queue before it is completed: code released by the answer may ask the next
    // question, which must not queue behind an already answered one.
    const bridge::Promise<OverwriteAnswer> state = overwriteOpen.front();
    overwriteOpen.pop_front();
    state.complete(answer);
  }
  void showLoading(const QString&) override {}
  void dismissAll() override {}
  void errorBox(const QString&, const QString& text) override { errors.append(text); }
  void toast(const QString& text) override { toasts.append(text); }

  std::deque<RemoveAnswer> removeAnswers;
  QStringList overwriteAsked;
  // Runs parallel to overwriteAsked: the same index is the same question.
  QList<bool> overwriteTips;
  std::deque<bridge::Promise<OverwriteAnswer>> overwriteOpen;
  QStringList removeTitles;
  QString renameTo;
  // Verdict of the latest rename check; empty means the name was accepted.
  QString renameError;
  QStringList errors;
  QStringList toasts;
};

// Gives each test its own local and peer directories, a window on a manual clock, and a hub once
// openHub is called. Files written before openHub are in the first listings; anything written
// later needs a refresh before find can see it.
class FilePanesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge::testing::testApp();
    standin::reset();
    ASSERT_TRUE(temp.isValid());
    // Tests compare paths as text, so links in the temporary directory's path are resolved once
    // here; a differently spelled path to the same place would not match.
    base = fs::canonical(temp.path().toStdString());
    local = base / "local";
    peer = base / "peer";
    fs::create_directories(local);
    fs::create_directories(peer);
    standin::setFileRoots(local.string(), peer.string());
    clock = std::make_shared<bridge::testing::ManualClock>();
    window = bridge::testing::startWindow(
        bridge::DesktopType::fileTransfer,
        bridge::testing::TestWindowOptions{.windowId = 1, .clock = clock});
  }
  // The hub goes first because it was built on the window, then the window, and the simulated core
  // is reset once neither uses it. Tests that already dropped the hub pass through closeHub
  // unharmed.
  void TearDown() override {
    closeHub();
    window.reset();
    standin::reset();
  }
  // The peer's information readies both panes.
  void openHub(const std::string& version = "1.4.0", const std::string& platform = "Linux") {
    standin::SimulatedPeer simulated;
    simulated.version = version;
    simulated.platform = platform;
    simulated.fileHome = peer.string();  // the peer names its files as they are here
    standin::setPeer("p1", simulated);
    hub = std::make_unique<FFI>(*window);
    auto scripted = std::make_unique<ScriptedDialogs>();
    // Taken before the move hands the dialogs to the file model. The raw pointer is good only
    // while that model keeps them; the next openHub sets a new one.
    dialogs = scripted.get();
    // Must come before start, so that a dialog raised while the session opens is already recorded
    // here.
    files().setDialogs(std::move(scripted));
    hub->start(QStringLiteral("p1"), StartArgs{.isFileTransfer = true});
    // Each pane waits 100 ms, then 1 s, the local one first.
    for (int ms : {0, 100, 1000, 100, 1000}) settle(ms);
  }
  // Starts the close, lets it run, then destroys the hub and handles whatever its end left queued.
  // The close task is held until the function returns. Does nothing without a hub, so it can be
  // called twice.
  void closeHub() {
    if (!hub) return;
    bridge::Task<void> done = hub->close();
    settle(0);
    hub.reset();
    settle(0);
  }
  // The first pump lets coroutines reach their waits, so their timers exist before the clock
  // moves; the second runs what became due. Without the first, a 100 ms wait not yet begun would
  // miss settle(100) and start counting only afterwards. With 0 it just handles queued work.
  void settle(int ms) {
    pumpPending();
    clock->advance(ms);
    pumpPending();
  }
  // Drives a task to its end on the manual clock, at most 20 steps of 100 ms, that is 2 s of
  // simulated time. It checks only that the task finished, not whether it failed. The ASSERT
  // leaves just this helper, so the calling test goes on after a miss.
  template <class T>
  void run(bridge::Task<T> task) {
    for (int i = 0; i < 20 && !task.isReady(); ++i) settle(100);
    ASSERT_TRUE(task.isReady());
  }
  FileModel& files() { return *hub->fileModel; }
  FileController& localPane() { return files().localController(); }
  FileController& remotePane() { return files().remoteController(); }
  // Searches the pane's last listing, not the disk. Null means the name is not listed, which some
  // tests use to show that a pane has not been re-read.
  EntryPtr find(FileController& pane, const char* name) {
    for (const auto& e : pane.directory().entries) {
      if (e->name == QString::fromUtf8(name)) return e;
    }
    return nullptr;
  }

  // Declared first and so destroyed last: the directory on disk outlives the window and hub that
  // work in it.
  QTemporaryDir temp;
  fs::path base, local, peer;
  std::shared_ptr<bridge::testing::ManualClock> clock;
  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<FFI> hub;
  ScriptedDialogs* dialogs = nullptr;
};

TEST_F(FilePanesTest, PanesGetReadyNavigateSortAndKeepTheirDirectories) {
  write(local / "b" / "x.txt", "x");
  write(local / "a.txt", "a");
  fs::create_directories(peer / "docs" / "inner");
  write(peer / "docs" / "z.txt", "zz");
  openHub();
  EXPECT_EQ(localPane().directory().path, q(local));
  EXPECT_EQ(localPane().homePath(), q(local));
  EXPECT_EQ(remotePane().directory().path, q(peer));
  EXPECT_EQ(remotePane().homePath(), q(peer));

  run(remotePane().openDirectory(q(peer / "docs")));
  EXPECT_EQ(names(remotePane().directory()),
            (QStringList{QStringLiteral("inner"), QStringLiteral("z.txt")}));
  // By name alone, descending order would put z.txt before inner. The list stays the same because
  // directories are kept ahead of files in either direction.
  remotePane().changeSortStyle(SortBy::name, false);
  EXPECT_EQ(names(remotePane().directory()),
            (QStringList{QStringLiteral("inner"), QStringLiteral("z.txt")}));
  run(remotePane().goToParentDirectory());
  EXPECT_EQ(remotePane().directory().path, q(peer));
  // Copied before goBack can change it, so that a failure message shows the history goBack started
  // from.
  const QStringList before = remotePane().history();
  // Going to the parent recorded docs in the history, so going back leads from the peer's root to
  // docs again.
  run(remotePane().goBack());
  EXPECT_EQ(remotePane().directory().path, q(peer / "docs"))
      << before.join(QLatin1Char('|')).toStdString();
  EXPECT_FALSE(remotePane().sortAscending);
  run(remotePane().goToHomeDirectory());
  EXPECT_EQ(remotePane().directory().path, q(peer));

  // Descending by name, then a subdirectory opens ascending.
  localPane().changeSortStyle(SortBy::name, false);
  EXPECT_EQ(names(localPane().directory()),
            (QStringList{QStringLiteral("b"), QStringLiteral("a.txt")}));
  // A single file shows no order, so the pane's own sort flag is what gets checked after the move.
  run(localPane().openDirectory(q(local / "b")));
  EXPECT_EQ(names(localPane().directory()), QStringList{QStringLiteral("x.txt")});
  EXPECT_FALSE(localPane().sortAscending);

  run(remotePane().openDirectory(q(peer / "docs")));
  run(remotePane().toggleShowHidden());
  // Closing the panes stores their directories and options for the peer, and this must happen
  // before the hub goes. The second openHub then reads them back, as the simulated core is not
  // reset in between.
  run(files().close());
  closeHub();
  openHub();
  EXPECT_EQ(localPane().directory().path, q(local / "b"));
  EXPECT_EQ(remotePane().directory().path, q(peer / "docs"));
  EXPECT_TRUE(remotePane().options().showHidden);
  EXPECT_FALSE(localPane().options().showHidden);
  run(files().close());
  // Each pane has its own key. Only the remote pane was toggled, and it keeps that choice through
  // a second session in which nobody touched it.
  EXPECT_EQ(window->bind().mainGetPeerOptionSync(QStringLiteral("p1"),
                                                 QStringLiteral("local_show_hidden")),
            QString());
  EXPECT_EQ(window->bind().mainGetPeerOptionSync(QStringLiteral("p1"),
                                                 QStringLiteral("remote_show_hidden")),
            QStringLiteral("Y"));
}

// The peer answers a request for its default directory under the home's own
// path: nothing may wait under the empty path for it (a read that could only
// time out and log a failure).
TEST_F(FilePanesTest, TheRemotePaneWaitsForThePeersHomeBeforeItOpensIt) {
  fs::create_directories(peer / "docs");
  // Created before the hub opens, so that the line logged while the remote home is found is
  // captured.
  bridge::testing::LogCapture log;
  openHub();
  EXPECT_EQ(remotePane().homePath(), q(peer));
  EXPECT_EQ(remotePane().directory().path, q(peer));
  EXPECT_TRUE(log.contains(QStringLiteral("init remote home: ") + q(peer)));
  EXPECT_EQ(files().fileFetcher().pendingReads(), 0u);

  run(remotePane().openDirectory(q(peer / "docs")));
  run(remotePane().goToHomeDirectory());
  EXPECT_EQ(remotePane().directory().path, q(peer));
  // Going home from docs is a move like any other and leaves docs as the latest history entry.
  EXPECT_EQ(remotePane().history().back(), q(peer / "docs"));
  EXPECT_EQ(files().fileFetcher().pendingReads(), 0u);
  // Gives a read left waiting by mistake time to run out and log its failure before the log is
  // searched.
  settle(2000);
  EXPECT_FALSE(log.contains(QStringLiteral("Failed to openDirectory")));
  EXPECT_EQ(remotePane().directory().path, q(peer));
}

// A directory the peer cannot list fails its read at once, well before the
// wait for a listing runs out, and the pane keeps what it shows.
TEST_F(FilePanesTest, APeerDirectoryThatIsNotThereFailsItsReadAtOnce) {
  bridge::testing::LogCapture log;
  openHub();
  const QString shown = remotePane().directory().path;
  // One path is missing below the peer's root; the other is a sibling of that root, so outside
  // what the peer serves. Both must fail the same way.
  for (const fs::path& missing : {peer / "gone", peer.parent_path() / "outside"}) {
    SCOPED_TRACE(missing.string());
    bridge::Task<void> open = remotePane().openDirectory(q(missing));
    // One step of 100 ms instead of run(): run would allow up to 2 s, and a read that merely timed
    // out could then pass as an immediate failure.
    settle(100);
    ASSERT_TRUE(open.isReady());
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to openDirectory ") + q(missing)));
    EXPECT_FALSE(log.contains(QStringLiteral("timeout")));
    EXPECT_EQ(files().fileFetcher().pendingReads(), 0u);
    EXPECT_EQ(remotePane().directory().path, shown);
  }
  EXPECT_TRUE(log.contains(QStringLiteral("No such directory")));
}

TEST_F(FilePanesTest, DirectoriesTravelBothWaysAndEmptyOnesOnlyFromNewPeers) {
  // Each side gets a directory with one file and one empty subdirectory. Against a 1.3.2 peer,
  // sending creates the empty one there, while receiving leaves it out.
  write(local / "proj" / "one.txt", "first");
  fs::create_directories(local / "proj" / "hollow");
  write(peer / "back" / "two.txt", "second");
  fs::create_directories(peer / "back" / "void");
  openHub("1.3.2");

  localPane().selectedItems().add(find(localPane(), "proj"));
  run(localPane().sendFiles(localPane().selectedItems(), remotePane().directoryData()));
  // The end of sendFiles does not mean its events were handled, so the queue is emptied before the
  // disk is inspected.
  settle(0);
  EXPECT_TRUE(fs::exists(peer / "proj" / "one.txt"));
  EXPECT_TRUE(fs::is_directory(peer / "proj" / "hollow"));

  remotePane().selectedItems().add(find(remotePane(), "back"));
  run(remotePane().sendFiles(remotePane().selectedItems(), localPane().directoryData()));
  settle(0);
  EXPECT_TRUE(fs::exists(local / "back" / "two.txt"));
  EXPECT_FALSE(fs::exists(local / "back" / "void"));  // the peer is older than 1.3.3
}

TEST_F(FilePanesTest, PeerNamesThatWouldLeaveTheDestinationAreRefused) {
  openHub();
  bridge::testing::LogCapture log;
  SelectedItems items(false);
  // These entries are built by hand because a real directory cannot hold a file called "..", or
  // one with a slash in its name.
  for (const char* name : {"../x", "a/b", ".."}) {
    auto e = std::make_shared<Entry>();
    e->name = QString::fromUtf8(name);
    e->path = q(peer) + QStringLiteral("/") + e->name;
    items.selectAll(items.items() + QList<EntryPtr>{e});
  }
  // Switched on only now, so the journal holds the calls of this send and none from opening the
  // session.
  standin::enableJournal(true);
  run(remotePane().sendFiles(items, localPane().directoryData()));
  for (const auto& name : standin::callNames()) EXPECT_NE(name, "session_send_files");
  // One box names every refused file.
  ASSERT_EQ(dialogs->errors.size(), 1);
  // The quotes are part of the search. Without them, ".." would also be found inside "../x", and
  // its own mention would go unproved.
  for (const char* name : {"\"../x\"", "\"a/b\"", "\"..\""})
    EXPECT_TRUE(dialogs->errors[0].contains(QString::fromUtf8(name))) << name;
  EXPECT_EQ(files().jobController().jobTable().rowCount(), 0);
}

// A peer's listing may hold any name: one that is not a single component is
// never opened (it would name a place outside the listed directory).
TEST_F(FilePanesTest, ListedNamesThatAreNotOneComponentAreNotOpened) {
  openHub();
  const QString shown = remotePane().directory().path;
  standin::enableJournal(true);
  // Joined from three pieces so that the zero character really sits in the middle of a
  // three-character name and does not end it.
  const QString nul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
  for (const QString& name :
       {QStringLiteral(".."), QStringLiteral("../../etc"), QStringLiteral("a/b"), nul}) {
    auto e = std::make_shared<Entry>();
    e->entryType = 0;
    e->name = name;
    e->path = shown + QStringLiteral("/") + name;
    run(remotePane().openEntry(e));
    EXPECT_EQ(remotePane().directory().path, shown);
  }
  for (const auto& name : standin::callNames()) EXPECT_NE(name, "session_read_remote_dir");
  // One box per refused entry. The count also serves as the baseline for the long name below.
  EXPECT_EQ(dialogs->errors.size(), 4);
  // A long but plain name is one component and opens as usual (here: not there).
  auto longName = std::make_shared<Entry>();
  longName->entryType = 0;
  longName->name = QString(10000, QLatin1Char('x'));
  longName->path = shown + QStringLiteral("/") + longName->name;
  // The peer's failure to list this path adds no box, so the unchanged count shows that the name
  // itself was not refused.
  run(remotePane().openEntry(longName));
  EXPECT_EQ(dialogs->errors.size(), 4);
}

// Local names that are plain POSIX names but a path, a drive or a parent on a
// Windows peer: refused before any job, nothing written on the peer; a good
// name sent with them still goes.
TEST_F(FilePanesTest, LocalNamesThatWouldLeaveAWindowsPeersDirectoryAreRefused) {
  // Backslash and colon are ordinary characters in a POSIX file name, so each string makes one
  // file directly in the local directory. Joined to C:\Inbox on the peer, the first would mean
  // C:\Inbox\a\..\..\escape.txt, which is C:\escape.txt and would land as peer/escape.txt.
  const std::vector<std::string> bad = {"a\\..\\..\\escape.txt", "C:\\Documents\\planted.txt",
                                        "c:d.txt"};
  for (const auto& name : bad) write(local / name, "x");
  write(local / "fine.txt", "fine");
  // Both directories exist so that a wrongly accepted name would have somewhere to land; otherwise
  // a missing target could hide the mistake.
  fs::create_directories(peer / "Documents");
  fs::create_directories(peer / "Inbox");
  openHub("1.4.0", "Windows");
  run(remotePane().openDirectory(QStringLiteral("C:\\Inbox")));
  ASSERT_EQ(remotePane().directory().path, QStringLiteral("C:\\Inbox"));
  localPane().selectedItems().selectAll(localPane().directory().entries);
  // The three bad names and fine.txt: the pane lists and selects them all, and only sending tells
  // them apart.
  ASSERT_EQ(localPane().selectedItems().items().size(), 4);
  standin::enableJournal(true);
  run(localPane().sendFiles(localPane().selectedItems(), remotePane().directoryData()));
  settle(0);
  EXPECT_TRUE(fs::exists(peer / "Inbox" / "fine.txt"));
  EXPECT_FALSE(fs::exists(peer / "escape.txt"));
  EXPECT_FALSE(fs::exists(peer / "Documents" / "planted.txt"));
  EXPECT_FALSE(fs::exists(peer / "Inbox" / "c:d.txt"));
  int sends = 0;
  // Each comparison adds 1 or 0, so the sum is the number of send calls; only fine.txt may cause
  // one.
  for (const auto& name : standin::callNames()) sends += name == "session_send_files";
  EXPECT_EQ(sends, 1);
  ASSERT_EQ(dialogs->errors.size(), 1);
  for (const auto& name : bad)
    EXPECT_TRUE(dialogs->errors[0].contains(QString::fromStdString(name))) << name;
  EXPECT_FALSE(dialogs->errors[0].contains(QStringLiteral("fine.txt")));
  // Refused names leave no row in the job table, not even a failed one.
  EXPECT_EQ(files().jobController().jobTable().rowCount(), 1);
}

TEST_F(FilePanesTest, DeletingADirectoryForAllAsksOnceThenRemovesItsFilesAndItself) {
  write(local / "d" / "f0", "0");
  write(local / "d" / "f1", "1");
  write(local / "d" / "sub" / "f2", "2");
  openHub();
  // A single answer for three files: forAll must carry it over the rest. A second question would
  // show up as another title.
  dialogs->removeAnswers.push_back(RemoveAnswer{.ok = true, .forAll = true});
  localPane().selectedItems().add(find(localPane(), "d"));
  run(localPane().removeAction(localPane().selectedItems()));
  ASSERT_EQ(dialogs->removeTitles.size(), 1);
  // The total counts files at every depth, here f0, f1 and sub/f2; directories are not counted.
  EXPECT_TRUE(dialogs->removeTitles[0].endsWith(QStringLiteral("(1/3)")));
  EXPECT_FALSE(fs::exists(local / "d"));

  // Declined: nothing goes to the core, the job shows cancelled.
  write(local / "e" / "g", "g");
  // Directory e was written after the pane's listing, so without a refresh find would return null.
  run(localPane().refresh());
  // Not enabled earlier, because deleting d makes remove calls of its own and the check below
  // expects none.
  standin::enableJournal(true);
  dialogs->removeAnswers.push_back(RemoveAnswer{.ok = false});
  localPane().selectedItems().clear();
  localPane().selectedItems().add(find(localPane(), "e"));
  run(localPane().removeAction(localPane().selectedItems()));
  for (const auto& name : standin::callNames()) EXPECT_NE(name, "session_remove_file");
  EXPECT_TRUE(fs::exists(local / "e" / "g"));
}

TEST_F(FilePanesTest, RenameSendsANewNameAndRefusesATakenOne) {
  write(local / "a.txt", "a");
  write(local / "b.txt", "b");
  openHub();
  // The new name differs from the old only in case and must not be taken for an existing one.
  dialogs->renameTo = QStringLiteral("A.txt");
  run(localPane().renameAction(find(localPane(), "a.txt"), true));
  EXPECT_TRUE(dialogs->renameError.isEmpty());
  settle(0);
  EXPECT_TRUE(fs::exists(local / "A.txt"));
  dialogs->renameTo = QStringLiteral("b.txt");
  // The pane may or may not have been re-read since the rename, so whichever of the two names it
  // lists is used.
  run(localPane().renameAction(
      find(localPane(), "A.txt") ? find(localPane(), "A.txt") : find(localPane(), "a.txt"), true));
  EXPECT_EQ(dialogs->renameError, QStringLiteral("Already exists"));
}

TEST_F(FilePanesTest, AWindowsPeerShowsItsRootAsDriveC) {
  // Stored below the peer's root, docs appears in the pane as C:\docs.
  write(peer / "docs" / "w.txt", "w");
  openHub("1.4.0", "Windows");
  EXPECT_TRUE(remotePane().options().isWindows);
  EXPECT_EQ(remotePane().directory().path, QStringLiteral("C:\\"));
  run(remotePane().openDirectory(QStringLiteral("C:\\docs")));
  EXPECT_EQ(names(remotePane().directory()), QStringList{QStringLiteral("w.txt")});
  run(remotePane().openDirectory(QStringLiteral("C:\\")));
  // Above a drive's root lies "/", which lists the drives themselves as entries.
  run(remotePane().goToParentDirectory());
  EXPECT_EQ(remotePane().directory().path, QStringLiteral("/"));
  ASSERT_EQ(remotePane().directory().entries.size(), 1);
  EXPECT_TRUE(remotePane().directory().entries[0]->isDrive());
  EXPECT_EQ(remotePane().directory().entries[0]->name, QStringLiteral("C:"));
  // The listed drive opens its root, and the paths below it are on the drive.
  EXPECT_EQ(remotePane().directory().entries[0]->path, QStringLiteral("/C:"));
  run(remotePane().openEntry(remotePane().directory().entries[0]));
  EXPECT_EQ(remotePane().directory().path, QStringLiteral("C:\\"));
  ASSERT_NE(find(remotePane(), "docs"), nullptr);
  EXPECT_EQ(find(remotePane(), "docs")->path, QStringLiteral("C:\\docs"));
  run(remotePane().openEntry(find(remotePane(), "docs")));
  EXPECT_EQ(remotePane().directory().path, QStringLiteral("C:\\docs"));
  // A bare drive opens its root too.
  run(remotePane().openDirectory(QStringLiteral("C:")));
  EXPECT_EQ(remotePane().directory().path, QStringLiteral("C:\\"));
  // Paths that name no drive are refused in the pane, nothing is asked.
  standin::enableJournal(true);
  for (const char* bad : {"\\", "/:", "/\\"}) {
    run(remotePane().openDirectory(QString::fromUtf8(bad)));
    EXPECT_EQ(remotePane().directory().path, QStringLiteral("C:\\")) << bad;
  }
  for (const auto& name : standin::callNames()) EXPECT_NE(name, "session_read_remote_dir");
  EXPECT_EQ(dialogs->errors.size(), 3);
  standin::enableJournal(false);

  // A file sent to the drive lands below the peer's root.
  write(local / "up.txt", "up");
  // up.txt is newer than the local listing, so it must be re-read before it can be selected. The
  // remote pane is still at C:\, which makes the target peer/up.txt.
  run(localPane().refresh());
  localPane().selectedItems().add(find(localPane(), "up.txt"));
  run(localPane().sendFiles(localPane().selectedItems(), remotePane().directoryData()));
  settle(0);
  EXPECT_TRUE(fs::exists(peer / "up.txt"));
}

// A job reads Finished only when it wrote every file: a file the peer
// refused, or a call the core refused, marks it as an error with the reason,
// and a later "done" does not turn it into Finished.
TEST_F(FilePanesTest, AJobThatWroteNothingShowsItsErrorAndReason) {
  write(local / "a.txt", "a");
  write(local / "b.txt", "b");
  fs::create_directories(peer / "in" / "a.txt");  // a directory where the file would go
  openHub();
  run(remotePane().openDirectory(q(peer / "in")));
  // First of two ways to fail: this send is accepted, and then the peer cannot write the file
  // because a directory has its name.
  localPane().selectedItems().add(find(localPane(), "a.txt"));
  run(localPane().sendFiles(localPane().selectedItems(), remotePane().directoryData()));
  settle(0);
  // Second way: the core refuses the call itself, so the job never gets going. Set after the first
  // send, which has to get through.
  standin::fail("session_send_files", "file", "Permission denied");
  localPane().selectedItems().clear();
  localPane().selectedItems().add(find(localPane(), "b.txt"));
  run(localPane().sendFiles(localPane().selectedItems(), remotePane().directoryData()));
  settle(0);
  EXPECT_FALSE(fs::exists(peer / "in" / "b.txt"));
  auto& table = files().jobController().jobTable();
  ASSERT_EQ(table.rowCount(), 2);
  EXPECT_EQ(table.at(0).state, JobState::error);
  const QString first = table.at(0).getStatus(*window);
  EXPECT_TRUE(first.startsWith(QStringLiteral("Error: A directory is in the way")))
      << first.toStdString();
  EXPECT_TRUE(first.contains(QStringLiteral("0/1 files"))) << first.toStdString();
  EXPECT_EQ(table.at(1).state, JobState::error);
  const QString second = table.at(1).getStatus(*window);
  EXPECT_TRUE(second.startsWith(QStringLiteral("Error: ")) &&
              second.contains(QStringLiteral("Permission denied")))
      << second.toStdString();

  // A "done" after the error keeps it.
  files().jobController().jobDone(
      bridge::EventMap::fromTexts({{QStringLiteral("id"), QString::number(table.at(0).id)},
                                   {QStringLiteral("file_num"), QStringLiteral("0")},
                                   {QStringLiteral("speed"), QStringLiteral("0")}}));
  EXPECT_EQ(table.at(0).state, JobState::error);
  EXPECT_FALSE(table.at(0).getStatus(*window).contains(QStringLiteral("Finished")));
}

// A cancelled receive re-reads the local pane: the part of the file the peer
// had sent shows there.
TEST_F(FilePanesTest, ACancelledReceiveShowsWhatArrived) {
  write(peer / "big.bin", std::string(1024 * 1024, 'b'));
  openHub();
  // Has to be set before the send. The job stops after 256 KiB of the 1 MiB file, leaving a
  // partial file on disk and the job still open to cancel.
  standin::holdFileJobsAfter(256 * 1024);
  remotePane().selectedItems().add(find(remotePane(), "big.bin"));
  run(remotePane().sendFiles(remotePane().selectedItems(), localPane().directoryData()));
  settle(0);
  ASSERT_TRUE(fs::exists(local / "big.bin"));
  // Already on disk but not listed, so its later appearance in the pane can only come from a
  // re-read after the cancel.
  ASSERT_EQ(find(localPane(), "big.bin"), nullptr);  // not re-read yet
  auto& jobs = files().jobController();
  ASSERT_EQ(jobs.jobTable().rowCount(), 1);
  run(jobs.cancelJob(jobs.jobTable().at(0).id));
  settle(0);
  const EntryPtr partial = find(localPane(), "big.bin");
  ASSERT_NE(partial, nullptr);
  // Any partial size will do; the check does not depend on exactly how many bytes arrived before
  // the hold.
  EXPECT_LT(partial->size, 1024 * 1024);
}

TEST_F(FilePanesTest, ASingleFileJobCountsOneFile) {
  write(local / "one.bin", std::string(2048, 'x'));
  openHub();
  localPane().selectedItems().add(find(localPane(), "one.bin"));
  run(localPane().sendFiles(localPane().selectedItems(), remotePane().directoryData()));
  settle(0);
  auto& table = files().jobController().jobTable();
  ASSERT_EQ(table.rowCount(), 1);
  EXPECT_EQ(table.at(0).fileCount, 1);
  EXPECT_EQ(table.at(0).totalSize, 2048);
  // 2048 bytes divided by 1024 give 2.00 KB.
  EXPECT_EQ(table.at(0).getStatus(*window), QStringLiteral("Finished, 1/1 files, 2.00 KB"));
}

// The core's overwrite questions through the dialog loop on the manual clock.
TEST_F(FilePanesTest, OverwriteQuestionsAreAnsweredOneAtATimeAndForTheRestOfTheBatch) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    write(local / name, "new");
    write(peer / name, "old");
  }
  // Replaces the "old" written by the loop, so c.txt alone matches its source; a.txt and b.txt
  // differ from theirs.
  write(peer / "c.txt", "new");  // identical to the source
  openHub();
  standin::enableJournal(true);
  // Clears the selection first, so a batch holds just the names given. Each file becomes a job of
  // its own, which the counts of rows and cancels below rely on.
  const auto sendAll = [&](std::initializer_list<const char*> names) {
    localPane().selectedItems().clear();
    for (const char* name : names) localPane().selectedItems().add(find(localPane(), name));
    run(localPane().sendFiles(localPane().selectedItems(), remotePane().directoryData()));
    settle(0);
  };
  // Returns the answers sent to the core so far, oldest first, as pairs of needOverride and
  // remember.
  const auto confirms = [] {
    std::vector<std::pair<bool, bool>> out;  // needOverride, remember
    for (const auto& entry : standin::journal()) {
      // The journal's symbol carries a "wire_" prefix, while callNames gives names without it, as
      // in the cancel count below.
      if (entry.symbol != "wire_session_set_confirm_override_file") continue;
      bool need = false, remember = false;
      for (const auto& arg : entry.args) {
        if (arg.name == "needOverride") need = std::get<bool>(arg.value);
        if (arg.name == "remember") remember = std::get<bool>(arg.value);
      }
      out.emplace_back(need, remember);
    }
    return out;
  };
  const auto cancels = [] {
    int n = 0;
    for (const auto& name : standin::callNames()) n += name == "session_cancel_job";
    return n;
  };

  // Three questions: one dialog, the next only after the answer.
  sendAll({"a.txt", "b.txt", "c.txt"});
  // The dialog loop works on the clock: a queued question is taken up only once time moves on.
  settle(100);
  ASSERT_EQ(dialogs->overwriteOpen.size(), 1u);
  EXPECT_EQ(dialogs->overwriteAsked, QStringList{q(local / "a.txt")});
  EXPECT_EQ(dialogs->overwriteTips, QList<bool>{false});
  // Time alone must not open the second dialog while the first is unanswered.
  settle(100);
  EXPECT_EQ(dialogs->overwriteOpen.size(), 1u);
  // Skip for all: the other two go without a dialog, nothing is written.
  bridge::testing::LogCapture log;
  // An answer without a value means skip, while false means cancel the job. Skipping reaches the
  // core as needOverride false, and with forAll as remember true, once for each of the three
  // files.
  dialogs->answerOverwrite(OverwriteAnswer{.answer = std::nullopt, .forAll = true});
  settle(0);
  settle(100);
  EXPECT_TRUE(dialogs->overwriteOpen.empty());
  EXPECT_EQ(dialogs->overwriteAsked.size(), 1);
  EXPECT_EQ(confirms(),
            (std::vector<std::pair<bool, bool>>{{false, true}, {false, true}, {false, true}}));
  EXPECT_EQ(readFile(peer / "a.txt"), "old");
  EXPECT_EQ(readFile(peer / "b.txt"), "old");
  EXPECT_TRUE(log.contains(QStringLiteral("FileDialogEventLoop: consuming<jobId: ")));

  // A later question opens a dialog again; the tip only for an identical file.
  sendAll({"c.txt"});
  // "For all" ended with its batch, so this new question gets a dialog despite the earlier answer.
  settle(100);
  ASSERT_EQ(dialogs->overwriteOpen.size(), 1u);
  EXPECT_EQ(dialogs->overwriteTips.back(), true);
  // Cancel: the job is cancelled and shows finished; nothing else is sent.
  const std::size_t confirmed = confirms().size();
  dialogs->answerOverwrite(OverwriteAnswer{.answer = false});
  settle(0);
  EXPECT_EQ(cancels(), 1);
  EXPECT_EQ(confirms().size(), confirmed);
  auto& table = files().jobController().jobTable();
  EXPECT_EQ(table.rows().back().state, JobState::done);

  // OK for all overwrites the batch on disk.
  sendAll({"a.txt", "b.txt"});
  settle(100);
  dialogs->answerOverwrite(OverwriteAnswer{.answer = true, .forAll = true});
  settle(0);
  settle(100);
  // One dialog from the first batch, one for c.txt alone and one for this batch: b.txt was
  // answered along with a.txt.
  EXPECT_EQ(dialogs->overwriteAsked.size(), 3);
  EXPECT_EQ(readFile(peer / "a.txt"), "new");
  EXPECT_EQ(readFile(peer / "b.txt"), "new");

  // Cancel for all cancels the rest of the batch too.
  sendAll({"a.txt", "b.txt", "c.txt"});
  settle(100);
  dialogs->answerOverwrite(OverwriteAnswer{.answer = false, .forAll = true});
  settle(0);
  settle(100);
  EXPECT_EQ(dialogs->overwriteAsked.size(), 4);
  // One cancel from c.txt earlier plus three from this batch.
  EXPECT_EQ(cancels(), 4);
  // The last three rows are this batch. The four batches made 3 + 1 + 2 + 3 = 9 rows, so these are
  // rows 6 to 8.
  for (std::size_t i = table.rows().size() - 3; i < table.rows().size(); ++i)
    EXPECT_EQ(table.rows()[i].state, JobState::done);

  // A question with an id that is no number answers job 0.
  standin::clearJournal();
  standin::postSessionEvent(
      testing::bytesOf(hub->sessionId()),
      R"({"name":"override_file_confirm","id":"x","file_num":"y","read_path":"/p","is_identical":"false","is_upload":"true"})");
  settle(0);
  settle(100);
  ASSERT_EQ(dialogs->overwriteOpen.size(), 1u);
  dialogs->answerOverwrite(OverwriteAnswer{.answer = true});
  settle(0);
  // Both start empty, so a call that was never made would not pass for an answer carrying 0.
  std::optional<int64_t> actId, fileNum;
  for (const auto& entry : standin::journal()) {
    if (entry.symbol != "wire_session_set_confirm_override_file") continue;
    for (const auto& arg : entry.args) {
      if (arg.name == "actId") actId = std::get<int64_t>(arg.value);
      if (arg.name == "fileNum") fileNum = std::get<int64_t>(arg.value);
    }
  }
  EXPECT_EQ(actId, std::optional<int64_t>(0));
  EXPECT_EQ(fileNum, std::optional<int64_t>(0));
}

// A question whose model went before its turn is dropped; the loop goes on.
TEST_F(FilePanesTest, AQuestionOfAGoneModelIsDropped) {
  openHub();
  // A loop of the test's own, apart from the hub's, on the same clock, so that pending and polling
  // can be read directly.
  utils::FileDialogEventLoop loop(window->clock());
  loop.onReady();
  // The null model makes this a question whose owner is gone by the time the loop reaches it.
  loop.pushEvent(std::make_unique<utils::FileDialogEvent>(utils::FileDialogType::overwrite,
                                                          bridge::EventMap(), nullptr));
  settle(100);
  EXPECT_EQ(loop.pending(), 0u);
  EXPECT_TRUE(loop.polling());
  EXPECT_TRUE(dialogs->overwriteAsked.isEmpty());
}

// The peer never answers these reads; the session ends while they wait.
TEST_F(FilePanesTest, ASessionEndingMidReadEndsEveryWaitingRead) {
  fs::create_directories(peer / "docs");
  openHub();
  // Replaces the call only after the panes have opened. The empty reply accepts the request but
  // sends no listing, so the read stays waiting.
  standin::setHandler("session_read_remote_dir",
                      [](const standin::Call&) { return standin::Reply::of({}); });
  bridge::testing::LogCapture log;
  bridge::Task<void> open = remotePane().openDirectory(q(peer / "docs"));
  bridge::spawn(files().refreshAll(), "refresh");
  // No time passes here, so the reads cannot end by running out; what ends them below is the
  // close.
  settle(0);
  EXPECT_FALSE(open.isReady());
  closeHub();
  ASSERT_TRUE(open.isReady());
  // The closed session ends the read without failing the caller's task; the reason goes to the
  // log.
  EXPECT_FALSE(open.hasFailed());
  EXPECT_GE(log.lines().filter(QStringLiteral("file session closed")).size(), 1);

  // Gone without a close: the waiting chain goes with the session's reads.
  openHub();
  bridge::spawn(remotePane().openDirectory(q(peer / "docs")), "open");
  settle(0);
  // At least one, not exactly one: the handler is still in place, so reads from opening the panes
  // may be waiting too.
  EXPECT_GE(files().fileFetcher().pendingReads(), 1u);
  // Dropped without close while a detached open still waits. Nothing is checked afterwards; the
  // test passes if moving the clock on does not wake code that reaches for the destroyed panes.
  hub.reset();
  settle(2000);
}

}  // namespace
}  // namespace tellmora::models
