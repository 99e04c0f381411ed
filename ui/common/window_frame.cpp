/*
 * Remembers where windows stood and puts them back. A frame travels as a small JSON object, kept
 * in the local options and, for remote-desktop and camera windows, in the options of each
 * connected peer too. saveWindowPosition reads the live frame, compares it with the last one held
 * in WindowFrameState and has _saveWindowPositionActual write it, at once or after a delay;
 * restoreWindowPosition loads it, checks it against the screens and moves the window. Much of this
 * runs as coroutines that hold a QPointer to the WindowFrameState and test it after a wait,
 * because the window may have gone meanwhile.
 */
#include "common/window_frame.h"

#include "bridge/core_errors.h"
#include "bridge/host_channel.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/connect.h"
#include "common/shell_log.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "models/state_model.h"
#include "platform/window_manager.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

namespace tellmora {

namespace {

// The largest stored width or height that is still believed; beyond it
// _adjustRestoreMainWindowSize takes the default for that side.
constexpr double kMaxWindowSide = 6480;
// How much of a restored window must stay on some screen, each way.
constexpr double kMinVisible = 10;
// The desktop assumed when the platform lists no screen.
constexpr double kFallbackDesktopSide = 3840;

// Reads one member of the stored frame; false with `error` set on a wrong type.
bool readReal(const zel::json::Value& value, std::optional<double>& out, std::string& error) {
  // Null means "not set": `out` stays empty and the read succeeds. Unlike number() below, this has
  // no fallback for integers.
  if (value.is_null()) return true;
  if (!value.is_real()) {
    error = zel::json::invalid_type(zel::json::describe(value), "f64");
    return false;
  }
  out = value.as_real();
  return true;
}

bool readFlag(const zel::json::Value& value, std::optional<bool>& out, std::string& error) {
  if (value.is_null()) return true;
  if (!value.is_bool()) {
    error = zel::json::invalid_type(zel::json::describe(value), "a boolean");
    return false;
  }
  out = value.as_bool();
  return true;
}

// Reads a stored frame strictly in its values but loosely in its members: unknown keys are skipped
// and missing ones stay unset, while a repeated key or a wrong type rejects the whole frame. So
// {"width": 1280.0, "other": 1} gives a frame with just a width.
std::optional<LastWindowPosition> readFrame(const std::string& text, std::string& error) {
  const auto root = zel::json::parse(text, &error);
  if (!root) return std::nullopt;
  if (!root->is_object()) {
    error = zel::json::invalid_type(zel::json::describe(*root), "struct LastWindowPosition");
    return std::nullopt;
  }
  LastWindowPosition frame;
  std::array<bool, 6> seen{};
  for (const auto& member : root->as_object()) {
    // A key's place in this list picks both its slot in `seen` and its case in the switch, so the
    // three have to change together.
    static constexpr std::array<std::string_view, 6> kKeys{
        "width", "height", "offsetWidth", "offsetHeight", "isMaximized", "isFullscreen"};
    std::size_t index = 0;
    while (index < kKeys.size() && kKeys[index] != member.key) ++index;
    if (index == kKeys.size()) continue;
    if (seen[index]) {
      error = zel::json::duplicate_field(member.key);
      return std::nullopt;
    }
    seen[index] = true;
    bool ok = true;
    switch (index) {
      case 0:
        ok = readReal(member.value, frame.width, error);
        break;
      case 1:
        ok = readReal(member.value, frame.height, error);
        break;
      case 2:
        ok = readReal(member.value, frame.offsetWidth, error);
        break;
      case 3:
        ok = readReal(member.value, frame.offsetHeight, error);
        break;
      case 4:
        ok = readFlag(member.value, frame.isMaximized, error);
        break;
      // Only index 5, "isFullscreen", gets here, as unknown keys were skipped above.
      default:
        ok = readFlag(member.value, frame.isFullscreen, error);
        break;
    }
    if (!ok) return std::nullopt;
  }
  return frame;
}

void writeReal(zel::json::Writer& out, std::string_view key, const std::optional<double>& value) {
  out.key(key);
  // An unset value is written as null, which readReal takes back as unset, so a frame survives the
  // round trip.
  out.value(value ? zel::json::Value::real(*value) : zel::json::Value::null());
}

void writeFlag(zel::json::Writer& out, std::string_view key, const std::optional<bool>& value) {
  out.key(key);
  if (value) {
    out.boolean(*value);
  } else {
    out.null();
  }
}

// Numbers and flags in the log as the product prints them: 1280.0, null.
QString logNumber(const std::optional<double>& value) {
  if (!value) return QStringLiteral("null");
  std::string text;
  // Goes through the JSON writer so that the log shows a number just as the stored frame has it.
  zel::json::Writer(text).value(zel::json::Value::real(*value));
  return QString::fromStdString(text);
}

QString logFlag(const std::optional<bool>& value) {
  if (!value) return QStringLiteral("null");
  return *value ? QStringLiteral("true") : QStringLiteral("false");
}

// The window types whose frame is stored per peer as well as per type; both saving and restoring
// branch on this.
bool hasPeerFrames(WindowType type) {
  return type == WindowType::RemoteDesktop || type == WindowType::ViewCamera;
}

constexpr char kRestoreDisabledEnv[] = "DISABLE_QUORVEX_RESTORE_WINDOW_POSITION";

// Takes a real or an integer. A null pointer gives nothing, so the result of find() can be passed
// straight in and a missing member fails like one of the wrong type.
std::optional<double> number(const zel::json::Value* value) {
  if (!value) return std::nullopt;
  if (value->is_real()) return value->as_real();
  if (const auto n = value->integer_as<std::int64_t>()) return static_cast<double>(*n);
  return std::nullopt;
}

}  // namespace

std::optional<LastWindowPosition> LastWindowPosition::loadFromString(const QString& text) {
  // Empty text simply means nothing was saved and stays out of the log; text that fails to parse
  // is logged. The caller gets nothing in both cases.
  if (text.isEmpty()) return std::nullopt;
  std::string error;
  auto frame = readFrame(text.toStdString(), error);
  if (!frame) {
    qCWarning(lcShell).noquote() << QStringLiteral("Failed to load LastWindowPosition \"%1\" %2")
                                        .arg(text, QString::fromStdString(error));
  }
  return frame;
}

QString LastWindowPosition::toString() const {
  std::string text;
  zel::json::Writer out(text);
  out.begin_object();
  writeReal(out, "width", width);
  writeReal(out, "height", height);
  writeReal(out, "offsetWidth", offsetWidth);
  writeReal(out, "offsetHeight", offsetHeight);
  writeFlag(out, "isMaximized", isMaximized);
  writeFlag(out, "isFullscreen", isFullscreen);
  out.end_object();
  return QString::fromStdString(text);
}

// Judges each side on its own, bounds included: a stored 7000 x 700 becomes the default width with
// height 700. A NaN fails both comparisons and so falls back as well.
QSizeF _adjustRestoreMainWindowSize(std::optional<double> width, std::optional<double> height) {
  const auto inRange = [](double side) { return side >= 1 && side <= kMaxWindowSide; };
  const double w = width && inRange(*width) ? *width : kDefaultWindowWidth;
  const double h = height && inRange(*height) ? *height : kDefaultWindowHeight;
  return {w, h};
}

// Returns the stored offset unchanged, or nothing when too little of the window would show;
// restoring then centres it. At least 10 units each way must lie on a single screen: on a screen
// starting at 0, a window 800 wide at left -790 shows 10 and is kept, at -795 it shows 5 and is
// not.
std::optional<QPointF> _adjustRestoreMainWindowOffset(std::optional<double> left,
                                                      std::optional<double> top, const QSizeF& size,
                                                      const QList<QRectF>& visibleFrames) {
  if (!left || !top) return std::nullopt;
  const double l = *left;
  const double t = *top;
  // With no screen listed, a desktop of 3840 x 3840 is assumed. The left edge may be negative as
  // long as 10 units stay visible, the top may not: a window 800 wide passes from left -790 to
  // 3830.
  if (visibleFrames.isEmpty()) {
    if (l + kMinVisible > kFallbackDesktopSide || t + kMinVisible > kFallbackDesktopSide ||
        l + size.width() - kMinVisible < 0 || t < 0) {
      return std::nullopt;
    }
    return QPointF(l, t);
  }
  const QRectF window(l, t, size.width(), size.height());
  for (const QRectF& screen : visibleFrames) {
    const QRectF common = window.intersected(screen);
    if (common.width() >= kMinVisible && common.height() >= kMinVisible) return QPointF(l, t);
  }
  return std::nullopt;
}

// Fits a frame whole onto one screen and then cascades it. It picks the screen, shrinks and moves
// the frame to fit, and steps it down and right by `shift`, starting over at the fitted place when
// the steps would run past an edge. Without screens it only shifts.
QRectF keepNewWindowOnScreen(const QRectF& frame, double shift,
                             const QList<QRectF>& visibleFrames) {
  if (visibleFrames.isEmpty()) return frame.translated(shift, shift);
  QRectF screen = visibleFrames.front();
  // Below any real area, so the first screen is chosen even if the frame touches none. On equal
  // overlap the earlier screen stays.
  double most = -1;
  for (const QRectF& candidate : visibleFrames) {
    const QRectF common = frame.intersected(candidate);
    const double area = common.isValid() ? common.width() * common.height() : 0;
    if (area > most) {
      most = area;
      screen = candidate;
    }
  }
  // The size is cut first because the clamp below needs it: a frame larger than the screen would
  // put the upper bound under the lower one, which std::clamp does not allow.
  const QSizeF size(std::min(frame.width(), screen.width()),
                    std::min(frame.height(), screen.height()));
  const QPointF base(std::clamp(frame.left(), screen.left(), screen.right() - size.width()),
                     std::clamp(frame.top(), screen.top(), screen.bottom() - size.height()));
  // The steps that fit between the base and the screen's right and bottom edges.
  const double room = std::min(screen.right() - (base.x() + size.width()),
                               screen.bottom() - (base.y() + size.height()));
  // The + 1 counts the unshifted place, which also keeps the divisor below at 1 when there is no
  // room. With room for 2.5 steps `fitting` is 3 (steps 0, 1 and 2), so a shift of 4 steps ends at
  // 4 % 3 = 1.
  const auto fitting = static_cast<long long>(std::floor(room / kNewWindowOffset)) + 1;
  // Works in whole steps: the shift is rounded to the nearest one, and a negative shift counts as
  // none.
  const auto steps = static_cast<long long>(std::llround(std::max(0.0, shift) / kNewWindowOffset));
  const double moved = static_cast<double>(steps % fitting) * kNewWindowOffset;
  return QRectF(base + QPointF(moved, moved), size);
}

// Needs all four edges; if one is missing or not a number, there is no rectangle at all. The
// values are edges, not a size: l 100, t 0, r 500, b 300 is 400 wide and 300 high.
std::optional<QRectF> parseParamScreenRect(const zel::json::Value& arguments) {
  if (!arguments.is_object()) return std::nullopt;
  const zel::json::Value* rect = arguments.find("screen_rect");
  if (!rect || !rect->is_object()) return std::nullopt;
  const auto l = number(rect->find("l"));
  const auto t = number(rect->find("t"));
  const auto r = number(rect->find("r"));
  const auto b = number(rect->find("b"));
  if (!l || !t || !r || !b) return std::nullopt;
  return QRectF(QPointF(*l, *t), QPointF(*r, *b));
}

// Writes the form parseParamScreenRect reads back. The caller must have an object open in `out`,
// since this adds a member to it.
void writeScreenRect(zel::json::Writer& out, const QRectF& rect) {
  out.key("screen_rect");
  out.begin_object();
  for (const auto& [key, value] : {std::pair{"l", rect.left()}, std::pair{"t", rect.top()},
                                   std::pair{"r", rect.right()}, std::pair{"b", rect.bottom()}}) {
    out.key(key);
    out.value(zel::json::Value::real(value));
  }
  out.end_object();
}

// Keeps the frames of incoming-only and outgoing-only builds apart from those of the full one.
// Incoming-only is asked first and wins if both hold.
QString windowFramePrefix(bridge::WindowContext& ctx) {
  auto& core = ctx.bind();
  if (core.isIncomingOnly()) return QStringLiteral("wm_incoming_");
  if (core.isOutgoingOnly()) return QStringLiteral("wm_outgoing_");
  return QStringLiteral("wm_");
}

// The same key serves the local options and the peers' options. Changing its form makes frames
// saved earlier unreachable.
QString windowFrameKey(bridge::WindowContext& ctx, WindowType type) {
  return windowFramePrefix(ctx) + windowTypeName(type);
}

void WindowFrameState::debounceSave(Saved& entry, std::function<void()> save) {
  // The handle stays in the entry so that saveWindowPosition can see that a write is waiting and a
  // flush can cancel it.
  entry.pending = ctx_.clock().singleShot(kSaveDelayMs, this, std::move(save));
}

void WindowFrameState::later(std::function<void()> fn) {
  // Handles of timers that are done are dropped before a new one is added, so the list does not
  // grow with every call.
  std::erase_if(later_, [](const bridge::TimerHandle& handle) { return !handle.isActive(); });
  later_.push_back(ctx_.clock().singleShot(kStateDelayMs, this, std::move(fn)));
}

QList<QRectF> WindowFrameState::visibleFrames() const {
  // `screens`, when set, replaces the platform's list. Otherwise the available geometry is used,
  // which leaves out task bars and docks, so a window is not restored beneath one.
  if (screens) return screens();
  QList<QRectF> frames;
  for (const QScreen* screen : QGuiApplication::screens())
    frames << QRectF(screen->availableGeometry());
  return frames;
}

WindowFrameState& windowFrameState(bridge::WindowContext& ctx) {
  return ctx.slot<WindowFrameState>();
}

QSizeF getIncomingOnlyHomeSize() {
  // The incoming-only home page is 280 x 300; the frame adds its border and title.
  return {280 + 2, 300 + 38};
}

QSizeF getIncomingOnlyHomeSize(bridge::WindowContext& ctx) {
  // The stored size is that of the page alone; the same 2 and 38 as above are added for border and
  // title.
  const QSizeF stored = windowFrameState(ctx).incomingOnlyHomeSize;
  return {stored.width() + 2, stored.height() + 38};
}

QString getWindowName(bridge::WindowContext& ctx, std::optional<WindowType> overrideType) {
  const QString name = ctx.bind().mainGetAppNameSync();
  // The override wins over the window's own type. With neither, the type counts as Unknown and the
  // title is the bare application name, as for the main and terminal windows.
  switch (overrideType ? *overrideType : ctx.windowType().value_or(WindowType::Unknown)) {
    case WindowType::RemoteDesktop:
      return QStringLiteral("Remote Desktop - ") + name;
    case WindowType::FileTransfer:
      return QStringLiteral("File Transfer - ") + name;
    case WindowType::ViewCamera:
      return QStringLiteral("View Camera - ") + name;
    case WindowType::PortForward:
      return QStringLiteral("Port Forward - ") + name;
    case WindowType::Main:
    case WindowType::Terminal:
    case WindowType::Unknown:
      break;
  }
  return name;
}

QString getWindowNameWithId(bridge::WindowContext& ctx, const QString& peerId,
                            std::optional<WindowType> overrideType) {
  QString alias;
  // The alias is only decoration, so a failed read is logged and the title is made with an empty
  // alias.
  try {
    alias = ctx.bind().mainGetPeerOptionSync(peerId, QStringLiteral("alias"));
  } catch (const bridge::BridgeError& e) {
    qCWarning(lcShell).noquote()
        << QStringLiteral("Failed to read the alias of %1: %2").arg(peerId, e.text());
  }
  return getDesktopTabLabel(ctx, peerId, alias) + QStringLiteral(" - ") +
         getWindowName(ctx, overrideType);
}

namespace {

using bridge::Task;

// This window's full-screen state.
bool windowFullscreen(bridge::WindowContext& ctx) { return models::stateGlobal(ctx).fullscreen(); }

bool incomingOnly(bridge::WindowContext& ctx) { return ctx.bind().isIncomingOnly(); }

Task<bool> mainWindowIsMaximized(bridge::WindowContext& ctx) {
  // An incoming-only main window is never maximised.
  if (incomingOnly(ctx)) return bridge::readyTask(false);
  platform::WindowManager* wm = windowActions(ctx).windowManager;
  // Without a window manager the window counts as not maximised.
  return bridge::readyTask(wm && wm->isMaximized());
}

Task<std::optional<QRectF>> mainWindowFrame(bridge::WindowContext& ctx) {
  platform::WindowManager* wm = windowActions(ctx).windowManager;
  const auto frame = wm ? wm->frame() : std::nullopt;
  return bridge::readyTask(frame ? std::optional<QRectF>(QRectF(*frame)) : std::nullopt);
}

// Applies a frame to the main window in a fixed order: size, then position or centring, then
// maximising. Centring depends on the size, so it cannot come first.
Task<void> restoreMainWindow(bridge::WindowContext& ctx, std::optional<QPointF> position,
                             QSizeF size, bool maximized) {
  platform::WindowManager* wm = windowActions(ctx).windowManager;
  if (!wm) co_return;
  // Turns null if the window's state is destroyed during a wait; the checks after the waits then
  // stop the coroutine before it goes on with the window.
  const QPointer<WindowFrameState> alive(&windowFrameState(ctx));
  auto& core = ctx.bind();
  const bool incoming = core.isIncomingOnly();
  const bool outgoing = core.isOutgoingOnly();
  // A window about to be maximised needs no size, and an incoming-only one keeps the size it has.
  if (!maximized && !(incoming && !outgoing)) {
    Task<void> sized = wm->setSize(size.toSize());
    co_await std::move(sized);
    if (!alive) co_return;
  }
  if (position) {
    Task<void> placed = wm->setPosition(position->toPoint());
    co_await std::move(placed);
  } else {
    Task<void> centred = wm->setAlignment(platform::WindowAlignment::center);
    co_await std::move(centred);
  }
  // Only a build that is neither incoming-only nor outgoing-only gets its maximised state back.
  if (!alive || !maximized || incoming || outgoing) co_return;
  Task<void> maximised = wm->maximize();
  co_await std::move(maximised);
}

// Full screen on for a session window: this one's own state, another's by
// asking it.
void enterFullscreen(bridge::WindowContext& ctx, int windowId) {
  if (ctx.windowId() == windowId) {
    models::stateGlobal(ctx).setFullscreen(true);
    return;
  }
  auto* calls = ctx.windowCalls();
  if (!calls) return;
  auto asked = calls->call(windowId, QStringLiteral("set_fullscreen"), QStringLiteral("true"));
  (void)asked;
}

// The frames of the screens, read from each screen map's "frame".
QList<QRectF> readScreenList(const QString& text) {
  QList<QRectF> rects;
  std::string error;
  const auto list = zel::json::parse(text.toStdString(), &error);
  if (!list || !list->is_array()) {
    qCWarning(lcShell).noquote() << QStringLiteral("Failed to parse screenList: ") +
                                        (list ? QStringLiteral("not a list")
                                              : QString::fromStdString(error));
    return rects;
  }
  for (const auto& screen : list->as_array()) {
    // An entry that is no object, or has no "frame", becomes a null pointer here and ends up in
    // the same check as one lacking a number.
    const zel::json::Value* frame = screen.is_object() ? screen.find("frame") : nullptr;
    const auto l = number(frame && frame->is_object() ? frame->find("l") : nullptr);
    const auto t = number(frame && frame->is_object() ? frame->find("t") : nullptr);
    const auto r = number(frame && frame->is_object() ? frame->find("r") : nullptr);
    const auto b = number(frame && frame->is_object() ? frame->find("b") : nullptr);
    if (!l || !t || !r || !b) {
      qCWarning(lcShell) << "Failed to parse screenList: a screen without its frame";
      // Reading stops at the first bad entry but the screens before it are kept, so the list may
      // be shorter than the desktop really is.
      break;
    }
    rects << QRectF(QPointF(*l, *t), QPointF(*r, *b));
  }
  return rects;
}

// Main and cm windows ask Qt for the screens directly; the others ask window 0 for its list. These
// are full geometries, unlike the available ones visibleFrames uses. No answer gives an empty
// list, which the caller cannot tell from having no screens.
Task<QList<QRectF>> waylandScreenRects(bridge::WindowContext& ctx) {
  const auto kind = ctx.desktopType();
  if (kind == bridge::DesktopType::main || kind == bridge::DesktopType::cm) {
    QList<QRectF> rects;
    for (const QScreen* screen : QGuiApplication::screens()) rects << QRectF(screen->geometry());
    co_return rects;
  }
  auto* calls = ctx.windowCalls();
  if (!calls) co_return QList<QRectF>{};
  const QPointer<WindowFrameState> alive(&windowFrameState(ctx));
  Task<bridge::WindowCalls::Answer> asked =
      calls->call(0, QStringLiteral("get_screen_list"), QString());
  const auto answer = co_await std::move(asked);
  if (!alive || !answer) co_return QList<QRectF>{};
  co_return readScreenList(*answer);
}

// The two fields of a stored frame, when both are set.
std::optional<QPointF> storedPosition(const std::optional<LastWindowPosition>& frame) {
  if (!frame || !frame->offsetWidth || !frame->offsetHeight) return std::nullopt;
  return QPointF(*frame->offsetWidth, *frame->offsetHeight);
}

std::optional<QSizeF> storedSize(const std::optional<LastWindowPosition>& frame) {
  // Half a size counts as none, so a stored width is never paired with a height from elsewhere.
  if (!frame || !frame->width || !frame->height) return std::nullopt;
  return QSizeF(*frame->width, *frame->height);
}

}  // namespace

// Takes a snapshot of the window's frame and flags and stores it if it differs from the last one.
// The main window is read through the window manager, the others through window calls, which is
// why those need a `windowId`. With `flush` the write is finished when the task is; otherwise it
// follows after a delay.
bridge::Task<void> saveWindowPosition(bridge::WindowContext& ctx, WindowType type,
                                      std::optional<int> windowId, bool flush) {
  if (type != WindowType::Main && !windowId) {
    qCWarning(lcShell) << "Error: windowId cannot be null when saving positions for sub window";
    co_return;
  }
  WindowFrameState& state = windowFrameState(ctx);
  const QPointer<WindowFrameState> alive(&state);
  const bool fullscreen = windowFullscreen(ctx);
  bool maximized = false;
  std::optional<QPointF> position;
  std::optional<QSizeF> size;
  if (type != WindowType::Main) {
    auto* calls = ctx.windowCalls();
    if (!calls) co_return;
    Task<bridge::WindowStates> asked = calls->states(*windowId);
    const bridge::WindowStates states = co_await std::move(asked);
    if (!alive) co_return;
    maximized = states.maximized;
  } else {
    Task<bool> asked = mainWindowIsMaximized(ctx);
    maximized = co_await std::move(asked);
    if (!alive) co_return;
  }
  // The live frame now is that of the filled screen. A window of 1280 x 720 maximised on 1920 x
  // 1080 is therefore saved as 1280 x 720 with isMaximized set. If nothing was stored before,
  // position and size stay unset and are written as null.
  if (fullscreen || maximized) {
    // Keep the frame the window returns to.
    const auto stored =
        LastWindowPosition::loadFromString(ctx.bind().getLocalUiOption(windowFrameKey(ctx, type)));
    position = storedPosition(stored);
    size = storedSize(stored);
  } else if (type != WindowType::Main) {
    std::optional<QRectF> frame;
    try {
      Task<std::optional<QRectF>> read = ctx.windowCalls()->frame(*windowId);
      frame = co_await std::move(read);
    } catch (const bridge::HostCallError&) {
      // A failed call is treated like a window without a frame: nothing is saved and the last
      // frame stays as it was.
      frame.reset();
    }
    if (!alive) co_return;
    if (!frame) {
      qCWarning(lcShell).noquote()
          << QStringLiteral("Failed to get frame of window %1, it may be hidden").arg(*windowId);
      co_return;
    }
    position = frame->topLeft();
    size = frame->size();
  } else {
    Task<std::optional<QRectF>> read = mainWindowFrame(ctx);
    const auto frame = co_await std::move(read);
    if (!alive || !frame) co_return;
    position = frame->topLeft();
    size = frame->size();
  }
  LastWindowPosition now;
  if (size) {
    now.width = size->width();
    now.height = size->height();
  }
  if (position) {
    now.offsetWidth = position->x();
    now.offsetHeight = position->y();
  }
  now.isMaximized = maximized;
  now.isFullscreen = fullscreen;
  // Looked up only after the waits above, so the reference is not held while other code may change
  // the state.
  auto& saved = state.saved(type, windowId);
  const bool changed = !saved.lastSavedWindowPosition || *saved.lastSavedWindowPosition != now;
  // A flush (the window closes) writes even an unchanged frame: peers that
  // joined the window since the last write get it too.
  if (!changed && !saved.pending.isActive() && !flush) co_return;
  saved.lastSavedWindowPosition = now;
  // A flush drops the waiting timer and writes now, and a change schedules a write. An unchanged
  // frame with a write still waiting does neither and leaves that timer to do its work.
  if (flush) {
    saved.pending.cancel();
    Task<void> written = _saveWindowPositionActual(ctx, type, windowId);
    co_await std::move(written);
  } else if (changed) {
    // The write reads lastSavedWindowPosition when it runs, not here, so it stores the newest
    // frame known by then.
    state.debounceSave(saved, [&ctx, type, windowId] {
      bridge::spawn(_saveWindowPositionActual(ctx, type, windowId), "save window position");
    });
  }
}

// Writes the last snapshot to the local options first and then, for types with peer frames, to the
// peers of the window. Does nothing if no snapshot was taken yet.
bridge::Task<void> _saveWindowPositionActual(bridge::WindowContext& ctx, WindowType type,
                                             std::optional<int> windowId) {
  WindowFrameState& state = windowFrameState(ctx);
  const QPointer<WindowFrameState> alive(&state);
  const auto& saved = state.saved(type, windowId);
  if (!saved.lastSavedWindowPosition) co_return;
  // Copied because `saved` refers into the state, which may change or go away while the writes are
  // awaited.
  const LastWindowPosition frame = *saved.lastSavedWindowPosition;
  qCInfo(lcShell).noquote()
      << QStringLiteral("Saving frame: %1: %2/%3, offset:%4/%5, isMaximized:%6, isFullscreen:%7")
             .arg(windowId ? QString::number(*windowId) : QStringLiteral("null"),
                  logNumber(frame.width), logNumber(frame.height), logNumber(frame.offsetWidth),
                  logNumber(frame.offsetHeight), logFlag(frame.isMaximized),
                  logFlag(frame.isFullscreen));
  Task<void> stored = ctx.bind().setLocalUiOption(windowFrameKey(ctx, type), frame.toString());
  co_await std::move(stored);
  if (!alive) co_return;
  if (hasPeerFrames(type) && windowId) {
    Task<void> perPeer =
        _saveSessionWindowPosition(ctx, type, *windowId, frame.isMaximized.value_or(false),
                                   frame.isFullscreen.value_or(false), frame);
    co_await std::move(perPeer);
  }
}

// Asks the window for its peers, a comma-separated list of ids, and stores the frame for each of
// them. Without an answer no peer is written.
bridge::Task<void> _saveSessionWindowPosition(bridge::WindowContext& ctx, WindowType type,
                                              int windowId, bool maximized, bool fullscreen,
                                              LastWindowPosition frame) {
  auto* calls = ctx.windowCalls();
  if (!calls) co_return;
  const QPointer<WindowFrameState> alive(&windowFrameState(ctx));
  Task<bridge::WindowCalls::Answer> asked =
      calls->call(windowId, QStringLiteral("get_remote_list"), QString());
  const auto peers = co_await std::move(asked);
  if (!alive || !peers) co_return;
  const QString key = windowFrameKey(ctx, type);
  auto& core = ctx.bind();
  // Splitting an empty answer would otherwise give one empty id and store a frame under it.
  for (const QString& peerId : peers->split(u',', Qt::SkipEmptyParts)) {
    LastWindowPosition text = frame;
    // `frame` may hold the bounds stored for the window type, while each peer can have its own.
    // Those win member by member: a peer with only a width stored keeps that width and takes the
    // rest from `frame`. The flags are always the current ones.
    if (maximized || fullscreen) {
      const auto stored =
          LastWindowPosition::loadFromString(core.mainGetPeerUiOptionSync(peerId, key));
      if (stored) {
        if (stored->width) text.width = stored->width;
        if (stored->height) text.height = stored->height;
        if (stored->offsetWidth) text.offsetWidth = stored->offsetWidth;
        if (stored->offsetHeight) text.offsetHeight = stored->offsetHeight;
      }
      text.isMaximized = maximized;
      text.isFullscreen = fullscreen;
    }
    core.mainSetPeerUiOptionSync(peerId, key, text.toString());
  }
}

// Loads the frame, checks it against the screens and applies it. A peer's own frame is preferred
// over the one stored for the window type. The size is settled before the position, as whether
// enough of the window shows depends on it.
bridge::Task<void> restoreWindowPosition(bridge::WindowContext& ctx, WindowType type,
                                         std::optional<int> windowId, std::optional<QString> peerId,
                                         std::optional<int> display) {
  auto& core = ctx.bind();
  // Any value that is not empty turns restoring off, even "0".
  if (!core.mainGetEnv(QString::fromLatin1(kRestoreDisabledEnv)).isEmpty()) co_return;
  if (type != WindowType::Main && !windowId) {
    qCWarning(lcShell) << "Error: windowId cannot be null when restoring positions for sub window";
    co_return;
  }
  const QString key = windowFrameKey(ctx, type);
  QString text;
  bool perPeer = false;
  if (hasPeerFrames(type) && windowId && peerId) {
    text = core.mainGetPeerUiOptionSync(*peerId, key);
    // Only an empty text falls back to the type's frame. A peer text that is there but cannot be
    // read ends the restore instead.
    perPeer = !text.isEmpty();
  }
  if (!perPeer) text = core.getLocalUiOption(key);
  auto frame = LastWindowPosition::loadFromString(text);
  if (!frame) {
    qCInfo(lcShell) << "No window position saved, trying to center the window.";
    co_return;
  }
  double shift = 0;
  if (hasPeerFrames(type)) {
    // Windows without a frame of their peer share one stored frame and would cover each other, so
    // the window id spreads them. Window 3 with display 1 moves 3 + 1 = 4 steps; with a peer frame
    // only the display's 1 step counts.
    if (!perPeer && windowId) shift += *windowId * kNewWindowOffset;
    if (display) shift += *display * kNewWindowOffset;
  }
  WindowFrameState& state = windowFrameState(ctx);
  QSizeF size = _adjustRestoreMainWindowSize(frame->width, frame->height);
  const QList<QRectF> screens = state.visibleFrames();
  auto position =
      _adjustRestoreMainWindowOffset(frame->offsetWidth, frame->offsetHeight, size, screens);
  // A session window stays whole on the screen it was on, its cascade
  // wrapped there; one left off every screen is centred as before.
  if (type != WindowType::Main && position) {
    const QRectF kept = keepNewWindowOnScreen(QRectF(*position, size), shift, screens);
    position = kept.topLeft();
    size = kept.size();
  }
  qCInfo(lcShell).noquote()
      << QStringLiteral("restore lpos: %1/%2, offset:%3/%4, isMaximized: %5, isFullscreen: %6")
             .arg(logNumber(size.width()), logNumber(size.height()),
                  position ? logNumber(position->x()) : QStringLiteral("null"),
                  position ? logNumber(position->y()) : QStringLiteral("null"),
                  logFlag(frame->isMaximized), logFlag(frame->isFullscreen));
  const bool maximized = frame->isMaximized.value_or(false);
  if (type == WindowType::Main) {
    Task<void> applied = restoreMainWindow(ctx, position, size, maximized);
    co_await std::move(applied);
    co_return;
  }
  auto* calls = ctx.windowCalls();
  if (!calls) co_return;
  const int target = *windowId;
  // Full screen wins over maximised: this path returns before a frame is set or the window
  // maximised.
  if (frame->isFullscreen.value_or(false)) {
    state.later([&ctx, target] { enterFullscreen(ctx, target); });
    co_return;
  }
  const QPointer<WindowFrameState> alive(&state);
  if (position) {
    Task<void> framed = calls->setFrame(target, QRectF(*position, size));
    co_await std::move(framed);
  } else {
    Task<void> centred = calls->apply(target, bridge::WindowOp::center);
    co_await std::move(centred);
  }
  if (!alive || !maximized) co_return;
  // Maximising follows the frame, after a delay, so the window has normal bounds to return to. The
  // window calls are looked up anew when the timer fires, as they may be gone by then.
  state.later([&ctx, target] {
    if (auto* controller = ctx.windowCalls())
      bridge::spawn(controller->apply(target, bridge::WindowOp::maximize), "maximize window");
  });
}

// Gives a window the size and place of another, one step further down and right. Where the screen
// has no room for a step, it lands exactly on the other one. False means the window was not
// placed, so the caller can fall back on something else.
bridge::Task<bool> placeBesideWindow(bridge::WindowContext& ctx, int windowId, int fromWindowId) {
  auto* calls = ctx.windowCalls();
  if (!calls) co_return false;
  const QPointer<WindowFrameState> alive(&windowFrameState(ctx));
  std::optional<QRectF> from;
  try {
    Task<std::optional<QRectF>> read = calls->frame(fromWindowId);
    from = co_await std::move(read);
  } catch (const bridge::HostCallError&) {
    from.reset();
  }
  if (!alive) co_return false;
  if (!from || from->isEmpty()) {
    qCWarning(lcShell).noquote()
        << QStringLiteral("Failed to get frame of window %1, it may be hidden").arg(fromWindowId);
    co_return false;
  }
  const QRectF placed =
      keepNewWindowOnScreen(*from, kNewWindowOffset, windowFrameState(ctx).visibleFrames());
  Task<void> framed = calls->setFrame(windowId, placed);
  co_await std::move(framed);
  co_return true;
}

bridge::Task<void> setNewConnectWindowFrame(bridge::WindowContext& ctx, int windowId,
                                            QString peerId, int tabsBefore, WindowType type,
                                            std::optional<int> display,
                                            std::optional<QRectF> screenRect) {
  // A given screen wins over any stored frame. Otherwise a frame is restored only for the first
  // tab; a window that already has tabs stays where the user has it.
  if (screenRect) {
    Task<void> moved = tryMoveToScreenAndSetFullscreen(ctx, screenRect);
    co_await std::move(moved);
  } else if (tabsBefore == 0) {
    Task<void> restored = restoreWindowPosition(ctx, type, windowId, peerId, display);
    co_await std::move(restored);
  }
}

bridge::Task<void> tryMoveToScreenAndSetFullscreen(bridge::WindowContext& ctx,
                                                   std::optional<QRectF> screenRect) {
  auto* calls = ctx.windowCalls();
  if (!screenRect || !calls) co_return;
  auto& state = models::stateGlobal(ctx);
  // The window moved is this context's own, not one named by the caller.
  const int windowId = state.windowId;
  const QPointer<WindowFrameState> alive(&windowFrameState(ctx));
  std::optional<QRectF> frame;
  try {
    Task<std::optional<QRectF>> read = calls->frame(windowId);
    frame = co_await std::move(read);
  } catch (const bridge::HostCallError&) {
    frame.reset();
  }
  if (!alive) co_return;
  // A small window one step inside the screen's corner is enough, since full screen then takes the
  // size of the screen it stands on.
  const QRectF target(screenRect->left() + kNewWindowOffset, screenRect->top() + kNewWindowOffset,
                      600, 400);
  if (state.fullscreen() && frame && frame->left() <= target.left() &&
      frame->top() <= target.top() && frame->width() >= target.width() &&
      frame->height() >= target.height()) {
    co_return;
  }
  Task<void> placed = calls->setFrame(windowId, target);
  co_await std::move(placed);
  if (!alive) co_return;
  // Full screen has to wait until the move is done, or the window would fill the screen it came
  // from.
  windowFrameState(ctx).later([&ctx] { models::stateGlobal(ctx).setFullscreen(true); });
}

bridge::Task<void> disableWindowMovable(bridge::WindowContext& ctx, std::optional<int> windowId) {
  // The main window's manager has no such switch: its title area moves it.
  auto* calls = ctx.windowCalls();
  // No id means the main window, for which there is nothing to do and a finished task is returned.
  if (!windowId || !calls) return bridge::readyTask();
  return calls->apply(*windowId, bridge::WindowOp::unmovable);
}

// On Wayland the screens come from waylandScreenRects, elsewhere from the core's list of displays
// as JSON. Bad input is logged, not reported to the caller: the displays read before the bad spot
// are still returned.
bridge::Task<QList<QRectF>> getScreenRectList(bridge::WindowContext& ctx) {
  QList<QRectF> rects;
  auto& core = ctx.bind();
  if (core.mainCurrentIsWayland()) {
    Task<QList<QRectF>> listed = waylandScreenRects(ctx);
    rects = co_await std::move(listed);
    co_return rects;
  }
  const std::string text = core.mainGetDisplays().toStdString();
  // An empty text is taken as no displays and is not logged as a parse failure.
  if (text.empty()) co_return rects;
  zel::json::Reader in(text);
  std::string why;
  if (in.begin_array()) {
    while (in.next_element()) {
      zel::json::Value display;
      if (!in.read_value(display)) break;
      const bool isObject = display.is_object();
      const auto x = number(isObject ? display.find("x") : nullptr);
      const auto y = number(isObject ? display.find("y") : nullptr);
      const auto w = number(isObject ? display.find("w") : nullptr);
      const auto h = number(isObject ? display.find("h") : nullptr);
      if (!x || !y || !w || !h) {
        why = "a display without the numbers x, y, w and h";
        break;
      }
      // Displays carry a position and a size, unlike the screen maps above with their four edges:
      // x 1920, w 1280 ends at 3200.
      rects << QRectF(*x, *y, *w, *h);
    }
  }
  // The end of the text is checked only if the loop met no problem. A reason set in the loop is
  // kept, as it says more than the reader's own error.
  if (why.empty() && in.ok()) in.finish();
  if (why.empty() && !in.ok()) why = in.error();
  if (!why.empty())
    qCWarning(lcShell).noquote() << QStringLiteral("Failed to parse displays: ") +
                                        QString::fromStdString(why);
  co_return rects;
}

}  // namespace tellmora
