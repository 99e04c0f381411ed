// TerminalEmulator: the screen of one remote shell over libvterm, without a
// window. Output bytes of the shell go in (UTF-8, decoded across writes, so a
// sequence split between two writes is one character); what the user types
// or pastes comes out through onOutput, already encoded as a terminal sends
// it. Damage is merged and reported once per event-loop turn (onDamage, a
// range of screen rows); lines scrolled off the top are kept as scrollback.
//
// TerminalEngine is what the terminal model needs of it (tests use a fake).
//
// Contract: loop thread of its window only. The shell's title requests are
// ignored (they change no window title).
#pragma once

#include <QByteArray>
#include <QObject>
#include <QRgb>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct VTerm;
struct VTermState;

namespace tellmora::terminal {

class TerminalEngine {
 public:
  // Text typed or pasted, as the terminal sends it.
  using OutputCallback = std::function<void(const QString& data)>;
  // Columns, rows and the pixel size of one cell; only on real changes.
  using ResizeCallback = std::function<void(int columns, int rows, int cellWidth, int cellHeight)>;

  virtual ~TerminalEngine() = default;
  virtual void write(const QByteArray& bytes) = 0;
  void write(const QString& text) { write(text.toUtf8()); }
  virtual int columns() const = 0;
  virtual int rows() const = 0;

  OutputCallback onOutput;
  ResizeCallback onResize;
};

// The palette of the terminal view.
namespace palette {
inline constexpr QRgb kBackground = 0xFF1E1E1E;
inline constexpr double kBackgroundOpacity = 0.7;
inline constexpr QRgb kForeground = 0xFFCCCCCC;
inline constexpr QRgb kCursor = 0xAAAEAFAD;
inline constexpr QRgb kSelection = 0xAAAEAFAD;
inline constexpr std::array<QRgb, 16> kAnsi = {
    0xFF000000, 0xFFCD3131, 0xFF0DBC79, 0xFFE5E510, 0xFF2472C8, 0xFFBC3FBC, 0xFF11A8CD, 0xFFE5E5E5,
    0xFF666666, 0xFFF14C4C, 0xFF23D18B, 0xFFF5F543, 0xFF3B8EEA, 0xFFD670D6, 0xFF29B8DB, 0xFFFFFFFF};
inline constexpr QRgb kSearchHit = 0xFFFFFF2B;
inline constexpr QRgb kSearchHitCurrent = 0xFF31FF26;
inline constexpr QRgb kSearchHitText = 0xFF000000;
}  // namespace palette

struct TerminalCell {
  QString text;  // empty: blank
  int width = 1;
  QRgb fg = palette::kForeground;
  QRgb bg = palette::kBackground;
  bool defaultBg = true;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
};

// A position on the whole buffer: line 0 is the screen's top row, negative
// lines are scrollback (-1 the newest).
struct TerminalPos {
  int line = 0;
  int column = 0;
  friend bool operator==(const TerminalPos&, const TerminalPos&) = default;
};

// The selection of a view: anchor and extent, in either order.
class TerminalController {
 public:
  void select(TerminalPos anchor, TerminalPos extent) { selection_ = {anchor, extent}; }
  void clearSelection() { selection_.reset(); }
  bool hasSelection() const { return selection_ && !(selection_->first == selection_->second); }
  // Start and end (exclusive) in reading order.
  std::pair<TerminalPos, TerminalPos> range() const;
  bool contains(TerminalPos pos) const;

 private:
  std::optional<std::pair<TerminalPos, TerminalPos>> selection_;
};

struct TerminalMods {
  bool shift = false;
  bool alt = false;
  bool ctrl = false;
};

class TerminalEmulator : public QObject, public TerminalEngine {
  Q_OBJECT
 public:
  enum class Key {
    Enter,
    Tab,
    Backspace,
    Escape,
    Up,
    Down,
    Left,
    Right,
    Insert,
    Delete,
    Home,
    End,
    PageUp,
    PageDown,
    F1
  };
  using Mods = TerminalMods;
  // The damaged screen rows [first, last] of one turn.
  using DamageCallback = std::function<void(int firstRow, int lastRow)>;

  // The grid is never narrower: a wide character takes two columns, and the
  // engine fails on one that cannot fit.
  static constexpr int kMinColumns = 2;
  // Arguments of one control sequence the engine is given; a longer list
  // is cut (its last argument takes the digits of the rest).
  static constexpr int kMaxCsiArguments = 16;

