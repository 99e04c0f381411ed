// Overlays switched on in a session window appear at once, without the
// window being resized: the quality monitor of the remote and the camera
// window, switched on by a click on its check box in the toolbar's display
// menu, is there (its dark box with six rows at the top right of the image)
// by the next frame, and gone again by the next frame after it is switched
// off. Real windows of one process on the stand-in core, real clicks; the
// PNGs go to ZEL_SCREENSHOT_DIR.
#include "utils/shell_windows_fixture.h"

#include "common/translate.h"
#include "desktop/pages/remote_page.h"
#include "desktop/pages/remote_tab_page.h"
#include "desktop/pages/view_camera_page.h"
#include "desktop/pages/view_camera_tab_page.h"
#include "desktop/widgets/quality_monitor.h"
#include "desktop/widgets/remote_toolbar_view.h"
#include "desktop/widgets/toolbar_menu.h"
#include "models/model.h"
#include "models/quality_monitor_model.h"

#include <QImage>

#include <functional>

namespace tellmora {
namespace {

using bridge::testing::pumpUntil;
using testing::grabWindow;
using testing::saveScreenshot;

// A channel of `under` with the monitor's box drawn over it.
int blended(int under, int box, int alpha) {
  return (box * alpha + under * (255 - alpha) + 127) / 255;
}

struct Session {
  QWidget* root = nullptr;
  QWidget* page = nullptr;
  models::FFI* hub = nullptr;
  QWidget* toolbar = nullptr;
};

class OverlaysScreenshotTest : public testing::ShellWindowsTest {
 protected:
  // The window's first page once its first image is shown.
  template <typename Tabs>
  Session start(const QStringList& args, const QString& peer) {
    launch(args);
    Session s;
    s.root = shownSession(1);
    if (!s.root) return s;
    auto* tabs = s.root->findChild<Tabs*>();
    if (!tabs) return s;
    auto* page = [&]() -> QWidget* {
      pumpUntil([&] {
        auto* p = tabs->pageOf(peer);
        return p && !p->ffi()->ffiModel->waitingForFirstImage() &&
               p->template findChild<desktop::RemoteToolbarView*>();
      });
      return tabs->pageOf(peer);
    }();
    if (!page) return s;
    s.page = page;
    s.hub = tabs->pageOf(peer)->ffi().get();
    s.toolbar = page->template findChild<desktop::RemoteToolbarView*>();
    return s;
  }

  // Clicks the display menu's "Show quality monitor" check box, as a user does.
  static void clickMonitorToggle(const Session& s) {
    auto* view = qobject_cast<desktop::RemoteToolbarView*>(s.toolbar);
    ASSERT_NE(view, nullptr);
    // The row is made again on the session's changes: the button as it is now.
    bridge::testing::pumpPending();
    QWidget* display = view->item(QStringLiteral("DisplaySlot"));
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(display->isVisible());
    testing::click(display);
    bridge::WindowContext& ctx = s.hub->window();
    const QString label = common::translate(ctx, QStringLiteral("Show quality monitor"));
    QWidget* row = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
      auto* body = desktop::openToolbarMenuBody(ctx);
      row = body && body->isVisible() ? body->row(label) : nullptr;
      return row && row->isVisible();
    }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(row->window()));
    testing::click(row);
  }

