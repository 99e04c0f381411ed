/*
 * Builds the peer page: a row of tab icons, an action bar beside it and the content of the current
 * tab. The peer tab model holds the shared state, and its change signal makes the page rebuild the
 * bar and, where needed, the content. For the bar, a snapshot of plain facts is read first, and
 * the presence rules decide from it which buttons exist. Button taps spawn coroutines that call
 * the core or the models, and most of those finish by leaving selection mode. Helpers fetch the
 * models anew through the window context and do nothing when one is absent.
 */
#include "common/widgets/peer_tab/peer_tab_page.h"

#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/option_rules.h"
#include "common/theme_colors.h"
#include "common/translate.h"
#include "common/widgets/address_book/address_book.h"
#include "common/widgets/address_book_dialogs.h"
#include "common/widgets/my_group/my_group.h"
#include "common/widgets/peer_tab/peer_tab_controls.h"
#include "common/widgets/peers_view/peers_view.h"
#include "common/widgets/text_toast.h"
#include "common/widgets/toast.h"
#include "common/widgets/widget_look.h"
#include "desktop/widgets/icons.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "desktop/widgets/popup_menu.h"
#include "models/ab_model.h"
#include "models/group_model.h"
#include "models/model.h"
#include "models/peer_tab_model.h"
#include "models/user_model.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace tellmora::common {

using bridge::Task;

namespace {

Q_LOGGING_CATEGORY(lcPeerTabs, "tellmora.peertabs", QtDebugMsg)

const QString kTabIndexKey = QStringLiteral("peer-tab-index");
const QString kTabVisibleKey = QStringLiteral("peer-tab-visible");
const QString kHideTagsKey = QStringLiteral("hideAbTagsPanel");
constexpr int kTabCount = models::PeerTabModel::kTabCount;

// Null when the window has no FFI object, so callers check the result. The pointer is borrowed:
// look it up again inside a callback instead of capturing it.
models::PeerTabModel* tabsOf(bridge::WindowContext& ctx) {
  const auto ffi = models::globalFFI(ctx);
  return ffi ? ffi->peerTabModel.get() : nullptr;
}

// Copies the ids out of the model, so a coroutine can keep walking its own list while the
// selection changes during an await.
QStringList selectedIds(const models::PeerTabModel& tabs) {
  QStringList ids;
  for (const auto& peer : tabs.selectedPeers()) ids << peer->id;
  return ids;
}

// The error text of a failed core call.
QString errorText(const std::exception& error) {
  // Tested before BridgeError, so an error that is both gives its call message.
  if (const auto* call = dynamic_cast<const bridge::CoreCallError*>(&error)) return call->message();
  if (const auto* bridgeError = dynamic_cast<const bridge::BridgeError*>(&error))
    return bridgeError->text();
  return QString::fromUtf8(error.what());
}

// Runs a core call; its failure comes back as text.
Task<std::optional<QString>> attempt(Task<void> call) {
  // Catches only what derives from std::exception and is thrown while the call is awaited.
  // Creating the task happens in the caller's argument, outside this try block.
  std::optional<QString> error;
  try {
    co_await std::move(call);
  } catch (const std::exception& e) {
    error = errorText(e);
  }
  co_return error;
}

// Returns nullopt on failure, which callers must keep apart from an empty list: an empty list may
// be changed and stored, a failed read may not. The error is written through a reference, so the
// caller's variable has to live until the await is over.
Task<std::optional<QStringList>> readFavorites(bridge::WindowContext& ctx,
                                               std::optional<QString>& error) {
  std::optional<QStringList> favs;
  try {
    Task<QStringList> call = ctx.bind().mainGetFav();
    favs = co_await std::move(call);
  } catch (const std::exception& e) {
    error = errorText(e);
  }
  co_return favs;
}

// The end of every bar action but "Select All".
void endSelection(bridge::WindowContext& ctx, const std::optional<QString>& error, bool toast) {
  // Selection mode ends on failure too. An error is shown whatever `toast` says; with no error and
  // `toast` false, nothing is shown.
  if (auto* tabs = tabsOf(ctx)) tabs->setMultiSelectionMode(false);
  if (error) {
    showErrorToast(ctx, *error);
  } else if (toast) {
    showToast(ctx, translate(ctx, QStringLiteral("Successful")));
  }
}

// A free coroutine: the dialog's closure may go before it ends.
Task<void> tagSelectedPeers(bridge::WindowContext* window, QStringList ids, QStringList tags) {
  // Both lists are taken by value, so they live in the coroutine frame across the await and not in
  // the closure that started it.
  const auto ffi = models::globalFFI(*window);
  if (ffi && ffi->abModel) {
    Task<bool> changed = ffi->abModel->changeTagForPeers(std::move(ids), std::move(tags));
    (void)co_await std::move(changed);
  }
  endSelection(*window, std::nullopt, true);
}

DialogPeer dialogPeerOf(const Peer& peer) {
  return DialogPeer{peer.id, peer.password, peer.toJson()};
}

QColor titleColour(bridge::WindowContext& ctx) {
  const ThemeData& theme = look::theme(ctx);
  return look::textInk(theme, theme.text.titleLarge);
}

// A refresh button turning while `source` is true.
RefreshWidget* refreshFollowing(bridge::WindowContext& ctx, Observable<bool>& source,
                                std::function<void()> onTap) {
  // Starts from the present value, so a button built in the middle of a load is already turning.
  // The widget gets its own observable, which the connection below keeps in step. That connection
  // has the button as its context and ends when either the button or the source is destroyed, so
  // the captured raw source pointer is not used after that.
  auto loading = std::make_shared<Observable<bool>>(source.value());
  auto* refresh = new RefreshWidget(ctx, std::move(onTap), loading);
  QObject::connect(&source, &ObservableNotifier::changed, refresh,
                   [loading, src = &source] { loading->set(src->value()); });
  return refresh;
}

}  // namespace

