/*
 * Filters the known peers by the typed text and shows the matches as painted tiles in a panel laid
 * over its parent. Options come in through showOptions, which refills the model and then sizes,
 * cuts and raises the panel; the view draws its rows through the delegate, which takes each row's
 * look from the model's cache. The model's loading flag steers painting, row height, tooltips and
 * clicks alike, so the placeholder row appears as progress and cannot be chosen.
 */
#include "common/widgets/autocomplete/id_completions.h"

#include "common/theme.h"

#include <QGraphicsDropShadowEffect>
#include <QHelpEvent>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace tellmora::common {

namespace {

// The delegate paints only kPeerTileHeight of this, so the bottom margin stays empty as the gap
// between tiles.
constexpr int kRowHeight = kPeerTileHeight + kPeerTileBottomMargin;
constexpr double kPanelRadius = 5;

bool containsText(const QString& field, const QString& search) {
  return field.contains(search, Qt::CaseInsensitive);
}

}  // namespace

QString completionSearchText(const QString& text) {
  QString compact = text;
  compact.remove(QLatin1Char(' '));
  bool number = false;
  // Only the success flag is used. "123 456" is searched as "123456", while "my pc" does not parse
  // and keeps its space; digits too large for 64 bits also count as text.
  compact.toLongLong(&number);
  return (number ? compact : text).toLower();
}

PeerList idCompletionOptions(const PeerList& all, bool loaded, const QString& text) {
  if (text.isEmpty()) return {};
  // Tested after the empty text, so an empty field shows no progress. The single placeholder is
  // needed because showOptions hides the panel when it gets no options.
  if (all.empty() && !loaded) return {std::make_shared<models::Peer>()};
  const QString search = completionSearchText(text);
  PeerList out;
  for (const auto& peer : all) {
    if (containsText(peer->id, search) || containsText(peer->username, search) ||
        containsText(peer->hostname, search) || containsText(peer->alias, search)) {
      out.push_back(peer);
    }
  }
  return out;
}

int idCompletionMaxHeight(int options) {
  // Two options give 100; five would give 250 and are held at 200, from where the view scrolls.
  int height = 50 * options;
  if (options == 1) height = 52;
  if (options == 3) height = 146;
  if (options == 4) height = 193;
  return std::clamp(height, 0, 200);
}

// ---- model ------------------------------------------------------------------------

IdCompletionModel::IdCompletionModel(bridge::WindowContext& ctx, QObject* parent)
    : QAbstractListModel(parent), ctx_(ctx) {}

void IdCompletionModel::reset(PeerList options, bool loading) {
  beginResetModel();
  options_ = std::move(options);
  loading_ = loading;
  // One empty slot per option keeps both vectors indexable by the same row, and drops the looks
  // made for the previous options.
  looks_.assign(options_.size(), std::nullopt);
  endResetModel();
}

const PeerTileLook& IdCompletionModel::look(int row) const {
  // Filled on first use by painting or a tooltip, which is why the cache is mutable. The row is
  // not range-checked, and the returned reference is good only until the next reset.
  auto& slot = looks_[static_cast<std::size_t>(row)];
  if (!slot) slot = peerTileLook(ctx_, *options_[static_cast<std::size_t>(row)]);
  return *slot;
}

int IdCompletionModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent is itself a row and has no children.
  return parent.isValid() ? 0 : static_cast<int>(options_.size());
}

QVariant IdCompletionModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || loading_) return {};
  if (role == Qt::DisplayRole) return options_[static_cast<std::size_t>(index.row())]->id;
  if (role == Qt::ToolTipRole) return look(index.row()).texts.tooltip;
  return {};
}

// ---- delegate ---------------------------------------------------------------------

void IdCompletionDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  if (model_.loading()) {
    // A still spinner: the Qt style has none that draws without a timer.
    const double side = 24;
    const QRectF ring(option.rect.center().x() - side / 2, option.rect.center().y() - side / 2,
                      side, side);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(option.palette.color(QPalette::Highlight), 2));
    // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock. This
    // starts at the top and runs 270 degrees clockwise, leaving the upper left quarter open.
    painter->drawArc(ring, 90 * 16, -270 * 16);
    painter->restore();
    return;
  }
  paintPeerTile(*painter,
                QRectF(option.rect.x(), option.rect.y(), option.rect.width(), kPeerTileHeight),
                model_.look(index.row()));
}

