/*
 * Draws the cards of the peer lists and turns the mouse events on them into select, menu and
 * connect actions. The item delegate asks its peerAt_ callback for the peer behind an index, and
 * the window's shared registry for the current card type. Painting, clicks and tooltips take their
 * rectangles from the same few geometry methods, so a change there moves the picture and its hit
 * area together. A press starts in editorEvent, while eventFilter on the view's viewport feeds it
 * the moves and ends it when the release hits no card or the view is hidden. The free functions at
 * the top hold the text and visibility rules without any painting.
 */
#include "common/widgets/peer_card.h"

#include "bridge/quorvex_impl.h"
#include "bridge/window_context.h"
#include "common/formatter/id_formatter.h"
#include "common/helpers.h"
#include "common/msgbox_rules.h"
#include "common/plain_text.h"
#include "common/theme_colors.h"
#include "common/translate.h"
#include "common/widgets/address_book/tag_painter.h"
#include "common/widgets/outside_text.h"
#include "common/widgets/widget_look.h"
#include "desktop/widgets/icons.h"
#include "models/ab_model.h"
#include "models/model.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QToolTip>

#include <algorithm>

namespace tellmora::common {

// Text that is not a number gives the fallback, while any number other than 0 and 1 gives the
// list. So " 1 " is the tile, "7" and "-1" are the list, and an empty text is the fallback.
PeerUiType peerUiTypeFromOption(const QString& text, PeerUiType fallback) {
  bool ok = false;
  const int index = text.trimmed().toInt(&ok);
  if (!ok) return fallback;
  if (index == 0) return PeerUiType::grid;
  if (index == 1) return PeerUiType::tile;
  return PeerUiType::list;
}

PeerCardRegistry& peerCardRegistry(bridge::WindowContext& ctx) {
  return ctx.slot<PeerCardRegistry>();
}

Observable<PeerUiType>& peerCardUiType(bridge::WindowContext& ctx) {
  return peerCardRegistry(ctx).uiType;
}

// The option is read on the first call and then kept in the window's registry, since painting asks
// for it on each card. A change of the option is not seen while the kept value is there.
bool hideUsernameOnCard(bridge::WindowContext& ctx) {
  auto& registry = peerCardRegistry(ctx);
  if (!registry.hideUsername) {
    registry.hideUsername = ctx.bind().mainGetBuildinOption(
                                QStringLiteral("hide-username-on-card")) == QLatin1String("Y");
  }
  return *registry.hideUsername;
}

QString peerCardName(const Peer& peer) {
  return peer.alias.isEmpty() ? formatID(peer.id) : peer.alias;
}

// The at sign appears only between two non-empty parts: "user" and "host" give "user@host", one
// alone stands by itself, and two empty parts give an empty line.
QString peerHostLine(const Peer& peer, bool hideUsername) {
  if (hideUsername) return peer.hostname;
  QString line = peer.username;
  if (!peer.username.isEmpty() && !peer.hostname.isEmpty()) line += QLatin1Char('@');
  return line + peer.hostname;
}

bool showPeerNote(const Peer& peer, PeerTabIndex tab) {
  return (tab == PeerTabIndex::ab || tab == PeerTabIndex::group) && !peer.note.isEmpty();
}

QString peerTagTooltip(bridge::WindowContext& ctx, const Peer& peer) {
  // The empty text tells helpEvent to show the host line instead.
  if (peer.tags.isEmpty()) return {};
  return translate(ctx, QStringLiteral("Tags")) + QStringLiteral(": ") +
         peer.tags.join(QStringLiteral(", "));
}

// The lower bound matters: mid() takes a length of -1 as "all the rest", so a negative n would
// return every tag instead of none.
QStringList frontTags(const QStringList& tags, int n) { return tags.mid(0, std::max(0, n)); }

// The mark needs all three: the address book tab, a book that is not personal, and a stored
// password.
bool shouldShowKeyMark(int currentTab, bool currentBookPersonal, const Peer& peer) {
  return currentTab == static_cast<int>(PeerTabIndex::ab) && !currentBookPersonal &&
         !peer.password.isEmpty();
}

QColor peerPlatformColor(const Peer& peer) { return str2color(peer.id + peer.platform, 0x7F); }

QSize peerCardSize(PeerUiType type) {
  switch (type) {
    case PeerUiType::grid:
      return {kGridCellWidth, kGridCellHeight};
    case PeerUiType::tile:
      return {kGridCellWidth, kTileCellHeight};
    case PeerUiType::list:
      break;
  }
  // A list row has no width of its own. The 0 stands for that, and sizeHint puts the view's width
  // in its place.
  return {0, kListRowHeight};
}

// ---- delegate -------------------------------------------------------------------

namespace {

// The grid's hover border uses this radius, while the card's content is clipped with the slightly
// smaller kClipRadius.
constexpr int kCardRadius = 16;
constexpr int kClipRadius = 14;
constexpr int kTileRadius = 5;
constexpr int kBorderWidth = 2;
constexpr int kGridBarHeight = 40;
constexpr int kMoreRadius = 14;

// A missing or unreadable image leaves the place empty, so callers can pass the result of
// platformRenderer unchecked.
void paintPlatform(QPainter* p, QSvgRenderer* renderer, const QRectF& r) {
  if (renderer && renderer->isValid()) renderer->render(p, r);
}

void paintDot(QPainter* p, QPointF centre, bool online) {
  p->setPen(Qt::NoPen);
  p->setBrush(QColor::fromRgba(online ? kOnlineColor : kOfflineColor));
  p->drawEllipse(centre, 3, 3);
}

// Names, host lines and notes come from outside: one safe line, elided.
QString elided(const QFontMetrics& m, const QString& text, int width) {
  return displayLine(text, m, width);
}

// The first 25 tags in the current book's colours.
void paintTags(bridge::WindowContext& ctx, QPainter* p, const Peer& peer, double radius,
               QPointF anchor) {
  const QStringList tags = frontTags(peer.tags);
  if (tags.isEmpty()) return;
  const auto hub = models::globalFFI(ctx);
  QList<QColor> colors;
  // The colours keep the order of the tags. Without the address book model a colour is derived
  // from the tag's text, so tags are still painted.
  for (const QString& tag : tags)
    colors << (hub && hub->abModel ? hub->abModel->getCurrentAbTagColor(tag) : str2color2(tag));
  TagPainter(colors, radius).paint(*p, anchor);
}

// Until the models exist there is no mark. Both models are needed, one for the current tab and one
// for the current book.
bool keyMarkShown(bridge::WindowContext& ctx, const Peer& peer) {
  const auto hub = models::globalFFI(ctx);
  if (!hub || !hub->peerTabModel || !hub->abModel) return false;
  return shouldShowKeyMark(hub->peerTabModel->currentTab(), hub->abModel->current().isPersonal(),
                           peer);
}

}  // namespace

PeerCardDelegate::PeerCardDelegate(bridge::WindowContext& ctx, PeerTabIndex tab, PeerAt peerAt,
                                   Actions actions, QObject* parent)
    : QStyledItemDelegate(parent),
      ctx_(ctx),
      tab_(tab),
      peerAt_(std::move(peerAt)),
      actions_(std::move(actions)),
      press_(ctx.clock()) {}

// The result is null when the platform has no image name. The renderer belongs to the delegate and
// must not be deleted by the caller.
QSvgRenderer* PeerCardDelegate::platformRenderer(const QString& platform) const {
  const QString name = platformImageName(platform);
  if (name.isEmpty()) return nullptr;
  // Parsed once per image: a view paints a card per visible row each frame.
  auto at = renderers_.find(name);
  if (at == renderers_.end()) {
    // Being a child of the delegate, the renderer is freed with it. The cast is needed because
    // painting is const. A file that fails to load is kept too, so it is not tried again for each
    // card.
    auto* renderer = new QSvgRenderer(QStringLiteral(":/assets/") + name + QStringLiteral(".svg"),
                                      const_cast<PeerCardDelegate*>(this));
    at = renderers_.insert(name, renderer);
  }
  return at.value();
}

QSize PeerCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  const PeerUiType type = peerCardUiType(ctx_).value();
  if (type == PeerUiType::list) return {option.rect.width(), kListRowHeight};
  return peerCardSize(type);
}

