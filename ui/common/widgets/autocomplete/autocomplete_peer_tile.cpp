/*
 * Collects what a suggestion shows into a PeerTileLook and paints it from that alone, so painting
 * needs no window context. The widget takes its look once in the constructor: a later change of
 * theme, tag colour or online state doesn't reach an existing tile.
 */
#include "common/widgets/autocomplete/autocomplete_peer_tile.h"

#include "common/helpers.h"
#include "common/msgbox_rules.h"
#include "common/plain_text.h"
#include "common/theme.h"
#include "common/widgets/address_book/tag_painter.h"
#include "common/widgets/peer_card/online.h"
#include "models/model.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace tellmora::common {

namespace {

constexpr double kRadius = 5;
constexpr int kIconSize = 30;
constexpr int kSmallFont = 11;
constexpr double kOnlineDot = 8;

}  // namespace

PeerTileLook peerTileLook(bridge::WindowContext& ctx, const models::Peer& peer) {
  PeerTileLook look;
  look.texts = peerTileTexts(ctx, peer);
  look.platform = peer.platform;
  look.online = peer.online;
  look.square = str2color(peer.id + peer.platform, 0x7F);
  const ThemeData& theme = MyTheme::of(ctx).theme();
  look.surface = theme.colorScheme.surface;
  look.title = theme.colorScheme.onSurface;
  // Without a hub the colour is derived from the tag's name. Colours keep the order of dotTags.
  const std::shared_ptr<models::FFI> hub = models::globalFFI(ctx);
  for (const QString& tag : look.texts.dotTags) {
    look.tagColors << (hub ? hub->abModel->getCurrentAbTagColor(tag) : str2color2(tag));
  }
  return look;
}

void paintPeerTile(QPainter& painter, const QRectF& row, const PeerTileLook& look) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const double h = row.height();
  // Left: the platform square, rounded on its left corners.
  QPainterPath left;
  // The rounded shape is made 5 wider than the square and that extra strip is cut off, taking the
  // right-hand corners with it. With a height of 42 the shape spans 0 to 47 and the cut leaves a
  // straight edge at 42.
  left.addRoundedRect(QRectF(row.left(), row.top(), h + kRadius, h), kRadius, kRadius);
  QPainterPath cut;
  cut.addRect(QRectF(row.left() + h, row.top(), kRadius, h));
  painter.fillPath(left.subtracted(cut), look.square);
  if (const QString name = platformImageName(look.platform); !name.isEmpty()) {
    QSvgRenderer icon(QStringLiteral(":/assets/") + name + QStringLiteral(".svg"));
    if (icon.isValid()) {
      icon.render(&painter, QRectF(row.left() + (h - kIconSize) / 2,
                                   row.top() + (h - kIconSize) / 2, kIconSize, kIconSize));
    }
  }
  // Right: the surface, rounded on its right corners.
  const QRectF right(row.left() + h, row.top(), row.width() - h, h);
  QPainterPath surface;
  // The same trick mirrored: the shape starts 5 too far left, at 37 for a row at 0. Without the
  // cut it would paint over the right edge of the platform square.
  surface.addRoundedRect(right.adjusted(-kRadius, 0, 0, 0), kRadius, kRadius);
  QPainterPath leftEdge;
  leftEdge.addRect(QRectF(right.left() - kRadius, right.top(), kRadius, h));
  painter.fillPath(surface.subtracted(leftEdge), look.surface);

  const double x = right.left() + 8;
  // For a row at (0, 0) x is 50 and lineTop 4, so the online dot covers 50 to 58 across and 9 to
  // 17 down, centred at (54, 13).
  const double lineTop = right.top() + 4;
  painter.setBrush(getOnlineColor(look.online));
  painter.drawEllipse(QRectF(x, lineTop + 5, kOnlineDot, kOnlineDot));
  painter.setBrush(Qt::NoBrush);

  QFont titleFont = painter.font();
  painter.setFont(titleFont);
  painter.setPen(look.title);
  const double textX = x + kOnlineDot + 6;
  // Leaves 12 free at the right. In a row 360 wide textX is 64, which gives 360 - 64 - 12 = 284.
  const double textWidth = right.right() - textX - 12;
  const QFontMetricsF titleMetrics(titleFont);
  QFont small = titleFont;
  small.setPixelSize(kSmallFont);
  const QFontMetricsF smallMetrics(small);
  // The raw id's width plus a gap of 4 is set aside first, so a long title is shortened while the
  // raw id is drawn whole.
  const double rawWidth =
      look.texts.rawId ? smallMetrics.horizontalAdvance(*look.texts.rawId) + 4 : 0;
  // A narrow row can make the remaining width negative, hence the lower bound of 0.
  const QString title = titleMetrics.elidedText(displayLine(look.texts.title), Qt::ElideRight,
                                                std::max(0.0, textWidth - rawWidth));
  painter.drawText(QPointF(textX, lineTop + titleMetrics.ascent()), title);
  QColor faint = look.title;
  faint.setAlphaF(0.6f);
  painter.setFont(small);
  painter.setPen(faint);
  if (look.texts.rawId) {
    // Placed after the title as drawn, already shortened, and on the title's baseline although its
    // font is smaller.
    painter.drawText(
        QPointF(textX + titleMetrics.horizontalAdvance(title) + 4, lineTop + titleMetrics.ascent()),
        *look.texts.rawId);
  }
  const QString userHost = smallMetrics.elidedText(displayLine(look.texts.userHost), Qt::ElideRight,
                                                   std::max(0.0, textWidth));
  // Starts under the online dot, not under the title, with its baseline 5 above the bottom edge.
  painter.drawText(QPointF(x, right.bottom() - 5), userHost);
  // Restored before the tag dots, so they are painted with the caller's painter state and not the
  // small font and faint pen.
  painter.restore();
  if (!look.tagColors.isEmpty()) {
    TagPainter(look.tagColors, 3).paint(painter, QPointF(row.right() - 10, row.top() + 5));
  }
}

AutocompletePeerTile::AutocompletePeerTile(bridge::WindowContext& ctx, const models::Peer& peer,
                                           std::function<void()> action, QWidget* parent)
    : QWidget(parent), look_(peerTileLook(ctx, peer)), action_(std::move(action)) {
  setObjectName(QStringLiteral("AutocompletePeerTile"));
  // The widget is 47 high but only the upper 42 are painted; the rest is the gap to the next tile.
  setFixedHeight(kPeerTileHeight + kPeerTileBottomMargin);
  setToolTip(look_.texts.tooltip);
  setFocusPolicy(Qt::NoFocus);
}

void AutocompletePeerTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintPeerTile(painter, QRectF(0, 0, width(), kPeerTileHeight), look_);
}

void AutocompletePeerTile::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing the button after dragging off the tile does nothing. rect() includes the bottom
  // margin, so a click there counts too.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && action_)
    action_();
}

}  // namespace tellmora::common
