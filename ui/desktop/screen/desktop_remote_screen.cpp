#include "desktop/screen/desktop_remote_screen.h"

#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "common/theme.h"
#include "desktop/pages/remote_tab_page.h"
#include "models/state_model.h"

#include <QVBoxLayout>

#include <cmath>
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
  // Framed by the window border, which follows full screen.
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, MyTheme::of(ctx).theme().colors.border);
  setPalette(palette);
  auto* layout = new QVBoxLayout(this);
  auto& border = models::stateGlobal(ctx).windowBorderWidth;
  const auto applyBorder = [layout, &border] {
    const int width = static_cast<int>(std::lround(border()));
    layout->setContentsMargins(width, width, width, width);
  };
  applyBorder();
  connect(&border, &ObservableNotifier::changed, this, applyBorder);
  tabPage_ = new ConnectionTabPage(ctx, args, this);
  layout->addWidget(tabPage_);
}

}  // namespace tellmora::desktop
