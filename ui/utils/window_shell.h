// The shell's parts put into a window's start-up: window frames and titles,
// links, window-wide actions and the multi-window manager over the host's
// window controller, in place of the start-up's stand-in hooks.
//
// Until the pages of later layers take them over it also installs:
//  - in the main window, the active-window rule (everything closes and the
//    application ends once no window is shown) and the link subscription;
//    the calls session windows send it are MainWindowCallHandler's;
//  - in a session window, a handler that keeps the peers it was given (the
//    tabs to come) and answers "active_session", "get_remote_list",
//    "set_fullscreen" and "rebuild"; a close of the user hides the window and
//    tells the main window "hide".
//
// GUI thread only; everything lives as long as the window's context.
#pragma once

namespace zel::json {
class Value;
}
namespace tellmora::bridge {
class WindowContext;
}
namespace tellmora::platform {
class WindowManager;
}

namespace tellmora {

class RefreshWrapper;

void installWindowShell(bridge::WindowContext& ctx, platform::WindowManager& windowManager,
                        RefreshWrapper& root, const zel::json::Value& sessionArgs);

}  // namespace tellmora
