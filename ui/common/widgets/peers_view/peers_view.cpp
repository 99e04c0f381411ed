/*
 * Turns one peer list into the cards on screen and keeps asking for their online states. A change
 * of the list, the search text or the sort key runs refresh, which filters, sorts and searches
 * into a new vector and resets the model. That reset, like scrolling, resizing, showing or a
 * change of look, hands the ids in the viewport to the query loop. The loop's timer compares them
 * with the set it last asked about and chooses between a full query, a periodic one and none.
 * Search text and sort key sit in a slot of the window context, so the views of one window share
 * them.
 */
#include "common/widgets/peers_view/peers_view.h"

#include "bridge/alive.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/helpers.h"
#include "common/theme.h"
#include "common/translate.h"
#include "common/widgets/widget_look.h"
#include "models/model.h"

#include <QEvent>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace tellmora::common {

namespace {

const QString kRemoteId = QStringLiteral("Remote ID");
const QString kSortOption = QStringLiteral("peer-sorting");

struct PeersViewRegistry {
  Observable<QString> searchText{QString()};
  // Null until peerSort first runs, because its start value has to be read from the stored option.
  std::unique_ptr<Observable<QString>> sort;
};

PeersViewRegistry& registry(bridge::WindowContext& ctx) { return ctx.slot<PeersViewRegistry>(); }

}  // namespace

const QStringList& peerSortKeys() {
  static const QStringList keys = {kRemoteId, QStringLiteral("Remote Host"),
                                   QStringLiteral("Username"), QStringLiteral("Status")};
  return keys;
}

Observable<QString>& peerSearchText(bridge::WindowContext& ctx) { return registry(ctx).searchText; }

// The option is read once per window. Later changes go through the observable, which the views
// listen to.
Observable<QString>& peerSort(bridge::WindowContext& ctx) {
  auto& r = registry(ctx);
  if (!r.sort)
    r.sort = std::make_unique<Observable<QString>>(ctx.bind().getLocalUiOption(kSortOption));
  return *r.sort;
}

// Only the stored option is replaced, in the background. The observable keeps the unknown key, so
// callers must sort by the returned one.
QString validPeerSort(bridge::WindowContext& ctx, const QString& key) {
  if (peerSortKeys().contains(key)) return key;
  bridge::spawn(ctx.bind().setLocalUiOption(kSortOption, kRemoteId), "store the peer sort key");
  return kRemoteId;
}

// The order is filter, sort, search, cut. Cutting last means the limit counts matches in sorted
// order: a match at position 1500 is still shown when fewer than 1000 come before it.
PeerRefs matchPeers(const QString& searchText, const QString& sortKey, const QString& loadEvent,
                    PeerTabIndex tab, const PeerRefs& peers, const PeerFilter& filter) {
  PeerRefs list;
  list.reserve(peers.size());
  for (const auto& peer : peers) {
    // Null entries are dropped here, so the comparators below and the model can dereference every
    // peer.
    if (peer && (!filter || filter(*peer))) list.push_back(peer);
  }
  if (loadEvent != QLatin1String("load_recent_peers")) {
    if (sortKey == QLatin1String("Remote Host")) {
      // Names are compared in lower case, and equal names keep the order of the source list.
      std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return a->hostname.toLower() < b->hostname.toLower();
      });
    } else if (sortKey == QLatin1String("Username")) {
      std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return a->username.toLower() < b->username.toLower();
      });
    } else if (sortKey == QLatin1String("Status")) {
      // Online peers come first and each half keeps its order: offline A, online B, offline C,
      // online D becomes B, D, A, C.
      std::stable_sort(list.begin(), list.end(),
                       [](const auto& a, const auto& b) { return a->online && !b->online; });
    } else {
      // Also taken for a key that none of the branches knows. getId() is not the plain id: the
      // peer 123456789 with the alias "Lab" is expected after "555000111".
      std::stable_sort(list.begin(), list.end(),
                       [](const auto& a, const auto& b) { return a->getId() < b->getId(); });
    }
  }
  // A search text of blanks only becomes empty, and then every peer passes without a call to
  // matchPeer.
  const QString text = searchText.trimmed().toLower();
  PeerRefs out;
  out.reserve(std::min(list.size(), kMaxCards));
  for (const auto& peer : list) {
    // Tested before matching, so once the list is full the remaining peers cost nothing.
    if (out.size() >= kMaxCards) break;
    if (text.isEmpty() || matchPeer(text,
                                    PeerSearchFields{peer->id, peer->hostname, peer->username,
                                                     peer->alias, peer->note},
                                    tab)) {
      out.push_back(peer);
    }
  }
  return out;
}

