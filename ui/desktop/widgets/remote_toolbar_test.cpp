// The toolbar state: the stored pin as it reads and writes it, and init
// reading the two session toggles once.
#include "desktop/widgets/remote_toolbar.h"
#include "bridge/testing/test_window.h"
#include "models/testing/hub_testing.h"
#include "standin_core.h"

#include <gtest/gtest.h>

namespace tellmora::desktop {
namespace {

using bridge::testing::await;
using bridge::testing::LogCapture;
using bridge::testing::pumpPending;

class ToolbarStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    models::testing::guiApp();
    standin::reset();
    window = bridge::testing::startWindow(bridge::DesktopType::remote, {.windowId = 1});
  }
  std::unique_ptr<bridge::WindowContext> window;
};

// A missing key, a null and an empty string count as unpinned and log nothing; a list, a pin that
// is not a boolean and broken text also count as unpinned but leave one line each.
TEST_F(ToolbarStateTest, StoredPinReadsOnlyFromAnObjectWithABool) {
  struct Case {
    const char* stored;
    bool pinned;
    bool logged;
  };
  const Case cases[] = {{R"({"pin":true})", true, false},
                        {R"({"pin":false})", false, false},
                        {R"({"pin":null})", false, false},
                        {"{}", false, false},
                        {"[1]", false, true},
                        {R"({"pin":"yes"})", false, true},
                        {"not json", false, true},
                        {"", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    standin::setOption(standin::OptionStore::LocalUi, "remoteMenubarState", c.stored);
    LogCapture log;
    ToolbarState state(*window);
    EXPECT_EQ(state.pin(), c.pinned);
    int lines = 0;
    // Matching the prefix keeps unrelated log lines out of the count.
    for (const auto& line : log.lines())
      lines += line.startsWith(QStringLiteral("Failed to decode toolbar state ")) ? 1 : 0;
    EXPECT_EQ(lines, c.logged ? 1 : 0);
  }
}

TEST_F(ToolbarStateTest, SwitchingPinTwiceStoresUnpinned) {
  ToolbarState state(*window);
  state.switchPin();
  pumpPending();
  EXPECT_TRUE(state.pin());
  EXPECT_EQ(standin::option(standin::OptionStore::LocalUi, "remoteMenubarState"),
            R"({"pin":true})");
  state.switchPin();
  pumpPending();
  EXPECT_FALSE(state.pin());
  EXPECT_EQ(standin::option(standin::OptionStore::LocalUi, "remoteMenubarState"),
            R"({"pin":false})");
  // A second state reads back what the first one stored.
  EXPECT_FALSE(ToolbarState(*window).pin());
}

TEST_F(ToolbarStateTest, InitReadsBothTogglesOnceEvenWhileWaiting) {
  const QUuid session = QUuid::createUuid();
  standin::answer("session_get_toggle_option", standin::Value(true));
  // Holding the reply keeps the first init waiting, so the second call meets a read already under
  // way.
  standin::delayReplies("session_get_toggle_option");
  standin::enableJournal(true);
  ToolbarState state(*window);
  auto first = state.init(session);
  auto second = state.init(session);
  pumpPending();
  EXPECT_TRUE(state.initializing());
  // The second call does not wait for the held reply and is ready at once.
  EXPECT_TRUE(second.isReady());
  standin::releaseDelayed();
  await(first);
  EXPECT_TRUE(state.initialized());
  EXPECT_TRUE(state.hide());
  EXPECT_TRUE(state.collapse());
  await(state.init(session));
  int asked = 0;
  for (const auto& name : standin::callNames())
    asked += name == "session_get_toggle_option" ? 1 : 0;
  // One call for hide and one for collapse; three inits that each asked would have made six.
  EXPECT_EQ(asked, 2);
}

TEST_F(ToolbarStateTest, AFailedReadStillInitialisesAndReachesTheCaller) {
  standin::fail("session_get_toggle_option", "E", "no session");
  ToolbarState state(*window);
  // The error leaves through the awaited task, yet the state still ends up initialised. The view
  // hides itself while that flag is false, so a failed read does not keep the toolbar away for
  // good.
  EXPECT_ANY_THROW(await(state.init(QUuid::createUuid())));
  EXPECT_TRUE(state.initialized());
  EXPECT_FALSE(state.initializing());
  EXPECT_FALSE(state.hide());
}

}  // namespace
}  // namespace tellmora::desktop
