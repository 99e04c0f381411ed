// The edge-scroll thickness slider: 20 to 150 px in whole pixels, its
// rectangular thumb showing the value with "px". The value slider is also
// the custom scale's.
//
// Loop thread of the window only.
#pragma once

#include <QColor>
#include <QSlider>
#include <QString>

#include <functional>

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
  RectValueSlider(int minimum, int maximum, QString suffix, QColor color, QWidget* parent = nullptr);
  // The thumb's number from the slider's value; none: the value itself.
  void setValueText(std::function<int(int value)> mapping) { mapping_ = std::move(mapping); update(); }
  QString thumbText() const { return QString::number(mapping_ ? mapping_(value()) : value()) + suffix_; }
  QRect thumbRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString suffix_;
  QColor color_;
  std::function<int(int)> mapping_;
};

class EdgeThicknessControl : public RectValueSlider {
  Q_OBJECT
 public:
  EdgeThicknessControl(int thickness, std::function<void(int)> onChanged, QColor color = QColor::fromRgba(0xFFF64908),
                       QWidget* parent = nullptr);
};

}  // namespace tellmora::desktop
