#include "common/terminal/terminal_emulator.h"

#include <QMetaObject>

#include <vterm.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <vector>

namespace tellmora::terminal {

namespace {

constexpr int kScrollbackLines = 1000;

VTermColor rgbColor(QRgb rgb) {
  VTermColor color;
  vterm_color_rgb(&color, static_cast<uint8_t>(qRed(rgb)), static_cast<uint8_t>(qGreen(rgb)),
                  static_cast<uint8_t>(qBlue(rgb)));
  return color;
}

VTermModifier modifier(TerminalEmulator::Mods mods) {
  int m = VTERM_MOD_NONE;
  if (mods.shift) m |= VTERM_MOD_SHIFT;
  if (mods.alt) m |= VTERM_MOD_ALT;
  if (mods.ctrl) m |= VTERM_MOD_CTRL;
  return static_cast<VTermModifier>(m);
}

VTermKey vtermKey(TerminalEmulator::Key key) {
  using K = TerminalEmulator::Key;
  switch (key) {
    case K::Enter:
      return VTERM_KEY_ENTER;
    case K::Tab:
      return VTERM_KEY_TAB;
    case K::Backspace:
      return VTERM_KEY_BACKSPACE;
    case K::Escape:
      return VTERM_KEY_ESCAPE;
    case K::Up:
      return VTERM_KEY_UP;
    case K::Down:
      return VTERM_KEY_DOWN;
    case K::Left:
      return VTERM_KEY_LEFT;
    case K::Right:
      return VTERM_KEY_RIGHT;
    case K::Insert:
      return VTERM_KEY_INS;
    case K::Delete:
      return VTERM_KEY_DEL;
    case K::Home:
      return VTERM_KEY_HOME;
    case K::End:
      return VTERM_KEY_END;
    case K::PageUp:
      return VTERM_KEY_PAGEUP;
    case K::PageDown:
      return VTERM_KEY_PAGEDOWN;
    case K::F1:
      return static_cast<VTermKey>(VTERM_KEY_FUNCTION(1));
  }
  return VTERM_KEY_NONE;
}

bool before(TerminalPos a, TerminalPos b) {
  return a.line < b.line || (a.line == b.line && a.column < b.column);
}

// Bounds a cursor left outside the grid; true when it was. The engine
// bounds the cursor at the end of every control sequence, so a step out and
// back puts it on the nearest edge. It is left outside by a shorter grid
// (lines pushed off the top move it above the top row) and by a cursor
// restored after a shrink; the engine then reads and writes outside its
// grid and its line table.
bool keepCursorInGrid(VTerm* vt, VTermState* state) {
  int rows = 0;
  int columns = 0;
  vterm_get_size(vt, &rows, &columns);
  VTermPos pos;
  vterm_state_get_cursorpos(state, &pos);
  QByteArray steps;
  if (pos.row >= rows) steps += "\x1b[A\x1b[B";
  if (pos.row < 0) steps += "\x1b[B\x1b[A";
  if (pos.col >= columns) steps += "\x1b[D\x1b[C";
  if (pos.col < 0) steps += "\x1b[C\x1b[D";
  if (steps.isEmpty()) return false;
  vterm_input_write(vt, steps.constData(), static_cast<size_t>(steps.size()));
  return true;
}

// The pen a cell is drawn with, as the shell last set it.
struct Pen {
  VTermColor fg{};
  VTermColor bg{};
  unsigned bold : 1 = 0;
  unsigned underline : 2 = 0;
  unsigned italic : 1 = 0;
  unsigned blink : 1 = 0;
  unsigned reverse : 1 = 0;
  unsigned strike : 1 = 0;
  unsigned font : 4 = 0;
  unsigned protectedCell : 1 = 0;  // kept by a selective erase
};

// chars[0] == 0: blank; kContinuation: the right half of a wide character
// (the cell before it is then two columns wide). Otherwise a character and
// its combining marks, up to VTERM_MAX_CHARS_PER_CELL code points.
struct Cell {
  uint32_t chars[VTERM_MAX_CHARS_PER_CELL] = {};
  Pen pen;
};

constexpr uint32_t kContinuation = static_cast<uint32_t>(-1);
using Row = std::vector<Cell>;

}  // namespace

struct TerminalEmulator::Screen {
  // Rows of the primary and the alternate screen; `rows` of each is the
  // grid's height, each row the grid's width.
  std::vector<Row> primary;
  std::vector<Row> alternate;
  bool altScreen = false;
  bool reverseScreen = false;  // DECSCNM: every cell drawn reversed
  Pen pen;
  int rows = 0;
  int columns = 0;
  // Newest first; full, the oldest line's storage takes the next one.
  std::deque<Row> scrollback;

