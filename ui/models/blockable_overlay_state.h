// BlockableOverlayState: the overlay of a session page that its dialogs and
// floating chat window go into, with the middle-blocked flag of the layer
// under them: while it is true that layer takes every pointer press meant for
// the page (a press there unblocks).
//
// Loop thread of its window only. Made shared: the hub's dialog manager and
// chat model keep it.
#pragma once

#include "common/observable.h"
#include "common/overlay.h"

#include <QObject>

#include <functional>
#include <memory>

namespace tellmora::models {

class FFI;

class BlockableOverlayState : public common::OverlayKeyState,
                              public std::enable_shared_from_this<BlockableOverlayState> {
 public:
  static std::shared_ptr<BlockableOverlayState> create() {
    return std::make_shared<BlockableOverlayState>();
  }

  bool middleBlocked() const { return middleBlocked_(); }
  // Only a change notifies.
  void setMiddleBlocked(bool blocked) { middleBlocked_.set(blocked); }
  // `callback` gets every new value while `context` lives.
  void addMiddleBlockedListener(QObject* context, std::function<void(bool)> callback);
  Observable<bool>& middleBlockedValue() { return middleBlocked_; }

  // Run when the blocking layer is pressed.
  std::function<void()> onMiddleBlockedClick;

  // The hub's dialogs and chat window go into this overlay; a press on the
  // blocking layer unblocks.
  void applyFfi(FFI& hub);

 private:
  Observable<bool> middleBlocked_{false};
};

}  // namespace tellmora::models
