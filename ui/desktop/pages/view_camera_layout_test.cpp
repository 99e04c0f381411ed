// The camera view's layout maths without a display: centring boxes and
// scroll directions, what the image view paints, the texture rectangles and
// their index rule, the layers of each page state and the fingerprint text.
#include "desktop/pages/view_camera_layout.h"

#include <gtest/gtest.h>

namespace tellmora::desktop {
namespace {

using Kind = CameraPaintPlan::Kind;

TEST(ViewCameraLayout, CrossScrollCentresOrScrollsEachDirection) {
  struct Row {
    QSizeF view, painted;
    CameraScrollLayout expected;
  };
  const Row rows[] = {
      {{800, 600}, {640, 480}, {{false, 80}, {false, 60}}},
      {{801, 481}, {640, 480}, {{false, 80}, {false, 0}}},  // half a pixel is cut
      {{600, 400}, {640, 480}, {{true, 0}, {true, 0}}},
      {{700, 400}, {640, 480}, {{false, 30}, {true, 0}}},
      {{640, 480}, {640, 480}, {{false, 0}, {false, 0}}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(cameraScrollLayout(row.view, row.painted), row.expected)
        << row.view.width() << "x" << row.view.height();
  }
  EXPECT_EQ(CameraScrollLayout::kBarThickness, 12);
}

TEST(ViewCameraLayout, PaintPlanByOverflowTexturesAndViewSize) {
  CameraPaintInputs in;
  in.viewSize = {800, 600};
  in.canvasX = 80;
  in.canvasY = 60;
  in.displaySize = {640, 480};
  // Fits: the image at the canvas offset over the scale, on the view.
  EXPECT_EQ(cameraPaintPlan(in), (CameraPaintPlan{Kind::image, false, {80, 60}, {800, 600}, 1}));
  in.scale = 2;
  EXPECT_EQ(cameraPaintPlan(in).at, QPointF(40, 30));
  // All displays or texture rendering: the textures at the canvas offset itself.
  in.currentDisplay = models::kAllDisplayValue;
  EXPECT_EQ(cameraPaintPlan(in), (CameraPaintPlan{Kind::textures, false, {80, 60}, {800, 600}, 2}));
  in.currentDisplay = 0;
  in.useTextureRender = true;
  EXPECT_EQ(cameraPaintPlan(in).kind, Kind::textures);
  in.useTextureRender = false;
  // Overflowing with scroll bars: from (0, 0) over the display times the scale.
  in.imageOverflow = true;
  in.scrollAuto = false;
  EXPECT_EQ(cameraPaintPlan(in), (CameraPaintPlan{Kind::image, true, {0, 0}, {1280, 960}, 2}));
  // Overflowing while the canvas scrolls by itself: still the view.
  in.scrollAuto = true;
  EXPECT_FALSE(cameraPaintPlan(in).scrollBars);
  // No view size: nothing.
  for (QSizeF view : {QSizeF(0, 600), QSizeF(800, 0), QSizeF(0, 0)}) {
    in.viewSize = view;
    EXPECT_EQ(cameraPaintPlan(in).kind, Kind::nothing);
  }
}

TEST(ViewCameraLayout, TexturesSitAgainstTheDisplaysRectangle) {
  models::Display left;
  left.x = 0;
  left.width = 640;
  left.height = 480;
  models::Display right = left;
  right.x = 640;
  const std::optional<QRectF> rect = QRectF(0, 0, 1280, 480);
  const auto all =
      cameraTexturePlacements({left, right}, rect, models::kAllDisplayValue, 0.5, {10, 20});
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], (CameraTexturePlacement{0, QRectF(10, 20, 320, 240)}));
  EXPECT_EQ(all[1], (CameraTexturePlacement{1, QRectF(330, 20, 320, 240)}));
  // A rectangle that does not start at 0: positions are relative to it.
  models::Display shifted = right;
  shifted.y = -100;
  const auto one = cameraTexturePlacements({shifted}, QRectF(640, -100, 640, 480), 1, 1, {0, 0});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0],
            (CameraTexturePlacement{1, QRectF(0, 0, 640, 480)}));  // the current display's index
  EXPECT_TRUE(cameraTexturePlacements({left, right}, std::nullopt, -1, 1, {0, 0}).empty());
}

TEST(ViewCameraLayout, LayersOfEachPageState) {
  struct Row {
    bool info, waiting;
    const char* platform;
    CameraLayers expected;
  };
  const Row rows[] = {
      {false, true, "Windows", {.connectingOverlay = true}},
      {false, true, "Android", {.mobileActions = true, .connectingOverlay = true}},
      {true, true, "Android", {.waitingOverlay = true, .toolbarOverlay = true}},
      {true, false, "Windows", {.blockableContent = true, .toolbarOverlay = true}},
      {true,
       false,
       "Android",
       {.blockableContent = true, .mobileActions = true, .toolbarOverlay = true}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(cameraLayers(row.info, row.waiting, QString::fromLatin1(row.platform)), row.expected)
        << row.info << row.waiting << row.platform;
  }
}

TEST(ViewCameraLayout, FingerprintBreaksPast81Characters) {
  QString long82;
  for (int i = 0; i < 82; ++i) long82 += QChar(u'a' + i % 26);
  EXPECT_EQ(cameraFingerprintText(long82), long82.left(39) + QLatin1Char('\n') + long82.mid(40));
  EXPECT_EQ(cameraFingerprintText(long82.left(81)), long82.left(81));
  EXPECT_EQ(cameraFingerprintText(QString()), QStringLiteral("N/A"));
}

}  // namespace
}  // namespace tellmora::desktop