  std::vector<Row>& grid() { return altScreen ? alternate : primary; }
  const std::vector<Row>& grid() const { return altScreen ? alternate : primary; }

  // An erased cell takes the pen (a background colour shows, as on the
  // engine's own screen).
  Cell erasedCell() const {
    Cell cell;
    cell.pen = pen;
    return cell;
  }
  void eraseCells(Row& row, int from, int to, bool selective) const {
    const Cell blank = erasedCell();
    to = std::min(to, static_cast<int>(row.size()));
    for (int c = std::max(from, 0); c < to; ++c) {
      Cell& cell = row[static_cast<size_t>(c)];
      if (selective && cell.pen.protectedCell) continue;
      cell = blank;
    }
  }
  void erase(VTermRect rect, bool selective) {
    auto& g = grid();
    for (int r = std::max(rect.start_row, 0); r < rect.end_row && r < rows; ++r)
      eraseCells(g[static_cast<size_t>(r)], rect.start_col, rect.end_col, selective);
  }
  // The primary screen's top row scrolled off: into the scrollback whole,
  // its place taken by the storage of the line that falls out.
  void pushTopRow(Row& row) {
    Row recycled;
    if (scrollback.size() >= static_cast<size_t>(kScrollbackLines)) {
      recycled = std::move(scrollback.back());
      scrollback.pop_back();
    }
    if (reverseScreen) {
      for (Cell& cell : row) cell.pen.reverse ^= 1;
    }
    scrollback.push_front(std::move(row));
    recycled.resize(static_cast<size_t>(columns));
    row = std::move(recycled);
  }
  bool clip(VTermRect& rect) const {
    rect.start_row = std::max(rect.start_row, 0);
    rect.start_col = std::max(rect.start_col, 0);
    rect.end_row = std::min(rect.end_row, rows);
    rect.end_col = std::min(rect.end_col, columns);
    return rect.start_row < rect.end_row && rect.start_col < rect.end_col;
  }
  // Cells moved within the grid; the regions may overlap.
  void move(VTermRect dest, VTermRect src) {
    const auto inGrid = [this](const VTermRect& r) {
      return r.start_row >= 0 && r.start_col >= 0 && r.end_row <= rows && r.end_col <= columns;
    };
    if (!inGrid(dest) || !inGrid(src)) return;
    auto& g = grid();
    const int downward = src.start_row - dest.start_row;
    const int width = src.end_col - src.start_col;
    const auto copyRow = [&](int r) {
      Row& to = g[static_cast<size_t>(r)];
      const Row& from = g[static_cast<size_t>(r + downward)];
      if (downward == 0 && src.start_col < dest.start_col) {
        std::copy_backward(from.begin() + src.start_col, from.begin() + src.end_col,
                           to.begin() + dest.start_col + width);
      } else {
        std::copy_n(from.begin() + src.start_col, width, to.begin() + dest.start_col);
      }
    };
    if (downward < 0) {
      for (int r = dest.end_row - 1; r >= dest.start_row; --r) copyRow(r);
    } else {
      for (int r = dest.start_row; r < dest.end_row; ++r) copyRow(r);
    }
  }
  void scroll(VTermRect rect, int downward, int rightward);
  static int moveCells(VTermRect dest, VTermRect src, void* user) {
    static_cast<Screen*>(user)->move(dest, src);
    return 1;
  }
  static int eraseCellsOf(VTermRect rect, int selective, void* user) {
    static_cast<Screen*>(user)->erase(rect, selective != 0);
    return 1;
  }
  void resize(int newRows, int newColumns, VTermPos* delta, int cursorRow);
  void popLineInto(Row& row, const Row& line) const;
  bool rowIsBlank(int r) const {
    const Row& row = grid()[static_cast<size_t>(r)];
    return std::all_of(row.begin(), row.end(), [](const Cell& c) { return c.chars[0] == 0; });
  }
};

void TerminalEmulator::Screen::scroll(VTermRect rect, int downward, int rightward) {
  // What the engine asks outside the grid (a cursor restored from a larger
  // one once stood there) lands on the grid's part only.
  if (!clip(rect)) return;
  const int height = rect.end_row - rect.start_row;
  const bool wholeRows = rect.start_col == 0 && rect.end_col == columns && rightward == 0;
  if (!wholeRows || downward == 0 || std::abs(downward) >= height) {
    // Sideways, part of a row, or everything: cell by cell, as the engine's
    // own screen would.
    vterm_scroll_rect(rect, downward, rightward, &Screen::moveCells, &Screen::eraseCellsOf, this);
    return;
  }
  auto& g = grid();
  const auto first = g.begin() + rect.start_row;
  const auto last = g.begin() + rect.end_row;
  if (downward > 0) {
    if (rect.start_row == 0 && !altScreen) {
      for (int r = 0; r < downward; ++r) pushTopRow(g[static_cast<size_t>(r)]);
    }
    std::rotate(first, first + downward, last);
    for (auto row = last - downward; row != last; ++row) eraseCells(*row, 0, columns, false);
  } else {
    std::rotate(first, last + downward, last);
    for (auto row = first; row != first - downward; ++row) eraseCells(*row, 0, columns, false);
  }
}

// A line that comes back from the scrollback, laid on a grid of any width:
// a shorter line is padded with blanks of its last background, and a wide
// character that no longer fits in the last column comes back blank.
void TerminalEmulator::Screen::popLineInto(Row& row, const Row& line) const {
  const int stored = static_cast<int>(line.size());
  const auto widthAt = [&](int c) {
    return c + 1 < stored && line[static_cast<size_t>(c + 1)].chars[0] == kContinuation ? 2 : 1;
  };
  Cell pad;  // a blank of no colour but the line's last background
  pad.pen.fg = VTermColor{};
  if (stored > 0) pad.pen.bg = line.back().pen.bg;
  for (int c = 0; c < columns;) {
    Cell& to = row[static_cast<size_t>(c)];
    int width = 1;
    if (c < stored) {
      width = widthAt(c);
      const Cell& from = line[static_cast<size_t>(c)];
      if (c + width > columns) {
        to = pad;
        to.pen.bg = from.pen.bg;
        width = 1;
      } else {
        std::copy(std::begin(from.chars), std::end(from.chars), to.chars);
        const bool kept = to.pen.protectedCell;
        to.pen = from.pen;
        to.pen.protectedCell = kept;
        if (width == 2) row[static_cast<size_t>(c + 1)].chars[0] = kContinuation;
      }
    } else {
      to = pad;
    }
    // Stored as seen; the screen's own reversal applies on top again.
    to.pen.reverse ^= reverseScreen ? 1 : 0;
    c += width;
  }
}

void TerminalEmulator::Screen::resize(int newRows, int newColumns, VTermPos* delta, int cursorRow) {
  const int oldRows = rows;
  if (!altScreen && newRows < oldRows) {
    // Lines pushed off the top so the written ones below the cursor stay.
    int firstBlank = oldRows;
    while (firstBlank - 1 >= newRows && firstBlank - 1 != cursorRow && rowIsBlank(firstBlank - 1))
      --firstBlank;
    if (firstBlank > newRows) {
      scroll(VTermRect{0, oldRows, 0, columns}, firstBlank - newRows, 0);
      delta->row -= firstBlank - newRows;
    }
  }
  Cell fresh;
  fresh.pen = pen;
  for (auto* g : {&primary, &alternate}) {
    g->resize(static_cast<size_t>(newRows), Row(static_cast<size_t>(newColumns), fresh));
    for (Row& row : *g) row.resize(static_cast<size_t>(newColumns), fresh);
  }
  rows = newRows;
  columns = newColumns;
  if (newRows > oldRows && !altScreen) {
    for (int n = newRows - oldRows; n > 0 && !scrollback.empty(); --n) {
      scroll(VTermRect{0, rows, 0, columns}, -1, 0);
      popLineInto(primary.front(), scrollback.front());
      scrollback.pop_front();
      ++delta->row;
    }
  }
}

struct EmulatorCallbacks {
  static TerminalEmulator& self(void* user) { return *static_cast<TerminalEmulator*>(user); }
  static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
    auto& t = self(user);
    auto& s = *t.screen_;
    if (pos.row < 0 || pos.row >= s.rows || pos.col < 0 || pos.col >= s.columns) return 0;
    Row& row = s.grid()[static_cast<size_t>(pos.row)];
    Cell& cell = row[static_cast<size_t>(pos.col)];
    int i = 0;
    for (; i < VTERM_MAX_CHARS_PER_CELL && info->chars[i] != 0; ++i) cell.chars[i] = info->chars[i];
    if (i > 0) cell.pen = s.pen;
    if (i < VTERM_MAX_CHARS_PER_CELL) cell.chars[i] = 0;
    cell.pen.protectedCell = info->protected_cell;
    for (int c = pos.col + 1; c < pos.col + info->width && c < s.columns; ++c)
      row[static_cast<size_t>(c)].chars[0] = kContinuation;
    t.damageRow(pos.row);
    return 1;
  }
  static int movecursor(VTermPos pos, VTermPos old, int visible, void* user) {
    auto& t = self(user);
    t.cursorVisible_ = visible != 0;
    t.damageRow(old.row);
    t.damageRow(pos.row);
    return 1;
  }
  static int scrollrect(VTermRect rect, int downward, int rightward, void* user) {
    auto& t = self(user);
    t.screen_->scroll(rect, downward, rightward);
    t.damageRows(rect.start_row, rect.end_row - 1);
    return 1;
  }
  static int moverect(VTermRect dest, VTermRect src, void* user) {
    auto& t = self(user);
    t.screen_->move(dest, src);
    t.damageRows(dest.start_row, dest.end_row - 1);
    return 1;
  }
  static int erase(VTermRect rect, int selective, void* user) {
    auto& t = self(user);
    t.screen_->erase(rect, selective != 0);
    t.damageRows(rect.start_row, rect.end_row - 1);
    return 1;
  }
  static int setpenattr(VTermAttr attr, VTermValue* value, void* user) {
    Pen& pen = self(user).screen_->pen;
    switch (attr) {
      case VTERM_ATTR_BOLD:
        pen.bold = value->boolean != 0;
        break;
      case VTERM_ATTR_UNDERLINE:
        pen.underline = static_cast<unsigned>(value->number) & 3u;
        break;
      case VTERM_ATTR_ITALIC:
        pen.italic = value->boolean != 0;
        break;
      case VTERM_ATTR_BLINK:
        pen.blink = value->boolean != 0;
        break;
      case VTERM_ATTR_REVERSE:
        pen.reverse = value->boolean != 0;
        break;
      case VTERM_ATTR_STRIKE:
        pen.strike = value->boolean != 0;
        break;
      case VTERM_ATTR_FONT:
        pen.font = static_cast<unsigned>(value->number) & 15u;
        break;
      case VTERM_ATTR_FOREGROUND:
        pen.fg = value->color;
        break;
      case VTERM_ATTR_BACKGROUND:
        pen.bg = value->color;
        break;
      default:
        return 0;
    }
    return 1;
  }
  static int settermprop(VTermProp prop, VTermValue* value, void* user) {
    auto& t = self(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE:
        t.cursorVisible_ = value->boolean != 0;
        break;
      case VTERM_PROP_ALTSCREEN:
        // The engine erases the alternate screen after switching to it.
        t.screen_->altScreen = value->boolean != 0;
        t.damageRows(0, t.screen_->rows - 1);
        break;
      case VTERM_PROP_REVERSE:
        t.screen_->reverseScreen = value->boolean != 0;
        t.damageRows(0, t.screen_->rows - 1);
        break;
      default:
        break;  // the title and the others change nothing here
    }
    return 1;
  }
  static int bell(void*) { return 1; }
  static int resize(int rows, int cols, VTermPos* delta, void* user) {
    auto& t = self(user);
    VTermPos cursor;
    vterm_state_get_cursorpos(t.state_, &cursor);
    t.screen_->resize(rows, cols, delta, cursor.row);
    return 1;
  }
  static int setlineinfo(int row, const VTermLineInfo* info, const VTermLineInfo* old, void* user) {
    auto& t = self(user);
    auto& s = *t.screen_;
    if (row < 0 || row >= s.rows) return 1;
    if (info->doublewidth != old->doublewidth || info->doubleheight != old->doubleheight) {
      // A double-width line shows only the left half of its cells.
      if (info->doublewidth)
        s.eraseCells(s.grid()[static_cast<size_t>(row)], s.columns / 2, s.columns, false);
      t.damageRow(row);
    }
    return 1;
  }
};

