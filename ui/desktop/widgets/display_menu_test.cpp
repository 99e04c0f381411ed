// Fitting the window to the remote display, and the screen answer it reads.
#include "desktop/widgets/display_menu.h"

#include <gtest/gtest.h>

namespace tellmora::desktop {
namespace {

// The view is as large as the frame, so nothing lies outside it and the fitted size is the display
// plus its edges, 1282 by 750. Each case below changes just the fields it is about.
WindowFit standardFit() {
  WindowFit fit;
  fit.frame = QRectF(QPointF(100, 100), QPointF(1100, 800));
  fit.view = QSizeF(1000, 700);
  fit.scaleFactor = 1;
  fit.canvasScale = 1;
  fit.display = QSizeF(1280, 720);
  fit.border = 1;
  fit.top = 29;
  fit.right = 1;
  fit.bottom = 1;
  fit.visible = QRectF(0, 0, 1440, 900);
  return fit;
}

TEST(ScreenAdjustor, FitKeepsTheCentreInsideTheVisibleFrame) {
  // Centring gives left -41, which is raised to 0, and top 75. The right edge at 1282 and the
  // bottom at 825 are inside 1440 by 900, so neither moves it again.
  EXPECT_EQ(fitWindowFrame(standardFit()), QRectF(QPointF(0, 75), QPointF(1282, 825)));

  // Centring a 500 wide window at 900 gives left 900 + (500 - 1282) / 2 = 509. Its right edge
  // would be 1791, so it is pushed back to left 158 without losing width.
  WindowFit right = standardFit();
  right.frame = QRectF(QPointF(900, 100), QPointF(1400, 800));
  right.view = QSizeF(500, 700);
  const QRectF nearRight = fitWindowFrame(right);
  EXPECT_DOUBLE_EQ(nearRight.right(), 1440);
  EXPECT_DOUBLE_EQ(nearRight.width(), 1282);

  // The height needed is 1000 + 29 + 1 = 1030, more than the 900 there is. Top goes from -65 to 0,
  // and then to -130 so that the bottom edge meets the frame's.
  WindowFit tall = standardFit();
  tall.display = QSizeF(1280, 1000);
  const QRectF tallFit = fitWindowFrame(tall);
  EXPECT_DOUBLE_EQ(tallFit.bottom(), 900);
  EXPECT_LT(tallFit.top(), 0);  // above the visible frame
}

TEST(ScreenAdjustor, FitsOnlyWithRoomToSpare) {
  // 1 + 0 + 1280 + 1 = 1282 wide, 29 + 720 + 1 = 750 high.
  EXPECT_TRUE(windowFits(QSizeF(1283, 751), QSizeF(1280, 720), 1, 0, 1, 29, 1));
  // Each refusal has one side exactly as large as needed and the other with room, so both
  // comparisons are shown to be strict.
  EXPECT_FALSE(windowFits(QSizeF(1282, 900), QSizeF(1280, 720), 1, 0, 1, 29, 1));
  EXPECT_FALSE(windowFits(QSizeF(1440, 750), QSizeF(1280, 720), 1, 0, 1, 29, 1));
}

TEST(ScreenAdjustor, ScreenAnswer) {
  const auto info = parseScreenInfo(QStringLiteral(
      R"({"frame":{"l":0,"t":0,"r":1440,"b":900},"visibleFrame":{"l":0,"t":25,"r":1440,"b":900},"scaleFactor":2})"));
  ASSERT_TRUE(info);
  // The edges run from 25 to 900, hence a height of 875. The whole-number scale factor also covers
  // the integer path.
  EXPECT_EQ(info->visibleFrame, QRectF(0, 25, 1440, 875));
  EXPECT_DOUBLE_EQ(info->scaleFactor, 2);
  // Empty text, text that is not JSON, a frame with edges missing, and an answer without a scale
  // factor.
  for (const char* bad :
       {"", "not json", R"({"frame":{"l":0},"visibleFrame":{},"scaleFactor":1})",
        R"({"frame":{"l":0,"t":0,"r":1,"b":1},"visibleFrame":{"l":0,"t":0,"r":1,"b":1}})"}) {
    EXPECT_FALSE(parseScreenInfo(QString::fromUtf8(bad))) << bad;
  }
}

}  // namespace
}  // namespace tellmora::desktop

#include "desktop/widgets/monitor_menu.h"

namespace tellmora::desktop {
namespace {

TEST(MonitorLayout, TwoDisplaysSideBySide) {
  std::vector<models::Display> displays(2);
  displays[0].width = displays[1].width = 1920;
  displays[0].height = displays[1].height = 1080;
  displays[1].x = 1920;
  const auto layout = monitorLayout(displays);
  ASSERT_TRUE(layout);
  // The common height of 1080 maps to 24, so 1920 becomes 42.67. The second box starts at 4 +
  // 42.67 = 46.67, and the full size is two boxes plus a margin on each side: 93.33 by 32.
  EXPECT_DOUBLE_EQ(layout->scale, 24.0 / 1080);
  EXPECT_DOUBLE_EQ(layout->margin, 4);
  ASSERT_EQ(layout->boxes.size(), 2u);
  EXPECT_NEAR(layout->boxes[0].width(), 42.67, 0.01);
  EXPECT_DOUBLE_EQ(layout->boxes[0].height(), 24);
  EXPECT_DOUBLE_EQ(layout->boxes[0].x(), 4);
  EXPECT_NEAR(layout->boxes[1].x(), 46.67, 0.01);
  EXPECT_NEAR(layout->size.width(), 93.33, 0.01);
  EXPECT_DOUBLE_EQ(layout->size.height(), 32);
  // A scale above 1 divides the size.
  displays[1].scale = 2;
  // 1080 / 2 = 540, and 540 × 24 / 1080 = 12.
  EXPECT_NEAR(monitorLayout(displays)->boxes[1].height(), 12, 1e-9);
  EXPECT_FALSE(monitorLayout({}));
}

}  // namespace
}  // namespace tellmora::desktop

