/*
 * Connects event sources to plugin objects by storing lambdas in the window's hooks and
 * registering one stream handler. Most of them capture the window context by reference and look up
 * their target when an event arrives, not at installation. The context must therefore outlive the
 * stored lambdas.
 */
#include "plugin/plugin_hooks.h"

#include "bridge/platform_ffi.h"
#include "bridge/task.h"
#include "models/session_hooks.h"
#include "plugin/native_ui_handler.h"
#include "plugin/plugin_log.h"
#include "plugin/plugin_manager.h"
#include "plugin/plugin_ui_models.h"
#include "window_hooks.h"

#include <exception>

namespace tellmora::plugin {

void installPluginHooks(bridge::WindowContext& ctx) {
  auto& session = models::sessionHooks(ctx);
  session.pluginManagerHandleEvent = [&ctx](const bridge::EventMap& event) {
    pluginManager(ctx).handleEvent(event);
  };
  // Needs no context: the dispatcher passes the message box function along with the event, so the
  // box belongs to the session that sent it.
  session.handlePluginEvent = [](const bridge::EventMap& event,
                                 std::function<void(const bridge::EventMap&)> msgBox) {
    handlePluginEvent(event, msgBox);
  };
  session.handleReloading = [&ctx](const bridge::EventMap& event) {
    pluginUiModels(ctx).handleReloading(event);
  };
  session.handleOption = [&ctx](const bridge::EventMap& event) {
    // handleOption() may throw on a bad event. Catching here keeps the exception from unwinding
    // into the session dispatcher.
    try {
      pluginUiModels(ctx).handleOption(event);
    } catch (const std::exception& e) {
      qCWarning(lcPlugin).noquote()
          << QStringLiteral("Failed to handle plugin option: ") + QString::fromUtf8(e.what());
    }
  };
  // The main window's list arrives on its global stream.
  ctx.platformFfi().registerEventHandler(QStringLiteral("plugin_manager"),
                                         QStringLiteral("plugin_manager"),
                                         [&ctx](const bridge::EventMap& event) {
                                           // This is the same manager the session hook above
                                           // feeds, so both routes update one plugin list.
                                           pluginManager(ctx).handleEvent(event);
                                           return bridge::readyTask();
                                         });
  windowHooks(ctx).nativeUiOnEvent = [&ctx](const bridge::EventMap& event) {
    // The bool result is dropped, so an unknown action passes without a log line. A failed request
    // still returns a finished task below.
    try {
      nativeUiHandler(ctx).onEvent(event);
    } catch (const std::exception& e) {
      qCWarning(lcPlugin).noquote()
          << QStringLiteral("Failed to handle native ui request: ") + QString::fromUtf8(e.what());
    }
    return bridge::readyTask();
  };
}

}  // namespace tellmora::plugin
