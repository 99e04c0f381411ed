/*
 * Maps a position from 0 to 1 to a whole thickness, and draws and drives a slider by its own
 * painted thumb instead of the style's handle. thumbRect turns the value into a place and
 * valueAtThumbLeft turns a place back into a value; painting and pressing share the first, so what
 * is drawn is what can be grabbed. A left press fills grabX_ and grabValue_, moves work from that
 * pair, and the release empties grabX_.
 */
#include "desktop/widgets/edge_thickness.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tellmora::desktop {

namespace {
constexpr int kThumbWidth = 52;
constexpr int kThumbHeight = 24;
}  // namespace

int edgeThicknessOf(double position) {
  // Clamping lets NaN through and rounding it has no defined result, so NaN and both infinities
  // give the minimum.
  if (!std::isfinite(position)) return kMinEdgeThickness;
  const double p = std::clamp(position, 0.0, 1.0);
  return static_cast<int>(
      std::lround(kMinEdgeThickness + p * (kMaxEdgeThickness - kMinEdgeThickness)));
}

RectValueSlider::RectValueSlider(int minimum, int maximum, QString suffix, QColor color,
                                 QWidget* parent)
    : QSlider(Qt::Horizontal, parent), suffix_(std::move(suffix)), color_(std::move(color)) {
  setRange(minimum, maximum);
  setSingleStep(1);
  setPageStep(1);
  setMinimumSize(200, kThumbHeight + 4);
}

QRect RectValueSlider::thumbRect() const {
  // At least 1, so an empty range does not divide by zero. With 20 to 150 and a width of 200,
  // value 85 gives p 0.5 and x 74.
  const int span = std::max(1, maximum() - minimum());
  const double p = static_cast<double>(value() - minimum()) / span;
  const int x = static_cast<int>(std::lround(p * (width() - kThumbWidth)));
  return {x, (height() - kThumbHeight) / 2, kThumbWidth, kThumbHeight};
}

int RectValueSlider::valueAtThumbLeft(double x) const {
  const double travel = std::max(1, width() - kThumbWidth);
  const double p = std::clamp(x / travel, 0.0, 1.0);
  return minimum() + static_cast<int>(std::lround(p * (maximum() - minimum())));
}

void RectValueSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !isEnabled()) return QSlider::mousePressEvent(event);
  const double x = event->position().x();
  // Beside the thumb: its centre jumps under the pointer.
  if (!thumbRect().contains(event->position().toPoint()))
    setValue(valueAtThumbLeft(x - kThumbWidth / 2.0));
  // Read after a possible jump, so the drag starts from the value now shown.
  grabX_ = x;
  grabValue_ = value();
  setSliderDown(true);
  event->accept();
}

void RectValueSlider::mouseMoveEvent(QMouseEvent* event) {
  if (!grabX_) return QSlider::mouseMoveEvent(event);
  followPointer(event->position().x());
  event->accept();
}

void RectValueSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (!grabX_) return QSlider::mouseReleaseEvent(event);
  // Must come before the reset, since followPointer reads grabX_.
  followPointer(event->position().x());
  grabX_.reset();
  setSliderDown(false);
  event->accept();
}

void RectValueSlider::followPointer(double x) {
  // The thumb moves as far as the pointer did since the press.
  const double travel = std::max(1, width() - kThumbWidth);
  // Measured from the press, not the last move, so rounding errors do not build up. At width 200
  // the travel is 148, and 10 pixels over a range of 130 give 8.78, so 9 steps.
  const double moved = (x - *grabX_) / travel * (maximum() - minimum());
  setValue(std::clamp(grabValue_ + static_cast<int>(std::lround(moved)), minimum(), maximum()));
}

void RectValueSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor track = color_;
  track.setAlphaF(0.3);
  const int mid = height() / 2;
  p.setPen(Qt::NoPen);
  p.setBrush(track);
  p.drawRoundedRect(QRectF(kThumbWidth / 2.0, mid - 2, width() - kThumbWidth, 4), 2, 2);
  const QRect thumb = thumbRect();
  p.setBrush(color_);
  p.drawRoundedRect(QRectF(kThumbWidth / 2.0, mid - 2, thumb.center().x() - kThumbWidth / 2.0, 4),
                    2, 2);
  p.drawRoundedRect(thumb, 4, 4);
  p.setPen(Qt::white);
  QFont font = p.font();
  font.setPixelSize(12);
  font.setWeight(QFont::DemiBold);
  p.setFont(font);
  p.drawText(thumb.adjusted(2, 0, -2, 0), Qt::AlignCenter, thumbText());
}

EdgeThicknessControl::EdgeThicknessControl(int thickness, std::function<void(int)> onChanged,
                                           QColor color, QWidget* parent)
    : RectValueSlider(kMinEdgeThickness, kMaxEdgeThickness, QStringLiteral("px"), std::move(color),
                      parent) {
  // Set before the connection is made, so the starting value is not reported as a change.
  setValue(std::clamp(thickness, kMinEdgeThickness, kMaxEdgeThickness));
  connect(this, &QSlider::valueChanged, this, [onChanged = std::move(onChanged)](int v) {
    if (onChanged) onChanged(v);
  });
}

}  // namespace tellmora::desktop
