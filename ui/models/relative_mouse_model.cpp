/*
 * Turns pointer input over a session's image into relative moves for the peer. Turning on first
 * claims the host's native capture, then sets the enabled flag and sends a marker. Native deltas
 * are sent as they come; without the claim, positions become deltas, are batched for 16 ms, and
 * the cursor is put back to the centre near an edge. The claim is kept in state shared by the
 * window's models, so one session doesn't take it from another. Turning off, failures and dispose
 * release it, tell the peer and clear the tracking state.
 */
#include "models/relative_mouse_model.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/host_channel.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/helpers.h"
#include "common/translate.h"
#include "json/writer.h"
#include "models/canvas_model.h"
#include "models/input_detail.h"
#include "models/input_model.h"
#include "models/session_hooks.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace tellmora::models {

using bridge::Task;

namespace {

using input_detail::textObject;

std::string moveText(int dx, int dy) {
  return textObject(
      {{"type", "move_relative"}, {"x", std::to_string(dx)}, {"y", std::to_string(dy)}});
}

// The mask has to name a single button: 1 gives "left", but 3, left and right together, gives null
// and the caller sends nothing.
const char* buttonName(int mask) {
  switch (mask) {
    case 1:
      return "left";
    case 2:
      return "right";
    case 4:
      return "wheel";
    case 8:
      return "back";
    case 16:
      return "forward";
    default:
      return nullptr;
  }
}

void log(const QString& text) { qCWarning(bridge::lcBridge).noquote() << text; }

QString errorText(std::exception_ptr error) { return bridge::describe_error(error); }

// The off marker and the host's release, held by neither the model nor its
// window: both may go while this runs.
Task<void> sendOffMarker(bridge::WindowContext& window, QUuid sessionId, std::string text) {
  try {
    Task<void> call = window.bind().sessionSendMouse(sessionId, QString::fromStdString(text));
    co_await std::move(call);
  } catch (...) {
    log(QStringLiteral("[RelMouse] Error sending mouse message: ") +
        errorText(std::current_exception()));
  }
}

// Lets a send whose outcome doesn't matter be spawned as a Task<void>.
Task<void> dropResult(Task<bool> sent) { co_await std::move(sent); }

}  // namespace

// A tenth of the shorter side, kept within 20 to 100: 800x600 gives 60, 100x100 gives 20 and
// 1920x1080 gives 100.
double relativeEdgeThreshold(QSizeF size) {
  return std::clamp(std::min(size.width(), size.height()) * 0.1, 20.0, 100.0);
}

RelativeMouseModel::RelativeMouseModel(bridge::WindowContext& window,
                                       Observable<bool>& enabledState, QUuid id,
                                       Accessors accessors)
    : enabled(enabledState), sessionId(id), window_(window), accessors_(std::move(accessors)) {}

// The window's holder is a QPointer: it lets go by itself.
RelativeMouseModel::~RelativeMouseModel() = default;

// One state for the window, shared by its models: the host channel and the model that holds native
// mode.
RelativeMouseWindowState& RelativeMouseModel::windowState() const {
  return window_.slot<RelativeMouseWindowState>();
}

bool RelativeMouseModel::holdsNativeMode() const { return windowState().nativeActiveModel == this; }

// A peer whose version or platform can't be read is handled as an empty text, and an empty version
// means unsupported.
bool RelativeMouseModel::isSupported() const {
  const QString version = accessors_.peerVersion ? accessors_.peerVersion() : QString();
  const QString platform = accessors_.peerPlatform ? accessors_.peerPlatform() : QString();
  return platform != QLatin1String("Linux") && !version.isEmpty() &&
         common::versionCmp(window_, version, QStringLiteral("1.4.5")) >= 0;
}

void RelativeMouseModel::toast(const char* key) {
  sessionHooks(window_).callShowToast(common::translate(window_, QString::fromLatin1(key)));
}

// ---- on and off ----------------------------------------------------------------------------

