// Screenshots of a remote-control window over the stand-in peer: while the
// connection is held (black page, "Connecting..." in the middle), then
// running at "original" (the test pattern at the canvas offset, the secure
// picture on the tab), then with three unread messages and the relative
// mouse mode on (badge after the label, hint before the add button).
#include "desktop/screen/desktop_remote_screen.h"

#include "bridge/event_map.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/recording_window_calls.h"
#include "bridge/testing/test_window.h"
#include "common/shared_state.h"
#include "common/widgets/dialog.h"
#include "common/widgets/remote_input.h"
#include "desktop/pages/remote_page.h"
#include "desktop/pages/remote_tab_page.h"
#include "desktop/widgets/tabbar_widget.h"
#include "models/model.h"
#include "models/state_model.h"
#include "standin_core.h"
#include "testing/screenshot.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <iostream>

namespace tellmora::desktop {
namespace {

using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using tellmora::testing::probeAt;

bool nearColour(QRgb a, QRgb b, int tolerance = 24) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The first visible widget of that name below `root`.
QWidget* shown(QWidget* root, const QString& name) {
  for (auto* w : root->findChildren<QWidget*>(name)) {
    if (w->isVisible()) return w;
  }
  return nullptr;
}

TEST(DesktopRemoteScreenShot, ConnectingThenRunningWithBadgeAndHint) {
  tellmora::testing::guiApp();
  standin::reset();
  standin::SimulatedPeer peer;
  // Smaller than the window: at "original" the image sits at a positive offset.
  peer.displays = {standin::DisplaySize{1024, 576}};
  peer.platform = "Windows";
  standin::setPeer("p1", peer);
  standin::setOption(standin::OptionStore::UserDefault, "view_style", "original");
  standin::holdConnections(true);
  auto clock = std::make_shared<bridge::testing::ManualClock>();
  auto ctx = bridge::testing::startWindow(bridge::DesktopType::remote, {.windowId = 1, .clock = clock});
  bridge::testing::RecordingWindowCalls host;
  ctx->setWindowCalls(&host);
  {
    const auto args = bridge::EventMap::parse(QStringLiteral(R"({"id":"p1","windowId":1})"));
    auto root = std::make_unique<QWidget>();
    root->resize(1280, 720);
    common::OverlayLayer::installAtRoot(*ctx, root.get());
    auto* screen = new DesktopRemoteScreen(*ctx, args->json(), root.get());
    screen->setGeometry(root->rect());
    root->show();
    QCoreApplication::processEvents();
    clock->advance(0);
    QCoreApplication::processEvents();
    auto* page = screen->tabPage().pageOf(QStringLiteral("p1"));
    ASSERT_NE(page, nullptr);

    QImage image = tellmora::testing::grabWindow(root.get());
    std::cout << "screenshot: " << tellmora::testing::saveScreenshot(image, QStringLiteral("remote_connecting")).toStdString()
              << '\n';
    QWidget* loading = nullptr;
    for (auto* label : root->findChildren<QLabel*>()) {
      if (label->isVisible() && label->text() == QLatin1String("Connecting...")) loading = label;
    }
    ASSERT_NE(loading, nullptr);
    const QPoint centre = loading->mapTo(root.get(), loading->rect().center());
    EXPECT_LT(std::abs(centre.x() - page->mapTo(root.get(), page->rect().center()).x()), 40);
    EXPECT_LT(std::abs(centre.y() - page->mapTo(root.get(), page->rect().center()).y()), 80);
    // Black page around the dialog (dimmed black stays black).
    EXPECT_TRUE(nearColour(probeAt(image, root.get(), page, QPoint(20, page->height() - 20)), 0xFF000000));

    standin::holdConnections(false);
    auto& hub = *page->ffi();
    ASSERT_TRUE(pumpUntil([&] { return hub.imageModel->hasImage() && !hub.ffiModel->waitingForFirstImage(); }));
    for (int i = 0; i < 3; ++i) {
      clock->advance(0);
      pumpPending();
    }
    ASSERT_TRUE(common::ConnectionTypeState::find(*ctx, QStringLiteral("p1")).isValid());
    image = tellmora::testing::grabWindow(root.get());
    std::cout << "screenshot: " << tellmora::testing::saveScreenshot(image, QStringLiteral("remote_running")).toStdString()
              << '\n';
    auto* region = page->imageRegion();
    ASSERT_NE(region, nullptr);
    const auto& canvas = *hub.canvasModel;
    EXPECT_EQ(canvas.viewStyle.style, QStringLiteral("original"));
    const QPoint at(static_cast<int>(canvas.x) + 100, static_cast<int>(canvas.y) + 50);
    const QRgb pixel = probeAt(image, root.get(), region, at);
    EXPECT_EQ(qGreen(pixel), 100) << std::hex << pixel;
    EXPECT_EQ(qRed(pixel), 50) << std::hex << pixel;
    QWidget* picture = shown(root.get(), QStringLiteral("remote-tab-connection"));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->property("asset").toString(), QStringLiteral("assets/secure.svg"));
    EXPECT_TRUE(nearColour(probeAt(image, root.get(), picture, QPoint(9, 5)), 0xFF3BA55C, 40));
    EXPECT_EQ(shown(root.get(), QStringLiteral("relative-mouse-hint")), nullptr);

    common::UnreadChatCountState::find(*ctx, QStringLiteral("p1")).set(3);
    models::stateGlobal(*ctx).relativeMouseModes.set(QMap<QString, bool>{{QStringLiteral("p1"), true}});
    QCoreApplication::processEvents();
    image = tellmora::testing::grabWindow(root.get());
    std::cout << "screenshot: " << tellmora::testing::saveScreenshot(image, QStringLiteral("remote_badge_hint")).toStdString()
              << '\n';
    QWidget* hint = shown(root.get(), QStringLiteral("relative-mouse-hint"));
    ASSERT_NE(hint, nullptr);
    QWidget* label = nullptr;
    for (auto* l : picture->parentWidget()->findChildren<QLabel*>()) {
      if (l->isVisible() && l->text() == QLatin1String("3")) label = l;
    }
    ASSERT_NE(label, nullptr) << "no badge";
    const QWidget* badge = label->parentWidget() == picture->parentWidget() ? label : label->parentWidget();
    EXPECT_GT(badge->mapTo(root.get(), QPoint(0, 0)).x(), picture->mapTo(root.get(), QPoint(18, 0)).x());
    const QRgb red = probeAt(image, root.get(), badge, QPoint(3, badge->height() / 2));
    EXPECT_GT(qRed(red), 180);
    EXPECT_LT(qGreen(red), 90);
    const QWidget* add = nullptr;
    for (auto* w : root->findChildren<QWidget*>()) {
      if (w->isVisible() && w->inherits("tellmora::desktop::AddButton")) add = w;
    }
    ASSERT_NE(add, nullptr);
    EXPECT_LT(hint->mapTo(root.get(), QPoint(hint->width(), 0)).x(), add->mapTo(root.get(), QPoint(0, 0)).x() + 1);
  }
  for (int i = 0; i < 3; ++i) {
    pumpPending();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    clock->advance(0);
  }
  pumpPending();
  ctx.reset();
}

}  // namespace
}  // namespace tellmora::desktop
