#include "desktop/screen/desktop_file_transfer_screen.h"

#include "common/theme.h"
#include "desktop/pages/file_manager_tab_page.h"

#include <QVBoxLayout>

namespace tellmora::desktop {

DesktopFileTransferScreen::DesktopFileTransferScreen(bridge::WindowContext& ctx, const zel::json::Value& args,
                                                     QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("desktop-file-transfer-screen"));
  setAutoFillBackground(true);
  const auto& theme = MyTheme::of(ctx).theme();
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, theme.colors.border);
  setPalette(palette);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  tabPage_ = new FileManagerTabPage(ctx, args, this);
  tabPage_->setAutoFillBackground(true);
  QPalette card = tabPage_->palette();
  card.setColor(QPalette::Window, theme.cardColor);
  tabPage_->setPalette(card);
  layout->addWidget(tabPage_);
}

}  // namespace tellmora::desktop