// ---- presence rules ---------------------------------------------------------------

PeerTabBarFacts readPeerTabBarFacts(bridge::WindowContext& ctx) {
  // A missing model leaves its facts at their defaults, so the presence rules can run on the
  // result without any null checks. The values are a snapshot and go stale once a model changes.
  PeerTabBarFacts facts;
  const auto ffi = models::globalFFI(ctx);
  if (!ffi) return facts;
  if (auto* tabs = ffi->peerTabModel.get()) {
    facts.currentTab = tabs->currentTab();
    facts.selectedCount = tabs->selectedPeers().size();
    facts.shownCount = tabs->currentTabCachedPeers().size();
  }
  if (ffi->userModel) facts.isLogin = ffi->userModel->isLogin();
  if (auto* ab = ffi->abModel.get()) {
    facts.writableBooks = ab->addressBooksCanWrite();
    facts.currentBookName = ab->currentName.value();
    facts.currentBookTagCount = static_cast<int>(ab->current().tags.value().size());
  }
  return facts;
}

// Matches deleteSelectedPeers, which does nothing on the group tab.
bool showDeleteButton(const PeerTabBarFacts& facts) {
  return facts.currentTab != static_cast<int>(PeerTabIndex::group);
}
bool showAddFavoritesButton(const PeerTabBarFacts& facts) {
  return facts.currentTab == static_cast<int>(PeerTabIndex::recent);
}
// Needs a login and at least one writable book that could take the peers. On the address book tab
// the current book does not count, since the peers shown come from it. With A as the only writable
// book and also the current one, the button is missing there but present on the recent tab; with A
// and B it is present on both.
bool showAddToAbButton(const PeerTabBarFacts& facts) {
  if (!facts.isLogin) return false;
  const bool abTab = facts.currentTab == static_cast<int>(PeerTabIndex::ab);
  return std::any_of(facts.writableBooks.begin(), facts.writableBooks.end(),
                     [&](const QString& name) { return !abTab || name != facts.currentBookName; });
}
// Without tags in the current book there is nothing to choose from, so a count of 0 hides the
// button.
bool showEditTagButton(const PeerTabBarFacts& facts) {
  return facts.isLogin && facts.currentTab == static_cast<int>(PeerTabIndex::ab) &&
         facts.currentBookTagCount > 0;
}
// With 5 peers shown and 3 selected there is more to select; at 5 of 5 the button goes. An empty
// list gives 0 < 0, so no button either.
bool showSelectAllButton(const PeerTabBarFacts& facts) {
  return facts.selectedCount < facts.shownCount;
}
// The count comes from the model's cached peers, which handleTabSelection empties on a tab change,
// so the button stays away until the new tab's list has been cached.
bool showSelectButton(const PeerTabBarFacts& facts) { return facts.shownCount > 0; }
bool showSortButton(const PeerTabBarFacts& facts) {
  return facts.currentTab != static_cast<int>(PeerTabIndex::recent);
}
bool showAbRefreshButton(const PeerTabBarFacts& facts) {
  return facts.currentTab == static_cast<int>(PeerTabIndex::ab);
}
bool showGroupRefreshButton(const PeerTabBarFacts& facts) {
  return facts.currentTab == static_cast<int>(PeerTabIndex::group);
}
bool showToggleTagsButton(const PeerTabBarFacts& facts) {
  return facts.currentTab == static_cast<int>(PeerTabIndex::ab);
}

// Takes the tab's own number, not its place in the row, so an icon stays with its tab after a
// reorder.
QString peerTabIconName(int index) {
  switch (index) {
    case 0:
      return QStringLiteral("schedule");
    case 1:
      return QStringLiteral("star");
    case 2:
      return QStringLiteral("explore");
    case 3:
      return QStringLiteral("address_book");
    case 4:
      return QStringLiteral("device_group");
    default:
      return QStringLiteral("help");
  }
}

// ---- options and loads ----------------------------------------------------------------

void loadPeerTabLocalOptions(bridge::WindowContext& ctx) {
  // An empty option keeps the card type already set. For the tags panel only "Y" hides it; any
  // other text, an empty one included, shows it.
  const QString stored = ctx.bind().getLocalUiOption(QStringLiteral("peer-card-ui-type"));
  if (!stored.isEmpty()) peerCardUiType(ctx).set(peerUiTypeFromOption(stored, PeerUiType::grid));
  hideAbTagsPanel(ctx).set(ctx.bind().mainGetLocalOption(kHideTagsKey) == QLatin1String("Y"));
}

