/*
 * Takes a tabbed window from an empty page to its end. fillWithTabView builds the view,
 * PeerTabWindow keeps the controller and the started flag from construction through the first show
 * to endWindow, and answerTabWindowCall turns a method name and JSON arguments into an opened tab,
 * a cleared controller or a reload. The window's hooks are looked up at the moment they are
 * needed, and an empty hook skips its step.
 */
#include "desktop/pages/peer_tab_window.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/event_map.h"
#include "bridge/spawn.h"
#include "common/connect.h"
#include "common/log_masking.h"
#include "common/shared_objects.h"
#include "common/theme.h"
#include "desktop/pages/tab_window_parts.h"
#include "desktop/widgets/tab_strip.h"
#include "desktop/widgets/tab_window_route.h"
#include "desktop/widgets/tabbar_widget.h"
#include "platform/window_manager.h"
#include "window_hooks.h"

#include <QVBoxLayout>

namespace tellmora::desktop {

// The border colour and label getter in `options` are overwritten here, so values a caller sets
// for them are lost. The page owns the returned tab as its parent.
DesktopTab* fillWithTabView(bridge::WindowContext& ctx, QWidget* page,
                            DesktopTabController& controller, DesktopTabOptions options,
                            DesktopTabType type) {
  options.selectedBorderColor = MyTheme::of(ctx).theme().primaryColor;
  options.labelGetter = [&ctx](const QString& label) { return tablabelGetter(ctx, label); };
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* tab = new DesktopTab(ctx, controller, std::move(options), tabWindowRoute(ctx, type), page);
  layout->addWidget(tab);
  return tab;
}

PeerTabWindow::PeerTabWindow(bridge::WindowContext& ctx, QWidget* page,
                             std::shared_ptr<DesktopTabController> controller, WindowType type,
                             const char* closeWhat)
    : ctx_(ctx), page_(page), controller_(std::move(controller)), type_(type) {
  sharedObjects(ctx_).registerObject<DesktopTabController>(QString(), controller_);
  followTabsWithWindow(ctx_, page_, *controller_, closeWhat);
  closeTabsOnCloseConnection(ctx_, page_, *controller_);
}

void PeerTabWindow::pageShown(bridge::WindowCalls::Handler answer) {
  if (started_) return;
  started_ = true;
  answerWindowCalls(ctx_, page_, std::move(answer));
  // The lambda copies the window type and refers to the context instead of capturing this object.
  // The delay of 0 puts the move after the current event, when the handler is already set.
  restore_ = ctx_.clock().singleShot(0, page_, [&ctx = ctx_, type = type_] {
    auto& hooks = windowHooks(ctx);
    if (!hooks.restoreWindowPosition) return;
    bridge::spawn(
        hooks.restoreWindowPosition(type, ctx.windowId().value_or(0), std::nullopt, std::nullopt),
        "restore window position");
  });
}

void PeerTabWindow::endWindow(DesktopTab*& tab) {
  // A page that was never shown has set no handler, so there is none to take back. This comes
  // before the tabs end so that no call arrives while they are being closed.
  if (auto* calls = ctx_.windowCalls(); calls && started_) calls->setMethodHandler(nullptr);
  endTabWindow(ctx_, tab, controller_);
}

void logTabWindowCall(const QString& logTag, const QString& method, const QString& argumentsJson,
                      int fromWindowId, std::optional<int> toWindowId) {
  // The four texts go into one arg() call, which fills all places in a single pass. With chained
  // calls, a "%4" inside the arguments would itself be replaced by the window number.
  QString line =
      QStringLiteral("%1 call %2 with args %3 from window %4")
          .arg(logTag, method, maskSecrets(argumentsJson), QString::number(fromWindowId));
  if (toWindowId) line += QStringLiteral(" to %1").arg(*toWindowId);
  qCInfo(bridge::lcBridge).noquote() << line;
}

// The call, method and arguments are taken by value because the coroutine may outlive the caller's
// copies while it waits.
bridge::Task<bridge::WindowCalls::Answer> answerTabWindowCall(bridge::WindowContext& ctx,
                                                              QObject* owner,
                                                              DesktopTabController& controller,
                                                              TabWindowCall call, QString method,
                                                              QString argumentsJson) {
  if (method == call.openMethod) {
    // The arguments are read before the window is raised, so a call with bad ones does not bring
    // the window forward.
    const auto parsed = bridge::EventMap::parse(argumentsJson);
    const std::function<void()> open = parsed ? call.prepare(parsed->json()) : nullptr;
    if (!open) {
      qCWarning(bridge::lcBridge).noquote()
          << QStringLiteral("%1 bad arguments of %2").arg(call.logTag, call.openMethod);
      co_return std::nullopt;
    }
    if (auto& hooks = windowHooks(ctx); hooks.windowOnTop) {
      bridge::Task<void> onTop = bridge::alive(owner, hooks.windowOnTop(ctx.windowId()));
      co_await std::move(onTop);
    }
    open();
  } else if (method == QLatin1String("onDestroy")) {
    controller.clear();
  } else if (method == QLatin1String("rebuild")) {
    reloadCurrentWindow(ctx);
  }
  co_return std::nullopt;
}

}  // namespace tellmora::desktop