// The card is smaller than its cell, and the rest is the gap between cards. Grid and tile cards
// have a fixed size, while a list card takes the full width and leaves 3 pixels below.
QRect PeerCardDelegate::cardRect(const QRect& cell) const {
  switch (peerCardUiType(ctx_).value()) {
    case PeerUiType::grid:
      return {cell.x() + 6, cell.y() + 3, 220, 140};
    case PeerUiType::tile:
      return {cell.x() + 6, cell.y() + 3, 220, 42};
    case PeerUiType::list:
      break;
  }
  return cell.adjusted(0, 0, 0, -3);
}

QRect PeerCardDelegate::moreRect(const QRect& cell) const {
  const QRect card = cardRect(cell);
  const int d = 2 * kMoreRadius;
  if (peerCardUiType(ctx_).value() == PeerUiType::grid) {
    // QRect::right() and bottom() are one less than the edge, hence the + 1. For a grid cell at
    // (0, 0) the card is (6, 3, 220, 140), so the button starts at x = 225 - 12 - 28 + 1 = 186 and
    // y = 142 - 40 + 6 + 1 = 109, centred in the bar.
    return {card.right() - 12 - d + 1,
            card.bottom() - kGridBarHeight + (kGridBarHeight - d) / 2 + 1, d, d};
  }
  return {card.right() - 4 - d + 1, card.y() + (card.height() - d) / 2, d, d};
}