// The option is stored first and the observable flipped afterwards, so if the store throws, the
// panel stays as it was. Hiding writes "Y". Showing writes "N" on a custom client and an empty
// string elsewhere; loadPeerTabLocalOptions reads both of those as shown.
Task<void> toggleTagsPanel(bridge::WindowContext& ctx) {
  const bool hidden = hideAbTagsPanel(ctx).value();
  const QString value =
      !hidden ? QStringLiteral("Y") : (isCustomClient(ctx) ? QStringLiteral("N") : QString());
  const QString key = kHideTagsKey;
  Task<void> store = ctx.bind().mainSetLocalOption(key, value);
  co_await std::move(store);
  hideAbTagsPanel(ctx).set(!hidden);
}

// Names the tabs that loadPeerTab has a branch for. Keep the two in step, as callers ask here
// before they spawn a load.
bool peerTabHasLoad(int index) {
  return index == static_cast<int>(PeerTabIndex::ab) ||
         index == static_cast<int>(PeerTabIndex::group);
}

// Only the presence of `hint` matters, not its value: passing false or true has the same effect.
// With a hint, as on a tab tap, the address book gets no force mode and the group pull gets false.
// Without one, as from the refresh buttons, the address book is pulled with listAndCurrent and the
// group pull gets true.
Task<void> loadPeerTab(bridge::WindowContext& ctx, int index, std::optional<bool> hint) {
  const auto ffi = models::globalFFI(ctx);
  if (!ffi) co_return;
  if (index == static_cast<int>(PeerTabIndex::ab) && ffi->abModel) {
    const std::optional<models::ForcePullAb> force =
        hint ? std::nullopt
             : std::optional<models::ForcePullAb>(models::ForcePullAb::listAndCurrent);
    Task<void> pull = ffi->abModel->pullAb(force);
    co_await std::move(pull);
  } else if (index == static_cast<int>(PeerTabIndex::group) && ffi->groupModel) {
    Task<void> pull = ffi->groupModel->pull(!hint.has_value());
    co_await std::move(pull);
  }
}

// Tapping the current tab again keeps its cached peers but still starts a load for the tabs that
// have one. Numbers outside 0 to kTabCount - 1 are ignored.
void handleTabSelection(bridge::WindowContext& ctx, int index) {
  auto* tabs = tabsOf(ctx);
  if (!tabs || index < 0 || index >= kTabCount) return;
  // Emptied before the tab changes, so whoever reacts to the new tab does not count the old tab's
  // peers as its own.
  if (index != tabs->currentTab()) tabs->setCurrentTabCachedPeers({});
  tabs->setCurrentTab(index);
  if (peerTabHasLoad(index)) bridge::spawn(loadPeerTab(ctx, index, false), "load a peer tab");
}

void tapPeerTab(bridge::WindowContext& ctx, int index) {
  // The build's fixed option is read at every tap.
  if (isOptionFixed(ctx, kTabIndexKey)) return;
  // The switch happens at once and the store runs on its own, so the page does not wait for the
  // option to be written.
  handleTabSelection(ctx, index);
  bridge::spawn(ctx.bind().setLocalUiOption(kTabIndexKey, QString::number(index)),
                "store the peer tab");
}

// ---- the bar's actions -------------------------------------------------------------------

Task<void> deleteSelectedPeers(bridge::WindowContext& ctx) {
  // Tab and ids are read once, before the first await. If the user changes tab or selection while
  // the removals run, the work still applies to what was selected at the start.
  auto* tabs = tabsOf(ctx);
  if (!tabs) co_return;
  const int tab = tabs->currentTab();
  const QStringList ids = selectedIds(*tabs);
  bridge::QuorvexImpl& core = ctx.bind();
  std::optional<QString> error;
  switch (static_cast<PeerTabIndex>(tab)) {
    case PeerTabIndex::recent:
    case PeerTabIndex::lan: {
      const bool recent = tab == static_cast<int>(PeerTabIndex::recent);
      // One at a time, each awaited; the first failure ends the removals.
      for (const QString& id : ids) {
        Task<void> call = recent ? core.mainRemovePeer(id) : core.mainRemoveDiscovered(id);
        Task<std::optional<QString>> tried = attempt(std::move(call));
        error = co_await std::move(tried);
        if (error) break;
      }
      // Reloads even after a failed removal, so the list shows how far it got. With three ids
      // where the second fails, the first is gone, the third is not tried, the list is reloaded
      // and the second's error is shown. A reload error is kept only if there was none before it.
      Task<void> reload = recent ? core.mainLoadRecentPeers() : core.mainLoadLanPeers();
      Task<std::optional<QString>> reloaded = attempt(std::move(reload));
      std::optional<QString> reloadError = co_await std::move(reloaded);
      if (!error) error = std::move(reloadError);
      break;
    }
    case PeerTabIndex::fav: {
      Task<std::optional<QStringList>> read = readFavorites(ctx, error);
      std::optional<QStringList> favs = co_await std::move(read);
      // Stores only after a successful read. Storing after a failed one would replace the
      // favourites with a list that was never fetched. The reload below runs in either case.
      if (favs) {
        for (const QString& id : ids) favs->removeAll(id);
        Task<std::optional<QString>> stored = attempt(core.mainStoreFav(*favs));
        error = co_await std::move(stored);
      }
      Task<std::optional<QString>> reloaded = attempt(core.mainLoadFavPeers());
      std::optional<QString> reloadError = co_await std::move(reloaded);
      if (!error) error = std::move(reloadError);
      break;
    }
    // Ends the selection without any toast here and returns, so the shared ending below the switch
    // is not reached.
    case PeerTabIndex::ab: {
      const auto ffi = models::globalFFI(ctx);
      if (ffi && ffi->abModel) {
        // The model tells its own failures.
        Task<bool> removed = ffi->abModel->deletePeers(ids);
        (void)co_await std::move(removed);
      }
      endSelection(ctx, std::nullopt, false);
      co_return;
    }
    // Leaves without touching the selection mode, since nothing was done.
    case PeerTabIndex::group:
      co_return;
  }
  endSelection(ctx, error, true);
}

