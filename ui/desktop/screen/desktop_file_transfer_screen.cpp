/*
 * Builds the root page of a file-transfer window: a border-coloured widget whose one-pixel margin
 * shows as a frame around a card-coloured tab page, which is given the window arguments.
 */
#include "desktop/screen/desktop_file_transfer_screen.h"

#include "common/theme.h"
#include "desktop/pages/file_manager_tab_page.h"
#include "desktop/pages/tab_window_parts.h"

#include <QVBoxLayout>

namespace tellmora::desktop {

DesktopFileTransferScreen::DesktopFileTransferScreen(bridge::WindowContext& ctx,
                                                     const zel::json::Value& args, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("desktop-file-transfer-screen"));
  fillWithTheme(ctx, this, [](const ThemeData& theme) { return theme.colors.border; });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  // The screen is the tab page's parent, so Qt deletes both together and tabPage_ is a plain
  // pointer.
  tabPage_ = new FileManagerTabPage(ctx, args, this);
  fillWithTheme(ctx, tabPage_, [](const ThemeData& theme) { return theme.cardColor; });
  layout->addWidget(tabPage_);
}

}  // namespace tellmora::desktop
