/*
 * Turns launch arguments and calls from other windows into tabs, one per peer id. Both ways go
 * through the same argument reader and the same tab builder, with the id as the key that finds a
 * tab again. The constructor opens the first tab and then fills the page with the tab view; each
 * show event hands the call handler to the window helper, and the destructor ends the window
 * through that helper.
 */
#include "desktop/pages/port_forward_tab_page.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/event_map.h"
#include "bridge/spawn.h"
#include "common/connect.h"
#include "common/log_masking.h"
#include "common/shared_objects.h"
#include "common/theme.h"
#include "common/window_frame.h"
#include "consts.h"
#include "desktop/pages/peer_tab_window.h"
#include "desktop/pages/tab_window_parts.h"
#include "desktop/widgets/desktop_tab.h"
#include "desktop/widgets/tab_strip.h"
#include "desktop/widgets/tab_window_route.h"
#include "desktop/widgets/tabbar_widget.h"
#include "platform/window_manager.h"
#include "window_hooks.h"

#include <QVBoxLayout>

namespace tellmora::desktop {

using bridge::Task;

namespace {

QIcon forwardIcon(const QColor& color) {
  return tintedTabIcon(QStringLiteral(":/assets/arrow.svg"), color);
}

}  // namespace

// An absent or empty id gives none, since the id is the tab's key. A flag in the object wins over
// the parameter: {"id":"5","isRDP":false} stays false even when true is passed.
std::optional<PortForwardPageArgs> portForwardPageArgs(const zel::json::Value& args, bool isRDP) {
  const auto id = launchText(args, "id");
  if (!id || id->isEmpty()) return std::nullopt;
  return PortForwardPageArgs{*id,
                             launchFlag(args, "isRDP").value_or(isRDP),
                             launchText(args, "password"),
                             launchFlag(args, "isSharedPassword"),
                             launchFlag(args, "forceRelay"),
                             launchText(args, "connToken")};
}

PortForwardTabPage::PortForwardTabPage(bridge::WindowContext& ctx, const zel::json::Value& args,
                                       QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      isRDP_(launchFlag(args, "isRDP").value_or(false)),
      controller_(std::make_shared<DesktopTabController>(ctx, DesktopTabType::portForward)),
      window_(ctx, this, controller_, WindowType::PortForward, "close port forward window") {
  setObjectName(QStringLiteral("PortForwardTabPage"));
  // Arguments without an id leave the window without a first tab; the tab view is still built.
  if (const auto first = portForwardPageArgs(args, isRDP_)) addTab(*first);

  DesktopTabOptions options;
  // The tabs are cleared first, then the answer is true at once, without waiting.
  options.onWindowCloseButton = [clear =
                                     bridge::whileAlive(this, [this] { controller_->clear(); })] {
    clear();
    return bridge::readyTask(std::optional<bool>(true));
  };
  tab_ = fillWithTabView(ctx_, this, *controller_, std::move(options), DesktopTabType::portForward);
}

PortForwardTabPage::~PortForwardTabPage() { window_.endWindow(tab_); }

// Null for an unknown peer, and also for a tab whose widget is of another type.
PortForwardPage* PortForwardTabPage::pageOf(const QString& peerId) const {
  return qobject_cast<PortForwardPage*>(controller_->widget(peerId));
}

// Does not look for a tab with the same id; handleWindowCall() does that before it comes here. The
// page is made without a parent and handed to the tab through makeTabPage().
void PortForwardTabPage::addTab(const PortForwardPageArgs& args) {
  const auto& theme = MyTheme::of(ctx_).theme();
  auto* page = new PortForwardPage(ctx_, args, *controller_);
  controller_->add(TabInfo{.key = args.id,
                           .label = args.id,
                           .selectedIcon = forwardIcon(theme.primaryColor),
                           .unselectedIcon = forwardIcon(theme.tabLabelColor),
                           .closable = true,
                           .page = makeTabPage(page)});
}

Task<bridge::WindowCalls::Answer> PortForwardTabPage::handleWindowCall(QString method,
                                                                       QString argumentsJson,
                                                                       int fromWindowId) {
  const QString tag = QStringLiteral("[Port Forward]");
  logTabWindowCall(tag, method, argumentsJson, fromWindowId);
  TabWindowCall call = openTabCall(
      tag, QStringLiteral("new_port_forward"),
      [](const zel::json::Value& json) { return portForwardPageArgs(json); },
      [this](const PortForwardPageArgs& args) {
        // A peer that already has a tab is only logged, so its page and tunnels stay as they are.
        if (controller_->indexOf(args.id) >= 0) {
          qCInfo(bridge::lcBridge).noquote()
              << QStringLiteral("port forward ") + args.id + QStringLiteral(" exists");
        } else {
          addTab(args);
        }
      });
  // The strings are moved away here, so the log call that reads them has to come earlier.
  return answerTabWindowCall(ctx_, this, *controller_, std::move(call), std::move(method),
                             std::move(argumentsJson));
}

void PortForwardTabPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  window_.pageShown(std::bind_front(&PortForwardTabPage::handleWindowCall, this));
}

}  // namespace tellmora::desktop
