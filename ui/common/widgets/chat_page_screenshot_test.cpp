// The chat page as the X server shows it: two days of messages from both
// sides, a bubble in blue-grey with white text, the day separator and the
// input line.
#include "common/theme.h"
#include "common/widgets/chat_page.h"
#include "common/widgets/testing/chat_fixture.h"
#include "common/widgets/testing/screenshot_window.h"
#include "common/widgets/testing/widget_test_window.h"
#include "common/widgets/theme_apply.h"
#include "models/model.h"
#include "standin_core.h"
#include "testing/screenshot.h"

#include <QListView>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace tellmora::common {
namespace {

using models::MessageKey;
using tellmora::testing::grabWindow;
using tellmora::testing::probeAt;
using tellmora::testing::saveScreenshot;

using tellmora::common::testing::channelDistance;

// Compares pixels of one real window picture at places worked out with the delegate's own
// bubbleRect and textRect, so the probes follow the font instead of fixed coordinates. The rows
// come out as 0 day, 1 Hello, 2 Yes, 3 day, 4 the printer, 5 Sure; the indexes below rely on this.
TEST(ChatPageScreenshot, TwoDaysFromBothSides) {
  testing::widgetApp();
  standin::reset();
  testing::WidgetWindow window(bridge::DesktopType::cm, QSize(400, 490));
  // The light theme is applied by hand, and the expected colours below are taken from
  // makeLightTheme() again, so the two must stay the same theme.
  applyTheme(window.root.get(), makeLightTheme());
  models::FFI hub(*window.context);
  testing::addClient(hub, 5, QStringLiteral("P"), QStringLiteral("Pat"));
  auto& chat = *hub.chatModel;
  const MessageKey key{QStringLiteral("P"), 5};
  const models::ChatUser pat{QStringLiteral("P"), QStringLiteral("Pat")};
  chat.insertMessage(key, testing::messageAt(QStringLiteral("Hello, can you see my screen?"), pat,
                                             QStringLiteral("2026-12-25T09:05:00")));
  // The sender decides the side: chat.me makes the row mine and puts its bubble at the right, pat
  // puts it at the left.
  chat.insertMessage(key, testing::messageAt(QStringLiteral("Yes, I can."), chat.me,
                                             QStringLiteral("2026-12-25T09:07:00")));
  chat.insertMessage(
      key,
      testing::messageAt(QStringLiteral("The printer in the office does not print anything since "
                                        "this morning, could you have a look at it?"),
                         pat, QStringLiteral("2026-12-26T14:30:00")));
  chat.insertMessage(key, testing::messageAt(QStringLiteral("Sure, one moment."), chat.me,
                                             QStringLiteral("2026-12-26T14:31:00")));
  chat.changeCurrentKey(key);
  auto* page = new ChatPage(*window.context, chat, models::ChatPageType::desktopCM, window.page);
  page->setGeometry(window.page->rect());
  window.root->move(100, 100);
  ASSERT_TRUE(window.showActive());
  // The picture covers the whole window, while probeAt is given points in a widget's own
  // coordinates; that is why it takes both the root and the widget.
  const QImage shot = grabWindow(window.root.get());
  saveScreenshot(shot, QStringLiteral("chat_page"));

  auto* list = page->list();
  auto* rows = page->rows();
  // Fatal on purpose: with another row count the indexes 3, 4 and 5 would name other rows, and the
  // pixel checks would say nothing useful.
  ASSERT_EQ(rows->rowCount(), 6);  // day, 2 messages, day, 2 messages
  // Pat's long bubble on the left: blue-grey background, white text inside.
  const QRect row = list->visualRect(rows->index(4));
  // The text, side and font must be the ones the row was painted with, or the rectangle misses the
  // drawn bubble. Here false stands for a message that is not mine.
  const QRect bubble =
      ChatBubbleDelegate::bubbleRect(row, rows->index(4).data().toString(), false, list->font());
  EXPECT_LT(channelDistance(probeAt(shot, window.root.get(), list->viewport(),
                                    bubble.topLeft() + QPoint(4, bubble.height() - 4)),
                            kChatBubbleColor),
            8);
  // A bubble takes at most 70% of its row, with one pixel spared for rounding: a row of 381 pixels
  // gives 266.7, cut to 266, so 267 still passes.
  EXPECT_LE(bubble.width(), static_cast<int>(row.width() * 0.7) + 1);
  // Where the strokes of the letters fall depends on the font, so near-white pixels are counted
  // over the top 14 pixel lines of the text instead of probing one point. The tolerance of 40 lets
  // in slightly blended edges but not the bubble's own colour, so missing text would count 0.
  int white = 0;
  const QRect text = ChatBubbleDelegate::textRect(bubble, list->font());
  for (int x = text.left(); x < text.right(); ++x) {
    for (int y = text.top(); y < text.top() + 14; ++y) {
      if (channelDistance(probeAt(shot, window.root.get(), list->viewport(), QPoint(x, y)),
                          0xFFFFFFFF) < 40)
        ++white;
    }
  }
  EXPECT_GT(white, 20);
  // My bubble on the right.
  const QRect mine = ChatBubbleDelegate::bubbleRect(
      list->visualRect(rows->index(5)), rows->index(5).data().toString(), true, list->font());
  // Holds because the message is short: a right-hand bubble of the full 70% would begin at about
  // 30% of the row, left of the middle.
  EXPECT_GT(mine.left(), row.width() / 2);
  // The second day's separator: a grey pill in the middle, page background beside it.
  const QRect day = list->visualRect(rows->index(3));
  // Taken 7 pixels below the row's top, since the exact centre could hit a letter of the date.
  const QRgb pill =
      probeAt(shot, window.root.get(), list->viewport(), QPoint(day.center().x(), day.top() + 7));
  const QRgb beside =
      probeAt(shot, window.root.get(), list->viewport(), QPoint(4, day.center().y()));
  EXPECT_GT(channelDistance(pill, beside), 5);
  EXPECT_LT(channelDistance(beside, makeLightTheme().scaffoldBackground.rgba()), 4);
  // The input line: its surface fill and the accent send button.
  EXPECT_LT(channelDistance(probeAt(shot, window.root.get(), page->input(),
                                    QPoint(page->input()->width() - 8, 20)),
                            makeLightTheme().colorScheme.surface.rgba()),
            8);
  EXPECT_LT(channelDistance(probeAt(shot, window.root.get(), page->sendButton(), QPoint(4, 20)),
                            0xFFF64908),
            8);
  // The page keeps references to the chat and the context. Left to its parent, it would be
  // destroyed with the window, after the hub and its chat model, because locals go in reverse
  // order.
  delete page;
  standin::reset();
}

// The peer's texts come from outside: a direction override draws as the text
// without it, markup as written, and a 10,000-character word wraps inside
// its bubble.
TEST(ChatPageScreenshot, OutsideTextsDrawPlainAndStayInTheirBubble) {
  testing::widgetApp();
  standin::reset();
  testing::WidgetWindow window(bridge::DesktopType::cm, QSize(400, 700));
  applyTheme(window.root.get(), makeLightTheme());
  models::FFI hub(*window.context);
  testing::addClient(hub, 5, QString::fromUtf16(u"P\u202Eat"), QStringLiteral("Pat"));
  auto& chat = *hub.chatModel;
  // The peer id carries the override too, and must be spelled exactly as in addClient above for
  // the key to name that client.
  const MessageKey key{QString::fromUtf16(u"P\u202Eat"), 5};
  const models::ChatUser pat{key.peerId, QStringLiteral("Pat")};
  const QString at = QStringLiteral("2026-12-25T09:05:00");
  // U+202E turns the direction of what follows: drawn with it, "txt.exe" would read "exe.txt" and
  // the whole name "reportexe.txt".
  const QString spoofed = QString::fromUtf16(u"report\u202Etxt.exe");
  chat.insertMessage(key, testing::messageAt(spoofed, pat, at));
  // The reference for the picture comparison: the same text without the override, from the same
  // sender at the same time, so only the text could make the two bubbles differ.
  chat.insertMessage(key, testing::messageAt(QStringLiteral("reporttxt.exe"), pat, at));
  chat.insertMessage(key, testing::messageAt(QStringLiteral("<b>x</b>"), pat, at));
  // Exactly the 10,000 characters a bubble shows at most, and no blank among them where a line
  // could break.
  chat.insertMessage(key, testing::messageAt(QString(10000, u'w'), pat, at));
  chat.changeCurrentKey(key);
  auto* page = new ChatPage(*window.context, chat, models::ChatPageType::desktopCM, window.page);
  page->setGeometry(window.page->rect());
  window.root->move(100, 100);
  ASSERT_TRUE(window.showActive());
  auto* list = page->list();
  auto* rows = page->rows();
  ASSERT_EQ(rows->rowCount(), 5);  // day, 4 messages
  // The last row is taller than the window, so the three short bubbles are in the picture only
  // when the list stands at its top.
  list->scrollToTop();
  QImage shot = grabWindow(window.root.get());
  saveScreenshot(shot, QStringLiteral("chat_page_outside_texts"));
  // Cuts one left-hand bubble out of the picture. It reads the current shot and the list's current
  // scroll position, so it is valid only until the list is scrolled again.
  const auto bubbleImage = [&](int row) {
    const QRect bubble =
        ChatBubbleDelegate::bubbleRect(list->visualRect(rows->index(row)),
                                       rows->index(row).data().toString(), false, list->font());
    return shot.copy(
        QRect(list->viewport()->mapTo(window.root.get(), bubble.topLeft()), bubble.size()));
  };
  // Images of different sizes are unequal as well, so an override that changed the bubble's width
  // would also fail here.
  EXPECT_EQ(bubbleImage(1), bubbleImage(2)) << "the override is dropped";
  EXPECT_EQ(rows->index(3).data().toString(), QStringLiteral("<b>x</b>"));
  // The stored message is kept as it came.
  const auto& messages = *chat.currentMessages();
  // Searches by text, so the check does not depend on the order in which the model keeps its
  // messages.
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                          [&](const auto& m) { return m.text == spoofed; }));

  // The long word: a bubble no wider than its share of the row, many lines.
  list->scrollToBottom();
  // Scrolling moved the rows, so a new picture is needed before visualRect and the probes agree
  // again.
  shot = grabWindow(window.root.get());
  saveScreenshot(shot, QStringLiteral("chat_page_outside_long"));
  const QRect row = list->visualRect(rows->index(4));
  const QRect bubble =
      ChatBubbleDelegate::bubbleRect(row, rows->index(4).data().toString(), false, list->font());
  EXPECT_LE(bubble.width(), static_cast<int>(row.width() * 0.7) + 1);
  // At least 20 lines of 14 pixels, 280 in all; a word that did not wrap would give a bubble one
  // line high.
  EXPECT_GT(bubble.height(), 20 * 14);
  // Nothing drawn right of the bubble on the row's visible part: the page's
  // plain background only.
  const QRect visible = row.intersected(list->viewport()->rect());
  // An empty rectangle would skip the loops below and leave the count at 0, a pass without a
  // single pixel looked at.
  ASSERT_FALSE(visible.isEmpty());
  int drawnOutside = 0;
  for (int y = visible.top(); y <= visible.bottom(); ++y) {
    // Each pixel line supplies its own background sample from near the row's right end, so no
    // theme colour has to be known here.
    const QRgb background =
        probeAt(shot, window.root.get(), list->viewport(), QPoint(visible.right() - 2, y));
    // Starts two pixels past the bubble to leave out its blended edge, and stops short of the
    // sampled column.
    for (int x = bubble.right() + 2; x < visible.right() - 2; ++x) {
      drawnOutside +=
          channelDistance(probeAt(shot, window.root.get(), list->viewport(), QPoint(x, y)),
                          background) > 8;
    }
  }
  EXPECT_EQ(drawnOutside, 0);
  delete page;
  standin::reset();
}

