// The peer tabs over the stand-in core's options: what is read at
// construction, what the operations store, and the multi-selection.
#include "models/peer_tab_model.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "standin_core.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tellmora::models {
namespace {

using bridge::DesktopType;
using bridge::testing::LogCapture;
using bridge::testing::ManualClock;
using bridge::testing::pumpPending;
using bridge::testing::startWindow;
using bridge::testing::TestWindowOptions;
using Flags = PeerTabModel::Flags;
using Order = PeerTabModel::Order;

constexpr bool T = true;
constexpr bool F = false;

void setUiOption(const char* key, const std::string& value) {
  standin::setOption(standin::OptionStore::LocalUi, key, value);
}
std::string uiOption(const char* key) {
  return standin::option(standin::OptionStore::LocalUi, key);
}

// The log line that begins with `prefix`, or nothing.
std::optional<QString> lineStarting(const LogCapture& log, const char* prefix) {
  // Lines are searched in captured order and the first match is returned as a copy, so it stays
  // valid after the capture goes. The whole prefix must match, including a blank at its end.
  for (const auto& line : log.lines()) {
    if (line.startsWith(QLatin1String(prefix))) return line;
  }
  return std::nullopt;
}

class PeerTabModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge::testing::testApp();
    standin::reset();
    clock = std::make_shared<ManualClock>();
    // The clock is made first because the window takes it here. The fixture keeps its own share so
    // that tests can decide when a deferred report runs.
    window = startWindow(DesktopType::main, TestWindowOptions{.clock = clock});
  }
  void TearDown() override {
    pumpPending();
    window.reset();
    standin::reset();
  }

  // The connection is made after construction, so a signal sent by the constructor would not be
  // counted. The model is also the context object, which ends the connection with the model.
  std::unique_ptr<PeerTabModel> makeModel() {
    auto model = std::make_unique<PeerTabModel>(*window);
    QObject::connect(model.get(), &PeerTabModel::changed, model.get(), [this] { ++notifications; });
    return model;
  }

  std::shared_ptr<ManualClock> clock;
  std::unique_ptr<bridge::WindowContext> window;
  // Shared by every model a test makes and not cleared by makeModel(); a test that builds several
  // has to compare totals or set it to zero.
  int notifications = 0;
};

// A list of the wrong length is dropped whole: four entries ending in false give five shown tabs.
// In a list of five, an entry that is not a bool counts as true and its neighbours are kept, so
// [true,null,1,false,true] hides only tab 3. Only text that does not parse, or is not a list, is
// logged.
TEST_F(PeerTabModelTest, StoredVisibilityIsTakenOnlyInItsOwnForm) {
  struct Row {
    const char* stored;
    Flags visible;
    bool logged;
  };
  const Row rows[] = {
      {"", {T, T, T, T, T}, false},
      {"[false,true,false,true,false]", {F, T, F, T, F}, false},
      {"[true,true,true,false]", {T, T, T, T, T}, false},
      {R"([true,"x",false,true,true])", {T, T, F, T, T}, false},
      {R"([true,null,1,false,true])", {T, T, T, F, T}, false},
      {"[true,", {T, T, T, T, T}, true},
      {R"({"a":true})", {T, T, T, T, T}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stored);
    setUiOption("peer-tab-visible", row.stored);
    // Opened before the model, since the line is written during construction, and new for each row
    // so that an earlier row's line cannot match.
    LogCapture log;
    const auto model = makeModel();
    EXPECT_EQ(model->isVisible(), row.visible);
    const auto line = lineStarting(log, "failed to get peer tab visible list:");
    EXPECT_EQ(line.has_value(), row.logged);
    // No blank after the colon in this line.
    if (line) {
      EXPECT_FALSE(line->startsWith(QLatin1String("failed to get peer tab visible list: ")));
    }
  }
}

