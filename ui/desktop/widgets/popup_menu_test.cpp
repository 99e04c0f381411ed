#include "desktop/widgets/popup_menu.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/log_capture.h"
#include "common/widgets/testing/widget_test_window.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "standin_core.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tellmora::desktop {
namespace {

using bridge::Task;
using bridge::testing::pumpPending;

// Where a menu goes on a 1920 x 1080 screen, from a window at (100, 100) of
// 800 x 600 unless a row says otherwise.
TEST(PopupMenuPosition, KeepsTheWholeMenuOnTheScreen) {
  // One placement: the anchor has size 0 x 0 for a pointer position and a real size for a button
  // or a menu row. `what` is printed when the row fails.
  struct Row {
    const char* what;
    QRect anchor;
    QSize menu;
    QRect window;
    Qt::LayoutDirection direction;
    MenuSide side;
    QRect expected;
  };
  // Covers x from 100 up to 900 and y from 100 up to 700. A menu 120 wide at x 850 would end at
  // 970, past 900, so it goes to 850 - 120 = 730; one 80 high at y 650 would end at 730, past 700,
  // so it goes to 570.
  const QRect w(100, 100, 800, 600);
  // An empty rectangle stands for no window, which leaves the screen as the only limit.
  const QRect none;
  const auto ltr = Qt::LeftToRight;
  const auto rtl = Qt::RightToLeft;
  // More of the numbers: 500 wide at x 500 fits on neither side of the pointer, so it is moved in
  // to 900 - 500 = 400. Below a button at y 10 and 32 high the menu starts at 42, leaving 1080 -
  // 42 = 1038 of the 1200 it wants. Beside a menu from 1700 to 1900 there is no room for 150, so
  // it goes to 1700 - 150 = 1550. At the bottom, the row ends at 1060, which puts a submenu 100
  // high at 960.
  const std::vector<Row> rows = {
      {"fits at the pointer",
       {200, 150, 0, 0},
       {120, 80},
       w,
       ltr,
       MenuSide::at,
       {200, 150, 120, 80}},
      {"past the window's right edge: left of the pointer",
       {850, 150, 0, 0},
       {120, 80},
       w,
       ltr,
       MenuSide::at,
       {730, 150, 120, 80}},
      {"past the window's bottom: above the pointer",
       {200, 650, 0, 0},
       {120, 80},
       w,
       ltr,
       MenuSide::at,
       {200, 570, 120, 80}},
      {"the right-bottom card: left of and above the pointer",
       {850, 650, 0, 0},
       {120, 80},
       w,
       ltr,
       MenuSide::at,
       {730, 570, 120, 80}},
      {"right to left at the window's left edge: right of the pointer",
       {150, 150, 0, 0},
       {120, 80},
       w,
       rtl,
       MenuSide::at,
       {150, 150, 120, 80}},
      {"right to left: its right edge at the pointer",
       {500, 150, 0, 0},
       {120, 80},
       w,
       rtl,
       MenuSide::at,
       {380, 150, 120, 80}},
      {"wider than half the window: moved in",
       {500, 150, 0, 0},
       {500, 80},
       w,
       ltr,
       MenuSide::at,
       {400, 150, 500, 80}},
      {"taller than the window: on the screen past the window",
       {200, 150, 0, 0},
       {120, 700},
       w,
       ltr,
       MenuSide::at,
       {200, 150, 120, 700}},
      {"taller than the screen: as tall as the screen",
       {200, 150, 0, 0},
       {120, 1500},
       w,
       ltr,
       MenuSide::at,
       {200, 0, 120, 1080}},
      {"wider than the screen: as wide as the screen",
       {200, 150, 0, 0},
       {2000, 80},
       w,
       ltr,
       MenuSide::at,
       {0, 150, 1920, 80}},
      {"a window at the screen's top edge",
       {100, 5, 0, 0},
       {120, 200},
       {0, 0, 800, 600},
       ltr,
       MenuSide::at,
       {100, 5, 120, 200}},
      {"a window partly above the screen",
       {100, -40, 0, 0},
       {120, 200},
       {0, -60, 800, 600},
       ltr,
       MenuSide::at,
       {100, 0, 120, 200}},
      {"off the screen, no window: on the nearest edge",
       {2500, -300, 0, 0},
       {120, 80},
       none,
       ltr,
       MenuSide::at,
       {1800, 0, 120, 80}},
      {"below a button",
       {300, 110, 32, 32},
       {200, 300},
       w,
       ltr,
       MenuSide::below,
       {300, 142, 200, 300}},
      {"below a button, past the window: on the screen",
       {300, 110, 32, 32},
       {200, 700},
       w,
       ltr,
       MenuSide::below,
       {300, 142, 200, 700}},
      {"below a button, taller than the room: shorter, never over the button",
       {300, 10, 32, 32},
       {200, 1200},
       none,
       ltr,
       MenuSide::below,
       {300, 42, 200, 1038}},
      {"below a button near the screen's bottom: above it",
       {300, 1000, 32, 32},
       {200, 300},
       none,
       ltr,
       MenuSide::below,
       {300, 700, 200, 300}},
      {"below a button, right to left: right edges aligned",
       {300, 110, 32, 32},
       {200, 300},
       w,
       rtl,
       MenuSide::below,
       {132, 142, 200, 300}},
      {"a submenu beside its menu",
       {500, 200, 200, 20},
       {150, 100},
       none,
       ltr,
       MenuSide::beside,
       {700, 200, 150, 100}},
      {"a submenu at the screen's right edge: at the menu's other side",
       {1700, 200, 200, 20},
       {150, 100},
       none,
       ltr,
       MenuSide::beside,
       {1550, 200, 150, 100}},
      {"a submenu at the screen's bottom: its bottom at the row's",
       {500, 1040, 200, 20},
       {150, 100},
       none,
       ltr,
       MenuSide::beside,
       {700, 960, 150, 100}},
      {"a submenu right to left at the screen's left edge",
       {10, 200, 200, 20},
       {150, 100},
       none,
       rtl,
       MenuSide::beside,
       {210, 200, 150, 100}},
  };
  const QRect screen(0, 0, 1920, 1080);
  for (const auto& row : rows) {
    const QRect got =
        menuGeometry(row.anchor, row.menu, row.window, screen, row.direction, row.side);
    EXPECT_EQ(got, row.expected) << row.what;
    // Checked apart from the expected rectangle, so a wrong entry in the table that reaches off
    // the screen is caught too.
    EXPECT_TRUE(screen.contains(got)) << row.what;
  }
  // The last two numbers are distances from the far edges: 800 - 10 - 30 = 760 from the right and
  // 600 - 20 - 40 = 540 from the bottom.
  EXPECT_EQ(RelativeRect::fromRect(QRectF(10, 20, 30, 40), QSizeF(800, 600)),
            (RelativeRect{10, 20, 760, 540}));
}

class PopupMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::reset();
    window =
        std::make_unique<common::testing::WidgetWindow>(bridge::DesktopType::main, QSize(800, 600));
    window->root->show();
  }
  void TearDown() override {
    if (MenuPopup* popup = openMenuPopup(ctx())) popup->close();
    pumpPending();
    window.reset();
    standin::reset();
  }
  bridge::WindowContext& ctx() { return *window->context; }

  // Opens the entries' menu at (x, y) of the window.
  Task<void> open(const std::vector<std::shared_ptr<MenuEntryBase>>& entries,
                  MenuConfig config = {}, QPointF at = {40, 40}) {
    // The entries may be temporaries of the caller: the built items keep them alive from here on.
    auto items = buildMenuItems(ctx(), entries, config);
    // The rectangle at the position has no size, so the menu is anchored to a point. The returned
    // task becomes ready when the menu closes, which tests use to see the close.
    Task<void> closed =
        showMenu(ctx(), window->root.get(), std::move(items),
                 RelativeRect::fromRect(QRectF(at, QSizeF(0, 0)), QSizeF(window->root->size())), 8);
    pumpPending();
    return closed;
  }
  void openMenu(const std::vector<std::shared_ptr<MenuEntryBase>>& entries,
                MenuConfig config = {}) {
    (void)open(entries, config);
  }
  MenuPopup* popup() { return openMenuPopup(ctx()); }
  template <class W>
  std::vector<W*> rows(const char* name) {
    // Without an open menu the list is empty, so a test that takes at(0) fails with an exception
    // instead of following a null pointer.
    std::vector<W*> found;
    if (!popup()) return found;
    for (auto* w : popup()->findChildren<W*>(QString::fromLatin1(name))) found.push_back(w);
    return found;
  }
  // Clicks the widget's centre with a press and a release, then lets the loop handle what the
  // click posted, such as closing the menu.
  void tap(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, {},
                      QPoint(widget->width() / 2, widget->height() / 2));
    pumpPending();
  }

  std::unique_ptr<common::testing::WidgetWindow> window;
};

