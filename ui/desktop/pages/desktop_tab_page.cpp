#include "desktop/pages/desktop_tab_page.h"

#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/or_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/connect.h"
#include "common/shared_objects.h"
#include "common/translate.h"
#include "common/window_frame.h"
#include "desktop/pages/connection_page.h"
#include "desktop/pages/desktop_home_page.h"
#include "desktop/widgets/desktop_tab.h"
#include "platform/window_manager.h"

#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace tellmora::desktop {

namespace {

const QString kHome = QStringLiteral("Home");
const QString kSettings = QStringLiteral("Settings");

// Incoming-only builds: the home tab at its column's size, not resizable;
// every other tab 768 x 600 and resizable.
void sizeForTab(bridge::WindowContext& ctx, const QString& key) {
  auto* wm = windowActions(ctx).windowManager;
  if (!wm) return;
  // Resizable first: a window of fixed size keeps that size.
  bridge::spawn(wm->setResizable(true), "resizable");
  if (key == kHome) {
    bridge::spawn(wm->setSize(getIncomingOnlyHomeSize(ctx).toSize()), "window size");
    bridge::spawn(wm->setResizable(false), "resizable");
  } else {
    bridge::spawn(wm->setSize(kSettingsWindowSize), "window size");
  }
}

}  // namespace

DesktopTabPage::DesktopTabPage(bridge::WindowContext& ctx, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      controller_(std::make_shared<DesktopTabController>(ctx, DesktopTabType::main)) {
  setObjectName(QStringLiteral("main-tab-page"));
  sharedObjects(ctx_).registerObject<DesktopTabController>(QString(), controller_);
  auto& context = ctx_;
  auto* home = new DesktopHomePage(ctx_, [&context](const QString& page) {
    if (page == QLatin1String("safety")) {
      DesktopSettingPage::switch2page(context, SettingsTabKey::safety);
    } else {
      onAddSetting(context);
    }
  });
  controller_->add(TabInfo{.key = kHome,
                           .label = kHome,
                           .selectedIcon = QIcon(QStringLiteral(":/assets/tab_home.svg")),
                           .unselectedIcon = QIcon(QStringLiteral(":/assets/tab_home_outline.svg")),
                           .closable = false,
                           .page = makeTabPage(home)});
  const bool incomingOnly =
      bridge::orLog("is_incoming_only", false, [&] { return ctx_.bind().isIncomingOnly(); });
  if (incomingOnly)
    controller_->onSelected = [&context](const QString& key) { sizeForTab(context, key); };

  auto* settings = new QToolButton;
  settings->setObjectName(QStringLiteral("main-settings-button"));
  settings->setText(QStringLiteral("\u2699"));
  settings->setToolTip(common::translate(ctx_, kSettings));
  settings->setAutoRaise(true);
  connect(settings, &QToolButton::clicked, this, [&context] { onAddSetting(context); });
  const bool disabled =
      bridge::orLog("is_disable_settings", false, [&] { return ctx_.bind().isDisableSettings(); });
  settings->setVisible(!incomingOnly && !disabled);
  settingsButton_ = settings;

  DesktopTabOptions options;
  options.tail = settings;
  platform::WindowManager* wm = windowActions(ctx_).windowManager;
  DesktopTab::RouteFactory makeRoute;
  if (wm) {
    makeRoute = [this, wm](QWidget* anchor) {
      return routeFor(ctx_, DesktopTabType::main, *wm, anchor);
    };
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  tab_ = new DesktopTab(ctx_, *controller_, std::move(options), std::move(makeRoute), this);
  layout->addWidget(tab_);
  if (auto* connection = home->connectionPage()) {
    // Typing at start goes to the ID, not to the first button of the title
    // row: given when this page first shows (showEvent).
    startFocus_ = connection;
    connect(&tab_->shell(), &DesktopTabShell::windowEvent, connection,
            [connection](bridge::WindowEvent event) { connection->onWindowEvent(event); });
  }
}

void DesktopTabPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Once, as the page comes into its shown window and before any input:
  // with its window not active yet the field is only noted as the window's
  // focus child, which the window's activation then hands the keyboard. A
  // call queued at construction ran only at the next loop turn, after
  // whatever input that turn delivered first.
  if (ConnectionPage* connection = startFocus_.data()) {
    startFocus_ = nullptr;
    connection->field()->setFocus(Qt::OtherFocusReason);
  }
}

DesktopTabPage::~DesktopTabPage() {
  // The view reads the controller while it goes: before the controller.
  delete tab_;
  tab_ = nullptr;
  auto& shared = sharedObjects(ctx_);
  if (shared.find<DesktopTabController>(QString()) == controller_)
    shared.remove<DesktopTabController>(QString());
}

void DesktopTabPage::onAddSetting(bridge::WindowContext& ctx, SettingsTabKey initialPage) {
  try {
    auto controller = sharedObjects(ctx).find<DesktopTabController>(QString());
    if (!controller) throw std::runtime_error("no tab controller of the main window");
    if (controller->indexOf(kSettings) >= 0) {
      controller->jumpToByKey(kSettings);
      return;
    }
    controller->add(
        TabInfo{.key = kSettings,
                .label = kSettings,
                .selectedIcon = QIcon(QStringLiteral(":/assets/tab_wrench.svg")),
                .unselectedIcon = QIcon(QStringLiteral(":/assets/tab_wrench_outline.svg")),
                .closable = true,
                .page = makeTabPage(new DesktopSettingPage(ctx, initialPage))});
  } catch (...) {
    qCWarning(bridge::lcBridge).noquote() << QStringLiteral("onAddSetting failed: ") +
                                                 bridge::describe_error(std::current_exception());
  }
}

}  // namespace tellmora::desktop