QRect PeerCardDelegate::dotRect(const QRect& cell) const {
  const QRect card = cardRect(cell);
  if (peerCardUiType(ctx_).value() == PeerUiType::grid) {
    // In the same cell this is y = 142 - 20 - 4 = 118, so the centre at 123 is the middle of the
    // bar, which runs from 103 to 143.
    return {card.x() + 12, card.bottom() - kGridBarHeight / 2 - 4, 10, 10};
  }
  // The offset is the 42 wide platform box, the gap of 8 and an inset of 10, matching the columns
  // in paintTile.
  return {card.x() + 42 + 8 + 10, card.y() + 2 + 4, 10, 10};
}

// A true result also means that the hub and its tab model exist, which paintMoreOrCheck relies on.
bool PeerCardDelegate::multiSelection() const {
  auto hub = models::globalFFI(ctx_);
  return hub && hub->peerTabModel && hub->peerTabModel->isMultiSelectionMode();
}

void PeerCardDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  const auto peer = peerAt_(index);
  if (!peer) return;
  // The view paints all its cells with one painter, so each card has to give back the pen, brush,
  // font and hints it found.
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  const bool hover = option.state.testFlag(QStyle::State_MouseOver);
  const QRect card = cardRect(option.rect);
  if (peerCardUiType(ctx_).value() == PeerUiType::grid) {
    paintGrid(p, card, *peer, hover);
  } else {
    paintTile(p, card, *peer, hover);
  }
  // Drawn after the card, because the button and the dot lie on top of its filled surfaces.
  paintMoreOrCheck(p, moreRect(option.rect), *peer, hover);
  paintDot(p, QRectF(dotRect(option.rect)).center(), peer->online);
  p->restore();
}