namespace {
// A character the engine may draw two columns wide.
bool mayBeWide(char32_t code) {
  return (code >= 0x1100 && code <= 0x115f) || (code >= 0x231a && code <= 0x23ff) ||
         (code >= 0x25fd && code <= 0x27bf) || (code >= 0x2b1b && code <= 0x2b55) ||
         (code >= 0x2e80 && code <= 0xa4cf) || (code >= 0xac00 && code <= 0xd7a3) ||
         (code >= 0xf900 && code <= 0xfaff) || (code >= 0xfe10 && code <= 0xfe6f) ||
         (code >= 0xff00 && code <= 0xff60) || (code >= 0xffe0 && code <= 0xffe6) ||
         (code >= 0x1f000 && code <= 0x1faff) || code >= 0x20000;
}

const VTermStateCallbacks kStateCallbacks = {
    &EmulatorCallbacks::putglyph,   &EmulatorCallbacks::movecursor,  &EmulatorCallbacks::scrollrect,
    &EmulatorCallbacks::moverect,   &EmulatorCallbacks::erase,       nullptr,
    &EmulatorCallbacks::setpenattr, &EmulatorCallbacks::settermprop, &EmulatorCallbacks::bell,
    &EmulatorCallbacks::resize,     &EmulatorCallbacks::setlineinfo,
};
}  // namespace

