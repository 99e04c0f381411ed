#include "utils/image.h"

#include "utils/shared_work.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>

namespace tellmora::utils {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "BGRA bytes are read as QImage::Format_RGB32 words");

namespace {
// Half a megabyte a part: a full-HD frame in sixteen.
constexpr std::size_t kCopyPartBytes = std::size_t{1} << 19;
constexpr std::size_t kMaxCopyParts = 32;
}  // namespace

std::optional<QImage> decodeImageFromPixels(std::span<const uint8_t> pixels, int width, int height,
                                            PixelFormat format) {
  return decodeImageFromPixels(pixels, width, height, format, QImage());
}

std::optional<QImage> decodeImageFromPixels(std::span<const uint8_t> pixels, int width, int height,
                                            PixelFormat format, QImage reuse) {
  if (width <= 0 || height <= 0) return std::nullopt;
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  if (pixels.size() / row < static_cast<std::size_t>(height)) return std::nullopt;
  // Frames are opaque: RGB32 paints as a plain copy, with no blending per pixel.
  const QImage::Format wanted =
      format == PixelFormat::bgra8888 ? QImage::Format_RGB32 : QImage::Format_RGBA8888;
  const bool fits = !reuse.isNull() && reuse.isDetached() && reuse.width() == width &&
                    reuse.height() == height && reuse.format() == wanted &&
                    static_cast<std::size_t>(reuse.bytesPerLine()) == row;
  QImage image = fits ? std::move(reuse) : QImage(width, height, wanted);
  if (image.isNull()) return std::nullopt;
  // 32-bit rows carry no padding. A large frame is copied in parts shared
  // with the helper threads: one thread alone does not reach the memory's speed.
  const std::size_t bytes = row * static_cast<std::size_t>(height);
  uchar* to = image.bits();
  const int parts = static_cast<int>(std::min<std::size_t>(bytes / kCopyPartBytes, kMaxCopyParts));
  if (parts < 2) {
    std::memcpy(to, pixels.data(), bytes);
    return image;
  }
  shareWork(parts, [&](int i) {
    const std::size_t from = bytes * static_cast<std::size_t>(i) / static_cast<std::size_t>(parts);
    const std::size_t end =
        bytes * static_cast<std::size_t>(i + 1) / static_cast<std::size_t>(parts);
    std::memcpy(to + from, pixels.data() + from, end - from);
  });
  return image;
}

}  // namespace tellmora::utils

#include "utils/frame_scaler.h"

#include <QPaintEngine>
#include <QPainter>

#include <cmath>

namespace tellmora::utils {
namespace {

// A scaled opaque frame written straight into the raster engine's image (the
// window's backing store or an offscreen image), when the painter does
// nothing that the direct write would miss: no clip of its own, full opacity,
// a plain source-over or source paint, a scale without rotation.
bool paintScaledFrameDirectly(QPainter& painter, const QImage& image, QPointF at, double scale) {
  QPaintEngine* engine = painter.paintEngine();
  if (!engine || engine->type() != QPaintEngine::Raster || painter.hasClipping() ||
      painter.opacity() < 1)
    return false;
  const auto mode = painter.compositionMode();
  if (mode != QPainter::CompositionMode_SourceOver && mode != QPainter::CompositionMode_Source)
    return false;
  QPaintDevice* device = engine->paintDevice();
  if (!device || device->devType() != QInternal::Image) return false;
  const QTransform toDevice = QTransform::fromScale(scale, scale) * painter.deviceTransform();
  if (toDevice.type() > QTransform::TxScale || toDevice.m11() <= 0 || toDevice.m22() <= 0)
    return false;
  const QRectF onto = toDevice.mapRect(QRectF(at, QSizeF(image.size())));
  auto& target = *static_cast<QImage*>(device);
  // No system clip means the whole device.
  const QRegion systemClip = engine->systemClip();
  return scaleFrameInto(target, image, onto,
                        systemClip.isEmpty() ? QRegion(target.rect()) : systemClip);
}

}  // namespace

FilterQuality filterQualityFor(double scale) {
  if (!(std::abs(scale - 1) > 0.001)) return FilterQuality::none;
  return scale > 10 ? FilterQuality::high : FilterQuality::medium;
}

void ImagePainter::paint(QPainter& painter) const {
  if (!image || image->isNull() || std::isnan(x) || std::isnan(y)) return;
  const QPointF at(std::trunc(x), std::trunc(y));
  const bool filtered = filterQualityFor(scale) != FilterQuality::none;
  if (filtered && paintScaledFrameDirectly(painter, *image, at, scale)) return;
  painter.save();
  painter.scale(scale, scale);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, filtered);
  painter.drawImage(at, *image);
  painter.restore();
}

QRect ImagePainter::coveredPixels() const {
  if (!image || image->isNull() || std::isnan(x) || std::isnan(y) || !(scale > 0)) return {};
  const QRectF painted(std::trunc(x) * scale, std::trunc(y) * scale, image->width() * scale,
                       image->height() * scale);
  const QRect inside(QPoint(static_cast<int>(std::ceil(painted.left())) + 1,
                            static_cast<int>(std::ceil(painted.top())) + 1),
                     QPoint(static_cast<int>(std::floor(painted.right())) - 2,
                            static_cast<int>(std::floor(painted.bottom())) - 2));
  return inside.isValid() ? inside : QRect();
}

}  // namespace tellmora::utils
