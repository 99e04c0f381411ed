/*
 * Rates a password and draws the rating as coloured segments with a word beside them. Each change
 * of the shared observable triggers a full redraw, which goes from text to estimate, from estimate
 * to level, and from level to colours and label.
 */
#include "common/widgets/custom_password.h"

#include "common/widgets/widget_look.h"
#include "platform/password_strength.h"

#include <QHBoxLayout>
#include <QLabel>

namespace tellmora::common {

// Emptiness is passed separately because a non-empty password may also score 0, and that counts as
// weak. The bounds belong to the higher level: exactly 0.33 is medium and exactly 0.67 is strong.
PasswordStrength passwordStrengthOf(bool empty, double strength) {
  if (empty) return PasswordStrength::none;
  if (strength < 0.33) return PasswordStrength::weak;
  if (strength < 0.67) return PasswordStrength::medium;
  return PasswordStrength::strong;
}

StrengthLook strengthLook(PasswordStrength level) {
  switch (level) {
    case PasswordStrength::none:
      return {0, QColor::fromRgba(kStrengthUnlit), nullptr};
    case PasswordStrength::weak:
      return {1, QColor::fromRgba(kStrengthWeak), "Weak"};
    case PasswordStrength::medium:
      return {2, QColor::fromRgba(kStrengthMedium), "Medium"};
    case PasswordStrength::strong:
      return {3, QColor::fromRgba(kStrengthStrong), "Strong"};
  }
  // Reached only for a value outside the enum: nothing lit and no word.
  return {};
}

PasswordStrengthIndicator::PasswordStrengthIndicator(bridge::WindowContext& window,
                                                     std::shared_ptr<Observable<QString>> password,
                                                     QWidget* parent)
    : QWidget(parent), window_(window), password_(std::move(password)) {
  setObjectName(QStringLiteral("PasswordStrengthIndicator"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    auto* segment = new QWidget;
    segment->setObjectName(QStringLiteral("StrengthSegment"));
    segment->setFixedHeight(8);
    segment->setAttribute(Qt::WA_StyledBackground);
    // Spacing goes between segments only, so three segments have two gaps.
    if (i > 0) row->addSpacing(2);
    row->addWidget(segment, 1, Qt::AlignVCenter);
    segments_[i] = segment;
  }
  label_ = new QLabel;
  label_->setObjectName(QStringLiteral("StrengthLabel"));
  label_->setTextFormat(Qt::PlainText);
  look::setText(label_, 14);
  row->addWidget(label_, 0, Qt::AlignVCenter);
  // Uses the member, since the parameter has been moved from. Passing this as context ends the
  // connection with the widget.
  connect(password_.get(), &ObservableNotifier::changed, this, [this] { render(); });
  render();
}

void PasswordStrengthIndicator::render() {
  const QString& text = password_->value();
  // The estimator is not asked about an empty password.
  const double s = text.isEmpty() ? 0 : platform::passwordStrengthEstimator(window_).strength(text);
  level_ = passwordStrengthOf(text.isEmpty(), s);
  const StrengthLook look = strengthLook(level_);
  for (int i = 0; i < static_cast<int>(segments_.size()); ++i) {
    // For medium, lit is 2: segments 0 and 1 take the level's colour and segment 2 stays unlit.
    const QColor colour = i < look.lit ? look.color : QColor::fromRgba(kStrengthUnlit);
    segments_[i]->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 1px;").arg(look::css(colour)));
  }
  if (look.label) {
    label_->setText(look::text(window_, look.label));
    // The gap before the word is the label's own margin, so it disappears when the label is
    // hidden.
    label_->setContentsMargins(8, 0, 0, 0);
    label_->show();
  } else {
    label_->clear();
    label_->hide();
  }
}

}  // namespace tellmora::common