std::pair<TerminalPos, TerminalPos> TerminalController::range() const {
  if (!selection_) return {};
  auto [a, b] = *selection_;
  if (before(b, a)) std::swap(a, b);
  return {a, b};
}

bool TerminalController::contains(TerminalPos pos) const {
  if (!hasSelection()) return false;
  const auto [start, end] = range();
  return !before(pos, start) && before(pos, end);
}

TerminalEmulator::TerminalEmulator(int columns, int rows, QObject* parent)
    : QObject(parent),
      screen_(std::make_unique<Screen>()),
      columns_(std::max(columns, kMinColumns)),
      rows_(std::max(rows, 1)) {
  vt_ = vterm_new(rows_, columns_);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &TerminalEmulator::outputCallback, this);
  state_ = vterm_obtain_state(vt_);
  screen_->rows = rows_;
  screen_->columns = columns_;
  screen_->primary.assign(static_cast<size_t>(rows_), Row(static_cast<size_t>(columns_)));
  screen_->alternate = screen_->primary;
  vterm_state_set_callbacks(state_, &kStateCallbacks, this);
  const VTermColor fg = rgbColor(palette::kForeground);
  const VTermColor bg = rgbColor(palette::kBackground);
  vterm_state_set_default_colors(state_, &fg, &bg);
  for (int i = 0; i < static_cast<int>(palette::kAnsi.size()); ++i) {
    const VTermColor color = rgbColor(palette::kAnsi[static_cast<size_t>(i)]);
    vterm_state_set_palette_color(state_, i, &color);
  }
  // After the colours, so blank cells take the palette's default ones.
  vterm_state_reset(state_, 1);
  damageFirst_ = damageLast_ = -1;
}