// With "Untagged" and "work" selected, a peer without tags passes in both modes, one tagged "work"
// passes, and one tagged only "home" does not.
bool hitTag(const QStringList& selectedTags, const QStringList& peerTags, bool intersection) {
  if (selectedTags.isEmpty()) return true;
  QStringList real = selectedTags;
  // "Untagged" stands for having no tags, so it is taken out before the real tags are compared.
  const bool untagged = real.removeAll(QStringLiteral("Untagged")) > 0;
  if (untagged) {
    if (peerTags.isEmpty()) return true;
    // Only "Untagged" was selected and this peer has tags. Without this return, all_of over the
    // empty list would let the peer through.
    if (real.isEmpty()) return false;
  }
  if (intersection) {
    return std::all_of(real.begin(), real.end(),
                       [&](const QString& t) { return peerTags.contains(t); });
  }
  return std::any_of(real.begin(), real.end(),
                     [&](const QString& t) { return peerTags.contains(t); });
}

// Search and selection are separate conditions and a peer must pass both. An empty search text or
// an empty selected name sets no condition.
bool groupFilter(const Peer& peer, const GroupFilterState& state) {
  if (!state.searchText.isEmpty()) {
    // A matching name counts only if it is also in the panel's own list: "al" finds the login name
    // "alice" only while userNames holds "alice". The comparison is case-sensitive.
    const bool byUser =
        peer.loginName.contains(state.searchText) && state.userNames.contains(peer.loginName);
    const bool byGroup = peer.deviceGroupName.contains(state.searchText) &&
                         state.deviceGroupNames.contains(peer.deviceGroupName);
    if (!byUser && !byGroup) return false;
  }
  if (!state.selectedName.isEmpty()) {
    // The flag picks the field, so a user and a device group of the same name are not mixed up.
    // The name must be equal, not just contained.
    return (state.isSelectedDeviceGroup ? peer.deviceGroupName : peer.loginName) ==
           state.selectedName;
  }
  return true;
}

QString emptyPeersTip(const QString& loadEvent) {
  if (loadEvent == QLatin1String("load_recent_peers")) return QStringLiteral("empty_recent_tip");
  if (loadEvent == QLatin1String("load_fav_peers")) return QStringLiteral("empty_favorite_tip");
  if (loadEvent == QLatin1String("load_lan_peers")) return QStringLiteral("empty_lan_tip");
  if (loadEvent == QLatin1String("load_address_book_peers"))
    return QStringLiteral("empty_address_book_tip");
  return QStringLiteral("Empty");
}

// ---- query loop -----------------------------------------------------------------

bridge::Task<void> readPublicServer(OnlineQueryLoop* loop) {
  bridge::QuorvexImpl& bind = loop->ctx_.bind();
  // The wait is tied to the loop through alive, because the lines after it write the loop's
  // members.
  bridge::Task<bool> asked = bridge::alive(loop, bind.mainIsUsingPublicServer());
  const bool usingPublic = co_await std::move(asked);
  loop->publicServer_ = usingPublic;
  // Until the answer arrives the member defaults hold: public server, 20 s between periodic
  // queries.
  loop->interval_ = usingPublic ? kPublicQueryIntervalMs : kCustomQueryIntervalMs;
}

OnlineQueryLoop::OnlineQueryLoop(bridge::WindowContext& ctx, QObject* parent)
    : QObject(parent), ctx_(ctx), clock_(ctx.clock()) {
  // Both times start at now, so neither the settle time nor the interval counts as already over at
  // the first tick.
  lastChange_ = clock_.nowMs();
  lastQuery_ = lastChange_;
  bridge::spawn(readPublicServer(this), "ask whether the public server is used");
  timer_ = clock_.periodic(kQueryLoopMs, this, [this] { tick(); });
}

