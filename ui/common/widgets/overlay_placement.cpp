#include "common/widgets/overlay_placement.h"

#include <QChildEvent>
#include <QEvent>
#include <QLayout>
#include <QWidget>

namespace tellmora::common {

OverlayPlacement::OverlayPlacement(QWidget* container, std::function<void()> place)
    : QObject(container), container_(container), place_(std::move(place)) {
  setObjectName(QStringLiteral("overlay-placement"));
  container->installEventFilter(this);
}

void OverlayPlacement::follow(QWidget* overlay) {
  if (overlay) watchTree(overlay);
}

void OverlayPlacement::watchTree(QWidget* widget) {
  widget->installEventFilter(this);
  for (QWidget* child : widget->findChildren<QWidget*>()) child->installEventFilter(this);
}

void OverlayPlacement::place() {
  if (placing_ || !place_ || !container_) return;
  placing_ = true;
  place_();
  placing_ = false;
}

bool OverlayPlacement::eventFilter(QObject* watched, QEvent* event) {
  if (watched == container_) {
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) place();
    return QObject::eventFilter(watched, event);
  }
  switch (event->type()) {
    case QEvent::Show:
      // The layouts up to the container have taken the shown widget in already.
      place();
      break;
    case QEvent::Hide: {
      // The layouts around it learn of the hide only after this event (and
      // keep the old size hints of the regions in between): they are told
      // now, so the overlay shrinks at once.
      auto* hidden = static_cast<QWidget*>(watched);
      for (QWidget* w = hidden->parentWidget(); w && w != container_; w = w->parentWidget()) {
        if (QLayout* layout = w->layout()) layout->invalidate();
        w->updateGeometry();
      }
      place();
      break;
    }
    case QEvent::ChildAdded:
      if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
        watchTree(child);
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tellmora::common
