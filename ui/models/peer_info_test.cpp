// Peer info records: displays from their peer-info entries, the resolution
// list, the display queries and the platform additions.
#include "models/peer_info.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/test_window.h"
#include "json/reader.h"
#include "models/event_fields.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tellmora::models {
namespace {

using bridge::testing::LogCapture;

// Dereferences the parse result unchecked, so the text must be valid JSON.
zel::json::Value json(const char* text) { return *zel::json::parse(text); }

// Leaves the scale at 1, the original size at -1 and the cursor flag off, so tests set only what
// they are about.
Display displayAt(double x, double y, int w, int h) {
  Display d;
  d.x = x;
  d.y = y;
  d.width = w;
  d.height = h;
  return d;
}

TEST(PeerInfoDisplay, EntriesGiveTheirFieldsAndTheScaleOfScaledWidth) {
  bridge::testing::testApp();
  struct Row {
    const char* entry;
    double scale;
    bool logged;
  };
  // 3840 over 1920 is 2, whether the scaled width is a number or a string. 7680 would give 0.5 and
  // is clamped silently, since the input itself is usable. Zero, a word, or a frame width of 0
  // must each leave scale 1 and a warning, while a missing member is normal and stays quiet.
  const std::vector<Row> rows = {
      {R"({"x":0,"y":0,"width":3840,"height":2160,"scaled_width":1920})", 2.0, false},
      {R"({"width":3840,"height":2160,"scaled_width":"1920"})", 2.0, false},
      {R"({"width":3840,"height":2160,"scaled_width":0})", 1.0, true},
      {R"({"width":3840,"height":2160,"scaled_width":"wide"})", 1.0, true},
      {R"({"width":3840,"height":2160,"scaled_width":7680})", 1.0, false},
      {R"({"width":0,"height":2160,"scaled_width":1920})", 1.0, true},
      {R"({"width":3840,"height":2160})", 1.0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.entry);
    // A capture for each row keeps one row's warning from counting for the next; the comparison
    // below also fails on an unexpected warning.
    LogCapture log;
    const Display d = Display::fromPeerInfoEntry(json(row.entry));
    EXPECT_DOUBLE_EQ(d.scale, row.scale);
    EXPECT_EQ(log.contains(QStringLiteral("Invalid scaled_width (")), row.logged);
  }
  LogCapture log;
  (void)Display::fromPeerInfoEntry(json(R"({"width":3840,"scaled_width":0})"));
  EXPECT_TRUE(log.contains(
      QStringLiteral("Invalid scaled_width (0) or width (3840), using default scale 1.0")));

  // The position may be negative and fractional, unlike the integer sizes.
  const Display full = Display::fromPeerInfoEntry(json(
      R"({"x":-1920,"y":10.5,"width":1920,"height":1080,"cursor_embedded":1,"original_width":3840,"original_height":2160})"));
  EXPECT_DOUBLE_EQ(full.x, -1920);
  EXPECT_DOUBLE_EQ(full.y, 10.5);
  EXPECT_TRUE(full.cursorEmbedded);
  EXPECT_EQ(full.originalWidth, 3840);
  // A boolean is not the integer 1, so the flag stays off; the absent sizes keep the defaults of
  // the struct.
  const Display plain = Display::fromPeerInfoEntry(json(R"({"cursor_embedded":true})"));
  EXPECT_EQ(plain.width, 1080);
  EXPECT_EQ(plain.height, 720);
  EXPECT_FALSE(plain.cursorEmbedded);
  EXPECT_EQ(plain.originalWidth, -1);
  EXPECT_EQ(plain.originalHeight, -1);
  // A string is refused for width although scaled_width accepts one, and the error covers the
  // whole entry.
  EXPECT_THROW(Display::fromPeerInfoEntry(json(R"({"width":"1920"})")), EventFieldError);
  EXPECT_THROW(Display::fromPeerInfoEntry(json(R"({"x":"0"})")), EventFieldError);
  EXPECT_THROW(Display::fromPeerInfoEntry(json(R"([1])")), EventFieldError);
}

TEST(PeerInfoDisplay, EqualityIgnoresScaleAndOriginalSizeButTheListDoesNot) {
  Display a = displayAt(0, 0, 100, 50);
  Display b = a;
  // Only fields that operator== leaves out are changed, so the two comparisons must disagree.
  b.scale = 2;
  b.originalWidth = 200;
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a.sameAs(b));
  b = a;
  b.cursorEmbedded = true;
  EXPECT_NE(a, b);
  EXPECT_FALSE(DisplayList{{a}} == DisplayList{{b}});
  // NaN never equals itself, so without the special case in sameAs a list holding it would differ
  // from its own copy and look changed on each comparison.
  Display nan = a;
  nan.scale = std::nan("");
  EXPECT_DOUBLE_EQ(nan.effectiveScale(), 1.0);
  EXPECT_TRUE(DisplayList{{nan}} == DisplayList{{nan}});
}

// 960x540 at scale 2 is 1920x1080 and matches; at scale 1 the expected size is 960x540, so the
// same display no longer does.
TEST(PeerInfoDisplay, OriginalResolutionIsTheOriginalSizeTimesTheScale) {
  Display d = displayAt(0, 0, 1920, 1080);
  d.originalWidth = 960;
  d.originalHeight = 540;
  d.scale = 2;
  EXPECT_TRUE(d.isOriginalResolution());
  d.scale = 1;
  EXPECT_FALSE(d.isOriginalResolution());
}

