/*
 * Turns keyboard, mouse, trackpad and touch events over a remote image into calls on the session's
 * input and cursor models, and stacks a blocking layer and a dialog layer over a host view. Key
 * and mouse events are converted and handed on within their event handler. Touch takes a longer
 * way: points become pointer records, recognizers turn these into gestures, and the gesture
 * callbacks store state or spawn coroutines that send the input. Those coroutines share the
 * pointer kind, the touched points and the pan flag, so a gesture's down or start callback must
 * come before the handlers that rely on it.
 */
#include "common/widgets/remote_input.h"

#include "bridge/alive.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/widgets/dialog.h"
#include "models/cursor_model.h"
#include "models/input_model.h"
#include "models/input_records.h"
#include "models/model.h"
#include "platform/keyboard_platform.h"

#include <QEnterEvent>
#include <QInputDevice>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTouchEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <utility>

namespace tellmora::common {

namespace {

// The margin-free layout makes the child cover the parent exactly; addWidget also gives the child
// to the parent, which then owns it. A null child leaves the layout empty.
void fill(QWidget* parent, QWidget* child) {
  auto* layout = new QVBoxLayout(parent);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (child) layout->addWidget(child);
}

}  // namespace

QString mouseFocusScopeText(MouseFocusScope scope) {
  switch (scope) {
    case MouseFocusScope::local:
      return QStringLiteral("MouseFocusScope.local");
    case MouseFocusScope::remote:
      return QStringLiteral("MouseFocusScope.remote");
    case MouseFocusScope::none:
      break;
  }
  return QStringLiteral("MouseFocusScope.none");
}

// ---- RawKeyFocusScope --------------------------------------------------------

RawKeyFocusScope::RawKeyFocusScope(models::FFI& hub, QWidget* child,
                                   std::function<void(bool)> onFocusChange, QWidget* parent)
    : QWidget(parent), hub_(&hub), child_(child), onFocusChange_(std::move(onFocusChange)) {
  setObjectName(QStringLiteral("rawkeyFocusNode"));
  setFocusPolicy(Qt::StrongFocus);
  // An input method would compose text out of key strokes. With it off, presses and releases
  // arrive as plain key events, which event() needs to pair them.
  setAttribute(Qt::WA_InputMethodEnabled, false);
  fill(this, child);
}

// Keys are caught here because QWidget::event would first try Tab for a focus change. Returning
// true even for keys that are dropped keeps them from travelling on to the parent widget.
bool RawKeyFocusScope::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // Taken here, so the window's shortcuts never see the key.
      event->accept();
      return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      const auto* key = static_cast<QKeyEvent*>(event);
      // Identifies the physical key, since key() can differ between press and release: Shift+1 may
      // press as an exclamation mark and, with Shift let go first, release as 1. Without a scan
      // code, key() has to do. Bit 32 keeps the two ranges apart: scan code 65 becomes 4294967361,
      // key code 65 stays 65.
      const quint64 id = key->nativeScanCode() != 0
                             ? (quint64{1} << 32) | key->nativeScanCode()
                             : static_cast<quint64>(static_cast<quint32>(key->key()));
      if (event->type() == QEvent::KeyPress) {
        held_.insert(id);
      } else if (!held_.contains(id)) {
        event->accept();
        return true;
      } else if (!key->isAutoRepeat()) {
        // Auto-repeat can arrive as pairs of release and press. Those releases leave the id in the
        // set, so the real release at the end still finds it and is sent.
        held_.erase(id);
      }
      if (hub_ && hub_->inputModel) {
        const auto record = models::keyEventRec(*static_cast<QKeyEvent*>(event),
                                                platform::keyboardPlatform(hub_->window()));
        if (record) hub_->inputModel->handleKeyEvent(*record);
      }
      event->accept();
      return true;
    }
    default:
      break;
  }
  return QWidget::event(event);
}

void RawKeyFocusScope::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  if (onFocusChange_) onFocusChange_(true);
}

void RawKeyFocusScope::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  if (onFocusChange_) onFocusChange_(false);
}

// ---- RawPointerMouseRegion ---------------------------------------------------

