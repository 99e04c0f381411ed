// Connecting from any window, links, and the window-wide actions several
// screens share (bringing a window to the front, rebuilding windows, another
// display of a peer, a session's video, the tab label of a peer).
//
// Loop thread of the window only.
#pragma once

#include <QString>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora {

// The alias, else the peer id; with "@" and the peer's host name when the
// label does not hold it already (letter case aside).
QString getDesktopTabLabel(bridge::WindowContext& ctx, const QString& peerId, const QString& alias);

// Every blank made a no-break space.
QString nonBreaking(const QString& text);

}  // namespace tellmora
