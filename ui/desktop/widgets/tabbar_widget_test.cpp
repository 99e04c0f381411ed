// The tab controller over the stand-in core on a manual clock: adding,
// removal's new selection, jumps with and without selection callbacks (and
// the builds that always run them), the delayed page and strip step, and
// the tab showing a display.
#include "desktop/widgets/tabbar_widget.h"

#include "bridge/testing/log_capture.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "standin_core.h"
#include "testing/screenshot.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QWidget>

#include <optional>
#include <stdexcept>
#include <vector>

namespace tellmora::desktop {
namespace {

using bridge::testing::ManualClock;

// Being both a QWidget and a SessionPage, it can be held as a tab's page and still answer for its
// kind and display. Both answers are fixed at construction, so a lookup's result depends only on
// which tabs are in the list.
class FakeSessionPage : public QWidget, public SessionPage {
 public:
  FakeSessionPage(SessionPageKind kind, int display) : kind_(kind), display_(display) {}
  SessionPageKind sessionPageKind() const override { return kind_; }
  int currentDisplay() const override { return display_; }

 private:
  SessionPageKind kind_;
  int display_;
};

// One object plays both the strip and the page view, with a list for each. The scroll and page
// controllers keep a plain pointer to it, so the clock must not advance once a test's targets have
// gone out of scope.
struct RecordingTargets : TabScrollTarget, TabPageTarget {
  void revealIndex(int index) override { revealed.push_back(index); }
  void jumpToPage(int index) override { pages.push_back(index); }
  std::vector<int> revealed;
  std::vector<int> pages;
};

// Holds a controller on a manual clock and records its callbacks as text. A test calls make()
// before it touches `controller`, which is null until then.
class TabControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::guiApp();
    standin::reset();
  }
  void TearDown() override {
    controller.reset();
    window.reset();
    bridge::testing::pumpPending();
    standin::reset();
  }

  // Starts over with a fresh window and controller, so loops can call it once per case. The old
  // controller goes before the assignment below destroys the window it refers to. `selectedKeys`
  // and `removed` are not cleared here: a looping test clears what it compares.
  DesktopTabController& make(DesktopTabType type = DesktopTabType::remoteScreen) {
    controller.reset();
    window =
        bridge::testing::startWindow(bridge::DesktopType::remote, {.windowId = 1, .clock = clock});
    controller = std::make_unique<DesktopTabController>(*window, type);
    controller->onSelected = [this](const QString& key) { selectedKeys << key; };
    controller->onRemoved = [this](int index, const QString& key) {
      // Index and key in one string, such as "0:A", so one list comparison checks both and the
      // number of calls.
      removed << QStringLiteral("%1:%2").arg(index).arg(key);
    };
    return *controller;
  }
  // The record takes over `page`; without one it gets a fresh widget, so each record made here has
  // a page.
  static TabInfo tab(const QString& key, QWidget* page = nullptr) {
    return TabInfo{.key = key, .label = key, .page = makeTabPage(page ? page : new QWidget)};
  }
  // Each new tab becomes the selected one: after "A", "B", "C" `selected` is 2.
  void addTabs(std::initializer_list<const char*> keys) {
    for (const char* key : keys) controller->add(tab(QString::fromLatin1(key)));
  }
  QStringList keys() const {
    QStringList list;
    for (const auto& t : controller->state().tabs) list << t.key;
    return list;
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::unique_ptr<bridge::WindowContext> window;
  std::unique_ptr<DesktopTabController> controller;
  QStringList selectedKeys;
  QStringList removed;
};

// From the tabs A, B, C each row selects one, removes one and names the tab selected afterwards.
// In the first row B is selected and C goes, yet the selection is expected on A, although B is
// still there. onSelected is expected exactly once per removal, even where the same tab stays
// selected, as in the second and fourth rows.
TEST_F(TabControllerTest, RemovalSelectsByTheTableAndReportsTheRemovedTab) {
  struct Row {
    int selectedBefore;
    int removeIndex;
    QStringList keysAfter;
    QString selectedKey;
  };
  const std::vector<Row> rows = {
      {1, 2, {QStringLiteral("A"), QStringLiteral("B")}, QStringLiteral("A")},  // the last tab
      {1,
       0,
       {QStringLiteral("B"), QStringLiteral("C")},
       QStringLiteral("B")},  // before the selected one
      {1, 1, {QStringLiteral("A"), QStringLiteral("C")}, QStringLiteral("A")},  // the selected one
      {0,
       1,
       {QStringLiteral("A"), QStringLiteral("C")},
       QStringLiteral("A")},  // after the selected one
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.removeIndex);
    make();
    addTabs({"A", "B", "C"});
    controller->jumpTo(row.selectedBefore, false);
    // Drops the key that the previous row's removal reported.
    selectedKeys.clear();
    // Copied before the removal, since the record is gone by the time the callback's text is
    // compared.
    const QString key = controller->state().tabs[static_cast<size_t>(row.removeIndex)].key;
    controller->remove(row.removeIndex);
    EXPECT_EQ(keys(), row.keysAfter);
    // ASSERT rather than EXPECT: the next line dereferences the pointer.
    ASSERT_NE(controller->state().selectedTab(), nullptr);
    EXPECT_EQ(controller->state().selectedTab()->key, row.selectedKey);
    EXPECT_EQ(selectedKeys, QStringList{row.selectedKey});
    EXPECT_EQ(removed, QStringList{QStringLiteral("%1:%2").arg(row.removeIndex).arg(key)});
    // The strip's count has to follow the list: three tabs less one.
    EXPECT_EQ(controller->state().scrollController.itemCount(), 2);
    removed.clear();
  }
}

