/*
 * Draws a terminal emulator's cells in a widget and feeds keys, mouse and size back to it. One
 * whole-pixel cell size, measured from the font at construction, ties together painting, hit
 * testing and the row and column count sent to the emulator. Damage reported by the emulator
 * becomes repaints of the rows it touches, spaced out when a frame clock is set. Lines count from
 * the top of the live screen, so scrolled-back text has negative numbers, and scrollOffset_
 * converts between lines and view rows.
 */
#include "common/widgets/terminal/terminal_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>
#include <vector>

namespace tellmora::terminal {

namespace {

constexpr int kFontPixels = 13;
constexpr double kLineHeight = 1.2;

QColor color(QRgb rgb) { return QColor::fromRgba(rgb); }

}  // namespace

// Families are tried in order, so the later ones supply glyphs the first lack. The size has to be
// set in pixels, because terminalCellSize reads pixelSize(), which is -1 for a font sized in
// points.
QFont terminalFont() {
  QFont font;
  font.setFamilies(
      {QStringLiteral("monospace"), QStringLiteral("Menlo"), QStringLiteral("Monaco"),
       QStringLiteral("Consolas"), QStringLiteral("Liberation Mono"), QStringLiteral("Courier New"),
       QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("Noto Sans Mono CJK TC"),
       QStringLiteral("Noto Sans Mono CJK KR"), QStringLiteral("Noto Sans Mono CJK JP"),
       QStringLiteral("Noto Sans Mono CJK HK"), QStringLiteral("Noto Color Emoji"),
       QStringLiteral("Noto Sans Symbols"), QStringLiteral("monospace"),
       QStringLiteral("sans-serif")});
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  font.setPixelSize(kFontPixels);
  return font;
}

QSize terminalCellSize(const QFont& font) {
  const QFontMetricsF metrics(font);
  const int width = static_cast<int>(std::ceil(metrics.horizontalAdvance(QLatin1Char('M'))));
  // 13 px gives 15.6, rounded up to 16. The tiny subtraction keeps a product that should be whole,
  // such as 15 * 1.2 = 18, from being pushed to the next pixel by floating-point error.
  const int height = static_cast<int>(std::ceil(kLineHeight * font.pixelSize() - 1e-9));
  return {std::max(width, 1), std::max(height, 1)};
}

namespace {

// `font` with letter spacing that makes each glyph advance exactly `cellWidth`:
// a run of text then lands on the same grid as the cursor and the selection
// (the font's own advance, about 7.8 px, would drift 0.2 px a cell).
QFont onGrid(QFont font, int cellWidth) {
  // Clears any earlier spacing before measuring. styledFont passes in a font that is already
  // spaced, and measuring it as it stands would count the old spacing as part of the glyph's
  // advance.
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
  const double advance = QFontMetricsF(font).horizontalAdvance(QLatin1Char('M'));
  font.setLetterSpacing(QFont::AbsoluteSpacing, cellWidth - advance);
  return font;
}

}  // namespace

// Tries named keys, then Ctrl with a letter, then the typed text; the order matters because Enter,
// Tab and others also carry text. Returns false when there is nothing to send, as for a modifier
// pressed alone, so the caller can pass the event on.
bool sendKeyPress(TerminalEmulator& terminal, int key, Qt::KeyboardModifiers modifiers,
                  const QString& text) {
  using K = TerminalEmulator::Key;
  const TerminalMods mods{.shift = modifiers.testFlag(Qt::ShiftModifier),
                          .alt = modifiers.testFlag(Qt::AltModifier),
                          .ctrl = modifiers.testFlag(Qt::ControlModifier)};
  static const std::map<int, K> kKeys = {
      {Qt::Key_Return, K::Enter},      {Qt::Key_Enter, K::Enter},
      {Qt::Key_Tab, K::Tab},           {Qt::Key_Backspace, K::Backspace},
      {Qt::Key_Escape, K::Escape},     {Qt::Key_Up, K::Up},
      {Qt::Key_Down, K::Down},         {Qt::Key_Left, K::Left},
      {Qt::Key_Right, K::Right},       {Qt::Key_Insert, K::Insert},
      {Qt::Key_Delete, K::Delete},     {Qt::Key_Home, K::Home},
      {Qt::Key_End, K::End},           {Qt::Key_PageUp, K::PageUp},
      {Qt::Key_PageDown, K::PageDown}, {Qt::Key_F1, K::F1}};
  if (const auto found = kKeys.find(key); found != kKeys.end()) {
    terminal.sendKey(found->second, mods);
    return true;
  }
  // With Ctrl held the event's text may be a control character, so the letter is taken from the
  // key code: Ctrl+C sends 'c' with the ctrl flag.
  if (mods.ctrl && key >= Qt::Key_A && key <= Qt::Key_Z) {
    terminal.sendChar(static_cast<char32_t>(U'a' + (key - Qt::Key_A)), mods);
    return true;
  }
  if (text.isEmpty() || text.at(0).isNull()) return false;
  // Going through UCS-4 sends a surrogate pair as one character. Shift is not passed on, since the
  // text already reflects it.
  for (const char32_t c : text.toUcs4()) {
    if (c < 0x20 && !mods.ctrl) continue;
    terminal.sendChar(c, TerminalMods{.alt = mods.alt});
  }
  return true;
}

TerminalView::TerminalView(TerminalEmulator& terminal, TerminalController& controller,
                           QWidget* parent)
    : QWidget(parent), terminal_(&terminal), controller_(controller), font_(terminalFont()) {
  // The cell is measured from the plain font first; onGrid then stretches the font to that width.
  cell_ = terminalCellSize(font_);
  font_ = onGrid(font_, cell_.width());
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::IBeamCursor);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setMouseTracking(false);
  terminal.onDamage = [this](int first, int last) { updateRows(first, last); };
}

