// The file-transfer window's tabs over the stand-in core, offscreen: the
// inter-window calls, the close rules, drops and the job list's buttons.
#include "desktop/pages/file_manager_tab_page.h"

#include "desktop/pages/file_list.h"
#include "desktop/pages/file_manager_view.h"
#include "testing/user_input.h"

#include <QPushButton>

#include "bridge/testing/event_loop.h"
#include "bridge/testing/log_capture.h"
#include "bridge/testing/recording_window_calls.h"
#include "common/shared_objects.h"
#include "common/widgets/testing/widget_test_window.h"
#include "desktop/screen/desktop_file_transfer_screen.h"
#include "desktop/widgets/tab_strip.h"
#include "desktop/widgets/tabbar_widget.h"
#include "models/model.h"
#include "models/overlay_dialog_manager.h"
#include "models/session_dialogs.h"
#include "platform/wake_lock.h"
#include "standin_core.h"
#include "window_hooks.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tellmora::desktop {
namespace {

namespace fs = std::filesystem;

// Counts over the whole journal since the last reset, so the tests take a count first and compare
// the difference, or rely on SetUp having started from zero.
int calls(const std::string& operation) {
  int n = 0;
  for (const auto& name : standin::callNames()) n += name == operation;
  return n;
}

// Gives each test a fresh core, two directories on disk as the local and the peer side, and a
// window with a clock that moves only when settle advances it. Nothing that waits for a timer
// happens between two settle calls, which lets a test look at the state in between.
class FileManagerTabPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::testing::widgetApp();
    standin::reset();
    ASSERT_TRUE(temp.isValid());
    // Resolves links in the temporary path, so that paths built from base compare equal to those
    // the core reports back after resolving them.
    base = fs::canonical(temp.path().toStdString());
    fs::create_directories(base / "local");
    fs::create_directories(base / "peer");
    standin::setFileRoots((base / "local").string(), (base / "peer").string());
    standin::enableJournal(true);
    window = std::make_unique<common::testing::WidgetWindow>(bridge::DesktopType::fileTransfer,
                                                             QSize(1000, 600));
    window->context->setWindowCalls(&host);
    // Records which window was asked to come on top, with -1 for no id, and answers at once. A
    // test that needs the wait to last puts its own function here.
    windowHooks(*window->context).windowOnTop = [this](std::optional<int> id) {
      onTop.push_back(id.value_or(-1));
      return bridge::readyTask();
    };
  }
  // The order matters: the screen goes first, then one turn runs what its end left pending while
  // the window's clock and context still exist, then the window goes. A test may already have
  // dropped either one, hence the check and the null screen.
  void TearDown() override {
    delete screen;
    screen = nullptr;
    if (window) settle(0);
    window.reset();
    standin::reset();
  }
  FileManagerTabPage& start(const char* argsJson = R"({"id":"123","windowId":3})") {
    const auto args = bridge::EventMap::parse(QString::fromUtf8(argsJson));
    screen = new DesktopFileTransferScreen(*window->context, args->json(), window->page);
    screen->setGeometry(window->page->rect());
    window->root->show();
    QCoreApplication::processEvents();
    // Starting a session takes several turns and timers, so the clock goes forward in steps, 2200
    // ms in all, with pending work run around each of them.
    for (int ms : {0, 0, 100, 1000, 100, 1000}) settle(ms);
    return screen->tabPage();
  }
  // The first pump lets pending work arm its timers, the step makes them due, and the second pump
  // runs what they set off. Without the first, a timer not yet armed would miss the step.
  void settle(int ms) {
    bridge::testing::pumpPending();
    window->clock->advance(ms);
    bridge::testing::pumpPending();
  }
  QStringList keys(FileManagerTabPage& page) {
    QStringList out;
    for (const auto& tab : page.controller().state().tabs) out << tab.key;
    return out;
  }
  // Turns the loop until the task has its result, for at most 20 steps of 10 ms. A task that needs
  // more than 200 ms of clock time is not ready when its result is read.
  template <class T>
  T run(bridge::Task<T> task) {
    for (int i = 0; i < 20 && !task.isReady(); ++i) settle(10);
    return task.result();
  }

  QTemporaryDir temp;
  fs::path base;
  std::unique_ptr<common::testing::WidgetWindow> window;
  bridge::testing::RecordingWindowCalls host;
  std::vector<int> onTop;
  DesktopFileTransferScreen* screen = nullptr;
};

