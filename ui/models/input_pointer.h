// InputPointer: the pointer part of a session's InputModel. Moves, presses
// and releases over the remote image mapped to the peer's screen (the canvas
// following the pointer, edge scrolling, drags into another remote window of
// the same peer), the wheel, the peer's own user holding local input back,
// and the last pointer position.
//
// Contract: owned by its InputModel and used on its loop thread; it reads the
// hub and the gates through the model. Positions are window coordinates (see
// input_model.h). Mouse maps go through the zel::json writer, keys in a fixed
// order, with the held modifiers appended.
#pragma once

#include "bridge/clock.h"
#include "bridge/task.h"
#include "models/input_records.h"

#include <QObject>
#include <QPointF>
#include <QRectF>

#include <optional>
#include <string>
#include <vector>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::models {

class InputModel;

class InputPointer : public QObject {
 public:
  explicit InputPointer(InputModel& input);

  void onPointHoverImage(const PointerEventRec& event);
  void onPointDownImage(const PointerEventRec& event);
  void onPointUpImage(const PointerEventRec& event);
  void onPointMoveImage(const PointerEventRec& event);
  // The wheel (no scroll phase): one step per axis.
  void onPointerSignalImage(const WheelEventRec& event);

  struct MouseOptions {
    bool moveCanvas = true;
    bool edgeScroll = false;
    bool onExit = false;
  };
  // `type` move, down or up (others send nothing); the JSON text sent, or none.
  std::optional<std::string> handleMouse(int buttons, PointerEventType type, QPointF position,
                                         MouseOptions options);
  // The core map's members (a JSON object text without modifiers), or none.
  std::optional<std::string> processEventToPeer(int buttons, PointerEventType type,
                                                QPointF position, MouseOptions options);
  struct PointerOptions {
    int buttons = 1;
    bool moveCanvas = true;
    bool edgeScroll = false;
    bool onExit = false;
  };
  // `kind` mouse or touch. A move also moves the canvas (or edge-scrolls) and
  // the local cursor. The point on the peer's screen, or none.
  std::optional<QPointF> handlePointerDevicePos(PointerKind kind, double x, double y, bool isMove,
                                                PointerEventType type, PointerOptions options);
  static std::optional<QPointF> getPointInRemoteRect(bool isDesktop,
                                                     const std::optional<QString>& peerPlatform,
                                                     PointerKind kind, PointerEventType type,
                                                     const QRectF& rect, QPointF point,
                                                     int buttons = 1);
  static QPointF setNearestEdge(const QRectF& rect, QPointF point);
  // Fills `list` with the other remote windows, offsets relative to this
  // window's frame; the frame, or none (logged) when it cannot be read.
  static bridge::Task<std::optional<QRectF>> fillRemoteCoordsAndGetCurFrame(
      bridge::WindowContext& window, std::vector<RemoteWindowCoords>& list);
  static const RemoteWindowCoords* findRemoteCoords(const std::vector<RemoteWindowCoords>& list,
                                                    double x, double y);
  // True (and nothing may be sent) while the peer's own user moves its
  // pointer; the position is kept as the last one either way.
  bool checkPeerControlProtected(double x, double y);

  // The pointer entered or left the image.
  void enterOrLeave(bool enter);
  std::optional<std::string> tryMoveEdgeOnExit(QPointF position);
  // A move without buttons at the last pointer position.
  std::optional<std::string> refreshMousePos();
  // The last pointer position (window coordinates): the image's moves set
  // it, and so does the pointer over a toolbar menu's entry. Non-finite
  // positions are not kept.
  void setLastPointerPos(QPointF windowPosition);
  QPointF lastPointerPos() const { return lastLocalPointerPos_; }
  bool pointerInImage() const { return pointerInImage_; }
  void setPointerInImage(bool in) { pointerInImage_ = in; }
  // The other remote windows a drag may enter, read when a drag begins.
  const std::vector<RemoteWindowCoords>& otherWindowCoords() const { return otherWindowCoords_; }
  const std::optional<QRectF>& currentWindowFrame() const { return currentWindowFrame_; }
  void sendMouseText(const std::string& text);

 private:
  // The mask and type for an event's buttons.
  std::pair<int, PointerEventType> getMouseEvent(int buttons, PointerEventType requested);
  // A press or release: to the relative mode while it is on, else mapped.
  void sendButton(const PointerEventRec& event, PointerEventType requested);
  void updatePointerRegion(const PointerEventRec& event);
  bridge::Task<void> refreshWindowCoords();

  InputModel& input_;
  int lastButtonMask_ = 0;
  bool pointerMovedSinceEnter_ = false;
  bool pointerInImage_ = false;
  QPointF lastLocalPointerPos_;
  bool refreshWindowCoordsOnMove_ = false;
  std::optional<QRectF> currentWindowFrame_;
  std::vector<RemoteWindowCoords> otherWindowCoords_;
  bridge::TimerHandle windowCoordsTimer_;
};

}  // namespace tellmora::models
