/*
 * Checks the text cleaning by running tables of UTF-16 input and expected output through
 * displayLine and displayText, then checks eliding against real font metrics. The table tests
 * create no application object, since cleaning only looks at characters; the width test builds one
 * because it measures a font.
 */
#include "common/plain_text.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QGuiApplication>

namespace tellmora::common {
namespace {

// Both strings end at their first null, so a row cannot hold U+0000 as input.
struct Row {
  const char16_t* raw;
  const char16_t* shown;
};

// A tab vanishes here because displayLine passes a null tab character, while displayText turns it
// into a blank. CR LF gives one mark, but the two LFs in the third break row give two.
TEST(PlainTextTest, DisplayLineNeutralisesDirectionControlsAndMarksLineBreaks) {
  const Row rows[] = {
      {u"alice@lab-pc", u"alice@lab-pc"},
      {u"<b>x</b>", u"<b>x</b>"},  // markup is text, never rendered
      {u"report\u202Etxt.exe", u"reporttxt.exe"},
      {u"a\u202Ab\u202Bc\u202Cd\u202De\u2066f\u2067g\u2068h\u2069i", u"abcdefghi"},
      {u"two\nlines", u"two\u23CElines"},
      {u"crlf\r\nonce", u"crlf\u23CEonce"},
      {u"cr\rlf\n\nu\u2028p\u2029", u"cr\u23CElf\u23CE\u23CEu\u23CEp\u23CE"},
      {u"tab\tbell\a", u"tabbell"},
      {u"\x01\x02\u202E\x7F", u""},
      {u"", u""},
      {u"\u05E9\u05DC\u05D5\u05DD", u"\u05E9\u05DC\u05D5\u05DD"},  // right-to-left letters stay
  };
  for (const Row& row : rows) {
    EXPECT_EQ(displayLine(QStringView(row.raw)), QString::fromUtf16(row.shown))
        << QString::fromUtf16(row.raw).toStdString();
  }
}

TEST(PlainTextTest, DisplayTextKeepsLineBreaksAndDropsDirectionControls) {
  const Row rows[] = {
      {u"<b>HTTP 500</b>", u"<b>HTTP 500</b>"},
      {u"Failed\u202E: gnp.exe", u"Failed: gnp.exe"},
      {u"one\r\ntwo\rthree\u2028four", u"one\ntwo\nthree\nfour"},
      {u"a\tb\a\x01", u"a b"},
      {u"\u2066\u2069\x02", u""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(displayText(QStringView(row.raw)), QString::fromUtf16(row.shown))
        << QString::fromUtf16(row.raw).toStdString();
  }
}

TEST(PlainTextTest, LongNamesElideWithinTheirWidth) {
  int argc = 1;
  char name[] = "plain_text_test";
  char* argv[] = {name, nullptr};
  // QGuiApplication keeps a reference to argc and uses argv, so both are locals declared before it
  // and outlive it.
  QGuiApplication app(argc, argv);
  const QFontMetrics metrics{QFont()};
  const QString longName(10000, u'W');
  const QString shown = displayLine(longName, metrics, 100);
  EXPECT_LE(metrics.horizontalAdvance(shown), 100);
  EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
  EXPECT_EQ(displayLine(u"short", metrics, 100), QStringLiteral("short"));
  // Width 0 skips the eliding only; the direction control is still dropped.
  EXPECT_EQ(displayLine(u"no\u202Ewidth", metrics, 0), QStringLiteral("nowidth"));
}

}  // namespace
}  // namespace tellmora::common
