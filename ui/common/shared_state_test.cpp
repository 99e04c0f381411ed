// The per-peer shared states: tags, start values, what init does to a state
// already there, removal, and the connection type's validity.
#include "common/shared_state.h"
#include "bridge/testing/event_loop.h"

#include <gtest/gtest.h>

namespace tellmora::common {
namespace {

// Each test runs on a new fixture, and so on its own window and registry: what one test registers
// is not there for the next.
class SharedStateTest : public ::testing::Test {
 protected:
  void SetUp() override { bridge::testing::testApp(); }
  bridge::WindowContext window;
};

// The peer id is appended unchanged, so an underscore in it is not escaped: "a_b" gives
// "keyboard_enabled_a_b".
TEST_F(SharedStateTest, TagsArePrefixAndPeerId) {
  EXPECT_EQ(KeyboardEnabledState::tag(QStringLiteral("a_b")),
            QStringLiteral("keyboard_enabled_a_b"));
  EXPECT_EQ(PrivacyModeState::tag(QStringLiteral("1")), QStringLiteral("privacy_mode_1"));
  EXPECT_EQ(BlockInputState::tag(QStringLiteral("1")), QStringLiteral("block_input_1"));
  EXPECT_EQ(CurrentDisplayState::tag(QStringLiteral("1")), QStringLiteral("current_display_1"));
  EXPECT_EQ(ShowRemoteCursorState::tag(QStringLiteral("1")),
            QStringLiteral("show_remote_cursor_1"));
  EXPECT_EQ(FingerprintState::tag(QStringLiteral("1")), QStringLiteral("fingerprint_1"));
  EXPECT_EQ(ConnectionTypeState::tag(QStringLiteral("1")), QStringLiteral("connection_type_1"));
  EXPECT_EQ(ShowRemoteCursorLockState::tag(QStringLiteral("1")),
            QStringLiteral("show_remote_cursor_lock_1"));
  EXPECT_EQ(RemoteCursorMovedState::tag(QStringLiteral("1")),
            QStringLiteral("remote_cursor_moved_1"));
  EXPECT_EQ(UnreadChatCountState::tag(QStringLiteral("1")), QStringLiteral("unread_chat_count_1"));
  EXPECT_EQ(ZoomCursorState::tag(QStringLiteral("a_b")), QStringLiteral("peer_{zoom-cursor}_a_b"));
}

// The first init creates the states, the test then moves them off their start values, and the
// second init has to find the same objects and reset them, apart from the two kinds whose reset
// does nothing.
TEST_F(SharedStateTest, InitRegistersOrResetsAndKeepsPrivacyModeAndConnectionType) {
  const QString peer = QStringLiteral("p1");
  initSharedStates(window, peer);
  ConnectionTypeState::init(window, peer);
  EXPECT_TRUE(KeyboardEnabledState::find(window, peer)());
  EXPECT_FALSE(BlockInputState::find(window, peer)());
  EXPECT_EQ(CurrentDisplayState::find(window, peer)(), 0);
  EXPECT_EQ(PrivacyModeState::find(window, peer)(), QString());
  EXPECT_FALSE(ZoomCursorState::find(window, peer)());
  EXPECT_EQ(UnreadChatCountState::find(window, peer)(), 0);

  // Each value set here differs from its start value, or a missing reset would go unnoticed. The
  // keyboard is therefore set to false, as it starts true, while the other flags are set to true.
  KeyboardEnabledState::find(window, peer).set(false);
  BlockInputState::find(window, peer).set(true);
  CurrentDisplayState::find(window, peer).set(2);
  PrivacyModeState::find(window, peer).set(QStringLiteral("privacy_mode_impl_mag"));
  FingerprintState::find(window, peer).set(QStringLiteral("ab:cd"));
  ShowRemoteCursorState::find(window, peer).set(true);
  ShowRemoteCursorLockState::find(window, peer).set(true);
  RemoteCursorMovedState::find(window, peer).set(true);
  ZoomCursorState::find(window, peer).set(true);
  UnreadChatCountState::find(window, peer).set(3);
  ConnectionTypeState::find(window, peer).setSecure(true);
  // Kept to show that a reset changes the value in place: a reference taken before the second init
  // stays valid and reads the new value.
  const auto* keyboard = &KeyboardEnabledState::find(window, peer);

  initSharedStates(window, peer);
  // Called separately because initSharedStates leaves the connection type out.
  ConnectionTypeState::init(window, peer);
  EXPECT_EQ(&KeyboardEnabledState::find(window, peer), keyboard);  // one registration
  EXPECT_TRUE(KeyboardEnabledState::find(window, peer)());
  EXPECT_FALSE(BlockInputState::find(window, peer)());
  EXPECT_EQ(CurrentDisplayState::find(window, peer)(), 0);
  EXPECT_EQ(FingerprintState::find(window, peer)(), QString());
  EXPECT_FALSE(ShowRemoteCursorState::find(window, peer)());
  EXPECT_FALSE(ShowRemoteCursorLockState::find(window, peer)());
  EXPECT_FALSE(RemoteCursorMovedState::find(window, peer)());
  EXPECT_FALSE(ZoomCursorState::find(window, peer)());
  EXPECT_EQ(UnreadChatCountState::find(window, peer)(), 0);
  // The privacy-mode text and the connection type have an empty reset, so what was set before the
  // second init is still there.
  EXPECT_EQ(PrivacyModeState::find(window, peer)(), QStringLiteral("privacy_mode_impl_mag"));
  EXPECT_EQ(ConnectionTypeState::find(window, peer).secure(), QStringLiteral("secure"));
}

// The connection type is registered next to the set to prove that removeSharedStates leaves it
// alone, since its life follows the tab and not the page.
TEST_F(SharedStateTest, RemovingTheSetLeavesTheConnectionTypeAndIsHarmlessTwice) {
  const QString peer = QStringLiteral("p3");
  // The registry reports a missing entry by returning false, which PeerState::remove ignores, so
  // this call changes nothing.
  removeSharedStates(window, peer);  // never registered
  initSharedStates(window, peer);
  ConnectionTypeState::init(window, peer);
  removeSharedStates(window, peer);
  removeSharedStates(window, peer);
  EXPECT_FALSE(KeyboardEnabledState::isRegistered(window, peer));
  EXPECT_FALSE(PrivacyModeState::isRegistered(window, peer));
  EXPECT_FALSE(ZoomCursorState::isRegistered(window, peer));
  EXPECT_FALSE(UnreadChatCountState::isRegistered(window, peer));
  EXPECT_TRUE(ConnectionTypeState::isRegistered(window, peer));
}

TEST_F(SharedStateTest, FindFailsWithoutARegistrationAndRemoveTwiceIsHarmless) {
  const QString peer = QStringLiteral("p2");
  // find never creates a state: without an earlier init it throws instead of returning a default.
  EXPECT_THROW(KeyboardEnabledState::find(window, peer), SharedStateMissing);
  KeyboardEnabledState::remove(window, peer);
  KeyboardEnabledState::init(window, peer);
  EXPECT_TRUE(KeyboardEnabledState::isRegistered(window, peer));
  // "p" is the beginning of "p2", yet it does not match, because the registry compares whole tags.
  EXPECT_FALSE(KeyboardEnabledState::isRegistered(window, QStringLiteral("p")));
  KeyboardEnabledState::remove(window, peer);
  KeyboardEnabledState::remove(window, peer);
  // After removal the state is as absent as before the first init, so find throws again.
  EXPECT_THROW(KeyboardEnabledState::find(window, peer), SharedStateMissing);
}

TEST_F(SharedStateTest, ConnectionTypeIsValidOnlyWithAllThreeSet) {
  ConnectionType type;
  // A new object holds the marker "InvalidValueStr" in all three fields.
  EXPECT_FALSE(type.isValid());
  type.setSecure(false);
  type.setDirect(false);
  EXPECT_EQ(type.secure(), QStringLiteral("insecure"));
  EXPECT_EQ(type.direct(), QStringLiteral("_relay"));
  // Secure and direct are set, but the stream type still holds the marker, and one such field is
  // enough to make the whole invalid.
  EXPECT_FALSE(type.isValid());
  // An empty stream type counts as set, because isValid compares with the marker and does not test
  // for emptiness. The same rule lets a direct connection, stored as an empty string, be valid.
  type.setStreamType(QString());
  EXPECT_TRUE(type.isValid());
  type.setDirect(true);
  EXPECT_EQ(type.direct(), QString());
}

}  // namespace
}  // namespace tellmora::common