bool RelativeMouseModel::setRelativeMouseMode(bool on) {
  if (!on) {
    // modify runs here, while the accessors exist. The task gets only the finished text and so
    // doesn't depend on this model.
    bridge::spawn(sendOffMarker(window_, sessionId,
                                accessors_.modify(textObject({{"relative_mouse_mode", "0"}}))),
                  "relative mode off");
    bridge::spawn(disableNativeRelativeMouseMode(), "relative mode release");
    enabled.set(false);
    resetState();
    if (onDisabled) onDisabled();
    return true;
  }
  // Refused without a toast, unlike the two cases below.
  if (!accessors_.keyboardPerm() || accessors_.isViewCamera()) return false;
  if (!imageWidgetSize) {
    toast("rel-mouse-not-ready-tip");
    return false;
  }
  if (!isSupported()) {
    toast("rel-mouse-not-supported-peer-tip");
    return false;
  }
  // True means the turn-on has begun, not that the mode is on: enabled is set only once the host
  // has agreed. The new generation makes an earlier turn-on that is still waiting give way to this
  // one.
  bridge::spawn(enableAndComplete(++enableGeneration), "relative mode on");
  return true;
}

Task<void> RelativeMouseModel::enableAndComplete(int generation) {
  Task<bool> native = bridge::alive(this, enableNativeRelativeMouseMode());
  const bool held = co_await std::move(native);
  // If the host refuses or a newer turn-on has begun, enabled stays untouched and no marker is
  // sent.
  if (held && generation == enableGeneration) completeEnableRelativeMouseMode();
}

void RelativeMouseModel::initHostChannel() {
  RelativeMouseWindowState& state = windowState();
  state.hostChannelInitialised = true;
  state.hostChannel = &window_.hostChannel();
  // The handler captures the window's state, not a model, so it is set once and serves whichever
  // model holds the mode at the time. With no holder the deltas are dropped.
  state.hostChannel->setMouseDeltaHandler([&state](int dx, int dy) {
    if (RelativeMouseModel* holder = state.nativeActiveModel.data())
      holder->onNativeMouseDelta(dx, dy);
  });
}

Task<bool> RelativeMouseModel::enableNativeRelativeMouseMode() {
  RelativeMouseWindowState& state = windowState();
  if (!state.hostChannel) initHostChannel();
  // Only another model's claim blocks; a model that already holds the mode may ask again.
  if (state.nativeActiveModel && state.nativeActiveModel != this) {
    log(QStringLiteral("[RelMouse] Another model already has native relative mouse mode active"));
    co_return false;
  }
  bool held = false;
  try {
    Task<bool> call = bridge::alive(this, state.hostChannel->enableNativeRelativeMouseMode());
    held = co_await std::move(call);
  } catch (...) {
    log(QStringLiteral("[RelMouse] Failed to enable native relative mouse mode: ") +
        errorText(std::current_exception()));
    co_return false;
  }
  if (!held) co_return false;
  // The claim is recorded only after the host agreed, so a refusal or an error leaves nothing to
  // give back.
  state.nativeActiveModel = this;
  co_return true;
}

Task<void> RelativeMouseModel::disableNativeRelativeMouseMode() {
  RelativeMouseWindowState& state = windowState();
  // Only the holder may release; otherwise the cleanup of one session would end the capture of
  // another. After the wait below no member is used.
  if (!state.hostChannel || state.nativeActiveModel != this) co_return;
  // Given back before the host answers: a turn-on of another session may follow at once.
  state.nativeActiveModel.clear();
  try {
    Task<bool> call = state.hostChannel->disableNativeRelativeMouseMode();
    co_await std::move(call);
  } catch (...) {
    log(QStringLiteral("[RelMouse] Failed to disable native relative mouse mode: ") +
        errorText(std::current_exception()));
  }
}

void RelativeMouseModel::completeEnableRelativeMouseMode() {
  // Set before the marker goes out, and a marker that can't be sent is logged without switching
  // the mode off again.
  enabled.set(true);
  toast("rel-mouse-exit-{Cmd+G}-tip");
  bridge::spawn(sendEnableMarker(), "enable marker");
}

Task<void> RelativeMouseModel::sendEnableMarker() {
  // The marker is a relative move by 0, 0, so it carries the mode flag without moving the peer's
  // pointer.
  Task<bool> sent = sendMouseMessageToSession(
      textObject({{"relative_mouse_mode", "1"}, {"type", "move_relative"}, {"x", "0"}, {"y", "0"}}),
      false, false);
  const bool ok = co_await std::move(sent);
  if (!ok) log(QStringLiteral("[RelMouse] Failed to send enable marker: not sent"));
}

// The part shared by disableWithCleanup() and dispose(). It leaves enabled and onDisabled to them.
void RelativeMouseModel::performCleanupCore() {
  bridge::spawn(sendOffMarker(window_, sessionId,
                              accessors_.modify(textObject({{"relative_mouse_mode", "0"}}))),
                "relative mode off");
  bridge::spawn(disableNativeRelativeMouseMode(), "relative mode release");
  resetState();
}

