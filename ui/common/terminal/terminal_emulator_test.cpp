#include "common/terminal/terminal_emulator.h"

#include <QCoreApplication>

#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <deque>
#include <variant>
#include <vector>

namespace tellmora::terminal {
namespace {

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "terminal_emulator_test";
  static char* argv[] = {name, nullptr};
  static auto* instance = new QCoreApplication(argc, argv);
  return *instance;
}

class TerminalEmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    emulator.onOutput = [this](const QString& data) { sent.push_back(data); };
  }
  QString row(int line) { return emulator.text({line, 0}, {line, emulator.columns()}); }

  TerminalEmulator emulator{20, 4};
  QStringList sent;
};

// libvterm's own screen layer, set up as the emulator's screen is (palette,
// alternate screen, scrollback of 1000 lines that comes back when the grid
// grows, the cursor brought into a shrunk grid): what the user must see.
class ReferenceScreen {
 public:
  ReferenceScreen(int columns, int rows) : columns_(columns), rows_(rows) {
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(
        vt_, [](const char*, size_t, void*) {}, nullptr);
    state_ = vterm_obtain_state(vt_);
    screen_ = vterm_obtain_screen(vt_);
    static const VTermScreenCallbacks callbacks = {nullptr,
                                                   nullptr,
                                                   nullptr,
                                                   nullptr,
                                                   nullptr,
                                                   nullptr,
                                                   &ReferenceScreen::push,
                                                   &ReferenceScreen::pop};
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    vterm_screen_enable_altscreen(screen_, 1);
    const auto rgb = [](QRgb c) {
      VTermColor color;
      vterm_color_rgb(&color, static_cast<uint8_t>(qRed(c)), static_cast<uint8_t>(qGreen(c)),
                      static_cast<uint8_t>(qBlue(c)));
      return color;
    };
    const VTermColor fg = rgb(palette::kForeground);
    const VTermColor bg = rgb(palette::kBackground);
    vterm_state_set_default_colors(state_, &fg, &bg);
    for (int i = 0; i < 16; ++i) {
      const VTermColor color = rgb(palette::kAnsi[static_cast<size_t>(i)]);
      vterm_state_set_palette_color(state_, i, &color);
    }
    vterm_screen_reset(screen_, 1);
  }
  ~ReferenceScreen() { vterm_free(vt_); }
  ReferenceScreen(const ReferenceScreen&) = delete;
  ReferenceScreen& operator=(const ReferenceScreen&) = delete;

  void write(const QByteArray& bytes) {
    vterm_input_write(vt_, bytes.constData(), static_cast<size_t>(bytes.size()));
  }
  void resize(int columns, int rows) {
    columns = std::max(columns, TerminalEmulator::kMinColumns);
    if (columns == columns_ && rows == rows_) return;
    columns_ = columns;
    rows_ = rows;
    vterm_set_size(vt_, rows, columns);
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    if (pos.row < 0) write("\x1b[" + QByteArray::number(-pos.row) + "B");
  }
  int scrollbackSize() const { return static_cast<int>(scrollback_.size()); }
  TerminalPos cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    return {pos.row, pos.col};
  }
  // The cell as the emulator describes it: empty when out of the buffer.
  TerminalCell cell(TerminalPos pos) const {
    VTermScreenCell raw{};
    if (pos.line >= 0) {
      if (pos.line >= rows_ || pos.column < 0 || pos.column >= columns_ ||
          !vterm_screen_get_cell(screen_, VTermPos{pos.line, pos.column}, &raw))
        return {};
    } else {
      const auto index = static_cast<size_t>(-pos.line - 1);
      if (index >= scrollback_.size() || pos.column < 0 ||
          static_cast<size_t>(pos.column) >= scrollback_[index].size())
        return {};
      raw = scrollback_[index][static_cast<size_t>(pos.column)];
    }
    TerminalCell out;
    int n = 0;
    while (n < VTERM_MAX_CHARS_PER_CELL && raw.chars[n] != 0) ++n;
    if (n > 0 && raw.chars[0] != static_cast<uint32_t>(-1))
      out.text = QString::fromUcs4(reinterpret_cast<const char32_t*>(raw.chars), n);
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

 private:
  static int push(int cols, const VTermScreenCell* cells, void* user) {
    auto& self = *static_cast<ReferenceScreen*>(user);
    self.scrollback_.emplace_front(cells, cells + cols);
    if (self.scrollback_.size() > 1000) self.scrollback_.pop_back();
    return 1;
  }
  static int pop(int cols, VTermScreenCell* cells, void* user) {
    auto& self = *static_cast<ReferenceScreen*>(user);
    if (self.scrollback_.empty()) return 0;
    const auto& line = self.scrollback_.front();
    for (int c = 0; c < cols; ++c) {
      if (c < static_cast<int>(line.size())) {
        cells[c] = line[static_cast<size_t>(c)];
      } else {
        cells[c] = VTermScreenCell{};
        cells[c].width = 1;
        if (!line.empty()) cells[c].bg = line.back().bg;
      }
    }
    for (int c = 0; c < cols; ++c) {
      if (cells[c].width > 1 && c + cells[c].width > cols) {
        const VTermColor bg = cells[c].bg;
        cells[c] = VTermScreenCell{};
        cells[c].width = 1;
        cells[c].bg = bg;
      }
    }
    self.scrollback_.pop_front();
    return 1;
  }

  VTerm* vt_ = nullptr;
  VTermState* state_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int columns_;
  int rows_;
  std::deque<std::vector<VTermScreenCell>> scrollback_;
};