// Unlike visibility, one bad entry rejects the whole list, because the order must name each tab
// exactly once. [0,1,2,3,3] repeats 3 and lacks 4, and 0.0 is refused although it equals 0. These
// give the default order without a log line; only text that is no JSON list is logged.
TEST_F(PeerTabModelTest, StoredOrderIsTakenOnlyAsAPermutation) {
  struct Row {
    const char* stored;
    Order order;
    bool logged;
  };
  const Row rows[] = {
      {"", {0, 1, 2, 3, 4}, false},
      {"[4,3,2,1,0]", {4, 3, 2, 1, 0}, false},
      {"[1,0,2,4,3]", {1, 0, 2, 4, 3}, false},
      {"[0,1,2,3,3]", {0, 1, 2, 3, 4}, false},
      {R"([0,1,"2",3,4])", {0, 1, 2, 3, 4}, false},
      {"[4,3,2,1,0.0]", {0, 1, 2, 3, 4}, false},
      {"[1,0]", {0, 1, 2, 3, 4}, false},
      {"[4,3,2,1,0,5]", {0, 1, 2, 3, 4}, false},
      {"order", {0, 1, 2, 3, 4}, true},
      {"7", {0, 1, 2, 3, 4}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stored);
    setUiOption("peer-tab-order", row.stored);
    LogCapture log;
    const auto model = makeModel();
    EXPECT_EQ(model->tabOrder(), row.order);
    // This log line does have a blank after the colon, so the prefix includes it.
    EXPECT_EQ(lineStarting(log, "failed to get peer tab order list: ").has_value(), row.logged);
  }
}

// The index is parsed first, with 0 for text in another form or a number outside 0 to 4; then a
// hidden tab gives way to the first shown one. With 7 stored and tabs 0 and 1 hidden, 7 becomes 0
// and 0 becomes 2. Blanks are not trimmed, and a number too large does not wrap into the range.
TEST_F(PeerTabModelTest, StoredIndexCountsOnlyAsSignAndDigitsInRange) {
  struct Row {
    const char* index;
    const char* visible;
    int current;
  };
  const Row rows[] = {
      {"", "", 0},
      {"3", "", 3},
      {"+2", "", 2},
      {"-0", "", 0},
      {"7", "", 0},
      {"abc", "", 0},
      {"-1", "", 0},
      {" 2", "", 0},
      {"2 ", "", 0},
      {"\u0662", "", 0},  // a non-ASCII digit
      {"99999999999999999999", "", 0},
      // 0 hidden: the first visible tab in order.
      {"7", "[false,false,true,true,true]", 2},
      {"abc", "[false,true,true,true,true]", 1},
      {"4", "[true,true,true,true,false]", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.index);
    setUiOption("peer-tab-index", row.index);
    setUiOption("peer-tab-visible", row.visible);
    EXPECT_EQ(makeModel()->currentTab(), row.current);
  }
}

// The account flag takes away both tabs 3 and 4, while the other two flags take one each. The
// discovery option removes tab 2, which is why the last row, with the group flag as well, shows 0,
// 1 and 3.
TEST_F(PeerTabModelTest, DisabledTabsNeverShow) {
  struct Row {
    const char* flag;
    bool discoveryOff;
    std::vector<int> shown;
  };
  const Row rows[] = {
      {nullptr, false, {0, 1, 2, 3, 4}},
      {"is_disable_account", false, {0, 1, 2}},
      {"is_disable_ab", false, {0, 1, 2, 4}},
      {"is_disable_group_panel", true, {0, 1, 3}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.flag ? row.flag : "none");
    for (const char* flag : {"is_disable_account", "is_disable_ab", "is_disable_group_panel"}) {
      // Every flag is written for every row, so the one set by the row before is cleared. The null
      // test comes first because a std::string cannot be built from a null pointer.
      standin::setBuildFlag(flag, row.flag && std::string(row.flag) == flag);
    }
    standin::setOption(standin::OptionStore::Local, "disable-discovery-panel",
                       row.discoveryOff ? "Y" : "");
    setUiOption("peer-tab-index", "4");
    const auto model = makeModel();
    EXPECT_EQ(model->visibleEnabledOrderedIndexs(), row.shown);
    // The order is ascending here, so the last shown tab is 4 exactly when tab 4 is enabled.
    // Otherwise the stored index 4 falls back to 0.
    EXPECT_EQ(model->currentTab(), row.shown.back() == 4 ? 4 : 0);
    // Hiding and showing again must not bring back a disabled tab, and an enabled one must return
    // to its old place.
    model->setTabVisible(3, false);
    model->setTabVisible(3, true);
    EXPECT_EQ(model->visibleEnabledOrderedIndexs(), row.shown);
  }
}

