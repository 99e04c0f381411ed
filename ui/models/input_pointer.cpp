/*
 * Turns pointer events over the remote image into the JSON mouse texts of the session. A handler
 * checks its gates, lets getMouseEvent settle mask and type, then gives the event to the relative
 * mode or to handleMouse. From there processEventToPeer builds the map, handlePointerDevicePos
 * finds the point on the peer's screen, and the model adds its part before sendMouseText sends it.
 * The paths share the last button mask, the last local position and the window list of the current
 * drag. That list is emptied by a press and read again on the first move after it, so the order of
 * press, move and release matters.
 */
#include "models/input_pointer.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/host_channel.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "models/input_detail.h"
#include "models/input_model.h"
#include "models/model.h"
#include "utils/multi_window_manager.h"

#include <cmath>

namespace tellmora::models {

using bridge::Task;
using input_detail::buttonsName;
using input_detail::finite;
using input_detail::textObject;
using input_detail::truncText;
using input_detail::utf8;

namespace {

// Qt's wheel delta has y positive away from the user; the wheel works on the
// opposite (scroll) sense.
QPointF scrollDeltaOf(QPointF angleDelta) { return -angleDelta; }

// Truncation comes first, so a delta between -1 and 1 gives 0, and the sign is turned round.
// Together with scrollDeltaOf this cancels out: a wheel delta of 120 becomes -120 there and 1
// here.
int unitStep(double value) {
  const double whole = std::trunc(value);
  return whole > 0 ? -1 : (whole < 0 ? 1 : 0);
}

}  // namespace

InputPointer::InputPointer(InputModel& input) : input_(input) {}

// A move whose buttons differ from the remembered mask is really a press or release, and the
// numeric difference names the button. With 1 remembered, a move reporting 3 gives mask 2 and
// down; a following move reporting 1 gives mask 2 and up.
std::pair<int, PointerEventType> InputPointer::getMouseEvent(int buttons,
                                                             PointerEventType requested) {
  const int last = lastButtonMask_;
  int mask = last;
  PointerEventType type = requested;
  if (requested == PointerEventType::move) {
    if (buttons != last) {
      if (buttons - last > 0) {
        mask = buttons - last;
        type = PointerEventType::down;
      } else {
        mask = last - buttons;
        type = PointerEventType::up;
      }
    }
  } else {
    // A release of the last held button reports 0, so the remembered mask tells which button it
    // was: 1 remembered and 0 reported gives mask 1.
    mask = buttons != 0 ? buttons : last;
  }
  // A release that still reports the remembered mask must leave 0 behind. Otherwise the next hover
  // with no buttons would differ from it and be turned into a second release.
  lastButtonMask_ = (requested == PointerEventType::up && buttons == last) ? 0 : buttons;
  return {mask, type};
}

void InputPointer::updatePointerRegion(const PointerEventRec& event) {
  RelativeMouseModel* relative = input_.relativeMouseIfAny();
  if (input_.relativeModeOn() && relative) relative->updatePointerRegionTopLeftGlobal(event);
}

void InputPointer::onPointHoverImage(const PointerEventRec& event) {
  // Stands before the gates, so a hover ends a running fling in a view-only session too.
  input_.trackpad().requestFlingStop();
  if (input_.isViewOnly() && !input_.showMyCursor()) return;
  if (event.kind != PointerKind::mouse) return;
  updatePointerRegion(event);
  // The press, release and move handlers send nothing until this flag is set, and a press by
  // another kind of pointer clears it again.
  input_.usingPhysicalMouse.set(true);
  RelativeMouseModel* relative = input_.relativeMouseIfAny();
  // A move taken by the relative mode ends here, so lastButtonMask_ keeps its value.
  if (relative && relative->handleRelativeMouseMove(event.localPosition)) return;
  const auto [mask, type] = getMouseEvent(event.buttons, PointerEventType::move);
  handleMouse(mask, type, event.position,
              MouseOptions{.moveCanvas = true, .edgeScroll = input_.useEdgeScroll()});
}

void InputPointer::onPointDownImage(const PointerEventRec& event) {
  qCDebug(bridge::lcBridge).noquote()
      << QStringLiteral("onPointDownImage %1").arg(static_cast<int>(event.kind));
  input_.trackpad().requestFlingStop();
  // The drag state is reset ahead of the gates, so a press that sends nothing still drops the
  // windows of the previous drag. The new list is not read here but on the first move, which
  // spares a plain click the round trip.
  refreshWindowCoordsOnMove_ = true;
  otherWindowCoords_.clear();
  currentWindowFrame_.reset();
  if ((input_.isViewOnly() && !input_.showMyCursor()) || input_.isViewCamera()) return;
  updatePointerRegion(event);
  // A mouse press does not set the flag itself. After a touch, a hover has to come first before
  // mouse buttons are sent again.
  if (event.kind != PointerKind::mouse) input_.usingPhysicalMouse.set(false);
  if (!input_.usingPhysicalMouse()) return;
  sendButton(event, PointerEventType::down);
}

void InputPointer::onPointUpImage(const PointerEventRec& event) {
  // A release without any move in between cancels the pending read of the window list.
  refreshWindowCoordsOnMove_ = false;
  if ((input_.isViewOnly() && !input_.showMyCursor()) || input_.isViewCamera()) return;
  updatePointerRegion(event);
  if (event.kind != PointerKind::mouse || !input_.usingPhysicalMouse()) return;
  sendButton(event, PointerEventType::up);
}

void InputPointer::sendButton(const PointerEventRec& event, PointerEventType requested) {
  // Runs for both branches, so the remembered mask stays right when the relative mode is switched
  // on or off between events.
  const auto [mask, type] = getMouseEvent(event.buttons, requested);
  RelativeMouseModel* relative = input_.relativeMouseIfAny();
  if (input_.relativeModeOn() && relative) {
    bridge::spawn(relative->sendRelativeMouseButton(mask, type), "relative button");
  } else {
    handleMouse(mask, type, event.position, MouseOptions{});
  }
}

void InputPointer::onPointMoveImage(const PointerEventRec& event) {
  if ((input_.isViewOnly() && !input_.showMyCursor()) || input_.isViewCamera() ||
      event.kind != PointerKind::mouse)
    return;
  updatePointerRegion(event);
  if (refreshWindowCoordsOnMove_) {
    // Cleared at once so that one press leads to one read, however many moves follow. Until the
    // read is done the list is empty, and moves outside the window are still mapped against this
    // window's own canvas.
    refreshWindowCoordsOnMove_ = false;
    if (bridge::WindowContext* w = input_.window()) {
      windowCoordsTimer_ = w->clock().singleShot(
          0, this, [this] { bridge::spawn(refreshWindowCoords(), "remote window coords"); });
    }
  }
  if (!input_.usingPhysicalMouse()) return;
  RelativeMouseModel* relative = input_.relativeMouseIfAny();
  if (relative && relative->handleRelativeMouseMove(event.localPosition)) return;
  const auto [mask, type] = getMouseEvent(event.buttons, PointerEventType::move);
  handleMouse(mask, type, event.position,
              MouseOptions{.moveCanvas = true, .edgeScroll = input_.useEdgeScroll()});
}

Task<void> InputPointer::refreshWindowCoords() {
  bridge::WindowContext* w = input_.window();
  if (!w) co_return;
  // Filled as a local and moved into the member after the wait, so moves handled meanwhile never
  // search a half-filled list. When the frame cannot be read, both members end up empty and the
  // drag stays with this window.
  std::vector<RemoteWindowCoords> list;
  Task<std::optional<QRectF>> fill = bridge::alive(this, fillRemoteCoordsAndGetCurFrame(*w, list));
  const std::optional<QRectF> frame = co_await std::move(fill);
  otherWindowCoords_ = std::move(list);
  currentWindowFrame_ = frame;
}

// View-only blocks the wheel even when the own cursor is shown, unlike the button and move
// handlers. The text goes straight to sendMouseText and so carries no modifiers, and an axis
// without movement is sent as "0".
void InputPointer::onPointerSignalImage(const WheelEventRec& event) {
  if (input_.isViewOnly() || input_.isViewCamera()) return;
  const QPointF delta = scrollDeltaOf(event.angleDelta);
  if (!std::isfinite(delta.x()) || !std::isfinite(delta.y())) return;
  sendMouseText("{\"type\": \"wheel\", \"x\": \"" + std::to_string(unitStep(delta.x())) +
                "\", \"y\": \"" + std::to_string(unitStep(delta.y())) + "\"}");
}

// A returned text means that it was handed to the session, not that it arrived, because
// sendMouseText does not wait for the call.
std::optional<std::string> InputPointer::handleMouse(int buttons, PointerEventType type,
                                                     QPointF position, MouseOptions options) {
  if (!finite(position)) return std::nullopt;
  const auto members = processEventToPeer(buttons, type, position, options);
  if (!members || !input_.hub()) return std::nullopt;
  std::string text = input_.modify(*members);
  sendMouseText(text);
  return text;
}

void InputPointer::sendMouseText(const std::string& text) {
  FFI* h = input_.hub();
  if (!h) return;
  bridge::spawn(h->bind().sessionSendMouse(input_.sessionId(), QString::fromStdString(text)),
                "send mouse");
}

std::optional<std::string> InputPointer::processEventToPeer(int buttons, PointerEventType type,
                                                            QPointF position,
                                                            MouseOptions options) {
  if (input_.isViewCamera() || !input_.hub()) return std::nullopt;
  const double x = position.x();
  // A pointer dragged above the window counts as being on its top row. x is left as it is, since a
  // negative x can belong to a window on the left.
  const double y = std::max(position.y(), 0.0);
  // Also records the position as the last one, so it has to run before any later return.
  if (checkPeerControlProtected(x, y)) return std::nullopt;
  switch (type) {
    case PointerEventType::down:
    case PointerEventType::up:
      break;
    case PointerEventType::move:
      pointerMovedSinceEnter_ = true;
      break;
    default:
      return std::nullopt;
  }
  // Presses carry no position, so the peer's pointer must already be in place. If nothing moved
  // since the pointer entered, a move is sent first. That nested call sets pointerMovedSinceEnter_
  // before it reaches this test and is a move itself, so it goes one level deep.
  if (type == PointerEventType::down && !pointerMovedSinceEnter_) {
    lastLocalPointerPos_ = QPointF(x, y);
    refreshMousePos();
  }
  const bool isMove = type == PointerEventType::move;
  const auto point = handlePointerDevicePos(PointerKind::mouse, x, y, isMove, type,
                                            PointerOptions{.buttons = buttons,
                                                           .moveCanvas = options.moveCanvas,
                                                           .edgeScroll = options.edgeScroll,
                                                           .onExit = options.onExit});
  // Presses and releases are mapped as well, although their x and y are sent as "0": the result
  // decides whether the event lies on the peer's screen and may be sent.
  if (!point) return std::nullopt;
  return textObject({{"buttons", utf8(buttonsName(buttons))},
                     {"type", std::string(coreName(type))},
                     {"x", isMove ? truncText(point->x()) : std::string("0")},
                     {"y", isMove ? truncText(point->y()) : std::string("0")}});
}

bool InputPointer::checkPeerControlProtected(double x, double y) {
  FFI* h = input_.hub();
  if (!h) return false;
  CursorModel& cursor = *h->cursorModel;
  const QPointF at(x, y);
  if (cursor.isPeerControlProtected()) {
    lastLocalPointerPos_ = at;
    return true;
  }
  // Once the protection ends, local control returns with a jump of more than 12 on either axis.
  // The distance is taken from the previous position, not from where the hold began: 100, 110, 120
  // stays held, while 100 to 113 regains control.
  if (!cursor.localControlRegained) {
    if (std::abs(x - lastLocalPointerPos_.x()) <= 12 &&
        std::abs(y - lastLocalPointerPos_.y()) <= 12) {
      lastLocalPointerPos_ = at;
      return true;
    }
    cursor.localControlRegained = true;
  }
  lastLocalPointerPos_ = at;
  return false;
}

std::optional<QPointF> InputPointer::handlePointerDevicePos(PointerKind kind, double x, double y,
                                                            bool isMove, PointerEventType type,
                                                            PointerOptions options) {
  FFI* h = input_.hub();
  if (!h || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  CanvasModel& canvasModel = *h->canvasModel;
  CanvasCoords canvas = CanvasCoords::fromCanvasModel(canvasModel);
  std::optional<QRectF> rect = h->ffiModel->rect;
  // The pointer has left this window during a drag. If it is over another remote window, that
  // window's canvas and remote rectangle take over and the position is shifted into its
  // coordinates: with an offset of 800, x 850 becomes 50. Clearing isMove keeps this window's
  // canvas and local cursor still.
  if (isMove && !otherWindowCoords_.empty() && currentWindowFrame_ &&
      !(0 <= x && x <= currentWindowFrame_->width() && 0 <= y &&
        y <= currentWindowFrame_->height())) {
    if (const RemoteWindowCoords* other = findRemoteCoords(otherWindowCoords_, x, y)) {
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
    // Edge scrolling wins when both options are set, as they are for hovers and moves with edge
    // scrolling on.
    if (options.edgeScroll) {
      bridge::spawn(canvasModel.edgeScrollMouse(x, y), "edge scroll");
    } else if (options.moveCanvas) {
      canvasModel.moveDesktopMouse(x, y);
    }
    canvasModel.updateLocalCursor();
  }
  // Without a remote rectangle nothing can be mapped, but the canvas and local cursor have already
  // followed the move.
  if (!rect) return std::nullopt;
  const double w = canvas.size.width(), hgt = canvas.size.height(), s = canvas.scale;
  const double dw = rect->width() * s, dh = rect->height() * s;
  double px = 0, py = 0;
  // In the automatic style the canvas offset places the image. In the others the scroll values are
  // fractions of the scaled image, and an image smaller than the view is centred: a view of 1000
  // and an image of 800 leave a margin of 100, so x 100 maps to 0.
  if (canvas.scrollStyle == common::ScrollStyle::scrollauto) {
    px = x - canvas.x;
    py = y - canvas.y;
  } else {
    px = x + canvas.scrollX * dw - (w > dw ? (w - dw) / 2 : 0);
    py = y + canvas.scrollY * dh - (hgt > dh ? (hgt - dh) / 2 : 0);
  }
  px /= s;
  py /= s;
  // On a shrunk image one local pixel covers 1/s remote ones, and plain division would never reach
  // the last of them. At scale 0.25 in a view of 500, x 499 gives 1996, and adding 3 reaches 1999,
  // the last column of a 2000 wide screen.
  if (s > 0 && s < 1) {
    if (w - x < 3) px += 1 / s - 1;
    if (hgt - y < 3) py += 1 / s - 1;
  }
  QPointF point(px + rect->left(), py + rect->top());
  if (options.onExit) point = setNearestEdge(*rect, point);
  return getPointInRemoteRect(true, input_.peerPlatform(), kind, type, *rect, point,
                              options.buttons);
}

// Moves one coordinate, the one whose edge is strictly nearest. In a 1920 by 1080 rectangle at the
// origin, (10, 500) becomes (0, 500), while (5, 5) is a tie and stays. A point outside has a
// negative distance, so that edge wins.
QPointF InputPointer::setNearestEdge(const QRectF& rect, QPointF point) {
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

std::optional<QPointF> InputPointer::getPointInRemoteRect(
    bool isDesktop, const std::optional<QString>& peerPlatform, PointerKind kind,
    PointerEventType type, const QRectF& rect, QPointF point, int buttons) {
  const bool windows = peerPlatform == QStringLiteral("Windows");
  const double minX = rect.left(), minY = rect.top();
  // A Windows peer accepts the right and bottom bounds themselves; for other peers the last valid
  // position is one less.
  const double maxX = windows ? rect.right() : rect.right() - 1;
  const double maxY = windows ? rect.bottom() : rect.bottom() - 1;
  double x = point.x(), y = point.y();
  // Near misses of up to 5 are pulled onto the edge. With a maxX of 1919, x 1924 becomes 1919 and
  // 1925 stays outside.
  if (x >= minX - 5 && x < minX) x = minX;
  if (x > maxX && x <= maxX + 5) x = maxX;
  if (y >= minY - 5 && y < minY) y = minY;
  if (y > maxY && y <= maxY + 5) y = maxY;
  const bool xIn = minX <= x && x <= maxX;
  const bool yIn = minY <= y && y <= maxY;
  if (isDesktop) {
    if (kind == PointerKind::mouse && !(xIn && yIn)) {
      // A left button release outside the screen still goes through, unclamped, so that a drag
      // ending there does not leave the button held on the peer.
      if (buttons == 1 && type == PointerEventType::up) return QPointF(x, y);
      return std::nullopt;
    }
    return QPointF(x, y);
  }
  // For a peer that is not a desktop, being outside on one axis is tolerated and clamped; outside
  // on both gives none.
  if (!xIn && !yIn) return std::nullopt;
  return QPointF(std::clamp(x, minX, maxX), std::clamp(y, minY, maxY));
}

Task<std::optional<QRectF>> InputPointer::fillRemoteCoordsAndGetCurFrame(
    bridge::WindowContext& window, std::vector<RemoteWindowCoords>& list) {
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
  // Without this window's frame no offset can be worked out, so the list is left untouched.
  if (!frame) {
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("Failed to get frame of window %1, it may be hidden").arg(id);
    co_return std::nullopt;
  }
  for (const QString& text : texts) {
    // Caught per entry, so one unreadable text costs that window and not the rest.
    try {
      RemoteWindowCoords coords = RemoteWindowCoords::fromJson(text.toStdString());
      // Both corners are in the same space, so the difference is the other window's place as seen
      // from this one: (900, 100) against (100, 50) gives (800, 50).
      coords.relativeOffset = coords.windowRect.topLeft() - frame->topLeft();
      list.push_back(std::move(coords));
    } catch (const std::exception& error) {
      qCWarning(bridge::lcBridge).noquote()
          << QStringLiteral("Failed to read the coordinates of a remote window: ") +
                 QString::fromUtf8(error.what());
    }
  }
  co_return frame;
}

// Bounds are inclusive and the first match wins where windows overlap. The result points into the
// list, so it must not be kept once the list changes.
const RemoteWindowCoords* InputPointer::findRemoteCoords(
    const std::vector<RemoteWindowCoords>& list, double x, double y) {
  for (const RemoteWindowCoords& coords : list) {
    const double left = coords.relativeOffset.x(), top = coords.relativeOffset.y();
    if (left <= x && x <= left + coords.windowRect.width() && top <= y &&
        y <= top + coords.windowRect.height()) {
      return &coords;
    }
  }
  return nullptr;
}

void InputPointer::enterOrLeave(bool enter) {
  // Makes the first press after entering send a move ahead of itself.
  pointerMovedSinceEnter_ = false;
  pointerInImage_ = enter;
}

std::optional<std::string> InputPointer::tryMoveEdgeOnExit(QPointF position) {
  return handleMouse(0, PointerEventType::move, position, MouseOptions{.onExit = true});
}

// Repeating the last position is a jump of 0, so this call cannot regain local control by itself
// and sends nothing while the peer holds it.
std::optional<std::string> InputPointer::refreshMousePos() {
  return handleMouse(0, PointerEventType::move, lastLocalPointerPos_,
                     MouseOptions{.moveCanvas = true, .edgeScroll = input_.useEdgeScroll()});
}

void InputPointer::setLastPointerPos(QPointF windowPosition) {
  if (finite(windowPosition)) lastLocalPointerPos_ = windowPosition;
}

}  // namespace tellmora::models