#include "desktop/widgets/resolution_menu.h"

#include "bridge/testing/log_capture.h"

namespace tellmora::desktop {
namespace {

TEST(Resolutions, ScaledSizeBestFitGroupAndChoice) {
  // A scale-2 display at 2880 × 1800 runs 1440 × 900.
  const auto scaled = scaledResolution(QRectF(0, 0, 2880, 1800), 2);
  EXPECT_EQ(scaled, QSize(1440, 900));
  // A scale below 1 leaves the size as it is and does not enlarge it.
  EXPECT_EQ(scaledResolution(QRectF(0, 0, 1920, 1080), 0.5), QSize(1920, 1080));
  EXPECT_FALSE(scaledResolution(std::nullopt, 1));
  // "custom" is kept as given, while "1280x720" is not: without a scaled size the value is "0x0".
  EXPECT_EQ(resolutionGroupValue(std::nullopt, scaled), QStringLiteral("1440x900"));
  EXPECT_EQ(resolutionGroupValue(QStringLiteral("custom"), scaled), QStringLiteral("custom"));
  EXPECT_EQ(resolutionGroupValue(QStringLiteral("1280x720"), std::nullopt), QStringLiteral("0x0"));

  const std::vector<models::Resolution> supported{{1920, 1080}, {1440, 900}};
  const models::Resolution local{1440, 900};
  EXPECT_EQ(bestFitResolution(local, false, supported), local);
  // 1280 by 800 is not among the supported sizes, so it is refused with the flag off and returned
  // as it is with the flag on.
  EXPECT_EQ(bestFitResolution(models::Resolution{1280, 800}, false, supported), std::nullopt);
  EXPECT_EQ(bestFitResolution(models::Resolution{1280, 800}, true, supported),
            (models::Resolution{1280, 800}));
  EXPECT_EQ(bestFitResolution(std::nullopt, true, supported), std::nullopt);

  // width and height are the texts typed for a custom size; the rows with another value leave them
  // empty.
  struct Choice {
    const char* value;
    const char* width;
    const char* height;
    std::optional<QSize> size;
  };
  for (const Choice& c :
       {Choice{"1920x1080", "", "", QSize(1920, 1080)}, Choice{"1920x1080x2", "", "", std::nullopt},
        Choice{"abc", "", "", std::nullopt}, Choice{"custom", "1920", "1080", QSize(1920, 1080)},
        Choice{"custom", "", "1080", std::nullopt},
        Choice{"custom", "19a0", "1080", std::nullopt}}) {
    EXPECT_EQ(parseResolutionChoice(QLatin1String(c.value), QLatin1String(c.width),
                                    QLatin1String(c.height)),
              c.size)
        << c.value << " " << c.width << " " << c.height;
  }
  EXPECT_EQ(parseMainDisplay(QStringLiteral(R"({"w":1920,"h":1080})")),
            (models::Resolution{1920, 1080}));
  EXPECT_FALSE(parseMainDisplay(QStringLiteral("not json")));
  EXPECT_FALSE(parseMainDisplay(QString()));
}

TEST(Resolutions, LocalResolutionOnWaylandIsTheWindowsScreen) {
  const QString main = QStringLiteral(R"({"w":1920,"h":1080})");
  struct Case {
    bool wayland;
    std::optional<QRectF> screen;
    QString mainDisplay;
    std::optional<models::Resolution> local;
  };
  // On Wayland the size comes from the screen, with its position ignored and fractions cut off, so
  // 1366.6 by 768.4 gives 1366 by 768. Without a screen there is no answer, even though the main
  // display has one. Elsewhere the main display decides.
  for (const Case& c :
       {Case{true, QRectF(0, 0, 2560, 1440), main, models::Resolution{2560, 1440}},
        Case{true, QRectF(1920, 0, 1366.6, 768.4), main, models::Resolution{1366, 768}},
        Case{true, std::nullopt, main, std::nullopt},
        Case{false, QRectF(0, 0, 2560, 1440), main, models::Resolution{1920, 1080}},
        Case{false, std::nullopt, QStringLiteral("not json"), std::nullopt},
        Case{false, std::nullopt, QString(), std::nullopt}}) {
    EXPECT_EQ(localResolution(c.wayland, c.screen, c.mainDisplay), c.local)
        << c.wayland << " " << c.mainDisplay.toStdString();
  }
  // The capture has to exist before the call whose message it looks for. The expected text stops
  // after the comma, so the wording of the decoding error is not pinned down.
  bridge::testing::LogCapture log;
  localResolution(false, std::nullopt, QStringLiteral("{\"w\":"));
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to decode {\"w\":, ")))
      << log.lines().join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tellmora::desktop