TEST_F(PeerTabModelTest, MalformedOptionsAreNotWrittenBack) {
  setUiOption("peer-tab-visible", "[true,");
  setUiOption("peer-tab-order", "[0,0,0,0,0]");
  setUiOption("peer-tab-index", "abc");
  // The journal is on before the model exists, so a store made during construction would be
  // recorded. It would also reveal a write of the same text, which the comparisons below could
  // not.
  standin::enableJournal(true);
  const auto model = makeModel();
  pumpPending();
  for (const auto& name : standin::callNames()) EXPECT_NE(name, "set_local_ui_option");
  EXPECT_EQ(uiOption("peer-tab-visible"), "[true,");
  EXPECT_EQ(uiOption("peer-tab-order"), "[0,0,0,0,0]");
}

TEST_F(PeerTabModelTest, HidingAndShowingMovesTheCurrentTab) {
  setUiOption("peer-tab-index", "1");
  const auto model = makeModel();
  model->setTabVisible(1, false);
  // Hiding the current tab and moving to the first shown one are told as a single change.
  EXPECT_EQ(model->currentTab(), 0);
  EXPECT_EQ(notifications, 1);

  // Same flag, or an index out of range: nothing at all.
  model->setTabVisible(1, false);
  model->setTabVisible(5, false);
  model->setTabVisible(-1, true);
  EXPECT_EQ(notifications, 1);

  // The current tab steps along as each one goes: hiding 0 moves it to 2, hiding 2 to 3, and
  // hiding 3 to 4, the last one left.
  for (const int tab : {0, 2, 3}) model->setTabVisible(tab, false);
  EXPECT_EQ(model->currentTab(), 4);
  model->setTabVisible(4, false);
  // With no tab left to move to, the index stays on the hidden tab. Code using currentTab() cannot
  // assume that this tab is shown.
  EXPECT_EQ(model->currentTab(), 4);
  EXPECT_TRUE(model->visibleEnabledOrderedIndexs().empty());
  // The only tab shown again becomes current.
  model->setTabVisible(2, true);
  EXPECT_EQ(model->currentTab(), 2);
  model->setTabVisible(1, true);
  EXPECT_EQ(model->currentTab(), 2);
}

TEST_F(PeerTabModelTest, VisibilityIsStoredAndReadBackAfterARestart) {
  {
    const auto model = makeModel();
    model->setTabVisible(2, false);
    // Lets the store reach the core before the model goes; the second model has only the stored
    // text to start from.
    pumpPending();
  }
  EXPECT_EQ(uiOption("peer-tab-visible"), "[true,true,false,true,true]");
  const auto restarted = makeModel();
  EXPECT_EQ(restarted->isVisible(), (Flags{T, T, F, T, T}));
  EXPECT_EQ(restarted->visibleEnabledOrderedIndexs(), (std::vector<int>{0, 1, 3, 4}));
}

