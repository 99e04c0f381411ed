// InputModel: the one place where local input over the remote image becomes
// core calls for a session: pointer moves, presses and releases mapped to the
// peer's screen (the canvas following the pointer, edge scrolling, drags into
// another remote window of the same peer), keys with their HID usages and
// lock modes, the wheel, the trackpad's pan, pinch and fling, touch-kind
// events for Android peers, the direct mouse calls of touch gestures, the
// mobile actions, and the hand-over to the relative (captured) mouse mode.
//
// Contract:
//  - Loop thread of the hub's window. Built by the hub with a weak reference;
//    nothing is sent once the hub is gone. Its timers run on the window clock.
//  - The model works on toolkit-neutral records (PointerEventRec, KeyEventRec,
//    WheelEventRec, PanZoomEventRec); the converters of input_records.h build them from Qt
//    events. A view forwards every event and does nothing else with it.
//  - Positions are in window coordinates (logical pixels from the top-left of
//    the window's content, QMouseEvent::scenePosition() for a widget); the
//    canvas margins are subtracted here.
//  - Gated events (view-only, camera view, input source, the peer's own user
//    moving its pointer) are swallowed: nothing is sent and no state changes.
//  - Mouse maps go through the zel::json writer, keys in a fixed order,
//    `modify` appending "ctrl", "shift", "alt", "command" for the keys held.
#pragma once

#include "bridge/task.h"
#include "common/observable.h"
#include "models/input_keyboard.h"
#include "models/input_mobile.h"
#include "models/input_pointer.h"
#include "models/input_records.h"
#include "models/input_trackpad.h"
#include "models/relative_mouse_model.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <string>

