/*
 * Holds the state of the peer tabs: which are shown, in what order, which is current, and which
 * peers are selected. A tab is shown when it is both visible, by the stored choice, and enabled,
 * by the core's settings read in the constructor. Stored options are read once at the start and
 * written back on each change of visibility or order. For selection, views report the current
 * tab's peers, and select() uses that list to resolve ranges. Changes that matter to views end in
 * changed().
 */
#include "models/peer_tab_model.h"

#include "bridge/bridge_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/translate.h"
#include "json/reader.h"
#include "json/writer.h"

#include <algorithm>
#include <optional>

namespace tellmora::models {

namespace {

// The first two options hold a JSON list with one entry per tab: booleans by tab number here, tab
// numbers in display order below. The index option is read as a plain number.
const QString kVisibleKey = QStringLiteral("peer-tab-visible");
const QString kOrderKey = QStringLiteral("peer-tab-order");
const QString kIndexKey = QStringLiteral("peer-tab-index");

// The position is the tab number, the same as in isVisible_ and isEnabled_. The texts are passed
// to translate(), so changing one also changes what is looked up.
const char* const kTabNames[PeerTabModel::kTabCount] = {
    "Recent sessions", "Favorites", "Discovered", "Address book", "Accessible devices"};

bool validIndex(int index) { return index >= 0 && index < PeerTabModel::kTabCount; }

// An optional sign and ASCII digits; anything else, and anything out of the
// tab range, is 0.
int parseTabIndex(const QString& text) {
  qsizetype at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
    negative = text[at] == u'-';
    ++at;
  }
  if (at == text.size()) return 0;
  int value = 0;
  for (; at < text.size(); ++at) {
    const char16_t c = text[at].unicode();
    if (c < u'0' || c > u'9') return 0;
    value = value * 10 + (c - u'0');
    // Stopping at the first value out of range also keeps it from overflowing: it is at most 4
    // before the next digit. "+3" and "03" give 3, while "7", "12" and "-3" give 0.
    if (value >= PeerTabModel::kTabCount) return 0;
  }
  return negative ? 0 : value;
}

// The stored option as a JSON list; nothing when it is unset. Raises a
// description of what is wrong otherwise.
std::optional<zel::json::Value> storedList(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  std::string why;
  auto parsed = zel::json::parse(text.toStdString(), &why);
  if (!parsed) throw std::runtime_error(why);
  if (!parsed->is_array()) throw std::runtime_error("not a list");
  return parsed;
}

}  // namespace

PeerTabModel::PeerTabModel(bridge::WindowContext& window, QObject* parent)
    : ObservableNotifier(parent), window_(window) {
  auto& core = window_.bind();
  const bool accountDisabled = core.isDisableAccount();
  // In tab order. Disabling the account takes the address book and the accessible devices with it,
  // whatever their own settings say.
  isEnabled_ = {
      true, true,
      core.mainGetLocalOption(QStringLiteral("disable-discovery-panel")) != QLatin1String("Y"),
      !(core.isDisableAb() || accountDisabled), !(core.isDisableGroupPanel() || accountDisabled)};
  // The last step needs the results of the three reads: it moves the current tab only if that tab
  // turns out not to be shown.
  readVisible();
  readOrder();
  readCurrentTab();
  moveToFirstVisibleEnabled();
}

PeerTabModel::~PeerTabModel() = default;

void PeerTabModel::readVisible() {
  try {
    const auto list = storedList(window_.bind().getLocalUiOption(kVisibleKey));
    // A list of another length is ignored as a whole, since its entries could not be matched to
    // tabs.
    if (!list || list->as_array().size() != kTabCount) return;
    for (int i = 0; i < kTabCount; ++i) {
      const auto& item = list->as_array()[static_cast<std::size_t>(i)];
      // An entry that is not a boolean leaves just that tab as it was.
      if (item.is_bool()) isVisible_[static_cast<std::size_t>(i)] = item.as_bool();
    }
  } catch (const std::runtime_error& e) {
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("failed to get peer tab visible list:") +
               QString::fromStdString(e.what());
  }
}