// Reads the whole favourites list, extends it and stores it back as one. If the read fails,
// nothing is stored and its error is shown.
Task<void> addSelectedToFavorites(bridge::WindowContext& ctx) {
  auto* tabs = tabsOf(ctx);
  if (!tabs) co_return;
  const QStringList ids = selectedIds(*tabs);
  std::optional<QString> error;
  Task<std::optional<QStringList>> read = readFavorites(ctx, error);
  std::optional<QStringList> favs = co_await std::move(read);
  if (favs) {
    for (const QString& id : ids) {
      // Keeps the existing order and adds no id twice: favourites a, b with b, c selected become
      // a, b, c.
      if (!favs->contains(id)) favs->append(id);
    }
    Task<std::optional<QString>> stored = attempt(ctx.bind().mainStoreFav(*favs));
    error = co_await std::move(stored);
  }
  endSelection(ctx, error, true);
}

// Builds one switch per enabled tab, in the user's tab order. When the build fixes the visibility
// option, the switches are still listed but cannot be used.
std::vector<std::shared_ptr<desktop::MenuEntryBase>> peerTabVisibilityEntries(
    bridge::WindowContext& ctx, bool visibleFixed) {
  std::vector<std::shared_ptr<desktop::MenuEntryBase>> entries;
  auto* tabs = tabsOf(ctx);
  if (!tabs) return entries;
  const auto shown = tabs->isVisibleEnabled();
  bridge::WindowContext* window = &ctx;
  for (const int index : tabs->tabOrder()) {
    // The range tests come first because the last one uses the number as an array index. A stored
    // order may thus hold numbers that are not tabs.
    if (index < 0 || index >= kTabCount || !tabs->isEnabled()[static_cast<std::size_t>(index)])
      continue;
    desktop::MenuEntryOptions options;
    // Keeps the menu open after a click, so several tabs can be switched in one go.
    options.dismissOnClicked = false;
    options.enabled = std::make_shared<desktop::BoolObservable>(!visibleFixed);
    entries.push_back(std::make_shared<desktop::MenuEntrySwitchSync>(
        tabs->tabTooltip(index), shown[static_cast<std::size_t>(index)],
        [window, index](bool on) {
          // The model is looked up when the switch is used, not when the menu is built. The change
          // is made right here, so the task handed back has nothing left to wait for.
          if (auto* model = tabsOf(*window)) model->setTabVisible(index, on);
          return bridge::readyTask();
        },
        options));
  }
  return entries;
}

// ---- the switcher ----------------------------------------------------------------------

PeerTabSwitcher::PeerTabSwitcher(bridge::WindowContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("PeerTabSwitcher"));
  // Without tracking, move events would arrive only while a button is held, and the hover box
  // would not follow the pointer.
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  setFixedHeight(kHeight);
  reload();
}

// Refreshes the map from position in the row to tab number. Painting, hit tests and drags all
// count in positions and go through this vector to reach a tab, so it must be reloaded whenever
// the order or visibility changes; rebuildBar does that.
void PeerTabSwitcher::reload() {
  auto* tabs = tabsOf(ctx_);
  indexes_ = tabs ? tabs->visibleEnabledOrderedIndexs() : std::vector<int>{};
  setMinimumWidth(static_cast<int>(indexes_.size()) * kItemWidth);
  updateGeometry();
  update();
}

QSize PeerTabSwitcher::sizeHint() const {
  return {static_cast<int>(indexes_.size()) * kItemWidth, kHeight};
}

QRect PeerTabSwitcher::itemRect(int position) const {
  return {position * kItemWidth, 0, kItemWidth, kHeight};
}

// Gives a position in the row, or -1 when the point is on no item. Negative x needs its own test
// because integer division rounds toward zero: -5 divided by the width would give 0, the first
// item.
int PeerTabSwitcher::itemAt(QPoint pos) const {
  if (pos.y() < 0 || pos.y() >= kHeight || pos.x() < 0) return -1;
  const int position = pos.x() / kItemWidth;
  return position < static_cast<int>(indexes_.size()) ? position : -1;
}

// Counts the items whose centre lies left of x, which is the gap a drop would fall into. The
// result runs from 0 to the number of items, one more value than there are positions. With three
// items, a point between the second and third centres gives 2.
int PeerTabSwitcher::gapAt(int x) const {
  int gap = 0;
  for (int i = 0; i < static_cast<int>(indexes_.size()); ++i) {
    if (x > itemRect(i).center().x()) gap = i + 1;
  }
  return gap;
}

