#include "desktop/screen/desktop_remote_screen.h"

#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "desktop/pages/remote_tab_page.h"
#include "desktop/pages/session_window_body.h"
#include "models/state_model.h"

#include <QVBoxLayout>

#include <exception>

namespace tellmora::desktop {

DesktopRemoteScreen::DesktopRemoteScreen(bridge::WindowContext& ctx, const zel::json::Value& args, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("desktop-remote-screen"));
  try {
    ctx.bind().mainInitInputSource();
  } catch (...) {
    qCWarning(bridge::lcBridge).noquote() << QStringLiteral("main_init_input_source failed: ") +
                                                 bridge::describe_error(std::current_exception());
  }
  (void)models::stateGlobal(ctx).getInputSource(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Framed by the window border, which follows full screen.
  auto* body = new SessionWindowBody(ctx, QStringLiteral("remote-body"), this);
  layout->addWidget(body);
  tabPage_ = new ConnectionTabPage(ctx, args, body);
  body->body()->addWidget(tabPage_);
}

}  // namespace tellmora::desktop
