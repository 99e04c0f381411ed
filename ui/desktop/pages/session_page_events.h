// What every session page (remote control, camera view) does on a window
// event: focus and blur set the window-focused flag, maximise and restore take
// the page's wake lock and minimise releases it, full screen is kept in the
// shell's state. A page adds its own steps after this.
#pragma once

#include "bridge/host_channel.h"
#include "bridge/window_context.h"

#include <QString>

namespace tellmora::desktop {

void applySessionWindowEvent(bridge::WindowContext& ctx, const QString& wakeLockKey, bridge::WindowEvent event);

}  // namespace tellmora::desktop
