// TerminalView: draws a TerminalEmulator and forwards keys, pastes and the
// mouse to it. Only damaged rows are repainted, once per event-loop turn or,
// on a frame clock, at most once per display frame (output arriving faster
// is merged into the next frame);
// the wheel scrolls back through the kept lines; a left drag selects; a
// right click copies the selection (and clears it) or pastes the clipboard.
// The view sizes the engine to the space inside its padding.
#pragma once

#include "bridge/clock.h"
#include "common/terminal/terminal_emulator.h"

#include <QFont>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <array>
#include <optional>

class QKeyEvent;

namespace tellmora::terminal {

// The view's font: "monospace" and its fallbacks, 13 px.
QFont terminalFont();
// Whole-pixel cell size of the font; the height is 1.2 times the font size.
QSize terminalCellSize(const QFont& font);

// Sends a key press to the terminal; false when it means nothing there.
bool sendKeyPress(TerminalEmulator& terminal, int key, Qt::KeyboardModifiers modifiers,
                  const QString& text);

class TerminalView : public QWidget {
  Q_OBJECT
 public:
  TerminalView(TerminalEmulator& terminal, TerminalController& controller,
               QWidget* parent = nullptr);

  static constexpr int kFrameMs = 16;

  // Damage then paints at most once per kFrameMs of `clock` (which outlives
  // the view); without one, once per turn.
  void setFrameClock(bridge::Clock* clock) { frameClock_ = clock; }
  // Padding in pixels; fractions are kept (the rows fill the height exactly).
  void setPadding(double left, double top, double right, double bottom);
  QSize cellSize() const { return cell_; }
  int scrollOffset() const { return scrollOffset_; }
  // Rows [first, last] the latest paint drew (for checks and measurements).
  std::pair<int, int> lastPaintedRows() const { return lastPainted_; }
  int paintCount() const { return paintCount_; }
  // Where a widget point falls in the buffer.
  TerminalPos positionAt(QPointF point) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void layoutTerminal();
  QRectF rowRect(int viewRow) const;
  void updateRows(int first, int last);
  void updateFrame();
  // The view's font with bold (1), italic (2), underline (4), strike (8).
  const QFont& styledFont(int style);

  QPointer<TerminalEmulator> terminal_;
  TerminalController& controller_;
  QFont font_;
  std::array<std::optional<QFont>, 16> styledFonts_;
  QSize cell_;
  double padLeft_ = 5, padTop_ = 2, padRight_ = 5, padBottom_ = 2;
  int scrollOffset_ = 0;
  bool selecting_ = false;
  TerminalPos anchor_;
  std::pair<int, int> lastPainted_{-1, -1};
  int paintCount_ = 0;
  bridge::Clock* frameClock_ = nullptr;
  QRect frameDamage_;
  std::optional<qint64> lastFrameMs_;
  bridge::TimerHandle nextFrame_;
};

}  // namespace tellmora::terminal