TerminalEmulator::~TerminalEmulator() { vterm_free(vt_); }

int TerminalEmulator::scrollbackSize() const {
  return static_cast<int>(screen_->scrollback.size());
}

QByteArray TerminalEmulator::limitCsiArguments(const QByteArray& bytes) {
  QByteArray kept;
  qsizetype copiedUpTo = 0;
  const auto replace = [&](qsizetype i, const char* with) {
    kept.append(bytes.constData() + copiedUpTo, i - copiedUpTo);
    kept.append(with);
    copiedUpTo = i + 1;
  };
  restoreEnds_.clear();
  const auto markRestore = [&](qsizetype i) {
    restoreEnds_.push_back(kept.size() + (i + 1 - copiedUpTo));
  };
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
  const qsizetype size = bytes.size();
  for (qsizetype i = 0; i < size; ++i) {
    if (escape_ == Escape::none) {
      // Text up to the next ESC, CAN or SUB: passed as it is.
      qsizetype end = i;
      while (end < size && data[end] != 0x1b && data[end] != 0x18 && data[end] != 0x1a) ++end;
      trackTextRun(data + i, end - i);
      if (end == size) break;
      i = end;
    }
    const auto c = data[i];
    // The engine skips NUL and DEL everywhere, and its UTF-8 decoding goes on
    // across controls and sequences: a character split by them still counts.
    if (c == 0x00 || c == 0x7f) continue;
    if (c == 0x1b) {
      escape_ = escape_ == Escape::string ? Escape::stringEscape : Escape::escape;
      continue;
    }
    if (c == 0x18 || c == 0x1a) {  // CAN, SUB: the sequence is cancelled
      escape_ = Escape::none;
      continue;
    }
    if (escape_ == Escape::string) {  // OSC or DCS: BEL or ST ends it
      if (c == 0x07) escape_ = Escape::none;
      continue;
    }
    if (escape_ == Escape::stringEscape) {
      if (c == '\\') {
        escape_ = Escape::none;
        continue;
      }
      escape_ = Escape::escape;  // another sequence ends the string
    }
    if (c < 0x20) continue;  // other controls run inside a sequence
    switch (escape_) {
      case Escape::escape:
      case Escape::escapeIntermediate:
        // After intermediates too, the engine starts a CSI, OSC or DCS; a byte
        // at or above DEL it ignores and keeps the escape open.
        if (c >= 0x7f) break;
        if (c <= 0x2f) {
          escape_ = Escape::escapeIntermediate;
        } else if (c == '[') {
          escape_ = Escape::csi;
          csiSeparators_ = 0;
          csiFirstArgument_ = 0;
          csiPlain_ = true;
        } else {
          if (c == '8' && escape_ == Escape::escape) markRestore(i);  // DECRC
          escape_ = c == ']' || c == 'P' ? Escape::string : Escape::none;
        }
        break;
      case Escape::csi:
        if (c == ';' || c == ':') {
          if (++csiSeparators_ >= kMaxCsiArguments) replace(i, "");
        } else if (c >= '0' && c <= '9') {
          if (csiSeparators_ == 0)
            csiFirstArgument_ = std::min(csiFirstArgument_ * 10 + (c - '0'), 99999);
        } else if (c >= 0x40 && c <= 0x7e) {
          escape_ = Escape::none;
          if (c == 'r' && csiPlain_)
            deepestTopMargin_ = std::max(deepestTopMargin_, csiFirstArgument_ - 1);
          if (c == 'b' && csiPlain_ && lastCharUnsafeToRepeat_) replace(i, "\x18");
          // A private mode switch may restore a saved cursor (1048, 1049).
          if ((c == 'h' || c == 'l') && !csiPlain_) markRestore(i);
        } else if (c <= 0x2f || (c >= 0x3c && c <= 0x3f)) {
          csiPlain_ = false;
        } else if (c >= 0x80) {  // the engine drops the sequence; what follows is text
          escape_ = Escape::none;
          trackText(c);
        }
        break;
      default:
        trackText(c);
        break;
    }
  }
  if (copiedUpTo == 0) return bytes;
  kept.append(bytes.constData() + copiedUpTo, bytes.size() - copiedUpTo);
  return kept;
}

