/*
 * Shows at most one content widget in a margin-free layout. Both endings pass through settle().
 */
#include "common/widgets/future_builder.h"

#include "bridge/core_errors.h"
#include "common/common_log.h"

#include <QVBoxLayout>

namespace tellmora::common {

FutureView::FutureView(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
}

void FutureView::settle(QWidget* content) {
  // QPointer turns null when the widget dies elsewhere, so it is not deleted twice.
  if (content_) delete content_.data();
  content_ = content;
  if (content) layout_->addWidget(content);
  waiting_ = false;
  Q_EMIT settled();
}

void FutureView::fail(const std::exception_ptr& error) {
  qCDebug(lcCommon).noquote() << bridge::describe_error(error);
  settle(nullptr);
}

}  // namespace tellmora::common