void RelativeMouseModel::disableWithCleanup() {
  performCleanupCore();
  enabled.set(false);
  if (onDisabled) onDisabled();
}

void RelativeMouseModel::dispose() {
  if (disposed) return;
  // Set before the cleanup, so a second call returns at once and onDisabled runs once from here.
  disposed = true;
  performCleanupCore();
  imageWidgetSize.reset();
  enabled.set(false);
  if (onDisabled) onDisabled();
  onDisabled = nullptr;
}

void RelativeMouseModel::resetState() {
  // Movement still waiting for the timer is sent now and not lost. The timer is cancelled first
  // and the sums are zeroed as they are read, so no delta goes out twice.
  if (flushWaiting_ || pendingDx != 0 || pendingDy != 0) {
    flushTimer_.cancel();
    flushWaiting_ = false;
    if (pendingDx != 0 || pendingDy != 0) {
      const std::string text = moveText(std::exchange(pendingDx, 0), std::exchange(pendingDy, 0));
      // The last false keeps a failed send from calling disableWithCleanup(), which would lead
      // back into this method.
      bridge::spawn(dropResult(sendMouseMessageToSession(text, false, false)), "relative move");
    }
  }
  // Dropping the last position makes the next move a new starting point; otherwise the distance
  // covered while the mode was off would be sent as one jump.
  accumulator.reset();
  lockCenterLocal.reset();
  lockCenterScreen.reset();
  regionTopLeftGlobal.reset();
  lastPosition.reset();
  skipNextMove = false;
  if (accessors_.setPointerInImage) accessors_.setPointerInImage(false);
}

// ---- sending -----------------------------------------------------------------------------

Task<bool> RelativeMouseModel::sendMouseMessageToSession(std::string text, bool bypassKeyboardPerm,
                                                         bool disableRelativeOnError) {
  // Missing permission and camera view return false without touching the mode; only an error while
  // sending can end it.
  if (!bypassKeyboardPerm && !accessors_.keyboardPerm()) co_return false;
  if (accessors_.isViewCamera()) co_return false;
  const QString message = QString::fromStdString(accessors_.modify(std::move(text)));
  try {
    Task<void> call = bridge::alive(this, window_.bind().sessionSendMouse(sessionId, message));
    co_await std::move(call);
    co_return true;
  } catch (...) {
    log(QStringLiteral("[RelMouse] Error sending mouse message: ") +
        errorText(std::current_exception()));
  }
  // The mode may have been switched off during the wait, so enabled is read again.
  if (disableRelativeOnError && enabled()) disableWithCleanup();
  co_return false;
}

void RelativeMouseModel::onNativeMouseDelta(int dx, int dy) {
  if (!enabled()) return;
  // Sent at once, without the accumulator or the 16 ms batch, because the host reports whole
  // steps.
  bridge::spawn(dropResult(sendMouseMessageToSession(moveText(dx, dy))), "relative move");
}

bool RelativeMouseModel::handleKeyEvent(const KeyEventRec& event, bool, bool commandDown, bool) {
  if (!accessors_.keyboardPerm() || accessors_.isViewCamera() || !enabled()) return false;
  // The exit shortcut named in the toast: G pressed with command held. The release of the key and
  // other keys return false.
  if (event.type != KeyEventType::down || event.key != Qt::Key_G || !commandDown) return false;
  setRelativeMouseMode(false);
  return true;
}

// ---- the pointer over the image ----------------------------------------------------------

void RelativeMouseModel::onEnterOrLeaveImage(bool entered) {
  if (!enabled()) return;
  if (accessors_.setPointerInImage) accessors_.setPointerInImage(entered);
  // Under native mode the cursor needs no centring, since movement doesn't come from its position.
  if (!holdsNativeMode() && entered) bridge::spawn(updateCenterThenRecenter(), "relative centre");
}

void RelativeMouseModel::updateImageWidgetSize(QSizeF size) {
  imageWidgetSize = size;
  // 800x600 gives (400, 300).
  if (enabled()) lockCenterLocal = QPointF(size.width() / 2, size.height() / 2);
}

