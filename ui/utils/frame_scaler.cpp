#include "utils/frame_scaler.h"

#include <QThread>
#include <QThreadPool>

#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tellmora::utils {
namespace {

// pixman counts in 16.16 fixed point.
constexpr double kMaxFixed = 32000;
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
  if (frame.isNull() || !(onto.width() > 0) || !(onto.height() > 0)) return false;
  // Target pixel (X, Y) samples the frame at ((X + 0.5 - left) / sx, (Y + 0.5 - top) / sy).
  const double sx = onto.width() / frame.width();
  const double sy = onto.height() / frame.height();
  const double entries[] = {1 / sx, 1 / sy, onto.left() / sx, onto.top() / sy};
  if (std::any_of(std::begin(entries), std::end(entries), [](double v) { return !(std::abs(v) < kMaxFixed); })) {
    return false;
  }
  // The pixels whose centres lie inside, as the raster engine fills a rectangle.
  const QRect placed(QPoint(qRound(onto.left()), qRound(onto.top())),
                     QPoint(qRound(onto.right()) - 1, qRound(onto.bottom()) - 1));
  const QRegion area = clip.intersected(placed.intersected(target.rect()));
  if (area.isEmpty()) return true;
  pixman_transform_t toFrame;
  pixman_transform_init_identity(&toFrame);
  toFrame.matrix[0][0] = pixman_double_to_fixed(1 / sx);
  toFrame.matrix[0][2] = pixman_double_to_fixed(-onto.left() / sx);
  toFrame.matrix[1][1] = pixman_double_to_fixed(1 / sy);
  toFrame.matrix[1][2] = pixman_double_to_fixed(-onto.top() / sy);
  // The target's own buffer, as its painter writes it: bits() could detach.
  auto* targetBits = reinterpret_cast<uint32_t*>(const_cast<uchar*>(target.constBits()));
  auto* frameBits = reinterpret_cast<uint32_t*>(const_cast<uchar*>(frame.constBits()));
  auto bands = std::make_shared<Bands>();
  bands->rects = cutIntoBands(area);
  // Images of their own per band: pixman caches state in them as it composes.
  bands->scale = [&target, &frame, targetBits, frameBits, toFrame](const QRect& band) {
    pixman_image_t* source = pixman_image_create_bits_no_clear(PIXMAN_x8r8g8b8, frame.width(), frame.height(), frameBits,
                                                               static_cast<int>(frame.bytesPerLine()));
    pixman_image_t* dest = pixman_image_create_bits_no_clear(PIXMAN_x8r8g8b8, target.width(), target.height(), targetBits,
                                                             static_cast<int>(target.bytesPerLine()));
    if (source && dest) {
      pixman_image_set_transform(source, &toFrame);
      pixman_image_set_filter(source, PIXMAN_FILTER_BILINEAR, nullptr, 0);
      // The edge pixels repeat outwards, as QPainter's filter clamps.
      pixman_image_set_repeat(source, PIXMAN_REPEAT_PAD);
      pixman_image_composite32(PIXMAN_OP_SRC, source, nullptr, dest, band.x(), band.y(), 0, 0, band.x(), band.y(),
                               band.width(), band.height());
    }
    if (source) pixman_image_unref(source);
    if (dest) pixman_image_unref(dest);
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
