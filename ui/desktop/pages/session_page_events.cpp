#include "desktop/pages/session_page_events.h"

#include "bridge/spawn.h"
#include "models/state_model.h"
#include "platform/wake_lock.h"

namespace tellmora::desktop {

void applySessionWindowEvent(bridge::WindowContext& ctx, const QString& wakeLockKey, bridge::WindowEvent event) {
  using bridge::WindowEvent;
  auto& state = models::stateGlobal(ctx);
  auto& wake = platform::wakelockManager(ctx);
  switch (event) {
    case WindowEvent::focus:
      state.focused.set(true);
      break;
    case WindowEvent::blur:
      state.focused.set(false);
      break;
    case WindowEvent::maximize:
    case WindowEvent::restore:
      bridge::spawn(wake.enable(wakeLockKey), "wake lock");
      break;
    case WindowEvent::minimize:
      bridge::spawn(wake.disable(wakeLockKey), "wake lock");
      break;
    case WindowEvent::enterFullScreen:
      state.setFullscreen(true);
      break;
    case WindowEvent::leaveFullScreen:
      state.setFullscreen(false);
      break;
    default:
      break;
  }
}

}  // namespace tellmora::desktop