std::string describe(const TerminalCell& c) {
  return QStringLiteral("'%1' w%2 fg%3 bg%4%5%6%7%8%9")
      .arg(c.text)
      .arg(c.width)
      .arg(c.fg, 8, 16)
      .arg(c.bg, 8, 16)
      .arg(c.defaultBg ? QStringLiteral(" defaultBg") : QString())
      .arg(c.bold ? QStringLiteral(" bold") : QString())
      .arg(c.italic ? QStringLiteral(" italic") : QString())
      .arg(c.underline ? QStringLiteral(" underline") : QString())
      .arg(c.strike ? QStringLiteral(" strike") : QString())
      .toStdString();
}

struct Resize {
  int columns;
  int rows;
};
using Step = std::variant<QByteArray, Resize>;

// Every cell of the screen and the scrollback, the cursor and the
// scrollback's length, against libvterm's own screen after each step.
void expectSameAsLibvterm(const std::vector<Step>& steps, const std::string& name) {
  TerminalEmulator term(20, 6);
  ReferenceScreen reference(20, 6);
  for (size_t i = 0; i < steps.size(); ++i) {
    if (const auto* bytes = std::get_if<QByteArray>(&steps[i])) {
      term.write(*bytes);
      reference.write(*bytes);
    } else {
      const Resize size = std::get<Resize>(steps[i]);
      term.resize(size.columns, size.rows, 8, 16);
      reference.resize(size.columns, size.rows);
    }
    const std::string where = name + ", step " + std::to_string(i);
    ASSERT_EQ(term.scrollbackSize(), reference.scrollbackSize()) << where;
    ASSERT_EQ(term.cursor(), reference.cursor()) << where;
    int mismatches = 0;
    for (int line = -term.scrollbackSize(); line < term.rows(); ++line) {
      for (int column = 0; column < term.columns() + 1; ++column) {
        const std::string got = describe(term.cell({line, column}));
        const std::string want = describe(reference.cell({line, column}));
        if (got != want && ++mismatches <= 3) {
          ADD_FAILURE() << where << ", line " << line << " column " << column << ": " << got
                        << " instead of " << want;
        }
      }
    }
    if (mismatches > 0) {
      std::string written;
      for (size_t j = 0; j <= i; ++j) {
        if (const auto* bytes = std::get_if<QByteArray>(&steps[j])) {
          for (const char b : *bytes) {
            const auto u = static_cast<unsigned char>(b);
            written += u >= 0x20 && u < 0x7f ? std::string(1, b)
                                             : "\\x" + QByteArray(1, b).toHex().toStdString();
          }
        } else {
          const Resize size = std::get<Resize>(steps[j]);
          written +=
              " <resize " + std::to_string(size.columns) + "x" + std::to_string(size.rows) + "> ";
        }
        written += " | ";
      }
      ADD_FAILURE() << where << " after " << written;
      return;
    }
  }
}

