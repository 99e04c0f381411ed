/*
 * Keeps a window's content clear of a painted frame: the width from the state model sets both the
 * layout margins and the thickness of the band drawn, and each change of it runs follow() to renew
 * the two.
 */
#include "desktop/pages/session_window_body.h"

#include "common/observable.h"
#include "common/widgets/widget_look.h"
#include "models/state_model.h"

#include <QPainter>
#include <QRegion>
#include <QVBoxLayout>

#include <cmath>

namespace tellmora::desktop {

SessionWindowBody::SessionWindowBody(bridge::WindowContext& ctx, const QString& objectName,
                                     QWidget* parent)
    : QWidget(parent), ctx_(ctx) {
  setObjectName(objectName);
  layout_ = new QVBoxLayout(this);
  layout_->setSpacing(0);
  auto& width = models::stateGlobal(ctx_).windowBorderWidth;
  connect(&width, &ObservableNotifier::changed, this, [this] { follow(); });
  follow();
}

int SessionWindowBody::borderWidth() const {
  return static_cast<int>(std::lround(models::stateGlobal(ctx_).windowBorderWidth()));
}

void SessionWindowBody::paintEvent(QPaintEvent*) {
  const int width = borderWidth();
  if (width <= 0) return;
  QPainter painter(this);
  painter.setPen(Qt::NoPen);
  painter.setBrush(common::look::theme(ctx_).colors.border);
  // The band is the widget's rect minus the rect shrunk on each side: a 100x50 body with width 2
  // leaves an inner 96x46 unpainted.
  const QRegion frame =
      QRegion(rect()).subtracted(QRegion(rect().adjusted(width, width, -width, -width)));
  for (const QRect& part : frame) painter.drawRect(part);
}

void SessionWindowBody::follow() {
  const int width = borderWidth();
  layout_->setContentsMargins(width, width, width, width);
  update();
}

}  // namespace tellmora::desktop