// A menu whose rows grow while it is open is placed again: still wholly on
// the screen, flipped above its anchor once it no longer fits below; one
// taller than the screen is as tall as the screen and scrolls.
TEST_F(PopupMenuTest, AMenuThatGrowsWhileOpenStaysOnTheScreen) {
  const QRect screen = menuScreenArea(window->root->geometry());
  ASSERT_FALSE(screen.isEmpty());
  auto* row = new QWidget;
  row->setFixedHeight(40);
  // A point 300 above the screen's last pixel row. The first size, 40 and 16 of padding, fits
  // below it; the second, 400 and 16, does not.
  const QRect anchor(screen.x() + 20, screen.bottom() - 300, 0, 0);
  (void)showMenuAt(ctx(), nullptr, {row}, anchor, MenuSide::at);
  pumpPending();
  ASSERT_TRUE(popup());
  EXPECT_EQ(popup()->geometry().topLeft(), anchor.topLeft());

  row->setFixedHeight(400);
  // 416 is the row's 400 plus the menu's 16 of padding. The menu is placed again through the event
  // loop, hence the wait.
  ASSERT_TRUE(bridge::testing::pumpUntil([&] { return popup()->height() == 416; }));
  EXPECT_TRUE(screen.contains(popup()->geometry()));
  // QRect::bottom() is the last row inside the rectangle, y + height - 1, so adding 1 gives the
  // edge that should meet the anchor.
  EXPECT_EQ(popup()->geometry().bottom() + 1, anchor.y());

  // Taller than the whole screen, so neither side of the anchor can hold it and the height has to
  // be cut.
  row->setFixedHeight(screen.height() + 100);
  ASSERT_TRUE(bridge::testing::pumpUntil([&] { return popup()->height() == screen.height(); }));
  EXPECT_TRUE(screen.contains(popup()->geometry()));
  auto* scroll = popup()->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
  // A maximum above 0 means there is something to scroll to; a visible bar alone would not show
  // that.
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
}

