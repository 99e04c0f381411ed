/*
 * Passes changes of the blocking flag to listeners and ties the overlay to a hub's dialogs and
 * chat.
 */
#include "models/blockable_overlay_state.h"

#include "models/model.h"

namespace tellmora::models {

void BlockableOverlayState::addMiddleBlockedListener(QObject* context,
                                                     std::function<void(bool)> callback) {
  QObject::connect(&middleBlocked_, &ObservableNotifier::changed, context,
                   [this, callback = std::move(callback)] { callback(middleBlocked_()); });
}

void BlockableOverlayState::applyFfi(FFI& hub) {
  const auto self = shared_from_this();
  hub.dialogManager().setOverlayState(self);
  hub.chatModel->setOverlayState(self);
  // Weak because the state itself stores this callback: a strong pointer would form a cycle and
  // keep the state alive.
  const std::weak_ptr<BlockableOverlayState> weak = self;
  onMiddleBlockedClick = [weak] {
    if (const auto state = weak.lock()) state->setMiddleBlocked(false);
  };
}

}  // namespace tellmora::models