// Positions count shown tabs, but the result is the full order with the hidden ones in it. Moving
// 0 to 3 among the shown 0, 1, 3 gives 1, 3, 0, and hidden tab 2 stays between 1 and 3. Since the
// moved tab still counts in its old place, 0 to 1 changes nothing.
TEST_F(PeerTabModelTest, ReorderMovesAmongTheShownTabs) {
  struct Row {
    int from;
    int to;
    Order order;
  };
  // Tabs 2 and 4 hidden: the shown order is 0, 1, 3.
  const Row rows[] = {
      {0, 3, {1, 2, 3, 0, 4}}, {2, 0, {3, 0, 1, 2, 4}}, {1, 1, {0, 1, 2, 3, 4}},
      {0, 1, {0, 1, 2, 3, 4}}, {0, 2, {1, 0, 2, 3, 4}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.from << " -> " << row.to);
    setUiOption("peer-tab-visible", "[true,true,false,true,false]");
    // Clears the order that the previous row's reorder stored; otherwise the moves would add up.
    setUiOption("peer-tab-order", "");
    const auto model = makeModel();
    model->reorder(row.from, row.to);
    pumpPending();
    EXPECT_EQ(model->tabOrder(), row.order);
    std::string stored;
    for (const int tab : row.order) {
      // The first piece opens the bracket and later ones add a comma, giving the compact form the
      // model stores. The two rows that move nothing expect it too, so a move within range is
      // stored even if the order stays the same.
      stored += stored.empty() ? '[' : ',';
      stored += std::to_string(tab);
    }
    EXPECT_EQ(uiOption("peer-tab-order"), stored + "]");
  }

  setUiOption("peer-tab-order", "");
  const auto model = makeModel();
  // The visibility of the last row is still stored, so three tabs are shown: the old position may
  // be 0 to 2 and the new one 0 to 3. Each pair breaks one of these limits. The count is cleared
  // because the table's models added to it.
  notifications = 0;
  for (const auto& [from, to] : std::vector<std::pair<int, int>>{{3, 0}, {-1, 0}, {0, 4}, {1, -1}})
    model->reorder(from, to);
  EXPECT_EQ(model->tabOrder(), (Order{0, 1, 2, 3, 4}));
  EXPECT_EQ(notifications, 0);
  EXPECT_EQ(uiOption("peer-tab-order"), "");
}

TEST_F(PeerTabModelTest, CurrentTabAndTooltips) {
  const auto model = makeModel();
  // Tab 0 is already current and 9 is out of range; neither call may notify.
  model->setCurrentTab(0);
  model->setCurrentTab(9);
  EXPECT_EQ(notifications, 0);
  model->setCurrentTab(3);
  EXPECT_EQ(model->currentTab(), 3);
  EXPECT_EQ(notifications, 1);
  // Marks each text that went through translation. The plain numbers expected for 7 and -1 show
  // that an unknown index is not translated.
  standin::setHandler("translate", [](const standin::Call& call) {
    return standin::Reply::of(std::string(1, '~').append(call.text("name")));
  });
  EXPECT_EQ(model->tabTooltip(0), QStringLiteral("~Recent sessions"));
  EXPECT_EQ(model->tabTooltip(1), QStringLiteral("~Favorites"));
  EXPECT_EQ(model->tabTooltip(2), QStringLiteral("~Discovered"));
  EXPECT_EQ(model->tabTooltip(3), QStringLiteral("~Address book"));
  EXPECT_EQ(model->tabTooltip(4), QStringLiteral("~Accessible devices"));
  EXPECT_EQ(model->tabTooltip(7), QStringLiteral("7"));
  EXPECT_EQ(model->tabTooltip(-1), QStringLiteral("-1"));
}

// ---- multi-selection -------------------------------------------------------------------------

std::vector<std::shared_ptr<Peer>> peersNamed(std::initializer_list<const char*> ids) {
  // Each call makes new Peer objects, so two lists with the same ids share none.
  std::vector<std::shared_ptr<Peer>> list;
  for (const char* id : ids)
    list.push_back(std::make_shared<Peer>(Peer{.id = QString::fromLatin1(id)}));
  return list;
}

// Joins the ids in selection order, so a comparison also checks the order in which ranges were
// added.
QString selectedIds(const PeerTabModel& model) {
  QStringList ids;
  for (const auto& peer : model.selectedPeers()) ids << peer->id;
  return ids.join(QLatin1Char(','));
}

