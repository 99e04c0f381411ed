#include "utils/image.h"

#include <QtGlobal>

#include <cstring>

namespace tellmora::utils {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "BGRA bytes are read as QImage::Format_RGB32 words");

std::optional<QImage> decodeImageFromPixels(std::span<const uint8_t> pixels, int width, int height, PixelFormat format) {
  return decodeImageFromPixels(pixels, width, height, format, QImage());
}

std::optional<QImage> decodeImageFromPixels(std::span<const uint8_t> pixels, int width, int height, PixelFormat format,
                                            QImage reuse) {
  if (width <= 0 || height <= 0) return std::nullopt;
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  if (pixels.size() / row < static_cast<std::size_t>(height)) return std::nullopt;
  // Frames are opaque: RGB32 paints as a plain copy, with no blending per pixel.
  const QImage::Format wanted = format == PixelFormat::bgra8888 ? QImage::Format_RGB32 : QImage::Format_RGBA8888;
  const bool fits = !reuse.isNull() && reuse.isDetached() && reuse.width() == width && reuse.height() == height &&
                    reuse.format() == wanted && static_cast<std::size_t>(reuse.bytesPerLine()) == row;
  QImage image = fits ? std::move(reuse) : QImage(width, height, wanted);
  if (image.isNull()) return std::nullopt;
  // 32-bit rows carry no padding.
  std::memcpy(image.bits(), pixels.data(), row * static_cast<std::size_t>(height));
  return image;
}

}  // namespace tellmora::utils

#include <QPainter>

#include <cmath>

namespace tellmora::utils {

FilterQuality filterQualityFor(double scale) {
  if (!(std::abs(scale - 1) > 0.001)) return FilterQuality::none;
  return scale > 10 ? FilterQuality::high : FilterQuality::medium;
}

void ImagePainter::paint(QPainter& painter) const {
  if (!image || image->isNull() || std::isnan(x) || std::isnan(y)) return;
  painter.save();
  painter.scale(scale, scale);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, filterQualityFor(scale) != FilterQuality::none);
  painter.drawImage(QPointF(std::trunc(x), std::trunc(y)), *image);
  painter.restore();
}

}  // namespace tellmora::utils
