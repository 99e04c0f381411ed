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

#include "bridge/window_context.h"
#include "models/blockable_overlay_state.h"

#include <QCursor>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QEnterEvent;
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
  RawKeyFocusScope(models::FFI& hub, QWidget* child, std::function<void(bool focused)> onFocusChange,
                   QWidget* parent = nullptr);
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
  RawPointerMouseRegion(models::FFI& hub, QWidget* child, PointerRegionCallbacks callbacks, QWidget* parent = nullptr);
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
  static QPointF hoverPosition(QPointF position) { return {position.x(), position.y() < 0 ? 0 : position.y()}; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QPointer<models::FFI> hub_;
  PointerRegionCallbacks callbacks_;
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
  BlockableOverlay(bridge::WindowContext& window, QWidget* host, std::shared_ptr<models::BlockableOverlayState> state);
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