// An equal list leaves the change time alone, so repeated calls while scrolling or resizing do not
// put off the query. Order matters here but not in tick: going from a, b to b, a restarts the
// settle time, yet the sets stay equal and no full query follows.
void OnlineQueryLoop::setCurrentPeers(const QStringList& ids) {
  if (ids == current_) return;
  current_ = ids;
  lastChange_ = clock_.nowMs();
}

void OnlineQueryLoop::onLoaded() { queryAll(true); }

// Sends nothing itself. The next tick finds the count at 0 and may query if the interval has
// passed.
void OnlineQueryLoop::onFocus() {
  count_ = 0;
  active_ = true;
}

// The flag is needed besides the count: a full query sets the count back to 0, and a custom server
// ignores the count altogether. Full queries after a change of the visible set still go out while
// the window is inactive.
void OnlineQueryLoop::onBlur() {
  count_ = kMaxPeriodicQueries;
  active_ = false;
}

void OnlineQueryLoop::send(const QStringList& ids) {
  bridge::spawn(ctx_.bind().queryOnlines(ids), "query online states");
}

// Take a change at 0 ms with ticks every 300 ms. The tick at 1200 is the first one more than 1000
// ms later and sends the full query. With the public server periodic ones follow at 1500, 21600
// and 41700, and then the count of 3 stops them.
void OnlineQueryLoop::tick() {
  const qint64 now = clock_.nowMs();
  const QSet<QString> current(current_.begin(), current_.end());
  // Compared as sets, so a new order of the same cards is no change.
  if (current == lastQueried_) {
    // The limit of 3 applies to the public server only. With a custom one the queries go on every
    // 6 s for as long as the window is active.
    if (active_ && (count_ < kMaxPeriodicQueries || !publicServer_) &&
        now - lastQuery_ >= interval_ && !current_.isEmpty()) {
      send(current_);
      lastQuery_ = now;
      ++count_;
    }
  } else if (now - lastChange_ > kChangeSettleMs) {
    queryAll(false);
  }
}

void OnlineQueryLoop::queryAll(bool afterLoad) {
  if (!current_.isEmpty()) {
    send(current_);
    count_ = 0;
  }
  // Recorded even when nothing was sent. Otherwise an empty current list would differ from the
  // last set at every tick and come back here each time.
  lastQueried_ = QSet<QString>(current_.begin(), current_.end());
  const qint64 now = clock_.nowMs();
  // After a load the change time restarts, so the ids of the new rows wait for the settle time
  // before their own full query.
  if (afterLoad) {
    lastChange_ = now;
  } else {
    // Set back by a whole interval, so the next tick already counts as due and asks a second time.
    lastQuery_ = now - interval_;
  }
}

// ---- list model -------------------------------------------------------------------

int PeerListModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent is a row, and rows have no children.
  return parent.isValid() ? 0 : static_cast<int>(peers_.size());
}

QVariant PeerListModel::data(const QModelIndex& index, int role) const {
  const auto peer = peerAt(index);
  if (!peer) return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return peerCardName(*peer);
  if (role == Qt::UserRole) return peer->id;
  return {};
}

// The reset makes all earlier indexes invalid. Its end emits modelReset, on which the view passes
// the new visible ids to the query loop.
void PeerListModel::setPeers(PeerRefs peers) {
  beginResetModel();
  peers_ = std::move(peers);
  endResetModel();
}

// Gives null for an invalid or outdated index, which data and the delegate's lookup rely on. The
// result shares ownership, so it stays valid after a later setPeers.
std::shared_ptr<Peer> PeerListModel::peerAt(const QModelIndex& index) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(peers_.size()))
    return nullptr;
  return peers_[static_cast<std::size_t>(index.row())];
}

// ---- view -------------------------------------------------------------------------

models::Peers* localPeersOf(bridge::WindowContext& ctx, PeerTabIndex tab) {
  const auto ffi = models::globalFFI(ctx);
  if (!ffi) return nullptr;
  switch (tab) {
    case PeerTabIndex::recent:
      return ffi->recentPeersModel.get();
    case PeerTabIndex::fav:
      return ffi->favoritePeersModel.get();
    case PeerTabIndex::lan:
      return ffi->lanPeersModel.get();
    default:
      return nullptr;
  }
}

