/*
 * Derives the strings of a suggestion tile from one peer, with a fallback for each missing name.
 */
#include "common/widgets/autocomplete/peer_tile_texts.h"

#include "common/formatter/id_formatter.h"
#include "common/translate.h"

namespace tellmora::common {

PeerTileTexts peerTileTexts(bridge::WindowContext& ctx, const models::Peer& peer) {
  PeerTileTexts texts;
  if (peer.alias.isEmpty()) {
    texts.title = formatID(peer.id);
  } else {
    texts.title = peer.alias;
    texts.rawId = QStringLiteral("(") + peer.id + QStringLiteral(")");
  }
  // With one part missing the sum is just the other: hostname "box" alone gives "box".
  texts.userHost = !peer.username.isEmpty() && !peer.hostname.isEmpty()
                       ? peer.username + QStringLiteral("@") + peer.hostname
                       : peer.username + peer.hostname;
  if (!peer.tags.isEmpty()) {
    texts.tooltip = translate(ctx, QStringLiteral("Tags")) + QStringLiteral(": ") +
                    peer.tags.join(QStringLiteral(", "));
    // A shorter list is copied whole; the tooltip above still names every tag.
    texts.dotTags = peer.tags.mid(0, kTileTagDots);
  }
  return texts;
}

}  // namespace tellmora::common
