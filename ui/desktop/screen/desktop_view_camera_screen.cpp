/*
 * Fills the screen with a single tab page built from the caller's context and arguments; the page
 * is a child widget, so it lives as long as the screen does.
 */
#include "desktop/screen/desktop_view_camera_screen.h"

#include "desktop/pages/session_page_base.h"
#include "desktop/pages/view_camera_tab_page.h"

#include <QVBoxLayout>

namespace tellmora::desktop {

DesktopViewCameraScreen::DesktopViewCameraScreen(bridge::WindowContext& ctx,
                                                 const zel::json::Value& args, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("desktop-view-camera-screen"));
  readySessionInputSource(ctx);
  auto* layout = new QVBoxLayout(this);
  // Zero margins let the page reach the screen's edges.
  layout->setContentsMargins(0, 0, 0, 0);
  tabPage_ = new ViewCameraTabPage(ctx, args, this);
  layout->addWidget(tabPage_);
}

}  // namespace tellmora::desktop