void TerminalView::setPadding(double left, double top, double right, double bottom) {
  padLeft_ = left;
  padTop_ = top;
  padRight_ = right;
  padBottom_ = bottom;
  layoutTerminal();
  update();
}

void TerminalView::layoutTerminal() {
  if (!terminal_) return;
  // Truncation leaves out a partly visible column or row: 805 px of room with 8 px cells makes 100
  // columns. Padding larger than the widget gives a negative count, which is raised to 0 below.
  const int columns = static_cast<int>((width() - padLeft_ - padRight_) / cell_.width());
  const int rows = static_cast<int>((height() - padTop_ - padBottom_ + 1e-6) / cell_.height());
  terminal_->resize(std::max(columns, 0), std::max(rows, 0), cell_.width(), cell_.height());
}

QRectF TerminalView::rowRect(int viewRow) const {
  return {0, padTop_ + viewRow * cell_.height(), static_cast<double>(width()),
          static_cast<double>(cell_.height())};
}

// Called with live screen rows. With scrollOffset_ at 3, damage to row 0 repaints view row 3, and
// damage wholly outside the view is dropped.
void TerminalView::updateRows(int first, int last) {
  // Scrolled back, the damaged rows sit lower in the view.
  const int top = first + scrollOffset_;
  const int bottom = last + scrollOffset_;
  if (!terminal_ || bottom < 0 || top >= terminal_->rows()) return;
  const QRect area = rowRect(top).united(rowRect(bottom)).toAlignedRect();
  if (!frameClock_) {
    update(area);
    return;
  }
  // Damage is merged before the timer check, so a frame already waiting will include it.
  frameDamage_ |= area;
  if (nextFrame_.isActive()) return;
  const qint64 now = frameClock_->nowMs();
  // If the last frame was 5 ms ago, the wait is kFrameMs - 5. The first damage, with no earlier
  // frame, is painted at once.
  const qint64 wait = lastFrameMs_ ? *lastFrameMs_ + kFrameMs - now : 0;
  if (wait <= 0) {
    updateFrame();
  } else {
    nextFrame_ = frameClock_->singleShot(static_cast<int>(wait), this, [this] { updateFrame(); });
  }
}

