/*
 * Routes a session's local input to four parts built with a reference to this model, through which
 * they reach the hub, the gates and the held modifiers. Mouse, key and wheel events become records
 * here before a part handles them; native gestures go to the trackpad part as they are. The hub is
 * held weakly, so getters fetch it on each call and have a fallback, while sessionId_ is read once
 * at construction. Changes of relativeModeOn are copied into the window's map of modes by peer id
 * until disposeRelativeMouseMode() ends that.
 */
#include "models/input_model.h"

#include "bridge/bridge_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "models/input_source.h"
#include "models/model.h"
#include "models/state_model.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>

namespace tellmora::models {

using bridge::Task;

// ---- construction and getters ------------------------------------------------------------

InputModel::InputModel(HubRef hub)
    : hub_(std::move(hub)),
      keyboard_(std::make_unique<InputKeyboard>(*this)),
      pointer_(std::make_unique<InputPointer>(*this)),
      trackpad_(std::make_unique<InputTrackpad>(*this)),
      mobile_(std::make_unique<InputMobile>(*this)) {
  FFI* h = hub_.data();
  if (h) sessionId_ = h->sessionId();
  // The relative mode reaches the session through these callbacks, which look up the hub when
  // called. None keeps the pointer h from construction, which could dangle once the hub is gone.
  RelativeMouseModel::Accessors accessors{
      [this] { return pointer_->pointerInImage(); },
      [this](bool on) { pointer_->setPointerInImage(on); },
      [this] { return isViewCamera(); },
      [this] { return keyboardPerm(); },
      [this](std::string text) { return modify(std::move(text)); },
      [this] { return peerPlatform().value_or(QString()); },
      [this] { return peerVersion(); },
      [this]() -> CanvasView* {
        FFI* now = this->hub();
        return now ? now->canvasModel->view() : nullptr;
      },
  };
  if (h)
    relativeMouse_ = std::make_unique<RelativeMouseModel>(h->window(), relativeModeOn, sessionId_,
                                                          std::move(accessors));
  if (relativeMouse_) relativeMouse_->onDisabled = [this] { Q_EMIT relativeMouseDisabled(); };
  // Publishes the mode under the peer's id for the whole window. The map is edited as a copy and
  // put back with set(), so the change goes through the observable. A hub whose id is still empty
  // has no key to publish under.
  relativeModeWatcher_ = connect(&relativeModeOn, &ObservableNotifier::changed, this, [this] {
    FFI* now = this->hub();
    if (!now || now->id().isEmpty()) return;
    auto& state = stateGlobal(now->window());
    QMap<QString, bool> modes = state.relativeMouseModes();
    modes.insert(now->id(), relativeModeOn());
    state.relativeMouseModes.set(modes);
  });
}

// Members go in reverse order of declaration, so relativeMouse_ is destroyed while the parts its
// callbacks use still exist.
InputModel::~InputModel() = default;

FFI* InputModel::hub() const { return hub_.data(); }

bridge::WindowContext* InputModel::window() const {
  FFI* h = hub();
  return h ? &h->window() : nullptr;
}

bool InputModel::keyboardPerm() const {
  FFI* h = hub();
  return h && h->ffiModel->keyboard();
}
// False without a hub, just as in a session open to input, so this gate alone does not show that
// sending is possible. Senders test the hub as well, or inputSourceUi(), which is false without
// one.
bool InputModel::isViewOnly() const {
  FFI* h = hub();
  return h && h->ffiModel->viewOnly();
}
bool InputModel::showMyCursor() const {
  FFI* h = hub();
  return h && h->ffiModel->showMyCursor();
}
bool InputModel::isViewCamera() const {
  FFI* h = hub();
  return h && h->connType() == ConnType::viewCamera;
}
// None means there is no hub; an empty string can still come from a hub whose peer info has no
// platform.
std::optional<QString> InputModel::peerPlatform() const {
  FFI* h = hub();
  if (!h) return std::nullopt;
  return h->ffiModel->peerInfo().platform;
}
QString InputModel::peerVersion() const {
  FFI* h = hub();
  return h ? h->ffiModel->peerInfo().version : QString();
}
// 1.0 leaves sizes unscaled when there is no canvas to ask.
double InputModel::devicePixelRatio() const {
  FFI* h = hub();
  return h ? h->canvasModel->devicePixelRatio : 1.0;
}
bool InputModel::useEdgeScroll() const {
  FFI* h = hub();
  return h && h->canvasModel->scrollStyle == common::ScrollStyle::scrolledge;
}
bool InputModel::isRelativeMouseModeSupported() const {
  return relativeMouse_ && relativeMouse_->isSupported();
}

bool InputModel::inputSourceUi() const {
  bridge::WindowContext* w = window();
  return w && isInputSourceUi(*w);
}

// ---- Qt events -----------------------------------------------------------------------------

void InputModel::onMouseEvent(const QMouseEvent& event) {
  const PointerEventRec rec = pointerEventRec(event);
  switch (event.type()) {
    case QEvent::MouseButtonPress:
    // Qt delivers the second press of a double click as this type, so without the case that click
    // would have a release and no press.
    case QEvent::MouseButtonDblClick:
      // Equal masks mean that this button is the only one down. With left held and right pressed,
      // buttons() is left and right together, which differs from right, so the event becomes a
      // move.
      if (event.buttons() == event.button()) {
        onPointDownImage(rec);
      } else {
        onPointMoveImage(rec);
      }
      break;
    case QEvent::MouseButtonRelease:
      if (event.buttons() == Qt::NoButton) {
        onPointUpImage(rec);
      } else {
        onPointMoveImage(rec);
      }
      break;
    case QEvent::MouseMove:
      if (event.buttons() == Qt::NoButton) {
        onPointHoverImage(rec);
      } else {
        onPointMoveImage(rec);
      }
      break;
    default:
      break;
  }
}

bool InputModel::onKeyEvent(const QKeyEvent& event) {
  bridge::WindowContext* w = window();
  if (!w) return true;
  const auto rec = keyEventRec(event, platform::keyboardPlatform(*w));
  // A key event that yields no record is dropped, yet still reported as handled.
  if (rec) handleKeyEvent(*rec);
  return true;
}

void InputModel::onWheel(const QWheelEvent& event) { onWheelEvent(wheelEventRec(event)); }

void InputModel::onWheelEvent(const WheelEventRec& event) {
  if (event.phase == ScrollPhase::none) {
    pointer_->onPointerSignalImage(event);
  } else {
    trackpad_->onScrollPhase(event);
  }
}

void InputModel::onNativeGesture(const QNativeGestureEvent& event) {
  trackpad_->onNativeGesture(event);
}

// ---- pointer over the image --------------------------------------------------------------

void InputModel::enterOrLeave(bool enter) {
  // Runs while the held flags are intact, so the replayed releases go through handleKeyEvent()
  // before the modifiers are forgotten.
  keyboard_->releasePendingKeyUps();
  pointer_->enterOrLeave(enter);
  // Clears what the replay could not, since a closed gate swallows a release before it is tracked.
  if (!enter) resetModifiers();
  if (relativeMouse_) relativeMouse_->onEnterOrLeaveImage(enter);
  trackpad_->cancelFlingStep();
  FFI* h = hub();
  // The local state above is updated even without a hub; only the core calls below need one.
  if (!h) return;
  if (!inputSourceUi()) {
    // A failure is logged and goes no further, so an entering pointer still makes this session the
    // current one.
    try {
      h->bind().sessionEnterOrLeave(sessionId_, enter);
    } catch (const std::exception& error) {
      qCWarning(bridge::lcBridge).noquote()
          << QStringLiteral("session_enter_or_leave: ") + QString::fromUtf8(error.what());
    }
  }
  if (enter) bridge::spawn(h->bind().setCurSessionId(sessionId_), "set current session");
}

// ---- relative mode glue ------------------------------------------------------------------

bool InputModel::setRelativeMouseMode(bool on) {
  return relativeMouse_ && relativeMouse_->setRelativeMouseMode(on);
}

void InputModel::exitRelativeMouseModeWithKeyRelease() {
  if (!relativeModeOn()) return;
  // Sends a release for both sides of each modifier instead of relying on held_, because the
  // relative mode can take key events before they are tracked. The guard above keeps this from
  // happening when the mode is already off.
  keyboard_->releaseModifiersOnPeer();
  setRelativeMouseMode(false);
}

void InputModel::updateImageWidgetSize(QSizeF size) {
  if (relativeMouse_) relativeMouse_->updateImageWidgetSize(size);
}

// Returns a finished task when there is no relative mode, so callers can await the result either
// way.
Task<void> InputModel::updatePointerLockCenter() {
  if (!relativeMouse_) return bridge::readyTask();
  return relativeMouse_->updatePointerLockCenter();
}

void InputModel::onWindowFocus() {
  if (relativeMouse_) relativeMouse_->onWindowFocus();
}

void InputModel::onWindowBlur() {
  if (relativeMouse_) relativeMouse_->onWindowBlur();
}

void InputModel::disposeRelativeMouseMode() {
  if (relativeMouse_) relativeMouse_->dispose();
  // Order matters: the watcher is cut after dispose() and before the entry is removed. A mode
  // change made by dispose() may still write the entry, which is then removed below, and a later
  // change cannot put it back.
  disconnect(relativeModeWatcher_);
  FFI* h = hub();
  if (!h || h->id().isEmpty()) return;
  auto& state = stateGlobal(h->window());
  QMap<QString, bool> modes = state.relativeMouseModes();
  // The map is set only if an entry was removed, so a session that never published a mode causes
  // no update.
  if (modes.remove(h->id()) > 0) state.relativeMouseModes.set(modes);
}

}  // namespace tellmora::models
