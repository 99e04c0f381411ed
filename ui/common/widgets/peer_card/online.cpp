/*
 * Gives a peer's dot colour and its translated tooltip from the same online flag, so the two
 * agree.
 */
#include "common/widgets/peer_card/online.h"

#include "common/translate.h"

namespace tellmora::common {

QColor getOnlineColor(bool online) {
  return QColor::fromRgba(online ? kOnlineColor : kOfflineColor);
}

QString getOnlineTooltip(bridge::WindowContext& ctx, bool online) {
  return translate(ctx, online ? QStringLiteral("Online") : QStringLiteral("Offline"));
}

}  // namespace tellmora::common
