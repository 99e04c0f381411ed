// The connection manager's window as the host opens it, under a virtual X
// server, with the stand-in's simulated clients: "Waiting", the waiting
// login, the connected client with its permission board, the file-transfer
// client, the chat side page at 700 wide and the file-transfer log.
#include "common/widgets/chat_page.h"
#include "common/widgets/testing/screenshot_window.h"
#include "common/widgets/widget_look.h"
#include "desktop/pages/server_page/file_transfer_log_page.h"
#include "desktop/pages/server_page/testing_cm_window.h"
#include "desktop/widgets/desktop_tab.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "desktop/widgets/tabbar_widget.h"
#include "testing/user_input.h"

#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

#include <algorithm>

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
  // The window at the screen's top right, with the simulated clients.
  QWidget* startWithClients() {
    start(true);
    QWidget* root = &window->root();
    root->move(1500, 60);
    if (!QTest::qWaitForWindowExposed(root)) return nullptr;
    standin_simulate_clients(0);
    if (!pumpUntil([&] { return server().clients().size() == 7; })) return nullptr;
    advance(0);
    return root;
  }
  static int cmSendChats() {
    const auto names = standin::callNames();
    return static_cast<int>(std::count(names.begin(), names.end(), std::string("cm_send_chat")));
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
  ASSERT_TRUE(
      pumpUntil([&] { return hub().chatModel->isShowCMSidePage() && root->width() == 700; }));

  select(101);
  const QImage request = shoot("cm_request_panel");
  EXPECT_NE(card(101)->findChild<QWidget*>(QStringLiteral("cm-button-Accept")), nullptr);

  select(102);
  const QImage chat = shoot("cm_connected_with_chat");
  auto* on = card(102)->findChild<QToolButton*>(QStringLiteral("cm-permission-keyboard"));
  auto* off = card(102)->findChild<QToolButton*>(QStringLiteral("cm-permission-clipboard"));
  ASSERT_NE(on, nullptr);
  ASSERT_NE(off, nullptr);
  EXPECT_LT(channelDistance(probeAt(chat, root, on, QPoint(3, 20)), 0xFFF64908), 8);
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

// A client that goes away ends its chat at once: the input is gone the moment
// the disconnection arrives, so nothing typed afterwards reaches the ended
// connection. Its long link wraps inside the bubble instead of running out
// of it.
TEST_F(CmScreenshots, ChatEndsWithTheConnectionAndALongWordWraps) {
  QWidget* root = startWithClients();
  ASSERT_NE(root, nullptr);
  standin_simulate_clients(2);  // the leaving client's long link opens its chat
  ASSERT_TRUE(
      pumpUntil([&] { return hub().chatModel->isShowCMSidePage() && root->width() == 700; }));
  select(105);
  auto* chat = qobject_cast<common::ChatPage*>(page()->content().sidePage());
  ASSERT_NE(chat, nullptr);
  ASSERT_TRUE(chat->input()->isVisible());
  tellmora::testing::click(chat->input());
  tellmora::testing::typeText(root, QStringLiteral("hello"));
  tellmora::testing::keyClick(root, Qt::Key_Return);
  ASSERT_TRUE(pumpUntil([] { return standin::chatSentTo(105).size() == 1; }));
  EXPECT_EQ(cmSendChats(), 1);

  standin_simulate_clients(3);
  ASSERT_TRUE(pumpUntil([&] { return server().clientById(105)->disconnected; }));
  // Nothing ran between the disconnection and here: the input is out of reach.
  EXPECT_FALSE(chat->input()->isEnabled());
  EXPECT_FALSE(chat->input()->isVisible());
  EXPECT_FALSE(chat->sendButton()->isVisible());
  tellmora::testing::typeText(root, QStringLiteral("too late"));
  tellmora::testing::keyClick(root, Qt::Key_Return);
  pumpPending();
  EXPECT_EQ(standin::chatSentTo(105), std::vector<std::string>{"hello"});
  EXPECT_EQ(cmSendChats(), 1);

  // The long link: its bubble grows down, line after line of the token, and
  // stays inside the list.
  QListView* list = chat->list();
  int row = -1;
  for (int r = 0; r < chat->rows()->rowCount(); ++r) {
    if (chat->rows()->index(r).data().toString().contains(QStringLiteral("token="))) row = r;
  }
  ASSERT_GE(row, 0);
  list->scrollTo(chat->rows()->index(row), QAbstractItemView::PositionAtTop);
  const QImage image = shoot("cm_chat_ended_long_word");
  const QModelIndex index = chat->rows()->index(row);
  const QRect bubble = common::ChatBubbleDelegate::bubbleRect(
      list->visualRect(index), index.data().toString(), false, list->font());
  QWidget* viewport = list->viewport();
  EXPECT_LE(bubble.right(), viewport->width() * 0.7 + 10);
  QFont textFont = list->font();
  textFont.setPixelSize(14);
  const int line = QFontMetrics(textFont).lineSpacing();
  const int lines = std::min(12, (viewport->height() - bubble.top() - 10) / line);
  ASSERT_GE(lines, 8);
  const QColor bubbleColour = QColor::fromRgba(common::kChatBubbleColor);
  for (int k = 0; k < lines; ++k) {
    const int y = bubble.top() + 7 + k * line + line / 2;
    EXPECT_LT(channelDistance(probeAt(image, root, viewport, QPoint(bubble.left() + 3, y)),
                              bubbleColour.rgba()),
              8)
        << k;
    // The line holds text: white ink inside the bubble.
    int ink = 0;
    for (int x = bubble.left() + 10; x < bubble.right() - 10; ++x) {
      if (channelDistance(probeAt(image, root, viewport, QPoint(x, y - 2)), 0xFFFFFFFF) < 60) ++ink;
    }
    EXPECT_GT(ink, 5) << "line " << k;
  }
}

// During a voice call "Audio input" opens a menu of the devices: each row's
// name is drawn in ink that stands out from the menu's ground (in both
// themes), the current device is marked, and a click stores the device
// clicked as the voice call's input.
TEST_F(CmScreenshots, TheAudioInputMenuShowsItsDevicesAndStoresTheOneClicked) {
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    standin::reset();
    standin::enableJournal(true);
    standin::setOption(standin::OptionStore::Local, "theme", theme);
    QWidget* root = startWithClients();
    ASSERT_NE(root, nullptr);
    select(104);
    auto* audio = card(104)->findChild<QPushButton*>(QStringLiteral("cm-button-Audio input"));
    ASSERT_NE(audio, nullptr);
    tellmora::testing::click(audio);
    advance(120);  // the click guard
    ASSERT_TRUE(
        pumpUntil([&] { return openMenuPopup(ctx()) && openMenuPopup(ctx())->isVisible(); }));
    MenuPopup* popup = openMenuPopup(ctx());
    ASSERT_EQ(popup->menu()->items().size(), 3u);
    const QImage image = grabWindow(popup);
    saveScreenshot(image, QStringLiteral("cm_audio_input_menu_") + QString::fromLatin1(theme));
    const QColor ground = common::look::theme(ctx()).popupMenu.background;
    for (const auto& item : popup->menu()->items()) {
      ASSERT_TRUE(item);
      EXPECT_EQ(item->height(), 18);
      // Ink: pixels of the row far from the menu's ground, right of the mark.
      int ink = 0;
      for (int x = 24; x < item->width(); ++x) {
        for (int y = 2; y < item->height() - 2; ++y) {
          if (channelDistance(probeAt(image, popup, item, QPoint(x, y)), ground.rgba()) > 100)
            ++ink;
        }
      }
      EXPECT_GT(ink, 20) << item->objectName().toStdString();
    }
    // "USB Headset", the third device, stored for the voice call.
    tellmora::testing::click(popup->menu()->items()[2]);
    ASSERT_TRUE(pumpUntil([&] { return openMenuPopup(ctx()) == nullptr; }));
    ASSERT_TRUE(pumpUntil([&] {
      for (const auto& entry : standin::journal()) {
        if (entry.symbol == "wire_set_voice_call_input_device") return true;
      }
      return false;
    }));
    EXPECT_EQ(bridge::testing::await(ctx().bind().getVoiceCallInputDevice(true)),
              QStringLiteral("USB Headset"));
    window.reset();
    pumpPending();
  }
}