void TerminalView::updateFrame() {
  lastFrameMs_ = frameClock_->nowMs();
  update(frameDamage_);
  frameDamage_ = {};
}

TerminalPos TerminalView::positionAt(QPointF point) const {
  const int row = static_cast<int>(std::floor((point.y() - padTop_) / cell_.height()));
  // Columns round to the nearest cell edge, rows to the cell under the point: with 8 px cells, x =
  // 3 gives column 0 and x = 5 gives column 1. The result may equal columns, the edge after the
  // last cell, so a selection can take in the whole line.
  const int column = static_cast<int>(std::lround((point.x() - padLeft_) / cell_.width()));
  const int rows = terminal_ ? terminal_->rows() : 1;
  const int columns = terminal_ ? terminal_->columns() : 1;
  return {std::clamp(row, 0, rows - 1) - scrollOffset_, std::clamp(column, 0, columns)};
}

void TerminalView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setOpacity(palette::kBackgroundOpacity);
  painter.fillRect(event->rect(), color(palette::kBackground));
  painter.setOpacity(1.0);
  if (!terminal_) return;
  ++paintCount_;
  const TerminalEmulator& t = *terminal_;
  const int rows = t.rows();
  const int columns = t.columns();
  const int cw = cell_.width();
  const int ch = cell_.height();
  // Only rows touching the damaged area are drawn: a top at 40 with 4 px padding and 16 px cells
  // starts at row 2.
  const int first = std::max(0, static_cast<int>(std::floor((event->rect().top() - padTop_) / ch)));
  const int last =
      std::min(rows - 1, static_cast<int>(std::floor((event->rect().bottom() - padTop_) / ch)));
  lastPainted_ = {first, last};
  painter.setFont(font_);
  // Style 0 is font_ itself, so this matches the setFont call above.
  int painterStyle = 0;  // the styledFont the painter holds
  const QFontMetricsF metrics(font_);
  // Centres the font's own height in the cell and gives the baseline that drawText expects.
  const double ascent = metrics.ascent() + (ch - metrics.height()) / 2;
  const TerminalPos cursor = t.cursor();
  const bool showCursor = t.cursorVisible() && scrollOffset_ == 0;

  std::vector<TerminalCell> cells(static_cast<size_t>(columns));
  for (int viewRow = first; viewRow <= last; ++viewRow) {
    const int line = viewRow - scrollOffset_;
    const double y = padTop_ + viewRow * ch;
    for (int c = 0; c < columns; ++c) cells[static_cast<size_t>(c)] = t.cell({line, c});
    int c = 0;
    while (c < columns) {
      const TerminalCell& cell = cells[static_cast<size_t>(c)];
      // A run of cells drawn alike, wide characters on their own.
      int end = c + std::max(cell.width, 1);
      QString text = cell.text.isEmpty() ? QStringLiteral(" ") : cell.text;
      const bool selected = controller_.contains({line, c});
      // A cell of several code points (a combining mark, a surrogate pair)
      // is drawn alone at its own grid position.
      if (cell.width == 1 && text.size() == 1) {
        while (end < columns) {
          const TerminalCell& next = cells[static_cast<size_t>(end)];
          if (next.width != 1 || next.text.size() > 1 || next.fg != cell.fg || next.bg != cell.bg ||
              next.defaultBg != cell.defaultBg || next.bold != cell.bold ||
              next.italic != cell.italic || next.underline != cell.underline ||
              next.strike != cell.strike || controller_.contains({line, end}) != selected) {
            break;
          }
          // Empty cells become spaces to hold their column: 'a', an empty cell and 'b' draw as "a
          // b".
          text += next.text.isEmpty() ? QStringLiteral(" ") : next.text;
          ++end;
        }
      }
      const QRectF area(padLeft_ + c * cw, y, (end - c) * cw, ch);
      // Cell background, then selection, then text, so the glyphs stay on top of both fills.
      if (!cell.defaultBg) painter.fillRect(area, color(cell.bg));
      if (selected) painter.fillRect(area, color(palette::kSelection));
      if (!text.trimmed().isEmpty()) {
        // One bit for each attribute, giving 0 to 15: bold with underline is 1 + 4 = 5. styledFont
        // takes the same bits apart.
        const int style = (cell.bold ? 1 : 0) | (cell.italic ? 2 : 0) | (cell.underline ? 4 : 0) |
                          (cell.strike ? 8 : 0);
        if (style != painterStyle) {
          painter.setFont(styledFont(style));
          painterStyle = style;
        }
        painter.setPen(color(cell.fg));
        painter.drawText(QPointF(area.left(), y + ascent), text);
      }
      c = end;
    }
    if (showCursor && line == cursor.line && cursor.column < columns) {
      painter.fillRect(QRectF(padLeft_ + cursor.column * cw, y, cw, ch), color(palette::kCursor));
    }
  }
}