TEST(TerminalScreenTest, ShowsWhatLibvtermsOwnScreenShows) {
  const QByteArray lines = [] {
    QByteArray out;
    for (int i = 0; i < 30; ++i)
      out += "\x1b[3" + QByteArray::number(i % 8) + "mline " + QByteArray::number(i) + "\r\n";
    return out;
  }();
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases{
      {"pen attributes",
       {QByteArray("\x1b[31mr\x1b[1;32mg\x1b[38;5;208mo\x1b[48;5;17mb\x1b[38;2;1;2;3mt"
                   "\x1b[48;2;9;8;7mu\x1b[7mv\x1b[27;4mw\x1b[24;3mx\x1b[23;9my\x1b[29;22mz"
                   "\x1b[39mA\x1b[49mB\x1b[0mC\x1b[91;102mD\x1b[5;10mE")}},
      {"wide and combining characters",
       {QByteArray("\xe6\x97\xa5\xe6\x9c\xac e\xcc\x81 a\xcc\x81\xcc\x82\xcc\x83\xcc\x84\xcc\x85"
                   "\xcc\x86 \xf0\x9f\x98\x80|"),
        QByteArray("\x1b[2;1H\xe5\xad\x97\x1b[2;1Ha\x1b[2;4H\xe5\xad\x97\x1b[2;5Hb"),
        QByteArray("\x1b[3;19H\xe5\xad\x97x\x1b[4;20H\xe5\xad\x97")}},
      {"erase with the current background",
       {QByteArray("abcdefghij\x1b[44m\x1b[1;4H\x1b[K\r\n0123456789\x1b[2;5H\x1b[41m\x1b[1K"
                   "\r\n\r\nxyz\x1b[2K\x1b[45m\x1b[2X\x1b[0m\x1b[46m\x1b[J"),
        QByteArray("\x1b[1;1H\x1b[43m\x1b[2J\x1b[0mq\x1b[42m\x1b[1J")}},
      {"scrolling into the scrollback", {lines, QByteArray("\x1b[41mred tail\r\n\n\n")}},
      {"scroll regions and line moves",
       {lines, QByteArray("\x1b[2;4r\x1b[4;1H\n\n\x1b[44m\n\x1b[2;1H\x1bM\x1bM\x1b[r"),
        QByteArray("\x1b[3;1H\x1b[2L\x1b[1M\x1b[2S\x1b[1T\x1b[3;5r\x1b[3;1H\x1b[S\x1b[r"),
        QByteArray("\x1b[30S\x1b[1;1Habcdef\x1b[1;2H\x1b[2@\x1b[1;1H\x1b[3P"),
        QByteArray("\x1b[?69h\x1b[3;10s\x1b[1;1H\x1b[3;6r\n\n\n\n\n\n\x1b[s\x1b[?69l\x1b[r")}},
      {"the alternate screen",
       {lines, QByteArray("\x1b[?1049h\x1b[44malt\r\n\n\n\n\n\n\n\nend\x1b[?1049l"),
        QByteArray("\x1b[?47hsecond\x1b[?47l\x1b[?1047hthird\x1b[?1047l"),
        QByteArray("\x1b[?1049h"), Resize{10, 3}, QByteArray("small"), Resize{30, 9},
        QByteArray("big\x1b[?1049l")}},
      {"a reversed screen",
       {QByteArray("\x1b[?5hone\x1b[7mtwo\x1b[0m\r\n"), lines, QByteArray("\x1b[?5lthree")}},
      {"selective erase",
       {QByteArray("ab\x1b[1\"qcd\x1b[0\"qef\r\ngh\x1b[1\"qij\x1b[2\"qkl\x1b[?2J"),
        QByteArray("\x1b[1\"qmn\x1b[0\"qop\x1b[1;1H\x1b[?2K")}},
      {"double-width lines",
       {QByteArray("abcdefghijklmnopqrst\x1b#6\r\nuvw\x1b#3\r\nxyz\x1b#4\x1b#5")}},
      {"tabs, wrapping and insert mode",
       {QByteArray("a\tb\tc\r\nxxxxxxxxxxxxxxxxxxxxyy\bz\x1b[4h\r\nabc\x1b[1;2HI\x1b[4l"),
        QByteArray("\x1b[?7lxxxxxxxxxxxxxxxxxxxxxxxxxx\x1b[?7h")}},
      {"resets and cursor visibility",
       {lines,
        QByteArray("\x1b[31m\x1b[?25l\x1b"
                   "c"),
        QByteArray("\x1b[44mx\x1b[!py\x1b[?25h")}},
      {"a grid that shrinks and grows",
       {lines, Resize{12, 3}, Resize{12, 10}, Resize{30, 20}, Resize{5, 2},
        QByteArray("\x1b[44m\xe5\xad\x97\xe5\xad\x97\xe5\xad\x97"), Resize{2, 8}, Resize{40, 40},
        QByteArray("\x1b[1;1Hab\x1b[5;1Hcd"), Resize{40, 4}, Resize{3, 40}}},
      {"a shrink below the cursor",
       {QByteArray("\x1b[6;1Hlast\x1b[2;3H"), Resize{20, 2}, QByteArray("x\x1b[K")}},
  };
  for (const auto& c : cases) expectSameAsLibvterm(c.steps, c.name);
}

