// A colour picker in the window's dialog layer: twelve primary colours under
// "Primary Color", a hue/saturation wheel with a value slider under "HSV
// Color", then "Cancel" and "OK". It starts at the given colour and hands
// back the chosen one on OK, the starting one on Cancel.
//
// GUI thread only.
#pragma once

#include <QColor>
#include <QWidget>

#include <array>
#include <functional>

class QSlider;

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {

// Material Design shade 500 of twelve hues.
inline constexpr std::array<QRgb, 12> kPrimaryColors{
    0xFFF44336, 0xFFE91E63, 0xFF9C27B0, 0xFF673AB7, 0xFF3F51B5, 0xFF2196F3,
    0xFF03A9F4, 0xFF00BCD4, 0xFF009688, 0xFF4CAF50, 0xFFCDDC39, 0xFFFF9800,
};

// Hue around, saturation outwards; the value comes from the slider below.
class HsvWheel : public QWidget {
  Q_OBJECT
 public:
  explicit HsvWheel(QWidget* parent = nullptr);
  void setColor(const QColor& color);
  QColor color() const { return color_; }
  // The colour under a point of the wheel at the current value; none outside.
  std::optional<QColor> colorAt(QPointF point) const;
  QPointF pointOf(const QColor& color) const;

  Q_SIGNAL void picked(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  double radius() const;
  QColor color_;
};

// `done` runs once, with the colour the dialog ends with.
void colorPickerDialog(bridge::WindowContext& window, QColor initial,
                       std::function<void(QColor)> done);

}  // namespace tellmora::common