  // What the user sees over the image: the monitor's dark box at its
  // place, with text in each of its six rows, blended over `before`.
  static void expectMonitorShown(const QImage& before, const QImage& after, const Session& s) {
    auto* monitor = s.page->findChild<QualityMonitor*>();
    ASSERT_NE(monitor, nullptr);
    ASSERT_TRUE(monitor->isVisible());
    const QRect box(monitor->mapTo(s.root, QPoint(0, 0)), monitor->size());
    ASSERT_EQ(box.size(), monitor->sizeHint());
    EXPECT_EQ(outermost(monitor, s)->size(), box.size());
    // 10 from the top and the end of the page.
    const QRect page(s.page->mapTo(s.root, QPoint(0, 0)), s.page->size());
    EXPECT_EQ(box.top(), page.top() + 10);
    EXPECT_EQ(box.right(), page.right() - 10);
    const QColor dark = QualityMonitor::backgroundColor();
    // The padding strips are the box's colour over what lay there before.
    for (const QPoint at : {box.topLeft() + QPoint(3, 3), box.topRight() + QPoint(-3, 3),
                            box.bottomLeft() + QPoint(3, -3), box.bottomRight() + QPoint(-3, -3)}) {
      const QColor was = before.pixelColor(at);
      const QColor is = after.pixelColor(at);
      EXPECT_NEAR(is.red(), blended(was.red(), dark.red(), dark.alpha()), 3)
          << at.x() << "," << at.y();
      EXPECT_NEAR(is.green(), blended(was.green(), dark.green(), dark.alpha()), 3)
          << at.x() << "," << at.y();
      EXPECT_NEAR(is.blue(), blended(was.blue(), dark.blue(), dark.alpha()), 3)
          << at.x() << "," << at.y();
    }
    // Six rows, each with light text: the box darkens the image below 0x80,
    // so anything lighter is a label or a value.
    const int rows = QualityMonitor::kRowCount;
    const int rowHeight = (box.height() - 2 * QualityMonitor::kPadding) / rows;
    for (int r = 0; r < rows; ++r) {
      int light = 0;
      const int top = box.top() + QualityMonitor::kPadding + r * rowHeight;
      for (int y = top; y < top + rowHeight; ++y) {
        for (int x = box.left() + QualityMonitor::kPadding;
             x < box.right() - QualityMonitor::kPadding; ++x) {
          light += qGray(after.pixel(x, y)) > 0xA0;
        }
      }
      EXPECT_GT(light, 10) << "row " << r;
    }
  }

  // The widget the page places: the monitor with the regions around it.
  static QWidget* outermost(QWidget* monitor, const Session& s) {
    QWidget* region = monitor;
    while (region->parentWidget() && region->parentWidget()->width() < s.page->width() / 2)
      region = region->parentWidget();
    return region;
  }

  // The monitor switched on and off by clicks, checked one frame after each.
  void switchOnAndOff(const Session& s, const char* name) {
    ASSERT_NE(s.page, nullptr);
    auto& model = *s.hub->qualityMonitorModel;
    ASSERT_FALSE(model.show());
    auto* monitor = s.page->findChild<QualityMonitor*>();
    ASSERT_NE(monitor, nullptr);
    const QSize windowSize = s.root->size();
    const QImage before = grabWindow(s.root);

    clickMonitorToggle(s);
    // The core's answer switches the model; the next frame must show the box.
    ASSERT_TRUE(pumpUntil([&] { return model.show(); }));
    QCoreApplication::processEvents();
    const QImage on = grabWindow(s.root);
    saveScreenshot(on, QString::fromLatin1(name) + QStringLiteral("_quality_monitor_on"));
    EXPECT_EQ(s.root->size(), windowSize);
    expectMonitorShown(before, on, s);

    // Off again: the region that held it takes no room and no pointer.
    clickMonitorToggle(s);
    ASSERT_TRUE(pumpUntil([&] { return !model.show(); }));
    QCoreApplication::processEvents();
    const QImage off = grabWindow(s.root);
    saveScreenshot(off, QString::fromLatin1(name) + QStringLiteral("_quality_monitor_off"));
    EXPECT_FALSE(monitor->isVisible());
    QWidget* region = outermost(monitor, s);
    EXPECT_TRUE(region->size().isEmpty()) << region->width() << "x" << region->height();
  }
};

TEST_F(OverlaysScreenshotTest, QualityMonitorOfTheRemoteWindowAppearsAtOnce) {
  const Session s = start<desktop::ConnectionTabPage>(
      {QStringLiteral("--connect"), QStringLiteral("987654321")}, QStringLiteral("987654321"));
  switchOnAndOff(s, "remote");
}

TEST_F(OverlaysScreenshotTest, QualityMonitorOfTheCameraWindowAppearsAtOnce) {
  const Session s = start<desktop::ViewCameraTabPage>(
      {QStringLiteral("--view-camera"), QStringLiteral("A")}, QStringLiteral("A"));
  switchOnAndOff(s, "camera");
}

}  // namespace
}  // namespace tellmora
