/*
 * Tests how hubs are shared and counted per peer, using a journal of core calls to see how many
 * sessions were really added and closed. The fixture starts a new terminal window for each test,
 * so the maps held in that window start empty. One test follows a hub from the first page to the
 * last release; the other covers a release without a hub and the replacement of a closed one.
 */
#include "desktop/pages/terminal_connection_manager.h"

#include "bridge/testing/event_loop.h"
#include "bridge/testing/test_window.h"
#include "common/shared_objects.h"
#include "models/model.h"
#include "standin_core.h"

#include <gtest/gtest.h>

namespace tellmora::desktop {
namespace {

using bridge::testing::LogCapture;
using Manager = TerminalConnectionManager;

class TerminalConnectionManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge::testing::testApp();
    standin::reset();
    standin::enableJournal(true);
    window = bridge::testing::startWindow(bridge::DesktopType::terminal,
                                          bridge::testing::TestWindowOptions{.windowId = 2});
    // Calls made while the window starts are dropped, so the counts below cover what the test
    // itself causes.
    standin::clearJournal();
  }
  void TearDown() override {
    // Pending work runs while the window still lives; the window then goes before the core it uses
    // is reset.
    bridge::testing::pumpPending();
    window.reset();
    standin::reset();
  }
  // Counts exact matches in the journal: two getConnection calls for one peer leave a single
  // "session_add_sync", giving 1.
  int count(const std::string& operation) {
    int n = 0;
    for (const auto& name : standin::callNames()) n += name == operation;
    return n;
  }
  std::unique_ptr<bridge::WindowContext> window;
};

TEST_F(TerminalConnectionManagerTest, PagesOfAPeerShareOneHubUntilTheLastRelease) {
  LogCapture log;
  const auto first = Manager::getConnection(*window, QStringLiteral("p1"), QStringLiteral("pw"));
  const auto second = Manager::getConnection(*window, QStringLiteral("p1"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->connType(), models::ConnType::terminal);
  EXPECT_EQ(count("session_add_sync"), 1);
  EXPECT_EQ(Manager::getTerminalCount(*window, QStringLiteral("p1")), 2);
  EXPECT_TRUE(Manager::hasConnection(*window, QStringLiteral("p1")));
  EXPECT_EQ(sharedObjects(*window).find<models::FFI>(QStringLiteral("terminal_p1")), first);
  EXPECT_TRUE(log.contains(
      QStringLiteral("[TerminalConnectionManager] Creating new terminal connection for peer p1")));
  EXPECT_TRUE(log.contains(
      QStringLiteral("[TerminalConnectionManager] New connection created. Total connections: 1")));
  EXPECT_TRUE(log.contains(QStringLiteral(
      "[TerminalConnectionManager] Reusing existing connection for peer p1. Reference count: 2")));

  Manager::releaseConnection(*window, QStringLiteral("p1"));
  EXPECT_FALSE(first->closed());
  EXPECT_EQ(Manager::getTerminalCount(*window, QStringLiteral("p1")), 1);
  EXPECT_TRUE(log.contains(
      QStringLiteral("[TerminalConnectionManager] Connection still in use. New ref count: 1")));

  Manager::releaseConnection(*window, QStringLiteral("p1"));
  // The hub reads as closed as soon as the release returns. It can still be asked because the
  // test's own pointers keep it alive.
  EXPECT_TRUE(first->closed());
  EXPECT_EQ(Manager::getTerminalCount(*window, QStringLiteral("p1")), 0);
  EXPECT_FALSE(Manager::getExistingConnection(*window, QStringLiteral("p1")));
  EXPECT_FALSE(sharedObjects(*window).isRegistered<models::FFI>(QStringLiteral("terminal_p1")));
  EXPECT_TRUE(log.contains(QStringLiteral(
      "[TerminalConnectionManager] Closing connection for peer p1 (last reference)")));
  // The close is not awaited by the manager, so the core's call may come later and the loop has to
  // be pumped for it.
  ASSERT_TRUE(bridge::testing::pumpUntil([&] { return count("session_close") == 1; }));
}

TEST_F(TerminalConnectionManagerTest, AClosedHubIsReplacedAndAReleaseWithoutHubOnlyLogs) {
  LogCapture log;
  Manager::releaseConnection(*window, QStringLiteral("nobody"));
  // The whole list is compared, so a further line, such as one about closing, would fail the test.
  EXPECT_EQ(log.lines(),
            QStringList{QStringLiteral("[TerminalConnectionManager] Releasing connection for peer "
                                       "nobody. Current ref count: 0")});
  EXPECT_EQ(count("session_close"), 0);

  const auto first = Manager::getConnection(*window, QStringLiteral("p2"));
  (void)Manager::getConnection(*window, QStringLiteral("p2"));
  // The hub is closed directly and not through the manager, so the map still holds it with a count
  // of 2.
  bridge::testing::await(first->close());
  EXPECT_FALSE(Manager::hasConnection(*window, QStringLiteral("p2")));
  EXPECT_EQ(Manager::getExistingConnection(*window, QStringLiteral("p2")), first);
  const auto fresh = Manager::getConnection(*window, QStringLiteral("p2"));
  EXPECT_NE(fresh, first);
  EXPECT_NE(fresh->sessionId(), first->sessionId());
  // The count starts again with the new hub: 1, not the 3 that a reuse would have given.
  EXPECT_EQ(Manager::getTerminalCount(*window, QStringLiteral("p2")), 1);
}

}  // namespace
}  // namespace tellmora::desktop
