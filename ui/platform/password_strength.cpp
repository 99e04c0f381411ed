/*
 * Rates a password by scaling zxcvbn's entropy estimate to 0..1. Each window's slot owns its
 * estimator: the getter fills an empty slot, and the setter destroys what was there, so a
 * reference must not be kept across a replacement.
 */
#include "platform/password_strength.h"

#include "bridge/window_context.h"

#include <zxcvbn.h>

#include <algorithm>

namespace tellmora::platform {

namespace {

class ZxcvbnEstimator : public PasswordStrengthEstimator {
 public:
  double strength(const QString& password) override {
    if (password.isEmpty()) return 0;
    const QByteArray utf8 = password.toUtf8();
    // No user dictionary and no match details are asked for. 30 bits give 0.5; 90 bits would give
    // 1.5 and are clamped to 1.
    const double bits = ZxcvbnMatch(utf8.constData(), nullptr, nullptr);
    return std::clamp(bits / kFullStrengthBits, 0.0, 1.0);
  }
};

struct EstimatorSlot {
  std::unique_ptr<PasswordStrengthEstimator> estimator;
};

}  // namespace

std::unique_ptr<PasswordStrengthEstimator> zxcvbnEstimator() {
  return std::make_unique<ZxcvbnEstimator>();
}

PasswordStrengthEstimator& passwordStrengthEstimator(bridge::WindowContext& window) {
  auto& slot = window.slot<EstimatorSlot>();
  if (!slot.estimator) slot.estimator = zxcvbnEstimator();
  return *slot.estimator;
}

void setPasswordStrengthEstimator(bridge::WindowContext& window,
                                  std::unique_ptr<PasswordStrengthEstimator> estimator) {
  window.slot<EstimatorSlot>().estimator = std::move(estimator);
}

}  // namespace tellmora::platform