// What a run of text leaves for a repeat. A printable ASCII character ends
// any UTF-8 sequence and has a width, so only what follows the run's last
// one is looked at byte by byte; the engine skips controls, NUL and DEL in
// text without ending its UTF-8 decoding.
void TerminalEmulator::trackTextRun(const unsigned char* text, qsizetype length) {
  qsizetype from = length;
  while (from > 0 && (text[from - 1] < 0x20 || text[from - 1] > 0x7e)) --from;
  if (from > 0) {
    utf8Left_ = 0;
    lastCharUnsafeToRepeat_ = false;
  }
  for (qsizetype i = from; i < length; ++i) {
    if (text[i] >= 0x80) trackText(text[i]);
  }
}

// The character the engine would repeat. Zero and double width are judged
// widely (marks, format and control characters, the Hangul medial and final
// letters, NUL; the East Asian wide and fullwidth blocks and the emoji
// planes): a repeat cancelled too often only drops characters, one let
// through would hang the engine or write past the row. Other bytes that do
// not decode leave the judgement as it was.
void TerminalEmulator::trackText(unsigned char c) {
  if (c < 0x80) {
    utf8Left_ = 0;
    if (c != 0x7f) lastCharUnsafeToRepeat_ = false;
    return;
  }
  if ((c & 0xc0) == 0x80) {
    // A stray continuation may end a character the engine still holds open
    // (its decoding survives text in another run): judged unsafe.
    if (utf8Left_ == 0) {
      lastCharUnsafeToRepeat_ = true;
      return;
    }
    utf8Code_ = (utf8Code_ << 6) | (c & 0x3f);
    if (--utf8Left_ > 0) return;
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    const char32_t code = utf8Code_;
    if (code < kLeast[utf8Length_] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return;
    switch (QChar::category(code)) {
      case QChar::Mark_NonSpacing:
      case QChar::Mark_SpacingCombining:
      case QChar::Mark_Enclosing:
      case QChar::Other_Format:
      case QChar::Other_Control:
        lastCharUnsafeToRepeat_ = true;
        return;
      default:
        lastCharUnsafeToRepeat_ =
            (code >= 0x1160 && code <= 0x11ff) || code == 0x200b || mayBeWide(code);
        return;
    }
  }
  utf8Left_ = (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : 0;
  utf8Length_ = utf8Left_ + 1;
  utf8Code_ = c & (0x3f >> utf8Left_);
}

void TerminalEmulator::write(const QByteArray& bytes) {
  if (bytes.isEmpty()) return;
  bytesWritten_ += bytes.size();
  const QByteArray input = limitCsiArguments(bytes);
  // A cursor saved on a larger grid comes back outside a shrunk one: each
  // restore is written on its own and the cursor bounded before the rest.
  qsizetype from = 0;
  for (const qsizetype end : restoreEnds_) {
    vterm_input_write(vt_, input.constData() + from, static_cast<size_t>(end - from));
    keepCursorInGrid(vt_, state_);
    from = end;
  }
  if (from < input.size())
    vterm_input_write(vt_, input.constData() + from, static_cast<size_t>(input.size() - from));
  // Answers to the shell's queries (device attributes and the like).
  emitOutput();
  scheduleFlush();
}

void TerminalEmulator::resize(int columns, int rows, int cellWidth, int cellHeight) {
  if (columns > 0) columns = std::max(columns, kMinColumns);
  if (columns == columns_ && rows == rows_ && cellWidth == cellWidth_ && cellHeight == cellHeight_)
    return;
  const bool gridChanged = columns != columns_ || rows != rows_;
  columns_ = columns;
  rows_ = rows;
  cellWidth_ = cellWidth;
  cellHeight_ = cellHeight;
  if (gridChanged && columns > 0 && rows > 0) {
    vterm_set_size(vt_, rows, columns);
    // Any sequence the peer left unfinished ends with the steps written.
    bool wrote = keepCursorInGrid(vt_, state_);
    if (rows <= deepestTopMargin_) {
      // The engine bounds a scroll region's bottom by a shorter grid but
      // not its top, and a region upside down makes it copy a negative
      // length on the next scroll. The region is reset (as a terminal does
      // on a resize) and the cursor put back where it stood.
      VTermPos pos;
      vterm_state_get_cursorpos(state_, &pos);
      const QByteArray reset = "\x1b[r\x1b[" +
                               QByteArray::number(std::clamp(pos.row, 0, rows - 1) + 1) + ";" +
                               QByteArray::number(std::clamp(pos.col, 0, columns - 1) + 1) + "H";
      vterm_input_write(vt_, reset.constData(), static_cast<size_t>(reset.size()));
      deepestTopMargin_ = 0;
      wrote = true;
    }
    if (wrote) {
      escape_ = Escape::none;
      utf8Left_ = 0;
    }
    damageRows(0, rows - 1);
    scheduleFlush();
  }
  if (onResize) onResize(columns, rows, cellWidth, cellHeight);
}

void TerminalEmulator::sendKey(Key key, Mods mods) {
  vterm_keyboard_key(vt_, vtermKey(key), modifier(mods));
  emitOutput();
}

void TerminalEmulator::sendChar(char32_t c, Mods mods) {
  vterm_keyboard_unichar(vt_, static_cast<uint32_t>(c), modifier(mods));
  emitOutput();
}

QString stripPasteEnd(QString text) {
  static const QString kEnd = QStringLiteral("\x1b[201~");
  // Removing one can join the pieces of another: repeat until none is left.
  while (text.contains(kEnd)) text.remove(kEnd);
  return text;
}

void TerminalEmulator::paste(const QString& text) {
  QString clean = stripPasteEnd(text);
  clean.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
  clean.replace(QLatin1Char('\n'), QLatin1Char('\r'));
  vterm_keyboard_start_paste(vt_);  // writes the bracket only in that mode
  pendingOutput_ += clean.toUtf8();
  vterm_keyboard_end_paste(vt_);
  emitOutput();
}

void TerminalEmulator::outputCallback(const char* s, size_t len, void* user) {
  static_cast<TerminalEmulator*>(user)->pendingOutput_.append(s, static_cast<qsizetype>(len));
}

void TerminalEmulator::emitOutput() {
  if (pendingOutput_.isEmpty()) return;
  const QString data = QString::fromUtf8(pendingOutput_);
  pendingOutput_.clear();
  if (onOutput) onOutput(data);
}

TerminalCell TerminalEmulator::cell(TerminalPos pos) const {
  const Row* row = nullptr;
  bool reverseScreen = false;
  if (pos.line >= 0) {
    if (pos.line < rows_ && pos.line < screen_->rows) {
      row = &screen_->grid()[static_cast<size_t>(pos.line)];
      reverseScreen = screen_->reverseScreen;
    }
  } else {
    const auto index = static_cast<size_t>(-static_cast<qint64>(pos.line) - 1);
    if (index < screen_->scrollback.size()) row = &screen_->scrollback[index];
  }
  TerminalCell out;
  if (!row || pos.column < 0 || pos.column >= static_cast<int>(row->size())) return out;
  const auto column = static_cast<size_t>(pos.column);
  const Cell& raw = (*row)[column];
  int n = 0;
  while (n < VTERM_MAX_CHARS_PER_CELL && raw.chars[n] != 0) ++n;
  if (n > 0 && raw.chars[0] != kContinuation) {
    out.text = QString::fromUcs4(reinterpret_cast<const char32_t*>(raw.chars), n);
  }
  out.width = column + 1 < row->size() && (*row)[column + 1].chars[0] == kContinuation ? 2 : 1;
  const bool reverse = raw.pen.reverse != reverseScreen;
  out.defaultBg = VTERM_COLOR_IS_DEFAULT_BG(&raw.pen.bg) && !reverse;
  VTermColor fg = raw.pen.fg;
  VTermColor bg = raw.pen.bg;
  vterm_state_convert_color_to_rgb(state_, &fg);
  vterm_state_convert_color_to_rgb(state_, &bg);
  out.fg = qRgb(fg.rgb.red, fg.rgb.green, fg.rgb.blue);
  out.bg = qRgb(bg.rgb.red, bg.rgb.green, bg.rgb.blue);
  if (reverse) std::swap(out.fg, out.bg);
  out.bold = raw.pen.bold;
  out.italic = raw.pen.italic;
  out.underline = raw.pen.underline != VTERM_UNDERLINE_OFF;
  out.strike = raw.pen.strike;
  return out;
}

TerminalPos TerminalEmulator::cursor() const {
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  return {pos.row, pos.col};
}

QString TerminalEmulator::text(TerminalPos start, TerminalPos end) const {
  QStringList lines;
  for (int line = start.line; line <= end.line; ++line) {
    const int from = line == start.line ? start.column : 0;
    const int to = line == end.line ? end.column : columns_;
    QString row;
    for (int c = from; c < to; ++c) {
      const TerminalCell cell = this->cell({line, c});
      if (cell.width == 0) continue;
      row += cell.text.isEmpty() ? QStringLiteral(" ") : cell.text;
    }
    while (row.endsWith(QLatin1Char(' '))) row.chop(1);
    lines.push_back(row);
  }
  return lines.join(QLatin1Char('\n'));
}

QString TerminalEmulator::selectionText(const TerminalController& controller) const {
  if (!controller.hasSelection()) return {};
  const auto [start, end] = controller.range();
  return text(start, end);
}

void TerminalEmulator::damageRows(int first, int last) {
  first = std::clamp(first, 0, rows_ - 1);
  last = std::clamp(last, 0, rows_ - 1);
  if (damageFirst_ < 0) {
    damageFirst_ = first;
    damageLast_ = last;
  } else {
    damageFirst_ = std::min(damageFirst_, first);
    damageLast_ = std::max(damageLast_, last);
  }
}

void TerminalEmulator::scheduleFlush() {
  if (flushScheduled_) return;
  flushScheduled_ = true;
  QMetaObject::invokeMethod(
      this, [this] { flushDamage(); }, Qt::QueuedConnection);
}

void TerminalEmulator::flushDamage() {
  flushScheduled_ = false;
  if (damageFirst_ < 0) return;
  const int first = damageFirst_;
  const int last = damageLast_;
  damageFirst_ = damageLast_ = -1;
  if (onDamage) onDamage(first, last);
}

std::optional<QString> rightClick(TerminalEmulator& terminal, TerminalController& controller,
                                  const QString& clipboard) {
  if (controller.hasSelection()) {
    QString copied = terminal.selectionText(controller);
    controller.clearSelection();
    return copied;
  }
  if (!clipboard.isEmpty()) terminal.paste(clipboard);
  return std::nullopt;
}

}  // namespace tellmora::terminal
