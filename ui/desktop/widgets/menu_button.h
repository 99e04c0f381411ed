// MenuButton: a hover button (not a menu entry) for headers and status
// lists: the child inside the padding on a rounded box (radius 8) in the
// colour, or the hover colour while hovered; the tooltip after the pointer
// rested on it for 300 ms (window clock); pressing calls the action.
//
// Loop thread of the window only.
#pragma once

#include "bridge/clock.h"

#include <QColor>
#include <QMargins>
#include <QWidget>

#include <functional>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::desktop {

class MenuButton : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kTooltipWaitMs = 300;

  MenuButton(bridge::WindowContext& window, std::function<void()> onPressed, QColor color,
             QColor hoverColor, QWidget* child, QString tooltip,
             QMargins padding = QMargins(5, 5, 5, 5), QWidget* parent = nullptr);

  bool hovered() const { return hovered_; }
  QColor currentColor() const { return hovered_ ? hoverColor_ : color_; }
  QWidget* child() const { return child_; }
  const QString& tooltip() const { return tooltip_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bridge::WindowContext& window_;
  std::function<void()> onPressed_;
  QColor color_;
  QColor hoverColor_;
  QWidget* child_;
  QString tooltip_;
  bool hovered_ = false;
  bool pressed_ = false;
  bridge::TimerHandle tooltipTimer_;
};

}  // namespace tellmora::desktop