// Random output from a vocabulary of what shells and full-screen programs
// send, with random resizes in between.
TEST(TerminalScreenTest, RandomOutputShowsWhatLibvtermsOwnScreenShows) {
  static const char* const kVocabulary[] = {
      "a",
      "word ",
      "\r\n",
      "\n",
      "\r",
      "\t",
      "\b",
      "\x1b[31m",
      "\x1b[1;44m",
      "\x1b[0m",
      "\x1b[7m",
      "\x1b[38;5;99m",
      "\x1b[48;2;5;6;7m",
      "\x1b[4m",
      "\x1b[K",
      "\x1b[1K",
      "\x1b[2K",
      "\x1b[J",
      "\x1b[1J",
      "\x1b[2J",
      "\x1b[H",
      "\x1b[3;7H",
      "\x1b[20;30H",
      "\x1b[A",
      "\x1b[5C",
      "\x1b[2L",
      "\x1b[M",
      "\x1b[3@",
      "\x1b[2P",
      "\x1b[4X",
      "\x1b[S",
      "\x1b[2T",
      "\x1b[2;5r",
      "\x1b[r",
      "\x1bM",
      "\x1b"
      "D",
      "\x1b[?1049h",
      "\x1b[?1049l",
      "\x1b[?5h",
      "\x1b[?5l",
      "\x1b[?25l",
      "\x1b[?25h",
      "\x1b[4h",
      "\x1b[4l",
      "\x1b[1\"q",
      "\x1b[0\"q",
      "\x1b[?2K",
      "\x1b#6",
      "\x1b[?7l",
      "\x1b[?7h",
      "\xe5\xad\x97",
      "\xf0\x9f\x98\x80",
      "e\xcc\x81",
      "caf\xc3\xa9",
      "\x1b"
      "7",
      "\x1b"
      "8",
      "\x1b[?6h",
      "\x1b[?6l",
      "\x1b[1;40r",
  };
  constexpr int kWords = sizeof(kVocabulary) / sizeof(kVocabulary[0]);
  unsigned n = 12345;
  const auto next = [&n] {
    n = n * 1103515245u + 12345u;
    return (n >> 8) & 0xffffff;
  };
  const auto size = [&next] {
    return Resize{static_cast<int>(1 + next() % 40), static_cast<int>(1 + next() % 12)};
  };
  // Resizes only before and after the output: libvterm's own screen writes
  // outside its grid when a cursor saved on a larger one is restored.
  for (int round = 0; round < 100; ++round) {
    std::vector<Step> steps{size()};
    for (int s = 0; s < 10; ++s) {
      QByteArray bytes;
      const int words = static_cast<int>(next() % 60);
      for (int w = 0; w < words; ++w) bytes += kVocabulary[next() % kWords];
      steps.emplace_back(bytes);
    }
    steps.emplace_back(size());
    steps.emplace_back(size());
    expectSameAsLibvterm(steps, "round " + std::to_string(round));
  }
}

TEST_F(TerminalEmulatorTest, KeysAreEncodedAsATerminalSendsThem) {
  emulator.sendKey(TerminalEmulator::Key::Enter);
  emulator.sendKey(TerminalEmulator::Key::Up);
  emulator.sendChar(U'a');
  emulator.sendChar(U'c', {.ctrl = true});
  EXPECT_EQ(sent, (QStringList{QStringLiteral("\r"), QStringLiteral("\x1b[A"), QStringLiteral("a"),
                               QStringLiteral("\x03")}));
  // Application cursor mode, as full-screen programs ask for it.
  emulator.write(QByteArray("\x1b[?1h"));
  sent.clear();
  emulator.sendKey(TerminalEmulator::Key::Up);
  EXPECT_EQ(sent, QStringList{QStringLiteral("\x1bOA")});
}

TEST_F(TerminalEmulatorTest, PasteIsBracketedOnlyWhenAskedAndCannotEndTheBracket) {
  emulator.paste(QStringLiteral("ls\n"));
  emulator.write(QByteArray("\x1b[?2004h"));
  emulator.paste(QStringLiteral("a\x1b[201~b"));
  emulator.paste(QStringLiteral("x\x1b[20\x1b[201~1~y"));
  EXPECT_EQ(sent, (QStringList{QStringLiteral("ls\r"), QStringLiteral("\x1b[200~ab\x1b[201~"),
                               QStringLiteral("\x1b[200~xy\x1b[201~")}));
  EXPECT_EQ(stripPasteEnd(QStringLiteral("\x1b[2\x1b[2\x1b[201~01~01~")), QString());
}

TEST_F(TerminalEmulatorTest, Utf8SplitAcrossWritesIsOneCharacter) {
  const QByteArray euro("\xe2\x82\xac");
  emulator.write(euro.left(1));
  emulator.write(euro.mid(1));
  emulator.write(QByteArray("x\xff"));
  EXPECT_EQ(row(0), QStringLiteral("€x\uFFFD"));
}

TEST_F(TerminalEmulatorTest, CellsCarryThePaletteAndAttributes) {
  emulator.write(QByteArray("\x1b[41mR\x1b[0m\x1b[1;32mG\x1b[0m\x1b[38;2;1;2;3mT\x1b[7mV"));
  const TerminalCell red = emulator.cell({0, 0});
  EXPECT_EQ(red.bg, 0xFFCD3131u);
  EXPECT_FALSE(red.defaultBg);
  EXPECT_EQ(red.fg, palette::kForeground);
  const TerminalCell green = emulator.cell({0, 1});
  EXPECT_EQ(green.fg, 0xFF0DBC79u);
  EXPECT_TRUE(green.bold);
  EXPECT_TRUE(green.defaultBg);
  EXPECT_EQ(emulator.cell({0, 2}).fg, qRgb(1, 2, 3));
  EXPECT_EQ(emulator.cell({0, 3}).bg, qRgb(1, 2, 3));  // reversed
  EXPECT_EQ(emulator.cell({0, 4}).bg, palette::kBackground);
  EXPECT_EQ(emulator.cursor(), (TerminalPos{0, 4}));
}

