/*
 * Keeps the place, scale and scroll position of a session's remote image in its window.
 * updateViewStyle is the main path: it reads the style from the core, measures the window, derives
 * the scale, centres the image and has the scroll fractions refreshed. Pointer moves either pan
 * the image directly or, near an edge, scroll it through the two scroll controllers. Reads from
 * the core are coroutines during which the tab can close, so each wait is guarded before members
 * are touched again. The last part turns canvas positions into JSON and back.
 */
#include "models/canvas_model.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/spawn.h"
#include "consts.h"
#include "json/reader.h"
#include "json/writer.h"
#include "models/model.h"
#include "models/state_model.h"
#include "utils/multi_window_manager.h"
#include "utils/scale.h"

#include <QPointer>

#include <cmath>
#include <stdexcept>

namespace tellmora::models {

using bridge::Task;

namespace {

// Thrown into a read when the model went while it waited; the read then ends
// normally, as the callers of the style updates wait for them.
struct ModelGone {};

}  // namespace

// Rounds to hundredths, so that sizes can be compared without floating-point noise: 100.004 and
// 100 both give 10000, while 100.006 gives 10001.
qint64 double2Int(double value) { return static_cast<qint64>(std::round(value * 100)); }

// Only the adaptive style scales here. The smaller ratio is taken so that the whole image fits: a
// 1200 by 900 area and a 1920 by 1080 display give min(0.625, 0.833) = 0.625. A zero side gives 1,
// which avoids a division by zero and a scale of 0.
double ViewStyle::scale() const {
  if (style != QLatin1String("adaptive")) return 1;
  if (width == 0 || height == 0 || displayWidth == 0 || displayHeight == 0) return 1;
  return std::min(width / displayWidth, height / displayHeight);
}

// updateViewStyle uses this to skip needless work, hence the tolerance for window sizes that
// differ by less than a hundredth or so.
bool ViewStyle::operator==(const ViewStyle& other) const {
  return style == other.style && displayWidth == other.displayWidth &&
         displayHeight == other.displayHeight && double2Int(width) == double2Int(other.width) &&
         double2Int(height) == double2Int(other.height);
}

QString edgeScrollStateText(EdgeScrollState state) {
  switch (state) {
    case EdgeScrollState::inactive:
      return QStringLiteral("EdgeScrollState.inactive");
    case EdgeScrollState::armed:
      return QStringLiteral("EdgeScrollState.armed");
    case EdgeScrollState::active:
      return QStringLiteral("EdgeScrollState.active");
  }
  return {};
}

// ---- EdgeScrollFallbackState --------------------------------------------------------

EdgeScrollFallbackState::EdgeScrollFallbackState(CanvasModel& canvas, TickerSource& source)
    : canvas_(canvas),
      ticker_(source.createTicker([this](double elapsed) { emitTick(elapsed); })) {}

// A running ticker is left alone, so repeated pointer moves don't restart its time base; they only
// change the velocity that the next tick uses.
void EdgeScrollFallbackState::start() {
  if (ticker_->isActive()) return;
  isFirstTick_ = true;
  ticker_->start();
}

void EdgeScrollFallbackState::stop() { ticker_->stop(); }

// The first tick only records the time, as there is no earlier one to measure from. Later ticks
// scroll by the time passed, which keeps the speed the same at any frame rate.
void EdgeScrollFallbackState::emitTick(double elapsedMs) {
  if (isFirstTick_) {
    lastElapsed_ = elapsedMs;
    isFirstTick_ = false;
    return;
  }
  // A tenth of the velocity per 60 Hz frame. A velocity of 20 after 16.67 ms: 16 whole ms, times
  // 0.1 / 16.67, is 0.096, so the image scrolls 1.92 pixels.
  const double ms = std::trunc(elapsedMs - lastElapsed_);
  canvas_.performEdgeScroll(velocity * (ms * 0.1 / 16.666666666666668));
  lastElapsed_ = elapsedMs;
}

// ---- CanvasModel ----------------------------------------------------------------------

CanvasModel::CanvasModel(QPointer<FFI> hub) : hub_(std::move(hub)) {
  if (FFI* h = hub_.data()) sessionId = h->sessionId();
}

CanvasModel::~CanvasModel() = default;

// Null once the hub is gone; callers have to check.
bridge::WindowContext* CanvasModel::window() const {
  FFI* h = hub_.data();
  return h ? &h->window() : nullptr;
}

double CanvasModel::windowBorderWidth() const {
  bridge::WindowContext* w = window();
  return w ? stateGlobal(*w).windowBorderWidth() : 0;
}

double CanvasModel::tabBarHeight() const {
  bridge::WindowContext* w = window();
  return w ? stateGlobal(*w).tabBarHeight() : 0;
}

// The window's logical size less the borders and bars, never below zero. Without a view it is 0 by
// 0, which the pointer methods take as a reason to do nothing.
QSizeF CanvasModel::getSize() const {
  const QSizeF window = view_ ? view_->logicalSize() : QSizeF(0, 0);
  return {std::max(0.0, window.width() - leftToEdge() - rightToEdge()),
          std::max(0.0, window.height() - topToEdge() - bottomToEdge())};
}

QSizeF CanvasModel::updateSize() {
  size = getSize();
  return size;
}

int CanvasModel::getDisplayWidth() const {
  FFI* h = hub_.data();
  // The conditional yields a temporary copy, not the model's own rectangle; binding it to the
  // reference keeps it alive to the end of the method.
  const auto& rect = h ? h->ffiModel->rect : std::nullopt;
  return rect ? static_cast<int>(std::trunc(rect->width())) : 1080;
}

int CanvasModel::getDisplayHeight() const {
  FFI* h = hub_.data();
  const auto& rect = h ? h->ffiModel->rect : std::nullopt;
  return rect ? static_cast<int>(std::trunc(rect->height())) : 720;
}

bool CanvasModel::cursorEmbedded() const {
  FFI* h = hub_.data();
  return h && h->ffiModel->peerInfo().cursorEmbedded();
}

double CanvasModel::getAdjustY() const {
  // Nothing puts the cursor model's extra blocked rectangle in force.
  const double padding = view_ ? view_->topPadding() : 0;
  return std::max(0.0, 0 - padding);
}

// Waits up to twice, for the style and for the custom percentage. If the model goes during a wait
// it returns normally, without touching a member.
Task<void> CanvasModel::updateViewStyle(bool refreshMousePos, bool notify) {
  FFI* hub = hub_.data();
  if (!hub) co_return;
  bridge::WindowContext& win = hub->window();
  // The reads below end this normally when the model went: the caller waits.
  Task<std::optional<QString>> reply =
      bridge::aliveOr(this, hub->bind().sessionGetViewStyle(sessionId), ModelGone{});
  std::optional<QString> style;
  try {
    style = co_await std::move(reply);
  } catch (const ModelGone&) {
    co_return;
  }
  if (!style) co_return;
  // Measured after the wait, since the window may have been resized in the meantime.
  updateSize();
  const int displayWidth = getDisplayWidth();
  const int displayHeight = getDisplayHeight();
  const ViewStyle candidate{*style, size.width(), size.height(), displayWidth, displayHeight};
  const bool custom = *style == QLatin1String("custom");
  // The custom style always goes on, because its percentage can change while the style's name and
  // the sizes stay the same.
  if (candidate == viewStyle && !custom) co_return;
  // A resize with the style unchanged skips this reset.
  if (candidate.style != viewStyle.style) resetScroll();
  viewStyle = candidate;
  scale = viewStyle.scale();
  if (custom) {
    // Kept in a local until the owner is known to live: the tab can close
    // while the read is pending.
    double customScale = 1;
    try {
      Task<int> percent =
          bridge::aliveOr(this, utils::getSessionCustomScalePercent(win, sessionId), ModelGone{});
      const int got = co_await std::move(percent);
      customScale = utils::percentToScale(got);
    } catch (const ModelGone&) {
      co_return;
    } catch (...) {
      qCWarning(bridge::lcBridge).noquote() << QStringLiteral("Error in getSessionCustomScale: ") +
                                                   bridge::describe_error(std::current_exception());
    }
    scale = customScale;
  }
  devicePixelRatio = view_ ? view_->devicePixelRatio() : 1;
  // Converts to logical pixels. Original shows one remote pixel per device pixel: at a ratio of 2
  // the scale is 0.5. A custom scale of 1.5 becomes 0.75. The adaptive scale needs no division, as
  // it already comes from the logical window size.
  if (*style == QLatin1String("original")) {
    scale = 1 / devicePixelRatio;
  } else if (custom && scale != 0) {
    scale = scale / devicePixelRatio;
  }
  resetCanvasOffset(displayWidth, displayHeight);
  // The offset and scale have changed either way; a caller passing false has to see to the repaint
  // itself.
  if (notify) Q_EMIT changed();
  // Only a pointer over the image has a position to send again (a pointer
  // never seen would drag the canvas to the window's corner).
  if (FFI* h = hub_.data(); refreshMousePos && h && h->inputModel->pointerInImage())
    h->inputModel->refreshMousePos();
  tryUpdateScrollStyle(0, *style);
}

// Centres the image. In a width of 1000, a display of 1920 at scale 0.5 is 960 wide and x is 20;
// at scale 1 x is -460, which marks an overflow. `size` and `scale` must be up to date before the
// call.
void CanvasModel::resetCanvasOffset(int displayWidth, int displayHeight) {
  x = (size.width() - displayWidth * scale) / 2;
  y = (size.height() - displayHeight * scale) / 2;
  // An image that fits exactly can come out a rounding error below zero.
  constexpr double kFits = -1e-6;
  imageOverflow.set(x < kFits || y < kFits);
}

void CanvasModel::resetOffset() {
  resetCanvasOffset(getDisplayWidth(), getDisplayHeight());
  Q_EMIT changed();
}

// Without an answer from the core the style falls back to scrollauto. Each of the other styles
// starts from a reset scroll position.
Task<void> CanvasModel::updateScrollStyle() {
  FFI* hub = hub_.data();
  if (!hub) co_return;
  Task<std::optional<QString>> reply =
      bridge::aliveOr(this, hub->bind().sessionGetScrollStyle(sessionId), ModelGone{});
  std::optional<QString> style;
  try {
    style = co_await std::move(reply);
  } catch (const ModelGone&) {
    co_return;
  }
  scrollStyle = style ? common::scrollStyleFromString(*style) : common::ScrollStyle::scrollauto;
  if (scrollStyle != common::ScrollStyle::scrollauto) resetScroll();
  Q_EMIT changed();
}

namespace {

// A free coroutine, so the hub pointer and the style are held by value in its frame. The canvas is
// a raw pointer, which is why both waits go through bridge::alive.
Task<void> tryUpdateScrollStyleAfter(CanvasModel* canvas, QPointer<FFI> hub, int delayMs,
                                     std::optional<QString> style) {
  if (!style) {
    if (!hub) co_return;
    Task<std::optional<QString>> reply =
        bridge::alive(canvas, hub->bind().sessionGetViewStyle(canvas->sessionId));
    style = co_await std::move(reply);
  }
  // Only these two styles go on to refresh the fractions; adaptive fits the image to the window.
  if (!style || (*style != QLatin1String("original") && *style != QLatin1String("custom")))
    co_return;
  // Zero stands in during the delay; afterwards the fractions are read from the scroll controllers
  // again.
  canvas->setScrollPercent(0, 0);
  if (!hub) co_return;
  Task<void> waited = bridge::alive(canvas, hub->window().clock().delay(delayMs));
  co_await std::move(waited);
  canvas->updateScrollPercent();
}

}  // namespace

// Returns at once and leaves the work to a spawned task. Passing the style saves that task a read
// from the core.
void CanvasModel::tryUpdateScrollStyle(int delayMs, std::optional<QString> style) {
  if (scrollStyle == common::ScrollStyle::scrollauto) return;
  bridge::spawn(tryUpdateScrollStyleAfter(this, hub_, delayMs, std::move(style)),
                "tryUpdateScrollStyle");
}

// Without an answer the present thickness stays. Unlike updateEdgeScrollEdgeThickness, this emits
// no change.
Task<void> CanvasModel::initializeEdgeScrollEdgeThickness() {
  FFI* hub = hub_.data();
  if (!hub) co_return;
  Task<std::optional<qint32>> reply =
      bridge::aliveOr(this, hub->bind().sessionGetEdgeScrollEdgeThickness(sessionId), ModelGone{});
  std::optional<qint32> thickness;
  try {
    thickness = co_await std::move(reply);
  } catch (const ModelGone&) {
    co_return;
  }
  if (thickness) edgeScrollEdgeThickness = *thickness;
}

void CanvasModel::updateEdgeScrollEdgeThickness(int thickness) {
  edgeScrollEdgeThickness = thickness;
  Q_EMIT changed();
}

// Optional: until it is called there is no fallback, so each use of `fallback_` checks for null. A
// second call replaces the earlier one.
void CanvasModel::initializeEdgeScrollFallback(TickerSource& source) {
  fallback_ = std::make_unique<EdgeScrollFallbackState>(*this, source);
}

// Sets the state as well as stopping the ticker, so later pointer moves are ignored.
// cancelEdgeScroll alone stops only the ticker, and the next move near an edge can start it again.
void CanvasModel::disableEdgeScroll() {
  edgeScrollState = EdgeScrollState::inactive;
  cancelEdgeScroll();
}

void CanvasModel::cancelEdgeScroll() {
  if (fallback_) fallback_->stop();
}

// Pans so that the pointer's relative place in the window matches its place in the image. With w
// 1000, dw 2000 and px 250 the new x is 250 - 500 = -250; at px 1000 it is -1000, which shows the
// right edge. An axis on which the image fits isn't moved.
void CanvasModel::moveDesktopMouse(double px, double py) {
  const double w = size.width();
  const double h = size.height();
  if (w == 0 || h == 0) return;
  const double dw = getDisplayWidth() * scale;
  const double dh = getDisplayHeight() * scale;
  double dx = 0;
  double dy = 0;
  // The move, not the position, is cut to whole pixels.
  if (dw > w) dx = std::trunc(px - dw * (px / w) - x);
  if (dh > h) dy = std::trunc(py - dh * (py / h) - y);
  // An infinite or undefined move is logged and dropped, so it never reaches x and y, from which
  // later moves are computed.
  if (!std::isfinite(dx) || !std::isfinite(dy)) {
    QString label;
    QDebug(&label).nospace().noquote()
        << "(x,y) (" << px << "," << py << "), (_x,_y) (" << x << "," << y << "), _scale " << scale
        << ", display size (" << getDisplayWidth() << "," << getDisplayHeight() << "), size "
        << size << ", , Unsupported operation: Infinity or NaN toInt";
    qCWarning(bridge::lcBridge).noquote() << label;
    return;
  }
  x += dx;
  y += dy;
  if (dx != 0 || dy != 0) Q_EMIT changed();
}

// Position and greatest extent per axis; an axis without a client counts as 0 for both.
std::pair<QPointF, QPointF> CanvasModel::getScrollInfo() const {
  const ScrollClient* h = horizontalScrollController.client();
  const ScrollClient* v = verticalScrollController.client();
  return {QPointF(h ? h->pixels() : 0, v ? v->pixels() : 0),
          QPointF(h ? h->maxScrollExtent() : 0, v ? v->maxScrollExtent() : 0)};
}

namespace {

// The share of the whole content that lies before the visible part, so it doesn't reach 1 at the
// end. With a range of 0 to 1000 and 1000 visible, position 300 gives 300 / 2000 = 0.15 and the
// end gives 0.5. Empty content divides zero by zero; setScrollPercent turns that result into 0.
double fractionOf(const ScrollController& controller) {
  const ScrollClient* c = controller.client();
  if (!c) return 0;
  const double before = std::max(0.0, c->pixels() - c->minScrollExtent());
  const double after = std::max(0.0, c->maxScrollExtent() - c->pixels());
  return before / (before + c->extentInside() + after);
}

// Round half away from zero.
int roundAway(double value) { return static_cast<int>(std::round(value)); }

double signOf(double value) { return value > 0 ? 1 : (value < 0 ? -1 : 0); }

}  // namespace

void CanvasModel::updateScrollPercent() {
  setScrollPercent(fractionOf(horizontalScrollController), fractionOf(verticalScrollController));
}

void CanvasModel::setScrollPercent(double horizontal, double vertical) {
  scrollX = std::isfinite(horizontal) ? horizontal : 0;
  scrollY = std::isfinite(vertical) ? vertical : 0;
}

void CanvasModel::pushScrollPositionToUI(double horizontal, double vertical) {
  if (ScrollClient* h = horizontalScrollController.client()) h->jumpTo(horizontal);
  if (ScrollClient* v = verticalScrollController.client()) v->jumpTo(vertical);
}

// Clamps the target to the scroll range, moves the controllers, then reads the fractions back from
// them, so that the fractions match where the controllers really stopped. The inner max keeps the
// upper bound from going below zero, as std::clamp requires.
void CanvasModel::performEdgeScroll(QPointF delta) {
  const auto [pos, max] = getScrollInfo();
  const double nx = std::clamp(pos.x() + delta.x(), 0.0, std::max(0.0, max.x()));
  const double ny = std::clamp(pos.y() + delta.y(), 0.0, std::max(0.0, max.y()));
  pushScrollPositionToUI(nx, ny);
  updateScrollPercent();
  Q_EMIT changed();
}

// Scrolls while the pointer is within the edge thickness. It first asks the main window to push
// the pointer back by the scrolled distance; if that is refused, the ticker takes over and scrolls
// for as long as the pointer stays there.
Task<void> CanvasModel::edgeScrollMouse(double px, double py) {
  if (edgeScrollState == EdgeScrollState::inactive) co_return;
  const double w = size.width();
  const double h = size.height();
  if (w == 0 || h == 0) co_return;
  if (!horizontalScrollController.hasClients() && !verticalScrollController.hasClients()) co_return;
  const double t = edgeScrollEdgeThickness;
  if (edgeScrollState == EdgeScrollState::armed) {
    // Armed turns active only once the pointer has been inside the inner area, so a pointer that
    // comes in across an edge doesn't scroll at once.
    if (!(px >= t && px < w - t && py >= t && py < h - t)) co_return;
    edgeScrollState = EdgeScrollState::active;
  }
  // How far the pointer is into the edge zone, with its sign. With w 1000 and t 100, px 40 gives
  // -60, px 950 gives 50, and px 500 gives 0.
  double dx = px < t ? px - t : (px >= w - t ? px - (w - t) : 0);
  double dy = py < t ? py - t : (py >= h - t ? py - (h - t) : 0);
  const auto [pos, max] = getScrollInfo();
  // Limits the step to what is left to scroll: at position 20 a step of -60 becomes -20. At the
  // end of the range it becomes 0, which stops the ticker below.
  dx = std::clamp(dx, -pos.x(), max.x() - pos.x());
  dy = std::clamp(dy, -pos.y(), max.y() - pos.y());
  // The step's components are single precision.
  const QPointF step(static_cast<float>(dx), static_cast<float>(dy));
  if (step.x() * step.x() + step.y() * step.y() == 0) {
    if (fallback_) fallback_->stop();
    co_return;
  }
  // The pointer moves against the scroll. Adding half a pixel before rounding makes any nonzero
  // step move it by at least one: 0.3 gives -1, 1.2 gives -2, 2 gives -3, and 0 stays 0.
  const int mx = roundAway(-step.x() + signOf(-step.x()) * 0.5);
  const int my = roundAway(-step.y() + signOf(-step.y()) * 0.5);
  if (bumpMouseAvailable) {
    bridge::WindowContext* win = window();
    if (!win) co_return;
    std::string argument;
    zel::json::Writer out(argument);
    out.begin_object();
    out.key("dx");
    out.integer(mx);
    out.key("dy");
    out.integer(my);
    out.end_object();
    Task<MultiWindowCallResult> called = bridge::alive(
        this, quorvexWinManager(*win).call(WindowType::Main, QStringLiteral("bump_mouse"),
                                           QString::fromStdString(argument)));
    const MultiWindowCallResult result = co_await std::move(called);
    if (!result.reply ||
        (*result.reply != QLatin1String("true") && *result.reply != QLatin1String("false"))) {
      throw std::runtime_error("bump_mouse: the main window gave no boolean answer");
    }
    // Scrolls only after the pointer was really moved. The position may have changed during the
    // wait; performEdgeScroll reads it anew and clamps again.
    if (*result.reply == QLatin1String("true")) {
      performEdgeScroll(step);
      co_return;
    }
  }
  // Reached when the main window answered false, now or on an earlier move. From here on it isn't
  // asked again, and edge scrolling runs on the ticker.
  bumpMouseAvailable = false;
  if (fallback_) {
    fallback_->velocity = step;
    fallback_->start();
  }
}

// Does nothing when the hub is gone or no state is registered for this peer.
void CanvasModel::setRemoteCursorMoved(bool moved) {
  bridge::WindowContext* win = window();
  if (!win || !RemoteCursorMovedState::isRegistered(*win, id)) return;
  RemoteCursorMovedState::find(*win, id).set(moved);
}

// Needs the keyboard permission, unlike activateLocalCursor, which clears the flag without it.
void CanvasModel::updateLocalCursor() {
  FFI* hub = hub_.data();
  if (!hub || !hub->ffiModel->keyboard()) return;
  setRemoteCursorMoved(false);
}

void CanvasModel::activateLocalCursor() {
  if (hub_) setRemoteCursorMoved(false);
}

void CanvasModel::panX(double distance) {
  x += distance;
  Q_EMIT changed();
}

void CanvasModel::panY(double distance) {
  y += distance;
  Q_EMIT changed();
}

// Emits no change and leaves the size and the scroll fractions as they are.
void CanvasModel::clear() {
  x = y = 0;
  scale = 1;
  viewStyle = ViewStyle::defaultViewStyle();
}

// ---- top-level routines -------------------------------------------------------------

void initializeCursorAndCanvas(FFI& hub) {
  if (getCanvasConfig()) return;
  const auto& rect = hub.ffiModel->rect;
  hub.cursorModel->updateDisplayOrigin(rect ? rect->left() : 0, rect ? rect->top() : 0);
}

namespace {

// Writes the number as a JSON real, the only kind requireReal accepts when the text is read back.
void real(zel::json::Writer& out, const char* key, double value) {
  out.key(key);
  out.value(zel::json::Value::real(value));
}

}  // namespace

std::string canvasConfigText(int currentDisplay, double xCursor, double yCursor, double xCanvas,
                             double yCanvas, double scale) {
  std::string text;
  zel::json::Writer out(text);
  out.begin_object();
  real(out, "xCursor", xCursor);
  real(out, "yCursor", yCursor);
  real(out, "xCanvas", xCanvas);
  real(out, "yCanvas", yCanvas);
  real(out, "scale", scale);
  out.key("currentDisplay");
  out.integer(currentDisplay);
  out.end_object();
  return text;
}

Task<void> setCanvasConfig(bridge::WindowContext& window, QUuid sessionId, int currentDisplay,
                           double xCursor, double yCursor, double xCanvas, double yCanvas,
                           double scale) {
  const QString text = QString::fromStdString(
      canvasConfigText(currentDisplay, xCursor, yCursor, xCanvas, yCanvas, scale));
  Task<void> stored = window.bind().sessionSetUiOption(sessionId, QStringLiteral("canvas"), text);
  co_await std::move(stored);
}

// ---- CanvasCoords -------------------------------------------------------------------

CanvasCoords CanvasCoords::fromCanvasModel(const CanvasModel& model) {
  // Filled by position, so the order must follow the struct's members. Most are doubles, and two
  // swapped ones would still compile.
  return CanvasCoords{model.x,       model.y,           model.scale, model.scrollX,
                      model.scrollY, model.scrollStyle, model.size};
}

namespace {

double requireReal(const zel::json::Value& object, const char* key) {
  const zel::json::Value* value = object.find(key);
  if (!value || !value->is_real())
    throw std::runtime_error(std::string("CanvasCoords: \"") + key + "\" is not a real");
  return value->as_real();
}

}  // namespace

// Strict about structure: a missing key or a wrong type throws std::runtime_error. Only an unknown
// scroll style name is tolerated and read as scrollauto.
CanvasCoords CanvasCoords::fromJson(const std::string& text) {
  const auto parsed = zel::json::parse(text);
  if (!parsed || !parsed->is_object()) throw std::runtime_error("CanvasCoords: not a JSON object");
  CanvasCoords coords;
  coords.x = requireReal(*parsed, "x");
  coords.y = requireReal(*parsed, "y");
  coords.scale = requireReal(*parsed, "scale");
  coords.scrollX = requireReal(*parsed, "scrollX");
  coords.scrollY = requireReal(*parsed, "scrollY");
  const zel::json::Value* style = parsed->find("scrollStyle");
  if (!style || !style->is_string())
    throw std::runtime_error("CanvasCoords: \"scrollStyle\" is not a text");
  try {
    coords.scrollStyle = common::scrollStyleFromString(QString::fromStdString(style->as_string()));
  } catch (const std::invalid_argument&) {
    coords.scrollStyle = common::ScrollStyle::scrollauto;
  }
  const zel::json::Value* sizeValue = parsed->find("size");
  if (!sizeValue || !sizeValue->is_object())
    throw std::runtime_error("CanvasCoords: \"size\" is not an object");
  coords.size = QSizeF(requireReal(*sizeValue, "w"), requireReal(*sizeValue, "h"));
  return coords;
}

// The keys and the nested "size" object must stay in step with fromJson, which requires each of
// them.
std::string CanvasCoords::toJson() const {
  std::string text;
  zel::json::Writer out(text);
  out.begin_object();
  real(out, "x", x);
  real(out, "y", y);
  real(out, "scale", scale);
  real(out, "scrollX", scrollX);
  real(out, "scrollY", scrollY);
  out.key("scrollStyle");
  out.string(common::scrollStyleName(scrollStyle).toStdString());
  out.key("size");
  out.begin_object();
  real(out, "w", size.width());
  real(out, "h", size.height());
  out.end_object();
  out.end_object();
  return text;
}

}  // namespace tellmora::models
