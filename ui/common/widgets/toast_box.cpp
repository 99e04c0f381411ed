/*
 * Paints a filled rounded box behind a wrapping label and works out its size from the text and the
 * parent's width. The size hints decide how wide the text may run and how high it gets at that
 * width; painting then fills whatever rectangle the layout gave.
 */
#include "common/widgets/toast_box.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tellmora::common {

ToastBox::ToastBox(const QString& text, QColor background, QMargins padding)
    : QLabel(text), background_(std::move(background)) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignCenter);
  setWordWrap(true);
  setContentsMargins(padding);
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
}

int ToastBox::widest() const {
  const QWidget* area = parentWidget();
  // Without a parent that has a width there is nothing to measure against, so a fixed limit stands
  // in.
  if (!area || area->width() <= 0) return 600;
  // A parent 700 wide allows 660. One 50 wide would leave 10, so the limit stays at 40, twice the
  // radius.
  return std::max(2 * kToastRadius, area->width() - 2 * kToastMargin);
}

QSize ToastBox::sizeHint() const {
  const QMargins m = contentsMargins();
  // The text's own width, line by line, as if it did not wrap.
  const int natural = fontMetrics().size(0, text()).width() + m.left() + m.right() + 1;
  // At least twice the radius each way, so the whole radius holds.
  const int width = std::max(std::min(natural, widest()), 2 * kToastRadius);
  // The height is taken at the final width, so a text that wraps gets room for all its lines.
  return {width, std::max(heightForWidth(width), 2 * kToastRadius)};
}

// The same as the hint, so a layout does not squeeze the box below what its text needs.
QSize ToastBox::minimumSizeHint() const { return sizeHint(); }

void ToastBox::paintEvent(QPaintEvent* event) {
  {
    // The block ends this painter before QLabel paints, as a widget can have only one active
    // painter at a time.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background_);
    const QRectF box = QRectF(rect());
    // A box 30 high gets radius 15, so opposite corners never overlap.
    const qreal radius = std::min<qreal>({kToastRadius, box.width() / 2, box.height() / 2});
    painter.drawRoundedRect(box, radius, radius);
  }
  QLabel::paintEvent(event);
}

}  // namespace tellmora::common