void PeerCardDelegate::paintGrid(QPainter* p, const QRect& card, const Peer& peer,
                                 bool hover) const {
  const auto& theme = look::theme(ctx_);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(card), kClipRadius, kClipRadius);
  p->save();
  // The two plain rectangles below become a card with round corners through this clip alone.
  p->setClipPath(clip);
  const QRect upper(card.x(), card.y(), card.width(), card.height() - kGridBarHeight);
  const QRect bar(card.x(), upper.bottom() + 1, card.width(), kGridBarHeight);
  p->fillRect(upper, peerPlatformColor(peer));
  p->fillRect(bar, theme.colorScheme.surface);
  paintPlatform(p, platformRenderer(peer.platform),
                QRectF(card.center().x() - 25, upper.y() + 10, 50, 50));
  QFont font = p->font();
  font.setPixelSize(12);
  // The font goes to the painter before the text is cut, because elided measures with the
  // painter's current metrics. The same order holds for each text below.
  p->setFont(font);
  QColor white(255, 255, 255, 178);
  p->setPen(white);
  // The lines are stacked by hand in the 100 high upper part: the picture ends at 60, the host
  // line takes 66 to 84 and the note 85 to 99. A taller line would run into the next one or into
  // the bar.
  const QRect hostRect(upper.x() + 4, upper.y() + 66, upper.width() - 8, 18);
  p->drawText(
      hostRect, Qt::AlignCenter,
      elided(p->fontMetrics(), peerHostLine(peer, hideUsernameOnCard(ctx_)), hostRect.width()));
  if (showPeerNote(peer, tab_)) {
    font.setPixelSize(10);
    p->setFont(font);
    p->setPen(QColor(255, 255, 255, 97));
    const QRect noteRect(upper.x() + 4, hostRect.bottom() + 2, upper.width() - 8, 14);
    p->drawText(noteRect, Qt::AlignCenter, elided(p->fontMetrics(), peer.note, noteRect.width()));
  }
  font.setPixelSize(theme.text.titleSmall.size);
  p->setFont(font);
  p->setPen(look::textInk(theme, theme.text.titleLarge));
  // 26 pixels on the left hold the dot and 42 on the right the menu button, so 220 - 26 - 42 = 152
  // remain for the name.
  const QRect nameRect(bar.x() + 12 + 14, bar.y(), bar.width() - 12 - 14 - 12 - 30, bar.height());
  p->drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft,
              elided(p->fontMetrics(), peerCardName(peer), nameRect.width()));
  paintTags(ctx_, p, peer, 4, QPointF(card.right() + 1 - 12, card.y() + 4));
  if (keyMarkShown(ctx_, peer)) {
    p->drawPixmap(card.x() + 12, card.y() + 4,
                  desktop::iconPixmap(QStringLiteral("key"), Qt::white, 12));
  }
  // Ends the clip, so the hover border below is drawn without it.
  p->restore();
  if (hover) {
    p->setPen(QPen(theme.primaryColor, kBorderWidth));
    p->setBrush(Qt::NoBrush);
    // The pen is 2 wide and centred on its path. Moving the path in by 1 keeps the whole border
    // inside the card.
    p->drawRoundedRect(QRectF(card).adjusted(1, 1, -1, -1), kCardRadius, kCardRadius);
  }
}

// Serves tile and list alike. The columns come from the card's width, so a list row simply gives
// the texts more room.
void PeerCardDelegate::paintTile(QPainter* p, const QRect& card, const Peer& peer,
                                 bool hover) const {
  const auto& theme = look::theme(ctx_);
  const bool list = peerCardUiType(ctx_).value() == PeerUiType::list;
  const QRect box(card.x(), card.y(), 42, card.height());
  const QRect rest(box.right() + 1 + 8, card.y(), card.width() - 42 - 8, card.height());
  QPainterPath boxPath;
  boxPath.addRoundedRect(QRectF(box), kTileRadius, kTileRadius);
  p->fillPath(boxPath, peerPlatformColor(peer));
  paintPlatform(p, platformRenderer(peer.platform),
                QRectF(box.center().x() - 15, box.center().y() - 15, 30, 30));
  if (keyMarkShown(ctx_, peer)) {
    p->drawPixmap(box.x() + 1, box.y() + 1,
                  desktop::iconPixmap(QStringLiteral("key"), Qt::white, 6));
  }
  QPainterPath restPath;
  restPath.addRoundedRect(QRectF(rest), kTileRadius, kTileRadius);
  p->fillPath(restPath, theme.colorScheme.surface);
  QFont font = p->font();
  font.setPixelSize(13);
  p->setFont(font);
  const QColor title = look::textInk(theme, theme.text.titleLarge);
  p->setPen(title);
  // The 28 pixels are the inset of 10 and the room for the dot drawn by paint.
  const int textX = rest.x() + 10 + 18;
  // The 36 on the right keep the text clear of the menu button, which is 28 wide and 4 from the
  // edge. A tile has 220 - 42 - 8 = 170 for this part, so 170 - 28 - 36 = 106 for the name.
  const int textW = rest.width() - 10 - 18 - 36;
  const QRect nameRect(textX, rest.y() + 2, textW, rest.height() / 2);
  p->drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft,
              elided(p->fontMetrics(), peerCardName(peer), textW));
  font.setPixelSize(11);
  p->setFont(font);
  QColor sub = title;
  sub.setAlphaF(0.6);
  p->setPen(sub);
  const QString host = peerHostLine(peer, hideUsernameOnCard(ctx_));
  const QRect hostRect(rest.x() + 10, rest.y() + rest.height() / 2, textW / 2 + 18,
                       rest.height() / 2 - 2);
  p->drawText(hostRect, Qt::AlignVCenter | Qt::AlignLeft,
              elided(p->fontMetrics(), host, hostRect.width()));
  if (showPeerNote(peer, tab_)) {
    const int margin = list ? 32 : 4;
    // The note takes what the host line leaves. In a tile whose card starts at x = 6, the host
    // line ends at 136, so the note starts at 140 and is 225 - 36 - 136 - 4 = 49 wide.
    const QRect noteRect(hostRect.right() + margin, hostRect.y(),
                         rest.right() - 36 - hostRect.right() - margin, hostRect.height());
    p->drawText(noteRect, Qt::AlignVCenter | Qt::AlignLeft,
                elided(p->fontMetrics(), peer.note, noteRect.width()));
  }
  paintTags(ctx_, p, peer, 3, QPointF(card.x() + 10, card.y() + 2));
  if (hover) {
    p->setPen(QPen(theme.primaryColor, kBorderWidth));
    p->setBrush(Qt::NoBrush);
    p->drawRoundedRect(QRectF(card).adjusted(1, 1, -1, -1), kTileRadius, kTileRadius);
  }
}

