/*
 * Keeps a window's tabs and selected index in one observable state and manages how their pages are
 * deleted. Edits go through `state.update`, and both adding and removing a tab end in `jumpTo`,
 * which stores the selection at once but moves the page view and the strip after a delay. A page
 * that drops out of the list is noted in `leaving_` before its record is released, so the
 * destructor can delete whatever the event loop has not yet.
 */
#include "desktop/widgets/tabbar_widget.h"

#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "bridge/window_context.h"
#include "common/shell_log.h"

#include <QWidget>

#include <algorithm>
#include <exception>

namespace tellmora::desktop {

QString desktopTabTypeText(DesktopTabType type) {
  // Preset so that a value outside the enumerators still yields text.
  const char* name = "main";
  switch (type) {
    case DesktopTabType::main:
      name = "main";
      break;
    case DesktopTabType::cm:
      name = "cm";
      break;
    case DesktopTabType::remoteScreen:
      name = "remoteScreen";
      break;
    case DesktopTabType::fileTransfer:
      name = "fileTransfer";
      break;
    case DesktopTabType::viewCamera:
      name = "viewCamera";
      break;
    case DesktopTabType::portForward:
      name = "portForward";
      break;
    case DesktopTabType::terminal:
      name = "terminal";
      break;
    case DesktopTabType::install:
      name = "install";
      break;
  }
  return QStringLiteral("DesktopTabType.") + QString::fromLatin1(name);
}

bool isMainWindowKind(DesktopTabType type) {
  return type == DesktopTabType::main || type == DesktopTabType::cm ||
         type == DesktopTabType::install;
}

TabPage makeTabPage(QWidget* page) {
  // The guard: a page whose view or controller went first is not deleted
  // twice. The controller deletes at its end what is still waiting here.
  return TabPage(page, [guard = QPointer<QWidget>(page)](QWidget*) {
    // Deferred, so a handler still running inside the page can return before the page dies.
    if (guard) guard->deleteLater();
  });
}

// Holds the window by reference: the context must outlive the controller.
DesktopTabController::DesktopTabController(bridge::WindowContext& window, DesktopTabType tabType)
    : window_(window), tabType_(tabType) {}

DesktopTabController::~DesktopTabController() {
  std::vector<TabInfo> held;
  // Swapped out unobserved, so nobody is notified during destruction.
  held.swap(state.unobserved().tabs);
  for (const auto& tab : held) keepLeaving(tab);
  held.clear();
  // A deferred deletion would run on a later loop turn, past the context.
  for (const auto& page : leaving_) delete page.data();
}

// Call while `tab.page` is still set. Pages already deleted are dropped first, which keeps the
// list from growing with each closed tab.
void DesktopTabController::keepLeaving(const TabInfo& tab) {
  std::erase_if(leaving_, [](const QPointer<QWidget>& page) { return page.isNull(); });
  if (tab.page) leaving_.emplace_back(tab.page.get());
}

// Asked once and cached. If the lookup throws, false is cached too, so it is not retried.
bool DesktopTabController::alwaysCallsOnSelected() {
  if (!alwaysCallsOnSelected_) {
    bool always = false;
    try {
      always = window_.bind().isIncomingOnly() || window_.bind().isOutgoingOnly();
    } catch (...) {
      qCWarning(lcShell).noquote() << QStringLiteral("build flags unknown: ") +
                                          bridge::describe_error(std::current_exception());
    }
    alwaysCallsOnSelected_ = always;
  }
  return *alwaysCallsOnSelected_;
}

int DesktopTabController::indexOf(const QString& key) const {
  const auto& tabs = state.value().tabs;
  const auto found =
      std::find_if(tabs.begin(), tabs.end(), [&key](const TabInfo& tab) { return tab.key == key; });
  return found == tabs.end() ? -1 : static_cast<int>(found - tabs.begin());
}

QWidget* DesktopTabController::widget(const QString& key) const {
  const int index = indexOf(key);
  return index < 0 ? nullptr : state.value().tabs[static_cast<size_t>(index)].page.get();
}

// A key already in the list keeps its existing record and page; the new record is discarded and
// the existing tab selected.
void DesktopTabController::add(TabInfo tab) {
  int index = indexOf(tab.key);
  if (index < 0) {
    state.update([&tab](DesktopTabState& s) {
      s.tabs.push_back(std::move(tab));
      s.scrollController.setItemCount(s.length());
    });
    index = length() - 1;
  } else {
    keepLeaving(tab);  // the dropped record's page
  }
  // A throw from the selection, `onSelected` included, is only logged: the tab stays added.
  try {
    jumpTo(index, false);
  } catch (...) {
    qCWarning(lcShell).noquote() << QStringLiteral("Failed to jumpTo: ") +
                                        bridge::describe_error(std::current_exception());
  }
}

void DesktopTabController::remove(int index) {
  const int len = length();
  if (index < 0 || index > len - 1) return;
  // Copied because the record is gone by the time `onRemoved` needs it.
  const QString key = state.value().tabs[static_cast<size_t>(index)].key;
  const int selected = state.value().selected;
  int toIndex = 0;
  if (index == len - 1) {
    toIndex = std::max(0, selected - 1);
  } else if (index < selected) {
    // Keeps the same tab selected as positions shift: with 2 selected out of four, removing 0
    // moves it to 1.
    toIndex = selected - 1;
  }
  // The record (and its page) goes after the notice, outside the update.
  TabInfo removed;
  state.update([&](DesktopTabState& s) {
    removed = std::move(s.tabs[static_cast<size_t>(index)]);
    s.tabs.erase(s.tabs.begin() + index);
    s.scrollController.setItemCount(s.length());
  });
  keepLeaving(removed);
  jumpTo(toIndex);
  if (onRemoved) onRemoved(index, key);
}

void DesktopTabController::closeBy(std::optional<QString> key) {
  if (!key) {
    // The selection can lie past the end, as in an empty list, where it is 0 and nothing is
    // removed.
    if (state.value().selected < length()) remove(state.value().selected);
    return;
  }
  const int index = indexOf(*key);
  if (index >= 0) remove(index);
}

// `onRemoved` is not called for these tabs.
void DesktopTabController::clear() {
  std::vector<TabInfo> removed;
  state.update([&removed](DesktopTabState& s) { removed.swap(s.tabs); });
  for (const auto& tab : removed) keepLeaving(tab);
}

// Only a negative index is refused; one past the end is stored and returns true, but `onSelected`
// is skipped.
bool DesktopTabController::jumpTo(int index, bool callOnSelected) {
  if (index < 0) return false;
  state.update([index](DesktopTabState& s) { s.selected = index; });
  delayedJump_ = window_.clock().singleShot(kJumpDelayMs, this, [this, index] {
    auto& s = state.unobserved();
    if (s.pageController.hasClients()) s.pageController.jumpToPage(index);
    // Tabs may have gone during the delay: if index 2 was chosen and two tabs remain, the scroll
    // is skipped.
    s.scrollController.setItemCount(s.length());
    if (s.scrollController.isAttached() && index < s.scrollController.itemCount()) {
      s.scrollController.scrollToIndex(index);
    }
  });
  if (!alwaysCallsOnSelected() && !callOnSelected) return true;
  if (index >= length()) return true;
  if (onSelected) onSelected(state.value().tabs[static_cast<size_t>(index)].key);
  return true;
}

bool DesktopTabController::jumpToByKey(const QString& key) {
  const int index = indexOf(key);
  if (index < 0) return false;
  return jumpTo(index, true);
}

// Returns false, selection untouched, unless a page of the wanted kind already shows that display:
// key 111 on display 0 does not match a request for display 1.
bool DesktopTabController::jumpToByKeyAndDisplay(const QString& key, int display, bool isCamera) {
  const auto& tabs = state.value().tabs;
  const SessionPageKind wanted = isCamera ? SessionPageKind::camera : SessionPageKind::remote;
  for (size_t i = 0; i < tabs.size(); ++i) {
    if (tabs[i].key != key) continue;
    // Null for a missing page or one that is no session page; both are passed over.
    const auto* page = dynamic_cast<const SessionPage*>(tabs[i].page.get());
    if (!page || page->sessionPageKind() != wanted) continue;
    if (page->currentDisplay() == display) return jumpTo(static_cast<int>(i));
  }
  return false;
}

}  // namespace tellmora::desktop
