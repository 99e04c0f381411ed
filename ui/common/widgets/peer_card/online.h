// The online dot of a peer: green when online, orange otherwise, with the
// tooltip "Online" or "Offline" (translated). Shared by the peer cards and
// the ID-suggestion tiles.
#pragma once

#include <QColor>
#include <QString>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {

inline constexpr QRgb kOnlineColor = 0xFF4CAF50;
inline constexpr QRgb kOfflineColor = 0xFFFF9800;

QColor getOnlineColor(bool online);
QString getOnlineTooltip(bridge::WindowContext& ctx, bool online);

}  // namespace tellmora::common
