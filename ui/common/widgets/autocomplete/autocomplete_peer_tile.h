// AutocompletePeerTile: one ID suggestion, painted. On the left the
// platform square (the colour of id + platform at half alpha) with the
// platform icon; on the right, on the surface colour, the online dot, the
// title and raw id, "user@host" and the tag dots. paintPeerTile is what a
// list delegate paints; the widget paints the same and runs its action on a
// click.
//
// GUI thread only.
#pragma once

#include "common/widgets/autocomplete/peer_tile_texts.h"

#include <QColor>
#include <QList>
#include <QRectF>
#include <QWidget>

#include <functional>

class QPainter;

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {

inline constexpr int kPeerTileHeight = 42;
inline constexpr int kPeerTileBottomMargin = 5;

// Everything a tile shows, read once from the window.
struct PeerTileLook {
  PeerTileTexts texts;
  QString platform;
  bool online = false;
  QColor square;
  QColor surface;
  QColor title;
  QList<QColor> tagColors;
};

PeerTileLook peerTileLook(bridge::WindowContext& ctx, const models::Peer& peer);
// Paints into `row` (42 high; the bottom margin lies outside).
void paintPeerTile(QPainter& painter, const QRectF& row, const PeerTileLook& look);

class AutocompletePeerTile : public QWidget {
  Q_OBJECT
 public:
  AutocompletePeerTile(bridge::WindowContext& ctx, const models::Peer& peer,
                       std::function<void()> action, QWidget* parent = nullptr);
  const PeerTileLook& look() const { return look_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  PeerTileLook look_;
  std::function<void()> action_;
};

}  // namespace tellmora::common
