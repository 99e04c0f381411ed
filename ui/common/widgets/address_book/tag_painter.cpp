#include "common/widgets/address_book/tag_painter.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tellmora::common {

TagPainter::TagPainter(QList<QColor> colors, double radius)
    : colors_(std::move(colors)), radius_(radius) {
  std::reverse(colors_.begin(), colors_.end());
}

void TagPainter::paint(QPainter& painter, QPointF anchor) const {
  const double r = radius_;
  double x = 0;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  for (qsizetype i = 0; i < colors_.size(); ++i) {
    x -= 1 + r;
    const QPointF centre = anchor + QPointF(x, r);
    QPainterPath path;
    if (i == colors_.size() - 1) {
      path.addEllipse(centre, r, r);
    } else {
      // The dot minus the circle r to its left. The arcs' angles run
      // clockwise on screen; Qt's run counter-clockwise, hence the signs.
      const QRectF dot(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
      const QRectF left = dot.translated(-r, 0);
      path.arcMoveTo(dot, -240);
      path.arcTo(dot, -240, -240);
      path.closeSubpath();
      path.arcMoveTo(left, -300);
      path.arcTo(left, -300, -120);
      path.closeSubpath();
      path.setFillRule(Qt::OddEvenFill);
    }
    painter.fillPath(path, colors_[i]);
  }
  painter.restore();
}

}  // namespace tellmora::common
