// Puts the plugin framework into a window: the session dispatcher's four
// plugin events, "plugin_manager" of the window's global stream and the
// global "native_ui" requests reach this window's
// plugin manager, UI models and native-UI handler. A request or option event
// of the wrong form is logged and dropped.
#pragma once

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::plugin {

void installPluginHooks(bridge::WindowContext& ctx);

}  // namespace tellmora::plugin
