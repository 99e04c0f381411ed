// Screenshot of a terminal window: two tabs, coloured output in the selected
// one, probed at a red-background cell, the selected tab's mark and the
// cursor cell.
#include "desktop/screen/desktop_terminal_screen.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "common/theme.h"
#include "common/widgets/terminal/terminal_view.h"
#include "common/widgets/testing/screenshot_window.h"
#include "common/widgets/theme_apply.h"
#include "desktop/pages/terminal_tab_page.h"
#include "models/terminal_model.h"
#include "standin_core.h"
#include "testing/screenshot.h"
#include "testing/user_input.h"

#include <gtest/gtest.h>

#include <QTest>

#include <cmath>
#include <functional>
#include <iostream>

namespace tellmora::desktop {
namespace {

using tellmora::common::testing::channelDistance;

// A terminal window on the peer "123456789": its context at once, on a
// stand-in afresh; its root and screen on open(). At its end the closed tabs
// hand their hubs back on a later loop turn, then the context goes.
struct TerminalWindow {
  std::shared_ptr<bridge::testing::ManualClock> clock =
      std::make_shared<bridge::testing::ManualClock>();
  std::unique_ptr<bridge::WindowContext> ctx;
  std::unique_ptr<QWidget> root;

  TerminalWindow() {
    tellmora::testing::guiApp();
    standin::reset();
    ctx = bridge::testing::startWindow(bridge::DesktopType::terminal,
                                       {.windowId = 1, .clock = clock});
  }
  // The shown root, `size` big; `prepare` runs on it before the screen is made.
  DesktopTerminalScreen* open(QSize size, const std::function<void(QWidget*)>& prepare = {}) {
    const auto args = bridge::EventMap::parse(QStringLiteral(R"({"id":"123456789"})"));
    root = std::make_unique<QWidget>();
    root->resize(size);
    if (prepare) prepare(root.get());
    auto* screen = new DesktopTerminalScreen(*ctx, args->json(), nullptr, root.get());
    screen->setGeometry(root->rect());
    root->show();
    return screen;
  }
  ~TerminalWindow() {
    root.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    bridge::testing::pumpPending();
    ctx.reset();
    standin::reset();
  }
};

TEST(DesktopTerminalScreenShot, TwoTabsWithColouredOutput) {
  TerminalWindow window;
  auto& clock = window.clock;
  auto& root = window.root;
  {
    auto* screen = window.open(QSize(760, 420));
    QCoreApplication::processEvents();
    clock->advance(0);
    auto& tabs = screen->tabPage();
    tabs.addNewTerminalForCurrentPeer();
    QCoreApplication::processEvents();
    clock->advance(0);
    ASSERT_EQ(tabs.tabs().size(), 2u);
    auto* page = tabs.pageOf(QStringLiteral("123456789_2"));
    // The stand-in's shell opens with the session and shows its prompt.
    ASSERT_TRUE(bridge::testing::pumpUntil([&] { return page->model()->isOpened(); }));
    ASSERT_TRUE(bridge::testing::pumpUntil(
        [&] { return page->model()->emulator()->cursor().column == 2; }));
    auto& engine = page->model()->terminal();
    engine.write(QByteArray(
        "\x1b[2J\x1b[H$ ls --color\r\n"
        "\x1b[1;34mdocs\x1b[0m  \x1b[1;32mrun.sh\x1b[0m  \x1b[31mcore.log\x1b[0m  notes.txt\r\n"
        "\x1b[41m ERROR \x1b[0m disk almost full \x1b[33m(93%)\x1b[0m\r\n"
        "\x1b[42;30m OK \x1b[0m \xe2\x82\xac 12,50 \xe2\x9c\x93 caf\xc3\xa9\r\n"
        "$ "));
    QCoreApplication::processEvents();
    clock->advance(terminal::TerminalView::kFrameMs);  // the view paints once per frame
    // The tab strip's replaced items go as the window's loop would let them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    const QImage image = tellmora::testing::grabWindow(root.get());
    const QString path =
        tellmora::testing::saveScreenshot(image, QStringLiteral("terminal_window"));
    std::cout << "screenshot: " << path.toStdString() << '\n';

    auto* view = page->view();
    const QSize cell = view->cellSize();
    const auto cellCentre = [&](int line, int column) {
      // Padding: 5 px left; top from the page's rows.
      const int top = (view->height() - (view->height() / cell.height()) * cell.height()) / 2;
      return QPoint(5 + column * cell.width() + cell.width() / 2,
                    top + line * cell.height() + cell.height() / 2);
    };
    // The red-background cell of " ERROR " (its first, blank cell).
    EXPECT_EQ(tellmora::testing::probeAt(image, root.get(), view, cellCentre(2, 0)) & 0xFFFFFF,
              0xCD3131u);
    // The selected tab's mark along its bottom edge, none under the other.
    auto* selected = tabs.findChild<QWidget*>(QStringLiteral("tab-123456789_2"));
    auto* other = tabs.findChild<QWidget*>(QStringLiteral("tab-123456789_1"));
    ASSERT_TRUE(selected && other);
    EXPECT_EQ(tellmora::testing::probeAt(image, root.get(), selected,
                                         QPoint(selected->width() / 2, selected->height() - 1)) &
                  0xFFFFFF,
              0xF64908u);
    EXPECT_NE(tellmora::testing::probeAt(image, root.get(), other,
                                         QPoint(other->width() / 2, other->height() - 1)) &
                  0xFFFFFF,
              0xF64908u);
    // The add button at the tail of the bar.
    EXPECT_TRUE(tabs.addButton()->isVisible());
    // The block cursor after the last prompt, over the dark background.
    const terminal::TerminalPos cursor = page->model()->emulator()->cursor();
    EXPECT_EQ(cursor, (terminal::TerminalPos{4, 2}));
    const QRgb background = tellmora::testing::probeAt(image, root.get(), view, cellCentre(4, 30));
    const QRgb cursorColour = terminal::palette::kCursor;
    const double alpha = qAlpha(cursorColour) / 255.0;
    const auto mix = [&](int over, int under) {
      return static_cast<int>(std::lround(over * alpha + under * (1 - alpha)));
    };
    const QRgb expected = qRgb(mix(qRed(cursorColour), qRed(background)),
                               mix(qGreen(cursorColour), qGreen(background)),
                               mix(qBlue(cursorColour), qBlue(background)));
    EXPECT_LE(channelDistance(tellmora::testing::probeAt(image, root.get(), view, cellCentre(4, 2)),
                              expected),
              2);
    EXPECT_LE(channelDistance(background, 0xFF1E1E1E), 2);
  }
}

// The window's tab bar after a light/dark switch looks as one built in the
// new theme: nothing in it keeps the colours it was built with.
TEST(DesktopTerminalScreenShot, TabBarFollowsAThemeSwitch) {
  tellmora::testing::guiApp();
  const auto titleShot = [](ThemeMode built, std::optional<ThemeMode> switchedTo,
                            const QString& name) {
    TerminalWindow window;
    auto& clock = window.clock;
    auto& root = window.root;
    auto& theme = MyTheme::of(*window.ctx);
    theme.setViewMode(built);
    QImage title;
    {
      auto* screen =
          window.open(QSize(600, 200), [&](QWidget* top) { followWindowTheme(top, *window.ctx); });
      QCoreApplication::processEvents();
      clock->advance(0);
      screen->tabPage().addNewTerminalForCurrentPeer();
      QCoreApplication::processEvents();
      clock->advance(0);
      if (switchedTo) {
        theme.setViewMode(*switchedTo);
      }
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
      const QImage image = tellmora::testing::grabWindow(root.get());
      tellmora::testing::saveScreenshot(image, name);
      auto* area = screen->findChild<QWidget*>(QStringLiteral("title-area"));
      EXPECT_TRUE(area);
      if (area) {
        const QPoint at = area->mapTo(root.get(), QPoint(0, 0));
        const qreal ratio = image.devicePixelRatio();
        title = image.copy(QRect(at * ratio, area->size() * ratio));
      }
    }
    return title;
  };
  for (const auto& [from, to] : {std::pair{ThemeMode::dark, ThemeMode::light},
                                 std::pair{ThemeMode::light, ThemeMode::dark}}) {
    const bool toDark = to == ThemeMode::dark;
    SCOPED_TRACE(toDark ? "to dark" : "to light");
    const QImage fresh = titleShot(
        to, std::nullopt,
        toDark ? QStringLiteral("terminal_tabs_dark") : QStringLiteral("terminal_tabs_light"));
    const QImage switched = titleShot(from, to,
                                      toDark ? QStringLiteral("terminal_tabs_switched_dark")
                                             : QStringLiteral("terminal_tabs_switched_light"));
    ASSERT_FALSE(fresh.isNull());
    ASSERT_EQ(fresh.size(), switched.size());
    int differing = 0;
    for (int y = 0; y < fresh.height(); ++y) {
      for (int x = 0; x < fresh.width(); ++x) {
        if (channelDistance(fresh.pixel(x, y), switched.pixel(x, y)) > 24) ++differing;
      }
    }
    EXPECT_LT(differing, fresh.width() * fresh.height() / 200);
  }
}

// After 100 typed letters echoed by the shell, the text ends where the
// cursor cell starts: text and cursor share one grid.
TEST(DesktopTerminalScreenShot, AHundredTypedLettersEndWhereTheCursorStands) {
  TerminalWindow window;
  auto& clock = window.clock;
  auto& root = window.root;
  {
    auto* screen = window.open(QSize(1000, 240));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    root->activateWindow();
    QCoreApplication::processEvents();
    clock->advance(0);
    auto& tabs = screen->tabPage();
    auto* page = tabs.pageOf(*tabs.selectedKey());
    ASSERT_TRUE(bridge::testing::pumpUntil([&] { return page->model()->isOpened(); }));
    ASSERT_TRUE(bridge::testing::pumpUntil(
        [&] { return page->model()->emulator()->cursor().column == 2; }));
    auto* view = page->view();
    ASSERT_TRUE(bridge::testing::pumpUntil([&] { return view->hasFocus(); }));
    tellmora::testing::typeText(root.get(), QString(100, QLatin1Char('M')));
    ASSERT_TRUE(bridge::testing::pumpUntil(
        [&] { return page->model()->emulator()->cursor().column == 102; }));
    clock->advance(terminal::TerminalView::kFrameMs);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    const QImage image = tellmora::testing::grabWindow(root.get());
    std::cout << "screenshot: "
              << tellmora::testing::saveScreenshot(image,
                                                   QStringLiteral("terminal_hundred_letters"))
                     .toStdString()
              << '\n';
    const QSize cell = view->cellSize();
    const int top = (view->height() - (view->height() / cell.height()) * cell.height()) / 2;
    const int cursorLeft = 5 + 102 * cell.width();
    // The rightmost text pixel of the cursor's row, left of the cursor.
    int lastInk = -1;
    for (int x = 5; x < cursorLeft; ++x) {
      for (int y = top + 2; y < top + cell.height() - 2; ++y) {
        const QRgb at = tellmora::testing::probeAt(image, root.get(), view, QPoint(x, y));
        if (qGreen(at) > 0x80) lastInk = x;
      }
    }
    EXPECT_GT(lastInk, cursorLeft - 3)
        << "text ends at " << lastInk << ", cursor at " << cursorLeft;
  }
}

}  // namespace
}  // namespace tellmora::desktop
