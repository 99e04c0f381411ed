#include "models/input_model.h"

#include "bridge/bridge_log.h"
#include "bridge/host_channel.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/helpers.h"
#include "json/reader.h"
#include "json/writer.h"
#include "models/input_source.h"
#include "models/model.h"
#include "models/state_model.h"
#include "utils/multi_window_manager.h"

#include <QEnterEvent>
#include <QHoverEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>

#include <cmath>
#include <stdexcept>

namespace tellmora::models {

using bridge::Task;
using platform::ModifierKey;

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

// Integer part (towards zero) as decimal text.
std::string truncText(double value) { return std::to_string(static_cast<long long>(std::trunc(value))); }

QString buttonsName(int mask) {
  switch (mask) {
    case 1: return QStringLiteral("left");
    case 2: return QStringLiteral("right");
    case 4: return QStringLiteral("wheel");
    case 8: return QStringLiteral("back");
    case 16: return QStringLiteral("forward");
    default: return {};
  }
}

// A JSON object text of text members, in the order given.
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

const zel::json::Value& member(const zel::json::Value& object, const char* key) {
  const zel::json::Value* found = object.find(key);
  if (!found) throw std::runtime_error(std::string("missing field `") + key + "`");
  return *found;
}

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

std::string objectText(const zel::json::Value& value) {
  std::string out;
  zel::json::Writer writer(out);
  writer.value(value);
  return out;
}

bool finite(QPointF p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

}  // namespace

// ---- records ---------------------------------------------------------------------------

PointerKind pointerKindOf(const QPointerEvent& event) {
  const QPointingDevice* device = event.pointingDevice();
  if (!device) return PointerKind::mouse;
  switch (device->type()) {
    case QInputDevice::DeviceType::Mouse: return PointerKind::mouse;
    case QInputDevice::DeviceType::TouchScreen: return PointerKind::touch;
    case QInputDevice::DeviceType::TouchPad: return PointerKind::trackpad;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush:
    case QInputDevice::DeviceType::Puck: return PointerKind::stylus;
    default: return PointerKind::unknown;
  }
}

PointerEventRec pointerEventRec(const QSinglePointEvent& event) {
  return PointerEventRec{pointerKindOf(event), event.scenePosition(), event.position(),
                         static_cast<int>(event.buttons().toInt())};
}

std::optional<KeyEventRec> keyEventRec(const QKeyEvent& event, const platform::KeyboardPlatform& keyboard) {
  KeyEventType type = KeyEventType::down;
  if (event.type() == QEvent::KeyRelease) {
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
    case Qt::ScrollBegin: phase = ScrollPhase::begin; break;
    case Qt::ScrollUpdate: phase = ScrollPhase::update; break;
    case Qt::ScrollEnd: phase = ScrollPhase::end; break;
    case Qt::ScrollMomentum: phase = ScrollPhase::momentum; break;
    case Qt::NoScrollPhase: break;
  }
  return WheelEventRec{pointerKindOf(event), event.scenePosition(), event.position(),
                       QPointF(event.angleDelta()), QPointF(event.pixelDelta()), phase};
}

std::string RemoteWindowCoords::toJson() const {
  std::string out;
  zel::json::Writer writer(out);
  writer.begin_object();
  writer.key("canvas");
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

RemoteWindowCoords RemoteWindowCoords::fromJson(const std::string& text) {
  std::string error;
  const auto root = zel::json::parse(text, &error);
  if (!root) throw std::runtime_error(error);
  if (!root->is_object()) throw std::runtime_error("not a map");
  RemoteWindowCoords coords;
  const zel::json::Value& canvas = member(*root, "canvas");
  const zel::json::Value& cursor = member(*root, "cursor");
  if (!canvas.is_object() || !cursor.is_object()) throw std::runtime_error("canvas or cursor is not a map");
  coords.canvas = CanvasCoords::fromJson(objectText(canvas));
  coords.cursor = CursorCoords::fromJson(objectText(cursor));
  coords.windowRect = readRect(member(*root, "windowRect"));
  coords.remoteRect = readRect(member(*root, "remoteRect"));
  return coords;
}

std::size_t ToReleaseKeys::slotOf(ModifierKey key) {
  return static_cast<std::size_t>(key) - static_cast<std::size_t>(ModifierKey::shiftLeft);
}

void ToReleaseKeys::set(const KeyEventRec& keyDown) {
  KeyEventRec up = keyDown;
  up.type = KeyEventType::up;
  up.character.clear();
  slots[slotOf(keyDown.modifier)] = up;
}

void ToReleaseKeys::release(const std::function<void(const KeyEventRec&)>& handler) {
  const auto held = slots;
  for (auto& slot : slots) slot.reset();
  for (const auto& slot : held) {
    if (slot) handler(*slot);
  }
}

QString mouseButtonsName(MouseButtons button) {
  switch (button) {
    case MouseButtons::left: return QStringLiteral("left");
    case MouseButtons::right: return QStringLiteral("right");
    case MouseButtons::wheel: return QStringLiteral("wheel");
    case MouseButtons::back: return QStringLiteral("back");
  }
  return {};
}

// ---- construction and getters ------------------------------------------------------------

InputModel::InputModel(HubRef hub) : hub_(std::move(hub)) {
  FFI* h = hub_.data();
  if (h) sessionId = h->sessionId();
  const QPointer<InputModel> self(this);
  RelativeMouseModel::Accessors accessors{
      [this] { return pointerInImage; },
      [this](bool on) { pointerInImage = on; },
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
  if (h) relativeMouse_ = std::make_unique<RelativeMouseModel>(h->window(), relativeModeOn, sessionId, std::move(accessors));
  if (relativeMouse_) {
    relativeMouse_->onDisabled = [this] {
      if (cancelPointerLockCenterTimer) cancelPointerLockCenterTimer();
    };
  }
  relativeModeWatcher_ = connect(&relativeModeOn, &ObservableNotifier::changed, this, [this] {
    FFI* now = this->hub();
    if (!now || now->id().isEmpty()) return;
    auto& state = stateGlobal(now->window());
    QMap<QString, bool> modes = state.relativeMouseModes();
    modes.insert(now->id(), relativeModeOn());
    state.relativeMouseModes.set(modes);
  });
  onMobileHome = [this] { return tap(MouseButtons::wheel); };
  onMobileBack = [this] { return mobileBack(); };
  onMobileApps = [this] { return mobileApps(); };
  onMobilePower = [this] { return tapHidKey(102); };
  onMobileVolumeUp = [this] { return tapHidKey(128); };
  onMobileVolumeDown = [this] { return tapHidKey(129); };
}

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
std::optional<QString> InputModel::peerPlatform() const {
  FFI* h = hub();
  if (!h) return std::nullopt;
  return h->ffiModel->peerInfo().platform;
}
QString InputModel::peerVersion() const {
  FFI* h = hub();
  return h ? h->ffiModel->peerInfo().version : QString();
}
double InputModel::devicePixelRatio() const {
  FFI* h = hub();
  return h ? h->canvasModel->devicePixelRatio : 1.0;
}
bool InputModel::useEdgeScroll() const {
  FFI* h = hub();
  return h && h->canvasModel->scrollStyle == common::ScrollStyle::scrolledge;
}
bool InputModel::isRelativeMouseModeSupported() const { return relativeMouse_ && relativeMouse_->isSupported(); }

bool InputModel::inputSourceUi() const {
  bridge::WindowContext* w = window();
  return w && isInputSourceUi(*w);
}

// ---- Qt events -----------------------------------------------------------------------------

void InputModel::onMouseEvent(const QMouseEvent& event) {
  const PointerEventRec rec = pointerEventRec(event);
  switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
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
    default: break;
  }
}

bool InputModel::onKeyEvent(const QKeyEvent& event) {
  bridge::WindowContext* w = window();
  if (!w) return true;
  const auto rec = keyEventRec(event, platform::keyboardPlatform(*w));
  if (rec) handleKeyEvent(*rec);
  return true;
}

// ---- keyboard ------------------------------------------------------------------------------

bool InputModel::handleKeyEvent(const KeyEventRec& event) {
  if (isViewOnly() || isViewCamera() || !inputSourceUi()) return true;
  if (relativeMouse_ && relativeMouse_->handleKeyEvent(event, altDown, commandDown, ctrlDown)) return true;
  if (event.type != KeyEventType::repeat) trackModifiers(event);
  newKeyboardMode(event.character, static_cast<int>(event.usbHid & 0xFFFF), event.type != KeyEventType::up);
  return true;
}

void InputModel::trackModifiers(const KeyEventRec& event) {
  const bool down = event.type == KeyEventType::down;
  switch (event.modifier) {
    case ModifierKey::none: return;
    case ModifierKey::altLeft:
    case ModifierKey::altRight: altDown = down; break;
    case ModifierKey::controlLeft:
    case ModifierKey::controlRight: ctrlDown = down; break;
    case ModifierKey::shiftLeft:
    case ModifierKey::shiftRight: shiftDown = down; break;
    case ModifierKey::metaLeft:
    case ModifierKey::metaRight:
    case ModifierKey::super: commandDown = down; break;
  }
  if (down) {
    pendingKeyUps.set(event);
  } else {
    pendingKeyUps.clear(event.modifier);
  }
}

void InputModel::newKeyboardMode(const QString& character, int usbHid, bool down) {
  FFI* h = hub();
  if (!h) return;
  const int locks = platform::keyboardPlatform(h->window()).lockModes().bits();
  bridge::spawn(h->bind().sessionHandleUiKeyEvent(sessionId, character, usbHid, locks, down), "key event");
}

void InputModel::inputKey(const QString& name, bool down, bool press) {
  FFI* h = hub();
  if (!h || !keyboardPerm() || isViewCamera()) return;
  bridge::spawn(h->bind().sessionInputKey(sessionId, name, down, press, altDown, ctrlDown, shiftDown, commandDown),
                "input key");
}

Task<void> InputModel::updateKeyboardMode() {
  FFI* h = hub();
  if (!h) co_return;
  const QPointer<InputModel> self(this);
  Task<std::optional<QString>> reply = h->bind().sessionGetKeyboardMode(sessionId);
  const std::optional<QString> mode = co_await std::move(reply);
  if (!self) co_return;
  sessionKeyboardMode = mode.value_or(QStringLiteral("legacy"));
}

void InputModel::resetModifiers() { shiftDown = ctrlDown = altDown = commandDown = false; }

// ---- pointer over the image --------------------------------------------------------------

std::pair<int, QString> InputModel::getMouseEvent(int buttons, const QString& requested) {
  const int last = lastButtonMask;
  int mask = last;
  QString type = requested;
  if (requested == QLatin1String("mousemove")) {
    if (buttons != last) {
      if (buttons - last > 0) {
        mask = buttons - last;
        type = QStringLiteral("mousedown");
      } else {
        mask = last - buttons;
        type = QStringLiteral("mouseup");
      }
    }
  } else {
    mask = buttons != 0 ? buttons : last;
  }
  lastButtonMask = (requested == QLatin1String("mouseup") && buttons == last) ? 0 : buttons;
  return {mask, type};
}

void InputModel::updatePointerRegion(const PointerEventRec& event) {
  if (relativeModeOn() && relativeMouse_) relativeMouse_->updatePointerRegionTopLeftGlobal(event);
}

void InputModel::onPointHoverImage(const PointerEventRec& event) {
  flingStopRequested = true;
  if (isViewOnly() && !showMyCursor()) return;
  if (event.kind != PointerKind::mouse) return;
  updatePointerRegion(event);
  usingPhysicalMouse.set(true);
  if (relativeMouse_ && relativeMouse_->handleRelativeMouseMove(event.localPosition)) return;
  const auto [mask, type] = getMouseEvent(event.buttons, QStringLiteral("mousemove"));
  handleMouse(mask, type, event.position, MouseOptions{.moveCanvas = true, .edgeScroll = useEdgeScroll()});
}

void InputModel::onPointDownImage(const PointerEventRec& event) {
  qCDebug(bridge::lcBridge).noquote() << QStringLiteral("onPointDownImage %1").arg(static_cast<int>(event.kind));
  flingStopRequested = true;
  refreshWindowCoordsOnMove = true;
  otherWindowCoords.clear();
  currentWindowFrame.reset();
  if ((isViewOnly() && !showMyCursor()) || isViewCamera()) return;
  updatePointerRegion(event);
  if (event.kind != PointerKind::mouse) usingPhysicalMouse.set(false);
  if (!usingPhysicalMouse()) return;
  const auto [mask, type] = getMouseEvent(event.buttons, QStringLiteral("mousedown"));
  if (relativeModeOn() && relativeMouse_) {
    bridge::spawn(relativeMouse_->sendRelativeMouseButton(mask, type), "relative button");
  } else {
    handleMouse(mask, type, event.position);
  }
}

void InputModel::onPointUpImage(const PointerEventRec& event) {
  refreshWindowCoordsOnMove = false;
  if ((isViewOnly() && !showMyCursor()) || isViewCamera()) return;
  updatePointerRegion(event);
  if (event.kind != PointerKind::mouse || !usingPhysicalMouse()) return;
  const auto [mask, type] = getMouseEvent(event.buttons, QStringLiteral("mouseup"));
  if (relativeModeOn() && relativeMouse_) {
    bridge::spawn(relativeMouse_->sendRelativeMouseButton(mask, type), "relative button");
  } else {
    handleMouse(mask, type, event.position);
  }
}

void InputModel::onPointMoveImage(const PointerEventRec& event) {
  if ((isViewOnly() && !showMyCursor()) || isViewCamera() || event.kind != PointerKind::mouse) return;
  updatePointerRegion(event);
  if (refreshWindowCoordsOnMove) {
    refreshWindowCoordsOnMove = false;
    if (bridge::WindowContext* w = window()) {
      windowCoordsTimer_ =
          w->clock().singleShot(0, this, [this] { bridge::spawn(refreshWindowCoords(), "remote window coords"); });
    }
  }
  if (!usingPhysicalMouse()) return;
  if (relativeMouse_ && relativeMouse_->handleRelativeMouseMove(event.localPosition)) return;
  const auto [mask, type] = getMouseEvent(event.buttons, QStringLiteral("mousemove"));
  handleMouse(mask, type, event.position, MouseOptions{.moveCanvas = true, .edgeScroll = useEdgeScroll()});
}

Task<void> InputModel::refreshWindowCoords() {
  bridge::WindowContext* w = window();
  if (!w) co_return;
  const QPointer<InputModel> self(this);
  std::vector<RemoteWindowCoords> list;
  Task<std::optional<QRectF>> fill = fillRemoteCoordsAndGetCurFrame(*w, list);
  const std::optional<QRectF> frame = co_await std::move(fill);
  if (!self) co_return;
  otherWindowCoords = std::move(list);
  currentWindowFrame = frame;
}

std::optional<std::string> InputModel::handleMouse(int buttons, const QString& type, QPointF position,
                                                   MouseOptions options) {
  if (!finite(position)) return std::nullopt;
  const auto members = processEventToPeer(buttons, type, position, options);
  FFI* h = hub();
  if (!members || !h) return std::nullopt;
  std::string text = modify(*members);
  sendMouseText(text);
  return text;
}

void InputModel::sendMouseText(const std::string& text) {
  FFI* h = hub();
  if (!h) return;
  bridge::spawn(h->bind().sessionSendMouse(sessionId, QString::fromStdString(text)), "send mouse");
}

std::optional<std::string> InputModel::processEventToPeer(int buttons, const QString& type, QPointF position,
                                                          MouseOptions options) {
  if (isViewCamera() || !hub()) return std::nullopt;
  const double x = position.x();
  const double y = std::max(position.y(), 0.0);
  if (checkPeerControlProtected(x, y)) return std::nullopt;
  QString coreType;
  if (type == QLatin1String("mousedown")) {
    coreType = QStringLiteral("down");
  } else if (type == QLatin1String("mouseup")) {
    coreType = QStringLiteral("up");
  } else if (type == QLatin1String("mousemove")) {
    pointerMovedSinceEnter = true;
  } else {
    return std::nullopt;
  }
  if (coreType == QLatin1String("down") && !pointerMovedSinceEnter) {
    lastLocalPointerPos = QPointF(x, y);
    refreshMousePos();
  }
  const bool isMove = coreType.isEmpty();
  const auto point = handlePointerDevicePos(QStringLiteral("mouse"), x, y, isMove, coreType,
                                            PointerOptions{.buttons = buttons,
                                                           .moveCanvas = options.moveCanvas,
                                                           .edgeScroll = options.edgeScroll,
                                                           .onExit = options.onExit});
  if (!point) return std::nullopt;
  return textObject({{"buttons", utf8(buttonsName(buttons))},
                     {"type", utf8(coreType)},
                     {"x", isMove ? truncText(point->x()) : std::string("0")},
                     {"y", isMove ? truncText(point->y()) : std::string("0")}});
}

std::string InputModel::modify(std::string objectText) const {
  std::string extra;
  const auto add = [&extra](bool held, const char* key) {
    if (held) extra += std::string(",\"") + key + "\":\"true\"";
  };
  add(ctrlDown, "ctrl");
  add(shiftDown, "shift");
  add(altDown, "alt");
  add(commandDown, "command");
  if (extra.empty() || objectText.size() < 2 || objectText.back() != '}') return objectText;
  objectText.pop_back();
  if (objectText.back() == '{') extra.erase(0, 1);
  return objectText + extra + "}";
}

bool InputModel::checkPeerControlProtected(double x, double y) {
  FFI* h = hub();
  if (!h) return false;
  CursorModel& cursor = *h->cursorModel;
  const QPointF at(x, y);
  if (cursor.isPeerControlProtected()) {
    lastLocalPointerPos = at;
    return true;
  }
  if (!cursor.localControlRegained) {
    if (std::abs(x - lastLocalPointerPos.x()) <= 12 && std::abs(y - lastLocalPointerPos.y()) <= 12) {
      lastLocalPointerPos = at;
      return true;
    }
    cursor.localControlRegained = true;
  }
  lastLocalPointerPos = at;
  return false;
}

std::optional<QPointF> InputModel::handlePointerDevicePos(const QString& kind, double x, double y, bool isMove,
                                                          const QString& type, PointerOptions options) {
  FFI* h = hub();
  if (!h || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  CanvasModel& canvasModel = *h->canvasModel;
  CanvasCoords canvas = CanvasCoords::fromCanvasModel(canvasModel);
  std::optional<QRectF> rect = h->ffiModel->rect;
  if (isMove && !otherWindowCoords.empty() && currentWindowFrame &&
      !(0 <= x && x <= currentWindowFrame->width() && 0 <= y && y <= currentWindowFrame->height())) {
    if (const RemoteWindowCoords* other = findRemoteCoords(otherWindowCoords, x, y)) {
      canvas = other->canvas;
      rect = other->remoteRect;
      x -= other->relativeOffset.x();
      y -= other->relativeOffset.y();
      isMove = false;
    }
  }
  x -= canvasModel.leftToEdge();
  y -= canvasModel.topToEdge();
  if (isMove) {
    if (options.edgeScroll) {
      bridge::spawn(canvasModel.edgeScrollMouse(x, y), "edge scroll");
    } else if (options.moveCanvas) {
      canvasModel.moveDesktopMouse(x, y);
    }
    canvasModel.updateLocalCursor();
  }
  if (!rect) return std::nullopt;
  const double w = canvas.size.width(), hgt = canvas.size.height(), s = canvas.scale;
  const double dw = rect->width() * s, dh = rect->height() * s;
  double px = 0, py = 0;
  if (canvas.scrollStyle == common::ScrollStyle::scrollauto) {
    px = x - canvas.x;
    py = y - canvas.y;
  } else {
    px = x + canvas.scrollX * dw - (w > dw ? (w - dw) / 2 : 0);
    py = y + canvas.scrollY * dh - (hgt > dh ? (hgt - dh) / 2 : 0);
  }
  px /= s;
  py /= s;
  if (s > 0 && s < 1) {
    if (w - x < 3) px += 1 / s - 1;
    if (hgt - y < 3) py += 1 / s - 1;
  }
  QPointF point(px + rect->left(), py + rect->top());
  if (options.onExit) point = setNearestEdge(*rect, point);
  return getPointInRemoteRect(true, peerPlatform(), kind, type, *rect, point, options.buttons);
}

QPointF InputModel::setNearestEdge(const QRectF& rect, QPointF point) {
  const double dl = point.x() - rect.left();
  const double dr = (rect.right() - 1) - point.x();
  const double dt = point.y() - rect.top();
  const double db = (rect.bottom() - 1) - point.y();
  if (dl < dr && dl < dt && dl < db) {
    point.setX(rect.left());
  } else if (dr < dl && dr < dt && dr < db) {
    point.setX(rect.right() - 1);
  } else if (dt < dl && dt < dr && dt < db) {
    point.setY(rect.top());
  } else if (db < dl && db < dr && db < dt) {
    point.setY(rect.bottom() - 1);
  }
  return point;
}

std::optional<QPointF> InputModel::getPointInRemoteRect(bool isDesktop, const std::optional<QString>& peerPlatform,
                                                        const QString& kind, const QString& type, const QRectF& rect,
                                                        QPointF point, int buttons) {
  const bool windows = peerPlatform == QStringLiteral("Windows");
  const double minX = rect.left(), minY = rect.top();
  const double maxX = windows ? rect.right() : rect.right() - 1;
  const double maxY = windows ? rect.bottom() : rect.bottom() - 1;
  double x = point.x(), y = point.y();
  if (x >= minX - 5 && x < minX) x = minX;
  if (x > maxX && x <= maxX + 5) x = maxX;
  if (y >= minY - 5 && y < minY) y = minY;
  if (y > maxY && y <= maxY + 5) y = maxY;
  const bool xIn = minX <= x && x <= maxX;
  const bool yIn = minY <= y && y <= maxY;
  if (isDesktop) {
    if (kind == QLatin1String("mouse") && !(xIn && yIn)) {
      if (buttons == 1 && type == QLatin1String("up")) return QPointF(x, y);
      return std::nullopt;
    }
    return QPointF(x, y);
  }
  if (!xIn && !yIn) return std::nullopt;
  return QPointF(std::clamp(x, minX, maxX), std::clamp(y, minY, maxY));
}

Task<std::optional<QRectF>> InputModel::fillRemoteCoordsAndGetCurFrame(bridge::WindowContext& window,
                                                                       std::vector<RemoteWindowCoords>& list) {
  Task<QStringList> asked = quorvexWinManager(window).getOtherRemoteWindowCoordsFromMain();
  const QStringList texts = co_await std::move(asked);
  std::optional<QRectF> frame;
  const int id = window.windowId().value_or(0);
  if (bridge::WindowCalls* calls = window.windowCalls()) {
    try {
      Task<std::optional<QRectF>> read = calls->frame(id);
      frame = co_await std::move(read);
    } catch (const bridge::HostCallError&) {
      frame.reset();
    }
  }
  if (!frame) {
    qCWarning(bridge::lcBridge).noquote() << QStringLiteral("Failed to get frame of window %1, it may be hidden").arg(id);
    co_return std::nullopt;
  }
  for (const QString& text : texts) {
    try {
      RemoteWindowCoords coords = RemoteWindowCoords::fromJson(text.toStdString());
      coords.relativeOffset = coords.windowRect.topLeft() - frame->topLeft();
      list.push_back(std::move(coords));
    } catch (const std::exception& error) {
      qCWarning(bridge::lcBridge).noquote() << QStringLiteral("Failed to read the coordinates of a remote window: ") +
                                                   QString::fromUtf8(error.what());
    }
  }
  co_return frame;
}

const RemoteWindowCoords* InputModel::findRemoteCoords(const std::vector<RemoteWindowCoords>& list, double x,
                                                       double y) {
  for (const RemoteWindowCoords& coords : list) {
    const double left = coords.relativeOffset.x(), top = coords.relativeOffset.y();
    if (left <= x && x <= left + coords.windowRect.width() && top <= y && y <= top + coords.windowRect.height()) {
      return &coords;
    }
  }
  return nullptr;
}

void InputModel::enterOrLeave(bool enter) {
  pendingKeyUps.release([this](const KeyEventRec& up) { handleKeyEvent(up); });
  pointerMovedSinceEnter = false;
  pointerInImage = enter;
  if (!enter) resetModifiers();
  if (relativeMouse_) relativeMouse_->onEnterOrLeaveImage(enter);
  flingStepTimer_.cancel();
  FFI* h = hub();
  if (!h) return;
  if (!inputSourceUi()) {
    try {
      h->bind().sessionEnterOrLeave(sessionId, enter);
    } catch (const std::exception& error) {
      qCWarning(bridge::lcBridge).noquote() << QStringLiteral("session_enter_or_leave: ") + QString::fromUtf8(error.what());
    }
  }
  if (enter) bridge::spawn(h->bind().setCurSessionId(sessionId), "set current session");
}

std::optional<std::string> InputModel::tryMoveEdgeOnExit(QPointF position) {
  return handleMouse(0, QStringLiteral("mousemove"), position, MouseOptions{.onExit = true});
}

std::optional<std::string> InputModel::refreshMousePos() {
  return handleMouse(0, QStringLiteral("mousemove"), lastLocalPointerPos,
                     MouseOptions{.moveCanvas = true, .edgeScroll = useEdgeScroll()});
}

void InputModel::setLastPointerPos(QPointF windowPosition) {
  if (finite(windowPosition)) lastLocalPointerPos = windowPosition;
}

// ---- relative mode glue ------------------------------------------------------------------

bool InputModel::setRelativeMouseMode(bool on) { return relativeMouse_ && relativeMouse_->setRelativeMouseMode(on); }

void InputModel::exitRelativeMouseModeWithKeyRelease() {
  if (!relativeModeOn()) return;
  if (FFI* h = hub()) {
    for (const char* name : {"Control_L", "Control_R", "Alt_L", "Alt_R", "Shift_L", "Shift_R", "Meta_L", "Meta_R"}) {
      bridge::spawn(h->bind().sessionInputKey(sessionId, QString::fromLatin1(name), false, false, false, false, false, false),
                    "release key");
    }
  }
  resetModifiers();
  setRelativeMouseMode(false);
}

void InputModel::updateImageWidgetSize(QSizeF size) {
  if (relativeMouse_) relativeMouse_->updateImageWidgetSize(size);
}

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
  cancelPointerLockCenterTimer = nullptr;
  disconnect(relativeModeWatcher_);
  FFI* h = hub();
  if (!h || h->id().isEmpty()) return;
  auto& state = stateGlobal(h->window());
  QMap<QString, bool> modes = state.relativeMouseModes();
  if (modes.remove(h->id()) > 0) state.relativeMouseModes.set(modes);
}

// ---- wheel, trackpad, touch, direct calls --------------------------------------------------

namespace {

// Qt's wheel delta has y positive away from the user; the wheel works on the
// opposite (scroll) sense, the trackpad pan on the fingers' movement, which
// is Qt's pixel delta as it stands.
QPointF scrollDeltaOf(QPointF angleDelta) { return -angleDelta; }
QPointF panDeltaOf(QPointF pixelDelta) { return pixelDelta; }

int unitStep(double value) {
  const double whole = std::trunc(value);
  return whole > 0 ? -1 : (whole < 0 ? 1 : 0);
}

}  // namespace

void InputModel::onWheel(const QWheelEvent& event) { onWheelEvent(wheelEventRec(event)); }

void InputModel::onWheelEvent(const WheelEventRec& event) {
  const PanZoomEventRec pan{event.position, event.localPosition, panDeltaOf(event.pixelDelta), gestureScale_};
  switch (event.phase) {
    case ScrollPhase::none: onPointerSignalImage(event); break;
    case ScrollPhase::begin:
      gestureScale_ = 1.0;
      onPointerPanZoomStart(PanZoomEventRec{event.position, event.localPosition, {}, 1.0});
      break;
    case ScrollPhase::update: onPointerPanZoomUpdate(pan); break;
    case ScrollPhase::end: onPointerPanZoomEnd(pan); break;
    case ScrollPhase::momentum: break;  // the fling is ours
  }
}

void InputModel::onNativeGesture(const QNativeGestureEvent& event) {
  const PanZoomEventRec at{event.scenePosition(), event.position(), {}, gestureScale_};
  switch (event.gestureType()) {
    case Qt::BeginNativeGesture:
      gestureScale_ = 1.0;
      onPointerPanZoomStart(PanZoomEventRec{at.position, at.localPosition, {}, 1.0});
      break;
    case Qt::ZoomNativeGesture: onZoomGesture(event.value()); break;
    case Qt::EndNativeGesture: onPointerPanZoomEnd(at); break;
    default: break;
  }
}

void InputModel::onZoomGesture(double value) {
  gestureScale_ += value;
  onPointerPanZoomUpdate(PanZoomEventRec{{}, {}, {}, gestureScale_});
}

void InputModel::onPointerSignalImage(const WheelEventRec& event) {
  if (isViewOnly() || isViewCamera()) return;
  const QPointF delta = scrollDeltaOf(event.angleDelta);
  if (!std::isfinite(delta.x()) || !std::isfinite(delta.y())) return;
  sendMouseText("{\"type\": \"wheel\", \"x\": \"" + std::to_string(unitStep(delta.x())) + "\", \"y\": \"" +
                std::to_string(unitStep(delta.y())) + "\"}");
}

void InputModel::onPointerPanZoomStart(const PanZoomEventRec& event) {
  lastPinchScale = 1.0;
  flingStopRequested = true;
  if (isViewOnly() || isViewCamera()) return;
  if (peerPlatform() == QStringLiteral("Android")) handlePointerEvent(QStringLiteral("pan_start"), event.position);
}

void InputModel::onPointerPanZoomUpdate(const PanZoomEventRec& event) {
  if (isViewOnly() || isViewCamera()) return;
  const std::optional<QString> platform = peerPlatform();
  const bool android = platform == QStringLiteral("Android");
  if (!android) {
    const int v = static_cast<int>(std::trunc((event.scale - lastPinchScale) * 1000));
    lastPinchScale = event.scale;
    if (v != 0) {
      sendPinch(v);
      return;
    }
  }
  QPointF delta = event.panDelta * trackpadSpeedFactor;
  if (platform == QStringLiteral("Windows")) delta *= 2.5;
  if (!finite(delta)) return;
  lastTrackpadDelta = delta;
  int x = 0, y = 0;
  if (platform == QStringLiteral("Linux")) {
    linuxTrackpadRemainder += delta * 0.06;
    x = static_cast<int>(std::trunc(linuxTrackpadRemainder.x()));
    y = static_cast<int>(std::trunc(linuxTrackpadRemainder.y()));
    linuxTrackpadRemainder -= QPointF(x, y);
  } else {
    x = static_cast<int>(std::trunc(delta.x()));
    y = static_cast<int>(std::trunc(delta.y()));
    if (x == 0 && y == 0) {
      // A slow pan still moves: one step along its larger component.
      const bool alongY = std::abs(delta.y()) >= std::abs(delta.x());
      const double larger = alongY ? delta.y() : delta.x();
      const int step = larger > 0.1 ? 1 : (larger < -0.1 ? -1 : 0);
      (alongY ? y : x) = step;
    }
  }
  if (x == 0 && y == 0) return;
  if (android) {
    handlePointerEvent(QStringLiteral("pan_update"), QPointF(x, y));
  } else if (!isViewCamera()) {
    sendTrackpad(x, y);
  }
}

void InputModel::onPointerPanZoomEnd(const PanZoomEventRec& event) {
  if (isViewCamera()) return;
  const std::optional<QString> platform = peerPlatform();
  if (platform == QStringLiteral("Android")) {
    handlePointerEvent(QStringLiteral("pan_end"), event.position);
    return;
  }
  sendPinch(0);
  waitLastFlingDone();
  flingStopRequested = false;
  const double threshold = trackpadSpeedFactor * 2 * (platform == QStringLiteral("Windows") ? 2.5 : 1);
  if (std::abs(lastTrackpadDelta.x()) > threshold || std::abs(lastTrackpadDelta.y()) > threshold) {
    flingRunning = true;
    scheduleFling(lastTrackpadDelta);
  }
  lastTrackpadDelta = QPointF();
}

void InputModel::scheduleFling(QPointF velocity) {
  bridge::WindowContext* w = window();
  if (!w || isViewCamera()) return;
  if ((velocity.x() == 0 && velocity.y() == 0) || flingStopRequested) {
    flingRunning = false;
    return;
  }
  flingStepTimer_ = w->clock().singleShot(30, this, [this, velocity] {
    if (flingStopRequested) {
      flingRunning = false;
      return;
    }
    const QPointF next = velocity * 0.97;
    const double factor = peerPlatform() == QStringLiteral("Linux") ? 0.06 : 1.0;
    const int x = static_cast<int>(std::trunc(next.x() * factor));
    const int y = static_cast<int>(std::trunc(next.y() * factor));
    if (x == 0 && y == 0) {
      flingRunning = false;
      return;
    }
    sendTrackpad(x, y);
    scheduleFling(next);
  });
}

void InputModel::waitLastFlingDone() {
  // All windows share one loop: instead of sleeping until the fling notices
  // the stop request, stop it here, before another step can run.
  if (flingRunning) {
    flingStopRequested = true;
    flingRunning = false;
  }
  flingStepTimer_.cancel();
}

void InputModel::sendTrackpad(int x, int y) {
  sendMouseText("{\"type\": \"trackpad\", \"x\": \"" + std::to_string(x) + "\", \"y\": \"" + std::to_string(y) + "\"}");
}

void InputModel::sendPinch(int value) {
  FFI* h = hub();
  if (!h) return;
  const QString text = QStringLiteral(R"({"k":"touch","v":{"t":"scale","v":%1}})").arg(value);
  bridge::spawn(h->bind().sessionSendPointer(sessionId, text), "send pinch");
}

void InputModel::handlePointerEvent(const QString& type, QPointF offset) {
  FFI* h = hub();
  if (!h || !finite(offset) || checkPeerControlProtected(offset.x(), offset.y())) return;
  QPointF value;
  if (type == QLatin1String("pan_update")) {
    value = offset;
  } else {
    const bool isMove = type == QLatin1String("pan_start") || type == QLatin1String("pan_end");
    const auto point = handlePointerDevicePos(QStringLiteral("touch"), offset.x(), offset.y(), isMove, type);
    if (!point) return;
    value = *point;
  }
  std::string text;
  zel::json::Writer out(text);
  out.begin_object();
  out.key("k");
  out.string("touch");
  out.key("v");
  out.begin_object();
  out.key("t");
  out.string(utf8(type));
  out.key("v");
  out.begin_object();
  out.key("x");
  out.integer(static_cast<std::int64_t>(std::trunc(value.x())));
  out.key("y");
  out.integer(static_cast<std::int64_t>(std::trunc(value.y())));
  out.end_object();
  out.end_object();
  out.end_object();
  if (isViewCamera()) return;
  bridge::spawn(h->bind().sessionSendPointer(sessionId, QString::fromStdString(modify(text))), "send pointer");
}

Task<void> InputModel::sendMouse(QString type, MouseButtons button) {
  FFI* h = hub();
  if (!h || !keyboardPerm() || isViewCamera()) co_return;
  const std::string text = modify(textObject({{"type", utf8(type)}, {"buttons", utf8(mouseButtonsName(button))}}));
  Task<void> call = h->bind().sessionSendMouse(sessionId, QString::fromStdString(text));
  co_await std::move(call);
}

Task<void> InputModel::tap(MouseButtons button) {
  const QPointer<InputModel> self(this);
  Task<void> down = sendMouse(QStringLiteral("down"), button);
  co_await std::move(down);
  if (!self) co_return;
  Task<void> up = sendMouse(QStringLiteral("up"), button);
  co_await std::move(up);
}

Task<void> InputModel::tapDown(MouseButtons button) { return sendMouse(QStringLiteral("down"), button); }
Task<void> InputModel::tapUp(MouseButtons button) { return sendMouse(QStringLiteral("up"), button); }

Task<void> InputModel::moveMouse(double x, double y) {
  FFI* h = hub();
  if (!h || !keyboardPerm() || isViewCamera() || !std::isfinite(x) || !std::isfinite(y)) co_return;
  const std::string text = modify(textObject({{"x", truncText(x)}, {"y", truncText(y)}}));
  Task<void> call = h->bind().sessionSendMouse(sessionId, QString::fromStdString(text));
  co_await std::move(call);
}

Task<void> InputModel::scroll(int steps) {
  FFI* h = hub();
  if (!h || isViewCamera()) co_return;
  const std::string text = modify(textObject({{"id", utf8(h->id())}, {"type", "wheel"}, {"y", std::to_string(steps)}}));
  Task<void> call = h->bind().sessionSendMouse(sessionId, QString::fromStdString(text));
  co_await std::move(call);
}

Task<void> InputModel::sendMobileRelativeMouseMove(double dx, double dy) {
  FFI* h = hub();
  if (!h || !keyboardPerm() || isViewCamera() || !isRelativeMouseModeSupported() || !relativeModeOn()) co_return;
  if (!std::isfinite(dx) || !std::isfinite(dy)) co_return;
  relativeMoveRemainder += QPointF(dx, dy);
  const double x = std::trunc(relativeMoveRemainder.x()), y = std::trunc(relativeMoveRemainder.y());
  relativeMoveRemainder -= QPointF(x, y);
  if (x == 0 && y == 0) co_return;
  const std::string text = modify(textObject({{"type", "move_relative"}, {"x", truncText(x)}, {"y", truncText(y)}}));
  Task<void> call = h->bind().sessionSendMouse(sessionId, QString::fromStdString(text));
  co_await std::move(call);
}

Task<void> InputModel::tapHidKey(int usage) {
  // Gated like the direct mouse calls, and dropped in view-only sessions.
  bridge::WindowContext* w = window();
  if (!w || !keyboardPerm() || isViewCamera() || isViewOnly()) co_return;
  const QPointer<InputModel> self(this);
  const QString marker = QString::fromLatin1(kHidTapMarker);
  newKeyboardMode(marker, usage, true);
  Task<void> wait = w->clock().delay(100);
  co_await std::move(wait);
  if (!self) co_return;
  newKeyboardMode(marker, usage, false);
}

Task<void> InputModel::mobileBack() {
  bridge::WindowContext* w = window();
  const QString version = hub() ? peerVersion() : QStringLiteral("1.3.8");
  const bool old = w && common::versionCmp(*w, version, QStringLiteral("1.3.8")) < 0;
  Task<void> tapped = tap(old ? MouseButtons::right : MouseButtons::back);
  co_await std::move(tapped);
}

Task<void> InputModel::mobileApps() {
  bridge::WindowContext* w = window();
  if (!w) co_return;
  const QPointer<InputModel> self(this);
  bridge::spawn(sendMouse(QStringLiteral("down"), MouseButtons::wheel), "mobile apps");
  Task<void> wait = w->clock().delay(500);
  co_await std::move(wait);
  if (!self) co_return;
  bridge::spawn(sendMouse(QStringLiteral("up"), MouseButtons::wheel), "mobile apps");
}

void InputModel::updateTrackpadSpeed() { bridge::spawn(readTrackpadSpeed(), "trackpad speed"); }

Task<void> InputModel::readTrackpadSpeed() {
  FFI* h = hub();
  if (!h) co_return;
  const QPointer<InputModel> self(this);
  Task<std::optional<qint32>> reply = h->bind().sessionGetTrackpadSpeed(sessionId);
  const auto value = co_await std::move(reply);
  if (!self) co_return;
  trackpadSpeedPercent = (value && *value >= 10 && *value <= 1000) ? *value : 100;
  trackpadSpeedFactor = trackpadSpeedPercent / 100.0;
}

}  // namespace tellmora::models
