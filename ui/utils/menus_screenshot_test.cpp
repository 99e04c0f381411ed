// Menus of real windows stay wholly on the screen: a peer card's menu opened
// at the right-bottom card of a main window in the screen's corner; one
// opened while the window lies off the screens (on the nearest screen); the
// terminal window's tab menu opened at the screen's top edge (below the
// pointer); the remote toolbar's display menu as its rows slide in, in a
// window at the screen's bottom (never over its button). Real clicks; the
// screen is grabbed as the X server shows it, the PNGs go to
// ZEL_SCREENSHOT_DIR.
#include "utils/shell_windows_fixture.h"

#include "common/translate.h"
#include "common/widgets/peer_card.h"
#include "common/widgets/peers_view/peers_view.h"
#include "common/widgets/widget_look.h"
#include "desktop/pages/remote_page.h"
#include "desktop/pages/remote_tab_page.h"
#include "desktop/pages/terminal_tab_page.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "desktop/widgets/popup_menu.h"
#include "desktop/widgets/remote_toolbar_view.h"
#include "desktop/widgets/tab_strip.h"
#include "desktop/widgets/toolbar_menu.h"
#include "models/model.h"

#include <QListView>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <string>

namespace tellmora {
namespace {

using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using testing::saveScreenshot;

QImage grabScreen() {
  return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
      QImage::Format_ARGB32);
}

QRect screenArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// A window's frame moved so that its corner at `corner` of the screen
// touches that corner (no window manager: the frame is the widget).
void moveToCorner(QWidget* window, Qt::Corner corner) {
  const QRect screen = screenArea();
  const int x = corner == Qt::TopRightCorner || corner == Qt::BottomRightCorner
                    ? screen.right() + 1 - window->width()
                    : screen.left();
  const int y = corner == Qt::BottomLeftCorner || corner == Qt::BottomRightCorner
                    ? screen.bottom() + 1 - window->height()
                    : screen.top();
  window->move(x, y);
  pumpUntil([&] { return window->geometry().topLeft() == QPoint(x, y); });
}

// The shown popup's surface is on the screen at its four corners (inset
// past the rounding) and it lies wholly on the screen.
void expectWhollyOnScreen(QWidget* popup, const QColor& surface, const char* name) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
  popup->repaint();
  QCoreApplication::processEvents();
  const QImage screen = grabScreen();
  saveScreenshot(screen, QString::fromLatin1(name));
  const QRect box = popup->geometry();
  EXPECT_TRUE(screenArea().contains(box))
      << name << ": " << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
  const int inset = 10;
  for (const QPoint at :
       {box.topLeft() + QPoint(inset, inset), box.topRight() + QPoint(-inset, inset),
        box.bottomLeft() + QPoint(inset, -inset), box.bottomRight() + QPoint(-inset, -inset)}) {
    ASSERT_TRUE(screen.rect().contains(at)) << name;
    const QColor seen = screen.pixelColor(at);
    EXPECT_LE(std::abs(seen.red() - surface.red()) + std::abs(seen.green() - surface.green()) +
                  std::abs(seen.blue() - surface.blue()),
              24)
        << name << " at " << at.x() << "," << at.y();
  }
}

class MenusScreenshotTest : public testing::ShellWindowsTest {
 protected:
  // The main window with `count` recent peers shown as cards.
  common::PeersView* mainWithCards(int count) {
    std::vector<standin::StoredPeer> peers;
    for (int i = 0; i < count; ++i) {
      standin::StoredPeer peer;
      peer.id = std::to_string(100000000 + i);
      peer.username = "user";
      peer.hostname = "host-" + std::to_string(i);
      peer.platform = "Linux";
      peers.push_back(peer);
    }
    standin::addStoredPeers(peers);
    launch({});
    if (!pumpUntil([&] { return main && main->root().isVisible(); })) return nullptr;
    if (!QTest::qWaitForWindowExposed(&main->root())) return nullptr;
    common::PeersView* cards = nullptr;
    pumpUntil([&] {
      for (auto* view : main->root().findChildren<common::PeersView*>()) {
        if (view->isVisible() && view->model().rowCount() == count) cards = view;
      }
      return cards != nullptr;
    });
    return cards;
  }

  // The card whose cell lies whole in the viewport, farthest right and down.
  static QRect rightBottomCell(common::PeersView* view) {
    QRect best;
    const QRect viewport = view->listView()->viewport()->rect();
    for (int row = 0; row < view->model().rowCount(); ++row) {
      const QRect cell = view->listView()->visualRect(view->model().index(row, 0));
      if (!viewport.contains(cell)) continue;
      if (best.isNull() || cell.bottom() > best.bottom() ||
          (cell.bottom() == best.bottom() && cell.right() > best.right())) {
        best = cell;
      }
    }
    return best;
  }

