// The floating toolbar's rules: items per peer, the handle's place and drag
// arithmetic, stored position and bounds, and the auto-hide countdown on a
// manual clock.
#include "desktop/widgets/toolbar_layout.h"

#include "bridge/testing/manual_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tellmora::desktop {
namespace {

// Each peer lists platform, privacy mode, display count, remote control, recording and recording
// granted. Privacy mode hides the monitor item despite two displays, and a camera view loses the
// keyboard item. The last two rows differ only in a running recording, which keeps the record item
// although recording is not granted.
TEST(ToolbarLayout, ItemsPerPeer) {
  struct Row {
    ToolbarPeer peer;
    bool mobile, monitor, keyboard, record;
  };
  const std::vector<Row> rows = {
      {{QStringLiteral("Android"), QString(), 2, true, false, true}, true, true, true, true},
      {{QStringLiteral("Windows"), QStringLiteral("privacy_mode_impl"), 2, true, false, true},
       false,
       false,
       true,
       true},
      {{QStringLiteral("Windows"), QString(), 1, true, false, true}, false, false, true, true},
      {{QStringLiteral("Mac OS"), QString(), 3, false, false, true}, false, true, false, true},
      {{QStringLiteral("Linux"), QString(), 1, true, false, false}, false, false, true, false},
      {{QStringLiteral("Linux"), QString(), 1, true, true, false}, false, false, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.peer.platform.toStdString());
    const ToolbarItems items = toolbarItems(row.peer);
    EXPECT_EQ(items.mobileActions, row.mobile);
    EXPECT_EQ(items.monitor, row.monitor);
    EXPECT_EQ(items.keyboard, row.keyboard);
    EXPECT_EQ(items.record, row.record);
  }
}

TEST(ToolbarLayout, DragArithmeticAndGuards) {
  // The handle can travel 900 − 100 = 800, so half of it is 400.
  EXPECT_DOUBLE_EQ(handleLeft(0.5, 900, 100), 400);
  EXPECT_DOUBLE_EQ(handleLeft(1, 900, 100), 800);
  EXPECT_DOUBLE_EQ(handleLeft(0.5, 80, 100), 0);
  // Past the right edge: the right bound; crossed bounds: the right one.
  EXPECT_EQ(dragEndFraction(0.5, 900, 900, 100, 0, 1), 1.0);
  // 0.5 − 900 / 800 is −0.625, raised to the left bound.
  EXPECT_EQ(dragEndFraction(0.5, -900, 900, 100, 0, 1), 0.0);
  // 0.5 is first raised to 0.8, then lowered to 0.3: the right bound is applied last.
  EXPECT_EQ(dragEndFraction(0.5, 0, 900, 100, 0.8, 0.3), 0.3);
  // 0.5 + 200 / 800.
  EXPECT_EQ(dragEndFraction(0.5, 200, 900, 100, 0, 1), 0.75);
  // A page no wider than the handle stores nothing; neither does a non-finite result.
  EXPECT_EQ(dragEndFraction(0.5, 10, 100, 100, 0, 1), std::nullopt);
  EXPECT_EQ(dragEndFraction(0.5, 10, 80, 100, 0, 1), std::nullopt);
  EXPECT_EQ(dragEndFraction(std::numeric_limits<double>::quiet_NaN(), 10, 900, 100, 0, 1),
            std::nullopt);
}

TEST(ToolbarLayout, StoredPositionAndBounds) {
  EXPECT_EQ(parseDragFraction(std::nullopt), 0.5);
  EXPECT_EQ(parseDragFraction(QStringLiteral("x")), 0.5);
  // Qt parses "inf" and "nan" successfully, so it is the finite check that turns these two down.
  EXPECT_EQ(parseDragFraction(QStringLiteral("inf")), 0.5);
  EXPECT_EQ(parseDragFraction(QStringLiteral("nan")), 0.5);
  EXPECT_EQ(parseDragFraction(QStringLiteral("0.25")), 0.25);
  EXPECT_EQ(fractionText(1.0), QStringLiteral("1.0"));
  EXPECT_EQ(fractionText(0.0), QStringLiteral("0.0"));
  EXPECT_EQ(fractionText(0.5), QStringLiteral("0.5"));
  const DragBounds bad = loadDragBounds(QStringLiteral("abc"), QString());
  EXPECT_EQ(bad.left, 0.0);
  EXPECT_EQ(bad.right, 1.0);
  EXPECT_TRUE(bad.writeLeft);
  EXPECT_TRUE(bad.writeRight);
  const DragBounds good = loadDragBounds(QStringLiteral("0.2"), QStringLiteral("0.9"));
  EXPECT_EQ(good.left, 0.2);
  EXPECT_EQ(good.right, 0.9);
  EXPECT_FALSE(good.writeLeft || good.writeRight);
}

// The callbacks read the locals by reference, so each stage changes a condition simply by setting
// its variable. The pointer stays over the image until the last stage for this object.
TEST(ToolbarLayout, AutoHideCollapsesOnlyUnpinnedOverTheImageWithoutADrag) {
  bridge::testing::ManualClock clock;
  bool pinned = false, collapsed = false, dragging = false;
  AutoHide hide(clock, {[&] { return pinned; }, [&] { return collapsed; }, [&] { return dragging; },
                        [&] { collapsed = true; }});
  hide.setPointerOverImage(true);
  clock.advance(4000);
  // The first countdown would end at 5000; this trigger at 4000 moves the end to 9000, and the
  // next advance stops at 8999.
  hide.trigger();  // a later trigger restarts the countdown
  clock.advance(4999);
  EXPECT_FALSE(collapsed);
  clock.advance(1);
  EXPECT_TRUE(collapsed);

  collapsed = false;
  pinned = true;
  hide.trigger();
  clock.advance(kAutoHideMs);
  EXPECT_FALSE(collapsed);

  pinned = false;
  dragging = true;
  hide.trigger();
  clock.advance(kAutoHideMs);
  EXPECT_FALSE(collapsed);

  dragging = false;
  hide.setPointerOverImage(false);  // leaving starts nothing
  EXPECT_FALSE(hide.pending());
  // The countdown runs to its end, but with the pointer elsewhere the check does not collapse.
  hide.trigger();
  clock.advance(kAutoHideMs);
  EXPECT_FALSE(collapsed);

  // Gone with its owner: a pending check touches nothing.
  {
    // Not pinned, not collapsed, not dragging and with the pointer over the image, this one would
    // collapse if it lived; only its destruction prevents that.
    AutoHide gone(clock, {[&] { return pinned; }, [&] { return collapsed; },
                          [&] { return dragging; }, [&] { collapsed = true; }});
    gone.setPointerOverImage(true);
  }
  clock.advance(kAutoHideMs);
  EXPECT_FALSE(collapsed);
}

}  // namespace
}  // namespace tellmora::desktop