QSize IdCompletionDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return {option.rect.width(), model_.loading() ? kCompletionProgressHeight : kRowHeight};
}

bool IdCompletionDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                     const QStyleOptionViewItem&, const QModelIndex& index) {
  if (event->type() != QEvent::ToolTip || model_.loading() || !index.isValid()) return false;
  const QString tip = model_.look(index.row()).texts.tooltip;
  if (tip.isEmpty()) {
    // Removes a tip still showing from a row that had tags.
    QToolTip::hideText();
  } else {
    QToolTip::showText(event->globalPos(), tip, view);
  }
  return true;
}

// ---- panel ------------------------------------------------------------------------

IdCompletionList::IdCompletionList(bridge::WindowContext& ctx,
                                   std::function<void(const models::Peer&)> onSelect,
                                   QWidget* parent)
    : QFrame(parent), onSelect_(std::move(onSelect)), ctx_(ctx) {
  setObjectName(QStringLiteral("id-completions"));
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TranslucentBackground);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(8);
  shadow->setOffset(0, 2);
  shadow->setColor(QColor(0, 0, 0, 60));
  setGraphicsEffect(shadow);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, kCompletionTopPadding, 0, 0);
  model_ = new IdCompletionModel(ctx, this);
  view_ = new QListView(this);
  view_->setObjectName(QStringLiteral("id-completion-view"));
  view_->setModel(model_);
  view_->setItemDelegate(new IdCompletionDelegate(*model_, view_));
  view_->setFrameShape(QFrame::NoFrame);
  // Holds because loading applies to the whole model, so rows never differ in height.
  view_->setUniformItemSizes(true);
  view_->setSelectionMode(QAbstractItemView::NoSelection);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view_->setMouseTracking(true);
  // The viewport and the style sheet both give up their background so that the surface drawn in
  // paintEvent shows through.
  view_->viewport()->setAutoFillBackground(false);
  view_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
  for (QWidget* w : {static_cast<QWidget*>(view_), view_->viewport(),
                     static_cast<QWidget*>(view_->verticalScrollBar()),
                     static_cast<QWidget*>(view_->horizontalScrollBar())}) {
    w->setFocusPolicy(Qt::NoFocus);
  }
  connect(view_, &QListView::clicked, this, [this](const QModelIndex& index) {
    if (model_->loading() || !index.isValid() || !onSelect_) return;
    // A copy: the selection rebuilds the options under it.
    const models::Peer chosen =
        models::Peer::copy(*model_->options()[static_cast<std::size_t>(index.row())]);
    onSelect_(chosen);
  });
  column->addWidget(view_);
  hide();
}

void IdCompletionList::showOptions(PeerList options, bool loading, QPoint topLeft, int width) {
  // Counted before the move below takes the contents away.
  const int count = static_cast<int>(options.size());
  model_->reset(std::move(options), loading);
  if (count == 0) {
    hide();
    return;
  }
  setGeometry(topLeft.x(), topLeft.y(), std::min(width, kCompletionMaxWidth),
              idCompletionMaxHeight(count));
  QRect hole;
  if (clear_ && clear_->isVisible() && parentWidget() && clear_->window() == window()) {
    // Both positions are taken in window coordinates, and their difference is the control's place
    // inside the panel: a control at (300, 90) and a panel at (20, 60) give (280, 30). The
    // geometry must be set before this.
    hole = QRect(clear_->mapTo(window(), QPoint()) - mapTo(window(), QPoint()), clear_->size());
  }
  // An empty rect intersects nothing, so with no visible control in this window a mask left from
  // an earlier call is removed.
  if (!hole.intersects(rect())) {
    clearMask();
  } else {
    // Rounded like the control, so no square of the list shows at its corners.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(hole), clearRadius_, clearRadius_);
    setMask(QRegion(rect()).subtracted(QRegion(shape.toFillPolygon().toPolygon())));
  }
  // Siblings created later would otherwise be stacked above the panel.
  raise();
  show();
}

void IdCompletionList::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // Read when painting: the theme may change (or be read) after the list is made.
  painter.setBrush(MyTheme::of(ctx_).theme().colorScheme.surface);
  painter.drawRoundedRect(QRectF(rect()), kPanelRadius, kPanelRadius);
}

}  // namespace tellmora::common