TEST_F(FileManagerTabPageTest, CallsAddOrSelectTabsAndOnDestroyEmptiesTheWindow) {
  auto& page = start();
  ASSERT_EQ(keys(page), QStringList{QStringLiteral("123")});
  FileManagerPage* first = page.pageOf(QStringLiteral("123"));
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->jobList()->model()->rowCount() == 0);
  // The session's model is found under "ft_" and the peer id. The same lookup further down must
  // give null once the tab is gone.
  EXPECT_NE(sharedObjects(*window->context).find<models::FFI>(QStringLiteral("ft_123")), nullptr);
  // The same peer again: its tab is selected, no second session.
  const int sessions = calls("session_add_sync");
  (void)run(page.handleWindowCall(QStringLiteral("new_file_transfer"),
                                  QStringLiteral(R"({"id":"123"})"), 1));
  EXPECT_EQ(keys(page).size(), 1);
  EXPECT_EQ(calls("session_add_sync"), sessions);
  // The window is brought on top even when the call only selects a tab that is already open.
  EXPECT_EQ(onTop.size(), 1u);
  (void)run(page.handleWindowCall(QStringLiteral("new_file_transfer"),
                                  QStringLiteral(R"({"id":"456","password":"pw"})"), 1));
  EXPECT_EQ(keys(page), (QStringList{QStringLiteral("123"), QStringLiteral("456")}));
  // A tab that was added is also selected: index 1 is the new peer "456".
  EXPECT_EQ(page.controller().state().selected, 1);
  // Unknown methods and undecodable arguments change nothing.
  (void)run(page.handleWindowCall(QStringLiteral("whatever"), QString(), 1));
  (void)run(
      page.handleWindowCall(QStringLiteral("new_file_transfer"), QStringLiteral("{not json"), 1));
  EXPECT_EQ(keys(page).size(), 2);
  (void)run(page.handleWindowCall(QStringLiteral("onDestroy"), QString(), 1));
  // Qt holds back objects marked with deleteLater until such an event is delivered, so the pages
  // are deleted here by force before their sessions are checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  settle(0);
  EXPECT_TRUE(keys(page).isEmpty());
  EXPECT_TRUE(host.closed.empty());  // the window stays open
  EXPECT_EQ(sharedObjects(*window->context).find<models::FFI>(QStringLiteral("ft_123")), nullptr);
  // Each session was closed after its panes stored their directories.
  EXPECT_EQ(calls("session_close"), 2);
  EXPECT_FALSE(window->context->bind()
                   .mainGetPeerOptionSync(QStringLiteral("123"), QStringLiteral("remote_dir"))
                   .isEmpty());
}

// The window closed while it was coming on top for a new tab: the call ends
// with the page, opening nothing and touching nothing of it.
TEST_F(FileManagerTabPageTest, AWindowClosedWhileComingOnTopOpensNoTab) {
  auto& page = start();
  // Left open on purpose: the call stays stopped at the point where the window is coming on top
  // until the test completes it.
  bridge::Promise<void> onTopDone;
  windowHooks(*window->context).windowOnTop = [&](std::optional<int>) { return onTopDone.task(); };
  auto call = page.handleWindowCall(QStringLiteral("new_file_transfer"),
                                    QStringLiteral(R"({"id":"456"})"), 1);
  settle(0);
  // Counted while the call is held, so any session opened after the page is gone would show as a
  // difference.
  const int sessions = calls("session_add_sync");
  delete screen;
  screen = nullptr;
  settle(0);
  onTopDone.complete();
  settle(0);
  // The wait is answered, but the page it belonged to is gone, so the call is not resumed and
  // gives no answer.
  EXPECT_FALSE(call.isReady());
  EXPECT_EQ(calls("session_add_sync"), sessions);
}