// With no tab left to select, onSelected stays silent, while onRemoved still reports the index the
// tab had.
TEST_F(TabControllerTest, RemovingTheOnlyTabLeavesAnEmptyListAndDropsItsPage) {
  make();
  auto* page = new QWidget;
  const QPointer<QWidget> watched(page);
  controller->add(tab(QStringLiteral("A"), page));
  controller->remove(0);
  EXPECT_EQ(controller->length(), 0);
  EXPECT_EQ(controller->state().selected, 0);
  EXPECT_TRUE(selectedKeys.isEmpty());
  EXPECT_EQ(removed, QStringList{QStringLiteral("0:A")});
  // No event loop runs in the test, so the page's deferred deletion is carried out by hand; until
  // then the page may still exist.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watched.isNull());
}

// Pages read the window as they go: none waits past the controller, be it
// held, removed, dropped as a duplicate, let go by its view or still shared.
TEST_F(TabControllerTest, NoPageOutlivesTheController) {
  make();
  auto watch = [](QWidget* page) { return QPointer<QWidget>(page); };
  TabInfo sharedTab = tab(QStringLiteral("shared"));
  // A second owner that lives to the end of the test, so the record's release is not the last one.
  // The page must go with the controller all the same, and this late release must cope with a page
  // already deleted.
  const TabPage stillShared = sharedTab.page;
  const auto shared = watch(stillShared.get());
  controller->add(std::move(sharedTab));
  TabInfo duplicate = tab(QStringLiteral("shared"));
  // Taken before the move: add() drops a record whose key is present, and widget() would return
  // the first tab's page.
  const auto dropped = watch(duplicate.page.get());
  controller->add(std::move(duplicate));
  addTabs({"held", "removed", "unparented"});
  const auto held = watch(controller->widget(QStringLiteral("held")));
  const auto removedPage = watch(controller->widget(QStringLiteral("removed")));
  QWidget view;
  const auto unparented = watch(controller->widget(QStringLiteral("unparented")));
  unparented->setParent(&view);
  // From here on no parent widget would delete the page, so only the controller can.
  unparented->setParent(nullptr);
  controller->closeBy(QStringLiteral("removed"));
  controller->closeBy(QStringLiteral("unparented"));
  EXPECT_TRUE(removedPage && unparented);  // the next loop turn's

  // The pointers are checked right after this, before any deferred deletion is run, so the
  // controller's end has to delete the pages itself.
  controller.reset();
  for (const auto& page : {shared, dropped, held, removedPage, unparented})
    EXPECT_TRUE(page.isNull());
  // Qt discards events posted to an object that is destroyed, so deletions still queued do not
  // reach pages already gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(TabControllerTest, OutOfRangeAndUnknownKeysChangeNothing) {
  make();
  addTabs({"A", "B"});
  int notices = 0;
  // Connected after the tabs were added, so the count covers only the calls below.
  QObject::connect(&controller->state, &ObservableNotifier::changed, controller.get(),
                   [&notices] { ++notices; });
  controller->remove(-1);
  // One past the end: two tabs have the indexes 0 and 1.
  controller->remove(2);
  controller->closeBy(QStringLiteral("Z"));
  EXPECT_EQ(notices, 0);
  EXPECT_EQ(keys(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
  EXPECT_TRUE(removed.isEmpty());
  EXPECT_TRUE(selectedKeys.isEmpty());
}

// The dialogs' cancel and the close actions land here: a key closes only
// the tab that has it (an empty or unknown one closes nothing, whichever is
// selected); no key closes the selected tab while there is one.
TEST_F(TabControllerTest, CloseByClosesTheNamedTabOrWithoutAKeyTheSelectedOne) {
  struct Case {
    const char* name;
    int selected;
    std::optional<QString> key;
    QStringList left;
    QStringList removals;
  };
  const QString a = QStringLiteral("A"), b = QStringLiteral("B"), c = QStringLiteral("C");
  const std::vector<Case> cases = {
      {"named, not selected", 2, a, {b, c}, {QStringLiteral("0:A")}},
      {"named, selected", 1, b, {a, c}, {QStringLiteral("1:B")}},
      {"unknown key", 1, QStringLiteral("Z"), {a, b, c}, {}},
      {"empty key", 1, QString(), {a, b, c}, {}},
      {"key differing in case", 0, QStringLiteral("a"), {a, b, c}, {}},
      {"no key", 1, std::nullopt, {a, c}, {QStringLiteral("1:B")}},
      {"no key, selection past the end", 5, std::nullopt, {a, b, c}, {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    make();
    addTabs({"A", "B", "C"});
    // The selection is kept even at 5 with three tabs; selectedTab() is then null, and a close
    // without a key finds nothing to remove.
    controller->jumpTo(test.selected, false);
    removed.clear();
    controller->closeBy(test.key);
    EXPECT_EQ(keys(), test.left);
    EXPECT_EQ(removed, test.removals);
  }
}

// `selected` stays at 2 over an empty list, which is why readers go through selectedTab() or check
// the length first.
TEST_F(TabControllerTest, ClearRunsNoCallbackAndKeepsTheSelection) {
  make();
  addTabs({"A", "B", "C"});
  controller->jumpTo(2, false);
  selectedKeys.clear();
  controller->clear();
  EXPECT_EQ(controller->length(), 0);
  EXPECT_EQ(controller->state().selected, 2);
  EXPECT_EQ(controller->state().selectedTab(), nullptr);
  EXPECT_TRUE(selectedKeys.isEmpty());
  EXPECT_TRUE(removed.isEmpty());
}

// The three adds leave 2 selected. A negative index is refused and changes nothing, whereas 3 is
// stored and returns true; with no record there, onSelected has no key to report.
TEST_F(TabControllerTest, JumpToGuardsNegativeAndRunsNoCallbackPastTheEnd) {
  make();
  addTabs({"A", "B", "C"});
  selectedKeys.clear();
  EXPECT_FALSE(controller->jumpTo(-1));
  EXPECT_EQ(controller->state().selected, 2);
  EXPECT_TRUE(controller->jumpTo(3));
  EXPECT_EQ(controller->state().selected, 3);
  EXPECT_EQ(controller->state().selectedTab(), nullptr);
  EXPECT_TRUE(selectedKeys.isEmpty());
  EXPECT_TRUE(controller->jumpTo(0));
  EXPECT_EQ(selectedKeys, QStringList{QStringLiteral("A")});
  EXPECT_TRUE(controller->jumpToByKey(QStringLiteral("C")));
  // Returns false and reports nothing, so the list below holds only the two successful jumps.
  EXPECT_FALSE(controller->jumpToByKey(QStringLiteral("Z")));
  EXPECT_EQ(selectedKeys, (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
}

TEST_F(TabControllerTest, DuplicateAddKeepsTheRecordAndRunsOnSelectedOnlyInOneWayBuilds) {
  for (const char* flag : {"", "is_incoming_only", "is_outgoing_only"}) {
    SCOPED_TRACE(flag);
    standin::reset();
    // The empty string stands for an ordinary build. The flag is set before make(), so the
    // controller sees it from its first add.
    if (*flag) standin::setBuildFlag(flag, true);
    make();
    auto* first = new QWidget;
    controller->add(tab(QStringLiteral("A"), first));
    addTabs({"B"});
    // In the one-way builds the two adds above have already run onSelected.
    selectedKeys.clear();
    controller->add(tab(QStringLiteral("A")));
    EXPECT_EQ(keys(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(controller->widget(QStringLiteral("A")), first);
    // B was selected, so 0 shows that the duplicate moved the selection to the existing A.
    EXPECT_EQ(controller->state().selected, 0);
    EXPECT_EQ(selectedKeys, *flag ? QStringList{QStringLiteral("A")} : QStringList());
  }
}

TEST_F(TabControllerTest, AThrowingOnSelectedInAddIsLoggedAndTheTabStays) {
  // An ordinary build runs no onSelected on add, so the throw would never happen there.
  standin::setBuildFlag("is_incoming_only", true);
  make();
  // Set after make(), which installs the recording callback.
  controller->onSelected = [](const QString&) { throw std::runtime_error("no page yet"); };
  bridge::testing::LogCapture log;
  addTabs({"A"});
  EXPECT_EQ(keys(), QStringList{QStringLiteral("A")});
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to jumpTo: ")));
  EXPECT_TRUE(log.contains(QStringLiteral("no page yet")));
}

// The page and strip steps wait kJumpDelayMs, here 100 ms: nothing at 99, both at 100. A later
// jump replaces the one still waiting, so adding A and B yields a single move, to 1.
TEST_F(TabControllerTest, TheDelayedStepMovesThePageAndRevealsOnlyExistingTabs) {
  make();
  RecordingTargets targets;
  controller->state.unobserved().pageController.attach(&targets);
  controller->state.unobserved().scrollController.attach(&targets);
  addTabs({"A", "B"});
  clock->advance(99);
  EXPECT_TRUE(targets.pages.empty());
  clock->advance(1);
  EXPECT_EQ(targets.pages, std::vector<int>{1});
  EXPECT_EQ(targets.revealed, std::vector<int>{1});
  controller->jumpTo(1, false);
  controller->remove(1);  // the earlier jump's tab is gone by the time it runs
  clock->advance(100);
  EXPECT_EQ(targets.pages, (std::vector<int>{1, 0}));
  EXPECT_EQ(targets.revealed, (std::vector<int>{1, 0}));
  // One tab is left, so index 4 has no record: the page target is still told, the strip is not,
  // and its last entry stays 0.
  controller->jumpTo(4, false);
  clock->advance(100);
  EXPECT_EQ(targets.pages.back(), 4);  // the page view keeps its page for an index without one
  EXPECT_EQ(targets.revealed.back(), 0);
}

// Key, display and page kind must all match. The third add is dropped, so P, Q and R sit at 0, 1
// and 2.
TEST_F(TabControllerTest, JumpToByKeyAndDisplayPicksTheTabShowingThatDisplay) {
  make();
  controller->add(tab(QStringLiteral("P"), new FakeSessionPage(SessionPageKind::remote, 0)));
  controller->add(tab(QStringLiteral("Q"), new FakeSessionPage(SessionPageKind::remote, 1)));
  controller->add(tab(QStringLiteral("P"),
                      new FakeSessionPage(SessionPageKind::remote, 1)));  // duplicate key: dropped
  controller->add(tab(QStringLiteral("R"), new FakeSessionPage(SessionPageKind::camera, 2)));
  EXPECT_TRUE(controller->jumpToByKeyAndDisplay(QStringLiteral("P"), 0));
  EXPECT_EQ(controller->state().selected, 0);
  // Q shows display 1 but has another key, and the P that showed it was never added.
  EXPECT_FALSE(controller->jumpToByKeyAndDisplay(QStringLiteral("P"), 1));
  // R is a camera page, found only when the caller asks for a camera.
  EXPECT_FALSE(controller->jumpToByKeyAndDisplay(QStringLiteral("R"), 2));
  EXPECT_TRUE(controller->jumpToByKeyAndDisplay(QStringLiteral("R"), 2, true));
  EXPECT_EQ(controller->state().selected, 2);
}

TEST(DesktopTabTypeTest, TextsAndMainWindowKinds) {
  EXPECT_EQ(desktopTabTypeText(DesktopTabType::remoteScreen),
            QStringLiteral("DesktopTabType.remoteScreen"));
  EXPECT_EQ(desktopTabTypeText(DesktopTabType::install), QStringLiteral("DesktopTabType.install"));
  EXPECT_TRUE(isMainWindowKind(DesktopTabType::cm));
  EXPECT_TRUE(isMainWindowKind(DesktopTabType::install));
  EXPECT_FALSE(isMainWindowKind(DesktopTabType::terminal));
}

}  // namespace
}  // namespace tellmora::desktop
