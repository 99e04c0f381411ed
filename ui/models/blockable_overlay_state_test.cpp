// The page overlay's blocking flag, its binding to a hub's dialogs and chat
// window, and the window's privacy-toggle time and hand-over map.
#include "models/blockable_overlay_state.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/testing/test_window.h"
#include "models/model.h"
#include "models/remote_window_state.h"
#include "models/testing/hub_testing.h"

#include <gtest/gtest.h>

namespace tellmora::models {
namespace {

class BlockableOverlayStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::guiApp();
    standin::reset();
    window =
        bridge::testing::startWindow(bridge::DesktopType::remote, {.windowId = 1, .clock = clock});
  }
  // Created with the fixture, before SetUp hands it to the window. It is declared ahead of the
  // window, so it is also destroyed after it.
  std::shared_ptr<bridge::testing::ManualClock> clock =
      std::make_shared<bridge::testing::ManualClock>();
  std::unique_ptr<bridge::WindowContext> window;
};

// The flag starts false, so the first call changes nothing. Of the four calls only the second and
// the fourth change the value, which gives true, then false.
TEST_F(BlockableOverlayStateTest, ListenersHearOnlyChanges) {
  auto state = BlockableOverlayState::create();
  QObject context;
  std::vector<bool> heard;
  state->addMiddleBlockedListener(&context, [&](bool value) { heard.push_back(value); });
  state->setMiddleBlocked(false);
  state->setMiddleBlocked(true);
  state->setMiddleBlocked(true);
  state->setMiddleBlocked(false);
  EXPECT_EQ(heard, (std::vector<bool>{true, false}));
}

TEST_F(BlockableOverlayStateTest, ApplyFfiBindsDialogsAndChatAndUnblocksOnPress) {
  FFI hub(*window);
  auto state = BlockableOverlayState::create();
  state->applyFfi(hub);
  EXPECT_EQ(hub.dialogManager().overlayKeyState().get(), state.get());
  EXPECT_EQ(hub.chatModel->overlayState.lock(), state);
  state->setMiddleBlocked(true);
  ASSERT_TRUE(state->onMiddleBlockedClick);
  state->onMiddleBlockedClick();
  EXPECT_FALSE(state->middleBlocked());
  EXPECT_FALSE(hub.chatModel->isWindowFocus());  // the chat window is no longer the active one

  // A second state applied to the same hub must replace the first in both the dialog manager and
  // the chat model.
  auto renewed = BlockableOverlayState::create();
  renewed->applyFfi(hub);
  EXPECT_EQ(hub.dialogManager().overlayKeyState().get(), renewed.get());
  EXPECT_EQ(hub.chatModel->overlayState.lock(), renewed);
}

// The limit itself still counts as unsettled: 3000 ms after the toggle the answer is false, and at
// 3001 ms it is true.
TEST_F(BlockableOverlayStateTest, PrivacyToggleSettlesStrictlyAfterThreeSeconds) {
  auto& remote = remoteWindowState(*window);
  EXPECT_TRUE(remote.privacyToggleSettled());  // an hour ago at first use
  remote.markPrivacyModeToggled();
  clock->advance(3000);
  EXPECT_FALSE(remote.privacyToggleSettled());
  clock->advance(1);
  EXPECT_TRUE(remote.privacyToggleSettled());
}

// Taking an entry removes it. The stored false is returned once; after that the id reads as true,
// as does an id that was never stored.
TEST_F(BlockableOverlayStateTest, CloseSessionOnDisposeIsTakenOnce) {
  auto& remote = remoteWindowState(*window);
  remote.closeSessionOnDispose[QStringLiteral("111")] = false;
  EXPECT_FALSE(remote.takeCloseSessionOnDispose(QStringLiteral("111")));
  EXPECT_TRUE(remote.takeCloseSessionOnDispose(QStringLiteral("111")));
  EXPECT_TRUE(remote.takeCloseSessionOnDispose(QStringLiteral("222")));
}

}  // namespace
}  // namespace tellmora::models
