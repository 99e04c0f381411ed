#include "desktop/screen/desktop_view_camera_screen.h"

#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "desktop/pages/view_camera_tab_page.h"
#include "models/state_model.h"

#include <QVBoxLayout>

#include <exception>

namespace tellmora::desktop {

DesktopViewCameraScreen::DesktopViewCameraScreen(bridge::WindowContext& ctx, const zel::json::Value& args,
                                                 QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("desktop-view-camera-screen"));
  try {
    ctx.bind().mainInitInputSource();
  } catch (...) {
    qCWarning(bridge::lcBridge).noquote() << QStringLiteral("main_init_input_source failed: ") +
                                                 bridge::describe_error(std::current_exception());
  }
  (void)models::stateGlobal(ctx).getInputSource(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  tabPage_ = new ViewCameraTabPage(ctx, args, this);
  layout->addWidget(tabPage_);
}

}  // namespace tellmora::desktop
