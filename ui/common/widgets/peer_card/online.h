// The online dot of a peer: green when online, orange otherwise, with the
// tooltip "Online" or "Offline" (translated). Shared by the peer cards and
// the ID-suggestion tiles.
#pragma once

#include "common/theme_colors.h"

#include <QColor>
#include <QString>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {

QColor getOnlineColor(bool online);
QString getOnlineTooltip(bridge::WindowContext& ctx, bool online);

}  // namespace tellmora::common
