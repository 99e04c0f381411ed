/*
 * Paints a rounded button and turns its mouse events into a callback. Enter and leave events drive
 * the hover state and the tooltip timer; press and release events drive the pressed state. The
 * handlers store flags and request a repaint, and painting takes its colours from those flags. The
 * callback runs on release, after the pressed state is cleared.
 */
#include "desktop/widgets/menu_button.h"

#include "bridge/window_context.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace tellmora::desktop {

MenuButton::MenuButton(bridge::WindowContext& window, std::function<void()> onPressed, QColor color,
                       QColor hoverColor, QWidget* child, QString tooltip, QMargins padding,
                       QWidget* parent)
    : QWidget(parent),
      window_(window),
      onPressed_(std::move(onPressed)),
      color_(std::move(color)),
      hoverColor_(std::move(hoverColor)),
      child_(child),
      tooltip_(std::move(tooltip)) {
  setObjectName(QStringLiteral("MenuButton"));
  setCursor(Qt::PointingHandCursor);
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(padding);
  if (child_) {
    // Mouse events pass through the child, so hovering or clicking on it still reaches the
    // button's own handlers.
    child_->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(child_);
  }
}

void MenuButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(currentColor());
  p.drawRoundedRect(QRectF(rect()), 8, 8);
  if (pressed_) {
    // The ink of a press, in the hover colour.
    QColor ink = hoverColor_;
    ink.setAlphaF(0.5);
    p.setBrush(ink);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
  }
}

void MenuButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  // Read now because the event no longer exists when the timer fires.
  const QPoint at = event->globalPosition().toPoint();
  tooltipTimer_ = window_.clock().singleShot(kTooltipWaitMs, this, [this, at] {
    if (hovered_ && !tooltip_.isEmpty()) QToolTip::showText(at, tooltip_, this);
  });
}

void MenuButton::leaveEvent(QEvent*) {
  hovered_ = false;
  pressed_ = false;
  tooltipTimer_.cancel();
  QToolTip::hideText();
  update();
}

void MenuButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressed_ = true;
  update();
  event->accept();
}

void MenuButton::mouseReleaseEvent(QMouseEvent* event) {
  // Worked out before pressed_ is cleared below; a release outside the button does not count as a
  // tap.
  const bool tapped =
      pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  update();
  event->accept();
  if (tapped && onPressed_) {
    // The callback may destroy this button, so a local copy keeps the function alive while it
    // runs.
    auto pressed = onPressed_;
    pressed();
  }
}

}  // namespace tellmora::desktop