const QFont& TerminalView::styledFont(int style) {
  // Made once per style: a font made for a run would be looked up again in
  // the font database each time it is drawn.
  auto& font = styledFonts_[static_cast<std::size_t>(style)];
  if (!font) {
    if (style == 0) {
      font = font_;
    } else {
      QFont f = font_;
      f.setBold(style & 1);
      f.setItalic(style & 2);
      f.setUnderline(style & 4);
      f.setStrikeOut(style & 8);
      // Bold or italic glyphs can have another advance than the plain font, so the spacing is
      // worked out afresh for each style.
      font = onGrid(f, cell_.width());
    }
  }
  return *font;
}

void TerminalView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutTerminal();
}

void TerminalView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  setFocus(Qt::OtherFocusReason);
}

// Returning false stops Qt from using Tab to move focus, so it arrives in keyPressEvent.
bool TerminalView::focusNextPrevChild(bool) { return false; }  // Tab belongs to the shell

void TerminalView::keyPressEvent(QKeyEvent* event) {
  if (!terminal_) return;
  if (sendKeyPress(*terminal_, event->key(), event->modifiers(), event->text())) {
    // A key that was sent brings the view back to the live screen, where its effect and the cursor
    // show.
    if (scrollOffset_ != 0) {
      scrollOffset_ = 0;
      update();
    }
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TerminalView::mousePressEvent(QMouseEvent* event) {
  if (!terminal_) return;
  if (event->button() == Qt::RightButton) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // rightClick gets the current clipboard text and may return new text, which then replaces it.
    if (const auto copied = rightClick(*terminal_, controller_, clipboard->text()))
      clipboard->setText(*copied);
    update();
    return;
  }
  if (event->button() == Qt::LeftButton) {
    selecting_ = true;
    // Only the anchor is set here; the selection begins with the first move, so a plain click just
    // clears the old one. The anchor is a line, not a view row, so turning the wheel during a drag
    // does not shift it.
    anchor_ = positionAt(event->position());
    controller_.clearSelection();
    update();
  }
}

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
  if (!selecting_) return;
  controller_.select(anchor_, positionAt(event->position()));
  update();
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) selecting_ = false;
}

void TerminalView::wheelEvent(QWheelEvent* event) {
  if (!terminal_) return;
  const int lines = event->angleDelta().y() / 40;  // three lines a notch
  // Offset 0 is the live screen and scrollbackSize() the oldest line: with 50 lines of scrollback,
  // 49 + 3 stops at 50.
  const int offset = std::clamp(scrollOffset_ + lines, 0, terminal_->scrollbackSize());
  if (offset != scrollOffset_) {
    scrollOffset_ = offset;
    update();
  }
  // Accepted even at either end, so a parent widget does not start scrolling instead.
  event->accept();
}

}  // namespace tellmora::terminal
