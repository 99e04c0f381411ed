/*
 * Builds the root page of a remote-control window: it readies the session input source, then fills
 * itself without margins with a window body that holds the tab page made from the arguments.
 */
#include "desktop/screen/desktop_remote_screen.h"

#include "desktop/pages/remote_tab_page.h"
#include "desktop/pages/session_page_base.h"
#include "desktop/pages/session_window_body.h"

#include <QVBoxLayout>

namespace tellmora::desktop {

DesktopRemoteScreen::DesktopRemoteScreen(bridge::WindowContext& ctx, const zel::json::Value& args,
                                         QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("desktop-remote-screen"));
  readySessionInputSource(ctx);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Framed by the window border, which follows full screen.
  auto* body = new SessionWindowBody(ctx, QStringLiteral("remote-body"), this);
  layout->addWidget(body);
  // The page is added to the layout inside the body, not to the screen's own, so that the body's
  // border surrounds it.
  tabPage_ = new ConnectionTabPage(ctx, args, body);
  body->body()->addWidget(tabPage_);
}

}  // namespace tellmora::desktop
