/*
 * Turns trackpad scroll phases and native zoom gestures into pan-zoom steps and sends them to the
 * session's peer. Both sources feed the same start, update and end methods and share
 * gestureScale_, the scale built up since the gesture began. An update becomes a pinch, a trackpad
 * move or, for an Android peer, a touch pan. For other peers the end of a pan may start a fling,
 * which repeats the last delta on a timer with falling speed until it fades out or is stopped.
 */
#include "models/input_trackpad.h"

#include "bridge/alive.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "json/writer.h"
#include "models/input_detail.h"
#include "models/input_model.h"
#include "models/input_pointer.h"
#include "models/model.h"

#include <QNativeGestureEvent>

#include <cmath>

namespace tellmora::models {

using bridge::Task;
using input_detail::finite;

namespace {

// The trackpad pan follows the fingers' movement, which is Qt's pixel delta
// as it stands.
QPointF panDeltaOf(QPointF pixelDelta) { return pixelDelta; }

}  // namespace

InputTrackpad::InputTrackpad(InputModel& input) : input_(input) {}

void InputTrackpad::onScrollPhase(const WheelEventRec& event) {
  const PanZoomEventRec pan{event.position, event.localPosition, panDeltaOf(event.pixelDelta),
                            gestureScale_};
  switch (event.phase) {
    case ScrollPhase::none:
      break;  // the wheel: the pointer's
    case ScrollPhase::begin:
      gestureScale_ = 1.0;
      onPointerPanZoomStart(PanZoomEventRec{event.position, event.localPosition, {}, 1.0});
      break;
    case ScrollPhase::update:
      onPointerPanZoomUpdate(pan);
      break;
    case ScrollPhase::end:
      onPointerPanZoomEnd(pan);
      break;
    case ScrollPhase::momentum:
      break;  // the fling is ours
  }
}

// Zoom steps carry only a change of scale, so the update they lead to has an empty pan delta. An
// Android peer gets nothing from them: the pinch branch is skipped for it and a zero delta is
// dropped.
void InputTrackpad::onNativeGesture(const QNativeGestureEvent& event) {
  const PanZoomEventRec at{event.scenePosition(), event.position(), {}, gestureScale_};
  switch (event.gestureType()) {
    case Qt::BeginNativeGesture:
      gestureScale_ = 1.0;
      onPointerPanZoomStart(PanZoomEventRec{at.position, at.localPosition, {}, 1.0});
      break;
    case Qt::ZoomNativeGesture:
      onZoomGesture(event.value());
      break;
    case Qt::EndNativeGesture:
      onPointerPanZoomEnd(at);
      break;
    default:
      break;
  }
}

void InputTrackpad::onZoomGesture(double value) {
  // The event gives an increment, while onPointerPanZoomUpdate compares cumulative scales: two
  // steps of 0.25 pass on 1.25 and then 1.5.
  gestureScale_ += value;
  onPointerPanZoomUpdate(PanZoomEventRec{{}, {}, {}, gestureScale_});
}

void InputTrackpad::onPointerPanZoomStart(const PanZoomEventRec& event) {
  // Both are set before the gates, so a new gesture stops a running fling even when nothing of the
  // gesture itself is sent.
  lastPinchScale_ = 1.0;
  flingStopRequested_ = true;
  if (input_.isViewOnly() || input_.isViewCamera()) return;
  if (input_.peerPlatform() == QStringLiteral("Android"))
    handlePointerEvent(PointerEventType::panStart, event.position);
}

void InputTrackpad::onPointerPanZoomUpdate(const PanZoomEventRec& event) {
  if (input_.isViewOnly() || input_.isViewCamera()) return;
  const std::optional<QString> platform = input_.peerPlatform();
  const bool android = platform == QStringLiteral("Android");
  if (!android) {
    // The change of scale in thousandths, cut toward zero: from 1.0 to 1.25 gives 250. A step with
    // a nonzero pinch sends none of its pan; a pure pan leaves the scale alone, gives 0 and goes
    // on below.
    const int v = static_cast<int>(std::trunc((event.scale - lastPinchScale_) * 1000));
    lastPinchScale_ = event.scale;
    if (v != 0) {
      sendPinch(v);
      return;
    }
  }
  // A pixel delta of 4 at 150 percent becomes 6, and 15 for a Windows peer.
  QPointF delta = event.panDelta * trackpadSpeedFactor_;
  if (platform == QStringLiteral("Windows")) delta *= 2.5;
  if (!finite(delta)) return;
  lastTrackpadDelta_ = delta;
  int x = 0, y = 0;
  if (platform == QStringLiteral("Linux")) {
    // The fractions left by the small factor are carried to the next step. A delta of 10 adds 0.6
    // and sends nothing; a second one makes 1.2, sends 1 and keeps 0.2.
    linuxTrackpadRemainder_ += delta * 0.06;
    x = static_cast<int>(std::trunc(linuxTrackpadRemainder_.x()));
    y = static_cast<int>(std::trunc(linuxTrackpadRemainder_.y()));
    linuxTrackpadRemainder_ -= QPointF(x, y);
  } else {
    x = static_cast<int>(std::trunc(delta.x()));
    y = static_cast<int>(std::trunc(delta.y()));
    if (x == 0 && y == 0) {
      // A slow pan still moves: one step along its larger component.
      const bool alongY = std::abs(delta.y()) >= std::abs(delta.x());
      const double larger = alongY ? delta.y() : delta.x();
      // A delta of (0.3, -0.7) gives y = -1 and x = 0. Components within 0.1 of zero count as no
      // movement, and a tie goes to y.
      const int step = larger > 0.1 ? 1 : (larger < -0.1 ? -1 : 0);
      (alongY ? y : x) = step;
    }
  }
  if (x == 0 && y == 0) return;
  if (android) {
    handlePointerEvent(PointerEventType::panUpdate, QPointF(x, y));
  } else if (!input_.isViewCamera()) {
    sendTrackpad(x, y);
  }
}

void InputTrackpad::onPointerPanZoomEnd(const PanZoomEventRec& event) {
  if (input_.isViewCamera()) return;
  const std::optional<QString> platform = input_.peerPlatform();
  if (platform == QStringLiteral("Android")) {
    handlePointerEvent(PointerEventType::panEnd, event.position);
    return;
  }
  // Updates skip a pinch of 0, so this value is sent only at the end of a gesture, whether or not
  // it zoomed.
  sendPinch(0);
  // Must come before the flag is cleared: stopping a running fling sets flingStopRequested_, and
  // with it set the new fling would end at once.
  waitLastFlingDone();
  flingStopRequested_ = false;
  // The stored delta already holds the same factors, so at an unchanged speed this asks for a raw
  // pixel delta above 2 on either axis. At 100 percent the limit is 2, or 5 for Windows.
  const double threshold =
      trackpadSpeedFactor_ * 2 * (platform == QStringLiteral("Windows") ? 2.5 : 1);
  if (std::abs(lastTrackpadDelta_.x()) > threshold ||
      std::abs(lastTrackpadDelta_.y()) > threshold) {
    flingRunning_ = true;
    scheduleFling(lastTrackpadDelta_);
  }
  // Cleared so that a later gesture that ends without a pan does not fling with this one's speed.
  lastTrackpadDelta_ = QPointF();
}

// Each call arms one 30 ms step, and the step calls this again with 97 percent of the velocity.
// From 100, the value falls below 1 at step 152, after about 4.6 seconds, and the fling ends.
void InputTrackpad::scheduleFling(QPointF velocity) {
  bridge::WindowContext* w = input_.window();
  if (!w || input_.isViewCamera()) return;
  if ((velocity.x() == 0 && velocity.y() == 0) || flingStopRequested_) {
    flingRunning_ = false;
    return;
  }
  flingStepTimer_ = w->clock().singleShot(30, this, [this, velocity] {
    if (flingStopRequested_) {
      flingRunning_ = false;
      return;
    }
    const QPointF next = velocity * 0.97;
    // The Linux factor scales only what is sent, not the velocity handed on; otherwise it would be
    // applied again at each step.
    const double factor = input_.peerPlatform() == QStringLiteral("Linux") ? 0.06 : 1.0;
    const int x = static_cast<int>(std::trunc(next.x() * factor));
    const int y = static_cast<int>(std::trunc(next.y() * factor));
    if (x == 0 && y == 0) {
      flingRunning_ = false;
      return;
    }
    sendTrackpad(x, y);
    scheduleFling(next);
  });
}

void InputTrackpad::waitLastFlingDone() {
  // All windows share one loop: instead of sleeping until the fling notices
  // the stop request, stop it here, before another step can run.
  if (flingRunning_) {
    flingStopRequested_ = true;
    flingRunning_ = false;
  }
  flingStepTimer_.cancel();
}

// The numbers travel as JSON strings, through the pointer's mouse channel rather than the pointer
// channel that pinches use.
void InputTrackpad::sendTrackpad(int x, int y) {
  input_.pointer().sendMouseText("{\"type\": \"trackpad\", \"x\": \"" + std::to_string(x) +
                                 "\", \"y\": \"" + std::to_string(y) + "\"}");
}

void InputTrackpad::sendPinch(int value) {
  FFI* h = input_.hub();
  if (!h) return;
  const QString text = QStringLiteral(R"({"k":"touch","v":{"t":"scale","v":%1}})").arg(value);
  bridge::spawn(h->bind().sessionSendPointer(input_.sessionId(), text), "send pinch");
}

void InputTrackpad::handlePointerEvent(PointerEventType type, QPointF offset) {
  FFI* h = input_.hub();
  if (!h || !finite(offset) || input_.pointer().checkPeerControlProtected(offset.x(), offset.y()))
    return;
  QPointF value;
  // A pan update is a movement and is sent as it stands. The other types carry a position, which
  // must first be mapped to the peer's display; without a mapped point the event is dropped.
  if (type == PointerEventType::panUpdate) {
    value = offset;
  } else {
    const bool isMove = type == PointerEventType::panStart || type == PointerEventType::panEnd;
    const auto point = input_.pointer().handlePointerDevicePos(PointerKind::touch, offset.x(),
                                                               offset.y(), isMove, type, {});
    if (!point) return;
    value = *point;
  }
  std::string text;
  zel::json::Writer out(text);
  out.begin_object();
  out.key("k");
  out.string("touch");
  out.key("v");
  out.begin_object();
  out.key("t");
  out.string(std::string(coreName(type)));
  out.key("v");
  out.begin_object();
  out.key("x");
  out.integer(static_cast<std::int64_t>(std::trunc(value.x())));
  out.key("y");
  out.integer(static_cast<std::int64_t>(std::trunc(value.y())));
  out.end_object();
  out.end_object();
  out.end_object();
  if (input_.isViewCamera()) return;
  bridge::spawn(
      h->bind().sessionSendPointer(input_.sessionId(), QString::fromStdString(input_.modify(text))),
      "send pointer");
}

void InputTrackpad::updateTrackpadSpeed() { bridge::spawn(readTrackpadSpeed(), "trackpad speed"); }

Task<void> InputTrackpad::readTrackpadSpeed() {
  FFI* h = input_.hub();
  if (!h) co_return;
  Task<std::optional<qint32>> reply =
      bridge::alive(this, h->bind().sessionGetTrackpadSpeed(input_.sessionId()));
  const auto value = co_await std::move(reply);
  // No answer, or one outside 10 to 1000, counts as 100 percent. The range is checked only here,
  // not in the setter.
  setTrackpadSpeedPercent((value && *value >= 10 && *value <= 1000) ? *value : 100);
}

void InputTrackpad::setTrackpadSpeedPercent(int percent) {
  trackpadSpeedPercent_ = percent;
  trackpadSpeedFactor_ = percent / 100.0;
}

}  // namespace tellmora::models