void RelativeMouseModel::updatePointerRegionTopLeftGlobal(const PointerEventRec& event) {
  // The difference is the region's corner wherever the pointer is: position (250, 180) with local
  // (50, 30) gives (200, 150).
  regionTopLeftGlobal = event.position - event.localPosition;
}

void RelativeMouseModel::onWindowBlur() {
  if (enabled() && accessors_.setPointerInImage) accessors_.setPointerInImage(false);
}

void RelativeMouseModel::onWindowFocus() {
  if (!enabled()) return;
  if (holdsNativeMode()) {
    // The pointer counts as outside until it enters the image again, even though the window has
    // the focus.
    accessors_.setPointerInImage(false);
  } else if (!imageWidgetSize) {
    // Without an image size no centre can be worked out, so the mode ends.
    disableWithCleanup();
  } else {
    accessors_.setPointerInImage(false);
    bridge::spawn(updatePointerLockCenter(), "relative centre");
  }
}

bool RelativeMouseModel::handleRelativeMouseMove(QPointF position) {
  if (!enabled()) return false;
  // Swallowed: the host's deltas already carry this movement, and sending it here too would count
  // it twice.
  if (holdsNativeMode()) return true;
  ensurePointerLockEngaged();
  // This move includes the jump recenterMouse() made. It serves only as the new starting point, or
  // the jump would be sent as movement.
  if (skipNextMove) {
    skipNextMove = false;
    lastPosition = position;
    return true;
  }
  const std::optional<QPointF> previous = lastPosition;
  lastPosition = position;
  // The first position after a reset has nothing to be compared with. Later, (100, 100) followed
  // by (104, 98) gives a delta of (4, -2).
  if (!previous) return true;
  const QPointF delta = position - *previous;
  if (delta.x() != 0 || delta.y() != 0) sendRelativeMouseMove(delta.x(), delta.y());
  return true;
}

void RelativeMouseModel::sendRelativeMouseMove(double dx, double dy) {
  const auto step = accumulator.add(dx, dy);
  if (!step) return;
  // Steps that arrive during the wait are summed: (3, 0) and (2, -1) go out as one move of (5,
  // -1).
  pendingDx += step->dx;
  pendingDy += step->dy;
  if (flushWaiting_) return;
  flushWaiting_ = true;
  flushTimer_ = window_.clock().singleShot(16, this, [this] { flushPendingDelta(); });
}

void RelativeMouseModel::flushPendingDelta() {
  flushWaiting_ = false;
  // Opposite steps can cancel out, as (3, 0) and (-3, 0) do, and then nothing is sent.
  if (pendingDx == 0 && pendingDy == 0) return;
  bridge::spawn(sendMoveAndRecenter(std::exchange(pendingDx, 0), std::exchange(pendingDy, 0)),
                "relative move");
}

Task<void> RelativeMouseModel::sendMoveAndRecenter(int dx, int dy) {
  Task<bool> sent = bridge::alive(this, sendMouseMessageToSession(moveText(dx, dy)));
  const bool ok = co_await std::move(sent);
  // Recentring waits for the send and is left out when it failed.
  if (ok) recenterIfNearEdge();
}

void RelativeMouseModel::recenterIfNearEdge() {
  if (!lastPosition || !imageWidgetSize) return;
  const double t = relativeEdgeThreshold(*imageWidgetSize);
  const QPointF p = *lastPosition;
  // For 800x600 the threshold is 60: x below 60 or above 740 recentres, as does y below 60 or
  // above 540.
  if (p.x() < t || p.x() > imageWidgetSize->width() - t || p.y() < t ||
      p.y() > imageWidgetSize->height() - t) {
    bridge::spawn(recenterMouse(), "relative recentre");
  }
}

void RelativeMouseModel::ensurePointerLockEngaged() {
  if (accessors_.setPointerInImage) accessors_.setPointerInImage(true);
  // Either centre may be missing after a reset, and recenterMouse() does nothing without the
  // screen one.
  if (!lockCenterLocal || !lockCenterScreen)
    bridge::spawn(updateCenterThenRecenter(), "relative centre");
}

Task<void> RelativeMouseModel::updateCenterThenRecenter() {
  try {
    // The order matters: the first step works out the target the second moves to. If the first
    // ends the mode, the second finds enabled off and returns.
    Task<void> centre = bridge::alive(this, updatePointerLockCenter());
    co_await std::move(centre);
    Task<void> recentre = bridge::alive(this, recenterMouse());
    co_await std::move(recentre);
  } catch (...) {
    log(QStringLiteral("[RelMouse] updatePointerLockCenter failed: ") +
        errorText(std::current_exception()));
    disableWithCleanup();
  }
}

