/*
 * Turns a named call with JSON arguments into opening a tab, clearing the tabs or reloading the
 * window.
 */
#include "desktop/pages/tab_window_calls.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/event_map.h"
#include "common/connect.h"
#include "desktop/widgets/tabbar_widget.h"
#include "window_hooks.h"

namespace tellmora::desktop {

// The call, method and arguments are taken by value, so the coroutine owns them across its
// suspension; ctx and controller are references and must outlive it.
bridge::Task<bridge::WindowCalls::Answer> answerTabWindowCall(bridge::WindowContext& ctx, QObject* owner,
                                                              DesktopTabController& controller, TabWindowCall call,
                                                              QString method, QString argumentsJson) {
  if (method == call.openMethod) {
    const auto parsed = bridge::EventMap::parse(argumentsJson);
    // Unparsable arguments and a prepare step that returns an empty function both leave this null,
    // so one check covers both.
    const std::function<void()> open = parsed ? call.prepare(parsed->json()) : nullptr;
    if (!open) {
      qCWarning(bridge::lcBridge).noquote() << QStringLiteral("%1 bad arguments of %2").arg(call.logTag, call.openMethod);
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
