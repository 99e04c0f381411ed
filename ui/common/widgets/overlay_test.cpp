#include "common/widgets/overlay.h"

#include "bridge/testing/event_loop.h"
#include "common/shared_objects.h"
#include "common/widgets/testing/widget_test_window.h"
#include "desktop/widgets/button.h"
#include "main.h"
#include "models/model.h"
#include "platform/window_manager.h"
#include "standin_core.h"
#include "window_hooks.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tellmora::common {
namespace {

using bridge::testing::pumpPending;

TEST(StoredPosition, ShortestTextWithWholeNumbersEndingInPointZero) {
  // A whole number keeps a ".0", so the text still reads as a floating point value.
  EXPECT_EQ(shortestDoubleText(20), QStringLiteral("20.0"));
  EXPECT_EQ(shortestDoubleText(-3), QStringLiteral("-3.0"));
  EXPECT_EQ(shortestDoubleText(0), QStringLiteral("0.0"));
  EXPECT_EQ(shortestDoubleText(80.5), QStringLiteral("80.5"));
  // The sum is not exactly 0.3, and this is the shortest text that reads back as the same double.
  EXPECT_EQ(shortestDoubleText(0.1 + 0.2), QStringLiteral("0.30000000000000004"));
  EXPECT_EQ(storedPositionText(QPointF(20, 80)), QStringLiteral("20.0,80.0"));

  struct Row {
    const char* text;
    std::optional<QPointF> expected;
  };
  // A position is exactly two finite numbers. A space after the comma is accepted, while a missing
  // or third part, a word, "nan" and "inf" give no position at all.
  const std::vector<Row> rows = {
      {"20.0,80.0", QPointF(20, 80)},
      {"1.5, 2", QPointF(1.5, 2)},
      {"-4,7.25", QPointF(-4, 7.25)},
      {"", std::nullopt},
      {"1,2,3", std::nullopt},
      {"abc,1", std::nullopt},
      {"1", std::nullopt},
      {",", std::nullopt},
      {"nan,1", std::nullopt},
      {"inf,1", std::nullopt},
  };
  for (const auto& row : rows)
    EXPECT_EQ(parseStoredPosition(QString::fromLatin1(row.text)), row.expected) << row.text;
}

TEST(KeyboardCheckTest, SavesTheTopAndPutsItBackWhenTheKeyboardGoes) {
  KeyboardCheck check;
  // No keyboard yet (third argument 0), so there is nothing to correct.
  EXPECT_EQ(check.check(400, 350, 0, 800), std::nullopt);
  // Appears: the top is saved; the next check keeps the overlay above it.
  EXPECT_EQ(check.check(400, 350, 300, 800), std::nullopt);
  // The keyboard leaves 800 - 300 = 500, and an overlay 350 high then has its top at 500 - 350 =
  // 150.
  EXPECT_EQ(check.check(400, 350, 300, 800), 150.0);
  // A top of 100 ends at 450, above the limit of 500, so no correction is due.
  EXPECT_EQ(check.check(100, 350, 300, 800), std::nullopt);
  // The top saved when the keyboard appeared comes back: 400, not the corrected 150 and not the
  // 100 checked in between.
  EXPECT_EQ(check.check(150, 350, 0, 800), 400.0);
}

// The limits are the view less the overlay: 800 - 250 = 550 across and 600 - 350 = 250 down.
TEST(DraggedPosition, StaysInsideTheView) {
  const QSizeF size(250, 350);
  const QSizeF view(800, 600);
  EXPECT_EQ(draggedPosition(QPointF(20, 80), QPointF(5, -3), size, view), QPointF(25, 77));
  EXPECT_EQ(draggedPosition(QPointF(20, 80), QPointF(-50, -100), size, view), QPointF(0, 0));
  // The sum is (600, 300), and each axis is cut to its own limit.
  EXPECT_EQ(draggedPosition(QPointF(500, 200), QPointF(100, 100), size, view), QPointF(550, 250));
}

class OverlayTest : public ::testing::Test {
 protected:
  // The core is reset before the window is built, because building it may already read options.
  // The journal goes on last, so a test looks at its own calls and not at those of the set-up.
  void SetUp() override {
    standin::reset();
    window = std::make_unique<testing::WidgetWindow>(bridge::DesktopType::remote, QSize(800, 600));
    window->root->show();
    standin::enableJournal(true);
  }
  // The window goes first, while the core it talks to still holds this test's state.
  void TearDown() override {
    window.reset();
    standin::reset();
  }
  bridge::WindowContext& ctx() { return *window->context; }
  // Gives the values written under one option key, in the order of the calls. Repeated writes stay
  // in the list, which lets tests check how often a position was stored and not just its last
  // value.
  static std::vector<std::string> stored(const std::string& key) {
    std::vector<std::string> values;
    for (const auto& entry : standin::journal()) {
      if (entry.symbol != "wire_set_local_ui_option") continue;
      if (std::get<std::string>(entry.args.at(0).value) == key)
        values.push_back(std::get<std::string>(entry.args.at(1).value));
    }
    return values;
  }