TEST_F(PopupMenuTest, EmptyMenuIsOnlyItsPadding) {
  PopupMenu menu(ctx(), {});
  EXPECT_EQ(menu.sizeHint(), QSize(0, 16));
}

TEST_F(PopupMenuTest, CornersFollowTheThemeUnlessTheCallerGivesARadius) {
  openMenu({menuEntryText(QStringLiteral("Item"), nullptr)});
  ASSERT_TRUE(popup());
  EXPECT_EQ(popup()->cornerRadius(), 8);
  // The pixel at (1, 1) lies outside a corner rounded by 8 and inside a square one, so the mask
  // tells the two radii apart.
  EXPECT_FALSE(popup()->mask().contains(QPoint(1, 1)));
  // The first menu is closed before the second opens, so that popup() below can only mean the
  // second.
  popup()->close();
  pumpPending();
  (void)showMenu(ctx(), window->root.get(),
                 buildMenuItems(ctx(), {menuEntryText(QStringLiteral("Item"), nullptr)}, {}),
                 RelativeRect::fromRect(QRectF(40, 40, 0, 0), QSizeF(window->root->size())), 8, 0);
  pumpPending();
  ASSERT_TRUE(popup());
  EXPECT_EQ(popup()->cornerRadius(), 0);
  EXPECT_TRUE(popup()->mask().contains(QPoint(1, 1)));
}