// A password prompt that came before the page's first turn stays on top: no
// loading dialog covers it (its answer brings its own).
TEST_F(FileManagerTabPageTest, APasswordPromptBeforeTheFirstTurnGetsNoLoadingDialogOverIt) {
  standin::SimulatedPeer peer;
  // The start arguments carry no password, so the peer has to ask for one during start.
  peer.password = "secret";
  standin::setPeer("p1", peer);
  auto& page = start(R"({"id":"p1","windowId":3})");
  models::FFI& hub = page.pageOf(QStringLiteral("p1"))->ffi();
  EXPECT_TRUE(models::sessionDialogs(*window->context).anyShown(hub.dialogManager()));
  // The prompt is kept by the session dialogs, so an empty tag list here means that the dialog
  // manager holds no loading dialog besides it.
  EXPECT_TRUE(hub.dialogManager().tags().empty());
}

TEST_F(FileManagerTabPageTest, CloseRules) {
  // tabs and option set the scene, auditCancels and confirm are the answers the two hooks give,
  // and the last two fields are what the close must lead to.
  struct Case {
    int tabs;
    const char* option;
    bool auditCancels;
    bool confirm;
    bool hides;
    int tabsLeft;
  };
  const std::vector<Case> cases = {
      {1, "", true, true, false, 1},  // the note cancelled: tab and window stay
      {1, "", false, true, true, 0},
      {3, "Y", false, false, false, 3},  // declined confirmation keeps all
      {3, "Y", false, true, true, 0},
      {3, "N", false, false, true, 0},  // option off: all go without a question
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.tabs << " tabs, option " << c.option);
    auto& page = start();
    // start already opened the first tab, so the loop adds one fewer: three tabs are "123", "901"
    // and "902".
    for (int i = 1; i < c.tabs; ++i) page.addTab(FileManagerPageArgs{QString::number(900 + i)});
    settle(0);
    run(window->context->bind().mainSetLocalOption(QStringLiteral("enable-confirm-closing-tabs"),
                                                   QString::fromLatin1(c.option)));
    int notes = 0, confirms = 0;
    // Both hooks refer to counters of this round, so the screen that holds them is deleted before
    // the round ends.
    page.closeAuditCancelled = [&](const QString&) {
      ++notes;
      return bridge::readyTask(c.auditCancels);
    };
    page.confirmClosingTabs = [&] {
      ++confirms;
      return bridge::readyTask(c.confirm);
    };
    EXPECT_EQ(run(page.handleWindowCloseButton()), c.hides);
    EXPECT_EQ(page.controller().length(), c.tabsLeft);
    // The two questions exclude each other: the note is for a single tab, the confirmation for
    // several tabs with the option on.
    EXPECT_EQ(notes, c.tabs == 1 ? 1 : 0);
    EXPECT_EQ(confirms, c.tabs > 1 && QLatin1String(c.option) == QLatin1String("Y") ? 1 : 0);
    // A new screen for each case, so that tabs left by a declined close do not add to the next
    // count.
    delete screen;
    screen = nullptr;
    settle(0);
  }
}

// The confirmation option unreadable: the failure is logged and the close
// asks as the option's default says (on), whatever was stored.
TEST_F(FileManagerTabPageTest, AnUnreadableConfirmOptionIsLoggedAndTheCloseAsksAsByDefault) {
  auto& page = start();
  page.addTab(FileManagerPageArgs{QStringLiteral("901")});
  settle(0);
  // Stored as "N" so that the two outcomes differ: if the stored value were used, no question
  // would be asked. The failed read gives an empty text, which falls back to the default.
  run(window->context->bind().mainSetLocalOption(QStringLiteral("enable-confirm-closing-tabs"),
                                                 QStringLiteral("N")));
  int confirms = 0;
  page.confirmClosingTabs = [&] {
    ++confirms;
    return bridge::readyTask(true);
  };
  standin::failSync("main_get_local_option", "store unreadable");
  // Has to exist before the close starts, since it collects the lines written from then on.
  bridge::testing::LogCapture log;
  EXPECT_TRUE(run(page.handleWindowCloseButton()));
  bool logged = false;
  for (const auto& line : log.lines()) {
    logged = logged || (line.startsWith(QStringLiteral("main_get_local_option failed: ")) &&
                        line.contains(QStringLiteral("store unreadable")));
  }
  EXPECT_TRUE(logged) << log.lines().join(QLatin1Char('\n')).toStdString();
  // One question asked, although "N" is stored, shows that the default decided.
  EXPECT_EQ(confirms, 1);
  EXPECT_EQ(page.controller().length(), 0);
}

