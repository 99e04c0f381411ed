// The edge-scroll thickness slider: 20 to 150 px in whole pixels, its
// rectangular thumb showing the value with "px". The value slider is also
// the custom scale's.
//
// Loop thread of the window only.
#pragma once

#include "common/theme_colors.h"

#include <QColor>
#include <QSlider>
#include <QString>

#include <functional>
#include <optional>

namespace tellmora::desktop {

inline constexpr int kMinEdgeThickness = 20;
inline constexpr int kMaxEdgeThickness = 150;

// The whole thickness of a slider position from 0 to 1.
int edgeThicknessOf(double position);

// A horizontal slider whose thumb is a rounded rectangle (52 × 24, radius 4)
// showing the value and a suffix.
class RectValueSlider : public QSlider {
  Q_OBJECT
 public:
  RectValueSlider(int minimum, int maximum, QString suffix, QColor color,
                  QWidget* parent = nullptr);
  // The thumb's number from the slider's value; none: the value itself.
  void setValueText(std::function<int(int value)> mapping) {
    mapping_ = std::move(mapping);
    update();
  }
  QString thumbText() const {
    return QString::number(mapping_ ? mapping_(value()) : value()) + suffix_;
  }
  QRect thumbRect() const;

  // The value whose painted thumb has its left edge at `x`, in range.
  int valueAtThumbLeft(double x) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The painted thumb is what the pointer grabs: a press on it drags it from
  // where it was grabbed; a press beside it puts its centre there first.
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void followPointer(double x);
  QString suffix_;
  QColor color_;
  std::function<int(int)> mapping_;
  // While dragged: where the pointer pressed and the value then.
  std::optional<double> grabX_;
  int grabValue_ = 0;
};

class EdgeThicknessControl : public RectValueSlider {
  Q_OBJECT
 public:
  EdgeThicknessControl(int thickness, std::function<void(int)> onChanged,
                       QColor color = QColor::fromRgba(kAccentColor), QWidget* parent = nullptr);
};

}  // namespace tellmora::desktop