TEST_F(PopupMenuTest, RowsAreTwentyHighAndBoxWidthSetsEveryEntrysWidth) {
  std::vector<std::shared_ptr<MenuEntryBase>> entries = {
      menuEntryText(QStringLiteral("Short"), nullptr),
      std::make_shared<MenuEntryDivider>(),
      menuEntryText(QStringLiteral("A much longer entry than the box"), nullptr),
      MenuEntrySwitch::create(
          QStringLiteral("Switch"), [] { return bridge::readyTask(true); },
          [](bool) { return bridge::readyTask(); }),
  };
  // 150 is wider than the short text needs and narrower than the long text, so equal widths show
  // that the box width and not the content decides.
  openMenu(entries, MenuConfig{.boxWidth = 150});
  ASSERT_TRUE(popup());
  const auto buttons = rows<QWidget>("MenuEntryButton");
  const auto switches = rows<QWidget>("MenuEntrySwitch");
  ASSERT_EQ(buttons.size(), 2u);
  ASSERT_EQ(switches.size(), 1u);
  for (QWidget* row : {buttons[0], buttons[1], switches[0]}) {
    EXPECT_EQ(row->size(), QSize(150, 20));
  }
  EXPECT_EQ(popup()->menu()->width(), 150);
  // 16 of padding, three rows of 20 and a divider of 3 make 79.
  EXPECT_EQ(popup()->menu()->height(), 16 + 20 * 3 + 3);
  const auto dividers = rows<QWidget>("PopupMenuDivider");
  ASSERT_EQ(dividers.size(), 1u);
  EXPECT_EQ(dividers[0]->height(), 3);
}

// The entry does not ask to be dismissed, so the close can't come from tryPop(). The disabled row
// lets the tap through, and the item around it closes the menu.
TEST_F(PopupMenuTest, DisabledEntryTapClosesTheMenuWithoutItsAction) {
  int pressed = 0;
  auto enabled = std::make_shared<BoolObservable>(false);
  Task<void> closed =
      open({menuEntryText(QStringLiteral("Off"), [&] { ++pressed; }, {.enabled = enabled})});
  const auto buttons = rows<QWidget>("MenuEntryButton");
  ASSERT_EQ(buttons.size(), 1u);
  tap(buttons[0]);
  EXPECT_EQ(pressed, 0);
  EXPECT_EQ(popup(), nullptr);
  EXPECT_TRUE(closed.isReady());
}

TEST_F(PopupMenuTest, DismissingEntryClosesThenCallsBackThenActs) {
  // Each step notes whether the menu was still open when it ran, so the list checks both the order
  // of the two calls and that the close came before them.
  std::vector<std::string> order;
  Task<void> closed = open({menuEntryText(
      QStringLiteral("Go"), [&] { order.push_back(popup() ? "action, menu open" : "action"); },
      {.dismissOnClicked = true, .dismissCallback = [&] {
         order.push_back(popup() ? "callback, menu open" : "callback");
       }})});
  tap(rows<QWidget>("MenuEntryButton").at(0));
  EXPECT_EQ(order, (std::vector<std::string>{"callback", "action"}));
  EXPECT_TRUE(closed.isReady());
}

TEST_F(PopupMenuTest, EntryThatDoesNotDismissRunsItsActionAndLeavesTheMenuOpen) {
  // Without dismissOnClicked the button takes the tap itself: the action runs
  // and nothing closes the menu.
  int pressed = 0;
  // The callback belongs to the close, not to the tap, so it must stay at 0 although one was
  // given.
  int callbacks = 0;
  openMenu({menuEntryText(QStringLiteral("Stay"), [&] { ++pressed; },
                          {.dismissCallback = [&] { ++callbacks; }})});
  tap(rows<QWidget>("MenuEntryButton").at(0));
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(callbacks, 0);
  EXPECT_NE(popup(), nullptr);
}

TEST_F(PopupMenuTest, EnabledChangeRebuildsTheButton) {
  auto enabled = std::make_shared<BoolObservable>(true);
  openMenu({menuEntryText(QStringLiteral("Maybe"), nullptr, {.enabled = enabled})});
  QWidget* button = rows<QWidget>("MenuEntryButton").at(0);
  EXPECT_TRUE(button->isEnabled());
  enabled->set(false);
  pumpPending();
  // The replaced label was only marked with deleteLater(). Sending the deferred deletes here
  // removes it, as otherwise findChildren() could still return two labels.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(button->isEnabled());
  const auto labels = button->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 1u);
  // The disabled grey 0xFF9E9E9E as the style sheet writes it: 0x9E is 158.
  EXPECT_TRUE(labels[0]->styleSheet().contains(QStringLiteral("rgba(158, 158, 158, 255)")));
}

// An option the build fixes: the setter is accepted, the getter keeps
// answering the fixed value.
struct FixedStore {
  bool value = true;
  std::vector<bool> written;
  // The accessors hold this store's address, so it has to stay in place for as long as a switch
  // may call them.
  MenuEntrySwitch::Getter getter() {
    return [this] { return bridge::readyTask(value); };
  }
  MenuEntrySwitch::Setter setter(bool keeps) {
    // With `keeps` the write is recorded and the value left alone, as for a fixed option; without
    // it the next read answers what was written.
    return [this, keeps](bool v) {
      written.push_back(v);
      if (!keeps) value = v;
      return bridge::readyTask();
    };
  }
};