void PeerTabModel::readOrder() {
  try {
    const auto list = storedList(window_.bind().getLocalUiOption(kOrderKey));
    if (!list || list->as_array().size() != kTabCount) return;
    // Built aside and taken over only when complete, so a bad entry cannot leave tabOrder_ half
    // changed.
    Order order{};
    for (int i = 0; i < kTabCount; ++i) {
      const auto tab = list->as_array()[static_cast<std::size_t>(i)].integer_as<int>();
      if (!tab) return;
      order[static_cast<std::size_t>(i)] = *tab;
    }
    Order sorted = order;
    std::sort(sorted.begin(), sorted.end());
    // Sorting shows whether each tab occurs exactly once: [4,0,1,2,3] passes, [0,0,2,3,4] does
    // not. Other code finds tabs in tabOrder_ and uses them as array indexes, so this must hold.
    if (sorted != Order{0, 1, 2, 3, 4}) return;
    tabOrder_ = order;
  } catch (const std::runtime_error& e) {
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("failed to get peer tab order list: ") + QString::fromStdString(e.what());
  }
}

void PeerTabModel::readCurrentTab() {
  currentTab_ = parseTabIndex(window_.bind().getLocalUiOption(kIndexKey));
}

PeerTabModel::Flags PeerTabModel::isVisibleEnabled() const {
  Flags flags{};
  for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = isVisible_[i] && isEnabled_[i];
  return flags;
}

std::vector<int> PeerTabModel::visibleEnabledOrderedIndexs() const {
  const Flags shown = isVisibleEnabled();
  std::vector<int> list;
  for (const int tab : tabOrder_) {
    if (shown[static_cast<std::size_t>(tab)]) list.push_back(tab);
  }
  return list;
}

void PeerTabModel::moveToFirstVisibleEnabled() {
  const auto shown = visibleEnabledOrderedIndexs();
  // With nothing shown the current tab stays as it is, so currentTab_ may then name a hidden tab.
  if (shown.empty() || std::find(shown.begin(), shown.end(), currentTab_) != shown.end()) return;
  currentTab_ = shown.front();
}

QString PeerTabModel::tabTooltip(int index) const {
  if (!validIndex(index)) return QString::number(index);
  return common::translate(window_, QString::fromLatin1(kTabNames[index]));
}

void PeerTabModel::setCurrentTab(int index) {
  if (!validIndex(index) || index == currentTab_) return;
  currentTab_ = index;
  Q_EMIT changed();
}

void PeerTabModel::setTabVisible(int index, bool visible) {
  if (!validIndex(index) || isVisible_[static_cast<std::size_t>(index)] == visible) return;
  isVisible_[static_cast<std::size_t>(index)] = visible;
  // The flag is already updated, so the search for a replacement skips the tab just hidden.
  if (index == currentTab_ && !visible) {
    moveToFirstVisibleEnabled();
  } else if (visible && visibleEnabledOrderedIndexs() == std::vector<int>{index}) {
    currentTab_ = index;
  }
  zel::json::Value::Array flags;
  for (const bool flag : isVisible_) flags.push_back(zel::json::Value::boolean(flag));
  store(kVisibleKey, zel::json::Value::array(std::move(flags)));
  Q_EMIT changed();
}

// Both indexes count shown tabs only, and newIndex is the gap to drop into, counted before the tab
// is taken out.
void PeerTabModel::reorder(int oldIndex, int newIndex) {
  const auto shown = visibleEnabledOrderedIndexs();
  const int count = static_cast<int>(shown.size());
  if (oldIndex < 0 || oldIndex >= count) return;
  // Taking out the tab shifts the later ones down by one. Dropping the first of three tabs at gap
  // 2 makes it the second.
  if (oldIndex < newIndex) --newIndex;
  if (newIndex < 0 || newIndex >= count) return;
  const int moved = shown[static_cast<std::size_t>(oldIndex)];
  const int target = shown[static_cast<std::size_t>(newIndex)];
  std::vector<int> order(tabOrder_.begin(), tabOrder_.end());
  // The target's place is taken before the erase, so a tab moving down lands just behind the
  // target and one moving up just before it. With order 0,1,2,3,4, tabs 1 and 3 hidden, reorder(0,
  // 2) has target 2 at place 2 and gives 1,2,0,3,4; the hidden tabs keep their order.
  const auto targetAt = std::find(order.begin(), order.end(), target) - order.begin();
  order.erase(std::find(order.begin(), order.end(), moved));
  order.insert(order.begin() + targetAt, moved);
  std::copy(order.begin(), order.end(), tabOrder_.begin());

  zel::json::Value::Array tabs;
  for (const int tab : tabOrder_) tabs.push_back(zel::json::Value::integer(tab));
  store(kOrderKey, zel::json::Value::array(std::move(tabs)));
  Q_EMIT changed();
}