class QKeyEvent;
class QMouseEvent;
class QNativeGestureEvent;
class QWheelEvent;

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::models {

class FFI;

// The session's input, in four parts with their own state: keyboard(),
// pointer(), trackpad() and mobile(). Views and pages hold this model only;
// the methods below are its entry points (most pass straight to a part).
class InputModel : public QObject {
  Q_OBJECT
 public:
  using HubRef = QPointer<FFI>;
  explicit InputModel(HubRef hub);
  ~InputModel() override;

  // Getters over the hub (false, empty or none once it is gone).
  bool keyboardPerm() const;
  bool isViewOnly() const;
  bool showMyCursor() const;
  bool isViewCamera() const;
  std::optional<QString> peerPlatform() const;
  QString peerVersion() const;
  double devicePixelRatio() const;
  bool useEdgeScroll() const;
  bool isRelativeMouseModeSupported() const;
  const QUuid& sessionId() const { return sessionId_; }
  // The hub, or null once it is gone; and its window.
  FFI* hub() const;
  bridge::WindowContext* window() const;
  // Whether this window's UI is the session's input source.
  bool inputSourceUi() const;

  InputKeyboard& keyboard() { return *keyboard_; }
  const InputKeyboard& keyboard() const { return *keyboard_; }
  InputPointer& pointer() { return *pointer_; }
  const InputPointer& pointer() const { return *pointer_; }
  InputTrackpad& trackpad() { return *trackpad_; }
  const InputTrackpad& trackpad() const { return *trackpad_; }
  InputMobile& mobile() { return *mobile_; }
  const InputMobile& mobile() const { return *mobile_; }
  // The relative mode's model; null without a hub at construction.
  RelativeMouseModel* relativeMouseIfAny() const { return relativeMouse_.get(); }

  // ---- Qt events, converted and dispatched as the handlers below expect ----
  // A press with another button held and a release with one still held are
  // moves with the new mask; a move without buttons is a hover.
  void onMouseEvent(const QMouseEvent& event);
  bool onKeyEvent(const QKeyEvent& event);
  void onWheel(const QWheelEvent& event);
  void onNativeGesture(const QNativeGestureEvent& event);

  // ---- keyboard ----
  // Always true: the key is handled.
  bool handleKeyEvent(const KeyEventRec& event) { return keyboard_->handleKeyEvent(event); }
  void newKeyboardMode(const QString& character, int usbHid, bool down) {
    keyboard_->newKeyboardMode(character, usbHid, down);
  }
  void inputKey(const QString& name, bool down = false, bool press = true) {
    keyboard_->inputKey(name, down, press);
  }
  bridge::Task<void> updateKeyboardMode() { return keyboard_->updateKeyboardMode(); }
  void resetModifiers() { keyboard_->resetModifiers(); }
  // Appends the held modifiers to a JSON object text ("{...}").
  std::string modify(std::string objectText) const {
    return keyboard_->modify(std::move(objectText));
  }

  // ---- pointer over the image ----
  void onPointHoverImage(const PointerEventRec& event) { pointer_->onPointHoverImage(event); }
  void onPointDownImage(const PointerEventRec& event) { pointer_->onPointDownImage(event); }
  void onPointUpImage(const PointerEventRec& event) { pointer_->onPointUpImage(event); }
  void onPointMoveImage(const PointerEventRec& event) { pointer_->onPointMoveImage(event); }
  using MouseOptions = InputPointer::MouseOptions;
  using PointerOptions = InputPointer::PointerOptions;
  // `type` move, down or up; the JSON text sent, or none.
  std::optional<std::string> handleMouse(int buttons, PointerEventType type, QPointF position,
                                         MouseOptions options = {}) {
    return pointer_->handleMouse(buttons, type, position, options);
  }
  std::optional<QPointF> handlePointerDevicePos(PointerKind kind, double x, double y, bool isMove,
                                                PointerEventType type,
                                                PointerOptions options = {}) {
    return pointer_->handlePointerDevicePos(kind, x, y, isMove, type, options);
  }
  // The pointer entered or left the image: the held modifier keys are
  // released first; leaving forgets the modifiers and stops a fling.
  void enterOrLeave(bool enter);
  std::optional<std::string> tryMoveEdgeOnExit(QPointF position) {
    return pointer_->tryMoveEdgeOnExit(position);
  }
  // A move without buttons at the last pointer position.
  std::optional<std::string> refreshMousePos() { return pointer_->refreshMousePos(); }
  void setLastPointerPos(QPointF windowPosition) { pointer_->setLastPointerPos(windowPosition); }
  QPointF lastPointerPos() const { return pointer_->lastPointerPos(); }
  bool pointerInImage() const { return pointer_->pointerInImage(); }

  // ---- relative mode glue ----
  bool setRelativeMouseMode(bool on);
  void exitRelativeMouseModeWithKeyRelease();
  void updateImageWidgetSize(QSizeF size);
  bridge::Task<void> updatePointerLockCenter();
  void onWindowFocus();
  void onWindowBlur();
  void disposeRelativeMouseMode();
  RelativeMouseModel& relativeMouse() { return *relativeMouse_; }
  // The relative mode was switched off (or disposed): a page drops its
  // pending pointer-lock re-centre.
  Q_SIGNAL void relativeMouseDisabled();

  // ---- wheel, trackpad, touch, direct calls ----
  // Dispatches a QWheelEvent's record: the wheel, or the trackpad pan phases.
  void onWheelEvent(const WheelEventRec& event);
  void onPointerSignalImage(const WheelEventRec& event) { pointer_->onPointerSignalImage(event); }
  void onPointerPanZoomStart(const PanZoomEventRec& event) {
    trackpad_->onPointerPanZoomStart(event);
  }
  void onPointerPanZoomUpdate(const PanZoomEventRec& event) {
    trackpad_->onPointerPanZoomUpdate(event);
  }
  void onPointerPanZoomEnd(const PanZoomEventRec& event) { trackpad_->onPointerPanZoomEnd(event); }
  void onZoomGesture(double value) { trackpad_->onZoomGesture(value); }
  void updateTrackpadSpeed() { trackpad_->updateTrackpadSpeed(); }
  bridge::Task<void> readTrackpadSpeed() { return trackpad_->readTrackpadSpeed(); }
  bridge::Task<void> sendMouse(PointerEventType type, MouseButtons button) {
    return mobile_->sendMouse(type, button);
  }
  bridge::Task<void> tap(MouseButtons button) { return mobile_->tap(button); }
  bridge::Task<void> tapDown(MouseButtons button) { return mobile_->tapDown(button); }
  bridge::Task<void> tapUp(MouseButtons button) { return mobile_->tapUp(button); }
  bridge::Task<void> moveMouse(double x, double y) { return mobile_->moveMouse(x, y); }
  bridge::Task<void> scroll(int steps) { return mobile_->scroll(steps); }
  bridge::Task<void> sendMobileRelativeMouseMove(double dx, double dy) {
    return mobile_->sendMobileRelativeMouseMove(dx, dy);
  }
  bridge::Task<void> tapHidKey(int usage) { return mobile_->tapHidKey(usage); }
  // The mobile actions; views call these.
  bridge::Task<void> onMobileHome() { return mobile_->run(MobileAction::home); }
  bridge::Task<void> onMobileBack() { return mobile_->run(MobileAction::back); }
  bridge::Task<void> onMobileApps() { return mobile_->run(MobileAction::apps); }
  bridge::Task<void> onMobilePower() { return mobile_->run(MobileAction::power); }
  bridge::Task<void> onMobileVolumeUp() { return mobile_->run(MobileAction::volumeUp); }
  bridge::Task<void> onMobileVolumeDown() { return mobile_->run(MobileAction::volumeDown); }

  // ---- observable state ----
  // Set by the pointer over the image: a mouse (true) or touch (false).
  Observable<bool> usingPhysicalMouse{false};
  Observable<bool> relativeModeOn{false};

 private:
  HubRef hub_;
  QUuid sessionId_;
  std::unique_ptr<InputKeyboard> keyboard_;
  std::unique_ptr<InputPointer> pointer_;
  std::unique_ptr<InputTrackpad> trackpad_;
  std::unique_ptr<InputMobile> mobile_;
  std::unique_ptr<RelativeMouseModel> relativeMouse_;
  QMetaObject::Connection relativeModeWatcher_;
};

}  // namespace tellmora::models
