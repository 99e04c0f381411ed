/*
 * Turns raw pointer events into one long press or a click: down arms a timer, move may disarm it,
 * and up decides from the flag the timer sets.
 */
#include "common/widgets/peer_card/card_press.h"

#include "common/widgets/gestures.h"

#include <QLineF>

namespace tellmora::common {

void CardPress::down(QPointF at, QObject* context, std::function<void()> onLongPress) {
  cancel();
  held_ = true;
  origin_ = at;
  timer_ = clock_.singleShot(kLongPressTimeoutMs, context, [this, fire = std::move(onLongPress)] {
    longPressed_ = true;
    if (fire) fire();
  });
}

void CardPress::move(QPointF at) {
  if (held_ && timer_.isActive() && QLineF(origin_, at).length() > kTouchSlop) timer_.cancel();
}

bool CardPress::up() {
  // Read before cancel(), which clears the flag.
  const bool click = !longPressed_;
  cancel();
  return click;
}

void CardPress::cancel() {
  timer_.cancel();
  held_ = false;
  longPressed_ = false;
}

}  // namespace tellmora::common