  // Clicks the card's "more" button and waits for its menu.
  desktop::MenuPopup* openCardMenu(common::PeersView* view, const QRect& cell) {
    QWidget* viewport = view->listView()->viewport();
    const QPoint more = view->delegate()->moreRect(cell).center();
    testing::moveTo(viewport->window(), testing::inWindow(viewport, more));
    testing::click(viewport, more);
    desktop::MenuPopup* popup = nullptr;
    pumpUntil([&] { return (popup = desktop::openMenuPopup(main->context())) != nullptr; });
    return popup;
  }
};

TEST_F(MenusScreenshotTest, ACardMenuAtTheRightBottomCardLiesOnTheScreen) {
  common::PeersView* view = mainWithCards(12);
  ASSERT_NE(view, nullptr);
  QWidget* root = &main->root();
  moveToCorner(root, Qt::BottomRightCorner);
  pumpPending();
  const QRect cell = rightBottomCell(view);
  ASSERT_FALSE(cell.isNull());
  // The card really is at the window's right and bottom.
  const QRect inRoot(view->listView()->viewport()->mapTo(root, cell.topLeft()), cell.size());
  ASSERT_GT(inRoot.right(), root->width() - 120);
  ASSERT_GT(inRoot.bottom(), root->height() - 200);

  desktop::MenuPopup* popup = openCardMenu(view, cell);
  ASSERT_NE(popup, nullptr);
  pumpPending();
  const QColor surface = common::look::theme(main->context()).popupMenu.background;
  expectWhollyOnScreen(popup, surface, "card_menu_right_bottom");
  // Opened at the pointer: its right and bottom edges flipped to it.
  const QPoint pointer =
      view->listView()->viewport()->mapToGlobal(view->delegate()->moreRect(cell).center());
  EXPECT_EQ(popup->geometry().right() + 1, pointer.x());
  EXPECT_EQ(popup->geometry().bottom() + 1, pointer.y());
  popup->close();
  pumpPending();
}

TEST_F(MenusScreenshotTest, ACardMenuOfAWindowOffTheScreensOpensOnTheNearestScreen) {
  common::PeersView* view = mainWithCards(4);
  ASSERT_NE(view, nullptr);
  QWidget* root = &main->root();
  const QRect screen = screenArea();
  root->move(screen.right() + 400, screen.top() + 200);
  ASSERT_TRUE(pumpUntil([&] { return root->geometry().left() > screen.right(); }));
  pumpPending();
  const QRect cell = view->listView()->visualRect(view->model().index(0, 0));
  desktop::MenuPopup* popup = openCardMenu(view, cell);
  ASSERT_NE(popup, nullptr);
  pumpPending();
  const QRect box = popup->geometry();
  EXPECT_TRUE(screen.contains(box)) << box.x() << "," << box.y();
  // At the screen's edge nearest to the window.
  EXPECT_EQ(box.right(), screen.right());
  popup->close();
  pumpPending();
}

TEST_F(MenusScreenshotTest, TheTerminalTabMenuAtTheScreensTopEdgeOpensBelowThePointer) {
  launch({QStringLiteral("--terminal"), QStringLiteral("987654321")});
  QWidget* root = shownSession(1);
  ASSERT_NE(root, nullptr);
  moveToCorner(root, Qt::TopLeftCorner);
  auto* page = root->findChild<desktop::TerminalTabPage*>();
  ASSERT_NE(page, nullptr);
  desktop::TabItem* tab = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    const auto tabs = root->findChildren<desktop::TabItem*>();
    tab = tabs.isEmpty() ? nullptr : tabs.front();
    return tab && tab->isVisible();
  }));
  pumpPending();
  const QPoint at = tab->rect().center();
  const QPoint pointer = tab->mapToGlobal(at);
  ASSERT_LT(pointer.y(), 40);  // the tab row at the top of the screen
  testing::moveTo(root, testing::inWindow(tab, at));
  testing::pressAt(root, testing::inWindow(tab, at), Qt::RightButton);
  QWidget* popup = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    popup = testing::activePopup();
    return popup && popup->findChild<desktop::PopupMenu*>(QStringLiteral("terminal-tab-menu"));
  }));
  testing::releaseAt(root, testing::inWindow(tab, at), Qt::RightButton);
  const QColor surface = common::look::theme(session(1)->context()).popupMenu.background;
  expectWhollyOnScreen(popup, surface, "terminal_tab_menu_top_edge");
  EXPECT_EQ(popup->geometry().topLeft(), pointer);
  popup->close();
  pumpPending();
}

