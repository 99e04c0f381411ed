// TagPainter: a row of small overlapping colour dots, one per tag, drawn to
// the left of an anchor point and hanging below it; the first colour given
// ends up leftmost and whole, each other one is a crescent with a 1 px gap
// to the dot on its left.
#pragma once

#include <QColor>
#include <QList>
#include <QPointF>

class QPainter;

namespace tellmora::common {

class TagPainter {
 public:
  TagPainter(QList<QColor> colors, double radius);
  void paint(QPainter& painter, QPointF anchor) const;

 private:
  QList<QColor> colors_;  // reversed: drawn from the right
  double radius_;
};

}  // namespace tellmora::common
