#include "desktop/screen/desktop_port_forward_screen.h"

#include "common/theme.h"
#include "desktop/pages/port_forward_tab_page.h"

#include <QVBoxLayout>

namespace tellmora::desktop {

DesktopPortForwardScreen::DesktopPortForwardScreen(bridge::WindowContext& ctx, const zel::json::Value& args,
                                                     QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("desktop-port-forward-screen"));
  setAutoFillBackground(true);
  const auto& theme = MyTheme::of(ctx).theme();
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, theme.colors.border);
  setPalette(palette);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  tabPage_ = new PortForwardTabPage(ctx, args, this);
  tabPage_->setAutoFillBackground(true);
  QPalette card = tabPage_->palette();
  card.setColor(QPalette::Window, theme.cardColor);
  tabPage_->setPalette(card);
  layout->addWidget(tabPage_);
}

}  // namespace tellmora::desktop
