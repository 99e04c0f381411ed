// The texts of an ID-suggestion tile: its title (the alias, else the
// grouped id), the raw id beside an alias, "user@host", the tags' tooltip
// and the tags that get a colour dot.
#pragma once

#include "models/peer_model.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {

inline constexpr int kTileTagDots = 25;

struct PeerTileTexts {
  QString title;
  std::optional<QString> rawId;  // only beside an alias
  QString userHost;              // "@" only when both are set
  QString tooltip;               // "Tags: a, b" or empty
  QStringList dotTags;           // the first 25 tags
};

PeerTileTexts peerTileTexts(bridge::WindowContext& ctx, const models::Peer& peer);

}  // namespace tellmora::common
