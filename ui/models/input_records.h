// The toolkit-neutral input records the input model works on, their
// converters from Qt events, and the small value types its parts share.
//
// Contract: plain values, no state; the converters only read the event.
#pragma once

#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "platform/keyboard_platform.h"

#include <QPointF>
#include <QRectF>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QKeyEvent;
class QPointerEvent;
class QSinglePointEvent;
class QWheelEvent;

namespace tellmora::models {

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
std::optional<KeyEventRec> keyEventRec(const QKeyEvent& event,
                                       const platform::KeyboardPlatform& keyboard);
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

// What a pointer event does. The core names them "" (a move), "down", "up",
// "pan_start", "pan_update" and "pan_end".
enum class PointerEventType { move, down, up, panStart, panUpdate, panEnd };
std::string_view coreName(PointerEventType type);

}  // namespace tellmora::models
