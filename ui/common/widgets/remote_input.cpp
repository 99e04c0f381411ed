#include "common/widgets/remote_input.h"

#include "common/widgets/dialog.h"
#include "models/input_model.h"
#include "models/model.h"
#include "platform/keyboard_platform.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace tellmora::common {

namespace {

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

RawKeyFocusScope::RawKeyFocusScope(models::FFI& hub, QWidget* child, std::function<void(bool)> onFocusChange,
                                   QWidget* parent)
    : QWidget(parent), hub_(&hub), child_(child), onFocusChange_(std::move(onFocusChange)) {
  setObjectName(QStringLiteral("rawkeyFocusNode"));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  fill(this, child);
}

bool RawKeyFocusScope::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // Taken here, so the window's shortcuts never see the key.
      event->accept();
      return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      if (hub_ && hub_->inputModel) {
        const auto record = models::keyEventRec(*static_cast<QKeyEvent*>(event), platform::keyboardPlatform(hub_->window()));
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

RawPointerMouseRegion::RawPointerMouseRegion(models::FFI& hub, QWidget* child, PointerRegionCallbacks callbacks,
                                             QWidget* parent)
    : QWidget(parent), hub_(&hub), child_(child), callbacks_(std::move(callbacks)) {
  setObjectName(QStringLiteral("raw-pointer-region"));
  setMouseTracking(true);
  setAttribute(Qt::WA_AcceptTouchEvents, false);
  // The region gets every pointer event over its child.
  if (child) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  fill(this, child);
}

models::InputModel* RawPointerMouseRegion::input() const { return hub_ ? hub_->inputModel.get() : nullptr; }

void RawPointerMouseRegion::setRegionCursor(std::optional<QCursor> cursor) {
  cursor_ = std::move(cursor);
  refreshCursor();
}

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
                                                         PointerRegionCallbacks callbacks, QWidget* parent)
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
  if (event->buttons() == Qt::NoButton && hub_ && hub_->inputModel) {
    const QPointF at = hoverPosition(event->scenePosition());
    (void)hub_->inputModel->handlePointerDevicePos(QStringLiteral("mouse"), at.x(), at.y(), true, QString());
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
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BlockingLayer::bind(std::shared_ptr<models::BlockableOverlayState> state) {
  QObject::disconnect(watch_);
  state_ = std::move(state);
  if (state_) watch_ = connect(&state_->middleBlockedValue(), &ObservableNotifier::changed, this, [this] { follow(); });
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
  if (state && state->onMiddleBlockedClick) state->onMiddleBlockedClick();
}

void BlockingLayer::wheelEvent(QWheelEvent* event) { event->accept(); }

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

BlockableOverlay::~BlockableOverlay() {
  if (host_) host_->removeEventFilter(this);
}

void BlockableOverlay::setState(std::shared_ptr<models::BlockableOverlayState> state) {
  state_ = std::move(state);
  if (state_) state_->attach(dialogs_);
  blocking_->bind(state_);
}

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