TEST_F(TerminalEmulatorTest, ScrolledLinesAreKeptAndComeBackWhenTheScreenGrows) {
  emulator.write(QByteArray("one\r\ntwo\r\nthree\r\nfour\r\nfive"));
  ASSERT_EQ(emulator.scrollbackSize(), 1);
  EXPECT_EQ(row(-1), QStringLiteral("one"));
  EXPECT_EQ(row(0), QStringLiteral("two"));
  emulator.resize(20, 5, 8, 16);
  EXPECT_EQ(emulator.scrollbackSize(), 0);
  EXPECT_EQ(row(0), QStringLiteral("one"));
  EXPECT_EQ(row(4), QStringLiteral("five"));
}

// Past the limit the oldest lines go and the kept ones stay in order.
TEST_F(TerminalEmulatorTest, ScrollbackKeepsTheNewestThousandLines) {
  const int rows = emulator.rows();
  const int total = 1100 + rows;
  for (int i = 0; i < total; ++i) emulator.write(QStringLiteral("line %1\r\n").arg(i).toUtf8());
  ASSERT_EQ(emulator.scrollbackSize(), 1000);
  // The screen holds the last rows - 1 lines and the empty line after them.
  const int newestKept = total - rows;
  EXPECT_EQ(row(-1), QStringLiteral("line %1").arg(newestKept));
  EXPECT_EQ(row(-1000), QStringLiteral("line %1").arg(newestKept - 999));
  EXPECT_EQ(row(-500), QStringLiteral("line %1").arg(newestKept - 499));
}

TEST_F(TerminalEmulatorTest, ResizeIsReportedOnRealChangesOnly) {
  std::vector<std::array<int, 4>> sizes;
  emulator.onResize = [&](int c, int r, int w, int h) { sizes.push_back({c, r, w, h}); };
  emulator.resize(30, 10, 8, 16);
  emulator.resize(30, 10, 8, 16);
  emulator.resize(30, 10, 8, 17);
  EXPECT_EQ(sizes, (std::vector<std::array<int, 4>>{{30, 10, 8, 16}, {30, 10, 8, 17}}));
  EXPECT_EQ(emulator.columns(), 30);
  EXPECT_EQ(emulator.rows(), 10);
}

// A peer's wide characters on a grid squeezed to one column once crashed the
// engine: the grid keeps two columns, and the output stays readable.
TEST_F(TerminalEmulatorTest, WideCharactersOnTheNarrowestGrid) {
  struct Case {
    int columns;
    int rows;
    QByteArray output;
  };
  const std::vector<Case> cases{
      {1, 1, "\xe4\xb8\x96"},
      {1, 3, "ab\xe4\xb8\x96\r\n\xf0\x9f\x98\x80x"},
      {1, 1,
       QByteArray(40, '\0') + "\x05\x03ma\xc3\xb1"
                              "ana \xe4\xb8\x96\xe7\x95\x8c"},
  };
  for (const auto& c : cases) {
    TerminalEmulator narrow(c.columns, c.rows);
    narrow.write(c.output);
    EXPECT_EQ(narrow.columns(), TerminalEmulator::kMinColumns);
    narrow.resize(80, 24, 8, 16);
    narrow.resize(c.columns, c.rows, 8, 16);
    narrow.write(c.output);
    EXPECT_GE(narrow.columns(), TerminalEmulator::kMinColumns) << c.output.toHex().toStdString();
    EXPECT_FALSE(narrow.text({-narrow.scrollbackSize(), 0}, {narrow.rows() - 1, narrow.columns()})
                     .isEmpty());
  }
}

// Lines scrolled off carry their wide characters; one that no longer fits in
// the last column of a narrower grid once crashed the engine when the line
// came back. It comes back as a blank cell, the rest of the line as it was.
TEST_F(TerminalEmulatorTest, ScrolledWideCharactersComeBackIntoANarrowerGrid) {
  struct Case {
    QByteArray output;
    int columns;
    QString firstLine;
  };
  const std::vector<Case> cases{
      {"line\xbd\xe5\xad\x97\n\n\n", 6, QStringLiteral("line\uFFFD")},
      {"abcd\xe5\xad\x97\r\n\r\n\r\n", 5, QStringLiteral("abcd")},
      {"ab\xe5\xad\x97\xe5\xad\x97\r\n\r\n\r\n", 5, QStringLiteral("ab\u5b57")},
  };
  for (const auto& c : cases) {
    TerminalEmulator term(80, 24);
    term.write(c.output);
    term.resize(c.columns, 3, 8, 16);
    term.resize(c.columns, 30, 8, 16);
    EXPECT_EQ(term.scrollbackSize(), 0) << c.output.toStdString();
    EXPECT_EQ(term.text({0, 0}, {0, c.columns}), c.firstLine) << c.output.toStdString();
  }
}

