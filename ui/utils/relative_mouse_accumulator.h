// Whole-pixel relative moves out of fractional pointer deltas: the fractions
// carry over (a negative sum keeps a negative remainder), each step is
// clamped to ±kMaxRelativeStep and the clamped part stays for later.
#pragma once

#include <optional>

namespace tellmora::utils {

inline constexpr int kMaxRelativeStep = 10000;

struct RelativeMouseDelta {
  int dx = 0;
  int dy = 0;
  bool operator==(const RelativeMouseDelta&) const = default;
};

class RelativeMouseAccumulator {
 public:
  // None while both whole parts are 0.
  std::optional<RelativeMouseDelta> add(double dx, double dy);
  void reset() { remainderX = remainderY = 0; }
  double remainderX = 0;
  double remainderY = 0;
};

}  // namespace tellmora::utils
