// Whether the local keyboard's physical layout must be asked for before a
// session: only for a "Mac OS" peer controlled from Windows or Linux, so on
// this system (macOS) never, and no chooser is ever shown.
#pragma once

#include "bridge/task.h"

#include <QString>

namespace tellmora::models {
class OverlayDialogManager;
}

namespace tellmora::desktop {

// The local platform for which the peer's layout type matters, or "" (always
// "" here).
QString getLocalPlatformForKBLayoutType(const QString& peerPlatform);

// Stops when getLocalPlatformForKBLayoutType is empty, which it always is.
bridge::Task<void> showKBLayoutTypeChooserIfNeeded(const QString& peerPlatform,
                                                   models::OverlayDialogManager& dialogManager);

}  // namespace tellmora::desktop