void PeerTabSwitcher::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto& bar = look::theme(ctx_).tabbar;
  auto* tabs = tabsOf(ctx_);
  const int current = tabs ? tabs->currentTab() : -1;
  for (int i = 0; i < static_cast<int>(indexes_.size()); ++i) {
    QRect box = itemRect(i);
    // Only the dragged item moves with the pointer; the others stay in place until the model has
    // been reordered.
    if (dragging_ && i == pressed_) box.translate(dragX_ - pressX_, 0);
    const bool isCurrent = indexes_[static_cast<std::size_t>(i)] == current;
    if (!isCurrent && i == hover_ && !dragging_) {
      p.setPen(Qt::NoPen);
      p.setBrush(look::theme(ctx_).colorScheme.surface);
      p.drawRoundedRect(QRectF(box).adjusted(2, 3, -2, -3), 6, 6);
    }
    const QColor colour =
        isCurrent ? bar.selectedTabIconColor : withOpacity(bar.unSelectedTabIconColor, 50);
    // QRect's centre rounds down for an even width: a box of 28 starting at 0 has its centre at
    // 13. The added 1 brings the icon back to the true middle.
    const QPoint at(box.center().x() - kIconSize / 2 + 1, (kHeight - kIconSize) / 2);
    p.drawPixmap(at, desktop::iconPixmap(peerTabIconName(indexes_[static_cast<std::size_t>(i)]),
                                         colour, kIconSize, devicePixelRatioF()));
    if (isCurrent) {
      p.setPen(Qt::NoPen);
      p.setBrush(bar.selectedTabIconColor);
      p.drawRect(QRect(at.x(), kHeight - 4, kIconSize, 2));
    }
  }
  if (dragging_ && pressed_ >= 0) {
    // Where the drop would go.
    const int gap = gapAt(dragX_);
    // Uses the same gap as the release handler, so the line marks the place the model will be
    // given. A gap equal to the item count falls on the right edge of the last item.
    p.setPen(QPen(bar.selectedTabIconColor, 1));
    p.drawLine(gap * kItemWidth, 6, gap * kItemWidth, kHeight - 6);
  }
}

// A press only records where it began; the tap or the drop is decided on release. A press beside
// the items stores -1, which the move and release handlers take as no press. Both x values start
// equal, so a drag begins with no offset.
void PeerTabSwitcher::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  pressed_ = itemAt(event->position().toPoint());
  pressX_ = dragX_ = event->position().toPoint().x();
  dragging_ = false;
}

void PeerTabSwitcher::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (pressed_ >= 0 && (event->buttons() & Qt::LeftButton)) {
    // The drag is on from the press; any sideways move shows it.
    dragX_ = pos.x();
    // Stays on once set, so moving back to the start does not turn a drag into a tap. Pressed at x
    // 50, a move to 52 is still a tap and one to 53 is a drag.
    dragging_ = dragging_ || std::abs(dragX_ - pressX_) > 2;
  }
  const int hover = itemAt(pos);
  // Repaints for a new hover item or a running drag only, not for each pointer move inside one
  // item.
  if (hover != hover_ || dragging_) {
    hover_ = hover;
    update();
  }
}

void PeerTabSwitcher::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || pressed_ < 0) return QWidget::mouseReleaseEvent(event);
  // The press is copied and cleared before the model is called, so a repaint or reload caused by
  // that call finds no drag under way.
  const int from = pressed_;
  const bool dragged = dragging_;
  pressed_ = -1;
  dragging_ = false;
  update();
  if (dragged) {
    // Hands over a position among the visible tabs and a gap counted with the dragged item still
    // in its old place. Dragging the first of three tabs past the last centre gives 0 and 3.
    if (auto* tabs = tabsOf(ctx_)) tabs->reorder(from, gapAt(event->position().toPoint().x()));
    return;
  }
  // Sliding off the item before letting go cancels the tap. The comparison also guards the lookup:
  // itemAt returns only positions that exist now, so `from` is in range even if the row got
  // shorter since the press.
  if (itemAt(event->position().toPoint()) == from)
    tapPeerTab(ctx_, indexes_[static_cast<std::size_t>(from)]);
}

void PeerTabSwitcher::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  hover_ = -1;
  update();
}

bool PeerTabSwitcher::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const int position = itemAt(help->pos());
    auto* tabs = tabsOf(ctx_);
    // Between items an old tip is taken down. Returning true in both cases keeps the base class
    // from handling the tooltip event as well.
    if (position < 0 || !tabs) {
      QToolTip::hideText();
      return true;
    }
    // Above the item.
    const QRect box = itemRect(position);
    const QPoint above = mapToGlobal(QPoint(box.left(), -fontMetrics().height() - 12));
    // The item's rectangle makes Qt hide the tip once the pointer leaves that item, so it does not
    // linger over the next tab.
    QToolTip::showText(above, tabs->tabTooltip(indexes_[static_cast<std::size_t>(position)]), this,
                       box);
    return true;
  }
  return QWidget::event(event);
}

// ---- the page --------------------------------------------------------------------------------

