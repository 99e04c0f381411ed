#include "common/widgets/radio_row.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QRadioButton>

namespace tellmora::common {

RadioRow::RadioRow(QWidget* title, bool selected, bool enabled, bool dense, QWidget* parent)
    : QWidget(parent),
      title_(title),
      radio_(new QRadioButton(this)),
      selected_(selected),
      dense_(dense) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 0, 16, 0);
  layout->setSpacing(16);
  if (title_) layout->addWidget(title_, 1);
  layout->addStretch(title_ ? 0 : 1);
  layout->addWidget(radio_, 0, Qt::AlignVCenter);
  // Each row is its own: the group value, not Qt's exclusivity, says which is on.
  radio_->setAutoExclusive(false);
  radio_->setChecked(selected_);
  // At least the row height; a title that wraps makes the row taller
  // instead of being cut.
  setMinimumHeight(dense_ ? kDenseHeight : kHeight);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  resize(width(), minimumHeight());
  setEnabled(enabled);
  connect(radio_, &QRadioButton::clicked, this, [this] {
    radio_->setChecked(selected_);
    choose();
  });
}

void RadioRow::setSelected(bool selected) {
  selected_ = selected;
  radio_->setChecked(selected);
}

void RadioRow::mousePressEvent(QMouseEvent* event) {
  // Taking the press makes the row receive the release.
  if (event->button() == Qt::LeftButton) {
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void RadioRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    choose();
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void RadioRow::choose() {
  if (!selected_) Q_EMIT chosen();
}

}  // namespace tellmora::common
