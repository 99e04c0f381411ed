// InputTrackpad: the trackpad part of a session's InputModel. The pan,
// pinch and fling of trackpad gestures (scroll phases of QWheelEvent and
// native zoom gestures), at the session's trackpad speed, sent as trackpad
// and scale events; Android peers get touch pan events instead.
//
// Contract: owned by its InputModel and used on its loop thread; it reads the
// hub and the gates through the model. The fling steps on the window clock.
#pragma once

#include "bridge/clock.h"
#include "bridge/task.h"
#include "models/input_records.h"

#include <QObject>
#include <QPointF>

class QNativeGestureEvent;

namespace tellmora::models {

class InputModel;

class InputTrackpad : public QObject {
 public:
  explicit InputTrackpad(InputModel& input);

  // A QWheelEvent's record with a scroll phase (begin, update, end; the
  // momentum phase is ignored: the fling is ours).
  void onScrollPhase(const WheelEventRec& event);
  void onNativeGesture(const QNativeGestureEvent& event);
  void onPointerPanZoomStart(const PanZoomEventRec& event);
  void onPointerPanZoomUpdate(const PanZoomEventRec& event);
  void onPointerPanZoomEnd(const PanZoomEventRec& event);
  // A native zoom gesture's step (QNativeGestureEvent value), added to the
  // gesture's cumulative scale.
  void onZoomGesture(double value);
  // A touch event ("pan_start", "pan_update", "pan_end") for Android peers.
  void handlePointerEvent(PointerEventType type, QPointF offset);
  // A running fling stops at its next step.
  void requestFlingStop() { flingStopRequested_ = true; }
  // Stops a running fling before another step can run.
  void waitLastFlingDone();
  // The pending fling step is dropped.
  void cancelFlingStep() { flingStepTimer_.cancel(); }
  void updateTrackpadSpeed();
  bridge::Task<void> readTrackpadSpeed();

  int trackpadSpeedPercent() const { return trackpadSpeedPercent_; }
  // As read from the core (for a caller that just stored it).
  void setTrackpadSpeedPercent(int percent);
  double trackpadSpeedFactor() const { return trackpadSpeedFactor_; }
  bool flingRunning() const { return flingRunning_; }
  bool flingStopRequested() const { return flingStopRequested_; }
  double lastPinchScale() const { return lastPinchScale_; }
  QPointF linuxTrackpadRemainder() const { return linuxTrackpadRemainder_; }

 private:
  void sendTrackpad(int x, int y);
  void sendPinch(int value);
  void scheduleFling(QPointF velocity);

  InputModel& input_;
  QPointF lastTrackpadDelta_;
  bool flingStopRequested_ = true;
  bool flingRunning_ = false;
  int trackpadSpeedPercent_ = 100;
  double trackpadSpeedFactor_ = 1.0;
  QPointF linuxTrackpadRemainder_;
  double lastPinchScale_ = 1.0;
  double gestureScale_ = 1.0;
  bridge::TimerHandle flingStepTimer_;
};

}  // namespace tellmora::models
