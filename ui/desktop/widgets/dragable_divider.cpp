/*
 * Turns a drag into horizontal steps for a callback. A press stores the pointer's position, each
 * move with a button held reports the distance since the stored one and replaces it, and a release
 * clears it so later moves report nothing.
 */
#include "desktop/widgets/dragable_divider.h"

#include <QMouseEvent>
#include <QPainter>

namespace tellmora::desktop {

DraggableDivider::DraggableDivider(std::function<void(double dx)> onPointerMove, QWidget* parent)
    : QWidget(parent), onPointerMove_(std::move(onPointerMove)) {
  setObjectName(QStringLiteral("DraggableDivider"));
  setCursor(Qt::SizeHorCursor);
  setFixedWidth(3);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void DraggableDivider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRect(1, 1, 1, std::max(0, height() - 2)), QColor::fromRgba(kColor));
}

void DraggableDivider::mousePressEvent(QMouseEvent* event) {
  // Screen distances equal the divider's own, and stay right while the
  // divider moves with the columns it divides.
  lastX_ = event->globalPosition().x();
  event->accept();
}

void DraggableDivider::mouseMoveEvent(QMouseEvent* event) {
  if (!lastX_ || event->buttons() == Qt::NoButton) return;
  const double x = event->globalPosition().x();
  const double dx = x - *lastX_;
  // Stored before the callback runs, so steps add up: 100, 104, 103 reports 4, then -1.
  lastX_ = x;
  if (dx != 0 && onPointerMove_) onPointerMove_(dx);
}

void DraggableDivider::mouseReleaseEvent(QMouseEvent*) { lastX_.reset(); }

}  // namespace tellmora::desktop
