// The port-forward window over the stand-in core, offscreen: the port
// fields, the add rule, the stored tunnels and the window calls.
#include "desktop/pages/port_forward_tab_page.h"

#include "bridge/event_map.h"
#include "bridge/testing/event_loop.h"
#include "bridge/testing/recording_window_calls.h"
#include "common/shared_objects.h"
#include "common/widgets/testing/widget_test_window.h"
#include "desktop/screen/desktop_port_forward_screen.h"
#include "desktop/widgets/tabbar_widget.h"
#include "models/model.h"
#include "standin_core.h"
#include "window_hooks.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "testing/user_input.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace tellmora::desktop {
namespace {

// Adds one for each name equal to the operation, over the whole list the core returns, so a test
// after the effect of one step reads the count before and after it.
int calls(const std::string& operation) {
  int n = 0;
  for (const auto& name : standin::callNames()) n += name == operation;
  return n;
}

// Calls the three free functions directly, with no window or stored peer, so a failure here points
// at the rules and not at the page.
TEST(PortForwardRules, PortFieldsAndTheAddRule) {
  // "0" and "65535" are the two ends of the range. The empty text has to pass so that a field can
  // be cleared, and "6553" is what stands there on the way to "65535".
  for (const char* ok : {"", "0", "80", "65535", "6553"})
    EXPECT_TRUE(portFieldAccepts(QString::fromLatin1(ok))) << ok;
  // "65536" is one past the end. "99999" has as many digits as "65535", so a check of the length
  // alone would let it through.
  for (const char* bad : {"65536", "080", "-1", "1a", "99999"})
    EXPECT_FALSE(portFieldAccepts(QString::fromLatin1(bad))) << bad;
  // A null host text counts as empty and turns into "localhost"; both ports become numbers.
  EXPECT_EQ(tunnelToAdd(QStringLiteral("8080"), QString(), QStringLiteral("80")),
            (PortForward{8080, QStringLiteral("localhost"), 80}));
  // Spaces around a real name are cut off: " host " gives "host".
  EXPECT_EQ(
      tunnelToAdd(QStringLiteral("1"), QStringLiteral(" host "), QStringLiteral("2"))->remoteHost,
      QStringLiteral("host"));
  // Three spaces are not an empty host: they give no tunnel, where the empty text would give
  // "localhost".
  EXPECT_EQ(tunnelToAdd(QStringLiteral("1"), QStringLiteral("   "), QStringLiteral("2")),
            std::nullopt);
  // The missing local port decides here, although the remote port is there.
  EXPECT_EQ(tunnelToAdd(QString(), QString(), QStringLiteral("2")), std::nullopt);
  // The middle entry has one element instead of three. Its neighbours on both sides must survive
  // in their order, so one odd entry does not end the reading.
  const auto read =
      tunnelsOfPeerRecord(QStringLiteral(R"({"port_forwards":[[1,"a",2],["x"],[3,"b",4]]})"));
  EXPECT_EQ(read,
            (std::vector<PortForward>{{1, QStringLiteral("a"), 2}, {3, QStringLiteral("b"), 4}}));
  EXPECT_TRUE(tunnelsOfPeerRecord(QStringLiteral("{broken")).empty());
}

class PortForwardPageTest : public ::testing::Test {
 protected:
  // The application object comes first, because Qt widgets cannot be made without one. The
  // recorder and the hook are put in before a screen exists, so calls made while it is built are
  // caught as well.
  void SetUp() override {
    common::testing::widgetApp();
    standin::reset();
    standin::enableJournal(true);
    window = std::make_unique<common::testing::WidgetWindow>(bridge::DesktopType::portForward,
                                                             QSize(900, 500));
    window->context->setWindowCalls(&host);
    // A request without a window id is noted as -1, so each request adds exactly one entry.
    windowHooks(*window->context).windowOnTop = [this](std::optional<int> id) {
      onTop.push_back(id.value_or(-1));
      return bridge::readyTask();
    };
  }
  // The screen goes before the window, while the context it was built on still exists, and
  // settling in between lets work left over from its end run. A test that never called start()
  // deletes a null pointer, which does nothing.
  void TearDown() override {
    delete screen;
    screen = nullptr;
    settle();
    window.reset();
    standin::reset();
  }
  // Builds the screen from launch arguments and shows it. Peers must be stored before this call,
  // since the page reads its tunnels in the course of it.
  PortForwardTabPage& start(const char* argsJson) {
    const auto args = bridge::EventMap::parse(QString::fromUtf8(argsJson));
    screen = new DesktopPortForwardScreen(*window->context, args->json(), window->page);
    screen->setGeometry(window->page->rect());
    window->root->show();
    QCoreApplication::processEvents();
    settle();
    return screen->tabPage();
  }
  // Posted work can start a zero-delay timer, and that timer can post work again, hence a pump on
  // each side of the clock step.
  void settle() {
    bridge::testing::pumpPending();
    window->clock->advance(0);
    bridge::testing::pumpPending();
  }
  // Drives a task from outside a coroutine. The limit of 20 rounds keeps a task that never
  // finishes from hanging the test.
  template <class T>
  T run(bridge::Task<T> task) {
    for (int i = 0; i < 20 && !task.isReady(); ++i) settle();
    return task.result();
  }

