/*
 * Hosts one replaceable content widget and spreads a refresh through its window. setBuilder()
 * swaps the content, while rebuild() leaves it in place and only signals the window's listeners
 * before starting the theme hook.
 */
#include "desktop/widgets/refresh_wrapper.h"

#include "bridge/bridge_log.h"
#include "bridge/spawn.h"
#include "common/window_refresh.h"
#include "window_hooks.h"

#include <QVBoxLayout>

namespace tellmora {

RefreshWrapper::RefreshWrapper(bridge::WindowContext& window, QWidget* parent)
    : QWidget(parent), window_(window) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

void RefreshWrapper::setBuilder(Builder builder) {
  // The builder runs while the old content still exists, and must return a new widget because the
  // old one is deleted next. An empty builder, or a null result, leaves the wrapper empty.
  QWidget* made = builder ? builder(*this) : nullptr;
  if (content_) {
    layout()->removeWidget(content_);
    delete content_;
  }
  content_ = made;
  if (content_) layout()->addWidget(content_);
}

void RefreshWrapper::rebuild() {
  const auto id = window_.windowId();
  qCInfo(bridge::lcBridge).noquote()
      << QStringLiteral("=====Global State Rebuild (win-%1)=====")
             .arg(id ? QString::number(*id) : QStringLiteral("main"));
  Q_EMIT windowRefresh(window_).rebuildRequested();
  bridge::spawn(windowHooks(window_).updateSystemWindowTheme(), "update system window theme");
}

RefreshWrapper* RefreshWrapper::of(QWidget* widget) {
  // The search starts at the widget itself; null goes straight to the warning.
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* wrapper = qobject_cast<RefreshWrapper*>(w)) return wrapper;
  }
  qCWarning(bridge::lcBridge)
      << "RefreshWrapperState not exists in this context, perhaps RefreshWrapper is not exists?";
  return nullptr;
}

}  // namespace tellmora
