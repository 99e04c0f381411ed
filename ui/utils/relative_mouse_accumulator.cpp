/*
 * Adds each pointer delta to a running remainder per axis and hands out whole pixels once either
 * axis has one.
 */
#include "utils/relative_mouse_accumulator.h"

#include <algorithm>
#include <cmath>

namespace tellmora::utils {

std::optional<RelativeMouseDelta> RelativeMouseAccumulator::add(double dx, double dy) {
  // One NaN or infinity would stay in the remainder and spoil the sums after it until reset().
  if (!std::isfinite(dx) || !std::isfinite(dy)) return std::nullopt;
  remainderX += dx;
  remainderY += dy;
  const double wholeX = std::trunc(remainderX), wholeY = std::trunc(remainderY);
  if (wholeX == 0 && wholeY == 0) return std::nullopt;
  const double stepX = std::clamp(wholeX, double(-kMaxRelativeStep), double(kMaxRelativeStep));
  const double stepY = std::clamp(wholeY, double(-kMaxRelativeStep), double(kMaxRelativeStep));
  remainderX -= stepX;
  remainderY -= stepY;
  return RelativeMouseDelta{static_cast<int>(stepX), static_cast<int>(stepY)};
}

}  // namespace tellmora::utils