  // TearDown resets this by hand: its context was given the address of `host`, which is declared
  // later and so would be destroyed first.
  std::unique_ptr<common::testing::WidgetWindow> window;
  bridge::testing::RecordingWindowCalls host;
  std::vector<int> onTop;
  DesktopPortForwardScreen* screen = nullptr;
};

TEST_F(PortForwardPageTest, StoredTunnelsAddAndRemove) {
  standin::StoredPeer stored;
  stored.id = "123";
  stored.portForwards = {{2222, "10.0.0.2", 22}, {8080, "web", 80}};
  standin::addStoredPeer(stored);
  auto& tabs = start(R"({"id":"123","isRDP":false,"windowId":2})");
  PortForwardPage* page = tabs.pageOf(QStringLiteral("123"));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->tunnels(), (std::vector<PortForward>{{2222, QStringLiteral("10.0.0.2"), 22},
                                                       {8080, QStringLiteral("web"), 80}}));
  EXPECT_TRUE(page->listeningBar()->isVisibleTo(page));
  EXPECT_NE(sharedObjects(*window->context).find<models::FFI>(QStringLiteral("pf_123")), nullptr);
  // Invalid text cannot be typed; an empty host sends "localhost".
  QTest::keyClicks(page->localPortField(), QStringLiteral("080"));
  // Typing "0" is accepted, and the following "8" and "0" would make "08" and "00", so both keys
  // are refused.
  EXPECT_EQ(page->localPortField()->text(), QStringLiteral("0"));
  page->localPortField()->setText(QStringLiteral("3000"));
  page->remotePortField()->setText(QStringLiteral("30"));
  run(page->addTunnel());
  EXPECT_EQ(page->tunnels().size(), 3u);
  // The new tunnel stands behind the two stored ones.
  EXPECT_EQ(page->tunnels().back(), (PortForward{3000, QStringLiteral("localhost"), 30}));
  EXPECT_TRUE(page->localPortField()->text().isEmpty());
  // Spaces only: nothing is sent, the fields keep their text.
  const int adds = calls("session_add_port_forward");
  // Unlike the empty host before, this one blocks the adding, although both ports are good.
  page->localPortField()->setText(QStringLiteral("1"));
  page->hostField()->setText(QStringLiteral("   "));
  page->remotePortField()->setText(QStringLiteral("2"));
  run(page->addTunnel());
  EXPECT_EQ(calls("session_add_port_forward"), adds);
  EXPECT_EQ(page->hostField()->text(), QStringLiteral("   "));
  run(page->removeTunnel(2222));
  EXPECT_EQ(page->tunnels().size(), 2u);
  EXPECT_EQ(calls("session_remove_port_forward"), 1);

