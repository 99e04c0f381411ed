// The connection manager's window as the host opens it, under a virtual X
// server, with the stand-in's simulated clients: "Waiting", the waiting
// login, the connected client with its permission board, the file-transfer
// client, the chat side page at 700 wide and the file-transfer log.
#include "common/widgets/chat_page.h"
#include "common/widgets/testing/screenshot_window.h"
#include "desktop/pages/server_page/file_transfer_log_page.h"
#include "desktop/pages/server_page/testing_cm_window.h"
#include "desktop/widgets/desktop_tab.h"
#include "desktop/widgets/tabbar_widget.h"

#include <QListView>
#include <QToolButton>

#include <gtest/gtest.h>

extern "C" void standin_simulate_clients(int stage);

namespace tellmora::desktop {
namespace {

using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;
using tellmora::testing::grabWindow;
using tellmora::testing::probeAt;
using tellmora::testing::saveScreenshot;

using tellmora::common::testing::channelDistance;

class CmScreenshots : public testing::CmWindowTest {
 protected:
  QImage shoot(const char* name) {
    pumpPending();
    // The tab strip lets its old items go later; the running loop would have.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    pumpPending();
    QWidget* root = &window->root();
    const QImage image = grabWindow(root);
    saveScreenshot(image, QString::fromLatin1(name));
    return image;
  }
  void select(int id) {
    page()->controller().jumpToByKey(QString::number(id));
    advance(DesktopTabController::kJumpDelayMs);
  }
};

TEST_F(CmScreenshots, WaitingClientsChatAndLog) {
  start(true);
  QWidget* root = &window->root();
  root->move(1500, 60);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(root));
  ASSERT_TRUE(page()->content().showsWaiting());
  const QImage waiting = shoot("cm_waiting");
  EXPECT_EQ(waiting.width() / waiting.devicePixelRatio(), 300);

  standin_simulate_clients(0);
  ASSERT_TRUE(pumpUntil([&] { return server().clients().size() == 7; }));
  advance(0);
  standin_simulate_clients(1);
  ASSERT_TRUE(pumpUntil([&] {
    auto table = hub().cmFileModel->jobTable(103);
    return table && table->size() == 5;
  }));
  pumpPending();
  // The chat message opened the side page: the window is 700 wide.
  ASSERT_TRUE(pumpUntil([&] { return hub().chatModel->isShowCMSidePage() && root->width() == 700; }));

  select(101);
  const QImage request = shoot("cm_request_panel");
  EXPECT_NE(card(101)->findChild<QWidget*>(QStringLiteral("cm-button-Accept")), nullptr);

  select(102);
  const QImage chat = shoot("cm_connected_with_chat");
  auto* on = card(102)->findChild<QToolButton*>(QStringLiteral("cm-permission-keyboard"));
  auto* off = card(102)->findChild<QToolButton*>(QStringLiteral("cm-permission-clipboard"));
  ASSERT_NE(on, nullptr);
  ASSERT_NE(off, nullptr);
  EXPECT_LT(channelDistance(probeAt(chat, root, on, QPoint(3, 20)), kCmAccent), 8);
  EXPECT_LT(channelDistance(probeAt(chat, root, off, QPoint(3, 20)), kCmPermissionOff), 8);
  auto* side = page()->content().sidePage();
  ASSERT_NE(qobject_cast<common::ChatPage*>(side), nullptr);
  EXPECT_EQ(side->width(), 400);
  // The panels take the rest: 700 less the side page less the window border.
  EXPECT_EQ(card(102)->mapTo(root, QPoint(0, 0)).x(), 400 + 1);
  EXPECT_EQ(card(102)->width(), 300 - 2);

  select(103);
  const QImage log = shoot("cm_file_client_with_log");
  auto* logPage = qobject_cast<FileTransferLogPage*>(page()->content().sidePage());
  ASSERT_NE(logPage, nullptr);
  EXPECT_FALSE(logPage->showsEmptyNote());
  EXPECT_EQ(logPage->rows()->rowCount(), 5);

  // Back to 300: the side page goes.
  bridge::testing::await(hub().chatModel->toggleCMSidePage());
  ASSERT_TRUE(pumpUntil([&] { return root->width() == 300; }));
  select(102);
  const QImage narrow = shoot("cm_connected_panel");
  EXPECT_FALSE(page()->content().sidePage() && page()->content().sidePage()->isVisible());
}

// In the dark theme the connected client's panel is dark around and inside
// its permission board (both stayed light).
TEST_F(CmScreenshots, DarkThemePanelIsDark) {
  standin::setOption(standin::OptionStore::Local, "theme", "dark");
  start(true);
  QWidget* root = &window->root();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(root));
  standin_simulate_clients(0);
  ASSERT_TRUE(pumpUntil([&] { return server().clients().size() == 7; }));
  advance(0);
  select(102);
  const QImage image = shoot("cm_connected_panel_dark");
  auto* board = card(102)->findChild<QWidget*>(QStringLiteral("cm-permissions"));
  ASSERT_NE(board, nullptr);
  const QRgb inBoard = probeAt(image, root, board, QPoint(board->width() - 12, board->height() - 12));
  const QRgb underBoard = probeAt(image, root, board, QPoint(board->width() / 2, board->height() + 40));
  EXPECT_LT(qGray(inBoard), 80) << std::hex << inBoard;
  EXPECT_LT(qGray(underBoard), 80) << std::hex << underBoard;
}

}  // namespace
}  // namespace tellmora::desktop
