/*
 * Converts Qt's pointer, wheel and key events into plain records, and the coordinates of a remote
 * window to and from JSON. The event functions read everything they need at once, so the records
 * do not depend on the lifetime of the Qt event. Reading coordinates fails by exception at the
 * first missing or mistyped field, which lets the caller drop one window and go on. The small text
 * helpers supply the names and numbers used in the mouse maps, and ToReleaseKeys remembers held
 * modifiers so that they can be let go later.
 */
#include "models/input_records.h"

#include "json/reader.h"
#include "json/writer.h"
#include "models/input_detail.h"

#include <QKeyEvent>
#include <QPointingDevice>
#include <QWheelEvent>

#include <cmath>
#include <stdexcept>

namespace tellmora::models {

using platform::ModifierKey;

namespace input_detail {

std::string utf8(const QString& text) { return text.toStdString(); }

// Cuts toward zero, so 12.9 gives "12" and -0.5 gives "0". The value must be finite and fit a long
// long, since the cast is undefined otherwise; handleMouse rejects non-finite positions
// beforehand.
std::string truncText(double value) {
  return std::to_string(static_cast<long long>(std::trunc(value)));
}

// Names a single button. A combined mask such as 3, or 0 for a plain move, gives an empty text.
QString buttonsName(int mask) {
  switch (mask) {
    case 1:
      return QStringLiteral("left");
    case 2:
      return QStringLiteral("right");
    case 4:
      return QStringLiteral("wheel");
    case 8:
      return QStringLiteral("back");
    case 16:
      return QStringLiteral("forward");
    default:
      return {};
  }
}

// Members are written in the order given and every value becomes a JSON string, numbers included.
std::string textObject(std::initializer_list<std::pair<const char*, std::string>> members) {
  std::string out;
  zel::json::Writer writer(out);
  writer.begin_object();
  for (const auto& [key, value] : members) {
    writer.key(key);
    writer.string(value);
  }
  writer.end_object();
  return out;
}

bool finite(QPointF p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

}  // namespace input_detail

namespace {

// The keys hold the left, top, width and height, not the right and bottom; readRect relies on the
// same four.
void writeRect(zel::json::Writer& out, const QRectF& rect) {
  out.begin_object();
  out.key("l");
  out.value(zel::json::Value::real(rect.left()));
  out.key("t");
  out.value(zel::json::Value::real(rect.top()));
  out.key("w");
  out.value(zel::json::Value::real(rect.width()));
  out.key("h");
  out.value(zel::json::Value::real(rect.height()));
  out.end_object();
}

// The reference points into the given object and is valid as long as that object lives.
const zel::json::Value& member(const zel::json::Value& object, const char* key) {
  const zel::json::Value* found = object.find(key);
  if (!found) throw std::runtime_error(std::string("missing field `") + key + "`");
  return *found;
}

// A whole number such as 800 may be parsed as an integer and not as a real, so both forms are
// accepted.
double number(const zel::json::Value& object, const char* key) {
  const zel::json::Value& value = member(object, key);
  if (value.is_real()) return value.as_real();
  if (const auto n = value.integer_as<std::int64_t>()) return static_cast<double>(*n);
  throw std::runtime_error(std::string("`") + key + "` is not a number");
}

QRectF readRect(const zel::json::Value& value) {
  if (!value.is_object()) throw std::runtime_error("a rectangle is not a map");
  const double l = number(value, "l"), t = number(value, "t");
  return QRectF(l, t, number(value, "w"), number(value, "h"));
}

// Writes a parsed part back to text, because the canvas and cursor records read themselves from
// text.
std::string objectText(const zel::json::Value& value) {
  std::string out;
  zel::json::Writer writer(out);
  writer.value(value);
  return out;
}

}  // namespace

// ---- records ---------------------------------------------------------------------------

PointerKind pointerKindOf(const QPointerEvent& event) {
  const QPointingDevice* device = event.pointingDevice();
  // An event without a device is treated as a mouse, so it is not turned away by the mouse-only
  // handlers.
  if (!device) return PointerKind::mouse;
  switch (device->type()) {
    case QInputDevice::DeviceType::Mouse:
      return PointerKind::mouse;
    case QInputDevice::DeviceType::TouchScreen:
      return PointerKind::touch;
    case QInputDevice::DeviceType::TouchPad:
      return PointerKind::trackpad;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush:
    case QInputDevice::DeviceType::Puck:
      return PointerKind::stylus;
    default:
      return PointerKind::unknown;
  }
}

PointerEventRec pointerEventRec(const QSinglePointEvent& event) {
  // The scene position is relative to the window, the plain position to the item receiving the
  // event. For a release, Qt's buttons no longer include the released one, which is why
  // getMouseEvent remembers the previous mask.
  return PointerEventRec{pointerKindOf(event), event.scenePosition(), event.position(),
                         static_cast<int>(event.buttons().toInt())};
}

std::optional<KeyEventRec> keyEventRec(const QKeyEvent& event,
                                       const platform::KeyboardPlatform& keyboard) {
  KeyEventType type = KeyEventType::down;
  if (event.type() == QEvent::KeyRelease) {
    // While a key is held, Qt may deliver repeated pairs of release and press. Passing on such a
    // release would look like the key being let go.
    if (event.isAutoRepeat()) return std::nullopt;
    type = KeyEventType::up;
  } else if (event.isAutoRepeat()) {
    type = KeyEventType::repeat;
  }
  return KeyEventRec{type,
                     event.text(),
                     event.key(),
                     keyboard.modifierOf(event.key(), event.nativeVirtualKey()),
                     keyboard.hidUsage(event.nativeScanCode()),
                     event.timestamp()};
}

WheelEventRec wheelEventRec(const QWheelEvent& event) {
  ScrollPhase phase = ScrollPhase::none;
  switch (event.phase()) {
    case Qt::ScrollBegin:
      phase = ScrollPhase::begin;
      break;
    case Qt::ScrollUpdate:
      phase = ScrollPhase::update;
      break;
    case Qt::ScrollEnd:
      phase = ScrollPhase::end;
      break;
    case Qt::ScrollMomentum:
      phase = ScrollPhase::momentum;
      break;
    // Keeps ScrollPhase::none, the case of an ordinary wheel without phases.
    case Qt::NoScrollPhase:
      break;
  }
  return WheelEventRec{pointerKindOf(event),        event.scenePosition(),       event.position(),
                       QPointF(event.angleDelta()), QPointF(event.pixelDelta()), phase};
}

std::string RemoteWindowCoords::toJson() const {
  std::string out;
  zel::json::Writer writer(out);
  writer.begin_object();
  writer.key("canvas");
  // Inserted as it stands, so the nested text must itself be a complete JSON value.
  writer.raw(canvas.toJson());
  writer.key("cursor");
  writer.raw(cursor.toJson());
  writer.key("windowRect");
  writeRect(writer, windowRect);
  writer.key("remoteRect");
  writeRect(writer, remoteRect);
  writer.end_object();
  return out;
}

// Throws std::runtime_error on malformed text, a missing field or a wrong type. The relative
// offset is not part of the JSON; fillRemoteCoordsAndGetCurFrame sets it afterwards from the two
// window positions.
RemoteWindowCoords RemoteWindowCoords::fromJson(const std::string& text) {
  std::string error;
  const auto root = zel::json::parse(text, &error);
  if (!root) throw std::runtime_error(error);
  if (!root->is_object()) throw std::runtime_error("not a map");
  RemoteWindowCoords coords;
  const zel::json::Value& canvas = member(*root, "canvas");
  const zel::json::Value& cursor = member(*root, "cursor");
  if (!canvas.is_object() || !cursor.is_object())
    throw std::runtime_error("canvas or cursor is not a map");
  coords.canvas = CanvasCoords::fromJson(objectText(canvas));
  coords.cursor = CursorCoords::fromJson(objectText(cursor));
  coords.windowRect = readRect(member(*root, "windowRect"));
  coords.remoteRect = readRect(member(*root, "remoteRect"));
  return coords;
}

// The slot is the distance from shiftLeft, so shiftLeft has slot 0. The key must not come before
// it in the enumeration, as the unsigned difference would wrap to a huge index.
std::size_t ToReleaseKeys::slotOf(ModifierKey key) {
  return static_cast<std::size_t>(key) - static_cast<std::size_t>(ModifierKey::shiftLeft);
}

// Stores the matching release in advance, without the character. A second press of the same
// modifier overwrites its slot, so it is released once.
void ToReleaseKeys::set(const KeyEventRec& keyDown) {
  KeyEventRec up = keyDown;
  up.type = KeyEventType::up;
  up.character.clear();
  slots[slotOf(keyDown.modifier)] = up;
}

void ToReleaseKeys::release(const std::function<void(const KeyEventRec&)>& handler) {
  // The slots are copied and emptied before the first call, so a handler that comes back into set
  // or release does not meet the old entries and no key is released twice.
  const auto held = slots;
  for (auto& slot : slots) slot.reset();
  for (const auto& slot : held) {
    if (slot) handler(*slot);
  }
}

QString mouseButtonsName(MouseButtons button) {
  switch (button) {
    case MouseButtons::left:
      return QStringLiteral("left");
    case MouseButtons::right:
      return QStringLiteral("right");
    case MouseButtons::wheel:
      return QStringLiteral("wheel");
    case MouseButtons::back:
      return QStringLiteral("back");
  }
  return {};
}
// A move has an empty name, and the mouse map carries it as an empty type. The views refer to
// string literals and stay valid for the whole run.
std::string_view coreName(PointerEventType type) {
  switch (type) {
    case PointerEventType::move:
      return "";
    case PointerEventType::down:
      return "down";
    case PointerEventType::up:
      return "up";
    case PointerEventType::panStart:
      return "pan_start";
    case PointerEventType::panUpdate:
      return "pan_update";
    case PointerEventType::panEnd:
      return "pan_end";
  }
  return "";
}

}  // namespace tellmora::models