PeerTabPage::PeerTabPage(bridge::WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("PeerTabPage"));
  // Read once for the life of the page, unlike the fixed tab option, which tapPeerTab reads at
  // each tap.
  visibleFixed_ = isOptionFixed(ctx, kTabVisibleKey);
  loadPeerTabLocalOptions(ctx);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  bar_ = new QWidget(this);
  bar_->setObjectName(QStringLiteral("PeerTabBar"));
  bar_->setFixedHeight(PeerTabSwitcher::kHeight);
  auto* barLayout = new QHBoxLayout(bar_);
  barLayout->setContentsMargins(0, 0, 12, 0);
  barLayout->setSpacing(0);

  // This row and the selection bar share the same place in the bar; rebuildBar shows one and hides
  // the other.
  tabsRow_ = new QWidget(bar_);
  auto* tabsLayout = new QHBoxLayout(tabsRow_);
  tabsLayout->setContentsMargins(0, 0, 0, 0);
  tabsLayout->setSpacing(0);
  switcher_ = new PeerTabSwitcher(ctx, tabsRow_);
  tabsLayout->addWidget(switcher_);
  tabsLayout->addStretch(1);
  search_ = new PeerSearchBar(ctx, tabsRow_);
  tabsLayout->addWidget(search_);
  tabsLayout->addSpacing(13);
  // Only this holder is emptied and refilled on a rebuild. The switcher and the search bar beside
  // it stay the same widgets throughout.
  actions_ = new QWidget(tabsRow_);
  // A layout built with a widget as parent installs itself there, so the pointer need not be kept;
  // rebuildBar fetches it back through layout().
  new QHBoxLayout(actions_);
  actions_->layout()->setContentsMargins(0, 0, 0, 0);
  actions_->layout()->setSpacing(2);
  tabsLayout->addWidget(actions_);
  barLayout->addWidget(tabsRow_);

  multiBar_ = new QWidget(bar_);
  multiBar_->setObjectName(QStringLiteral("MultiSelectionBar"));
  new QHBoxLayout(multiBar_);
  multiBar_->layout()->setContentsMargins(0, 0, 0, 0);
  barLayout->addWidget(multiBar_);
  column->addWidget(bar_);

  contentArea_ = new QWidget(this);
  contentArea_->setObjectName(QStringLiteral("PeerTabContent"));
  auto* contentLayout = new QVBoxLayout(contentArea_);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  empty_ = new QWidget(contentArea_);
  empty_->setObjectName(QStringLiteral("PeerTabEmpty"));
  // The placeholder is a plain widget, so its mouse presses are caught by the page's eventFilter.
  empty_->installEventFilter(this);
  contentLayout->addWidget(empty_);
  column->addWidget(contentArea_, 1);

  const auto ffi = models::globalFFI(ctx);
  if (ffi && ffi->peerTabModel) {
    connect(ffi->peerTabModel.get(), &ObservableNotifier::changed, this, [this] { rebuild(); });
  }
  // Login, current book and book list feed the bar's facts but have signals of their own, so they
  // are followed separately. They rebuild the bar alone and leave the content in place. With the
  // page as context, the connections end when it is destroyed.
  if (ffi && ffi->userModel)
    connect(&ffi->userModel->userName, &ObservableNotifier::changed, this,
            [this] { rebuildBar(); });
  if (ffi && ffi->abModel) {
    connect(&ffi->abModel->currentName, &ObservableNotifier::changed, this,
            [this] { rebuildBar(); });
    connect(&ffi->abModel->addressBooks, &ObservableNotifier::changed, this,
            [this] { rebuildBar(); });
  }
  connect(&hideAbTagsPanel(ctx), &ObservableNotifier::changed, this, [this] { rebuildBar(); });
  rebuild();
  // The first tab's load, as a tap would start it.
  if (ffi && ffi->peerTabModel && peerTabHasLoad(ffi->peerTabModel->currentTab())) {
    bridge::spawn(loadPeerTab(ctx, ffi->peerTabModel->currentTab(), false), "load a peer tab");
  }
}

PeerTabPage::~PeerTabPage() = default;

// Looks a button up by object name. For those made by addButton this is the untranslated label,
// such as "Select All"; the others have fixed names such as "AbRefresh". Returns null when the
// present bar has no such button.
QWidget* PeerTabPage::barButton(const QString& key) const {
  for (const auto& button : buttons_) {
    // Buttons of an older bar are marked until they go.
    if (button && !button->property("replaced").toBool() && button->objectName() == key)
      return button;
  }
  return nullptr;
}

void PeerTabPage::rebuild() {
  rebuildBar();
  rebuildContent();
}

// The key serves both as the text to translate and as the object name, so lookups do not depend on
// the language. An invalid colour leaves the button's own. The list holds guarded, non-owning
// pointers; the row's widget owns the button.
HoverAction* PeerTabPage::addButton(QHBoxLayout* row, const QString& icon, const QString& key,
                                    std::function<void()> onTap, QColor color) {
  auto* button = new HoverAction(ctx_, icon, 18, translate(ctx_, key), std::move(onTap));
  button->setObjectName(key);
  if (color.isValid()) button->setIconColor(color);
  row->addWidget(button);
  buttons_.emplace_back(button);
  return button;
}

