// The strength bar under a new password: three segments and a word, from the
// window's password-strength estimator (platform/password_strength.h).
//
// GUI thread only. The password observable outlives nothing: the bar shares it.
#pragma once

#include "common/observable.h"
#include "common/theme_colors.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>

class QLabel;

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {

enum class PasswordStrength { none, weak, medium, strong };

// none for an empty password; otherwise weak below 0.33, medium below 0.67,
// strong from there.
PasswordStrength passwordStrengthOf(bool empty, double strength);

struct StrengthLook {
  int lit = 0;                  // segments lit, from the start
  QColor color;                 // of a lit segment
  const char* label = nullptr;  // translation key; none for an empty password
};
StrengthLook strengthLook(PasswordStrength level);

inline constexpr QRgb kStrengthWeak = 0xFFFFEB3B;    // yellow
inline constexpr QRgb kStrengthMedium = 0xFF2196F3;  // blue
inline constexpr QRgb kStrengthStrong = kGreenColor;
inline constexpr QRgb kStrengthUnlit = 0xFF9E9E9E;  // grey

// Three segments of equal width, 8 high; after them, 8 apart, the translated
// level word (nothing, and no gap, for an empty password). Follows the
// password as it changes.
class PasswordStrengthIndicator : public QWidget {
  Q_OBJECT

 public:
  PasswordStrengthIndicator(bridge::WindowContext& window,
                            std::shared_ptr<Observable<QString>> password,
                            QWidget* parent = nullptr);

  PasswordStrength level() const { return level_; }
  const std::array<QWidget*, 3>& segments() const { return segments_; }
  QLabel* label() const { return label_; }

 private:
  void render();

  bridge::WindowContext& window_;
  std::shared_ptr<Observable<QString>> password_;
  std::array<QWidget*, 3> segments_{};
  QLabel* label_;
  PasswordStrength level_ = PasswordStrength::none;
};

}  // namespace tellmora::common
