// Raw frames and cursor images into paintable images.
//
// decodeImageFromPixels takes the one copy of the bytes that the painter then
// uses: a frame's bytes belong to the core, which reuses them once the frame is
// released, so the image must own its pixels before the release. Rows are
// packed, 4 bytes a pixel; any thread (the image is implicitly shared).
#pragma once

#include <QImage>

#include <cstdint>
#include <optional>
#include <span>

namespace tellmora::utils {

enum class PixelFormat {
  bgra8888,  // frames: blue first
  rgba8888,  // cursor images: red first
};

// None when a side is not positive, or the bytes are fewer than
// width × height × 4 (extra bytes are ignored).
std::optional<QImage> decodeImageFromPixels(std::span<const uint8_t> pixels, int width, int height,
                                            PixelFormat format);
// The same, writing into `reuse` when nothing else shares its pixels and its
// size and format fit (a fresh image otherwise): a frame then costs one copy
// into memory already mapped.
std::optional<QImage> decodeImageFromPixels(std::span<const uint8_t> pixels, int width, int height,
                                            PixelFormat format, QImage reuse);

}  // namespace tellmora::utils

class QPainter;

namespace tellmora::utils {

// How a scaled image is filtered: none within 0.001 of 1, medium above,
// high beyond 10. Both smooth filters are the same: bilinear, area averaging
// below half size for frames.
enum class FilterQuality { none, medium, high };
FilterQuality filterQualityFor(double scale);

// Paints an image at (x, y) in units scaled by `scale`, the position truncated
// to whole units; nothing without an image or with a NaN position. Scaled
// images are filtered (smooth), unscaled ones are copied as they are. A scaled
// opaque frame painted into a 32-bit raster image goes through the frame
// scaler (frame_scaler.h), written in place; anything else through QPainter.
struct ImagePainter {
  const QImage* image = nullptr;
  double x = 0;
  double y = 0;
  double scale = 1;
  void paint(QPainter& painter) const;
  // The whole pixels of the painter's space the image surely covers (a pixel
  // in from its edges): what a background needs not fill. Empty when nothing
  // is painted.
  QRect coveredPixels() const;
};

}  // namespace tellmora::utils
