#include "common/widgets/wheel_focus.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>

namespace tellmora::common {

namespace {

constexpr char kFilterName[] = "tellmora.wheelNeedsFocus";

bool focusedWithin(const QWidget* control) {
  const QWidget* focused = QApplication::focusWidget();
  return control->hasFocus() || (focused && control->isAncestorOf(focused));
}

// The control a widget is part of (a drop-down's or spin box's own line
// edit belongs to it), or none.
QWidget* controlOf(QWidget* widget) {
  for (QWidget* w = widget; w && !w->isWindow(); w = w->parentWidget()) {
    if (takesWheelOnlyWhenFocused(w)) return w;
  }
  return nullptr;
}

class WheelNeedsFocus : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Polish) {
      auto* widget = qobject_cast<QWidget*>(watched);
      // A wheel over a control with Qt::WheelFocus would focus it first, and
      // then it takes the wheel.
      if (widget && (widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus &&
          controlOf(widget)) {
        widget->setFocusPolicy(Qt::StrongFocus);
      }
      return false;
    }
    if (event->type() != QEvent::Wheel) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !takesWheelOnlyWhenFocused(widget) || focusedWithin(widget)) return false;
    passOn(widget, static_cast<QWheelEvent*>(event));
    return true;
  }

 private:
  // To each parent in turn until one takes it, as Qt passes on a wheel that
  // a widget ignores (a sent event is not passed on by Qt itself).
  static void passOn(QWidget* control, QWheelEvent* wheel) {
    const QPointF global = wheel->globalPosition();
    for (QPointer<QWidget> w = control->parentWidget(); w; w = w->parentWidget()) {
      QWheelEvent copy(w->mapFromGlobal(global), global, wheel->pixelDelta(), wheel->angleDelta(),
                       wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                       wheel->source());
      copy.setAccepted(false);
      const bool handled = QApplication::sendEvent(w, &copy);
      if (!w || (handled && copy.isAccepted()) || w->isWindow() ||
          w->testAttribute(Qt::WA_NoMousePropagation))
        break;
    }
    wheel->accept();
  }
};

}  // namespace

bool takesWheelOnlyWhenFocused(const QWidget* widget) {
  if (!widget || qobject_cast<const QScrollBar*>(widget)) return false;
  return qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
         qobject_cast<const QAbstractSlider*>(widget);
}

void ensureWheelNeedsFocus() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!qobject_cast<QApplication*>(app)) return;
  if (app->findChild<QObject*>(QString::fromLatin1(kFilterName), Qt::FindDirectChildrenOnly))
    return;
  auto* filter = new WheelNeedsFocus(app);
  filter->setObjectName(QString::fromLatin1(kFilterName));
  app->installEventFilter(filter);
}

}  // namespace tellmora::common