TEST_F(FileManagerTabPageTest, ClosingTheLastTabByItsButtonClosesTheWindow) {
  auto& page = start(R"({"id":"123","windowId":3})");
  // First the hook cancels and the tab must stay. Then the hook is taken away, and the same call
  // closes the tab without asking.
  page.closeAuditCancelled = [](const QString&) { return bridge::readyTask(true); };
  run(page.closeTabByButton(QStringLiteral("123")));
  EXPECT_EQ(page.controller().length(), 1);
  page.closeAuditCancelled = nullptr;
  run(page.closeTabByButton(QStringLiteral("123")));
  settle(0);
  EXPECT_EQ(page.controller().length(), 0);
  // Taking out the last tab also closes the window, exactly once, although only the tab's button
  // was used.
  EXPECT_EQ(host.closed.count(window->context->windowId().value_or(-1)), 1u);
}

TEST_F(FileManagerTabPageTest, DropsOntoTheRemotePaneSendAJobPerPathAndTheJobListButtonsAct) {
  auto& page = start();
  FileManagerPage* p = page.pageOf(QStringLiteral("123"));
  auto& model = *p->ffi().fileModel;
  // Lies outside both the local and the peer directory, as files dragged in from elsewhere would.
  const fs::path outside = base / "drop";
  fs::create_directories(outside / "folder");
  std::ofstream(outside / "f.txt") << "12345";
  const QString file = QString::fromStdString((outside / "f.txt").string());
  const QString folder = QString::fromStdString((outside / "folder").string());
  EXPECT_EQ(handleDragDone(model, {file}, true), std::nullopt);  // onto the local pane: nothing
  settle(0);
  EXPECT_EQ(model.jobController().jobTable().rowCount(), 0);
  // The same file is given twice and makes two jobs: a drop is not cleared of duplicates, so three
  // paths give three rows in their order.
  EXPECT_EQ(handleDragDone(model, {folder, file, file}, false), std::nullopt);
  settle(0);
  const auto& rows = model.jobController().jobTable().rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].jobName, folder);
  const auto missing =
      handleDragDone(model, {QString::fromStdString((outside / "gone.bin").string())}, false);
  // A path that does not exist comes back as an error and adds no row, so the count stays at
  // three.
  EXPECT_TRUE(missing.has_value());
  EXPECT_EQ(model.jobController().jobTable().rowCount(), 3);

  // "Delete" removes its card at once and asks the core to cancel.
  const int cancels = calls("session_cancel_job");
  p->jobList()->pressDelete(0);
  // Read before the next settle, which shows that the card goes without waiting for the core. The
  // cancel request is only counted after the turn.
  EXPECT_EQ(model.jobController().jobTable().rowCount(), 2);
  settle(0);
  EXPECT_EQ(calls("session_cancel_job"), cancels + 1);
  // "Resume" only acts on a paused job.
  model.jobController().jobTable().at(0).state = models::JobState::paused;
  const int resumes = calls("session_resume_job");
  // Two rows are left and only row 0 was set to paused, so of the two presses one may reach the
  // core.
  p->jobList()->pressResume(0);
  p->jobList()->pressResume(1);
  settle(0);
  EXPECT_EQ(calls("session_resume_job"), resumes + 1);
}

