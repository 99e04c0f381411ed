// The views that connect local input over a remote image to a session's
// InputModel, and the page overlay that blocks the page under the session's
// dialogs and floating chat window.
//
//  - RawKeyFocusScope: takes the keyboard focus and hands every key to the
//    input model; every key counts as handled (ShortcutOverride accepted, Tab
//    kept), so no window shortcut fires while the image has the focus.
//  - RawPointerMouseRegion: presses, moves, releases, hovers and wheel or
//    trackpad input over its child go to the input model; its child takes no
//    pointer input itself. Its cursor defers to what lies below in a
//    view-only session.
//  - CameraRawPointerMouseRegion: a camera view sends hovers only.
//  - BlockableOverlay: a blocking layer and the page's dialog layer over a
//    host view, bottom to top.
//
// GUI thread only. The hub outlives the views it is given to.
#pragma once

#include "bridge/task.h"
#include "bridge/window_context.h"
#include "common/widgets/gestures.h"
#include "models/blockable_overlay_state.h"

#include <QCursor>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

class QEnterEvent;
class QTouchEvent;
class QMouseEvent;

namespace tellmora::models {
class FFI;
class InputModel;
}  // namespace tellmora::models

namespace tellmora::common {

class OverlayLayer;

enum class MouseFocusScope { local, remote, none };
// "MouseFocusScope." followed by the value's name.
QString mouseFocusScopeText(MouseFocusScope scope);

class RawKeyFocusScope : public QWidget {
  Q_OBJECT
 public:
  RawKeyFocusScope(models::FFI& hub, QWidget* child,
                   std::function<void(bool focused)> onFocusChange, QWidget* parent = nullptr);
  QWidget* child() const { return child_; }

 protected:
  bool event(QEvent* event) override;
  bool focusNextPrevChild(bool) override { return false; }
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  QPointer<models::FFI> hub_;
  QWidget* child_ = nullptr;
  std::function<void(bool)> onFocusChange_;
  // Keys pressed here and not yet released: a release without its press
  // (the key that closed a menu or dialog over the page) is not the peer's.
  std::set<quint64> held_;
};

struct PointerRegionCallbacks {
  std::function<void(QEnterEvent* event)> onEnter = nullptr;
  std::function<void(QEvent* event)> onExit = nullptr;
  // Before the input model sees a press.
  std::function<void(QMouseEvent* event)> onPointerDown = nullptr;
};

class RawPointerMouseRegion : public QWidget {
  Q_OBJECT
 public:
  RawPointerMouseRegion(models::FFI& hub, QWidget* child, PointerRegionCallbacks callbacks,
                        QWidget* parent = nullptr);
  QWidget* child() const { return child_; }
  // None: the cursor of what lies below.
  void setRegionCursor(std::optional<QCursor> cursor);
  // Applies the region cursor, or defers in a view-only session.
  void refreshCursor();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  models::InputModel* input() const;

  QPointer<models::FFI> hub_;
  QWidget* child_ = nullptr;
  PointerRegionCallbacks callbacks_;
  std::optional<QCursor> cursor_;
};

class CameraRawPointerMouseRegion : public QWidget {
  Q_OBJECT
 public:
  CameraRawPointerMouseRegion(models::FFI& hub, QWidget* child, PointerRegionCallbacks callbacks,
                              QWidget* parent = nullptr);
  // A hover above the view is reported on its top edge.
  static QPointF hoverPosition(QPointF position) {
    return {position.x(), position.y() < 0 ? 0 : position.y()};
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QPointer<models::FFI> hub_;
  PointerRegionCallbacks callbacks_;
};

// Touch gestures over a remote image (or an overlay of the page) as mouse,
// wheel and touch-scale input of the session, in direct-touch fashion: the
// cursor goes to the touched point and acts there. Mouse input passes to the
// child untouched; a real mouse press only records that a mouse is in use,
// so the touch actions stay off until the next touch. Synthesised mouse
// events never reach it (it takes the touches). Each handler awaits its
// calls in order.
class RawTouchGestureDetectorRegion : public QWidget {
  Q_OBJECT
 public:
  RawTouchGestureDetectorRegion(bridge::WindowContext& window, models::FFI& hub, QWidget* child,
                                bool cameraView = false, QWidget* parent = nullptr);
  ~RawTouchGestureDetectorRegion() override;
  QWidget* child() const { return child_; }
  GestureDispatcher& gestures() { return *gestures_; }
  // The state, for tests.
  std::optional<PointerKind> lastPointerKind() const { return lastPointerKind_; }
  bool panActive() const { return panActive_; }
  double lastScale() const { return lastScale_; }

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void makeGestures();
  void touch(QTouchEvent* event);
  bool isNotTouchBasedDevice() const;
  void storeKind(const std::optional<PointerKind>& kind) { lastPointerKind_ = kind; }
  bool inRemoteRect(QPointF local) const;
  bool relativeMode() const;
  bool android() const;

