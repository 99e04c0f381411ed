#include "utils/frame_scaler.h"

#include "utils/shared_work.h"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tellmora::utils {
namespace {

// The filters count in 16.16 fixed point.
constexpr int kMaxSide = 32767;
// Small bands: a helper the system stops for a while holds up little.
constexpr int kBandPixels = 1 << 14;
constexpr int kMaxBands = 32;

std::vector<QRect> cutIntoBands(const QRegion& area) {
  qint64 pixels = 0;
  for (const QRect& r : area) pixels += qint64{r.width()} * r.height();
  const int bands = static_cast<int>(std::clamp<qint64>(pixels / kBandPixels, 1, kMaxBands));
  std::vector<QRect> out;
  for (const QRect& r : area) {
    const int n = std::clamp(
        static_cast<int>(qint64{bands} * r.width() * r.height() / std::max<qint64>(pixels, 1)), 1,
        r.height());
    for (int i = 0; i < n; ++i) {
      const int top = r.top() + r.height() * i / n;
      const int bottom = r.top() + r.height() * (i + 1) / n;
      out.emplace_back(r.left(), top, r.width(), bottom - top);
    }
  }
  return out;
}

}  // namespace

bool scaleFrameInto(QImage& target, const QImage& frame, const QRectF& onto, const QRegion& clip) {
  if (frame.format() != QImage::Format_RGB32 || target.format() != QImage::Format_RGB32 ||
      !target.isDetached()) {
    return false;
  }
  if (frame.isNull() || frame.width() > kMaxSide || frame.height() > kMaxSide) return false;
  if (!(std::abs(onto.left()) < kMaxSide && std::abs(onto.top()) < kMaxSide &&
        onto.width() < kMaxSide && onto.height() < kMaxSide)) {
    return false;
  }
  // The pixels whose centres lie inside, as the raster engine fills a rectangle.
  const QRect placed(QPoint(qRound(onto.left()), qRound(onto.top())),
                     QPoint(qRound(onto.right()) - 1, qRound(onto.bottom()) - 1));
  if (placed.width() <= 0 || placed.height() <= 0) return false;
  const QRegion area = clip.intersected(placed.intersected(target.rect()));
  if (area.isEmpty()) return true;
  // The target's own buffer, as its painter writes it: bits() could detach.
  auto* bits = const_cast<uchar*>(target.constBits());
  const qsizetype stride = target.bytesPerLine();
  // Where the whole scaled frame would start; only clipped rows are written,
  // so this address is never read or written itself.
  const auto offset =
      static_cast<std::intptr_t>(placed.y()) * stride + static_cast<std::intptr_t>(placed.x()) * 4;
  auto* origin = reinterpret_cast<uint8_t*>(reinterpret_cast<std::uintptr_t>(bits) +
                                            static_cast<std::uintptr_t>(offset));
  const std::vector<QRect> bands = cutIntoBands(area);
  shareWork(static_cast<int>(bands.size()), [&](int i) {
    const QRect& band = bands[static_cast<std::size_t>(i)];
    libyuv::ARGBScaleClip(frame.constBits(), static_cast<int>(frame.bytesPerLine()), frame.width(),
                          frame.height(), origin, static_cast<int>(stride), placed.width(),
                          placed.height(), band.x() - placed.x(), band.y() - placed.y(),
                          band.width(), band.height(), libyuv::kFilterBox);
  });
  return true;
}

}  // namespace tellmora::utils