TEST_F(PopupMenuTest, SwitchShowsWhatTheGetterAnswersAfterTheWrite) {
  FixedStore store;
  auto entry = MenuEntrySwitch::create(QStringLiteral("Fixed"), store.getter(), store.setter(true));
  // True already before a menu is opened: the getter's task is ready at once, so the first read
  // ends inside create().
  EXPECT_TRUE(entry->currentValue().value());
  openMenu({entry});
  auto* box = rows<QAbstractButton>("MenuCheckBox").at(0);
  EXPECT_TRUE(box->isChecked());
  // The click asks for false and the store notes it, but the getter says true again, so both the
  // entry and the box end where they began.
  tap(box);
  EXPECT_EQ(store.written, std::vector<bool>{false});
  EXPECT_TRUE(entry->currentValue().value());
  EXPECT_TRUE(box->isChecked());
}

TEST_F(PopupMenuTest, SwitchThatDoesNotDismissStaysOpenAndUpdatesInPlace) {
  FixedStore store;
  // Starts at false. The tap on the row writes true, and the tap on the box then writes false, so
  // both routes are seen to work from the current value.
  store.value = false;
  auto entry = MenuEntrySwitch::create(QStringLiteral("Live"), store.getter(), store.setter(false));
  openMenu({entry});
  auto* row = rows<QWidget>("MenuEntrySwitch").at(0);
  auto* box = rows<QAbstractButton>("MenuCheckBox").at(0);
  // A tap on the row's label side.
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(4, row->height() / 2));
  pumpPending();
  EXPECT_EQ(store.written, std::vector<bool>{true});
  ASSERT_NE(popup(), nullptr);
  EXPECT_TRUE(box->isChecked());
  tap(box);
  EXPECT_EQ(store.written, (std::vector<bool>{true, false}));
  EXPECT_FALSE(box->isChecked());
  EXPECT_NE(popup(), nullptr);
}

TEST_F(PopupMenuTest, DismissingSwitchWritesAfterTheMenuClosedOnALiveEntry) {
  // A task state the test completes by hand, which holds the write open for as long as needed.
  auto state = std::make_shared<bridge::Task<void>::State>();
  bool value = false;
  int callbacks = 0;
  auto weak = std::weak_ptr<MenuEntrySwitch>();
  {
    auto entry = MenuEntrySwitch::create(
        QStringLiteral("Later"), [&] { return bridge::readyTask(value); },
        [&, state](bool v) {
          value = v;
          return Task<void>(state);
        },
        {.dismissOnClicked = true, .dismissCallback = [&] { ++callbacks; }});
    // Only a weak reference is kept past this block. Once the menu closes, the pending write is
    // the remaining owner of the entry.
    weak = entry;
    openMenu({entry});
  }
  tap(rows<QAbstractButton>("MenuCheckBox").at(0));
  EXPECT_EQ(popup(), nullptr);
  EXPECT_EQ(callbacks, 1);
  pumpPending();
  // The menu and its widgets are gone; the pending write keeps the entry.
  auto alive = weak.lock();
  ASSERT_TRUE(alive);
  // The setter has already stored true, but the entry still shows false, because the value is read
  // again only when the write's task completes.
  EXPECT_FALSE(alive->currentValue().value());
  // The test's own reference is dropped first; otherwise the entry could not expire below.
  alive.reset();
  // Completing the state resumes the write, which reads the value, finishes and lets go of the
  // entry, with no pumping in between.
  state->complete();
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(value);
}