  bridge::Task<void> onTapUp(TapDetails details);
  bridge::Task<void> onDoubleTapDown(TapDetails details);
  bridge::Task<void> onDoubleTap();
  bridge::Task<void> onLongPressDown(TapDetails details);
  bridge::Task<void> onLongPress();
  bridge::Task<void> onLongPressMoveUpdate(DragDetails details);
  bridge::Task<void> onLongPressUp();
  bridge::Task<void> onDoubleFinerTap(TapDetails details);
  bridge::Task<void> onOneFingerPanStart(DragDetails details);
  bridge::Task<void> onOneFingerPanUpdate(DragDetails details);
  bridge::Task<void> onOneFingerPanEnd(DragDetails details);
  bridge::Task<void> onTwoFingerScaleUpdate(ScaleDetails details);
  bridge::Task<void> onTwoFingerScaleEnd(ScaleDetails details);
  bridge::Task<void> onThreeFingerVerticalDragUpdate(DragDetails details);
  bridge::Task<void> sendTouchScale(int value);

  bridge::WindowContext& window_;
  QPointer<models::FFI> hub_;
  QWidget* child_ = nullptr;
  bool cameraView_ = false;
  std::unique_ptr<GestureDispatcher> gestures_;
  std::map<int, QPointF> lastPositions_;

  QPointF longPressDownPosition_;
  qint64 longPressDownTimeMs_ = 0;
  double threeFingerScrollAccumulator_ = 0;
  double lastScale_ = 1.0;
  std::optional<TapDetails> pendingTapDown_;
  std::optional<PointerKind> lastPointerKind_;
  QPointF lastDownPosition_;
  bool panActive_ = false;
  QPointF twoFingerTapPosition_;
};

// The layer between the page and its dialogs: while middle-blocked it takes
// every pointer event meant for the page (a press unblocks), otherwise it
// lets all input through.
class BlockingLayer : public QWidget {
  Q_OBJECT
 public:
  explicit BlockingLayer(QWidget* parent);
  void bind(std::shared_ptr<models::BlockableOverlayState> state);
  bool blocking() const { return !testAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void follow();
  std::shared_ptr<models::BlockableOverlayState> state_;
  QMetaObject::Connection watch_;
};

// The blocking layer and the page's dialog layer laid over a host view (its
// other children lie below them). The dialogs are inserted above the
// blocking layer.
class BlockableOverlay : public QObject {
  Q_OBJECT
 public:
  BlockableOverlay(bridge::WindowContext& window, QWidget* host,
                   std::shared_ptr<models::BlockableOverlayState> state);
  ~BlockableOverlay() override;
  QWidget* host() const { return host_; }
  BlockingLayer* blockingLayer() const { return blocking_; }
  OverlayLayer* dialogLayer() const { return dialogs_; }
  // Binds a new state (the page renews it): dialogs and blocking follow it.
  void setState(std::shared_ptr<models::BlockableOverlayState> state);
  const std::shared_ptr<models::BlockableOverlayState>& state() const { return state_; }
  // Puts both layers above the host's other children.
  void raise();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> host_;
  BlockingLayer* blocking_ = nullptr;
  OverlayLayer* dialogs_ = nullptr;
  std::shared_ptr<models::BlockableOverlayState> state_;
};

}  // namespace tellmora::common
