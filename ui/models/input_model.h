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
//    WheelEventRec, PanZoomEventRec); the converters below build them from Qt
//    events. A view forwards every event and does nothing else with it.
//  - Positions are in window coordinates (logical pixels from the top-left of
//    the window's content, QMouseEvent::scenePosition() for a widget); the
//    canvas margins are subtracted here.
//  - Gated events (view-only, camera view, input source, the peer's own user
//    moving its pointer) are swallowed: nothing is sent and no state changes.
//  - Mouse maps go through the zel::json writer, keys in a fixed order,
//    `modify` appending "ctrl", "shift", "alt", "command" for the keys held.
#pragma once

#include "bridge/clock.h"
#include "bridge/task.h"
#include "common/observable.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/relative_mouse_model.h"
#include "platform/keyboard_platform.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QEnterEvent;
class QHoverEvent;
class QKeyEvent;
class QMouseEvent;
class QNativeGestureEvent;
class QPointerEvent;
class QSinglePointEvent;
class QWheelEvent;

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::models {

class FFI;

// ---- records ---------------------------------------------------------------------------

enum class PointerKind { mouse, touch, stylus, trackpad, unknown };

// One pointer event. Buttons are Qt's bits: 1 primary, 2 secondary, 4 middle,
// 8 back, 16 forward.
struct PointerEventRec {
  PointerKind kind = PointerKind::mouse;
  QPointF position;       // window coordinates
  QPointF localPosition;  // the receiving view's coordinates
  int buttons = 0;
};

enum class KeyEventType { down, repeat, up };

struct KeyEventRec {
  KeyEventType type = KeyEventType::down;
  QString character;  // empty when the key gives none
  int key = 0;        // Qt::Key
  platform::ModifierKey modifier = platform::ModifierKey::none;
  quint32 usbHid = 0;  // usage id without its page; 0 unknown
  quint64 timestamp = 0;
};

// A wheel or trackpad scroll (QWheelEvent). NoScrollPhase is the wheel;
// begin/update/end are a trackpad pan.
enum class ScrollPhase { none, begin, update, end, momentum };
struct WheelEventRec {
  PointerKind kind = PointerKind::mouse;
  QPointF position;
  QPointF localPosition;
  QPointF angleDelta;  // Qt's: positive y away from the user
  QPointF pixelDelta;
  ScrollPhase phase = ScrollPhase::none;
};

// One step of a trackpad pan-zoom gesture: the pan delta and the cumulative
// scale since the gesture began (1 at the start).
struct PanZoomEventRec {
  QPointF position;
  QPointF localPosition;
  QPointF panDelta;
  double scale = 1.0;
};

PointerKind pointerKindOf(const QPointerEvent& event);
// From a QMouseEvent, QHoverEvent or QEnterEvent.
PointerEventRec pointerEventRec(const QSinglePointEvent& event);
// None for the release half of an auto-repeat (the repeat is its press).
std::optional<KeyEventRec> keyEventRec(const QKeyEvent& event, const platform::KeyboardPlatform& keyboard);
WheelEventRec wheelEventRec(const QWheelEvent& event);

// The geometry of another remote window: its frame, what its selected
// session's canvas and cursor show, and the rectangle of the remote displays
// shown there. `relativeOffset` is not part of the JSON form.
struct RemoteWindowCoords {
  QRectF windowRect;
  CanvasCoords canvas;
  CursorCoords cursor;
  QRectF remoteRect;
  QPointF relativeOffset;

  // {"canvas", "cursor", "windowRect", "remoteRect"}; rectangles as
  // {"l", "t", "w", "h"} reals.
  std::string toJson() const;
  // Throws std::runtime_error on a missing key or a value of the wrong kind.
  static RemoteWindowCoords fromJson(const std::string& text);
};

// The held modifier keys' releases, one slot per ModifierKey (release order).
struct ToReleaseKeys {
  std::array<std::optional<KeyEventRec>, 9> slots;
  static std::size_t slotOf(platform::ModifierKey key);
  void set(const KeyEventRec& keyDown);
  void clear(platform::ModifierKey key) { slots[slotOf(key)].reset(); }
  // Each filled slot, in order, as a key-up into `handler`; the slots empty.
  void release(const std::function<void(const KeyEventRec&)>& handler);
};

enum class MouseButtons { left, right, wheel, back };
QString mouseButtonsName(MouseButtons button);

// The text shared with the core that stands for a typed character in a HID
// key tap.
inline constexpr char kHidTapMarker[] = "[tellmora-hid-tap]";

// ---- the model -------------------------------------------------------------------------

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

  // ---- Qt events, converted and dispatched as the handlers below expect ----
  // A press with another button held and a release with one still held are
  // moves with the new mask; a move without buttons is a hover.
  void onMouseEvent(const QMouseEvent& event);
  bool onKeyEvent(const QKeyEvent& event);
  void onWheel(const QWheelEvent& event);
  void onNativeGesture(const QNativeGestureEvent& event);

  // ---- keyboard ----
  // Always true: the key is handled.
  bool handleKeyEvent(const KeyEventRec& event);
  void newKeyboardMode(const QString& character, int usbHid, bool down);
  void inputKey(const QString& name, bool down = false, bool press = true);
  bridge::Task<void> updateKeyboardMode();
  void resetModifiers();

  // ---- pointer over the image ----
  void onPointHoverImage(const PointerEventRec& event);
  void onPointDownImage(const PointerEventRec& event);
  void onPointUpImage(const PointerEventRec& event);
  void onPointMoveImage(const PointerEventRec& event);
  struct MouseOptions {
    bool moveCanvas = true;
    bool edgeScroll = false;
    bool onExit = false;
  };
  // `type` "mousedown", "mouseup" or "mousemove"; the JSON text sent, or none.
  std::optional<std::string> handleMouse(int buttons, const QString& type, QPointF position, MouseOptions options);
  std::optional<std::string> handleMouse(int buttons, const QString& type, QPointF position) {
    return handleMouse(buttons, type, position, MouseOptions{});
  }
  // The core map's members (a JSON object text without modifiers), or none.
  std::optional<std::string> processEventToPeer(int buttons, const QString& type, QPointF position,
                                                MouseOptions options);
  // Appends the held modifiers to a JSON object text ("{...}").
  std::string modify(std::string objectText) const;
  struct PointerOptions {
    int buttons = 1;
    bool moveCanvas = true;
    bool edgeScroll = false;
    bool onExit = false;
  };
  // `kind` "mouse" or "touch"; `type` the core's "", "down", "up", "pan_start"...
  std::optional<QPointF> handlePointerDevicePos(const QString& kind, double x, double y, bool isMove,
                                                const QString& type, PointerOptions options);
  std::optional<QPointF> handlePointerDevicePos(const QString& kind, double x, double y, bool isMove,
                                                const QString& type) {
    return handlePointerDevicePos(kind, x, y, isMove, type, PointerOptions{});
  }
  static std::optional<QPointF> getPointInRemoteRect(bool isDesktop, const std::optional<QString>& peerPlatform,
                                                     const QString& kind, const QString& type, const QRectF& rect,
                                                     QPointF point, int buttons = 1);
  static QPointF setNearestEdge(const QRectF& rect, QPointF point);
  // Fills `list` with the other remote windows, offsets relative to this
  // window's frame; the frame, or none (logged) when it cannot be read.
  static bridge::Task<std::optional<QRectF>> fillRemoteCoordsAndGetCurFrame(bridge::WindowContext& window,
                                                                           std::vector<RemoteWindowCoords>& list);
  static const RemoteWindowCoords* findRemoteCoords(const std::vector<RemoteWindowCoords>& list, double x, double y);

  void enterOrLeave(bool enter);
  std::optional<std::string> tryMoveEdgeOnExit(QPointF position);
  // "mousemove" without buttons at the last pointer position.
  std::optional<std::string> refreshMousePos();
  // The last pointer position (window coordinates): the image's moves set
  // it, and so does the pointer over a toolbar menu's entry.
  void setLastPointerPos(QPointF windowPosition);
  QPointF lastPointerPos() const { return lastLocalPointerPos; }

  // ---- relative mode glue ----
  bool setRelativeMouseMode(bool on);
  void exitRelativeMouseModeWithKeyRelease();
  void updateImageWidgetSize(QSizeF size);
  bridge::Task<void> updatePointerLockCenter();
  void onWindowFocus();
  void onWindowBlur();
  void disposeRelativeMouseMode();
  RelativeMouseModel& relativeMouse() { return *relativeMouse_; }

  // ---- wheel, trackpad, touch, direct calls ----
  // Dispatches a QWheelEvent's record: the wheel, or the trackpad pan phases.
  void onWheelEvent(const WheelEventRec& event);
  void onPointerSignalImage(const WheelEventRec& event);
  void onPointerPanZoomStart(const PanZoomEventRec& event);
  void onPointerPanZoomUpdate(const PanZoomEventRec& event);
  void onPointerPanZoomEnd(const PanZoomEventRec& event);
  // A native zoom gesture's step (QNativeGestureEvent value), added to the
  // gesture's cumulative scale.
  void onZoomGesture(double value);
  void handlePointerEvent(const QString& type, QPointF offset);
  bridge::Task<void> sendMouse(QString type, MouseButtons button);
  bridge::Task<void> tap(MouseButtons button);
  bridge::Task<void> tapDown(MouseButtons button);
  bridge::Task<void> tapUp(MouseButtons button);
  bridge::Task<void> moveMouse(double x, double y);
  bridge::Task<void> scroll(int steps);
  bridge::Task<void> sendMobileRelativeMouseMove(double dx, double dy);
  bridge::Task<void> tapHidKey(int usage);
  void waitLastFlingDone();
  void updateTrackpadSpeed();
  bridge::Task<void> readTrackpadSpeed();
  // The mobile actions; views call these (tests may replace them).
  std::function<bridge::Task<void>()> onMobileHome;
  std::function<bridge::Task<void>()> onMobileBack;
  std::function<bridge::Task<void>()> onMobileApps;
  std::function<bridge::Task<void>()> onMobilePower;
  std::function<bridge::Task<void>()> onMobileVolumeUp;
  std::function<bridge::Task<void>()> onMobileVolumeDown;

  // ---- state ----
  QUuid sessionId;
  bool shiftDown = false, ctrlDown = false, altDown = false, commandDown = false;
  QString sessionKeyboardMode;
  ToReleaseKeys pendingKeyUps;
  QPointF lastTrackpadDelta;
  bool flingStopRequested = true;
  bool flingRunning = false;
  int trackpadSpeedPercent = 100;
  double trackpadSpeedFactor = 1.0;
  QPointF linuxTrackpadRemainder;
  QPointF relativeMoveRemainder;
  double lastPinchScale = 1.0;
  bool pointerMovedSinceEnter = false;
  bool pointerInImage = false;
  Observable<bool> usingPhysicalMouse{false};
  int lastButtonMask = 0;
  QPointF lastLocalPointerPos;
  Observable<bool> relativeModeOn{false};
  // Installed by the remote page while it lives: cancels its pending re-centre.
  std::function<void()> cancelPointerLockCenterTimer;
  bool refreshWindowCoordsOnMove = false;
  std::optional<QRectF> currentWindowFrame;
  std::vector<RemoteWindowCoords> otherWindowCoords;

 private:
  FFI* hub() const;
  bridge::WindowContext* window() const;
  bool inputSourceUi() const;
  bool checkPeerControlProtected(double x, double y);
  void trackModifiers(const KeyEventRec& event);
  void updatePointerRegion(const PointerEventRec& event);
  // _getMouseEvent: the mask and type for an event's buttons.
  std::pair<int, QString> getMouseEvent(int buttons, const QString& requested);
  void sendMouseText(const std::string& text);
  void sendTrackpad(int x, int y);
  void sendPinch(int value);
  void scheduleFling(QPointF velocity);
  bridge::Task<void> refreshWindowCoords();
  bridge::Task<void> mobileBack();
  bridge::Task<void> mobileApps();

  HubRef hub_;
  std::unique_ptr<RelativeMouseModel> relativeMouse_;
  QMetaObject::Connection relativeModeWatcher_;
  bridge::TimerHandle flingStepTimer_;
  bridge::TimerHandle windowCoordsTimer_;
  double gestureScale_ = 1.0;
};

}  // namespace tellmora::models
