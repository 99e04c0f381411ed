/*
 * Builds the root page of a port-forward window: a border-coloured widget that lays out its
 * card-coloured tab page one pixel in from the edges and passes it the window arguments.
 */
#include "desktop/screen/desktop_port_forward_screen.h"

#include "common/theme.h"
#include "desktop/pages/port_forward_tab_page.h"
#include "desktop/pages/tab_window_parts.h"

#include <QVBoxLayout>

namespace tellmora::desktop {

DesktopPortForwardScreen::DesktopPortForwardScreen(bridge::WindowContext& ctx,
                                                   const zel::json::Value& args, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("desktop-port-forward-screen"));
  fillWithTheme(ctx, this, [](const ThemeData& theme) { return theme.colors.border; });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  // A child of the screen, so the reference from tabPage() is good for as long as the screen
  // lives.
  tabPage_ = new PortForwardTabPage(ctx, args, this);
  fillWithTheme(ctx, tabPage_, [](const ThemeData& theme) { return theme.cardColor; });
  layout->addWidget(tabPage_);
}

}  // namespace tellmora::desktop