  std::unique_ptr<testing::WidgetWindow> window;
  // TearDown destroys the window before this member goes, so the model outlives the widgets that
  // were given a reference to it.
  models::ChatModel chatModel{nullptr};
};

TEST_F(OverlayTest, StoredPositionsLoadThroughTheStartUpHook) {
  standin::setOption(standin::OptionStore::LocalUi, "draggablePositionChat", "30.0,40.5");
  standin::setOption(standin::OptionStore::LocalUi, "draggablePositionMobile", "1,2,3");
  installOverlayHooks(ctx());
  // The hook loads asynchronously, so the positions may be read only once it is done.
  bridge::testing::await(windowHooks(ctx()).loadDraggablePositions());
  EXPECT_EQ(draggablePositions(ctx()).chat.pos(), QPointF(30, 40.5));
  EXPECT_TRUE(draggablePositions(ctx()).mobileActions.isInvalid());
  standin::setOption(standin::OptionStore::LocalUi, "draggablePositionChat", "abc,1");
  // A second load replaces what the first one found: the valid chat position turns invalid instead
  // of staying at its old value.
  draggablePositions(ctx()).load();
  EXPECT_TRUE(draggablePositions(ctx()).chat.isInvalid());
  // Treated as absent: the chat window opens at its default position.
  Draggable* chat = makeDraggableChatWindow(ctx(), window->page, chatModel, nullptr);
  EXPECT_EQ(chat->geometry().topLeft(), QPoint(20, 80));
}

// A position that was never loaded must still write its first update, or a move made early would
// be lost.
TEST_F(OverlayTest, UpdateBeforeLoadStillStores) {
  DraggableKeyPosition position(ctx(), QStringLiteral("draggablePositionChat"));
  position.update(QPointF(3, 4));
  window->clock->advance(kPositionStoreDelayMs);
  pumpPending();
  EXPECT_EQ(stored("draggablePositionChat"), std::vector<std::string>{"3.0,4.0"});
}

TEST_F(OverlayTest, TryAdjustKeepsTheOverlayInsideWithLimitsAtZeroWinning) {
  DraggableKeyPosition position(ctx(), QStringLiteral("draggablePositionMobile"));
  position.update(QPointF(500, 500));
  position.tryAdjust(QSizeF(100, 60), 200, 45, 1);
  // On a page of 100 by 60 the limits would be 100 - 200 and 60 - 28 - 45, both below zero. Zero
  // wins, so the top left corner stays reachable.
  EXPECT_EQ(position.pos(), QPointF(0, 0));
  position.update(QPointF(700, 500));
  position.tryAdjust(QSizeF(800, 600), 200, 45, 2);
  // At scale 2 the overlay is 400 by 90. With 28 kept free at the bottom the limits are 800 - 400
  // = 400 and 600 - 28 - 90 = 482.
  EXPECT_EQ(position.pos(), QPointF(400, 600 - 28 - 90));
  // Inside already: nothing moves, nothing is stored again.
  window->clock->advance(kPositionStoreDelayMs);
  pumpPending();
  position.tryAdjust(QSizeF(800, 600), 200, 45, 2);
  window->clock->advance(kPositionStoreDelayMs);
  pumpPending();
  // The updates and adjustments made before the first delay end in one write, and the later
  // adjustment, which moves nothing, adds none.
  EXPECT_EQ(stored("draggablePositionMobile").size(), 1u);
}

TEST_F(OverlayTest, TwoSecondDragOfTheChatWindowIsStoredOnceHalfASecondAfterTheLastMove) {
  Draggable* chat = makeDraggableChatWindow(ctx(), window->page, chatModel, nullptr);
  EXPECT_EQ(chat->geometry(), QRect(20, 80, 250, 350));
  auto* bar = chat->findChild<CustomAppBar*>();
  ASSERT_NE(bar, nullptr);
  // The pointer on the screen; the bar moves under it.
  QPoint pointer = bar->mapToGlobal(QPoint(60, 19));
  QTest::mousePress(bar, Qt::LeftButton, {}, bar->mapFromGlobal(pointer));
  // Twenty steps of 100 ms and (5, 3) make two seconds and (100, 60) in all, which takes the
  // window from (20, 80) to (120, 140).
  for (int step = 0; step < 20; ++step) {
    window->clock->advance(100);
    pointer += QPoint(5, 3);
    // The local point is worked out anew for each step, since the bar has moved since the last
    // one. A fixed local point would no longer stand for the pointer's place on the screen.
    QTest::mouseMove(bar, bar->mapFromGlobal(pointer));
  }
  QTest::mouseRelease(bar, Qt::LeftButton, {}, bar->mapFromGlobal(pointer));
  EXPECT_EQ(chat->geometry().topLeft(), QPoint(120, 140));
  EXPECT_EQ(chatModel.chatWindowPosition, QPointF(120, 140));
  // The clock has not run since the last move, so the delay is counted from there. One millisecond
  // short of it, nothing may be written.
  window->clock->advance(kPositionStoreDelayMs - 1);
  pumpPending();
  EXPECT_TRUE(stored("draggablePositionChat").empty());
  window->clock->advance(1);
  pumpPending();
  // Comparing the whole list also proves that no position from the middle of the drag was written.
  EXPECT_EQ(stored("draggablePositionChat"), std::vector<std::string>{"120.0,140.0"});
  EXPECT_EQ(standin::option(standin::OptionStore::LocalUi, "draggablePositionChat"), "120.0,140.0");
}

// The same press, move and release that would drag the title row is sent to the body, and the
// window has to stay at its default place.
TEST_F(OverlayTest, OnlyTheTitleRowMovesTheChatWindow) {
  auto* body = new QWidget;
  Draggable* chat = makeDraggableChatWindow(ctx(), window->page, chatModel, body);
  QTest::mousePress(body, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseMove(body, QPoint(60, 70));
  QTest::mouseRelease(body, Qt::LeftButton, {}, QPoint(60, 70));
  EXPECT_EQ(chat->geometry().topLeft(), QPoint(20, 80));
}

TEST_F(OverlayTest, ChatWindowTitleFollowsTheFocusFlagAndCloseHidesIt) {
  int hides = 0;
  chatModel.hideChatWindowOverlay = [&] { ++hides; };
  // A position passed in is used in place of the default (20, 80).
  Draggable* chat =
      makeDraggableChatWindow(ctx(), window->page, chatModel, nullptr, QPointF(40, 50));
  EXPECT_EQ(chat->geometry().topLeft(), QPoint(40, 50));
  auto* row = chat->findChild<QWidget*>(QStringLiteral("ChatTitleRow"));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->height(), kChatTitleHeight);
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(
      chat->findChild<QWidget*>(QStringLiteral("ChatTitle"))->graphicsEffect());
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(effect->opacity(), 1.0);
  // The title follows the flag within the set call, as no event loop runs before the next check.
  chatModel.isWindowFocus.set(false);
  EXPECT_DOUBLE_EQ(effect->opacity(), 0.4);
  auto* close = chat->findChild<desktop::ActionIcon*>();
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->size(), QSize(32, 32));
  // The close button goes through the model's callback, and one click must call it once.
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_EQ(hides, 1);
}

