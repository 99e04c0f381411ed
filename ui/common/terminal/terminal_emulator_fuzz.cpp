// libFuzzer target: a peer's raw terminal output through the emulator. The
// input is chunks split at 0xFF bytes (a byte UTF-8 never holds): a chunk
// starting "\xFE" followed by two bytes resizes the grid (1..80 columns,
// 1..40 rows) and one starting "\xFD" types the rest as keys and text; any
// other chunk is written as output. After each input the whole buffer,
// scrollback included, is read back as a view would. Nothing may crash or
// trip a sanitizer.
#include "common/terminal/terminal_emulator.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

using tellmora::terminal::TerminalEmulator;
using tellmora::terminal::TerminalPos;

namespace {

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "terminal_emulator_fuzz";
  static char* argv[] = {name, nullptr};
  static auto* instance = [] {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return new QCoreApplication(argc, argv);
  }();
  return *instance;
}

void readBack(TerminalEmulator& term) {
  const TerminalPos top{-term.scrollbackSize(), 0};
  const TerminalPos end{term.rows() - 1, term.columns()};
  (void)term.text(top, end);
  for (int line = top.line; line < term.rows(); ++line) {
    for (int column = 0; column < term.columns(); ++column) (void)term.cell({line, column});
  }
  (void)term.cursor();
  // Positions outside the buffer, as a stale selection holds them.
  (void)term.cell({-term.scrollbackSize() - 3, term.columns() + 2});
  (void)term.cell({term.rows() + 1, -1});
  (void)term.text(end, top);
  (void)term.text({top.line - 5, -3}, {term.rows() + 5, term.columns() + 9});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)app();
  TerminalEmulator term(80, 24);
  qint64 answered = 0;
  term.onOutput = [&answered](const QString& text) { answered += text.size(); };
  term.resize(80, 24, 8, 16);
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  for (const QByteArray& chunk : input.split('\xff')) {
    if (chunk.size() >= 3 && chunk[0] == '\xfe') {
      term.resize(1 + static_cast<std::uint8_t>(chunk[1]) % 80,
                  1 + static_cast<std::uint8_t>(chunk[2]) % 40, 8, 16);
      term.write(chunk.mid(3));
    } else if (chunk.startsWith('\xfd')) {
      for (const char c : chunk.mid(1)) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 15) {
          term.sendKey(static_cast<TerminalEmulator::Key>(byte));
        } else {
          term.sendChar(static_cast<char32_t>(byte));
        }
      }
      term.paste(QString::fromUtf8(chunk.mid(1)));
    } else {
      term.write(chunk);
    }
  }
  readBack(term);
  // Damage and resize reports run on the next turn.
  QCoreApplication::processEvents();
  term.flushDamage();
  return 0;
}
