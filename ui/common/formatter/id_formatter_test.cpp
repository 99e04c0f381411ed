/*
 * Checks ID grouping, its inverse and the regrouping of a field during typing. Tables pair inputs
 * with exact results, and each failure prints the input that caused it. The controller test also
 * counts change signals, and the last test covers an edit that leaves the text alone.
 */
#include "common/formatter/id_formatter.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace tellmora::common {
namespace {

TEST(FormatID, GroupsDigitsInThreesFromTheEnd) {
  // A sign counts as a character of the first group, so "-1234" splits as 2 + 3. Text with a
  // letter keeps the spaces it came with, and a bare relay mark has no digits to group, so it is
  // returned as it is.
  const std::pair<const char*, const char*> cases[] = {
      {"123", "123"},
      {"1234", "1 234"},
      {"1234567", "1 234 567"},
      {"12345678", "12 345 678"},
      {"123456789", "123 456 789"},
      {"12 34 5678", "12 345 678"},
      {"123456789/r", "123 456 789/r"},
      {"123456789\\r", "123 456 789\\r"},
      {"12/r", "12/r"},
      {"-1234", "-1 234"},
      {"abc 12", "abc 12"},
      {"12a 345", "12a 345"},
      {"/r", "/r"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(formatID(QString::fromUtf8(input)), QString::fromUtf8(expected)) << input;
  }
}

TEST(FormatID, TrimAndControllerGiveThePlainDigits) {
  EXPECT_EQ(trimID(QStringLiteral("123 456 789")), QStringLiteral("123456789"));
  IDTextEditingController controller;
  QSignalSpy changed(&controller, &ObservableNotifier::changed);
  controller.setId(QStringLiteral("123456789"));
  EXPECT_EQ(controller.text(), QStringLiteral("123 456 789"));
  EXPECT_EQ(controller.id(), QStringLiteral("123456789"));
  // "123 456789" is regrouped to the text already held, so the count stays at the one signal from
  // the first call.
  controller.setId(QStringLiteral("123 456789"));  // same shown text: no change
  EXPECT_EQ(changed.count(), 1);
}

TextEditValue at(const char* text, int caret) {
  TextEditValue value;
  value.text = QString::fromUtf8(text);
  value.selectionBase = value.selectionExtent = caret;
  return value;
}

TEST(IDTextInputFormatter, RegroupsAndKeepsTheCaretFromTheEnd) {
  struct Case {
    const char *oldText, *newText;
    int newCaret;
    const char* text;
    int caret;
  } cases[] = {
      {"123", "1234", 4, "1 234", 5},           // a fourth digit typed at the end
      {"", "123456789", 9, "123 456 789", 11},  // nine digits pasted
      {"1 2", "1    2", 1, "12", 0},            // caret clamped into the text
      {"12 345", "12 3456", 7, "123 456", 7},
      {"ab", "ab c", 4, "ab c", 4},  // letters: spaces stay
      {"1 234", "", 0, "", 0},
  };
  // The old caret is passed as 0 throughout because the formatter reads only the old text, never
  // the old selection.
  for (const auto& c : cases) {
    const TextEditValue out =
        IDTextInputFormatter::formatEditUpdate(at(c.oldText, 0), at(c.newText, c.newCaret));
    EXPECT_EQ(out.text, QString::fromUtf8(c.text)) << c.newText;
    EXPECT_EQ(out.selectionBase, c.caret) << c.newText;
    EXPECT_EQ(out.selectionExtent, c.caret) << c.newText;
  }
}

TEST(IDTextInputFormatter, OnlyTheSelectionMovedKeepsTheValue) {
  TextEditValue moved = at("1 234", 2);
  // A composing range is set so that the whole-value comparison would notice if it were lost on
  // the unchanged-text path.
  moved.composingStart = 1;
  moved.composingEnd = 2;
  EXPECT_EQ(IDTextInputFormatter::formatEditUpdate(at("1 234", 5), moved), moved);
}

}  // namespace
}  // namespace tellmora::common
