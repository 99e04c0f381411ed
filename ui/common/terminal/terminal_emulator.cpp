#include "common/terminal/terminal_emulator.h"

#include <QMetaObject>

#include <vterm.h>

#include <algorithm>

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

// A shorter grid pushes lines off the top so the written lines below the
// cursor stay, and moves the cursor up by as many lines: above the top row
// when it stood nearer the top than that. The engine then erases and writes
// outside its grid. Every control sequence ends with the cursor bounded to
// the grid, so a cursor-down by the overshoot puts it on the top row. Any
// sequence the peer left unfinished ends here; true when one was written.
bool bringCursorIntoGrid(VTerm* vt, VTermState* state) {
  VTermPos pos;
  vterm_state_get_cursorpos(state, &pos);
  if (pos.row >= 0) return false;
  const QByteArray down = "\x1b[" + QByteArray::number(-pos.row) + "B";
  vterm_input_write(vt, down.constData(), static_cast<size_t>(down.size()));
  return true;
}

}  // namespace

struct TerminalEmulator::StoredLine {
  std::vector<VTermScreenCell> cells;
};

struct EmulatorCallbacks {
  static TerminalEmulator& self(void* user) { return *static_cast<TerminalEmulator*>(user); }
  static int damage(VTermRect rect, void* user) {
    self(user).damageRows(rect.start_row, rect.end_row - 1);
    return 1;
  }
  static int moverect(VTermRect dest, VTermRect, void* user) {
    self(user).damageRows(dest.start_row, dest.end_row - 1);
    return 1;
  }
  static int movecursor(VTermPos pos, VTermPos old, int visible, void* user) {
    auto& t = self(user);
    t.cursorVisible_ = visible != 0;
    t.damageRows(old.row, old.row);
    t.damageRows(pos.row, pos.row);
    return 1;
  }
  static int settermprop(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) self(user).cursorVisible_ = value->boolean != 0;
    return 1;  // the title and the others change nothing here
  }
  static int bell(void*) { return 1; }
  static int resize(int, int, void*) { return 1; }
  static int pushline(int cols, const VTermScreenCell* cells, void* user) {
    auto& t = self(user);
    // Full: the oldest line's storage takes the new one (no allocation per
    // line scrolled off while output streams).
    std::unique_ptr<TerminalEmulator::StoredLine> line;
    if (t.scrollback_.size() >= kScrollbackLines) {
      line = std::move(t.scrollback_.back());
      t.scrollback_.pop_back();
    } else {
      line = std::make_unique<TerminalEmulator::StoredLine>();
    }
    line->cells.assign(cells, cells + cols);
    t.scrollback_.push_front(std::move(line));
    return 1;
  }
  static int popline(int cols, VTermScreenCell* cells, void* user) {
    auto& t = self(user);
    if (t.scrollback_.empty()) return 0;
    const auto& line = t.scrollback_.front()->cells;
    for (int c = 0; c < cols; ++c) {
      if (c < static_cast<int>(line.size())) {
        cells[c] = line[static_cast<size_t>(c)];
      } else {
        cells[c] = VTermScreenCell{};
        cells[c].width = 1;
        if (!line.empty()) cells[c].bg = line.back().bg;
      }
    }
    // A wide character stored in a wider grid may not fit in the last
    // column: the engine would write its second half past the row.
    for (int c = 0; c < cols; ++c) {
      if (cells[c].width > 1 && c + cells[c].width > cols) {
        const VTermColor bg = cells[c].bg;
        cells[c] = VTermScreenCell{};
        cells[c].width = 1;
        cells[c].bg = bg;
      }
    }
    t.scrollback_.pop_front();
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

const VTermScreenCallbacks kScreenCallbacks = {
    &EmulatorCallbacks::damage,      &EmulatorCallbacks::moverect, &EmulatorCallbacks::movecursor,
    &EmulatorCallbacks::settermprop, &EmulatorCallbacks::bell,     &EmulatorCallbacks::resize,
    &EmulatorCallbacks::pushline,    &EmulatorCallbacks::popline,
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
    : QObject(parent), columns_(std::max(columns, kMinColumns)), rows_(std::max(rows, 1)) {
  vt_ = vterm_new(rows_, columns_);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &TerminalEmulator::outputCallback, this);
  state_ = vterm_obtain_state(vt_);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_SCROLL);
  vterm_screen_enable_altscreen(screen_, 1);
  const VTermColor fg = rgbColor(palette::kForeground);
  const VTermColor bg = rgbColor(palette::kBackground);
  vterm_state_set_default_colors(state_, &fg, &bg);
  for (int i = 0; i < static_cast<int>(palette::kAnsi.size()); ++i) {
    const VTermColor color = rgbColor(palette::kAnsi[static_cast<size_t>(i)]);
    vterm_state_set_palette_color(state_, i, &color);
  }
  // After the colours, so blank cells take the palette's default ones.
  vterm_screen_reset(screen_, 1);
  vterm_screen_flush_damage(screen_);
  damageFirst_ = damageLast_ = -1;
}