TEST_F(PeerTabModelTest, ShiftClicksSelectAndUnselectRanges) {
  const auto model = makeModel();
  const auto cards = peersNamed({"W", "X", "Y", "Z"});
  model->setCurrentTabCachedPeers(cards);
  // Runs the deferred report. Until then the model has no list in which to find a range.
  clock->advance(0);
  const auto& [w, x, y, z] = std::tie(cards[0], cards[1], cards[2], cards[3]);

  model->select(x);
  EXPECT_TRUE(model->selectedPeers().empty());  // not in multi-selection mode

  model->setMultiSelectionMode(true);
  model->select(x);
  model->setShiftDown(true);
  // X is at 1 and Z at 3, so Y and Z join behind X.
  model->select(z);
  EXPECT_EQ(selectedIds(*model), QStringLiteral("X,Y,Z"));
  EXPECT_EQ(model->selectedPeers()[1], y);  // the cached object itself
  model->select(x);                         // X was selected: the range goes
  EXPECT_EQ(selectedIds(*model), QString());
  // The start of the next range is the last peer clicked, even when that click unselected it.
  EXPECT_EQ(model->lastSelectedId(), QStringLiteral("X"));

  model->setShiftDown(false);
  model->select(z);
  model->setShiftDown(true);
  model->select(z);  // a range of one: a toggle
  EXPECT_EQ(selectedIds(*model), QString());
  // W was not selected, so the range from 3 back to 0 is added, in tab order and not in click
  // order.
  model->select(w);  // from Z back to W, none selected before
  EXPECT_EQ(selectedIds(*model), QStringLiteral("W,X,Y,Z"));
  EXPECT_TRUE(model->isPeerSelected(QStringLiteral("Y")));

  // A clicked peer the tab does not show toggles alone.
  const auto other = std::make_shared<Peer>(Peer{.id = QStringLiteral("Q")});
  model->select(other);
  EXPECT_EQ(selectedIds(*model), QStringLiteral("W,X,Y,Z,Q"));

  // Leaving the mode also forgets the last clicked peer, so no later range can start from it.
  model->setMultiSelectionMode(false);
  EXPECT_TRUE(model->selectedPeers().empty());
  EXPECT_EQ(model->lastSelectedId(), QString());
  model->setMultiSelectionMode(true);
  // Takes the cached list of the tab, so Q, selected earlier but not shown there, is left out.
  model->selectAll();
  EXPECT_EQ(selectedIds(*model), QStringLiteral("W,X,Y,Z"));
}

TEST_F(PeerTabModelTest, ShiftTellsOnlyInMultiSelection) {
  const auto model = makeModel();
  model->setShiftDown(true);
  EXPECT_TRUE(model->isShiftDown());
  EXPECT_EQ(notifications, 0);
  model->setMultiSelectionMode(true);
  model->setShiftDown(true);
  // Entering the mode and repeating the same shift state give one notification between them.
  EXPECT_EQ(notifications, 1);
  model->setShiftDown(false);
  EXPECT_EQ(notifications, 2);
}

TEST_F(PeerTabModelTest, CachedPeersArriveAfterTheTurnAndTellOnEmptinessOnly) {
  const auto model = makeModel();
  model->setCurrentTabCachedPeers(peersNamed({"a"}));
  EXPECT_TRUE(model->currentTabCachedPeers().empty());
  clock->advance(0);
  EXPECT_EQ(model->currentTabCachedPeers().size(), 1u);
  EXPECT_EQ(notifications, 1);

  model->setCurrentTabCachedPeers(peersNamed({"a", "b"}));
  clock->advance(0);
  EXPECT_EQ(model->currentTabCachedPeers().size(), 2u);
  EXPECT_EQ(notifications, 1);

  // Two reports in one turn are taken in order.
  model->setCurrentTabCachedPeers({});
  // Both reports are kept: the empty one is told as the list empties, the second as it fills, so
  // the count goes from 1 to 3.
  model->setCurrentTabCachedPeers(peersNamed({"c"}));
  clock->advance(0);
  EXPECT_EQ(model->currentTabCachedPeers().front()->id, QStringLiteral("c"));
  EXPECT_EQ(notifications, 3);

  // The model going first drops the report.
  auto doomed = makeModel();
  doomed->setCurrentTabCachedPeers(peersNamed({"d"}));
  // The model goes before its report is due, so the report must be cancelled with it. Its signals
  // would reach the same counter, which has to stay at 3.
  doomed.reset();
  clock->advance(0);
  EXPECT_EQ(clock->pendingTimers(), 0u);
  EXPECT_EQ(notifications, 3);
}

}  // namespace
}  // namespace tellmora::models