RawPointerMouseRegion::RawPointerMouseRegion(models::FFI& hub, QWidget* child,
                                             PointerRegionCallbacks callbacks, QWidget* parent)
    : QWidget(parent), hub_(&hub), child_(child), callbacks_(std::move(callbacks)) {
  setObjectName(QStringLiteral("raw-pointer-region"));
  // Without tracking, Qt sends moves only while a button is down, and the hover branch of
  // mouseMoveEvent would not run.
  setMouseTracking(true);
  // Touches are not delivered to this widget as touch events; Qt offers them to an ancestor that
  // accepts them.
  setAttribute(Qt::WA_AcceptTouchEvents, false);
  // The region gets every pointer event over its child.
  if (child) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  fill(this, child);
}

// Null once the hub is gone or while it has no input model; the event handlers then skip the model
// but still accept the event.
models::InputModel* RawPointerMouseRegion::input() const {
  return hub_ ? hub_->inputModel.get() : nullptr;
}

void RawPointerMouseRegion::setRegionCursor(std::optional<QCursor> cursor) {
  cursor_ = std::move(cursor);
  refreshCursor();
}

// Also run on each enter, so a switch to or from view-only shows the next time the pointer comes
// in. After unsetCursor() the widget shows its parent's cursor.
void RawPointerMouseRegion::refreshCursor() {
  const bool viewOnly = hub_ && hub_->ffiModel && hub_->ffiModel->viewOnly();
  if (cursor_ && !viewOnly) {
    setCursor(*cursor_);
  } else {
    unsetCursor();
  }
}

void RawPointerMouseRegion::mousePressEvent(QMouseEvent* event) {
  if (callbacks_.onPointerDown) callbacks_.onPointerDown(event);
  if (auto* in = input()) in->onPointDownImage(models::pointerEventRec(*event));
  event->accept();
}

// On a quick second click Qt sends a double click in place of the press. Treated as a press, it
// gives the model down, up, down, up; otherwise the second up would have no down.
void RawPointerMouseRegion::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void RawPointerMouseRegion::mouseMoveEvent(QMouseEvent* event) {
  if (auto* in = input()) {
    const auto record = models::pointerEventRec(*event);
    if (event->buttons() == Qt::NoButton) {
      in->onPointHoverImage(record);
    } else {
      in->onPointMoveImage(record);
    }
  }
  event->accept();
}

void RawPointerMouseRegion::mouseReleaseEvent(QMouseEvent* event) {
  if (auto* in = input()) in->onPointUpImage(models::pointerEventRec(*event));
  event->accept();
}

void RawPointerMouseRegion::wheelEvent(QWheelEvent* event) {
  // The input model tells the wheel from a trackpad's pan phases.
  if (auto* in = input()) in->onWheelEvent(models::wheelEventRec(*event));
  event->accept();
}

void RawPointerMouseRegion::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  refreshCursor();
  if (callbacks_.onEnter) callbacks_.onEnter(event);
}

void RawPointerMouseRegion::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (callbacks_.onExit) callbacks_.onExit(event);
}

// QWidget has no separate handler for native trackpad gestures, so they are picked out before the
// base class sees the event.
bool RawPointerMouseRegion::event(QEvent* event) {
  if (event->type() == QEvent::NativeGesture) {
    if (auto* in = input()) in->onNativeGesture(*static_cast<QNativeGestureEvent*>(event));
    event->accept();
    return true;
  }
  return QWidget::event(event);
}

// ---- CameraRawPointerMouseRegion ----------------------------------------------

CameraRawPointerMouseRegion::CameraRawPointerMouseRegion(models::FFI& hub, QWidget* child,
                                                         PointerRegionCallbacks callbacks,
                                                         QWidget* parent)
    : QWidget(parent), hub_(&hub), callbacks_(std::move(callbacks)) {
  setObjectName(QStringLiteral("camera-pointer-region"));
  setMouseTracking(true);
  if (child) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  fill(this, child);
}

void CameraRawPointerMouseRegion::mousePressEvent(QMouseEvent* event) {
  if (callbacks_.onPointerDown) callbacks_.onPointerDown(event);
  event->accept();
}