void PeerTabPage::rebuildBar() {
  auto* tabs = tabsOf(ctx_);
  if (!tabs) return;
  // Drops pointers whose widgets are already deleted, or the list would grow with each rebuild.
  std::erase_if(buttons_, [](const QPointer<QWidget>& b) { return b.isNull(); });
  const PeerTabBarFacts facts = readPeerTabBarFacts(ctx_);
  // Callbacks capture the window context and not the page, as dialogs and coroutines they start
  // may still be running after the page is gone.
  bridge::WindowContext* window = &ctx_;
  const bool multi = tabs->isMultiSelectionMode();
  tabsRow_->setVisible(!multi);
  multiBar_->setVisible(multi);

  // The old buttons go with their rows.
  auto clear = [](QWidget* holder) {
    // Deletion is deferred because a rebuild can start inside the click handler of one of these
    // very buttons, as when Close ends selection mode; deleting it at once would pull it out from
    // under its own call. Until then the old widgets are hidden and marked.
    for (QWidget* child : holder->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      child->setProperty("replaced", true);
      child->hide();
      child->deleteLater();
    }
    // Removes stretches and spacers too, which are not widgets. Deleting a layout item does not
    // delete the widget it holds.
    QLayoutItem* item = nullptr;
    while ((item = holder->layout()->takeAt(0)) != nullptr) delete item;
  };

  if (multi) {
    clear(multiBar_);
    // The old label has just been queued for deletion, so the pointer is reset before a new one is
    // made.
    countLabel_ = nullptr;
    auto* row = static_cast<QHBoxLayout*>(multiBar_->layout());
    // With nothing selected, no action on peers is offered; the count, the close button and, where
    // it applies, "Select All" remain.
    if (facts.selectedCount > 0) {
      if (showDeleteButton(facts)) {
        addButton(
            row, QStringLiteral("delete"), QStringLiteral("Delete"),
            [window] {
              // The selection is read when the user confirms, since deleteSelectedPeers collects
              // the ids itself.
              deleteConfirmDialog(
                  *window, [window] { return deleteSelectedPeers(*window); },
                  translate(*window, QStringLiteral("Delete")));
            },
            QColor::fromRgba(kRedColor));
      }
      if (showAddFavoritesButton(facts)) {
        addButton(row, QStringLiteral("star"), QStringLiteral("Add to Favorites"),
                  [window] { bridge::spawn(addSelectedToFavorites(*window), "add favourites"); });
      }
      if (showAddToAbButton(facts)) {
        addButton(row, QStringLiteral("address_book"), QStringLiteral("Add to address book"),
                  [window] {
                    auto* model = tabsOf(*window);
                    if (!model) return;
                    // The peers are copied out before selection mode ends, so the dialog has its
                    // own data whatever happens to the selection.
                    std::vector<DialogPeer> peers;
                    for (const auto& peer : model->selectedPeers())
                      peers.push_back(dialogPeerOf(Peer::copy(*peer)));
                    model->setMultiSelectionMode(false);
                    addPeersToAbDialog(*window, std::move(peers));
                  });
      }
      if (showEditTagButton(facts)) {
        addButton(row, QStringLiteral("tag"), QStringLiteral("Edit Tag"), [window] {
          auto* model = tabsOf(*window);
          if (!model) return;
          // The ids are fixed when the dialog opens, so a later change of selection does not alter
          // which peers are tagged.
          const QStringList ids = selectedIds(*model);
          editAbTagDialog(*window, {}, [window, ids](QStringList tags) {
            return tagSelectedPeers(window, ids, std::move(tags));
          });
        });
      }
    }
    row->addStretch(1);
    countLabel_ = new QLabel(QStringLiteral("%1 %2")
                                 .arg(facts.selectedCount)
                                 .arg(translate(ctx_, QStringLiteral("Selected"))));
    countLabel_->setObjectName(QStringLiteral("SelectedCount"));
    look::setText(countLabel_, 14);
    row->addWidget(countLabel_);
    row->addSpacing(6);
    if (showSelectAllButton(facts)) {
      addButton(row, QStringLiteral("select_all"), QStringLiteral("Select All"), [window] {
        if (auto* model = tabsOf(*window)) model->selectAll();
      });
    }
    addButton(row, QStringLiteral("close"), QStringLiteral("Close"), [window] {
      if (auto* model = tabsOf(*window)) model->setMultiSelectionMode(false);
    });
    // The tab row is hidden now, so its switcher and buttons are left as they were; the first
    // rebuild after selection mode ends brings them up to date.
    return;
  }

  switcher_->reload();
  clear(actions_);
  auto* row = static_cast<QHBoxLayout*>(actions_->layout());
  const auto ffi = models::globalFFI(ctx_);
  if (showAbRefreshButton(facts) && ffi && ffi->abModel) {
    // Follows the loading flag of the book that is current right now. After a change of book the
    // button would watch the wrong flag, which is why a change of currentName rebuilds the bar.
    auto* refresh = refreshFollowing(ctx_, ffi->abModel->current().abLoading, [window] {
      // No hint is passed, which makes this a forced pull, unlike the load a tab tap starts.
      bridge::spawn(loadPeerTab(*window, static_cast<int>(PeerTabIndex::ab)), "refresh");
    });
    refresh->setObjectName(QStringLiteral("AbRefresh"));
    row->addWidget(refresh);
    buttons_.emplace_back(refresh);
  }
  if (showGroupRefreshButton(facts) && ffi && ffi->groupModel) {
    auto* refresh = refreshFollowing(ctx_, ffi->groupModel->groupLoading, [window] {
      bridge::spawn(loadPeerTab(*window, static_cast<int>(PeerTabIndex::group)), "refresh");
    });
    refresh->setObjectName(QStringLiteral("GroupRefresh"));
    row->addWidget(refresh);
    buttons_.emplace_back(refresh);
  }
  if (showSelectButton(facts)) {
    auto* select =
        addButton(row, QStringLiteral("checkbox_outline"), QStringLiteral("Select"), [window] {
          if (auto* model = tabsOf(*window)) model->setMultiSelectionMode(true);
        });
    // A function and not a fixed colour, so the ink is worked out from the theme when the button
    // asks for it.
    select->setIconColor(std::function<QColor()>([window] { return titleColour(*window); }));
  }
  auto* look = new PeerViewDropdown(ctx_);
  look->setObjectName(QStringLiteral("ViewDropdown"));
  row->addWidget(look);
  buttons_.emplace_back(look);
  if (showSortButton(facts)) {
    auto* sort = new PeerSortDropdown(ctx_);
    sort->setObjectName(QStringLiteral("SortDropdown"));
    row->addWidget(sort);
    buttons_.emplace_back(sort);
  }
  if (showToggleTagsButton(facts)) {
    HoverAction* toggle =
        addButton(row, QStringLiteral("tag"), QStringLiteral("Toggle Tags"),
                  [window] { bridge::spawn(toggleTagsPanel(*window), "toggle the tags"); });
    // Highlighted while the panel shows.
    toggle->setHoverableWhenFalse(hideAbTagsPanelFlag(ctx_));
  }
}