void PeerCardDelegate::paintMoreOrCheck(QPainter* p, const QRect& r, const Peer& peer,
                                        bool hover) const {
  const auto& theme = look::theme(ctx_);
  const QColor title = look::textInk(theme, theme.text.titleLarge);
  if (multiSelection()) {
    const auto hub = models::globalFFI(ctx_);
    // No null check is needed here, since multiSelection() has just found both the hub and the tab
    // model.
    const bool selected = hub->peerTabModel->isPeerSelected(peer.id);
    // The 28 wide button area shrinks to a box of 16, with room around it for the ring of a shift
    // range.
    const QRectF box = QRectF(r).adjusted(6, 6, -6, -6);
    p->setPen(QPen(selected ? QColor::fromRgba(kAccentColor) : title, 2));
    p->setBrush(selected ? QColor::fromRgba(kAccentColor) : QColor(Qt::transparent));
    p->drawRoundedRect(box, 3, 3);
    if (selected) {
      // The tick, white on the filled box.
      QPen tick(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
      p->setPen(tick);
      p->setBrush(Qt::NoBrush);
      const QPointF points[] = {{box.left() + box.width() * 0.22, box.top() + box.height() * 0.52},
                                {box.left() + box.width() * 0.42, box.top() + box.height() * 0.72},
                                {box.left() + box.width() * 0.78, box.top() + box.height() * 0.30}};
      p->drawPolyline(points, 3);
    }
    // The anchor of a shift range: the last peer selected, while shift is held.
    if (hub->peerTabModel->isShiftDown() && hub->peerTabModel->lastSelectedId() == peer.id) {
      p->setPen(QPen(QColor::fromRgba(kAccentColor), 1.5));
      p->setBrush(Qt::NoBrush);
      p->drawRoundedRect(box.adjusted(-3, -3, 3, 3), 5, 5);
    }
    // In this mode the box replaces the three dots, and editorEvent likewise opens no menu there.
    return;
  }
  p->setPen(Qt::NoPen);
  p->setBrush(hover ? theme.scaffoldBackground : theme.colorScheme.surface);
  p->drawEllipse(QRectF(r));
  QColor dots = title;
  if (!hover) dots.setAlphaF(0.5);
  p->setBrush(dots);
  const QPointF c = QRectF(r).center();
  for (int i = -1; i <= 1; ++i) p->drawEllipse(QPointF(c.x(), c.y() + i * 5), 1.8, 1.8);
}

bool PeerCardDelegate::editorEvent(QEvent* event, QAbstractItemModel*,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
  const auto peer = peerAt_(index);
  if (!peer) return false;
  auto* mouse = dynamic_cast<QMouseEvent*>(event);
  // Other events, such as key presses, have no position to work with and are left to the view.
  if (!mouse) return false;
  const QPoint pos = mouse->position().toPoint();
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      if (mouse->button() != Qt::LeftButton) return false;
      if (!cardRect(option.rect).contains(pos)) {
        // A press in the gap between cards belongs to no peer, so one still pending is dropped
        // too.
        press_.cancel();
        return false;
      }
      if (auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
          view && view != watchedView_) {
        // The filter is installed on the first press in a view and not again for the same view. It
        // supplies the moves, the releases over no card and the hide that end a press.
        watchedView_ = view;
        view->viewport()->installEventFilter(this);
      }
      // This callback can select the peer while the button is still down. The lambda holds its own
      // copy of the handle, so it does not depend on the index still being valid.
      press_.down(mouse->position(), this, [this, peer] {
        if (actions_.select) actions_.select(peer);
      });
      return false;
    case QEvent::MouseButtonRelease: {
      if (mouse->button() != Qt::LeftButton) return false;
      // Called before the menu check, so the press ends wherever the release lands. The result
      // decides whether the release selects, which keeps one press from selecting twice.
      const bool click = press_.up();
      // During multi-selection the same area holds the check box, so a click there falls through
      // to the selection below.
      if (!multiSelection() && moreRect(option.rect).contains(pos)) {
        // The menu gets a copy of the peer, so it does not work on the list's own object.
        if (actions_.more) actions_.more(Peer::copy(*peer), mouse->globalPosition().toPoint());
        return true;
      }
      if (click && cardRect(option.rect).contains(pos) && actions_.select) actions_.select(peer);
      return true;
    }
    case QEvent::MouseButtonDblClick:
      // A double click must not connect while peers are being selected, but it still counts as
      // handled.
      if (mouse->button() != Qt::LeftButton || multiSelection()) return true;
      // Two quick clicks on the menu button are not a wish to connect, so that area is left out.
      if (cardRect(option.rect).contains(pos) && !moreRect(option.rect).contains(pos) &&
          actions_.connect) {
        actions_.connect(Peer::copy(*peer));
      }
      return true;
    default:
      return false;
  }
}