void CameraRawPointerMouseRegion::mouseMoveEvent(QMouseEvent* event) {
  // Moves with a button held are not sent, but they are accepted like the others and so do not
  // reach the parent.
  if (event->buttons() == Qt::NoButton && hub_ && hub_->inputModel) {
    const QPointF at = hoverPosition(event->scenePosition());
    (void)hub_->inputModel->handlePointerDevicePos(models::PointerKind::mouse, at.x(), at.y(), true,
                                                   models::PointerEventType::move);
  }
  event->accept();
}

void CameraRawPointerMouseRegion::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (callbacks_.onEnter) callbacks_.onEnter(event);
}

void CameraRawPointerMouseRegion::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (callbacks_.onExit) callbacks_.onExit(event);
}

// ---- BlockingLayer / BlockableOverlay ------------------------------------------

BlockingLayer::BlockingLayer(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("blocking-layer"));
  setAttribute(Qt::WA_NoSystemBackground);
  // Starts out letting input through, as follow() also sets it for a layer without a state.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The old connection goes first, or a state still held elsewhere would go on driving this layer
// after its replacement. A null state is allowed and turns blocking off.
void BlockingLayer::bind(std::shared_ptr<models::BlockableOverlayState> state) {
  QObject::disconnect(watch_);
  state_ = std::move(state);
  if (state_)
    watch_ = connect(&state_->middleBlockedValue(), &ObservableNotifier::changed, this,
                     [this] { follow(); });
  // The signal reports later changes only, so the value the new state already has is applied here.
  follow();
}

void BlockingLayer::follow() {
  const bool blocked = state_ && state_->middleBlocked();
  setAttribute(Qt::WA_TransparentForMouseEvents, !blocked);
}

void BlockingLayer::mousePressEvent(QMouseEvent* event) {
  event->accept();
  // The callback may renew the state and with it this layer's binding.
  const auto state = state_;
  // The local copy keeps the state, and the callback stored in it, alive while the callback runs.
  if (state && state->onMiddleBlockedClick) state->onMiddleBlockedClick();
}

void BlockingLayer::wheelEvent(QWheelEvent* event) { event->accept(); }

// The overlay is a QObject child of the host and is deleted with it. Both layers must exist before
// setState(), which uses them, and the blocking layer is made first so that the dialogs stack
// above it.
BlockableOverlay::BlockableOverlay(bridge::WindowContext& window, QWidget* host,
                                   std::shared_ptr<models::BlockableOverlayState> state)
    : QObject(host), host_(host) {
  setObjectName(QStringLiteral("blockable-overlay"));
  blocking_ = new BlockingLayer(host);
  blocking_->setGeometry(host->rect());
  dialogs_ = new OverlayLayer(window, host);
  host->installEventFilter(this);
  setState(std::move(state));
}

// If the host itself is being deleted, host_ is already null; the filter needs removing only when
// the overlay goes first.
BlockableOverlay::~BlockableOverlay() {
  if (host_) host_->removeEventFilter(this);
}

void BlockableOverlay::setState(std::shared_ptr<models::BlockableOverlayState> state) {
  state_ = std::move(state);
  if (state_) state_->attach(dialogs_);
  blocking_->bind(state_);
}

// The layer raised last ends on top, so the dialogs come second.
void BlockableOverlay::raise() {
  blocking_->raise();
  // The dialog layer shows itself (and rises) while it holds entries.
  if (dialogs_->isVisible()) dialogs_->raise();
}

bool BlockableOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == host_ && event->type() == QEvent::Resize) blocking_->setGeometry(host_->rect());
  return QObject::eventFilter(watched, event);
}

}  // namespace tellmora::common

// ---- touch gestures ----------------------------------------------------------------------------

