/*
 * Drives a shown TerminalView with Qt key, mouse and wheel events and checks what reaches the
 * emulator, the selection, the clipboard and the paint counters. The fixture wires the view to its
 * own emulator and controller and gathers the emulator's output in `sent`. Paint checks compare
 * `paintCount()` and `lastPaintedRows()`, so each one first runs the event loop until earlier
 * damage is painted.
 */
#include "common/widgets/terminal/terminal_view.h"

#include "bridge/testing/manual_clock.h"
#include "testing/screenshot.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace tellmora::terminal {
namespace {

class TerminalViewTest : public ::testing::Test {
 protected:
  // The application has to exist before the view, since Qt cannot build a QWidget without one. The
  // final event pass delivers the show and resize events, so tests start with a laid-out terminal.
  void SetUp() override {
    tellmora::testing::guiApp();
    view = std::make_unique<TerminalView>(emulator, controller);
    emulator.onOutput = [this](const QString& data) { sent.push_back(data); };
    view->resize(400, 200);
    view->show();
    QCoreApplication::processEvents();
  }
  // The emulator and controller are declared before the view, so they outlive it; the view keeps a
  // reference to the controller.
  TerminalEmulator emulator;
  TerminalController controller;
  std::unique_ptr<TerminalView> view;
  QStringList sent;
};

TEST_F(TerminalViewTest, CellsAreWholePixelsAndTheEngineFitsInsideThePadding) {
  EXPECT_EQ(view->cellSize().height(), 16);  // 1.2 x 13, rounded up
  const QSize cell = view->cellSize();
  // Integer division drops a partial cell: with the default padding, 196 px of height holds 12
  // rows of 16 px.
  EXPECT_EQ(emulator.columns(), (400 - 10) / cell.width());
  EXPECT_EQ(emulator.rows(), (200 - 4) / 16);
  // The two halves add up to 15 px, which leaves 85 px and so 5 whole rows.
  view->setPadding(5, 7.5, 5, 7.5);
  view->resize(400, 100 + 0);
  EXPECT_EQ(emulator.rows(), (100 - 15) / 16);
}

TEST_F(TerminalViewTest, KeysReachTheShellEncoded) {
  // Up carries no text, so its sequence has to come from the key code; the euro sign has no known
  // key, so it has to come from the text.
  const struct {
    int key;
    Qt::KeyboardModifiers mods;
    QString text;
    QString sent;
  } cases[] = {
      {Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), QStringLiteral("\r")},
      {Qt::Key_Up, Qt::NoModifier, QString(), QStringLiteral("\x1b[A")},
      {Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"), QStringLiteral("\x03")},
      {Qt::Key_A, Qt::NoModifier, QStringLiteral("a"), QStringLiteral("a")},
      {Qt::Key_unknown, Qt::NoModifier, QStringLiteral("€"), QStringLiteral("€")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent.toStdString());
    // `sent` accumulates, so it is emptied to hold one case's output; the comparison then also
    // fails if a key is sent twice.
    sent.clear();
    QKeyEvent press(QEvent::KeyPress, c.key, c.mods, c.text);
    QCoreApplication::sendEvent(view.get(), &press);
    EXPECT_EQ(sent, QStringList{c.sent});
  }
  EXPECT_FALSE(sendKeyPress(emulator, Qt::Key_Shift, Qt::ShiftModifier, QString()));
}

TEST_F(TerminalViewTest, OnlyDamagedRowsArePaintedOncePerTurn) {
  // Parks the cursor on the sixth row (index 5) and lets that paint finish, so the row the cursor
  // left is not counted below.
  emulator.write(QByteArray("\x1b[6;1H"));
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  const int before = view->paintCount();
  // Both writes fall in one turn and on row 5, hence one paint covering (5, 5).
  emulator.write(QByteArray("a"));
  emulator.write(QByteArray("b"));
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(view->paintCount(), before + 1);
  EXPECT_EQ(view->lastPaintedRows(), std::make_pair(5, 5));
}

// Output faster than the display: later turns of one frame wait for the
// next frame and paint once, their rows merged.
TEST_F(TerminalViewTest, OnAFrameClockOutputPaintsAtMostOncePerFrame) {
  bridge::testing::ManualClock clock;
  view->setFrameClock(&clock);
  // The second pass delivers a paint that was requested during the first.
  const auto turn = [](const char* bytes, TerminalEmulator& e) {
    e.write(QByteArray(bytes));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  };
  turn("\x1b[3;1Hx", emulator);
  const int before = view->paintCount();
  // The first frame at once (the row written and the one the cursor left).
  EXPECT_EQ(view->lastPaintedRows(), std::make_pair(0, 2));
  // The clock has not moved since the last paint, so both turns are held back. Their rows are
  // indices 4 and 7, and the cursor leaves index 2, which merges to (2, 7).
  turn("\x1b[5;1Hy", emulator);
  turn("\x1b[8;1Hz", emulator);
  EXPECT_EQ(view->paintCount(), before);
  // At 15 ms the 16 ms frame is still running; the one millisecond added next completes it.
  clock.advance(TerminalView::kFrameMs - 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(view->paintCount(), before);
  clock.advance(1);
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(view->paintCount(), before + 1);
  EXPECT_EQ(view->lastPaintedRows(), std::make_pair(2, 7));  // both turns' rows
  // Idle past a frame: the next output paints in its own turn.
  clock.advance(5 * TerminalView::kFrameMs);
  // Row index 1 is written and the cursor leaves index 7, hence (1, 7).
  turn("\x1b[2;1Hw", emulator);
  EXPECT_EQ(view->paintCount(), before + 2);
  EXPECT_EQ(view->lastPaintedRows(), std::make_pair(1, 7));
}

TEST_F(TerminalViewTest, RightClickCopiesTheSelectionElsePastes) {
  emulator.write(QByteArray("hello world"));
  const QSize cell = view->cellSize();
  // A point at the left edge of a column in the first row; 5 and 2 are the default left and top
  // padding.
  const auto at = [&](int column) {
    return QPoint(5 + column * cell.width(), 2 + cell.height() / 2);
  };
  // "hello " fills columns 0 to 5, so a drag from 6 to 11 covers "world"; the end column is not
  // included.
  QTest::mousePress(view.get(), Qt::LeftButton, {}, at(6));
  QTest::mouseMove(view.get(), at(11));
  QTest::mouseRelease(view.get(), Qt::LeftButton, {}, at(11));
  ASSERT_TRUE(controller.hasSelection());
  // Other text goes in first, so finding "world" afterwards proves the copy took place.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  QTest::mouseClick(view.get(), Qt::RightButton, {}, at(2));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("world"));
  EXPECT_FALSE(controller.hasSelection());
  EXPECT_TRUE(sent.isEmpty());
  // The selection is gone now, so the same click pastes what the first one copied.
  QTest::mouseClick(view.get(), Qt::RightButton, {}, at(2));
  EXPECT_EQ(sent, QStringList{QStringLiteral("world")});
}

TEST_F(TerminalViewTest, TheWheelScrollsBackThroughKeptLines) {
  // Forty lines overflow the 12-row screen, which pushes the oldest into the scrollback.
  for (int i = 0; i < 40; ++i) emulator.write(QStringLiteral("line %1\r\n").arg(i));
  ASSERT_GT(emulator.scrollbackSize(), 0);
  // An angle delta of 120 is one standard wheel notch, which moves the view three lines.
  QWheelEvent up(QPointF(10, 10), view->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120),
                 Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(view.get(), &up);
  EXPECT_EQ(view->scrollOffset(), 3);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  QCoreApplication::sendEvent(view.get(), &press);
  EXPECT_EQ(view->scrollOffset(), 0);  // typing returns to the live screen
}

}  // namespace
}  // namespace tellmora::terminal