Task<void> RelativeMouseModel::updatePointerLockCenter() {
  const auto disable = [this] {
    if (enabled()) disableWithCleanup();
  };
  const std::optional<int> id = window_.windowId();
  if (!id) {
    disable();
    co_return;
  }
  std::optional<QRectF> frame;
  try {
    if (bridge::WindowCalls* calls = window_.windowCalls()) {
      Task<std::optional<QRectF>> read = bridge::alive(this, calls->frame(*id));
      frame = co_await std::move(read);
    }
  } catch (...) {
    // A failed read is handled like a missing frame, just below.
    frame.reset();
  }
  // While enabled, an unusable frame ends the mode. Otherwise only the centres are dropped, so no
  // stale target remains.
  if (!frame || frame->width() <= 0 || frame->height() <= 0 || !imageWidgetSize) {
    if (enabled()) {
      disableWithCleanup();
    } else {
      lockCenterLocal.reset();
      lockCenterScreen.reset();
    }
    co_return;
  }
  lockCenterLocal = QPointF(imageWidgetSize->width() / 2, imageWidgetSize->height() / 2);
  CanvasView* view = accessors_.view ? accessors_.view() : nullptr;
  if (!view) {
    log(QStringLiteral("[RelMouse] No view available for coordinate calculation"));
    disable();
    co_return;
  }
  const double ratio = view->devicePixelRatio();
  if (regionTopLeftGlobal && ratio > 0) {
    // With the frame at (100, 50) sized 800x630, a view 600 high, the region at (0, 0) and a local
    // centre of (400, 300), the screen centre is (500, 380), of which 30 is the title bar.
    const QPointF c = *regionTopLeftGlobal + *lockCenterLocal;
    // The frame's height beyond the view's is the title bar above it.
    lockCenterScreen =
        QPointF(frame->left() + c.x(),
                frame->top() + (frame->height() - view->logicalSize().height()) + c.y());
  } else {
    // Used until a pointer event has told where the region lies, or when the ratio isn't positive.
    lockCenterScreen = frame->center();
  }
}

Task<void> RelativeMouseModel::recenterMouse() {
  // One run at a time: several moves near an edge may ask while an earlier run is still waiting to
  // retry.
  if (recentering) co_return;
  recentering = true;
  const bridge::AtExit idle(this, [this] { recentering = false; });
  const auto inPlay = [this] {
    return enabled() && accessors_.getPointerInImage && accessors_.getPointerInImage() &&
           lockCenterScreen;
  };
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Checked before each attempt, because during the wait the mode may end or the pointer may
    // leave the image, and the cursor must then be left alone.
    if (!inPlay()) co_return;
    bool moved = false;
    try {
      moved = window_.bind().mainSetCursorPosition(static_cast<int>(lockCenterScreen->x()),
                                                   static_cast<int>(lockCenterScreen->y()));
    } catch (...) {
      log(QStringLiteral("[RelMouse] Unexpected error in _recenterMouse: ") +
          errorText(std::current_exception()));
      moved = false;
    }
    if (moved) {
      // Tells handleRelativeMouseMove() not to send the jump to the centre as movement.
      skipNextMove = true;
      co_return;
    }
    // Three attempts with two waits of 100 ms between them; after the last one there is no point
    // in waiting.
    if (attempt < 2) {
      Task<void> wait = bridge::alive(this, window_.clock().delay(100));
      co_await std::move(wait);
    }
  }
  // A cursor that can't be put back would stop at the screen's edge and movement would run dry, so
  // the mode is given up and the user is told.
  disableWithCleanup();
  toast("rel-mouse-lock-failed-tip");
}

Task<void> RelativeMouseModel::sendRelativeMouseButton(int buttons, PointerEventType type) {
  if (!enabled()) co_return;
  ensurePointerLockEngaged();
  const char* coreType =
      type == PointerEventType::down ? "down" : (type == PointerEventType::up ? "up" : nullptr);
  const char* name = buttonName(buttons);
  // Events other than down and up, and masks that don't name one button, are not sent.
  if (!coreType || !name) co_return;
  Task<bool> sent = sendMouseMessageToSession(textObject({{"type", coreType}, {"buttons", name}}));
  co_await std::move(sent);
}

}  // namespace tellmora::models