namespace tellmora::common {

using bridge::Task;
using models::MouseButtons;
using models::PointerEventType;

namespace {

// The kind decides whether the gestures act later: isNotTouchBasedDevice() lets touch and stylus
// through and turns away unknown, which a mouse or puck becomes here. An event without a device
// counts as touch.
PointerKind touchKindOf(const QTouchEvent& event) {
  const QInputDevice* device = event.device();
  if (!device) return PointerKind::touch;
  // A mouse or a puck is no touch pointer the gestures know.
  const PointerKind kind = models::pointerKindOf(event);
  return kind == PointerKind::mouse || device->type() == QInputDevice::DeviceType::Puck
             ? PointerKind::unknown
             : kind;
}

// None for a point that stayed where it was.
std::optional<PointerPhase> phaseOf(QEventPoint::State state) {
  switch (state) {
    case QEventPoint::Pressed:
      return PointerPhase::down;
    case QEventPoint::Updated:
      return PointerPhase::move;
    case QEventPoint::Released:
      return PointerPhase::up;
    default:
      return std::nullopt;
  }
}

}  // namespace

RawTouchGestureDetectorRegion::RawTouchGestureDetectorRegion(bridge::WindowContext& window,
                                                             models::FFI& hub, QWidget* child,
                                                             bool cameraView, QWidget* parent)
    : QWidget(parent), window_(window), hub_(&hub), child_(child), cameraView_(cameraView) {
  setObjectName(QStringLiteral("raw-touch-region"));
  setAttribute(Qt::WA_AcceptTouchEvents);
  fill(this, child);
  if (child) child->installEventFilter(this);
  makeGestures();
}

RawTouchGestureDetectorRegion::~RawTouchGestureDetectorRegion() {
  if (child_) child_->removeEventFilter(this);
}

// Callbacks that only store state run directly, within the touch event; those that may send input
// go through run, which spawns the handler's task. Callbacks are set before add(), because that
// call takes over the recognizer.
void RawTouchGestureDetectorRegion::makeGestures() {
  gestures_ = std::make_unique<GestureDispatcher>(window_.clock());
  auto& context = gestures_->context();
  const auto run = bridge::whileAlive(
      this, [](auto makeTask, const char* what) { bridge::spawn(makeTask(), what); });

  auto tap = std::make_unique<TapGestureRecognizer>(context);
  // Nothing is sent yet, since the touch may still become a pan or a pinch. The details wait in
  // pendingTapDown_ until onTapUp or onOneFingerPanStart takes them or a pinch discards them.
  tap->onTapDown = [this](const TapDetails& d) {
    storeKind(d.kind);
    if (isNotTouchBasedDevice()) return;
    lastDownPosition_ = d.localPosition;
    pendingTapDown_ = d;
  };
  tap->onTapUp = [this, run](const TapDetails& d) {
    run([this, d] { return onTapUp(d); }, "tap up");
  };
  tap->onTap = [] {};
  gestures_->add(std::move(tap));

  auto doubleTap = std::make_unique<DoubleTapGestureRecognizer>(context);
  doubleTap->onDoubleTapDown = [this, run](const TapDetails& d) {
    run([this, d] { return onDoubleTapDown(d); }, "double tap down");
  };
  doubleTap->onDoubleTap = [this, run] { run([this] { return onDoubleTap(); }, "double tap"); };
  gestures_->add(std::move(doubleTap));

  auto longPress = std::make_unique<LongPressGestureRecognizer>(context);
  longPress->onLongPressDown = [this, run](const TapDetails& d) {
    run([this, d] { return onLongPressDown(d); }, "long press down");
  };
  longPress->onLongPress = [this, run] { run([this] { return onLongPress(); }, "long press"); };
  longPress->onLongPressMoveUpdate = [this, run](const DragDetails& d) {
    run([this, d] { return onLongPressMoveUpdate(d); }, "long press move");
  };
  longPress->onLongPressUp = [this, run] {
    run([this] { return onLongPressUp(); }, "long press up");
  };
  gestures_->add(std::move(longPress));

  // Recognised so that a tap and a held second touch send no double click;
  // nothing is sent for it.
  auto holdTapMove = std::make_unique<HoldTapMoveGestureRecognizer>(context);
  holdTapMove->onHoldDragStart = [this](const DragDetails& d) { storeKind(d.kind); };
  holdTapMove->onHoldDragUpdate = [](const DragDetails&) {};
  holdTapMove->onHoldDragCancel = [] {};
  holdTapMove->onHoldDragEnd = [](const DragDetails&) {};
  gestures_->add(std::move(holdTapMove));

  auto twoFingerTap = std::make_unique<DoubleFinerTapGestureRecognizer>(context);
  twoFingerTap->onDoubleFinerTapDown = [this](const TapDetails& d) {
    storeKind(d.kind);
    if (isNotTouchBasedDevice()) return;
    // onDoubleFinerTap tests this point, not the position it is given, against the remote image.
    twoFingerTapPosition_ = d.localPosition;
  };
  twoFingerTap->onDoubleFinerTap = [this, run](const TapDetails& d) {
    run([this, d] { return onDoubleFinerTap(d); }, "two-finger tap");
  };
  gestures_->add(std::move(twoFingerTap));

  auto custom = std::make_unique<CustomTouchGestureRecognizer>(context);
  custom->onOneFingerPanStart = [this, run](const DragDetails& d) {
    run([this, d] { return onOneFingerPanStart(d); }, "pan start");
  };
  custom->onOneFingerPanUpdate = [this, run](const DragDetails& d) {
    run([this, d] { return onOneFingerPanUpdate(d); }, "pan update");
  };
  custom->onOneFingerPanEnd = [this, run](const DragDetails& d) {
    run([this, d] { return onOneFingerPanEnd(d); }, "pan end");
  };
  custom->onOneFingerPanCancel = [this] { panActive_ = false; };
  custom->onTwoFingerScaleStart = [this](const ScaleDetails&) {
    // With a second finger down this is no longer a tap. Left in place, the stored tap down would
    // be taken by the next pan as a point to move to first.
    pendingTapDown_.reset();
    // Each pinch starts from 1: a factor carried over would send a false zoom step.
    lastScale_ = 1.0;
  };
  custom->onTwoFingerScaleUpdate = [this, run](const ScaleDetails& d) {
    run([this, d] { return onTwoFingerScaleUpdate(d); }, "scale update");
  };
  custom->onTwoFingerScaleEnd = [this, run](const ScaleDetails& d) {
    run([this, d] { return onTwoFingerScaleEnd(d); }, "scale end");
  };
  custom->onThreeFingerVerticalDragUpdate = [this, run](const DragDetails& d) {
    run([this, d] { return onThreeFingerVerticalDragUpdate(d); }, "three-finger drag");
  };
  gestures_->add(std::move(custom));
}

bool RawTouchGestureDetectorRegion::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      touch(static_cast<QTouchEvent*>(event));
      // Accepting the begin event makes Qt send the rest of the touch sequence here; an ignored
      // one would be offered to the parent.
      event->accept();
      return true;
    default:
      return QWidget::event(event);
  }
}