// The list is held by reference and must outlive the view. The listener and the connections are
// set up before the first refresh and load, so that no answer to the load is missed.
PeersView::PeersView(bridge::WindowContext& ctx, PeerTabIndex tab, models::Peers& list,
                     PeerFilter filter, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      tab_(tab),
      list_(list),
      filter_(std::move(filter)),
      loop_(ctx, this) {
  setObjectName(QStringLiteral("PeersView"));
  stack_ = new QStackedLayout(this);
  view_ = new QListView;
  view_->setObjectName(QStringLiteral("PeersList"));
  view_->setModel(&model_);
  view_->setMouseTracking(true);
  view_->setFrameShape(QFrame::NoFrame);
  // Selected cards are kept in the tab model, not in the list view's own selection.
  view_->setSelectionMode(QAbstractItemView::NoSelection);
  view_->setUniformItemSizes(true);
  view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view_->viewport()->setAutoFillBackground(false);
  view_->setStyleSheet(QStringLiteral("QListView{background:transparent;}"));
  PeerCardDelegate::Actions actions;
  actions.connect = [this](const Peer& peer) {
    // The task may still run after this call has returned, so it gets a copy and not the
    // delegate's reference.
    bridge::spawn(connectInPeerTab(ctx_, Peer::copy(peer), tab_), "connect from a peer card");
  };
  actions.more = [this](const Peer& peer, QPoint pos) {
    // The guarded pointer turns null if the view is destroyed while the menu is open.
    bridge::spawn(showPeerMenu(ctx_, QPointer<QWidget>(this), pos, tab_, Peer::copy(peer)),
                  "peer card menu");
  };
  actions.select = [this](const std::shared_ptr<Peer>& peer) {
    const auto ffi = models::globalFFI(ctx_);
    if (ffi && ffi->peerTabModel) ffi->peerTabModel->select(peer);
    // The selection is not part of the list model, so no model signal would repaint the cards.
    view_->viewport()->update();
  };
  delegate_ = new PeerCardDelegate(
      ctx, tab, [this](const QModelIndex& index) { return model_.peerAt(index); },
      std::move(actions), this);
  view_->setItemDelegate(delegate_);

  emptyBox_ = new QWidget;
  auto* emptyLayout = new QVBoxLayout(emptyBox_);
  emptyLayout->addStretch();
  auto* face = new QLabel(QStringLiteral("\u2639"));
  face->setObjectName(QStringLiteral("EmptyFace"));
  face->setAlignment(Qt::AlignCenter);
  empty_ = new QLabel(translate(ctx, emptyPeersTip(list.loadEvent())));
  empty_->setObjectName(QStringLiteral("EmptyTip"));
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setWordWrap(true);
  // In the theme's tab label colour, again when the theme changes.
  const auto colourEmptyTip = [&ctx, face, tip = empty_] {
    const QColor label = look::theme(ctx).tabLabelColor;
    // Without a valid theme colour the style sheet is empty and the label keeps its inherited
    // colour.
    const QString css = label.isValid() ? QStringLiteral("color:%1;").arg(label.name()) : QString();
    tip->setStyleSheet(css);
    QFont faceFont = face->font();
    faceFont.setPixelSize(40);
    look::setOwnFont(face, faceFont, css);
  };
  colourEmptyTip();
  // With this view as the context object the connection ends with it, so the captured labels still
  // exist whenever the slot runs.
  connect(&MyTheme::of(ctx), &MyTheme::changed, this, colourEmptyTip);
  emptyLayout->addWidget(face);
  emptyLayout->addSpacing(10);
  emptyLayout->addWidget(empty_);
  emptyLayout->addStretch();
  stack_->addWidget(view_);
  stack_->addWidget(emptyBox_);

  listListener_ = list_.addListener([this] {
    // Asks about the cards visible before the reload. The refresh below then reports the new ones,
    // which get their own query after the settle time.
    if (list_.event() == models::UpdateEvent::load) loop_.onLoaded();
    refresh();
  });
  auto rematch = [this] { refresh(); };
  connect(&peerSearchText(ctx), &ObservableNotifier::changed, this, rematch);
  connect(&peerSort(ctx), &ObservableNotifier::changed, this, rematch);
  // A new look shows the same peers, so nothing is matched again. The layout comes first because
  // it decides which cards are in the viewport.
  connect(&peerCardUiType(ctx), &ObservableNotifier::changed, this, [this] {
    applyLook();
    updateVisible();
  });
  connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateVisible(); });
  // Connected after setModel, so the list view has handled the reset before the visible rows are
  // measured.
  connect(&model_, &QAbstractItemModel::modelReset, this, [this] { updateVisible(); });
  applyLook();
  refresh();
  load();
}