TerminalEmulator::~TerminalEmulator() { vterm_free(vt_); }

QByteArray TerminalEmulator::limitCsiArguments(const QByteArray& bytes) {
  QByteArray kept;
  qsizetype copiedUpTo = 0;
  const auto replace = [&](qsizetype i, const char* with) {
    kept.append(bytes.constData() + copiedUpTo, i - copiedUpTo);
    kept.append(with);
    copiedUpTo = i + 1;
  };
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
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
          csiPlain_ = true;
        } else {
          escape_ = c == ']' || c == 'P' ? Escape::string : Escape::none;
        }
        break;
      case Escape::csi:
        if (c == ';' || c == ':') {
          if (++csiSeparators_ >= kMaxCsiArguments) replace(i, "");
        } else if (c >= 0x40 && c <= 0x7e) {
          escape_ = Escape::none;
          if (c == 'b' && csiPlain_ && lastCharUnsafeToRepeat_) replace(i, "\x18");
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
  if (!input.isEmpty())
    vterm_input_write(vt_, input.constData(), static_cast<size_t>(input.size()));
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
    if (bringCursorIntoGrid(vt_, state_)) {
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
  VTermScreenCell raw{};
  bool have = false;
  if (pos.line >= 0) {
    if (pos.line < rows_ && pos.column >= 0 && pos.column < columns_) {
      have = vterm_screen_get_cell(screen_, VTermPos{pos.line, pos.column}, &raw) != 0;
    }
  } else {
    const auto index = static_cast<size_t>(-pos.line - 1);
    if (index < scrollback_.size()) {
      const auto& cells = scrollback_[index]->cells;
      if (pos.column >= 0 && static_cast<size_t>(pos.column) < cells.size()) {
        raw = cells[static_cast<size_t>(pos.column)];
        have = true;
      }
    }
  }
  TerminalCell out;
  if (!have) return out;
  int n = 0;
  while (n < VTERM_MAX_CHARS_PER_CELL && raw.chars[n] != 0) ++n;
  if (n > 0 && raw.chars[0] != static_cast<uint32_t>(-1)) {
    out.text = QString::fromUcs4(reinterpret_cast<const char32_t*>(raw.chars), n);
  }
  out.width = raw.width;
  out.defaultBg = VTERM_COLOR_IS_DEFAULT_BG(&raw.bg) && !raw.attrs.reverse;
  VTermColor fg = raw.fg;
  VTermColor bg = raw.bg;
  vterm_screen_convert_color_to_rgb(screen_, &fg);
  vterm_screen_convert_color_to_rgb(screen_, &bg);
  out.fg = qRgb(fg.rgb.red, fg.rgb.green, fg.rgb.blue);
  out.bg = qRgb(bg.rgb.red, bg.rgb.green, bg.rgb.blue);
  if (raw.attrs.reverse) std::swap(out.fg, out.bg);
  out.bold = raw.attrs.bold;
  out.italic = raw.attrs.italic;
  out.underline = raw.attrs.underline != VTERM_UNDERLINE_OFF;
  out.strike = raw.attrs.strike;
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
  vterm_screen_flush_damage(screen_);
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
