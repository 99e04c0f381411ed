/*
 * Swallows Qt's tooltip events on watched widgets and shows the text itself when a timer on the
 * given clock runs out. The event filter passes pointer positions to arm(), which stores the
 * widget and point and starts a timer; show() then looks up the text. Watched widgets share one
 * target, one point and one timer handle.
 */
#include "desktop/pages/delayed_tooltips.h"

#include <QAbstractItemView>
#include <QEnterEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>
#include <QWidget>

namespace tellmora::desktop {

DelayedToolTips::DelayedToolTips(bridge::Clock& clock, int delayMs, QObject* parent)
    : QObject(parent), clock_(clock), delayMs_(delayMs) {}

void DelayedToolTips::watch(QWidget* widget) {
  if (widget) widget->installEventFilter(this);
}

void DelayedToolTips::watch(QAbstractItemView* view, std::function<QString(QPoint)> textAt) {
  if (!view) return;
  view->setMouseTracking(true);
  view->viewport()->installEventFilter(this);
  if (textAt) textAt_[view->viewport()] = std::move(textAt);
}

bool DelayedToolTips::eventFilter(QObject* watched, QEvent* event) {
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget) return false;
  switch (event->type()) {
    case QEvent::ToolTip:
      return true;  // the application's own, after its delay: ours shows instead
    case QEvent::Enter:
      arm(widget, static_cast<QEnterEvent*>(event)->position().toPoint());
      break;
    case QEvent::MouseMove:
      // A tooltip already up stays where it is while the pointer moves inside its widget.
      if (widget == target_ && QToolTip::isVisible()) break;
      arm(widget, static_cast<QMouseEvent*>(event)->position().toPoint());
      break;
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::Hide:
      timer_.cancel();
      if (widget == target_) QToolTip::hideText();
      target_ = nullptr;
      break;
    default:
      break;
  }
  return false;
}

void DelayedToolTips::arm(QWidget* widget, QPoint local) {
  target_ = widget;
  at_ = local;
  timer_ = clock_.singleShot(delayMs_, this, [this] { show(); });
}

void DelayedToolTips::show() {
  // During the delay the widget may have been destroyed, which nulls the QPointer, or hidden.
  if (!target_ || !target_->isVisible()) return;
  QString text = target_->toolTip();
  if (const auto own = textAt_.find(target_.data()); own != textAt_.end()) {
    text = own->second(at_);
  } else if (auto* view = qobject_cast<QAbstractItemView*>(target_->parentWidget());
             view && view->viewport() == target_) {
    // Over empty space indexAt() gives an invalid index, whose data is an empty string, so nothing
    // is shown.
    text = view->indexAt(at_).data(Qt::ToolTipRole).toString();
  }
  if (text.isEmpty()) return;
  QToolTip::showText(target_->mapToGlobal(at_), text, target_);
}

}  // namespace tellmora::desktop