TEST_F(FileManagerTabPageTest, AHeldTransferShowsItsBarThenFinishesAndDeleteDropsTheJob) {
  auto& page = start();
  FileManagerPage* p = page.pageOf(QStringLiteral("123"));
  auto& model = *p->ffi().fileModel;
  std::ofstream(base / "local" / "big.bin", std::ios::binary) << std::string(4 * 1024 * 1024, 'x');
  // The file was written after the page had read its directory, so the pane must read it again
  // before the entry can be selected.
  run(model.localController().refresh());
  // The job stops after 1 MB of the 4 MB file, which is where the 25% below comes from.
  standin::holdFileJobsAfter(1024 * 1024);
  models::SelectedItems items(true);
  // The entry is taken from the controller's own listing, so it carries the size and path the pane
  // has read.
  for (const auto& e : model.localController().directory().entries) {
    if (e->name == QLatin1String("big.bin")) items.add(e);
  }
  run(model.localController().sendFiles(items, model.remoteController().directoryData()));
  settle(0);
  auto& table = model.jobController().jobTable();
  ASSERT_EQ(table.rowCount(), 1);
  EXPECT_EQ(table.at(0).percentText(), QStringLiteral("25%"));
  EXPECT_EQ(table.at(0).getStatus(*window->context),
            QStringLiteral("1/1 files, 1.00 MB / 4.00 MB"));
  standin::releaseFileJobs();
  settle(0);
  EXPECT_EQ(table.at(0).state, models::JobState::done);
  EXPECT_EQ(table.at(0).getStatus(*window->context),
            QStringLiteral("Finished, 1/1 files, 4.00 MB"));

  // A held job's "Delete": its card goes at once, the stand-in drops the job.
  run(model.localController().sendFiles(items, model.remoteController().directoryData()));
  settle(0);
  // The finished job keeps its card, so the second transfer is row 1. The core counts only the one
  // it still holds.
  ASSERT_EQ(table.rowCount(), 2);
  ASSERT_EQ(standin::fileJobCount(), 1);
  p->jobList()->pressDelete(1);
  EXPECT_EQ(table.rowCount(), 1);
  settle(0);
  EXPECT_EQ(standin::fileJobCount(), 0);
  // Lifts the limit, so that jobs run through again.
  standin::holdFileJobsAfter(std::nullopt);
}

