// InputMobile: the mobile part of a session's InputModel. The direct mouse
// calls of touch gestures (taps, presses, moves, scrolls, relative moves) and
// the mobile actions (home, back, apps, power, volume), each gated by the
// keyboard permission and the camera view.
//
// Contract: owned by its InputModel and used on its loop thread; it reads the
// hub and the gates through the model. A task it returns ends quietly when
// the model goes while it waits.
#pragma once

#include "bridge/task.h"
#include "models/input_records.h"

#include <QObject>
#include <QPointF>

namespace tellmora::models {

class InputModel;

enum class MobileAction { home, back, apps, power, volumeUp, volumeDown };

class InputMobile : public QObject {
 public:
  explicit InputMobile(InputModel& input);

  // `type` down or up.
  bridge::Task<void> sendMouse(PointerEventType type, MouseButtons button);
  bridge::Task<void> tap(MouseButtons button);
  bridge::Task<void> tapDown(MouseButtons button);
  bridge::Task<void> tapUp(MouseButtons button);
  bridge::Task<void> moveMouse(double x, double y);
  bridge::Task<void> scroll(int steps);
  // Needs the relative mode on; fractions carry over to the next move.
  bridge::Task<void> sendMobileRelativeMouseMove(double dx, double dy);
  // A HID key tap (down, 100 ms, up); dropped in view-only sessions too.
  bridge::Task<void> tapHidKey(int usage);
  bridge::Task<void> run(MobileAction action);

  QPointF relativeMoveRemainder() const { return relativeMoveRemainder_; }

 private:
  bridge::Task<void> mobileBack();
  bridge::Task<void> mobileApps();

  InputModel& input_;
  QPointF relativeMoveRemainder_;
};

}  // namespace tellmora::models
