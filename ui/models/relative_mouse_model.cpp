#include "models/relative_mouse_model.h"

#include "bridge/window_context.h"
#include "common/helpers.h"
#include "models/input_model.h"

namespace tellmora::models {

using bridge::Task;

RelativeMouseModel::RelativeMouseModel(bridge::WindowContext& window, Observable<bool>& enabledState, QUuid id,
                                       Accessors accessors)
    : enabled(enabledState), sessionId(id), window_(window), accessors_(std::move(accessors)) {}

RelativeMouseModel::~RelativeMouseModel() = default;

bool RelativeMouseModel::isSupported() const {
  const QString version = accessors_.peerVersion ? accessors_.peerVersion() : QString();
  const QString platform = accessors_.peerPlatform ? accessors_.peerPlatform() : QString();
  return platform != QLatin1String("Linux") && !version.isEmpty() &&
         common::versionCmp(window_, version, QStringLiteral("1.4.5")) >= 0;
}

bool RelativeMouseModel::setRelativeMouseMode(bool on) {
  if (on) return false;
  enabled.set(false);
  if (onDisabled) onDisabled();
  return true;
}

bool RelativeMouseModel::handleRelativeMouseMove(QPointF) { return enabled(); }

Task<void> RelativeMouseModel::sendRelativeMouseButton(int, QString) { co_return; }

void RelativeMouseModel::updatePointerRegionTopLeftGlobal(const PointerEventRec&) {}

void RelativeMouseModel::onEnterOrLeaveImage(bool entered) {
  if (enabled() && accessors_.setPointerInImage) accessors_.setPointerInImage(entered);
}

bool RelativeMouseModel::handleKeyEvent(const KeyEventRec&, bool, bool, bool) { return false; }

void RelativeMouseModel::updateImageWidgetSize(QSizeF size) { imageWidgetSize_ = size; }

Task<void> RelativeMouseModel::updatePointerLockCenter() { co_return; }

void RelativeMouseModel::onWindowFocus() {}

void RelativeMouseModel::onWindowBlur() {
  if (enabled() && accessors_.setPointerInImage) accessors_.setPointerInImage(false);
}

void RelativeMouseModel::dispose() {
  if (disposed_) return;
  disposed_ = true;
  imageWidgetSize_.reset();
  enabled.set(false);
  if (onDisabled) onDisabled();
  onDisabled = nullptr;
}

}  // namespace tellmora::models
