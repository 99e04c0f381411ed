// The small helpers: pure ones as tables, core-backed ones over the stand-in.
#include "common/helpers.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "common/testing/core_window_fixture.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <stdexcept>

namespace tellmora::common {
namespace {

using bridge::testing::ManualClock;
using bridge::testing::pumpPending;
using testing::CoreWindowTest;
using namespace std::chrono_literals;

QString q(const char* text) { return QString::fromUtf8(text); }

TEST(Helpers, ReadableFileSize) {
  // The rows sit on both sides of each unit's threshold, and the last shows that nothing larger
  // than GB is used.
  const std::pair<double, const char*> rows[] = {
      {0, "0.00 B"},
      {1023, "1023.00 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},
      {1073741823, "1024.00 MB"},
      {1073741824, "1.00 GB"},
      {5e12, "4656.61 GB"},
  };
  for (const auto& [size, text] : rows) EXPECT_EQ(readableFileSize(size), q(text)) << size;
}

TEST(Helpers, FormatDurationToTime) {
  EXPECT_EQ(formatDurationToTime(0s), q("00:00:00"));
  EXPECT_EQ(formatDurationToTime(3725s), q("01:02:05"));
  // The fraction is cut off, not rounded: 999 ms more does not reach the next second.
  EXPECT_EQ(formatDurationToTime(3725999ms), q("01:02:05"));
  EXPECT_EQ(formatDurationToTime(100h), q("100:00:00"));
  EXPECT_EQ(formatDurationToTime(25h + 59min + 59s), q("25:59:59"));
}

TEST(Helpers, Str2colorHashesIntoAColourWithGreenAtMost127) {
  EXPECT_EQ(str2color(q("abc")).rgba(), 0xFF017862u);
  // Only the top byte differs from the row above, because alpha takes no part in the hash.
  EXPECT_EQ(str2color(q("abc"), 0x80).rgba(), 0x80017862u);
  EXPECT_EQ(str2color(QString()).rgba(), 0xFF000000u);
  // Long enough to wrap the 64-bit hash; bit 15 (0xdd -> 0x5d) is cleared.
  EXPECT_EQ(str2color(q("The quick brown fox jumps over the lazy dog")).rgba(), 0xFFAC5D53u);
}

TEST(Helpers, Str2color2NamedColoursThenTheTableByUnitSum) {
  constexpr QRgb red = 0xFFF44336, green = 0xFF4CAF50, blue = 0xFF6DB9F6, yellow = 0xFFFFEB3B;
  const QList<QRgb> allTwelve{red,        green,      blue,       0xFFFF9800,
                              0xFF9C27B0, 0xFF9E9E9E, 0xFF00BCD4, 0xFFCDDC39,
                              0xFF009688, 0xFFF48FB1, 0xFF3F51B5, 0xFF795548};
  struct Row {
    const char* name;
    QList<QRgb> used;
    QRgb expected;
  };
  // The rows with a used list walk through the fallback for "a": its own colour green, then red as
  // the first free entry, then blue once red and green are taken, and green again when all twelve
  // are.
  const Row rows[] = {
      {"Red", {}, red},
      {"red", {}, red},
      {"RED", {red}, red},  // a named colour ignores the used list
      {"Yellow", {}, yellow},
      {"pink", {}, 0xFFF48FB1},
      {"grey", {}, 0xFF9E9E9E},
      {"a", {}, green},  // 97 % 12 == 1
      {"a", {green}, red},
      {"a", {red, green}, blue},
      {"a", allTwelve, green},
      {"A", {}, 0xFF9E9E9E},  // 65 % 12 == 5: grey
      {"", {}, red},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(str2color2(q(row.name), row.used).rgba(), row.expected) << row.name;
  }
}

TEST(Helpers, SvgColorPaintsTheShapeInOneColour) {
  EXPECT_FALSE(svgColor(std::nullopt).has_value());
  // One pixel each of no, full and half coverage, in colours that differ from the filter's, so any
  // trace of the original would show.
  QImage icon(3, 1, QImage::Format_ARGB32);
  icon.setPixel(0, 0, 0x00000000);
  icon.setPixel(1, 0, 0xFFFF0000);
  icon.setPixel(2, 0, 0x8000FF00);
  const auto filter = svgColor(QColor(0, 0, 255));
  ASSERT_TRUE(filter.has_value());
  // The filter returns premultiplied pixels; converting back makes them comparable with plain ARGB
  // values.
  const QImage painted = filter->apply(icon).convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(painted.pixel(0, 0), 0x00000000u);
  EXPECT_EQ(painted.pixel(1, 0), 0xFF0000FFu);
  EXPECT_EQ(qAlpha(painted.pixel(2, 0)), 0x80);
  EXPECT_EQ(qBlue(painted.pixel(2, 0)), 255);
  EXPECT_EQ(qRed(painted.pixel(2, 0)) + qGreen(painted.pixel(2, 0)), 0);
}

TEST(Helpers, MatchPeer) {
  const PeerSearchFields peer{q("123456789"), q("Office-Mac"), q("Alice"), q("Front Desk"),
                              q("printer room")};
  struct Row {
    const char* search;
    PeerTabIndex tab;
    bool expected;
  };
  // "printer" occurs only in the note, so its rows isolate the rule that the note counts in the
  // address-book and group tabs alone.
  const Row rows[] = {
      {"", PeerTabIndex::recent, true},
      {"", PeerTabIndex::group, true},
      {"4567", PeerTabIndex::fav, true},
      {"office", PeerTabIndex::lan, true},
      {"alice", PeerTabIndex::recent, true},
      {"front", PeerTabIndex::recent, true},
      // The search text is not lower-cased.
      {"Office", PeerTabIndex::recent, false},
      {"printer", PeerTabIndex::recent, false},
      {"printer", PeerTabIndex::fav, false},
      {"printer", PeerTabIndex::ab, true},
      {"printer", PeerTabIndex::group, true},
      {"bob", PeerTabIndex::ab, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(matchPeer(q(row.search), peer, row.tab), row.expected)
        << row.search << " in tab " << static_cast<int>(row.tab);
  }
}

TEST(Helpers, IsPointInRectIncludesAllEdges) {
  const QRectF rect(10, 20, 30, 40);  // right 40, bottom 60
  // Two opposite corners lie exactly on the edges and count as inside; each point outside misses
  // by a fraction on a single side.
  const std::pair<QPointF, bool> rows[] = {
      {{10, 20}, true},     {{40, 60}, true},    {{25, 30}, true},    {{9.99, 30}, false},
      {{40.01, 30}, false}, {{25, 19.9}, false}, {{25, 60.1}, false},
  };
  for (const auto& [point, expected] : rows)
    EXPECT_EQ(isPointInRect(point, rect), expected) << point.x() << "," << point.y();
}

TEST(Helpers, TextHelpers) {
  // The accented row is written as UTF-8 bytes and shows that upper-casing is not limited to
  // ASCII. "aBC" shows that the remaining letters are left alone.
  const std::pair<const char*, const char*> capitalised[] = {
      {"", ""},
      {"abc", "Abc"},
      {"aBC", "ABC"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\x89t\xc3\xa9"},
      {"1a", "1a"}};
  for (const auto& [text, expected] : capitalised)
    EXPECT_EQ(toCapitalized(q(text)), q(expected)) << text;

  EXPECT_EQ(toShortString(u"ThemeMode.dark"), q("dark"));
  EXPECT_EQ(toShortString(u"a.b.c"), q("c"));
  EXPECT_EQ(toShortString(u"plain"), q("plain"));
}

TEST(Helpers, ScrollStyleTextsAndParsing) {
  // Each name must survive the trip to text and back, and the short form must equal the name. This
  // loop only checks the functions against one another, so the literal after it pins one actual
  // spelling.
  for (const auto style :
       {ScrollStyle::scrollbar, ScrollStyle::scrollauto, ScrollStyle::scrolledge}) {
    EXPECT_EQ(scrollStyleFromString(scrollStyleName(style)), style);
    EXPECT_EQ(scrollStyleText(style), q("ScrollStyle.") + scrollStyleName(style));
    EXPECT_EQ(toShortString(style), scrollStyleName(style));
  }
  EXPECT_EQ(scrollStyleName(ScrollStyle::scrolledge), q("scrolledge"));
  // Matching is exact: an empty text, a capital letter, the long form with its prefix and a
  // trailing space are all refused.
  for (const char* bad : {"", "Scrollbar", "ScrollStyle.scrollbar", "scrollauto "}) {
    try {
      scrollStyleFromString(q(bad));
      // Reached only when the call above did not throw.
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("Unknown ScrollStyle string value: '") + bad + "'");
    }
  }
}

TEST(Helpers, DecodeHttpResponseReplacesMalformedSequences) {
  EXPECT_EQ(decode_http_response(QByteArray("caf\xc3\xa9")), q("caf\xc3\xa9"));
  // Holds two bytes that can never occur in UTF-8 and, at the end, a lead byte whose continuation
  // is missing.
  const QString decoded = decode_http_response(QByteArray("ok \xff\xfe end \xc3"));
  EXPECT_TRUE(decoded.startsWith(q("ok "))) << decoded.toStdString();
  EXPECT_TRUE(decoded.contains(q(" end "))) << decoded.toStdString();
  // A lower bound, so the test does not fix how many replacements the two adjacent bad bytes
  // produce. The readable text around them must survive either way.
  EXPECT_GE(decoded.count(QChar(0xFFFD)), 2);
  EXPECT_TRUE(decoded.endsWith(QChar(0xFFFD)));
}

TEST(Helpers, PeriodicImmediateRunsOnTheNextTurnThenEveryPeriod) {
  bridge::testing::testApp();
  ManualClock clock;
  int runs = 0;
  auto timer = periodic_immediate(clock, 1000, nullptr, [&]() -> bridge::Task<void> {
    ++runs;
    co_return;
  });
  EXPECT_EQ(runs, 0);  // not synchronously
  // Moving by 0 ms lets the zero-delay first run fire without reaching the first period.
  clock.advance(0);
  EXPECT_EQ(runs, 1);
  // Steps of 999 and then 1 show that the second run comes at exactly 1000 ms; the next 2000 ms
  // add two more.
  clock.advance(999);
  EXPECT_EQ(runs, 1);
  clock.advance(1);
  EXPECT_EQ(runs, 2);
  clock.advance(2000);
  EXPECT_EQ(runs, 4);
  EXPECT_TRUE(timer.isActive());
  timer.cancel();
  EXPECT_FALSE(timer.isActive());
  clock.advance(5000);
  EXPECT_EQ(runs, 4);

  // Cancelled before the loop's next turn: nothing runs at all.
  auto early = periodic_immediate(clock, 10, nullptr, [&]() -> bridge::Task<void> {
    ++runs;
    co_return;
  });
  early.cancel();
  // Long enough for the first run and ten periods, so an unchanged count shows that both timers
  // were stopped.
  clock.advance(100);
  EXPECT_EQ(runs, 4);
}

TEST(Helpers, ScaledFontsGrowAndShrinkInTheirOwnUnit) {
  QFont pixels;
  pixels.setPixelSize(14);
  // 14 * 0.85 = 11.9 rounds to 12, and 14 * 1.2 = 16.8 to 17. Plain truncation would give 11 and
  // 16.
  EXPECT_EQ(scaledFont(pixels, 0.85).pixelSize(), 12);
  EXPECT_EQ(scaledFont(pixels, 1.2).pixelSize(), 17);
  QFont points;
  points.setPointSizeF(10);
  EXPECT_DOUBLE_EQ(scaledFont(points, 1.2).pointSizeF(), 12);
  QFont tiny;
  tiny.setPixelSize(1);
  // 1 * 0.5 rounds up to 1, which is also the smallest size allowed.
  EXPECT_EQ(scaledFont(tiny, 0.5).pixelSize(), 1);
}

TEST(Helpers, PeriodicImmediateStopsWithItsContextAndLogsFailures) {
  bridge::testing::testApp();
  bridge::testing::LogCapture log;
  ManualClock clock;
  auto context = std::make_unique<QObject>();
  int runs = 0;
  auto timer = periodic_immediate(clock, 10, context.get(), [&]() -> bridge::Task<void> {
    ++runs;
    throw std::runtime_error("tick broke");
    // Never reached, but its presence makes the lambda a coroutine, so the exception is thrown
    // inside the task's body and not by an ordinary function call.
    co_return;
  });
  // Covers the immediate run at 0 and the periodic one at 10. Two runs mean that the failure of
  // the first did not stop the timer.
  clock.advance(10);
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(log.contains(q("periodic_immediate failed: tick broke")));
  // The timer object is still alive here, so it is the loss of the context alone that ends the
  // runs.
  context.reset();
  clock.advance(100);
  EXPECT_EQ(runs, 2);
}

TEST_F(CoreWindowTest, WallTimeMovesWithTheWindowsClock) {
  auto clock = std::make_shared<ManualClock>();
  auto& ctx = window(false, clock);
  const qint64 start = wallTimeMs(ctx);
  // The anchor is taken from the real system time, so the check allows a minute of slack. The
  // comparisons after it are exact because the manual clock moves only when told to.
  EXPECT_LT(std::abs(start - QDateTime::currentMSecsSinceEpoch()), 60000);
  EXPECT_EQ(wallTimeMs(ctx), start);
  clock->advance(1500);
  EXPECT_EQ(wallTimeMs(ctx), start + 1500);
}

TEST_F(CoreWindowTest, HttpHeadersCarryTheAccessToken) {
  auto& ctx = window();
  const QMap<QString, QString> withoutToken{{q("Authorization"), q("Bearer ")}};
  EXPECT_EQ(getHttpHeaders(ctx), withoutToken);
  // Set after the first call on the same window, so the second result shows that the token is read
  // afresh each time and not cached.
  standin::setOption(standin::OptionStore::Local, "access_token", "tok-123");
  const QMap<QString, QString> withToken{{q("Authorization"), q("Bearer tok-123")}};
  EXPECT_EQ(getHttpHeaders(ctx), withToken);
}

TEST_F(CoreWindowTest, VersionCmpThroughTheCore) {
  auto& ctx = window();
  EXPECT_EQ(versionCmp(ctx, q("1.2.3"), q("1.2.3")), 0);
  EXPECT_GT(versionCmp(ctx, q("1.2.4"), q("1.2.3")), 0);
  // The pair that a text comparison would order the wrong way round.
  EXPECT_LT(versionCmp(ctx, q("1.9"), q("1.10")), 0);
  // Three comparisons make six calls, two each, even for versions already asked about.
  EXPECT_EQ(sent("version_to_number", "v"),
            (std::vector<std::string>{"1.2.3", "1.2.3", "1.2.4", "1.2.3", "1.9", "1.10"}));
}

TEST_F(CoreWindowTest, PrinterNamesLeaveOutTheOwnVirtualPrinter) {
  auto& ctx = window();
  EXPECT_EQ(getPrinterNames(ctx), QStringList{q("Office")});

  struct Row {
    const char* names;
    QStringList expected;
    const char* logged;  // nullptr: nothing logged
  };
  // The own printer is left out by exact name only, so a longer name and a lower-case one stay.
  // The unclosed list expects just the fixed start of the message, leaving the parser's wording
  // open.
  const Row rows[] = {
      {"", {}, nullptr},
      {"[]", {}, nullptr},
      {R"(["Tellmora Printer","Tellmora Printer 2","tellmora printer",3,true])",
       {q("Tellmora Printer 2"), q("tellmora printer"), q("3"), q("true")},
       nullptr},
      {R"({"name":"Office"})",
       {},
       "failed to parse printer names, err: invalid type: map, expected a sequence"},
      {R"("Office")", {}, "failed to parse printer names, err: invalid type: string"},
      {"[\"Office\"", {}, "failed to parse printer names, err: "},
  };
  for (const auto& row : rows) {
    // A new capture for each row keeps one row's message from counting for the next.
    bridge::testing::LogCapture log;
    standin::LocalSystem local;
    local.printerNames = row.names;
    standin::setLocalSystem(local);
    EXPECT_EQ(getPrinterNames(ctx), row.expected) << row.names;
    if (row.logged) {
      EXPECT_TRUE(log.contains(q(row.logged)))
          << row.names << ": " << log.lines().join(q("|")).toStdString();
    } else {
      EXPECT_TRUE(log.lines().isEmpty()) << row.names;
    }
  }
}

}  // namespace
}  // namespace tellmora::common