TEST(PeerInfoResolutions, ComeLargestFirstWithoutUnusableEntries) {
  // Of five entries three remain: the zero width and the string width are skipped without an
  // error. The two entries of width 1920 show that height decides between equal widths.
  const auto list = parseResolutions(QStringLiteral(
      R"([{"width":1280,"height":720},{"width":1920,"height":1080},{"width":1920,"height":1200},{"width":0,"height":600},{"width":"800","height":600}])"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].toString(), QStringLiteral("Resolution(1920,1200)"));
  EXPECT_EQ(list[1].toString(), QStringLiteral("Resolution(1920,1080)"));
  EXPECT_EQ(list[2].toString(), QStringLiteral("Resolution(1280,720)"));
  EXPECT_EQ(parseResolutions(QStringLiteral(R"({"resolutions":[{"width":800,"height":600}]})")),
            (std::vector<Resolution>{{800, 600}}));
  // "[1" is cut off and does not parse; the object without "resolutions" and the bare 7 parse but
  // yield no list. Both kinds must end in the same exception type.
  for (const char* bad : {"", "[1", R"({"other":[]})", "7"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parseResolutions(QString::fromLatin1(bad)), EventFieldError);
  }
}

TEST(PeerInfoQueries, OutOfRangeAndAllDisplayIndexes) {
  PeerInfo pi;
  EXPECT_FALSE(pi.tryGetDisplay());
  EXPECT_FALSE(pi.tryGetDisplayIfNotAllDisplay());
  EXPECT_TRUE(pi.getCurDisplays().empty());
  // The displays differ in x, so x alone tells which one a query returned.
  pi.setDisplays({displayAt(0, 0, 100, 50), displayAt(100, 0, 200, 80)});
  EXPECT_EQ(pi.displayCount(), 2);

  struct Row {
    int current;
    std::size_t shown;
    std::optional<double> tried;   // x of tryGetDisplay
    std::optional<double> notAll;  // x of tryGetDisplayIfNotAllDisplay
  };
  // Index 5 shows nothing, yet tryGetDisplay falls back to the first display at x 0.
  // kAllDisplayValue shows both, and -2 makes sure that other negative indexes are not taken for
  // it.
  const std::vector<Row> rows = {
      {0, 1, 0, 0},
      {1, 1, 100, 100},
      {5, 0, 0, std::nullopt},
      {kAllDisplayValue, 2, 0, std::nullopt},
      {-2, 0, 0, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.current);
    pi.currentDisplay = row.current;
    EXPECT_EQ(pi.getCurDisplays().size(), row.shown);
    const auto tried = pi.tryGetDisplay();
    ASSERT_TRUE(tried);
    EXPECT_EQ(tried->x, *row.tried);
    const auto notAll = pi.tryGetDisplayIfNotAllDisplay();
    EXPECT_EQ(notAll.has_value(), row.notAll.has_value());
    if (notAll) {
      EXPECT_EQ(notAll->x, *row.notAll);
    }
  }
  // The current index is invalid on purpose: an explicit index must be used instead of it, not
  // checked together with it.
  pi.currentDisplay = 5;
  EXPECT_EQ(pi.tryGetDisplayIfNotAllDisplay(1)->x, 100);
  EXPECT_EQ(pi.getDisplayRect(1), QRectF(100, 0, 200, 80));
  EXPECT_FALSE(pi.getDisplayRect(2));
  EXPECT_FALSE(pi.getDisplayRect(kAllDisplayValue));
  EXPECT_DOUBLE_EQ(pi.scaleOfDisplay(7), 1.0);
}

TEST(PeerInfoQueries, PlatformAdditions) {
  PeerInfo pi;
  EXPECT_FALSE(pi.isHeadless());
  // The platform is still unset here, so a peer that is not Windows counts as installed without
  // any addition; the same empty additions give false once it is Windows.
  EXPECT_TRUE(pi.isInstalled());
  EXPECT_TRUE(pi.QuorvexVirtualDisplays().empty());
  EXPECT_EQ(pi.amyuniVirtualDisplayCount(), 0);
  pi.platform = QStringLiteral("Windows");
  EXPECT_FALSE(pi.isInstalled());
  pi.platformAdditions = json(
      R"({"headless":true,"is_installed":true,"idd_impl":"quorvex_idd","quorvex_virtual_displays":[1,2],"amyuni_virtual_displays":3})");
  EXPECT_TRUE(pi.isHeadless());
  EXPECT_TRUE(pi.isInstalled());
  EXPECT_TRUE(pi.isQuorvexIdd());
  EXPECT_FALSE(pi.isAmyuniIdd());
  EXPECT_EQ(pi.QuorvexVirtualDisplays(), (std::vector<int>{1, 2}));
  EXPECT_EQ(pi.amyuniVirtualDisplayCount(), 3);
  // Near misses of the right type: the string "true" and the number 1 must not pass as booleans.
  pi.platformAdditions = json(R"({"headless":"true","is_installed":1,"idd_impl":"amyuni_idd"})");
  EXPECT_FALSE(pi.isHeadless());
  EXPECT_FALSE(pi.isInstalled());
  EXPECT_TRUE(pi.isAmyuniIdd());
}

}  // namespace
}  // namespace tellmora::models
