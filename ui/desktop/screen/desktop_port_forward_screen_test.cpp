// Port-forward windows under the X server: two stored tunnels, and an RDP page.
#include "desktop/screen/desktop_port_forward_screen.h"

#include "bridge/event_map.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/recording_window_calls.h"
#include "common/theme.h"
#include "common/widgets/testing/screenshot_window.h"
#include "common/widgets/testing/widget_test_window.h"
#include "common/widgets/theme_apply.h"
#include "desktop/pages/port_forward_tab_page.h"
#include "standin_core.h"
#include "testing/screenshot.h"

#include <gtest/gtest.h>

namespace tellmora::desktop {
namespace {

using tellmora::testing::grabWindow;
using tellmora::testing::probeAt;
using tellmora::testing::saveScreenshot;

using tellmora::common::testing::channelDistance;

// Opens a port-forward window on the given arguments, saves its picture under the given name and
// returns it. The window, screen and page go back through the out parameters, because the caller
// probes them and then has to close them in the right order. An empty image means that the window
// did not become active.
QImage shootWindow(const char* args, const char* name, const char* peer, PortForwardPage** page,
                   std::unique_ptr<common::testing::WidgetWindow>& window,
                   bridge::testing::RecordingWindowCalls& host, QWidget** shown) {
  window = std::make_unique<common::testing::WidgetWindow>(bridge::DesktopType::portForward,
                                                           QSize(900, 420));
  window->context->setWindowCalls(&host);
  applyTheme(window->root.get(), makeLightTheme());
  auto* screen = new DesktopPortForwardScreen(
      *window->context, bridge::EventMap::parse(QString::fromUtf8(args))->json(), window->page);
  screen->setGeometry(window->page->rect());
  *shown = screen;
  if (!window->showActive()) return {};
  // A step of zero runs timers that are due at once without letting time pass; the pumps around it
  // deliver events posted before and by them.
  bridge::testing::pumpPending();
  window->clock->advance(0);
  bridge::testing::pumpPending();
  *page = screen->tabPage().pageOf(QString::fromUtf8(peer));
  const QImage shot = grabWindow(window->root.get());
  saveScreenshot(shot, QString::fromLatin1(name));
  return shot;
}

TEST(PortForwardWindowScreenshot, TwoTunnelsAndAnRdpPage) {
  tellmora::testing::guiApp();
  standin::reset();
  standin::StoredPeer stored;
  stored.id = "123";
  // Two tunnels give the two rows compared below. The stored id must equal the one in the window
  // arguments, or the page would find no tunnels.
  stored.portForwards = {{2222, "10.0.0.2", 22}, {8080, "intranet", 80}};
  standin::addStoredPeer(stored);
  bridge::testing::RecordingWindowCalls host;
  std::unique_ptr<common::testing::WidgetWindow> window;
  PortForwardPage* page = nullptr;
  QWidget* screen = nullptr;
  // The screen goes first, so its sessions close while the window lives.
  const auto closeWindow = [&] {
    delete screen;
    // Several rounds, since closing work may post more work, which still needs the window's
    // context and clock.
    for (int i = 0; i < 3; ++i) {
      bridge::testing::pumpPending();
      window->clock->advance(0);
    }
    window.reset();
  };
  QImage shot = shootWindow(R"({"id":"123","isRDP":false,"windowId":2})",
                            "port_forward_two_tunnels", "123", &page, window, host, &screen);
  ASSERT_NE(page, nullptr);
  QWidget* bar = page->listeningBar();
  // Probed 4 pixels from the right end at half height: the listening bar must be green there,
  // within a tolerance of 4.
  EXPECT_LE(channelDistance(
                probeAt(shot, window->root.get(), bar, QPoint(bar->width() - 4, bar->height() / 2)),
                qRgb(0x3C, 0xB3, 0x71)),
            4);
  // Both rows are probed at the same place, near the top edge, so the difference comes from their
  // backgrounds: neighbouring rows must not have the same colour.
  const QRgb first =
      probeAt(shot, window->root.get(), page->rowOf(0), QPoint(page->rowOf(0)->width() - 80, 3));
  const QRgb second =
      probeAt(shot, window->root.get(), page->rowOf(1), QPoint(page->rowOf(1)->width() - 80, 3));
  EXPECT_GT(channelDistance(first, second), 2);
  closeWindow();

  // Peer 555 was not stored, so this page has no tunnels to draw on, yet its bar must show the
  // same green.
  shot = shootWindow(R"({"id":"555","isRDP":true,"windowId":3})", "port_forward_rdp", "555", &page,
                     window, host, &screen);
  ASSERT_NE(page, nullptr);
  bar = page->listeningBar();
  EXPECT_LE(channelDistance(
                probeAt(shot, window->root.get(), bar, QPoint(bar->width() - 4, bar->height() / 2)),
                qRgb(0x3C, 0xB3, 0x71)),
            4);
  closeWindow();
  standin::reset();
}

}  // namespace
}  // namespace tellmora::desktop