  // An open peer: to the front, no new tab.
  (void)run(tabs.handleWindowCall(QStringLiteral("new_port_forward"),
                                  QStringLiteral(R"({"id":"123","isRDP":false})"), 1));
  // The second request for peer 123 raised the window once, and the tab count below stays at one.
  EXPECT_EQ(onTop.size(), 1u);
  EXPECT_EQ(tabs.controller().length(), 1);
}

// Fifteen tunnels, one with a 60-letter host: the window keeps its height,
// the rows scroll under the wheel, and the long name ends in "…" inside its
// column.
TEST_F(PortForwardPageTest, ManyTunnelsScrollInsideTheWindowAndLongHostsElide) {
  standin::StoredPeer stored;
  stored.id = "123";
  const std::string longHost = std::string(50, 'h') + ".example.o";  // 60 letters
  // The local ports run from 2000 to 2014; row 3, port 2003, gets the long host.
  for (int i = 0; i < 15; ++i)
    stored.portForwards.push_back({2000 + i, i == 3 ? longHost : "web", 80});
  standin::addStoredPeer(stored);
  auto& tabs = start(R"({"id":"123","isRDP":false,"windowId":2})");
  // Sizes and scroll ranges are measured below, so the window has to be really shown first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window->root.get()));
  PortForwardPage* page = tabs.pageOf(QStringLiteral("123"));
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->tunnels().size(), 15u);
  // 500 is the height the fixture gave the window.
  EXPECT_EQ(window->root->height(), 500);
  EXPECT_LE(page->minimumSizeHint().height(), 500);
  auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("TunnelScroll"));
  ASSERT_NE(scroll, nullptr);
  EXPECT_LE(scroll->geometry().bottom(), page->height());
  QScrollBar* bar = scroll->verticalScrollBar();
  // Without a range to scroll, the wheel check below could not show anything.
  ASSERT_GT(bar->maximum(), 0);
  // Wheel notches over the table's scroll bar.
  tellmora::testing::wheelAt(window->root.get(),
                             tellmora::testing::inWindow(bar, bar->rect().center()), -3);
  EXPECT_GT(bar->value(), 0);

  // The long host: elided with "…", within its column, the whole name as tooltip.
  QLabel* hostCell = nullptr;
  // The cell is looked up by its tooltip, since its visible text is shortened and no longer equals
  // the host.
  for (auto* label : page->rowOf(3)->findChildren<QLabel*>()) {
    if (label->toolTip() == QString::fromStdString(longHost)) hostCell = label;
  }
  ASSERT_NE(hostCell, nullptr);
  EXPECT_TRUE(hostCell->text().endsWith(QChar(0x2026))) << hostCell->text().toStdString();
  EXPECT_LE(hostCell->fontMetrics().horizontalAdvance(hostCell->text()), hostCell->width());
}

TEST_F(PortForwardPageTest, AnRdpPageShowsItsBarAndOpensRdp) {
  auto& tabs = start(R"({"id":"555","isRDP":true,"windowId":2})");
  PortForwardPage* page = tabs.pageOf(QStringLiteral("555"));
  ASSERT_NE(page, nullptr);
  // No peer was stored, so the bar is visible because of the RDP form and not because of tunnels.
  EXPECT_TRUE(page->listeningBar()->isVisibleTo(page));
  ASSERT_NE(page->rdpButton(), nullptr);
  // The click goes through the button's own connection instead of calling newRdp(), and settling
  // gives the task time to reach the core.
  page->rdpButton()->click();
  settle();
  EXPECT_EQ(calls("session_new_rdp"), 1);
}

TEST_F(PortForwardPageTest, AnOrdinaryPageWithoutTunnelsHidesTheBarAndTheLastTabClosesTheWindow) {
  auto& tabs = start(R"({"id":"777","isRDP":false,"windowId":2})");
  PortForwardPage* page = tabs.pageOf(QStringLiteral("777"));
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(page->listeningBar()->isVisibleTo(page));
  // Closing the only tab leaves the window empty, and the recorder must then hold this window's id
  // among the closed ones.
  tabs.controller().closeBy(QStringLiteral("777"));
  settle();
  EXPECT_EQ(host.closed.count(window->context->windowId().value_or(-1)), 1u);
}

}  // namespace
}  // namespace tellmora::desktop
