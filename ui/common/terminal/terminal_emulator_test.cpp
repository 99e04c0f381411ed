#include "common/terminal/terminal_emulator.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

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
