// The edge-scroll thickness slider gives whole pixels from 20 to 150.
#include "desktop/widgets/edge_thickness.h"

#include "testing/screenshot.h"

#include <gtest/gtest.h>

#include <vector>

namespace tellmora::desktop {
namespace {

TEST(EdgeThickness, WholePixelsWithinRangeAndTheThumbText) {
  // 0.5 gives 20 + 65 = 85. 0.004 adds 0.52 and rounds up to 21, while 0.003 adds 0.39 and stays
  // at 20.
  const std::vector<std::pair<double, int>> rows = {{0, 20},     {1, 150}, {0.5, 85}, {0.004, 21},
                                                    {0.003, 20}, {-1, 20}, {2, 150}};
  for (const auto& [position, px] : rows) EXPECT_EQ(edgeThicknessOf(position), px) << position;
  tellmora::testing::guiApp();
  std::vector<int> reported;
  // 10 is below the range and becomes 20 without a report, so the list below starts with 150, the
  // clamped 151.
  EdgeThicknessControl control(10, [&](int v) { reported.push_back(v); });
  EXPECT_EQ(control.value(), 20);
  EXPECT_EQ(control.thumbText(), QStringLiteral("20px"));
  control.setValue(151);
  control.setValue(73);
  EXPECT_EQ(reported, (std::vector<int>{150, 73}));
  EXPECT_EQ(control.thumbText(), QStringLiteral("73px"));
  EXPECT_EQ(control.thumbRect().size(), QSize(52, 24));
}

}  // namespace
}  // namespace tellmora::desktop