void PeerTabModel::store(const QString& key, const zel::json::Value& list) {
  std::string json;
  zel::json::Writer(json).value(list);
  // Not awaited: callers emit changed() without waiting for the option to be written.
  bridge::spawn(window_.bind().setLocalUiOption(key, QString::fromStdString(json)),
                "store peer tab option");
}

void PeerTabModel::setMultiSelectionMode(bool on) {
  isMultiSelectionMode_ = on;
  if (!on) {
    // Leaving the mode also forgets the last clicked peer, so a later shift click cannot span a
    // range from an old selection.
    selectedPeers_.clear();
    lastSelectedId_.clear();
  }
  Q_EMIT changed();
}

void PeerTabModel::setShiftDown(bool down) {
  if (isShiftDown_ == down) return;
  isShiftDown_ = down;
  // Shift affects nothing but range selection, so outside the mode the key is recorded silently.
  if (isMultiSelectionMode_) Q_EMIT changed();
}

void PeerTabModel::setCurrentTabCachedPeers(PeerRefs peers) {
  // Handles of timers that have fired are dropped here, which keeps the list from growing with
  // each report.
  std::erase_if(cachedPeersTimers_,
                [](const bridge::TimerHandle& timer) { return !timer.isActive(); });
  // Each report keeps its own turn, as it came; the model going first drops it.
  cachedPeersTimers_.push_back(window_.clock().singleShot(
      0, this, [this, peers = std::move(peers)]() mutable { takeCachedPeers(std::move(peers)); }));
}

void PeerTabModel::takeCachedPeers(PeerRefs peers) {
  const bool wasEmpty = currentTabCachedPeers_.empty();
  currentTabCachedPeers_ = std::move(peers);
  // Only a switch between empty and non-empty is announced; other changes of the list are stored
  // silently.
  if (wasEmpty != currentTabCachedPeers_.empty()) Q_EMIT changed();
}

bool PeerTabModel::isPeerSelected(const QString& id) const {
  // Compared by id, not by pointer, because a reload can create new Peer objects for the same ids.
  return std::any_of(selectedPeers_.begin(), selectedPeers_.end(),
                     [&](const auto& peer) { return peer->id == id; });
}

void PeerTabModel::unselect(const QString& id) {
  std::erase_if(selectedPeers_, [&](const auto& peer) { return peer->id == id; });
}

void PeerTabModel::select(const std::shared_ptr<Peer>& peer) {
  if (!isMultiSelectionMode_ || !peer) return;
  const auto positionOf = [this](const QString& id) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < currentTabCachedPeers_.size(); ++i) {
      if (currentTabCachedPeers_[i]->id == id) return i;
    }
    return std::nullopt;
  };
  const auto clicked = positionOf(peer->id);
  // Nothing when the last clicked peer is not in the current tab's list; a shift click then
  // toggles a single peer.
  const auto last = positionOf(lastSelectedId_);
  if (isShiftDown_ && clicked && last) {
    // The range includes both ends and works in either direction: last at 5 and clicked at 2
    // covers 2 to 5.
    const auto [from, to] = std::minmax(*clicked, *last);
    // The clicked peer decides for the whole range: if it was selected, all are unselected,
    // otherwise those still missing are added, without duplicates.
    if (isPeerSelected(peer->id)) {
      for (std::size_t i = from; i <= to; ++i) unselect(currentTabCachedPeers_[i]->id);
    } else {
      for (std::size_t i = from; i <= to; ++i) {
        if (!isPeerSelected(currentTabCachedPeers_[i]->id))
          selectedPeers_.push_back(currentTabCachedPeers_[i]);
      }
    }
  } else if (isPeerSelected(peer->id)) {
    unselect(peer->id);
  } else {
    selectedPeers_.push_back(peer);
  }
  // Set after every click, also one that unselects, so the next range starts from here.
  lastSelectedId_ = peer->id;
  Q_EMIT changed();
}

void PeerTabModel::selectAll() {
  // Replaces the selection, so peers picked from another list are dropped. The Peer objects stay
  // shared with the cached list.
  selectedPeers_ = currentTabCachedPeers_;
  Q_EMIT changed();
}

}  // namespace tellmora::models