// A switch of the window's theme after the page is built: the page, the
// list behind the bubbles and the input line take the new theme's colours.
TEST(ChatPageScreenshot, FollowsAThemeSwitch) {
  testing::widgetApp();
  // Both directions are run, so a page stuck in one theme fails in at least one of them.
  const struct {
    ThemeMode from;
    ThemeMode to;
  } cases[] = {{ThemeMode::light, ThemeMode::dark}, {ThemeMode::dark, ThemeMode::light}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to == ThemeMode::dark ? "to dark" : "to light");
    standin::reset();
    testing::WidgetWindow window(bridge::DesktopType::cm, QSize(400, 300));
    auto& theme = MyTheme::of(*window.context);
    // Set before the page exists, so the page is built in the old theme and has something to
    // switch from.
    theme.setViewMode(c.from);
    // As in a running window: the root follows the theme before the page is built.
    followWindowTheme(window.root.get(), *window.context);
    models::FFI hub(*window.context);
    testing::addClient(hub, 5, QStringLiteral("P"), QStringLiteral("Pat"));
    auto& chat = *hub.chatModel;
    const MessageKey key{QStringLiteral("P"), 5};
    chat.insertMessage(key, testing::messageAt(QStringLiteral("Hello"), chat.me,
                                               QStringLiteral("2026-12-26T14:31:00")));
    chat.changeCurrentKey(key);
    auto* page = new ChatPage(*window.context, chat, models::ChatPageType::desktopCM, window.page);
    page->setGeometry(window.page->rect());
    window.root->move(100, 100);
    ASSERT_TRUE(window.showActive());

    // Comes after the page is shown: colours read only in the constructor would still be those of
    // c.from in the picture.
    theme.setViewMode(c.to);
    // Fetched after the switch, so the expected colours are those of the new theme.
    const ThemeData& now = theme.theme();
    const QImage shot = grabWindow(window.root.get());
    saveScreenshot(shot, c.to == ThemeMode::dark ? QStringLiteral("chat_page_switched_dark")
                                                 : QStringLiteral("chat_page_switched_light"));
    auto* list = page->list();
    const QRect day = list->visualRect(page->rows()->index(0));
    EXPECT_LT(channelDistance(
                  probeAt(shot, window.root.get(), list->viewport(), QPoint(4, day.center().y())),
                  now.scaffoldBackground.rgba()),
              4);
    // The only bubble is mine and sits at the right, so the lower left corner of the viewport
    // shows the bare background of the list.
    EXPECT_LT(channelDistance(probeAt(shot, window.root.get(), list->viewport(),
                                      QPoint(4, list->viewport()->height() - 4)),
                              now.scaffoldBackground.rgba()),
              4);
    EXPECT_LT(channelDistance(probeAt(shot, window.root.get(), page->input(),
                                      QPoint(page->input()->width() - 8, 20)),
                              now.colorScheme.surface.rgba()),
              8);
    // Inside the loop, since the hub and window of this pass end with it and the page must go
    // before them.
    delete page;
  }
  standin::reset();
}

}  // namespace
}  // namespace tellmora::common
