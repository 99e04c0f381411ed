/*
 * Tracks the remote side's cursor for one session: its picture and hot spot, and its position in
 * remote desktop pixels. Picture events are checked, decoded and cached by id, and the current id
 * then picks what is shown; position events and local mouse or touch input set x and y, and local
 * input is also sent on through the input model. Conversions between window and remote positions
 * share the canvas model's offset and scale together with the display origin, so these must be
 * current before a move is handled. The hub is held weakly, so a vanished hub gives neutral values
 * or no action. Painting reads the same state, while native cursors are registered once per scaled
 * size under a key.
 */
#include "models/cursor_model.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/helpers.h"
#include "json/reader.h"
#include "json/writer.h"
#include "models/canvas_model.h"
#include "models/image_model.h"
#include "models/model.h"
#include "native/custom_cursor.h"
#include "utils/image.h"

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <stdexcept>

namespace tellmora::models {

using bridge::EventMap;
using bridge::Task;

namespace {

QByteArray pngOf(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Turns a double into a whole number of ten-millionths, so scales and sizes that differ only by
// floating-point noise compare equal and give the same key text. 1.25 becomes 12500000.
qint64 round7(double value) { return static_cast<qint64>(std::round(value * 1e7)); }

// The cursor image of a "cursor_data" event, checked before anything is made.
struct CursorImageEvent {
  QString id;
  double hotx, hoty;
  int width, height;
  // Raw pixels, four bytes each; the reader guarantees exactly width * height * 4 of them.
  QByteArray colors;
};

// All or nothing: one field that cannot be read drops the whole event, so the caller never sees a
// half-filled cursor. The numbers arrive as text, hence the separate ok flags.
std::optional<CursorImageEvent> readCursorData(const EventMap& event) {
  CursorImageEvent read;
  bool okX = false, okY = false, okW = false, okH = false;
  read.id = event.text(QStringLiteral("id"));
  read.hotx = event.text(QStringLiteral("hotx")).toDouble(&okX);
  read.hoty = event.text(QStringLiteral("hoty")).toDouble(&okY);
  read.width = event.text(QStringLiteral("width")).toInt(&okW);
  read.height = event.text(QStringLiteral("height")).toInt(&okH);
  if (!okX || !okY || !okW || !okH) return std::nullopt;
  // Both sides must be positive before they are cast to an unsigned size below, where a negative
  // one would wrap to a huge value. The upper limit bounds the pixel count.
  if (read.width <= 0 || read.height <= 0 || read.width > kMaxCursorSide ||
      read.height > kMaxCursorSide) {
    return std::nullopt;
  }
  // The pixels come as the text of a JSON array with one number per byte. A 32 × 32 cursor must
  // bring exactly 4096 entries, since the decoder is later told only the sides and trusts the
  // length to match.
  const auto colors = zel::json::parse(event.text(QStringLiteral("colors")).toStdString());
  if (!colors || !colors->is_array()) return std::nullopt;
  const auto& items = colors->as_array();
  if (items.size() !=
      static_cast<std::size_t>(read.width) * static_cast<std::size_t>(read.height) * 4)
    return std::nullopt;
  read.colors.resize(static_cast<qsizetype>(items.size()));
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto value = items[i].integer_as<uint8_t>();
    if (!value) return std::nullopt;
    read.colors[static_cast<qsizetype>(i)] = static_cast<char>(*value);
  }
  return read;
}

}  // namespace

// ---- CursorData -------------------------------------------------------------------

double CursorData::checkUpdateScale(double s) {
  // Keeps a scaled cursor from becoming too small to see, by raising the scale until the shorter
  // side comes to 12. A 32 × 16 cursor at 0.5 would be 16 × 8, so the scale becomes max(0.375,
  // 0.75) = 0.75, giving 24 × 12. A scale of exactly 1 is left alone, even for a tiny cursor.
  if (s != 1 && (std::trunc(width * s) < 12 || std::trunc(height * s) < 12)) {
    s = std::max(12.0 / width, 12.0 / height);
  }
  // Re-encoding is costly, so it happens only when the scale really changed. It starts from the
  // full-size image, not from the last result, so repeated zooming does not blur the cursor
  // further.
  if (round7(scale) != round7(s)) {
    const QImage resized = image.scaled(static_cast<int>(std::trunc(width * s)),
                                        static_cast<int>(std::trunc(height * s)),
                                        Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    data = pngOf(resized);
  }
  scale = s;
  // Derived from the unscaled hot spot for the same reason: scaling the current value again would
  // compound the factors.
  hotx = hotxOrigin * s;
  hoty = hotyOrigin * s;
  return s;
}

// Also rescales the stored picture and hot spot, so call it before reading those. The key uses the
// scale after the minimum size was applied: every zoom that ends at the same size shares one key.
// A width of 32 at 0.75 contributes 240000000.
QString CursorData::updateGetKey(double s) {
  s = checkUpdateScale(s);
  return QStringLiteral("%1_%2_%3_%4")
      .arg(peerId, id)
      .arg(round7(width * s))
      .arg(round7(height * s));
}

// ---- PredefinedCursor ---------------------------------------------------------------

void PredefinedCursor::init() {
  // On any failure image and cursorData stay as they were, so users of a predefined cursor must
  // test them.
  QImage pixelImage;
  if (!pixelImage.loadFromData(QByteArray::fromBase64(pngBase64.toLatin1()), "PNG")) return;
  // Fixes the byte order the decoder is told about. At four bytes a pixel QImage adds no row
  // padding, so the buffer is exactly width * height * 4 bytes.
  pixelImage = pixelImage.convertToFormat(QImage::Format_RGBA8888);
  const auto bytes = std::span<const uint8_t>(pixelImage.constBits(),
                                              static_cast<std::size_t>(pixelImage.sizeInBytes()));
  image = utils::decodeImageFromPixels(bytes, pixelImage.width(), pixelImage.height(),
                                       utils::PixelFormat::rgba8888);
  if (!image) {
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("decodeImageFromPixels failed, pre-defined cursor ") + id;
    return;
  }
  CursorData data;
  data.id = id;
  data.image = pixelImage;
  data.data = pngOf(pixelImage);
  data.width = pixelImage.width();
  data.height = pixelImage.height();
  // Without a getter the hot spot is the top left corner.
  data.hotxOrigin = data.hotx = hotxGetter ? hotxGetter(data.width) : 0;
  data.hotyOrigin = data.hoty = hotyGetter ? hotyGetter(data.height) : 0;
  cursorData = std::move(data);
}

namespace {

QString base64Png(const QImage& image) { return QString::fromLatin1(pngOf(image).toBase64()); }

// A soft blue disc of diameter 16 centred in 32 × 32.
QImage drawDefaultCursor() {
  QImage image(32, 32, QImage::Format_RGBA8888);
  // A new QImage has undefined pixels, so it must be cleared before anything is blended onto it.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QRadialGradient soft(QPointF(16, 16), 8);
  soft.setColorAt(0, QColor(0, 133, 255, 102));
  // The colour stays even out to 80% of the radius, 6.4 pixels, and fades to nothing over the
  // rest, which softens the rim.
  soft.setColorAt(0.8, QColor(0, 133, 255, 102));
  soft.setColorAt(1, QColor(0, 133, 255, 0));
  painter.setPen(Qt::NoPen);
  painter.setBrush(soft);
  painter.drawEllipse(QPointF(16, 16), 8, 8);
  return image;
}

// A red prohibition sign in the upper left and a white arrow with a black
// outline whose tip is at (14, 11).
QImage drawForbiddenCursor() {
  QImage image(32, 32, QImage::Format_RGBA8888);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor red(216, 30, 6);
  painter.setPen(QPen(red, 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(QPointF(7, 7), 5, 5);
  // The ends lie about 4.95 pixels from the centre (7, 7), so the stroke just meets the ring of
  // radius 5.
  painter.drawLine(QPointF(3.5, 3.5), QPointF(10.5, 10.5));
  QPainterPath arrow;
  arrow.moveTo(14, 11);
  arrow.lineTo(14, 27);
  arrow.lineTo(18, 23);
  arrow.lineTo(21, 30);
  arrow.lineTo(23, 29);
  arrow.lineTo(20, 22);
  arrow.lineTo(25, 22);
  arrow.closeSubpath();
  painter.setPen(QPen(Qt::black, 1.2));
  painter.setBrush(Qt::white);
  painter.drawPath(arrow);
  return image;
}

}  // namespace

// The picture and the getters must be set before init, which reads them once. The default cursor
// points with its centre, (16, 16) for its 32 pixel sides; the forbidden one has no getters and
// points with its corner.
PredefinedCursors::PredefinedCursors() {
  preDefaultCursor.id = QStringLiteral("-1");
  preDefaultCursor.pngBase64 = base64Png(drawDefaultCursor());
  preDefaultCursor.hotxGetter = [](int w) { return w / 2.0; };
  preDefaultCursor.hotyGetter = [](int h) { return h / 2.0; };
  preDefaultCursor.init();
  preForbiddenCursor.id = QStringLiteral("-2");
  preForbiddenCursor.pngBase64 = base64Png(drawForbiddenCursor());
  preForbiddenCursor.init();
}

PredefinedCursors& predefinedCursors(bridge::WindowContext& ctx) {
  return ctx.slot<PredefinedCursors>();
}

// ---- CursorModel --------------------------------------------------------------------

CursorModel::CursorModel(QPointer<FFI> hub) : hub_(std::move(hub)) {
  // Starts 3,000,000 ms in the past, so a new model does not look as if the peer had just moved.
  lastPeerMoveTime = now() - 3000 * 1000;
}

CursorModel::~CursorModel() = default;

FFI* CursorModel::hub() const { return hub_.data(); }

// Milliseconds of the window's clock, or 0 once the hub is gone; compare these values only with
// one another.
qint64 CursorModel::now() const {
  FFI* h = hub_.data();
  return h ? h->window().clock().nowMs() : 0;
}

double CursorModel::scale() const {
  FFI* h = hub_.data();
  return h ? h->canvasModel->scale : 1;
}

// True for less than one second after the last recorded peer move; at exactly 1000 ms it has
// ended.
bool CursorModel::isPeerControlProtected() const { return now() - lastPeerMoveTime < 1000; }

Task<void> CursorModel::updateCursorData(const EventMap& event) {
  const auto read = readCursorData(event);
  if (!read) {
    qCWarning(bridge::lcBridge) << "cursor_data dropped: unreadable or out of range";
    co_return;
  }
  const auto bytes =
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(read->colors.constData()),
                               static_cast<std::size_t>(read->colors.size()));
  const auto decoded =
      utils::decodeImageFromPixels(bytes, read->width, read->height, utils::PixelFormat::rgba8888);
  // A failed decode leaves both caches untouched, so an earlier picture with this id stays usable.
  if (!decoded) co_return;
  CursorData data;
  data.peerId = id;
  data.id = read->id;
  data.image = *decoded;
  data.data = read->colors;
  data.hotxOrigin = data.hotx = read->hotx;
  data.hotyOrigin = data.hoty = read->hoty;
  data.width = read->width;
  data.height = read->height;
  cursorDataCache.insert_or_assign(read->id, std::move(data));
  cachedImages.insert_or_assign(read->id, Cached{*decoded, read->hotx, read->hoty});
  // The id can be chosen before its picture arrives, and this is where such a cursor finally
  // appears. A picture for a different id is only cached.
  updateCurData();
}

// The two caches are looked up separately, and the result tells only about the image cache. When
// the image is absent, the previous picture and hot spot stay on show and no change is signalled.
bool CursorModel::updateCurData() {
  const auto data = cursorDataCache.find(currentCursorId);
  if (data == cursorDataCache.end()) {
    currentCursorData.reset();
  } else {
    currentCursorData = data->second;
  }
  const auto cached = cachedImages.find(currentCursorId);
  if (cached == cachedImages.end()) return false;
  image = cached->second.image;
  hotx = cached->second.hotx;
  hoty = cached->second.hoty;
  Q_EMIT changed();
  return true;
}

void CursorModel::updateCursorId() {
  if (updateCurData()) return;
  qCWarning(bridge::lcBridge).noquote()
      << QStringLiteral("WARNING: updateCursorId %1, cache is %2. without notifyListeners()")
             .arg(currentCursorId,
                  currentCursorData ? QStringLiteral("not null") : QStringLiteral("null"));
}

Task<void> CursorModel::updateCursorPosition(const EventMap& event, const QString& peerId) {
  // Positions in the opening moments of a session are not counted as the peer taking control.
  // After that, each one restarts the protected second that isPeerControlProtected tests.
  if (!isConnIn2Secs()) {
    localControlRegained = false;
    lastPeerMoveTime = now();
  }
  x = event.text(QStringLiteral("x")).toDouble();
  y = event.text(QStringLiteral("y")).toDouble();
  if (FFI* h = hub_.data(); h && RemoteCursorMovedState::isRegistered(h->window(), peerId)) {
    RemoteCursorMovedState::find(h->window(), peerId).set(true);
  }
  Q_EMIT changed();
  co_return;
}

// The first call starts the period and counts as inside it; clear starts it afresh. The division
// drops the fraction, so 1999 ms gives 1 and is still inside, while 2000 ms gives 2 and is not.
bool CursorModel::isConnIn2Secs() {
  if (!firstPositionTime) {
    firstPositionTime = now();
    return true;
  }
  return (now() - *firstPositionTime) / 1000 <= 1;
}

void CursorModel::updateDisplayOrigin(double originX, double originY, bool updateCursorPos) {
  displayOriginX = originX;
  displayOriginY = originY;
  // The shown cursor is set one pixel inside the new display, while the peer is sent the corner
  // itself. The send is spawned, so this function does not wait for it.
  if (updateCursorPos) {
    x = originX + 1;
    y = originY + 1;
    if (FFI* h = hub_.data())
      bridge::spawn(h->inputModel->moveMouse(originX, originY), "move mouse");
  }
  if (FFI* h = hub_.data()) h->canvasModel->resetOffset();
  Q_EMIT changed();
}

QRectF CursorModel::getVisibleRect() const {
  // A remote point appears in the window at (point - origin) * scale + canvas offset; this solves
  // that for the window's edges. With origin 0, canvas x -200, scale 2 and a width of 800, the
  // visible range is 100 to 500.
  FFI* h = hub_.data();
  const double cx = h ? h->canvasModel->x : 0;
  const double cy = h ? h->canvasModel->y : 0;
  const double s = h ? h->canvasModel->scale : 1;
  const QSizeF size = h ? h->canvasModel->getSize() : QSizeF(0, 0);
  const double left = displayOriginX - cx / s;
  const double top = displayOriginY - cy / s;
  return QRectF(QPointF(left, top), QPointF(left + size.width() / s, top + size.height() / s));
}

// The same mapping reversed for a single point, with adjustY taken off the local height first.
// Under canvas x -200 and scale 2, local 300 is remote 250.
QPointF CursorModel::newPos(QPointF local, double adjustY) const {
  FFI* h = hub_.data();
  const double cx = h ? h->canvasModel->x : 0;
  const double cy = h ? h->canvasModel->y : 0;
  const double s = h ? h->canvasModel->scale : 1;
  return {(local.x() - cx) / s + displayOriginX, (local.y() - cy - adjustY) / s + displayOriginY};
}

// The point must be visible and also lie on the displays: a window larger than the picture has
// margins that pass the first test but not the second. While the display rectangle is unknown,
// only the first applies.
std::optional<QPointF> CursorModel::getRemotePosInRect(QPointF local) const {
  FFI* h = hub_.data();
  const QPointF pos = newPos(local, h ? h->canvasModel->getAdjustY() : 0);
  if (!common::isPointInRect(pos, getVisibleRect())) return std::nullopt;
  if (h && h->ffiModel->rect && !common::isPointInRect(pos, *h->ffiModel->rect))
    return std::nullopt;
  return pos;
}

// Puts the cursor at the remote point under the window's top left corner. Nothing is sent to the
// peer.
void CursorModel::moveLocal() {
  const QPointF pos = newPos(QPointF(0, 0), 0);
  x = pos.x();
  y = pos.y();
  Q_EMIT changed();
}

bool CursorModel::shouldBlock(double, double) const {
  // Nothing in this system sets blocking rectangles.
  return blockAll;
}

// False means that nothing was sent; lastMoveBlocked then tells a blocked move from a position off
// the picture. The new position is signalled before the send is awaited, so the drawn cursor does
// not lag behind the network.
Task<bool> CursorModel::move(double localX, double localY) {
  if (shouldBlock(localX, localY)) {
    lastMoveBlocked = true;
    co_return false;
  }
  lastMoveBlocked = false;
  const std::optional<QPointF> pos = getRemotePosInRect(QPointF(localX, localY));
  FFI* h = hub_.data();
  if (!pos || !h) co_return false;
  x = pos->x();
  y = pos->y();
  Q_EMIT changed();
  Task<void> moved = h->inputModel->moveMouse(x, y);
  co_await std::move(moved);
  co_return true;
}

bool CursorModel::isInCurrentWindow(double localX, double localY) const {
  // The frame is in device pixels and the arguments are not, hence the division: a frame 1600 wide
  // at ratio 2 covers local 0 to 800, both ends included. An unknown frame counts as outside.
  if (!currentWindowFrame) return false;
  FFI* h = hub_.data();
  const double d = h ? h->canvasModel->devicePixelRatio : 1;
  return 0 <= localX && localX <= currentWindowFrame->width() / d && 0 <= localY &&
         localY <= currentWindowFrame->height() / d;
}

namespace {

// The step of one axis of a mouse-style pan, and whether the canvas follows.
double panStep(double delta, double pos, double centre, double visibleLow, double visibleHigh,
               double origin, double extent, bool& follow) {
  follow = false;
  if (delta > 0) {
    // Room is how much of the desktop is still hidden beyond the visible edge; rounding keeps a
    // sliver left by the division by scale from counting. With 0 to 500 visible of 1000, a step of
    // 20 from 240 passes the centre, 250, so the canvas follows. With 500 to 1000 visible there is
    // no room, and a step of 20 from 990 is cut to 10 at the edge.
    const double room = origin + extent - std::round(visibleHigh);
    if (pos + delta > centre && room > 0) {
      follow = true;
      return std::min(delta, room);
    }
    return std::min(delta, visibleHigh - pos);
  }
  if (delta < 0) {
    // The mirror case: step and room are both negative, so max picks the shorter move.
    const double room = origin - std::round(visibleLow);
    if (pos + delta < centre && room < 0) {
      follow = true;
      return std::max(delta, room);
    }
    return std::max(delta, visibleLow - pos);
  }
  return 0;
}

}  // namespace

// Without touchMode the drag pushes the cursor like a mouse, and the canvas scrolls once the
// cursor passes the centre of the view. In touchMode the cursor moves with the finger, may act on
// another remote window, and leaves the canvas still.
Task<void> CursorModel::updatePan(QPointF delta, QPointF localPosition, bool touchMode) {
  FFI* h = hub_.data();
  if (!h) co_return;
  const double s = h->canvasModel->scale;
  const std::optional<QRectF> rect = h->ffiModel->rect;
  if (!touchMode) {
    if (!h->imageModel->hasImage()) co_return;
    const QRectF visible = getVisibleRect();
    const QPointF centre = visible.center();
    const double rw = rect ? rect->width() : 1280, rh = rect ? rect->height() : 720;
    bool followX = false, followY = false;
    // Dividing by the scale turns a drag on screen into remote pixels: 10 at scale 2 is 5.
    const double dx = panStep(delta.x() / s, x, centre.x(), visible.left(), visible.right(),
                              displayOriginX, rw, followX);
    const double dy = panStep(delta.y() / s, y, centre.y(), visible.top(), visible.bottom(),
                              displayOriginY, rh, followY);
    if ((dx == 0 && dy == 0) || !rect) co_return;
    const auto p =
        InputPointer::getPointInRemoteRect(false, h->inputModel->peerPlatform(), PointerKind::mouse,
                                           PointerEventType::move, *rect, QPointF(x + dx, y + dy));
    if (!p) co_return;
    const QPointF old(x, y);
    x = p->x();
    y = p->y();
    // Uses the distance really moved, as the rectangle check may return a different point than was
    // asked for. Panning the opposite way keeps the cursor in place on screen: from 240 to 260 at
    // scale 2, the canvas shifts by -40.
    if (followX && x != old.x()) h->canvasModel->panX(-(x - old.x()) * s);
    if (followY && y != old.y()) h->canvasModel->panY(-(y - old.y()) * s);
    bridge::spawn(h->inputModel->moveMouse(x, y), "move mouse");
    Q_EMIT changed();
    co_return;
  }
  const double px = localPosition.x(), py = localPosition.y();
  if (!otherWindowCoords.empty() && currentWindowFrame && !isInCurrentWindow(px, py)) {
    if (const RemoteWindowCoords* other =
            InputPointer::findRemoteCoords(otherWindowCoords, px, py)) {
      const double d = h->canvasModel->devicePixelRatio;
      // Maps the finger through the other window's own offset and scale. With px 900, relative
      // offset 1600, ratio 2, scale 0.5 and cursor offset 1920: 900 - 800 = 100, then 200, then
      // 2120. This model's own x and y stay unchanged.
      const double remoteX =
          (px - other->relativeOffset.x() / d) / other->canvas.scale + other->cursor.offset.x();
      const double remoteY =
          (py - other->relativeOffset.y() / d) / other->canvas.scale + other->cursor.offset.y();
      Task<void> moved = bridge::alive(this, h->inputModel->moveMouse(remoteX, remoteY));
      co_await std::move(moved);
      Q_EMIT changed();
      co_return;
    }
  }
  if (!rect) co_return;
  double nx = x + delta.x() / s, ny = y + delta.y() / s;
  // Leaving on one axis slides along the edge, leaving on both refuses the step. In a 1920 × 1080
  // rectangle, (1930, 500) becomes (1920, 500), while (1930, 1090) is rejected.
  const auto clampInto = [&nx, &ny](const QRectF& r) {
    const bool xOut = nx < r.left() || nx > r.right();
    const bool yOut = ny < r.top() || ny > r.bottom();
    if (xOut && yOut) return false;
    nx = std::clamp(nx, r.left(), r.right());
    ny = std::clamp(ny, r.top(), r.bottom());
    return true;
  };
  // Displays first, then the visible part, which receives the already clamped point. Both work on
  // local copies, so a refusal leaves x and y as they were.
  if (!clampInto(*rect) || !clampInto(getVisibleRect())) co_return;
  x = nx;
  y = ny;
  Task<void> moved = bridge::alive(this, h->inputModel->moveMouse(x, y));
  co_await std::move(moved);
  Q_EMIT changed();
}

// The zero delay defers the fetch to the event loop instead of running it inside the caller. The
// timer is kept so that clearRemoteWindowCoords can cancel a fetch that has not started.
void CursorModel::trySetRemoteWindowCoords() {
  FFI* h = hub_.data();
  if (!h) return;
  windowCoordsTimer_ = h->window().clock().singleShot(
      0, this, [this] { bridge::spawn(fetchRemoteWindowCoords(), "remote window coords"); });
}

Task<void> CursorModel::fetchRemoteWindowCoords() {
  FFI* h = hub_.data();
  if (!h) co_return;
  std::vector<RemoteWindowCoords> list;
  Task<std::optional<QRectF>> fill =
      bridge::alive(this, InputPointer::fillRemoteCoordsAndGetCurFrame(h->window(), list));
  const std::optional<QRectF> frame = co_await std::move(fill);
  // The list is filled aside and both members are replaced together after the wait, so updatePan
  // cannot pair a new list with an old frame.
  otherWindowCoords = std::move(list);
  currentWindowFrame = frame;
}

void CursorModel::clearRemoteWindowCoords() {
  windowCoordsTimer_.cancel();
  currentWindowFrame.reset();
  otherWindowCoords.clear();
}

void CursorModel::clear() {
  // Far to the left of any normal desktop, which hides the cursor until a new position arrives.
  x = -10000;
  image.reset();
  firstPositionTime.reset();
  localControlRegained = true;
  disposeImages();
  // Native cursors are held outside this model and reached through the hub's window, so they are
  // deleted by key here, and only while the hub exists.
  if (FFI* h = hub_.data()) {
    auto& cursors = native::customCursors(h->window());
    for (const QString& key : registeredCursorKeys) {
      qCInfo(bridge::lcBridge).noquote() << QStringLiteral("deleting cursor with key ") + key;
      cursors.deleteCursor(key);
    }
  }
  currentCursorData.reset();
  cursorDataCache.clear();
}

// ---- custom cursors and painting ------------------------------------------------------

std::optional<QCursor> buildCursorOfCache(CursorModel& model, CursorData* data, double scale) {
  FFI* hub = model.hub();
  if (!data || !hub) return std::nullopt;
  // Must come first: it brings the picture, scale and hot spot up to date, and the registration
  // below reads them. The size passed there is truncated just as the resized picture was, so the
  // two agree.
  const QString key = data->updateGetKey(scale);
  auto& cursors = native::customCursors(hub->window());
  if (!model.registeredCursorKeys.count(key)) {
    qCInfo(bridge::lcBridge).noquote()
        << QStringLiteral("Register custom cursor with key %1 (%2,%3)")
               .arg(key)
               .arg(data->hotx)
               .arg(data->hoty);
    cursors.registerCursor(key, data->data, static_cast<int>(std::trunc(data->width * data->scale)),
                           static_cast<int>(std::trunc(data->height * data->scale)), data->hotx,
                           data->hoty);
    model.addKey(key);
  }
  return cursors.cursor(key);
}

void paintCursor(QPainter& painter, FFI& hub, bool zoomCursor) {
  const CursorModel& cursor = *hub.cursorModel;
  const CanvasModel& canvas = *hub.canvasModel;
  const QImage* image = cursor.image ? &*cursor.image : nullptr;
  double hx = cursor.hotx;
  double hy = cursor.hoty;
  // Until the peer's picture arrives, the default disc stands in, with its centre as the hot spot.
  if (!image) {
    const auto& fallback = predefinedCursors(hub.window()).preDefaultCursor.image;
    if (fallback) {
      image = &*fallback;
      hx = fallback->width() / 2.0;
      hy = fallback->height() / 2.0;
    }
  }
  double cx = canvas.x;
  double cy = canvas.y;
  const bool original = canvas.viewStyle.style == QLatin1String("original");
  const double s = canvas.scale;
  if (original && canvas.scrollStyle == common::ScrollStyle::scrollbar) {
    const auto& rect = hub.ffiModel->rect;
    if (!rect) {
      qCWarning(bridge::lcBridge) << "unreachable! The displays rect is null.";
      return;
    }
    // Under scrollbars a negative offset means the picture is larger than the window, so the
    // scroll fraction gives the true offset: 1920 wide at scale 1 and scrollX 0.25 gives -480. An
    // offset of zero or more is kept.
    if (cx < 0) cx = -(rect->width() * s) * canvas.scrollX;
    if (cy < 0) cy = -(rect->height() * s) * canvas.scrollY;
  }
  // The first pair of coordinates times s equals the second pair. With x 500, origin and hot spot
  // 0, s 0.5 and cx 20, the first is 540 and the second 270. What differs is the last argument, s
  // or 1.
  if (zoomCursor || original) {
    utils::ImagePainter{image, (cursor.x - cursor.displayOriginX - hx) + cx / s,
                        (cursor.y - cursor.displayOriginY - hy) + cy / s, s}
        .paint(painter);
  } else {
    utils::ImagePainter{image, (cursor.x - cursor.displayOriginX - hx) * s + cx,
                        (cursor.y - cursor.displayOriginY - hy) * s + cy, 1}
        .paint(painter);
  }
}

// Throws std::runtime_error on text that does not parse, is not an object or lacks a real offset,
// so callers must be ready to catch it.
CursorCoords CursorCoords::fromJson(const std::string& text) {
  const auto parsed = zel::json::parse(text);
  if (!parsed || !parsed->is_object()) throw std::runtime_error("CursorCoords: not a JSON object");
  const auto* ox = parsed->find("offset_x");
  const auto* oy = parsed->find("offset_y");
  if (!ox || !ox->is_real() || !oy || !oy->is_real())
    throw std::runtime_error("CursorCoords: offsets are not reals");
  return CursorCoords{QPointF(ox->as_real(), oy->as_real())};
}

std::string CursorCoords::toJson() const {
  std::string text;
  zel::json::Writer out(text);
  out.begin_object();
  out.key("offset_x");
  // Written explicitly as a real, because fromJson accepts nothing else.
  out.value(zel::json::Value::real(offset.x()));
  out.key("offset_y");
  out.value(zel::json::Value::real(offset.y()));
  out.end_object();
  return text;
}

}  // namespace tellmora::models