bool RawTouchGestureDetectorRegion::eventFilter(QObject* watched, QEvent* event) {
  if (watched == child_ && event->type() == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    // A real mouse: the touch actions stay off until the next touch.
    if (mouse->source() == Qt::MouseEventNotSynthesized && mouse->pointingDevice() &&
        mouse->pointingDevice()->type() == QInputDevice::DeviceType::Mouse) {
      const TapDetails details{mouse->globalPosition(), mapFromGlobal(mouse->globalPosition()),
                               PointerKind::mouse};
      // With the mouse kind, onLongPressDown stops right after storing it, so nothing is sent. The
      // press itself still goes on to the child through the base class result.
      bridge::spawn(onLongPressDown(details), "long press down");
    }
  }
  return QWidget::eventFilter(watched, event);
}

void RawTouchGestureDetectorRegion::touch(QTouchEvent* event) {
  const PointerKind kind = touchKindOf(*event);
  if (event->type() == QEvent::TouchCancel) {
    // Cancel records are built from the remembered positions, one for each finger still down. The
    // map is emptied first and a copy walked, so a callback that changes the map cannot disturb
    // the loop.
    const auto open = lastPositions_;
    lastPositions_.clear();
    for (const auto& [id, at] : open) {
      gestures_->handle(
          PointerRecord{id, PointerPhase::cancel, at, mapFromGlobal(at), {}, kPrimaryButton, kind});
    }
    return;
  }
  for (const QEventPoint& point : event->points()) {
    const std::optional<PointerPhase> shown = phaseOf(point.state());
    if (!shown) continue;  // stationary
    const PointerPhase phase = *shown;
    const QPointF global = point.globalPosition();
    const auto last = lastPositions_.find(point.id());
    // Movement since this finger's last record: from (100, 200) to (103, 198) gives (3, -2). A
    // finger with no stored position gets zero.
    const QPointF delta = last == lastPositions_.end() ? QPointF() : global - last->second;
    // Drops updates in which the finger has not moved, such as a change of pressure. A release
    // passes even without movement, or the recognizers would not learn that the finger has gone.
    if (phase == PointerPhase::move && last != lastPositions_.end() && delta.isNull()) continue;
    // The delta is worked out before this point because the erase makes last invalid.
    if (phase == PointerPhase::up) {
      lastPositions_.erase(point.id());
    } else {
      lastPositions_[point.id()] = global;
    }
    gestures_->handle(PointerRecord{point.id(), phase, global, mapFromGlobal(global), delta,
                                    kPrimaryButton, kind});
  }
}

