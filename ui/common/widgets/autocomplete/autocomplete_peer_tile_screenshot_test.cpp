// Two ID suggestions as the X server shows them: one by its grouped id, one
// by its alias with tags.
#include "common/helpers.h"
#include "common/shared_objects.h"
#include "common/theme.h"
#include "common/widgets/autocomplete/autocomplete_peer_tile.h"
#include "common/widgets/peer_card/online.h"
#include "common/widgets/testing/screenshot_window.h"
#include "common/widgets/testing/widget_test_window.h"
#include "models/model.h"
#include "standin_core.h"
#include "testing/screenshot.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tellmora::common {
namespace {

using tellmora::testing::grabWindow;
using tellmora::testing::probeAt;
using tellmora::testing::saveScreenshot;
using testing::channelDistance;

QRgb over(const QColor& top, const QColor& under) {
  const double a = top.alphaF();
  const auto mix = [&](int t, int u) { return static_cast<int>(std::lround(t * a + u * (1 - a))); };
  return qRgb(mix(top.red(), under.red()), mix(top.green(), under.green()),
              mix(top.blue(), under.blue()));
}

TEST(AutocompletePeerTileScreenshot, TwoTilesUnderEachOther) {
  tellmora::testing::guiApp();
  standin::reset();
  testing::WidgetWindow window(bridge::DesktopType::main, QSize(360, 130));
  auto hub = std::make_shared<models::FFI>(*window.context);
  sharedObjects(*window.context).registerPermanent<models::FFI>(QString(), hub);
  const ThemeData& theme = MyTheme::of(*window.context).theme();
  window.page->setAutoFillBackground(true);
  QPalette palette = window.page->palette();
  palette.setColor(QPalette::Window, theme.colorScheme.surface);
  window.page->setPalette(palette);
  auto* column = new QVBoxLayout(window.page);
  column->setContentsMargins(8, 8, 8, 8);
  const models::Peer plain{.id = QStringLiteral("123456789"),
                           .username = QStringLiteral("alice"),
                           .hostname = QStringLiteral("office-pc"),
                           .platform = QStringLiteral("Linux"),
                           .online = true};
  const models::Peer named{
      .id = QStringLiteral("987654321"),
      .username = QStringLiteral("bob"),
      .platform = QStringLiteral("Mac OS"),
      .alias = QStringLiteral("Lab"),
      .tags = {QStringLiteral("Red"), QStringLiteral("work"), QStringLiteral("home")}};
  int chosen = 0;
  auto* first = new AutocompletePeerTile(*window.context, plain, [&] { ++chosen; });
  auto* second = new AutocompletePeerTile(*window.context, named, [&] { ++chosen; });
  column->addWidget(first);
  column->addWidget(second);
  column->addStretch();
  window.root->move(100, 100);
  ASSERT_TRUE(window.showActive());
  const QImage image = grabWindow(window.root.get());
  saveScreenshot(image, QStringLiteral("autocomplete_peer_tiles"));

  // The platform squares: the colour of id + platform at half alpha over the surface.
  for (auto [tile, peer] : {std::pair{first, plain}, std::pair{second, named}}) {
    const QRgb expected = over(str2color(peer.id + peer.platform, 0x7F), theme.colorScheme.surface);
    EXPECT_LE(channelDistance(probeAt(image, window.root.get(), tile, QPoint(3, 3)), expected), 3)
        << peer.id.toStdString();
  }
  // The right side is the surface; the first tag dot (Red) in its colour.
  EXPECT_LE(
      channelDistance(probeAt(image, window.root.get(), first, QPoint(first->width() - 30, 36)),
                      theme.colorScheme.surface.rgb()),
      3);
  const int dotsRight = second->width() - 10;
  // Three dots of radius 3, 4 apart leftwards: Red is the leftmost, centred at right - 12.
  EXPECT_LE(channelDistance(probeAt(image, window.root.get(), second, QPoint(dotsRight - 12, 8)),
                            0xFFF44336),
            40);
  EXPECT_EQ(second->toolTip(), QStringLiteral("Tags: Red, work, home"));
  // The online dots: green for the first peer, orange for the second.
  EXPECT_LE(
      channelDistance(probeAt(image, window.root.get(), first, QPoint(42 + 12, 13)), 0xFF4CAF50),
      30);
  EXPECT_LE(
      channelDistance(probeAt(image, window.root.get(), second, QPoint(42 + 12, 13)), 0xFFF5853B),
      30);
  EXPECT_EQ(chosen, 0);
}

}  // namespace
}  // namespace tellmora::common