// Outside names in the tab strip and the header: plain text on one line, cut
// with "…" (tabs at most 100 wide); a camera client's two toggles stand in
// the board's first two columns; the header's chat button keeps its white
// icon under the pointer; "Dismiss" shows the struck handset; the file log
// keeps a name with a line break on its line and has no horizontal bar.
TEST_F(CmScreenshots, NamesTogglesHoverDismissAndTheFileLog) {
  QWidget* root = startWithClients();
  ASSERT_NE(root, nullptr);
  standin_simulate_clients(1);
  ASSERT_TRUE(pumpUntil([&] { return server().clientById(102)->incomingVoiceCall; }));
  ASSERT_TRUE(
      pumpUntil([&] { return hub().chatModel->isShowCMSidePage() && root->width() == 700; }));

  select(106);
  const QImage names = shoot("cm_long_marked_up_name");
  for (auto* label : root->findChildren<QLabel*>(QStringLiteral("tab-label"))) {
    SCOPED_TRACE(label->text().toStdString());
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_LE(label->width(), kCmTabLabelWidth);
    EXPECT_FALSE(label->text().contains(QLatin1Char('\n')));
  }
  QLabel* tabLabel = nullptr;
  for (auto* label : root->findChildren<QLabel*>(QStringLiteral("tab-label"))) {
    if (label->text().startsWith(QStringLiteral("<b>"))) tabLabel = label;
  }
  ASSERT_NE(tabLabel, nullptr);  // the markup shows as the characters it is
  EXPECT_TRUE(tabLabel->text().endsWith(QChar(0x2026)));
  auto* name = card(106)->findChild<QLabel*>(QStringLiteral("cm-name"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->textFormat(), Qt::PlainText);
  EXPECT_TRUE(name->text().endsWith(QChar(0x2026)));
  EXPECT_FALSE(name->text().contains(QLatin1Char('\n')));
  EXPECT_LE(name->fontMetrics().horizontalAdvance(name->text()), name->width());
  auto* chat = card(106)->findChild<QToolButton*>(QStringLiteral("cm-chat-button"));
  EXPECT_LE(name->mapTo(root, QPoint(name->width(), 0)).x(), chat->mapTo(root, QPoint(0, 0)).x());

  // The camera client's toggles in the columns of the first two of six.
  const auto column = [&](int id, const char* permission) {
    select(id);
    auto* board = card(id)->findChild<QWidget*>(QStringLiteral("cm-permissions"));
    auto* toggle = card(id)->findChild<QToolButton*>(QStringLiteral("cm-permission-") +
                                                     QString::fromLatin1(permission));
    return board && toggle ? toggle->mapTo(board, QPoint(0, 0)).x() : -1;
  };
  const int audio = column(107, "audio");
  const int recording = column(107, "recording");
  EXPECT_EQ(audio, column(102, "keyboard"));
  EXPECT_EQ(recording, column(102, "clipboard"));
  EXPECT_GT(recording, 0);

  // Under the pointer the chat button still shows its white icon.
  auto* chatButton = card(102)->findChild<QToolButton*>(QStringLiteral("cm-chat-button"));
  tellmora::testing::moveTo(root, QPoint(root->width() - 5, root->height() - 5));
  tellmora::testing::moveTo(root, chatButton->mapTo(root, chatButton->rect().center()));
  ASSERT_TRUE(tellmora::testing::waitUntil([&] { return chatButton->underMouse(); }));
  const QImage hovered = shoot("cm_chat_button_hovered");
  int white = 0;
  for (int px = 0; px < chatButton->width(); ++px) {
    for (int py = 0; py < chatButton->height(); ++py) {
      white += channelDistance(probeAt(hovered, root, chatButton, QPoint(px, py)), 0xFFFFFFFF) < 30;
    }
  }
  EXPECT_GT(white, 60);

  // "Dismiss": the handset of "call", struck through.
  auto* dismiss = card(102)->findChild<QPushButton*>(QStringLiteral("cm-button-Dismiss"));
  ASSERT_NE(dismiss, nullptr);
  const QImage phone = cmIcon(QStringLiteral("call"), Qt::white, 24).toImage();
  const QImage disabled = dismiss->icon().pixmap(QSize(14, 14), 2.0).toImage().scaled(phone.size());
  int both = 0, handset = 0;
  for (int px = 0; px < phone.width(); ++px) {
    for (int py = 0; py < phone.height(); ++py) {
      const bool inPhone = qAlpha(phone.pixel(px, py)) > 128;
      handset += inPhone;
      both += inPhone && qAlpha(disabled.pixel(px, py)) > 128;
    }
  }
  EXPECT_GT(both * 10, handset * 6) << both << " of " << handset;

  // The file log: no horizontal bar; the name with a line break in one line.
  select(103);
  auto* logPage = qobject_cast<FileTransferLogPage*>(page()->content().sidePage());
  ASSERT_NE(logPage, nullptr);
  const QImage log = shoot("cm_file_log_line_break_name");
  auto* list = logPage->findChild<QListView*>(QStringLiteral("cm-file-log-list"));
  ASSERT_NE(list, nullptr);
  EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
  EXPECT_EQ(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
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
  const QRgb inBoard =
      probeAt(image, root, board, QPoint(board->width() - 12, board->height() - 12));
  const QRgb underBoard =
      probeAt(image, root, board, QPoint(board->width() / 2, board->height() + 40));
  EXPECT_LT(qGray(inBoard), 80) << std::hex << inBoard;
  EXPECT_LT(qGray(underBoard), 80) << std::hex << underBoard;
}

}  // namespace
}  // namespace tellmora::desktop