// No stored kind counts as not touch, so the handlers send nothing until a callback has stored
// touch or stylus.
bool RawTouchGestureDetectorRegion::isNotTouchBasedDevice() const {
  return !lastPointerKind_ ||
         (*lastPointerKind_ != PointerKind::touch && *lastPointerKind_ != PointerKind::stylus);
}

bool RawTouchGestureDetectorRegion::inRemoteRect(QPointF local) const {
  return hub_ && hub_->cursorModel->isInRemoteRect(local);
}

bool RawTouchGestureDetectorRegion::relativeMode() const {
  return hub_ && hub_->inputModel->relativeModeOn();
}

// The platform is the peer's, not that of the device being touched. It selects the long press
// style: a held left button for Android, a right click otherwise.
bool RawTouchGestureDetectorRegion::android() const {
  return hub_ && hub_->ffiModel->peerInfo().platform == QLatin1String("Android");
}

// Moves, presses and releases in that order, so the click lands on the touched point. If the move
// reports false, no button is sent. Without a pending tap down, or during a pan, only the release
// follows the move.
Task<void> RawTouchGestureDetectorRegion::onTapUp(TapDetails details) {
  // Taken before the checks and waits, so a tap down serves one gesture at most and a newer one
  // stored during a wait is left alone.
  const std::optional<TapDetails> pending = std::exchange(pendingTapDown_, std::nullopt);
  if (isNotTouchBasedDevice() || !hub_) co_return;
  // Here and in the handlers below, a wait goes through bridge::alive when members are still used
  // after it; a final wait does without. The hub is then checked again, as a QPointer turns null
  // when its object is deleted.
  Task<bool> moving = bridge::alive(
      this, hub_->cursorModel->move(details.localPosition.x(), details.localPosition.y()));
  const bool moved = co_await std::move(moving);
  if (!hub_ || !moved) co_return;
  if (pending && !panActive_) {
    Task<void> down = bridge::alive(this, hub_->inputModel->tapDown(MouseButtons::left));
    co_await std::move(down);
    if (!hub_) co_return;
  }
  Task<void> up = hub_->inputModel->tapUp(MouseButtons::left);
  co_await std::move(up);
}

// Moves the cursor ahead of onDoubleTap, which gets no position and sends its taps without moving.
Task<void> RawTouchGestureDetectorRegion::onDoubleTapDown(TapDetails details) {
  storeKind(details.kind);
  if (isNotTouchBasedDevice() || !hub_) co_return;
  lastDownPosition_ = details.localPosition;
  Task<bool> moving = hub_->cursorModel->move(details.localPosition.x(), details.localPosition.y());
  (void)co_await std::move(moving);
}

// The second tap waits for the first to finish, which keeps the two clicks in order.
Task<void> RawTouchGestureDetectorRegion::onDoubleTap() {
  if (isNotTouchBasedDevice() || !hub_ || !inRemoteRect(lastDownPosition_)) co_return;
  Task<void> first = bridge::alive(this, hub_->inputModel->tap(MouseButtons::left));
  co_await std::move(first);
  if (!hub_) co_return;
  Task<void> second = hub_->inputModel->tap(MouseButtons::left);
  co_await std::move(second);
}