TEST_F(OverlayTest, StoredChatPositionOutsideASmallerWindowIsPulledIn) {
  window->page->resize(600, 480);
  standin::setOption(standin::OptionStore::LocalUi, "draggablePositionChat", "700.0,500.0");
  draggablePositions(ctx()).load();
  Draggable* chat = makeDraggableChatWindow(ctx(), window->page, chatModel, nullptr);
  // QRect::right() is x + width - 1, hence the added 1. The window 250 by 350 ends up at (350,
  // 102), with 28 free below it.
  EXPECT_EQ(chat->geometry().right() + 1, 600);
  EXPECT_EQ(chat->geometry().bottom() + 1, 480 - 28);
  // A page smaller than the window: both limits at 0.
  window->page->resize(200, 300);
  pumpPending();
  // Here 200 - 250 and 300 - 28 - 350 are both negative, so the position falls to zero.
  EXPECT_EQ(chat->geometry().topLeft(), QPoint(0, 0));
}

TEST_F(OverlayTest, MobileActionsStartAtTheBottomMiddleAndPressThroughTheInputModel) {
  // The bar finds its models through globalFFI, so they have to be registered before it is made.
  sharedObjects(ctx()).registerPermanent<models::FFI>(QString(),
                                                      std::make_shared<models::FFI>(ctx()));
  auto hub = models::globalFFI(ctx());
  ASSERT_TRUE(hub);
  std::vector<std::string> pressed;
  hub->canvasModel->scale = 0.4;  // twice that is below 0.85
  Draggable* bar =
      makeMobileActionsOverlayEntry(ctx(), window->page, [&] { pressed.push_back("hide"); });
  const double s = 0.85;
  // The bar is 170 wide, which gives x = (800 - 170) / 2 = 315. For y, 125 * 0.85 = 106.25 is
  // taken from 600, which is more than the bar's own height and leaves room below it.
  EXPECT_EQ(draggablePositions(ctx()).mobileActions.pos(),
            QPointF((800 - 200 * s) / 2, 600 - 125 * s));
  EXPECT_EQ(bar->size(), QSize(qRound(200 * s), qRound(45 * s)));
  for (const char* name : {"arrow_back", "home", "recent_apps", "keyboard_arrow_down"}) {
    auto* button = bar->findChild<QAbstractButton*>(QStringLiteral("MobileAction_") +
                                                    QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    button->click();
    pumpPending();
  }
  // Back (a peer of unknown version: the right button), home, the start of apps.
  std::vector<std::string> sent;
  for (const auto& entry : standin::journal()) {
    if (entry.symbol != "wire_session_send_mouse") continue;
    for (const auto& arg : entry.args) {
      if (arg.name == "msg") sent.push_back(std::get<std::string>(arg.value));
    }
  }
  // Home sends a full press of the wheel button, while the recent apps button has sent just its
  // down by now. The last button sends no mouse message and calls the callback instead.
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"({"type":"down","buttons":"right"})", R"({"type":"up","buttons":"right"})",
                      R"({"type":"down","buttons":"wheel"})", R"({"type":"up","buttons":"wheel"})",
                      R"({"type":"down","buttons":"wheel"})"}));
  EXPECT_EQ(pressed, (std::vector<std::string>{"hide"}));
  // Dragged by its whole area.
  auto* area = bar->findChild<CustomAppBar*>();
  const QPoint pointer = area->mapToGlobal(QPoint(2, 2));
  QTest::mousePress(area, Qt::LeftButton, {}, area->mapFromGlobal(pointer));
  QTest::mouseMove(area, area->mapFromGlobal(pointer - QPoint(0, 50)));
  QTest::mouseRelease(area, Qt::LeftButton, {}, area->mapFromGlobal(pointer - QPoint(0, 50)));
  EXPECT_EQ(draggablePositions(ctx()).mobileActions.pos(),
            QPointF((800 - 200 * s) / 2, 600 - 125 * s - 50));
  // Both bars work on the one shared mobileActions position, so the first goes before the second
  // is made.
  delete bar;

  // A position it has already is only kept inside the page.
  hub->canvasModel->scale = 1;
  draggablePositions(ctx()).mobileActions.update(QPointF(790, 590));
  Draggable* again = makeMobileActionsOverlayEntry(ctx(), window->page, nullptr);
  // At scale 1 the bar is drawn at twice its base size, 400 by 90, so (790, 590) is pulled back to
  // (400, 482).
  EXPECT_EQ(draggablePositions(ctx()).mobileActions.pos(), QPointF(800 - 400, 600 - 28 - 90));
  EXPECT_EQ(again->size(), QSize(400, 90));
}

