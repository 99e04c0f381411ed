/*
 * Wraps a widget in a box whose layout margins are the requested room. Each helper ends in
 * margOnly, which makes the one box type, so a change there reaches all of them. The box sets its
 * margins when built and again when its direction changes.
 */
#include "common/widgets/spacing.h"

#include <QEvent>
#include <QVBoxLayout>
#include <QWidget>

namespace tellmora {

namespace {

// Layouts keep left and right as given, so the box swaps start and end
// itself whenever its direction changes.
class SpacingBox : public QWidget {
 public:
  SpacingBox(QWidget* child, int start, int top, int end, int bottom)
      : layout_(new QVBoxLayout(this)), start_(start), top_(top), end_(end), bottom_(bottom) {
    layout_->setSpacing(0);
    layout_->addWidget(child);
    place();
  }

 protected:
  void changeEvent(QEvent* event) override {
    // Without this, a box built left-to-right would keep its old sides after a switch.
    if (event->type() == QEvent::LayoutDirectionChange) place();
    QWidget::changeEvent(event);
  }

 private:
  void place() {
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The order is left, top, right, bottom: start 8 and end 2 give left 2 and right 8 in
    // right-to-left.
    layout_->setContentsMargins(rtl ? end_ : start_, top_, rtl ? start_ : end_, bottom_);
  }

  QVBoxLayout* layout_;
  int start_, top_, end_, bottom_;
};

}  // namespace

QWidget* margOnly(QWidget* child, int start, int top, int end, int bottom) {
  return new SpacingBox(child, start, top, end, bottom);
}

QWidget* margSymmetric(QWidget* child, int horizontal, int vertical) {
  return margOnly(child, horizontal, vertical, horizontal, vertical);
}

QWidget* margAll(QWidget* child, int value) { return margOnly(child, value, value, value, value); }

QWidget* paddOnly(QWidget* child, int start, int top, int end, int bottom) {
  return margOnly(child, start, top, end, bottom);
}

QWidget* paddSymmetric(QWidget* child, int horizontal, int vertical) {
  return margSymmetric(child, horizontal, vertical);
}

QWidget* paddAll(QWidget* child, int value) { return margAll(child, value); }

}  // namespace tellmora