Task<void> RawTouchGestureDetectorRegion::onLongPressDown(TapDetails details) {
  storeKind(details.kind);
  if (isNotTouchBasedDevice() || !hub_) co_return;
  lastDownPosition_ = longPressDownPosition_ = details.localPosition;
  if (!inRemoteRect(longPressDownPosition_)) co_return;
  longPressDownTimeMs_ = window_.clock().nowMs();
  // An Android peer gets the left button already at the touch; onLongPressMoveUpdate then drags
  // with it held and onLongPressUp releases it.
  if (!android()) co_return;
  Task<bool> moving = bridge::alive(
      this, hub_->cursorModel->move(longPressDownPosition_.x(), longPressDownPosition_.y()));
  (void)co_await std::move(moving);
  if (!hub_) co_return;
  Task<void> down = hub_->inputModel->tapDown(MouseButtons::left);
  co_await std::move(down);
}

// For other peers a long press is a right click where the finger first went down. An Android peer
// is left out because onLongPressDown has already pressed the left button.
Task<void> RawTouchGestureDetectorRegion::onLongPress() {
  if (isNotTouchBasedDevice() || !hub_ || android()) co_return;
  Task<bool> moving = bridge::alive(
      this, hub_->cursorModel->move(longPressDownPosition_.x(), longPressDownPosition_.y()));
  const bool moved = co_await std::move(moving);
  if (!hub_ || !moved) co_return;
  Task<void> click = hub_->inputModel->tap(MouseButtons::right);
  co_await std::move(click);
}

Task<void> RawTouchGestureDetectorRegion::onLongPressMoveUpdate(DragDetails details) {
  if (isNotTouchBasedDevice() || !hub_ || !android() || !inRemoteRect(details.localPosition))
    co_return;
  Task<bool> moving = hub_->cursorModel->move(details.localPosition.x(), details.localPosition.y());
  (void)co_await std::move(moving);
}

Task<void> RawTouchGestureDetectorRegion::onLongPressUp() {
  if (isNotTouchBasedDevice() || !hub_) co_return;
  Task<void> up = hub_->inputModel->tapUp(MouseButtons::left);
  co_await std::move(up);
}

Task<void> RawTouchGestureDetectorRegion::onDoubleFinerTap(TapDetails details) {
  storeKind(details.kind);
  if (isNotTouchBasedDevice() || !hub_ || !inRemoteRect(twoFingerTapPosition_)) co_return;
  Task<void> click = hub_->inputModel->tap(MouseButtons::right);
  co_await std::move(click);
}

// Starts a left-button drag: cursor to the touched point, button down, then cursor to where the
// pan was recognised. The press must come before that last move, or the peer would grab whatever
// lies under the later point. Relative mode moves without a button.
Task<void> RawTouchGestureDetectorRegion::onOneFingerPanStart(DragDetails details) {
  const std::optional<TapDetails> pending = std::exchange(pendingTapDown_, std::nullopt);
  // A start without a kind keeps the stored one; storing none would make the next check stop the
  // pan.
  if (details.kind) storeKind(details.kind);
  if (isNotTouchBasedDevice() || !hub_) co_return;
  if (pending) {
    Task<bool> moving = bridge::alive(
        this, hub_->cursorModel->move(pending->localPosition.x(), pending->localPosition.y()));
    (void)co_await std::move(moving);
    if (!hub_) co_return;
  }
  const QPointF start = details.localPosition;
  if (hub_->cursorModel->shouldBlock(start.x(), start.y()) || !inRemoteRect(start)) co_return;
  // Set before the next wait: updates meanwhile already belong to this pan.
  panActive_ = true;
  hub_->cursorModel->trySetRemoteWindowCoords();
  // A recent long press down is taken as part of this same touch, so the drag begins where the
  // finger landed, not where it had slid to by now. An older one belongs to an earlier touch and
  // is passed over.
  if (window_.clock().nowMs() - longPressDownTimeMs_ < kLongPressTimeoutMs) {
    Task<bool> moving = bridge::alive(
        this, hub_->cursorModel->move(longPressDownPosition_.x(), longPressDownPosition_.y()));
    (void)co_await std::move(moving);
    if (!hub_) co_return;
  }
  if (!relativeMode()) {
    Task<void> down = bridge::alive(
        this, hub_->inputModel->sendMouse(PointerEventType::down, MouseButtons::left));
    co_await std::move(down);
    if (!hub_) co_return;
  }
  Task<bool> moving = hub_->cursorModel->move(start.x(), start.y());
  (void)co_await std::move(moving);
}