// A shorter grid keeps the written lines below the cursor and pushes lines
// off the top for them; a cursor nearer the top than that once ended above
// the grid and the next erase crashed the engine. The cursor lands on the top
// row, the kept lines stay below it, and output after the resize shows.
TEST_F(TerminalEmulatorTest, ACursorNearTheTopStaysInAShrunkGrid) {
  struct Case {
    QByteArray before;
    int columns;
    int rows;
    QByteArray after;
    QString screen;  // after "x" is written at the cursor
  };
  const std::vector<Case> cases{
      {"\nc\x1b[H", 2, 1, "\x1b[K", QStringLiteral("x")},
      {"\n\n\nc\x1b[H", 5, 2, "\x1b[K\x1b[2K\x1b[J", QStringLiteral("x\n")},
      {"\x1b[24;1Hlast\x1b[3;4H", 20, 10, "", QStringLiteral("   x\n\n\n\n\n\n\n\n\nlast")},
      {"\x1b[24;1Hlast\x1b[H", 20, 3, "\x1b[1K\x1b[M", QStringLiteral("x\nlast\n")},
      {"\x1b[2;20r\x1b[?6h\x1b[19;1Hlast\x1b[H", 20, 2, "\x1b[J", QStringLiteral("\nx")},
  };
  for (const auto& c : cases) {
    TerminalEmulator term(80, 24);
    term.write(c.before);
    term.resize(c.columns, c.rows, 8, 16);
    const TerminalPos cursor = term.cursor();
    EXPECT_GE(cursor.line, 0) << c.before.toStdString();
    EXPECT_LT(cursor.line, c.rows) << c.before.toStdString();
    term.write(c.after);
    term.write(QByteArray("x"));
    EXPECT_EQ(term.text({0, 0}, {c.rows - 1, c.columns}), c.screen) << c.before.toStdString();
  }
}

// A cursor saved on a larger grid and restored on a shrunk one stood
// outside the grid; libvterm's own screen then wrote past its cells. Nothing
// lands outside, and once the cursor is moved home the output shows there.
TEST_F(TerminalEmulatorTest, ACursorRestoredOutsideAShrunkGridWritesNothingOutside) {
  const std::vector<QByteArray> restores{
      "\x1b"
      "8xyz\x1b[K\x1b[2L\x1b[M\x1b[3@\x1b[P\x1b[2X\x1b[J\x1b[1J\n\n\x1bM\x1b[S\x1b[T",
      "\x1b[?1049lxyz\x1b[2;5r\r\n\r\n\x1b[r\x1b[?1049h\x1b[?1049l\xe5\xad\x97"
      "e\xcc\x81",
      "\x1b"
      "8\x1b[?69h\x1b[2;4s\x1b[4h\x1b[2Lab\x1b[?69l\x1b[4l\x1b#6\x1b#3\x1b[1\"q\x1b[?2J",
  };
  for (const QByteArray& restore : restores) {
    TerminalEmulator term(40, 20);
    term.write(
        QByteArray("\x1b[18;30H\x1b"
                   "7\x1b[?1049h"));
    term.resize(10, 3, 8, 16);
    term.write(restore);
    term.write(QByteArray("\x1b[Hseen"));
    EXPECT_EQ(term.text({0, 0}, {0, 10}), QStringLiteral("seen")) << restore.toStdString();
    EXPECT_EQ(term.cursor(), (TerminalPos{0, 4})) << restore.toStdString();
  }
}

// A saved cursor restored after a shrink lands on the grid's nearest edge
// at once: left outside, the engine reads and writes its line table past the
// end (silently, in a build without a sanitizer).
TEST_F(TerminalEmulatorTest, ACursorSavedOnALargerGridIsRestoredOnTheShrunkOnesEdge) {
  const struct {
    const char* save;
    const char* restore;
  } cases[] = {
      {"\x1b"
       "7",
       "\x1b"
       "8"},
      {"\x1b[?1048h", "\x1b[?1048l"},
      {"\x1b[?1049h", "\x1b[?1049l"},
  };
  for (const auto& c : cases) {
    TerminalEmulator term(40, 20);
    term.write(QByteArray("\x1b[18;30H") + c.save);
    term.resize(10, 3, 8, 16);
    term.write(QByteArray(c.restore) + "x");
    EXPECT_EQ(term.text({2, 0}, {2, 10}), QStringLiteral("x").rightJustified(10)) << c.restore;
    EXPECT_EQ(term.cursor().line, 2) << c.restore;
  }
}