  explicit TerminalEmulator(int columns = 80, int rows = 24, QObject* parent = nullptr);
  ~TerminalEmulator() override;
  TerminalEmulator(const TerminalEmulator&) = delete;
  TerminalEmulator& operator=(const TerminalEmulator&) = delete;

  using TerminalEngine::write;
  void write(const QByteArray& bytes) override;
  int columns() const override { return columns_; }
  int rows() const override { return rows_; }

  // A new size (at least kMinColumns wide); nothing (and no onResize) when
  // nothing changed.
  void resize(int columns, int rows, int cellWidth, int cellHeight);

  void sendKey(Key key, Mods mods = {});
  void sendChar(char32_t c, Mods mods = {});
  // Bracketed when the shell asked for it; the text cannot end the bracket.
  void paste(const QString& text);

  TerminalCell cell(TerminalPos pos) const;
  int scrollbackSize() const;
  TerminalPos cursor() const;
  bool cursorVisible() const { return cursorVisible_; }
  // The text of [start, end) in reading order, lines joined by "\n",
  // trailing blanks of a line dropped.
  QString text(TerminalPos start, TerminalPos end) const;
  QString selectionText(const TerminalController& controller) const;

  // Reports the damage of this turn now (also done at the end of the turn).
  void flushDamage();
  DamageCallback onDamage;
  // Bytes of the peer's output written so far (for tests and measurements).
  qint64 bytesWritten() const { return bytesWritten_; }

 private:
  void damageRows(int first, int last);
  void damageRow(int row) {
    if (damageFirst_ < 0 || row < damageFirst_ || row > damageLast_) damageRows(row, row);
  }
  void scheduleFlush();
  void emitOutput();
  static void outputCallback(const char* s, size_t len, void* user);
  friend struct EmulatorCallbacks;

  VTerm* vt_ = nullptr;
  VTermState* state_ = nullptr;
  // The cells of both screens, the pen and the scrollback: kept here over
  // the engine's state layer (its parser and state machine), so a scroll
  // moves rows and a line scrolled off moves into the scrollback whole.
  struct Screen;
  std::unique_ptr<Screen> screen_;
  int columns_;
  int rows_;
  int cellWidth_ = 0;
  int cellHeight_ = 0;
  bool cursorVisible_ = true;
  bool flushScheduled_ = false;
  int damageFirst_ = -1;
  int damageLast_ = -1;
  QByteArray pendingOutput_;
  qint64 bytesWritten_ = 0;
  // Where the output stands in a control sequence or string, across writes,
  // and what the engine must not be given: it overruns its argument list
  // past kMaxCsiArguments, so separators beyond that are dropped; and it
  // repeats the last character (CSI b) forever when that had no width (or
  // none was written yet), and writes a wide one past the row's end when the
  // cursor is in the last column, so a repeat of such a character is
  // cancelled.
  enum class Escape { none, escape, escapeIntermediate, csi, string, stringEscape };
  Escape escape_ = Escape::none;
  int csiSeparators_ = 0;
  int csiFirstArgument_ = 0;
  // The largest top row (0-based) a scroll region was given since a resize
  // last reset it; an over-estimate only resets a region once too often.
  int deepestTopMargin_ = 0;
  bool csiPlain_ = true;  // no private marker, no intermediate
  bool lastCharUnsafeToRepeat_ = true;
  char32_t utf8Code_ = 0;
  int utf8Left_ = 0;
  int utf8Length_ = 0;
  // Where in the filtered input a saved cursor may come back (after the
  // sequence), as limitCsiArguments last found them.
  std::vector<qsizetype> restoreEnds_;
  QByteArray limitCsiArguments(const QByteArray& bytes);
  void trackText(unsigned char c);
  void trackTextRun(const unsigned char* text, qsizetype length);
};

// What a right click does: copies the selection (returned, the selection
// cleared) or, without one, pastes `clipboard` into the terminal.
std::optional<QString> rightClick(TerminalEmulator& terminal, TerminalController& controller,
                                  const QString& clipboard);

// The pasted text without any ESC "[201~", however it is nested.
QString stripPasteEnd(QString text);

}  // namespace tellmora::terminal
