#include "utils/frame_scaler.h"

#include <QThread>
#include <QThreadPool>

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tellmora::utils {
namespace {

// The filters count in 16.16 fixed point.
constexpr int kMaxSide = 32767;
// Small bands: a helper the system stops for a while holds up little.
constexpr int kBandPixels = 1 << 14;
constexpr int kMaxBands = 32;
// The frame paint shares the machine with decoding and the rest of the App.
constexpr int kMaxHelpers = 3;

// Row bands shared with the pool's helpers. A helper that starts after the
// caller is done finds no band left and touches nothing else.
struct Bands {
  std::vector<QRect> rects;
  std::function<void(const QRect&)> scale;
  std::atomic<int> next{0};
  int finished = 0;
  std::mutex mutex;
  std::condition_variable allDone;

  void work() {
    const int count = static_cast<int>(rects.size());
    for (int i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      scale(rects[static_cast<std::size_t>(i)]);
      const std::lock_guard lock(mutex);
      if (++finished == count) allDone.notify_all();
    }
  }
  void wait() {
    std::unique_lock lock(mutex);
    allDone.wait(lock, [this] { return finished == static_cast<int>(rects.size()); });
  }
};

std::vector<QRect> cutIntoBands(const QRegion& area) {
  qint64 pixels = 0;
  for (const QRect& r : area) pixels += qint64{r.width()} * r.height();
  const int bands = static_cast<int>(std::clamp<qint64>(pixels / kBandPixels, 1, kMaxBands));
  std::vector<QRect> out;
  for (const QRect& r : area) {
    const int n = std::clamp(static_cast<int>(qint64{bands} * r.width() * r.height() / std::max<qint64>(pixels, 1)), 1,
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
  if (frame.format() != QImage::Format_RGB32 || target.format() != QImage::Format_RGB32 || !target.isDetached()) {
    return false;
  }
  if (frame.isNull() || frame.width() > kMaxSide || frame.height() > kMaxSide) return false;
  if (!(std::abs(onto.left()) < kMaxSide && std::abs(onto.top()) < kMaxSide && onto.width() < kMaxSide &&
        onto.height() < kMaxSide)) {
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
  const auto offset = static_cast<std::intptr_t>(placed.y()) * stride + static_cast<std::intptr_t>(placed.x()) * 4;
  auto* origin = reinterpret_cast<uint8_t*>(reinterpret_cast<std::uintptr_t>(bits) + static_cast<std::uintptr_t>(offset));
  auto bands = std::make_shared<Bands>();
  bands->rects = cutIntoBands(area);
  bands->scale = [&frame, origin, stride, placed](const QRect& band) {
    libyuv::ARGBScaleClip(frame.constBits(), static_cast<int>(frame.bytesPerLine()), frame.width(), frame.height(), origin,
                          static_cast<int>(stride), placed.width(), placed.height(), band.x() - placed.x(),
                          band.y() - placed.y(), band.width(), band.height(), libyuv::kFilterBox);
  };
  auto* pool = QThreadPool::globalInstance();
  // Only idle threads help: the caller never waits for a queued job.
  const int helpers = std::min({static_cast<int>(bands->rects.size()) - 1, QThread::idealThreadCount() - 1, kMaxHelpers});
  for (int i = 0; i < helpers; ++i) {
    if (!pool->tryStart([bands] { bands->work(); })) break;
  }
  bands->work();
  bands->wait();
  return true;
}

}  // namespace tellmora::utils