bool PeerCardDelegate::eventFilter(QObject* watched, QEvent* event) {
  if (!watchedView_ || watched != watchedView_->viewport())
    return QStyledItemDelegate::eventFilter(watched, event);
  // Null for events such as Hide, so it may be used only in the cases for mouse events.
  const auto* mouse = dynamic_cast<const QMouseEvent*>(event);
  switch (event->type()) {
    case QEvent::MouseMove:
      press_.move(mouse->position());
      break;
    case QEvent::MouseButtonRelease:
      // Released over no card: editorEvent sees only releases over one.
      if (mouse->button() == Qt::LeftButton &&
          !watchedView_->indexAt(mouse->position().toPoint()).isValid()) {
        press_.cancel();
      }
      break;
    case QEvent::Hide:
      press_.cancel();
      break;
    default:
      break;
  }
  // The filter only watches: the view still has to get each event for its own handling.
  return false;
}

bool PeerCardDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                 const QStyleOptionViewItem& option, const QModelIndex& index) {
  const auto peer = peerAt_(index);
  if (!peer || event->type() != QEvent::ToolTip) return false;
  const QPoint pos = event->pos();
  QString text;
  // The dot's 10 by 10 area grows by 2 on each side, to 14 by 14, so the small dot is easier to
  // hit. It is tested before the card, which contains it.
  if (dotRect(option.rect).adjusted(-2, -2, 2, 2).contains(pos)) {
    text = translate(ctx_, peer->online ? QStringLiteral("Online") : QStringLiteral("Offline"));
  } else if (cardRect(option.rect).contains(pos)) {
    text = peerTagTooltip(ctx_, *peer);
    if (text.isEmpty()) text = peerHostLine(*peer, hideUsernameOnCard(ctx_));
  }
  if (text.isEmpty()) {
    // A tip left from another card would otherwise stay on screen over a place that has no text.
    QToolTip::hideText();
    return true;
  }
  // QToolTip shows text that looks like markup as rich text, and tags and host names come from
  // outside, so the text is passed through plainToolTip. The tip goes away once the pointer leaves
  // option.rect.
  QToolTip::showText(event->globalPos(), plainToolTip(text), view, option.rect);
  return true;
}

}  // namespace tellmora::common
