// RelativeMouseModel: the captured-pointer mode of one session. The host
// captures the pointer ("enableNativeRelativeMouseMode") and reports raw
// deltas ("onMouseDelta"), which go to the peer as relative moves; buttons go
// as plain presses and releases; Command+G ends the mode. A model whose mode
// is on without the host's capture keeps the pointer near the image centre
// itself and sends summed whole-pixel moves every 16 ms.
//
// Contract:
//  - Loop thread of the hub's window. Built by its input model, which it
//    reaches only through the accessors it was given.
//  - At most one model of a window holds the host's capture (the window's
//    RelativeMouseWindowState); a second is refused with a log line.
//  - Every way off sends {"relative_mouse_mode":"0"}, gives the capture back
//    when held and resets the state. A failed move or button send turns the
//    mode off; the on and off markers never do.
#pragma once

#include "bridge/clock.h"
#include "bridge/task.h"
#include "common/observable.h"
#include "utils/relative_mouse_accumulator.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <string>

namespace tellmora::bridge {
class HostPlatformChannel;
class WindowContext;
}  // namespace tellmora::bridge

namespace tellmora::models {

class CanvasView;
class RelativeMouseModel;
struct KeyEventRec;
struct PointerEventRec;
enum class PointerEventType;

// One per window: the host channel once initialised and the model holding
// the host's capture.
struct RelativeMouseWindowState {
  bridge::HostPlatformChannel* hostChannel = nullptr;
  bool hostChannelInitialised = false;
  QPointer<RelativeMouseModel> nativeActiveModel;
};

class RelativeMouseModel : public QObject {
  Q_OBJECT
 public:
  struct Accessors {
    std::function<bool()> getPointerInImage;
    std::function<void(bool)> setPointerInImage;
    std::function<bool()> isViewCamera;
    std::function<bool()> keyboardPerm;
    // The input model's modify: a JSON object text with the held modifiers added.
    std::function<std::string(std::string objectText)> modify;
    std::function<QString()> peerPlatform;
    std::function<QString()> peerVersion;
    // The view showing the image (size and device pixel ratio); may be null.
    std::function<CanvasView*()> view;
  };

  RelativeMouseModel(bridge::WindowContext& window, Observable<bool>& enabled, QUuid sessionId,
                     Accessors accessors);
  ~RelativeMouseModel() override;

  bool isSupported() const;
  // False when refused; true when turning off, or when the turn-on is under way.
  bool setRelativeMouseMode(bool on);
  void initHostChannel();
  // True when the relative mode takes the move.
  bool handleRelativeMouseMove(QPointF localPosition);
  // The input model's mouse map: buttons mask, down or up (others send nothing).
  bridge::Task<void> sendRelativeMouseButton(int buttons, PointerEventType type);
  void updatePointerRegionTopLeftGlobal(const PointerEventRec& event);
  void onEnterOrLeaveImage(bool entered);
  // True when the key is the exit shortcut (consumed).
  bool handleKeyEvent(const KeyEventRec& event, bool altDown, bool commandDown, bool ctrlDown);
  void updateImageWidgetSize(QSizeF size);
  bridge::Task<void> updatePointerLockCenter();
  void onWindowFocus();
  void onWindowBlur();
  void dispose();
  bool holdsNativeMode() const;

  // Called whenever the mode goes off from here.
  std::function<void()> onDisabled;

  Observable<bool>& enabled;
  QUuid sessionId;

  utils::RelativeMouseAccumulator accumulator;
  int pendingDx = 0, pendingDy = 0;
  std::optional<QSizeF> imageWidgetSize;
  std::optional<QPointF> lockCenterLocal;
  std::optional<QPointF> lockCenterScreen;
  std::optional<QPointF> regionTopLeftGlobal;
  std::optional<QPointF> lastPosition;
  bool skipNextMove = false;
  bool recentering = false;
  int enableGeneration = 0;
  bool disposed = false;

 private:
  RelativeMouseWindowState& windowState() const;
  bridge::Task<bool> enableNativeRelativeMouseMode();
  bridge::Task<void> disableNativeRelativeMouseMode();
  bridge::Task<void> enableAndComplete(int generation);
  void completeEnableRelativeMouseMode();
  bridge::Task<void> sendEnableMarker();
  void onNativeMouseDelta(int dx, int dy);
  bridge::Task<bool> sendMouseMessageToSession(std::string text, bool bypassKeyboardPerm = false,
                                               bool disableRelativeOnError = true);
  void sendRelativeMouseMove(double dx, double dy);
  void flushPendingDelta();
  bridge::Task<void> sendMoveAndRecenter(int dx, int dy);
  bridge::Task<void> recenterMouse();
  void recenterIfNearEdge();
  void ensurePointerLockEngaged();
  bridge::Task<void> updateCenterThenRecenter();
  void resetState();
  void performCleanupCore();
  void disableWithCleanup();
  void toast(const char* key);

  bridge::WindowContext& window_;
  Accessors accessors_;
  bridge::TimerHandle flushTimer_;
  bool flushWaiting_ = false;
};

// min(width, height) × 0.1, clamped to 20..100.
double relativeEdgeThreshold(QSizeF imageSize);

}  // namespace tellmora::models