// A scroll region whose top lies below a shrunk grid once made the engine
// copy a negative length on the next scroll. The region is reset when the
// grid shrinks past it; the cursor stays where it was and output shows.
TEST_F(TerminalEmulatorTest, AScrollRegionBelowAShrunkGridIsReset) {
  struct Case {
    QByteArray region;
    int rows;
  };
  const std::vector<Case> cases{
      {"\x1b[5;10r", 3},   {"\x1b[5;10r\x1b[?6h", 1}, {"\x1b[20r", 2},
      {"\x1b[5:1;10r", 4}, {"\x1b[9;12r\x1b[r", 3},   {"\x1b[", 2},
  };
  for (const auto& c : cases) {
    TerminalEmulator term(20, 24);
    term.write(c.region);
    if (c.region == "\x1b[") term.write(QByteArray("7;9r"));  // split across writes
    term.write(QByteArray("\x1b[?6l\x1b[1;3H"));
    term.resize(20, c.rows, 8, 16);
    EXPECT_EQ(term.cursor(), (TerminalPos{0, 2})) << c.region.toStdString();
    term.write(QByteArray("ab\n\n\n\x1bM\x1bM\x1b[L\x1b[M\x1b[S\x1b[T\x1b[Hseen"));
    EXPECT_EQ(term.text({0, 0}, {0, 20}), QStringLiteral("seen")) << c.region.toStdString();
  }
}

// A control sequence with more arguments than the engine holds once wrote
// past its argument list; the arguments beyond are dropped, split writes
// and controls inside the sequence included, and what follows still shows.
TEST_F(TerminalEmulatorTest, OverlongControlSequencesAreCut) {
  const QByteArray many(40, ';');
  struct Case {
    std::vector<QByteArray> writes;
  };
  const std::vector<Case> cases{
      {{"\x1b[" + many}},
      {{"\x1b[" + many + "31mok"}},
      {{"\x1b[", many, many + "m", "ok"}},
      {{"\x1b[1:2:3" + QByteArray(40, ':') + "mok"}},
      {{"\x1b\n[" + many + "Hok"}},
      {{"\x1b[?" + many + "\r" + many + "hok"}},
      {{"\x9b" + many + "ok"}},
  };
  for (const auto& c : cases) {
    TerminalEmulator term(20, 4);
    for (const QByteArray& bytes : c.writes) term.write(bytes);
    term.write(QByteArray("m\r\nend"));
    EXPECT_TRUE(term.text({0, 0}, {3, 20}).contains(QStringLiteral("end")))
        << c.writes.front().toStdString();
  }
  // Short lists pass untouched.
  emulator.write(QByteArray("\x1b[1;31;4mred\x1b[0m"));
  EXPECT_EQ(row(0), QStringLiteral("red"));
  EXPECT_TRUE(emulator.cell({0, 0}).bold);
  EXPECT_TRUE(emulator.cell({0, 0}).underline);
}

// A repeat of the last character (CSI b) once hung the engine when that
// character had no width or none was written yet: such a repeat is
// cancelled, wherever the sequence and the character around it are split,
// and what follows still shows. A repeat of a real character repeats it.
TEST_F(TerminalEmulatorTest, RepeatsOfNothingAreCancelled) {
  struct Case {
    std::vector<QByteArray> writes;
    QString firstRow;  // after "end" is written
  };
  const std::vector<Case> cases{
      {{"\x1b[b"}, QStringLiteral("end")},
      {{"\x1b[1;31b1mred"}, QStringLiteral("1mredend")},
      {{"\x1b[", "4", "b"}, QStringLiteral("end")},
      {{"\x1b]0;title\x07\x1b[3b"}, QStringLiteral("end")},
      {{"\x1bPq#0\x1b", "\\\x1b[3b"}, QStringLiteral("end")},
      {{"\x1b(B\x1b[3b"}, QStringLiteral("end")},
      {{"\x1b"
        "c\x1b[2b"},
       QStringLiteral("end")},
      {{"a\r\n\xcc\x81\x1b[2b"}, QStringLiteral("a")},
      {{"a\r\n\xe2\x80", "\x8b\x1b[2b"}, QStringLiteral("a")},
      // A byte the engine ignores inside an escape leaves it open: "I" ends it.
      {{"a\r\n\xcc\x81\x1b", "\xfa", "I\x1b[2b"}, QStringLiteral("a")},
      {{"a\r\n\xcc\x81\x1b(\x80"
        "B\x1b[2b"},
       QStringLiteral("a")},
      // After intermediates, "[", "]" and "P" still start a CSI, OSC or DCS.
      {{"\x1b,]0\x07\x1b[b"}, QStringLiteral("end")},
      {{"\x1b)[0b"}, QStringLiteral("end")},
      {{"a\x1b(P0\x1b\\\x1b[2b"}, QStringLiteral("aaaend")},
      // A byte no sequence holds ends the CSI: the mark after it is text.
      {{"X\r\n\x1b[\x81\xcc\x81\x1b[b"}, QStringLiteral("X")},
      // A mark split by NUL, DEL or a control is still a mark.
      {{QByteArray("a\r\n\xcc\0\x81\x1b[b", 9)}, QStringLiteral("a")},
      {{"a\r\n\xcc\x7f\x81\x1b[b"}, QStringLiteral("a")},
      {{"a\r\n\xcc\x07\x81\x1b[b"}, QStringLiteral("a")},
      // The engine keeps a started character open across text of another run.
      {{"\xcc\x1b[Ka\r\n\x81\x1b[b"}, QStringLiteral("a")},
      // A wide character repeated from the last column would not fit.
      {{"\xf0\x9f\x98\x80\x1b[20G\x1b[b\r"}, QStringLiteral("end")},
      {{"\xe4\xb8\x96\x1b[20G\x1b[", "b\r"}, QStringLiteral("end")},
      {{"\xe2\x94\x80\x1b[2b"}, QStringLiteral("\u2500\u2500\u2500end")},
      {{"a\x1b[3b"}, QStringLiteral("aaaaend")},
      {{"a\x1b]0;t\x07\x1b(B\x1b[", "2b"}, QStringLiteral("aaaend")},
      {{"a\x1b[?3b"}, QStringLiteral("aend")},
  };
  for (const auto& c : cases) {
    TerminalEmulator term(20, 4);
    for (const QByteArray& bytes : c.writes) term.write(bytes);
    term.write(QByteArray("end"));
    EXPECT_EQ(term.text({0, 0}, {0, 20}), c.firstRow) << c.writes.front().toStdString();
    EXPECT_TRUE(term.text({0, 0}, {3, 20}).contains(QStringLiteral("end")))
        << c.writes.front().toStdString();
  }
}

