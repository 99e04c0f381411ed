/*
 * Checks the window-wide state against a test window and a controllable core. The fixture replaces
 * the multi-window controller with a recorder, so tests can see both the derived sizes and the
 * full-screen requests sent out.
 */
#include "models/state_model.h"

#include "bridge/testing/test_window.h"
#include "standin_core.h"

#include <gtest/gtest.h>

#include <vector>

namespace tellmora::models {
namespace {

using bridge::testing::await;

// The state belongs to the window's context, so the raw pointer is valid only until TearDown()
// resets the window.
class StateGlobalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge::testing::testApp();
    standin::reset();
    window = bridge::testing::startWindow(bridge::DesktopType::remote,
                                          bridge::testing::TestWindowOptions{.windowId = 4});
    state = &stateGlobal(*window);
    state->windowId = 4;
    // Each request is recorded as a window id and a flag, so entering full screen adds {4, true}.
    state->multiWindowSetFullscreen = [this](int id, bool on) { asked.emplace_back(id, on); };
  }
  void TearDown() override {
    // The window goes first, so the core is reset only once nothing in the window can use it.
    window.reset();
    standin::reset();
  }
  std::unique_ptr<bridge::WindowContext> window;
  StateGlobal* state = nullptr;
  std::vector<std::pair<int, bool>> asked;
};

// A second context must get its own state: the fixture set windowId to 4 on its window, yet the
// fresh one still has -1.
TEST_F(StateGlobalTest, OnePerWindowWithItsStartValues) {
  EXPECT_EQ(&stateGlobal(*window), state);
  bridge::WindowContext other;
  const auto& fresh = stateGlobal(other);
  EXPECT_EQ(fresh.windowId, -1);
  EXPECT_FALSE(fresh.fullscreen());
  EXPECT_TRUE(fresh.showTabBar());
  EXPECT_EQ(fresh.resizeEdgeSize(), 5.0);
  EXPECT_EQ(fresh.windowBorderWidth(), 1.0);
  EXPECT_EQ(fresh.svcStatus(), SvcStatus::notReady);
  EXPECT_EQ(fresh.tabBarHeight(), 28.0);
  EXPECT_TRUE(fresh.updateUrl().isEmpty());
}

TEST_F(StateGlobalTest, FullScreenTwiceAppliesOnceAndLeavingRestores) {
  state->setFullscreen(true);
  state->setFullscreen(true);
  // The second call finds the flag already set and returns early, which leaves one request.
  EXPECT_EQ(asked, (std::vector<std::pair<int, bool>>{{4, true}}));
  EXPECT_EQ(state->tabBarHeight(), 0.0);
  EXPECT_FALSE(state->showTabBar());
  EXPECT_EQ(state->resizeEdgeSize(), 0.0);
  EXPECT_EQ(state->windowBorderWidth(), 0.0);

  // Maximising is ignored while full screen, and stays the old value after.
  state->setMaximized(true);
  EXPECT_FALSE(state->maximized());
  state->setFullscreen(false, false);
  // With procWnd false the sizes are restored but the controller is not asked, so the count stays
  // at 1.
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(state->resizeEdgeSize(), 5.0);
  EXPECT_EQ(state->windowBorderWidth(), 1.0);
  EXPECT_FALSE(state->maximized());

  // Now maximise first. The edge is 0 before, during and after full screen, the last time because
  // of the maximised flag alone.
  state->setMaximized(true);
  EXPECT_EQ(state->resizeEdgeSize(), 0.0);
  state->setFullscreen(true, false);
  state->setFullscreen(false, false);
  EXPECT_EQ(state->resizeEdgeSize(), 0.0);  // still maximised
}

TEST_F(StateGlobalTest, InputSourceIsWhatTheCoreReportsAfterASet) {
  const QString first = state->getInputSource();
  // The machine offers "Input source 1" and "Input source 2" only.
  await(state->setInputSource(QUuid::createUuid(), QStringLiteral("Input source 9")));
  // The source not on offer was not taken over, so the forced read after the set caches the first
  // one again.
  EXPECT_EQ(state->getInputSource(), first);
  await(state->setInputSource(QUuid::createUuid(), QStringLiteral("Input source 2")));
  EXPECT_EQ(state->getInputSource(), QStringLiteral("Input source 2"));
  // Cached until forced.
  standin::failSync("main_get_input_source", "gone");
  EXPECT_EQ(state->getInputSource(), QStringLiteral("Input source 2"));
}

TEST_F(StateGlobalTest, ResolutionChoicesPerPeerAndDisplay) {
  state->setLastResolutionGroupValue(QStringLiteral("p"), 0, QStringLiteral("1920x1080"));
  // A stored nullopt reads the same as a display that was never set.
  state->setLastResolutionGroupValue(QStringLiteral("p"), 1, std::nullopt);
  EXPECT_EQ(state->getLastResolutionGroupValue(QStringLiteral("p"), 0),
            QStringLiteral("1920x1080"));
  EXPECT_EQ(state->getLastResolutionGroupValue(QStringLiteral("p"), 1), std::nullopt);
  EXPECT_EQ(state->getLastResolutionGroupValue(QStringLiteral("q"), 0), std::nullopt);
  state->resetLastResolutionGroupValues(QStringLiteral("p"));
  EXPECT_EQ(state->getLastResolutionGroupValue(QStringLiteral("p"), 0), std::nullopt);
}

}  // namespace
}  // namespace tellmora::models
