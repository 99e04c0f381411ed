// The shared desktop widgets as the X server shows them: a menu opened at a
// window's right edge.
#include "bridge/testing/event_loop.h"
#include "common/theme.h"
#include "common/theme_style.h"
#include "common/widgets/testing/widget_test_window.h"
#include "common/widgets/theme_apply.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "desktop/widgets/popup_menu.h"
#include "standin_core.h"
#include "testing/screenshot.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace tellmora::desktop {
namespace {

using bridge::testing::pumpPending;
using tellmora::testing::saveScreenshot;

int channelDistance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

class WidgetsScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tellmora::testing::guiApp();
    standin::reset();
    window = std::make_unique<common::testing::WidgetWindow>(bridge::DesktopType::main, QSize(640, 420));
    window->page->setProperty(kThemeRoleProperty, QStringLiteral("page"));
    window->page->setAttribute(Qt::WA_StyledBackground);
    applyTheme(window->root.get(), makeLightTheme());
    window->root->move(200, 150);
    ASSERT_TRUE(window->showActive());
  }
  void TearDown() override {
    if (MenuPopup* popup = openMenuPopup(*window->context)) popup->close();
    pumpPending();
    window.reset();
    standin::reset();
  }

  // The screen around the window (popups included), with the window's
  // top-left at `origin` of the image.
  QImage shootScreen(const char* name, QPoint& origin) {
    pumpPending();
    QWidget* root = window->root.get();
    root->repaint();
    if (MenuPopup* popup = openMenuPopup(*window->context)) popup->repaint();
    QCoreApplication::processEvents();
    const QPoint topLeft = root->mapToGlobal(QPoint(0, 0));
    const QRect area(topLeft - QPoint(40, 40), root->size() + QSize(80, 80));
    origin = topLeft - area.topLeft();
    QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    shot = shot.convertToFormat(QImage::Format_ARGB32);
    saveScreenshot(shot, QString::fromLatin1(name));
    return shot;
  }

  std::unique_ptr<common::testing::WidgetWindow> window;
};

TEST_F(WidgetsScreenshotTest, MenuAtTheWindowsRightEdge) {
  auto& ctx = *window->context;
  std::vector<std::shared_ptr<MenuEntryBase>> entries = {
      menuEntryText(QStringLiteral("Connect"), nullptr, {.padding = QMargins(12, 0, 12, 0)}),
      menuEntryText(QStringLiteral("Transfer file"), nullptr, {.padding = QMargins(12, 0, 12, 0)}),
      std::make_shared<MenuEntryDivider>(),
      MenuEntrySwitch::create(QStringLiteral("Keep awake"), [] { return bridge::readyTask(true); },
                              [](bool) { return bridge::readyTask(); }, {.padding = QMargins(12, 0, 8, 0)}),
      menuEntryText(QStringLiteral("Remove"), nullptr, {.enabled = std::make_shared<BoolObservable>(false),
                                                        .padding = QMargins(12, 0, 12, 0)}),
  };
  QWidget* root = window->root.get();
  const QSizeF size(root->size());
  const RelativeRect anchor = RelativeRect::fromRect(QRectF(root->width() - 30, 60, 0, 0), size);
  (void)showMenu(ctx, root, buildMenuItems(ctx, entries, MenuConfig{}), anchor, 8);
  MenuPopup* popup = openMenuPopup(ctx);
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
  QPoint origin;
  const QImage shot = shootScreen("menu_right_edge", origin);

  PopupMenu* menu = popup->menu();
  const QPoint menuAt = menu->mapToGlobal(QPoint(0, 0)) - root->mapToGlobal(QPoint(0, 0));
  // The menu's right edge is the window's right edge; its top is the anchor's.
  EXPECT_EQ(menuAt.x() + menu->width(), root->width());
  EXPECT_EQ(menuAt.y(), 60);
  auto pixel = [&](QPoint inWindow) { return shot.pixel(origin + inWindow); };
  // The menu's surface up to the window's right edge.
  EXPECT_LE(channelDistance(pixel(QPoint(root->width() - 2, 60 + 8 + 10)), 0xFFFFFFFF), 2);
  // Its shadow on the page below it.
  EXPECT_LT(qGray(pixel(QPoint(menuAt.x() + menu->width() / 2, 60 + menu->height() + 2))), qGray(0xFFF2F3F5) - 4);

  const auto buttons = popup->findChildren<QWidget*>(QStringLiteral("MenuEntryButton"));
  ASSERT_EQ(buttons.size(), 3);
  for (QWidget* row : buttons) EXPECT_EQ(row->height(), 20);
  auto* divider = popup->findChild<QWidget*>(QStringLiteral("PopupMenuDivider"));
  ASSERT_NE(divider, nullptr);
  EXPECT_EQ(divider->height(), 3);
  const QPoint line = divider->mapToGlobal(QPoint(divider->width() / 2, 1)) - root->mapToGlobal(QPoint(0, 0));
  EXPECT_LE(channelDistance(pixel(line), qRgb(0xE0, 0xE0, 0xE0)), 6);
  auto* box = popup->findChild<QAbstractButton*>(QStringLiteral("MenuCheckBox"));
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isChecked());
  const QPoint boxCorner = box->mapToGlobal(QPoint(box->width() / 2 - 5, box->height() / 2 - 5)) -
                           root->mapToGlobal(QPoint(0, 0));
  EXPECT_LE(channelDistance(pixel(boxCorner), 0xFFF64908), 8);
}

}  // namespace
}  // namespace tellmora::desktop
