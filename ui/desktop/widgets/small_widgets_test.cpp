/*
 * Drives the small desktop widgets with simulated mouse and key events inside a 400 by 300 test
 * window. Time comes from the window's own clock, which the tests advance by hand, so countdowns
 * and typing pauses are exact and need no waiting. Callbacks write into local counters and lists,
 * which are then compared with the expected calls in order.
 */
#include "bridge/testing/event_loop.h"
#include "common/theme.h"
#include "common/widgets/testing/widget_test_window.h"
#include "desktop/widgets/button.h"
#include "desktop/widgets/dragable_divider.h"
#include "desktop/widgets/icons.h"
#include "desktop/widgets/kb_layout_type_chooser.h"
#include "desktop/widgets/list_search_action_listener.h"
#include "models/overlay_dialog_manager.h"
#include "standin_core.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tellmora::desktop {
namespace {

// Each test gets a new window between two resets of the shared standin state, so nothing carries
// over. Widgets made on a test's stack are gone before TearDown destroys the window whose context
// they use.
class SmallWidgetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::reset();
    window =
        std::make_unique<common::testing::WidgetWindow>(bridge::DesktopType::main, QSize(400, 300));
  }
  void TearDown() override {
    // The window goes first, so that its destruction still finds the state it was running with.
    window.reset();
    standin::reset();
  }
  bridge::WindowContext& ctx() { return *window->context; }
  std::unique_ptr<common::testing::WidgetWindow> window;
};

// A count of 5 refuses presses for six seconds: "5 s" shows at once, "0 s" after five seconds, and
// the label returns one second later.
TEST_F(SmallWidgetsTest, TestButtonCountsDownRefusingPressesThenShowsItsLabel) {
  int runs = 0;
  CountdownButton button(
      ctx(), QStringLiteral("Test"), [&] { ++runs; }, 5);
  button.show();
  EXPECT_EQ(button.text(), QStringLiteral("Test"));
  EXPECT_TRUE(button.isEnabled());
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(runs, 1);
  std::vector<QString> shown{button.text()};
  // The click at the top of each round lands on a disabled button; runs staying at 1 afterwards
  // shows that none got through.
  for (int i = 0; i < 5; ++i) {
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_FALSE(button.isEnabled());
    window->clock->advance(1000);
    shown.push_back(button.text());
  }
  EXPECT_EQ(shown, (std::vector<QString>{QStringLiteral("5 s"), QStringLiteral("4 s"),
                                         QStringLiteral("3 s"), QStringLiteral("2 s"),
                                         QStringLiteral("1 s"), QStringLiteral("0 s")}));
  EXPECT_EQ(runs, 1);
  window->clock->advance(1000);
  EXPECT_EQ(button.text(), QStringLiteral("Test"));
  EXPECT_TRUE(button.isEnabled());
  // No timer may be left once the label is back, or an idle button would keep waking the loop.
  EXPECT_EQ(window->clock->pendingTimers(), 0u);
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(button.text(), QStringLiteral("5 s"));
}

// The null callback shows that a press starts the count even with nothing to run. Destroying the
// button in mid-count must take its one timer along, since a later tick would reach a dead widget.
TEST_F(SmallWidgetsTest, TestButtonGoneStopsItsCount) {
  auto button = std::make_unique<CountdownButton>(ctx(), QStringLiteral("Test"), nullptr, 5);
  button->click();
  EXPECT_EQ(window->clock->pendingTimers(), 1u);
  button.reset();
  EXPECT_EQ(window->clock->pendingTimers(), 0u);
}

// The width stays 150 for the short text and the font gives way instead: 20 pixels for "Install",
// 12 for the long sentence.
TEST_F(SmallWidgetsTest, FixedWidthButtonFitsItsTextAndTapsOnRelease) {
  int taps = 0;
  FixedWidthButton button(ctx(), QStringLiteral("Install"), [&] { ++taps; });
  EXPECT_EQ(button.width(), 150);
  EXPECT_EQ(button.fontPixelSize(), 20);
  FixedWidthButton longer(ctx(), QStringLiteral("Install Tellmora on this computer now"), nullptr);
  EXPECT_EQ(longer.fontPixelSize(), 12);
  button.show();
  QTest::mousePress(&button, Qt::LeftButton);
  EXPECT_TRUE(button.pressed());
  EXPECT_EQ(taps, 0);
  QTest::mouseRelease(&button, Qt::LeftButton);
  EXPECT_FALSE(button.pressed());
  EXPECT_EQ(taps, 1);
}