// Through the shown page: a file the peer cannot write shows its error and
// the reason on its card and in the status line's tooltip, never Finished;
// a cancelled receive (the card's Delete) re-reads the local pane, where the
// part that arrived shows.
TEST_F(FileManagerTabPageTest, AJobCardShowsTheFailureAndReasonAndACancelShowsThePartThatArrived) {
  std::ofstream(base / "local" / "a.txt") << "a";
  fs::create_directories(base / "peer" / "a.txt");  // the peer has a directory there
  std::ofstream(base / "peer" / "big.bin", std::ios::binary) << std::string(1024 * 1024, 'b');
  // Started only after the files exist, so the first listing of both panes already has them.
  auto& page = start();
  // The clicks below aim at positions on screen, which are only reliable once the window is
  // exposed and laid out.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window->root.get()));
  FileManagerPage* p = page.pageOf(QStringLiteral("123"));
  FileList& localList = *p->localView()->fileList();
  // Looks a name up in the rows the list shows and gives -1 for none. The test uses that to tell
  // whether a pane has re-read its directory.
  const auto rowOf = [](FileList& list, const char* name) {
    const auto& entries = list.model().entries();
    for (int i = 0; i < entries.size(); ++i) {
      if (entries[i]->name == QString::fromUtf8(name)) return i;
    }
    return -1;
  };
  const auto centre = [](FileList& list, int row) {
    return list.view()->visualRect(list.model().index(row)).center();
  };
  ASSERT_GE(rowOf(localList, "a.txt"), 0);
  // Selects by a real click on the row, so the list, the selection and the transfer button are
  // tested together and not only the model behind them.
  tellmora::testing::click(localList.view()->viewport(),
                           centre(localList, rowOf(localList, "a.txt")));
  tellmora::testing::click(p->localView()->transferButton());
  settle(0);
  auto& table = p->ffi().fileModel->jobController().jobTable();
  ASSERT_EQ(table.rowCount(), 1);
  EXPECT_EQ(table.at(0).state, models::JobState::error);
  JobListView* list = p->jobList();
  const QRect card = list->visualRect(table.index(0)).adjusted(6, 4, -6, -4);
  const int line = list->fontMetrics().height();
  // Aims at the middle of the card's second text line: 8 pixels of margin, one line height for the
  // name, then half a line.
  const QString status =
      list->toolTipAt(QPoint(card.left() + 40, card.top() + 8 + line + line / 2));
  EXPECT_TRUE(status.startsWith(QStringLiteral("Error: A directory is in the way")))
      << status.toStdString();
  EXPECT_FALSE(status.contains(QStringLiteral("Finished")));

  // Receive a big file, held part way, then Delete its card.
  standin::holdFileJobsAfter(256 * 1024);
  FileList& remoteList = *p->remoteView()->fileList();
  tellmora::testing::click(remoteList.view()->viewport(),
                           centre(remoteList, rowOf(remoteList, "big.bin")));
  tellmora::testing::click(p->remoteView()->transferButton());
  settle(0);
  ASSERT_EQ(table.rowCount(), 2);
  ASSERT_TRUE(fs::exists(base / "local" / "big.bin"));
  // The part is on disk, but the pane still shows its earlier listing. This makes the re-reading
  // after the cancel visible further down.
  EXPECT_LT(rowOf(localList, "big.bin"), 0);
  tellmora::testing::click(list->viewport(), list->deleteRect(1).center());
  settle(0);
  EXPECT_EQ(table.rowCount(), 1);
  const int partial = rowOf(localList, "big.bin");
  ASSERT_GE(partial, 0);
  // Only the part that arrived is listed, so its size is below that of the full file.
  EXPECT_LT(localList.model().entryAt(partial)->size, 1024 * 1024);
  standin::holdFileJobsAfter(std::nullopt);
}

TEST_F(FileManagerTabPageTest, SwitchingTabsKeepsDirectoriesSelectionsAndJobs) {
  std::filesystem::create_directories(base / "local" / "inner");
  std::ofstream(base / "local" / "inner" / "a.txt") << "a";
  auto& page = start();
  page.addTab(FileManagerPageArgs{QStringLiteral("456")});
  // The added page needs the same starting steps as the first one, which start ran before this tab
  // existed.
  for (int ms : {0, 0, 100, 1000, 100, 1000}) settle(ms);
  FileManagerPage* first = page.pageOf(QStringLiteral("123"));
  auto& local = first->ffi().fileModel->localController();
  run(local.openDirectory(QString::fromStdString((base / "local" / "inner").string())));
  local.selectedItems().add(local.directory().entries.front());
  // Put straight into the table without the core, since only the survival of the row matters here.
  first->ffi().fileModel->jobController().jobTable().append(
      models::JobProgress{.id = 5, .jobName = QStringLiteral("/x")});
  page.controller().jumpToByKey(QStringLiteral("456"));
  settle(0);
  page.controller().jumpToByKey(QStringLiteral("123"));
  settle(0);
  // The same pointer means that the page was kept and not rebuilt, which also keeps the reference
  // local valid for the checks below.
  EXPECT_EQ(page.pageOf(QStringLiteral("123")), first);
  EXPECT_EQ(local.directory().path, QString::fromStdString((base / "local" / "inner").string()));
  EXPECT_EQ(local.selectedItems().items().size(), 1);
  EXPECT_EQ(first->jobList()->model()->rowCount(), 1);
}

// The core answers a session's close only after its window went.
TEST_F(FileManagerTabPageTest, ASessionWhoseCloseIsAnsweredAfterItsWindowWentEndsQuietly) {
  auto& page = start();
  // The close request goes out, but its reply is held until released, so the test decides what is
  // still alive when it comes.
  standin::delayReplies("session_close");
  (void)run(page.handleWindowCall(QStringLiteral("onDestroy"), QString(), 1));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  settle(0);
  // Makes sure that a reply really is waiting; otherwise the release below would test nothing.
  ASSERT_EQ(standin::delayedCount(), 1u);
  delete screen;
  screen = nullptr;
  window.reset();
  // Screen and window are both gone by now. There is no value to compare: the test passes when the
  // late reply runs through without touching them.
  standin::releaseDelayed();
  bridge::testing::pumpPending();
}