TEST_F(PopupMenuTest, FailingGetterOrSetterKeepsTheShownValueAndIsLogged) {
  bridge::testing::LogCapture log;
  auto failingGetter = MenuEntrySwitch::create(
      QStringLiteral("Broken getter"),
      []() -> Task<bool> { throw std::runtime_error("no option"); },
      [](bool) { return bridge::readyTask(); });
  // The getter throws while the read calls it, so the entry keeps its initial false and create()
  // still returns normally; the failure shows up in the log alone.
  EXPECT_FALSE(failingGetter->currentValue().value());
  EXPECT_TRUE(log.contains(QStringLiteral("menu switch failed")));

  auto failingSetter = MenuEntrySwitch::create(
      QStringLiteral("Broken setter"), [] { return bridge::readyTask(true); },
      [](bool) -> Task<void> { throw std::runtime_error("store refused"); });
  openMenu({failingSetter});
  // The click asks for false. The setter throws before the second read, so the entry stays at
  // true, and the box had been put back to the entry's value before the write began.
  tap(rows<QAbstractButton>("MenuCheckBox").at(0));
  EXPECT_TRUE(failingSetter->currentValue().value());
  EXPECT_TRUE(rows<QAbstractButton>("MenuCheckBox").at(0)->isChecked());
  EXPECT_TRUE(log.contains(QStringLiteral("store refused")));
}

TEST_F(PopupMenuTest, SyncSwitchShowsTheWrittenValue) {
  std::vector<bool> written;
  auto entry = std::make_shared<MenuEntrySwitchSync>(QStringLiteral("Sync"), true, [&](bool v) {
    written.push_back(v);
    return bridge::readyTask();
  });
  openMenu({entry});
  tap(rows<QAbstractButton>("MenuCheckBox").at(0));
  // Starting from true, the click writes false. There is no getter, so the false shown next comes
  // from the write itself.
  EXPECT_EQ(written, std::vector<bool>{false});
  EXPECT_FALSE(entry->currentValue().value());
  // No value given: the task completes and the setter is not called, so the count stays at one.
  bridge::testing::await(entry->setOption(std::nullopt));
  EXPECT_EQ(written.size(), 1u);
}

TEST_F(PopupMenuTest, OptionSwitchReadsWritesAndIsDisabledWhenFixed) {
  standin::setOption(standin::OptionStore::Machine, "allow-remote-config-modification", "Y");
  auto entry = optionMenuEntrySwitch(ctx(), QStringLiteral("Remote config"),
                                     QStringLiteral("allow-remote-config-modification"));
  // This option's first read runs through a task that may need the event loop, so the value is
  // waited for rather than checked at once.
  EXPECT_TRUE(bridge::testing::pumpUntil([&] { return entry->currentValue().value(); }));
  EXPECT_TRUE(entry->isEnabled());
  bridge::testing::await(entry->setOption(false));
  EXPECT_EQ(standin::option(standin::OptionStore::Machine, "allow-remote-config-modification"), "");
  EXPECT_FALSE(entry->currentValue().value());

  // Set before the switch is made, since whether the option is fixed is asked only at that point.
  standin::setOptionFixed("enable-keyboard");
  auto fixed =
      optionMenuEntrySwitch(ctx(), QStringLiteral("Keyboard"), QStringLiteral("enable-keyboard"));
  EXPECT_FALSE(fixed->isEnabled());
  openMenu({fixed});
  EXPECT_FALSE(rows<QAbstractButton>("MenuCheckBox").at(0)->isEnabled());
  // The row of a disabled switch leaves the tap to the item, which closes the menu.
  tap(rows<QWidget>("MenuEntrySwitch").at(0));
  EXPECT_EQ(popup(), nullptr);
}

// A menu placed straight into the window has no popup around it and nothing to close it until its
// owner calls setPop(). The tap's action must run either way, even though the entry asks for a
// dismissal that can't happen at first.
TEST_F(PopupMenuTest, PlacedMenuClosesOnlyThroughItsOwner) {
  int pressed = 0;
  auto entry =
      menuEntryText(QStringLiteral("Placed"), [&] { ++pressed; }, {.dismissOnClicked = true});
  // On the stack although it has a parent: it is destroyed at the end of the test, before the
  // window, and so takes itself off the parent's list of children.
  PopupMenu menu(ctx(), buildMenuItems(ctx(), {entry}, {}), window->root.get());
  menu.show();
  pumpPending();
  auto* button = menu.findChild<QWidget*>(QStringLiteral("MenuEntryButton"));
  ASSERT_TRUE(button);
  tap(button);
  EXPECT_EQ(pressed, 1);
  int pops = 0;
  // The pop given here only counts, so the menu stays and the same button can be tapped again. One
  // tap gives one pop and raises the presses from 1 to 2.
  menu.setPop([&] { ++pops; });
  tap(button);
  EXPECT_EQ(pops, 1);
  EXPECT_EQ(pressed, 2);
}

}  // namespace
}  // namespace tellmora::desktop
