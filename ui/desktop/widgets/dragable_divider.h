// A vertical drag handle between two columns: a line 1 wide with 1 of room on
// every side, showing the left-right resize cursor. Each pointer move while
// a button is held over it reports the horizontal distance moved.
//
// GUI thread only.
#pragma once

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

namespace tellmora::desktop {

class DraggableDivider : public QWidget {
  Q_OBJECT

 public:
  static constexpr QRgb kColor = 0xC8B1AFAF;

  explicit DraggableDivider(std::function<void(double dx)> onPointerMove,
                            QWidget* parent = nullptr);
  QSize sizeHint() const override { return {3, 0}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void(double dx)> onPointerMove_;
  std::optional<double> lastX_;
};

}  // namespace tellmora::desktop
