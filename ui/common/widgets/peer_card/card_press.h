// The press gestures of a peer card, apart from any widget: a press held for
// the long-press time without moving further than the touch slop from where
// it went down is a long press, reported once while the button is still
// down; the release that ends a long press is no click. Any other release
// is a click, as before (a press that moved, one that began elsewhere).
//
// Timers run on the window's clock. Loop thread of the window only.
#pragma once

#include "bridge/clock.h"

#include <QPointF>

#include <functional>

class QObject;

namespace tellmora::common {

class CardPress {
 public:
  explicit CardPress(bridge::Clock& clock) : clock_(clock) {}

  // A new press at `at`; a press still held is dropped first. `onLongPress`
  // runs once the press has been held long enough, unless `context` is gone.
  void down(QPointF at, QObject* context, std::function<void()> onLongPress);
  // The pointer moved with the button held: beyond the slop no long press.
  void move(QPointF at);
  // The press ends; true when it counts as a click.
  bool up();
  // The press goes without a gesture (the window lost the pointer).
  void cancel();
  bool held() const { return held_; }

 private:
  bridge::Clock& clock_;
  bridge::TimerHandle timer_;
  QPointF origin_;
  bool held_ = false;
  bool longPressed_ = false;
};

}  // namespace tellmora::common