TEST_F(MenusScreenshotTest, TheDisplayMenuStaysOnTheScreenAsItsRowsSlideIn) {
  launch({QStringLiteral("--connect"), QStringLiteral("987654321")});
  QWidget* root = shownSession(1);
  ASSERT_NE(root, nullptr);
  auto* tabs = root->findChild<desktop::ConnectionTabPage*>();
  ASSERT_NE(tabs, nullptr);
  desktop::RemotePage* page = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    page = tabs->pageOf(QStringLiteral("987654321"));
    return page && !page->ffi()->ffiModel->waitingForFirstImage() && page->toolbar();
  }));
  pumpPending();
  auto* view = qobject_cast<desktop::RemoteToolbarView*>(page->toolbar());
  ASSERT_NE(view, nullptr);
  bridge::WindowContext& ctx = session(1)->context();
  const auto t = [&](const char* key) { return common::translate(ctx, QLatin1String(key)); };
  const auto button = [&] { return view->item(QStringLiteral("DisplaySlot")); };
  bool barOnFirstFrame = false;
  const auto openMenu = [&]() -> desktop::ToolbarMenuBody* {
    pumpPending();
    if (!button()) return nullptr;
    testing::click(button());
    desktop::ToolbarMenuBody* body = nullptr;
    pumpUntil([&] {
      body = desktop::openToolbarMenuBody(ctx);
      return body && body->isVisible() && body->row(t("Scale custom")) &&
             body->window()->isVisible();
    });
    if (body && !QTest::qWaitForWindowExposed(body->window())) return nullptr;
    if (body)
      barOnFirstFrame = body->window()->findChild<QScrollArea*>()->verticalScrollBar()->isVisible();
    pumpPending();
    return body;
  };

  // The window at the screen's bottom, just tall enough for the menu below its button.
  desktop::ToolbarMenuBody* body = openMenu();
  ASSERT_NE(body, nullptr);
  const int opened = body->window()->height();
  body->window()->close();
  pumpPending();
  const int buttonBottom = button()->mapTo(root, QPoint(0, button()->height())).y();
  root->resize(root->width(), buttonBottom + opened + 10);
  moveToCorner(root, Qt::BottomLeftCorner);
  pumpPending();
  const QRect screen = screenArea();
  const QRect buttonBox(button()->mapToGlobal(QPoint(0, 0)), button()->size());
  const int room = screen.bottom() + 1 - (buttonBox.bottom() + 1);
  ASSERT_EQ(room, opened + 10);

  body = openMenu();
  ASSERT_NE(body, nullptr);
  auto* popup = qobject_cast<desktop::MenuPopup*>(body->window());
  ASSERT_NE(popup, nullptr);
  const auto expectPlaced = [&](const char* name) {
    const QRect box = popup->geometry();
    EXPECT_TRUE(screen.contains(box)) << name << ": " << box.y() << " + " << box.height();
    // Under the button, never over it.
    EXPECT_EQ(box.top(), buttonBox.bottom() + 1) << name;
    saveScreenshot(grabScreen(), QString::fromLatin1(name));
  };
  expectPlaced("display_menu_opened");
  EXPECT_EQ(popup->height(), opened);
  // Whole, it shows no scroll bar, from its first frame.
  EXPECT_FALSE(barOnFirstFrame);
  EXPECT_FALSE(popup->findChild<QScrollArea*>()->verticalScrollBar()->isVisible());

  // "Scale custom" keeps the menu open and slides the scale row in: taller
  // than the room below the button, the menu gets the room and scrolls.
  testing::click(body->row(t("Scale custom")));
  ASSERT_TRUE(pumpUntil([&] {
    QWidget* row = body->findChild<QWidget*>(QStringLiteral("CustomScaleRow"));
    if (!row || !row->isVisible() || row->height() != row->sizeHint().height()) return false;
    const QRect box = popup->geometry();
    pumpPending();
    return popup->geometry() == box;
  }));
  expectPlaced("display_menu_scale_row");
  EXPECT_EQ(popup->height(), room);
  auto* scroll = popup->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
  popup->close();
  pumpPending();

  // Opened again with the row there from the start: placed the same way.
  body = openMenu();
  ASSERT_NE(body, nullptr);
  popup = qobject_cast<desktop::MenuPopup*>(body->window());
  ASSERT_NE(popup, nullptr);
  ASSERT_NE(body->findChild<QWidget*>(QStringLiteral("CustomScaleRow")), nullptr);
  expectPlaced("display_menu_reopened");
  EXPECT_EQ(popup->height(), room);
  popup->close();
  pumpPending();
}

}  // namespace
}  // namespace tellmora
