// The password-strength estimator: a number from 0 (weakest) to 1 (strongest)
// for a text. The platform's is zxcvbn's entropy estimate: s = min(bits / 60,
// 1). One per window, made on first use; tests put another in its place.
//
// Loop thread of its window only. The text goes to the estimator and nowhere
// else.
#pragma once

#include <QString>

#include <memory>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::platform {

class PasswordStrengthEstimator {
 public:
  virtual ~PasswordStrengthEstimator() = default;
  virtual double strength(const QString& password) = 0;
};

// Entropy bits at which a password counts as fully strong.
inline constexpr double kFullStrengthBits = 60;

std::unique_ptr<PasswordStrengthEstimator> zxcvbnEstimator();

PasswordStrengthEstimator& passwordStrengthEstimator(bridge::WindowContext& window);
// Replaces the window's estimator (tests).
void setPasswordStrengthEstimator(bridge::WindowContext& window,
                                  std::unique_ptr<PasswordStrengthEstimator> estimator);

}  // namespace tellmora::platform