// Text is looked at in runs up to the next escape; what decides a repeat is
// still the last character written, however the run and its UTF-8 sequences
// are split (libvterm shows a sequence split there as two bad characters;
// the judgement goes by the code point the bytes make).
TEST_F(TerminalEmulatorTest, RepeatsFollowTheLastCharacterOfTheText) {
  struct Case {
    std::vector<QByteArray> writes;
    QString firstRow;  // after "end" is written
  };
  const std::vector<Case> cases{
      {{"\xcc\x81"
        "a\x1b[2b"},
       QStringLiteral("aaaend")},
      {{"a\xcc", "\x81\x1b[2b"}, QStringLiteral("a\ufffd\ufffdend")},
      {{"x\x7f\x07\x1b[b"}, QStringLiteral("xxend")},
      {{"ab\xc3", "\xa9\x1b[b"}, QStringLiteral("ab\ufffd\ufffd\ufffdend")},
      {{"ab\xe2\x80\x8b", "\x1b[b"}, QStringLiteral("ab\u200bend")},
  };
  for (const auto& c : cases) {
    TerminalEmulator term(20, 4);
    for (const QByteArray& bytes : c.writes) term.write(bytes);
    term.write(QByteArray("end"));
    EXPECT_EQ(term.text({0, 0}, {0, 20}), c.firstRow) << c.writes.back().toStdString();
  }
}

TEST_F(TerminalEmulatorTest, DamageOfATurnIsMergedIntoOneReport) {
  std::vector<std::pair<int, int>> damage;
  emulator.onDamage = [&](int first, int last) { damage.emplace_back(first, last); };
  emulator.write(QByteArray("\x1b[2;1Ha"));
  emulator.write(QByteArray("\x1b[3;1Hb"));
  EXPECT_TRUE(damage.empty());
  QCoreApplication::processEvents();
  ASSERT_EQ(damage.size(), 1u);
  EXPECT_LE(damage[0].first, 1);
  EXPECT_EQ(damage[0].second, 2);
  QCoreApplication::processEvents();
  EXPECT_EQ(damage.size(), 1u);
}

TEST_F(TerminalEmulatorTest, SelectionTextAndRightClick) {
  emulator.write(QByteArray("hello world\r\nsecond"));
  TerminalController controller;
  controller.select({1, 3}, {0, 6});  // backwards
  EXPECT_EQ(emulator.selectionText(controller), QStringLiteral("world\nsec"));
  EXPECT_TRUE(controller.contains({0, 6}));
  EXPECT_FALSE(controller.contains({1, 3}));

  EXPECT_EQ(rightClick(emulator, controller, QStringLiteral("ignored")),
            QStringLiteral("world\nsec"));
  EXPECT_FALSE(controller.hasSelection());
  EXPECT_TRUE(sent.isEmpty());
  EXPECT_EQ(rightClick(emulator, controller, QStringLiteral("pwd")), std::nullopt);
  EXPECT_EQ(sent, QStringList{QStringLiteral("pwd")});
}

TEST_F(TerminalEmulatorTest, TitleRequestsAndQueriesAreHandledQuietly) {
  emulator.write(QByteArray("\x1b]0;new title\x07"));
  EXPECT_TRUE(sent.isEmpty());
  emulator.write(QByteArray("\x1b[c"));  // device attributes: answered to the shell
  ASSERT_EQ(sent.size(), 1);
  EXPECT_TRUE(sent[0].startsWith(QStringLiteral("\x1b[?")));
}

}  // namespace
}  // namespace tellmora::terminal