TEST(OverlayStartUp, SessionWindowsLoadTheStoredPositionsAtStart) {
  testing::widgetApp();
  standin::reset();
  // Set before the window starts, because the start itself triggers the load.
  standin::setOption(standin::OptionStore::LocalUi, "draggablePositionChat", "33.0,44.0");
  StartOptions options;
  options.clock = std::make_shared<bridge::testing::ManualClock>();
  options.device = std::make_unique<bridge::testing::FixedDeviceInfo>();
  options.windowManager = [](QWidget*) {
    return std::make_unique<platform::RecordingWindowManager>();
  };
  auto window = startWindow({QStringLiteral("multi_window"), QStringLiteral("3"),
                             QStringLiteral(R"({"type":1,"id":"123"})")},
                            std::move(options));
  ASSERT_TRUE(window);
  // The load runs in the background after startWindow returns, so the test pumps events until the
  // position arrives, for at most 5000 ms.
  EXPECT_TRUE(bridge::testing::pumpUntil(
      [&] { return draggablePositions(window->context()).chat.pos() == QPointF(33, 44); }, 5000));
  EXPECT_TRUE(draggablePositions(window->context()).mobileActions.isInvalid());
  window.reset();
  pumpPending();
  standin::reset();
}

}  // namespace
}  // namespace tellmora::common
