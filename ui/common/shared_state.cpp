/*
 * Creates or resets, and later removes, the ten states a session page shares for one peer. Both
 * functions must list the same kinds: one missing from the removal would stay registered, and the
 * next init would find and reset it instead of making a new one.
 */
#include "common/shared_state.h"

namespace tellmora::common {

void initSharedStates(bridge::WindowContext& window, const QString& peerId) {
  PrivacyModeState::init(window, peerId);
  BlockInputState::init(window, peerId);
  CurrentDisplayState::init(window, peerId);
  KeyboardEnabledState::init(window, peerId);
  ShowRemoteCursorState::init(window, peerId);
  ShowRemoteCursorLockState::init(window, peerId);
  RemoteCursorMovedState::init(window, peerId);
  FingerprintState::init(window, peerId);
  ZoomCursorState::init(window, peerId);
  UnreadChatCountState::init(window, peerId);
}

// The privacy-mode text goes too, so it survives a repeated init but not a removal followed by
// init.
void removeSharedStates(bridge::WindowContext& window, const QString& peerId) {
  PrivacyModeState::remove(window, peerId);
  BlockInputState::remove(window, peerId);
  CurrentDisplayState::remove(window, peerId);
  ShowRemoteCursorState::remove(window, peerId);
  ShowRemoteCursorLockState::remove(window, peerId);
  KeyboardEnabledState::remove(window, peerId);
  RemoteCursorMovedState::remove(window, peerId);
  FingerprintState::remove(window, peerId);
  ZoomCursorState::remove(window, peerId);
  UnreadChatCountState::remove(window, peerId);
}

}  // namespace tellmora::common