Task<void> RawTouchGestureDetectorRegion::onOneFingerPanUpdate(DragDetails details) {
  if (isNotTouchBasedDevice() || !hub_) co_return;
  // A pan refused by onOneFingerPanStart has not set panActive_, so its updates are dropped here
  // too.
  if (hub_->cursorModel->shouldBlock(details.localPosition.x(), details.localPosition.y()) ||
      !panActive_)
    co_return;
  if (relativeMode()) {
    Task<void> moved =
        hub_->inputModel->sendMobileRelativeMouseMove(details.delta.x(), details.delta.y());
    co_await std::move(moved);
    co_return;
  }
  Task<void> panned = hub_->cursorModel->updatePan(details.delta, details.localPosition, true);
  co_await std::move(panned);
}

Task<void> RawTouchGestureDetectorRegion::onOneFingerPanEnd(DragDetails) {
  // Cleared before the checks, so the flag does not stay set when the pointer kind has changed or
  // the hub has gone.
  panActive_ = false;
  if (isNotTouchBasedDevice() || !hub_) co_return;
  hub_->cursorModel->clearRemoteWindowCoords();
  if (relativeMode()) co_return;
  Task<void> up = hub_->inputModel->sendMouse(PointerEventType::up, MouseButtons::left);
  co_await std::move(up);
}

// The value is a step in thousandths of the scale factor; 0 closes the pinch.
Task<void> RawTouchGestureDetectorRegion::sendTouchScale(int value) {
  if (!hub_) co_return;
  const QString msg = QStringLiteral(R"({"k":"touch","v":{"t":"scale","v":%1}})").arg(value);
  Task<void> sent = window_.bind().sessionSendPointer(hub_->sessionId(), msg);
  co_await std::move(sent);
}

Task<void> RawTouchGestureDetectorRegion::onTwoFingerScaleUpdate(ScaleDetails details) {
  if (isNotTouchBasedDevice() || !hub_) co_return;
  // The step since the last update: going from 1.0 to 1.05 gives 50, and back to 1.02 gives -30.
  // lastScale_ moves on each time, so a step is not counted twice.
  const int v = static_cast<int>(std::trunc((details.scale - lastScale_) * 1000));
  lastScale_ = details.scale;
  // A zero step is held back because onTwoFingerScaleEnd sends 0 to close the pinch. A camera view
  // keeps track of the factor but sends no zoom.
  if (v == 0 || cameraView_) co_return;
  Task<void> sent = sendTouchScale(v);
  co_await std::move(sent);
}

Task<void> RawTouchGestureDetectorRegion::onTwoFingerScaleEnd(ScaleDetails) {
  if (isNotTouchBasedDevice() || !hub_ || cameraView_) co_return;
  Task<void> sent = bridge::alive(this, sendTouchScale(0));
  co_await std::move(sent);
  if (!hub_) co_return;
  Task<void> up = hub_->inputModel->sendMouse(PointerEventType::up, MouseButtons::left);
  co_await std::move(up);
}

Task<void> RawTouchGestureDetectorRegion::onThreeFingerVerticalDragUpdate(DragDetails details) {
  if (isNotTouchBasedDevice() || !hub_ || android()) co_return;
  // Saves up a quarter of the movement until it passes 1 in either direction: two updates of 3
  // give 0.75 and then 1.5, which scrolls one step. A single update of 4 gives exactly 1 and does
  // not scroll yet.
  threeFingerScrollAccumulator_ += details.delta.y() / 4;
  int steps = 0;
  if (threeFingerScrollAccumulator_ > 1) {
    steps = 1;
  } else if (threeFingerScrollAccumulator_ < -1) {
    steps = -1;
  } else {
    co_return;
  }
  // The rest is dropped, so one update scrolls one step at most: a jump of 40 saves up 10 and
  // still sends 1. Resetting before the wait lets an update that arrives meanwhile count from 0.
  threeFingerScrollAccumulator_ = 0;
  Task<void> scrolled = hub_->inputModel->scroll(steps);
  co_await std::move(scrolled);
}

}  // namespace tellmora::common
