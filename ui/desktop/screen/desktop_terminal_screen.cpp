/*
 * Fills the window with one tab page, edge to edge on a dark ground, and hands it the context,
 * arguments and window manager unchanged.
 */
#include "desktop/screen/desktop_terminal_screen.h"

#include "desktop/pages/terminal_tab_page.h"

#include <QVBoxLayout>

namespace tellmora::desktop {

DesktopTerminalScreen::DesktopTerminalScreen(bridge::WindowContext& ctx,
                                             const zel::json::Value& args,
                                             platform::WindowManager* windowManager,
                                             QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("desktop-terminal-screen"));
  // Without this, Qt would not fill a child widget with the palette's Window colour set below.
  setAutoFillBackground(true);
  QPalette dark = palette();
  dark.setColor(QPalette::Window, QColor(0x1E, 0x1E, 0x1E));
  setPalette(dark);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Owned through the Qt parent, so it is deleted along with this screen.
  tabPage_ = new TerminalTabPage(ctx, args, windowManager, this);
  layout->addWidget(tabPage_);
}

}  // namespace tellmora::desktop