TEST_F(FileManagerTabPageTest, APageKeepsTheMachineAwakeAndItsTabShowsThePeersAlias) {
  // The context takes over the lock, so a plain pointer is kept to read its record. It is set
  // before the page starts, because the page takes the lock while starting.
  auto lock = std::make_unique<platform::RecordingWakeLock>();
  platform::RecordingWakeLock* wake = lock.get();
  platform::setWakeLock(*window->context, std::move(lock));
  // The alias is stored before start so that it is there when the tab's label is made.
  bridge::testing::await(window->context->bind().mainSetPeerOption(
      QStringLiteral("123"), QStringLiteral("alias"), QStringLiteral("office")));
  auto& page = start();
  EXPECT_TRUE(wake->held);
  QStringList labels;
  for (auto* tab : window->root->findChildren<TabItem*>()) labels << tab->labelText();
  // The alias, then the host the core recorded for the connected peer.
  EXPECT_EQ(labels, QStringList{QStringLiteral("office@peer-host")});
  (void)run(page.handleWindowCall(QStringLiteral("onDestroy"), QString(), 1));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  settle(0);
  EXPECT_FALSE(wake->held);
  // One release for the one page: closing must not let go of the lock twice.
  EXPECT_EQ(wake->releases, 1);
}

TEST_F(FileManagerTabPageTest, AJobCardsToolTipsNameItsButtonsAndItsWholeLines) {
  auto& page = start();
  FileManagerPage* p = page.pageOf(QStringLiteral("123"));
  // A paused job is put in by hand, so the card stays still while its buttons and lines are looked
  // up.
  p->ffi().fileModel->jobController().jobTable().append(
      models::JobProgress{.state = models::JobState::paused,
                          .id = 4,
                          .jobName = QStringLiteral("/a/rather/long/path/to/name.bin")});
  settle(0);
  JobListView* list = p->jobList();
  EXPECT_EQ(list->toolTipAt(list->deleteRect(0).center()), QStringLiteral("Delete"));
  EXPECT_EQ(list->toolTipAt(list->resumeRect(0).center()), QStringLiteral("Resume"));
  const QRect card = list->visualRect(list->model()->index(0, 0));
  const int line = list->fontMetrics().height();
  // Half a line below the top margin is the middle of the first line, which answers with the whole
  // name even where the card has to shorten it.
  EXPECT_EQ(list->toolTipAt(QPoint(card.left() + 40, card.top() + 8 + line / 2)),
            QStringLiteral("/a/rather/long/path/to/name.bin"));
  EXPECT_FALSE(
      list->toolTipAt(QPoint(card.left() + 40, card.top() + 12 + line + line / 2)).isEmpty());
}

TEST_F(FileManagerTabPageTest, BackInTheForegroundTheJobListRedrawsEveryCard) {
  auto& page = start();
  FileManagerPage* p = page.pageOf(QStringLiteral("123"));
  auto& table = p->ffi().fileModel->jobController().jobTable();
  table.append(models::JobProgress{.id = 1, .jobName = QStringLiteral("/a")});
  table.append(models::JobProgress{.id = 2, .jobName = QStringLiteral("/b")});
  // Attached after the two rows are in, so only changes caused by the application state are
  // counted.
  QSignalSpy changed(&table, &QAbstractItemModel::dataChanged);
  p->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_EQ(changed.count(), 0);
  p->applicationStateChanged(Qt::ApplicationActive);
  // One signal covers the whole range from row 0 to row 1, instead of one for each card.
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);
  EXPECT_EQ(changed[0][1].toModelIndex().row(), 1);
}

}  // namespace
}  // namespace tellmora::desktop