// Returns a new widget without a parent, which rebuildContent then places. It does not return
// null: a missing peer list or a number outside the enum gives a blank widget, so the caller can
// use the result unchecked.
QWidget* PeerTabPage::makeContent(int index) {
  const auto ffi = models::globalFFI(ctx_);
  switch (static_cast<PeerTabIndex>(index)) {
    case PeerTabIndex::recent:
    case PeerTabIndex::fav:
    case PeerTabIndex::lan:
      if (models::Peers* list = localPeersOf(ctx_, static_cast<PeerTabIndex>(index))) {
        return new PeersView(ctx_, static_cast<PeerTabIndex>(index), *list);
      }
      return new QWidget;
    case PeerTabIndex::ab:
      return new AddressBook(ctx_);
    case PeerTabIndex::group:
      return new MyGroup(ctx_);
  }
  return new QWidget;
}

void PeerTabPage::rebuildContent() {
  auto* tabs = tabsOf(ctx_);
  if (!tabs) return;
  const std::vector<int> visible = tabs->visibleEnabledOrderedIndexs();
  // Stays -1 when no tab is visible, and the placeholder is shown.
  int show = -1;
  if (!visible.empty()) {
    if (std::find(visible.begin(), visible.end(), tabs->currentTab()) != visible.end()) {
      show = tabs->currentTab();
      // A move planned by an earlier rebuild is dropped, or it would pull the user away from a tab
      // that is visible again.
      moveTimer_.cancel();
    } else {
      qCDebug(lcPeerTabs) << "Current tab not in visible indexes";
      // Tab 0 stands in until the timer moves the model. With tabs 3 and 1 visible and 2 current,
      // the content of tab 0 is made now and the model is then set to tab 3.
      show = 0;
      bridge::WindowContext* window = &ctx_;
      const int first = visible.front();
      // Put off to the next turn of the event loop because this may run inside the model's own
      // change signal, where setting the tab would re-enter the rebuild.
      moveTimer_ = ctx_.clock().singleShot(0, this, [window, first] {
        if (auto* model = tabsOf(*window)) model->setCurrentTab(first);
      });
    }
  }
  // The model signals for much more than tab changes, selection among it. Keeping the widget while
  // the tab is the same saves its state, such as the scroll position; a value below 0 needs no
  // widget at all.
  if (show == contentIndex_ && (show < 0 || content_)) return;
  if (content_) {
    // Hidden at once so old and new content are not seen together while the deferred deletion is
    // pending.
    content_->hide();
    content_->deleteLater();
    content_ = nullptr;
  }
  contentIndex_ = show;
  empty_->setVisible(show < 0);
  if (show < 0) return;
  content_ = makeContent(show);
  content_->setParent(contentArea_);
  contentArea_->layout()->addWidget(content_);
  // A child added to a parent that is already on screen stays hidden until it is shown explicitly.
  content_->show();
}

bool PeerTabPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == empty_ && event->type() == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Reacts only when the right button is the sole one held. The placeholder is visible just when
    // no tab is, so this menu gives a way to bring tabs back from there.
    if (mouse->buttons() == Qt::RightButton) {
      openVisibilityMenu(mouse->globalPosition().toPoint());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void PeerTabPage::openVisibilityMenu(QPoint globalPos) {
  const auto entries = peerTabVisibilityEntries(ctx_, visibleFixed_);
  desktop::MenuConfig config;
  auto items = desktop::buildMenuItems(ctx_, entries, config);
  QWidget* top = window();
  // The click is turned into the top-level window's coordinates and passed as a rectangle of no
  // size, together with the size of that same window, so both are measured in one space.
  const auto position = desktop::RelativeRect::fromRect(
      QRectF(top->mapFromGlobal(globalPos), QSizeF(0, 0)), QSizeF(top->size()));
  bridge::spawn(desktop::showMenu(ctx_, this, std::move(items), position), "peer tab menu");
}

}  // namespace tellmora::common