// The close variant has a fixed red hover colour, while the other takes its colour from the theme.
// Without a boxSize the icon is 32 pixels square.
TEST_F(SmallWidgetsTest, ActionIconHoverColourAndTooltipAfterASecond) {
  int taps = 0;
  ActionIcon close(ctx(), icon(QStringLiteral("close"), Qt::black, 12),
                   {.message = QStringLiteral("Close"), .onTap = [&] { ++taps; }, .isClose = true});
  ActionIcon add(ctx(), icon(QStringLiteral("add"), Qt::black, 12), {.boxSize = 27});
  EXPECT_EQ(close.size(), QSize(32, 32));
  EXPECT_EQ(add.size(), QSize(27, 27));
  EXPECT_EQ(close.hoverColor(), QColor::fromRgba(0xFFC42B1C));
  // The tab bar's hover colour of the light set: white at alpha 138.
  EXPECT_EQ(add.hoverColor(), MyTheme::of(ctx()).tabbar().hoverColor);
  EXPECT_EQ(close.tooltipText(), QStringLiteral("Close"));
  EXPECT_EQ(add.tooltipText(), QString());
  close.show();
  QTest::mouseClick(&close, Qt::LeftButton);
  EXPECT_EQ(taps, 1);
}

TEST(IconsTest, KnownIconsDrawInTheirColourAndUnknownOnesAreEmpty) {
  // This test has no fixture, and a QPixmap needs a running GUI application, so one is set up
  // here.
  common::testing::widgetApp();
  const QImage image =
      iconPixmap(QStringLiteral("add"), QColor::fromRgba(0xFFF64908), 24, 1).toImage();
  ASSERT_EQ(image.size(), QSize(24, 24));
  // The centre pixel lies on the plus sign and must have exactly the requested colour; the pixel
  // near the corner must stay transparent.
  EXPECT_EQ(image.pixel(12, 12), 0xFFF64908u);
  EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0);
  EXPECT_TRUE(iconPixmap(QStringLiteral("no such icon"), Qt::black, 24).isNull());
}

// Each platform name, the empty one included, gives an empty result, so the chooser's task is
// finished on return and the page's overlay layer stays empty.
TEST_F(SmallWidgetsTest, KeyboardLayoutChooserIsNeverOffered) {
  for (const char* platform : {"Mac OS", "Windows", "Linux", ""}) {
    EXPECT_EQ(getLocalPlatformForKBLayoutType(QString::fromLatin1(platform)), QString())
        << platform;
  }
  models::OverlayDialogManager manager(ctx());
  manager.setOverlayState(window->pageKey);
  auto shown = showKBLayoutTypeChooserIfNeeded(QStringLiteral("Mac OS"), manager);
  EXPECT_TRUE(shown.isReady());
  EXPECT_TRUE(window->pageLayer->entryWidgets().empty());
}

// Each move is reported relative to the previous position, not to the press: x goes 1, 11, 6,
// which gives 10 and then -5. The vertical shifts of 2 and 28 pixels leave no trace.
TEST_F(SmallWidgetsTest, DividerReportsHorizontalMoves) {
  std::vector<double> moves;
  DraggableDivider divider([&](double dx) { moves.push_back(dx); }, window->root.get());
  divider.resize(3, 200);
  divider.show();
  EXPECT_EQ(divider.cursor().shape(), Qt::SizeHorCursor);
  QTest::mousePress(&divider, Qt::LeftButton, {}, QPoint(1, 50));
  QTest::mouseMove(&divider, QPoint(11, 52));
  QTest::mouseMove(&divider, QPoint(6, 80));
  QTest::mouseRelease(&divider, Qt::LeftButton, {}, QPoint(6, 80));
  EXPECT_EQ(moves, (std::vector<double>{10, -5}));
}

// The pause is measured from the previous key, not from the start of the search: "bcd" is complete
// 1600 ms after its "b", yet no single gap exceeds 1500 ms.
TEST_F(SmallWidgetsTest, TypeToSearch) {
  TimeoutStringBuffer buffer(*window->clock);
  std::vector<std::string> calls;
  auto* list = new QWidget;
  ListSearchActionListener listener(
      buffer, list, [&](const QString& t) { calls.push_back("next " + t.toStdString()); },
      [&](const QString& t) { calls.push_back("search " + t.toStdString()); }, window->root.get());
  listener.show();
  // The clock moves before the key is sent, so the number is the pause that comes ahead of that
  // letter.
  auto type = [&](const char* key, qint64 after) {
    window->clock->advance(after);
    QTest::keyClicks(&listener, QString::fromLatin1(key));
  };
  type("a", 10);
  type("a", 500);   // the same letter again: the next match
  type("b", 2000);  // a pause of more than 1.5 s: a new search
  type("C", 100);   // another letter soon after: both, in order, in lower case
  type("d", 1500);  // exactly 1.5 s still extends
  type("E", 1501);  // just over starts again
  EXPECT_EQ(calls, (std::vector<std::string>{"search a", "next a", "search b", "search bc",
                                             "search bcd", "search e"}));
  EXPECT_EQ(listSearchActionText(ListSearchAction::next), QStringLiteral("ListSearchAction.next"));
}

}  // namespace
}  // namespace tellmora::desktop