PeersView::~PeersView() = default;

// Results arrive through the list's listener, not here. The other tabs start no load from this
// class.
void PeersView::load() {
  bridge::QuorvexImpl& bind = ctx_.bind();
  switch (tab_) {
    case PeerTabIndex::recent:
      bridge::spawn(bind.mainLoadRecentPeers(), "load the recent peers");
      break;
    case PeerTabIndex::fav:
      bridge::spawn(bind.mainLoadFavPeers(), "load the favourite peers");
      break;
    case PeerTabIndex::lan:
      bridge::spawn(bind.mainLoadLanPeers(), "load the discovered peers");
      bridge::spawn(bind.mainDiscover(), "discover peers");
      break;
    default:
      break;
  }
}

void PeersView::applyLook() {
  const PeerUiType type = peerCardUiType(ctx_).value();
  // Each property is set for every look: one set for the grid (wrapping,
  // say) stays through a later change of the view mode.
  if (type == PeerUiType::list) {
    view_->setViewMode(QListView::ListMode);
    view_->setFlow(QListView::TopToBottom);
    view_->setWrapping(false);
    // An empty size turns the grid off, so the rows take their height from the delegate.
    view_->setGridSize(QSize());
    view_->setSpacing(0);
    // Rows are as wide as the view: never scrolled sideways, and measured
    // again when the view's width changes (a vertical scroll bar comes or
    // goes), which a size kept for all rows would miss.
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setUniformItemSizes(false);
  } else {
    view_->setViewMode(QListView::IconMode);
    view_->setFlow(QListView::LeftToRight);
    view_->setWrapping(true);
    view_->setGridSize(peerCardSize(type));
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view_->setUniformItemSizes(true);
  }
  // Icon mode would otherwise let the user drag cards around.
  view_->setMovement(QListView::Static);
  view_->setResizeMode(QListView::Adjust);
  // Laid out at once, because the caller may measure the visible cards right after.
  view_->doItemsLayout();
  view_->viewport()->update();
}

void PeersView::refresh() {
  const auto& peers = list_.peers();
  const QString sort = validPeerSort(ctx_, peerSort(ctx_).value());
  PeerRefs shown =
      matchPeers(peerSearchText(ctx_).value(), sort, list_.loadEvent(), tab_, peers, filter_);
  const auto ffi = models::globalFFI(ctx_);
  // Only the current tab's view tells what the tab shows (a view on its way
  // out must not overwrite the next one's peers).
  if (ffi && ffi->peerTabModel && ffi->peerTabModel->currentTab() == static_cast<int>(tab_)) {
    // The tab model gets its own copy, since the vector is moved into the list model below.
    ffi->peerTabModel->setCurrentTabCachedPeers(peers.empty() ? PeerRefs{} : shown);
  }
  // Decided by the unfiltered list: when a search matches none of the existing peers, the list
  // page stays without rows and the tip is not shown.
  stack_->setCurrentWidget(peers.empty() ? emptyBox_ : static_cast<QWidget*>(view_));
  model_.setPeers(std::move(shown));
}

QStringList PeersView::visibleIds() const {
  QStringList ids;
  const QRect area = view_->viewport()->rect();
  for (int row = 0; row < model_.rowCount(); ++row) {
    const QModelIndex index = model_.index(row);
    // A card that is only partly in view counts too.
    if (view_->visualRect(index).intersects(area)) ids << model_.peerAt(index)->id;
  }
  return ids;
}

// A hidden view reports no ids, which stops its periodic queries.
void PeersView::updateVisible() {
  loop_.setCurrentPeers(isVisible() ? visibleIds() : QStringList());
}

// The widget already counts as visible here, so updateVisible reports real ids and not the empty
// list.
void PeersView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  load();
  updateVisible();
}

void PeersView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateVisible();
}

// Activation belongs to the window, so moving the focus between widgets inside it leaves the loop
// alone.
void PeersView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::ActivationChange) return;
  if (isActiveWindow()) {
    loop_.onFocus();
  } else {
    loop_.onBlur();
  }
}

}  // namespace tellmora::common
