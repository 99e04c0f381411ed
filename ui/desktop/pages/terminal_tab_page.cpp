/*
 * Runs a tabbed terminal window, where a key made from peer id and terminal id leads from a tab to
 * its page, hub and model. Launch arguments, calls from other windows, the add button, the tab
 * menu and shortcuts all end in addTab, after takeTerminalId has picked an id. Tabs close through
 * closeByKey or clearTabs, which release the pages before the controller drops them, and a removal
 * that leaves no tab closes the window. Coroutines that touch the page after a wait wrap that wait
 * in alive or aliveOrReturn, because the page may be gone by then.
 */
#include "desktop/pages/terminal_tab_page.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/event_map.h"
#include "bridge/or_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/connect.h"
#include "common/log_masking.h"
#include "common/option_rules.h"
#include "common/shared_objects.h"
#include "common/theme_colors.h"
#include "common/translate.h"
#include "common/window_frame.h"
#include "consts.h"
#include "desktop/pages/tab_window_parts.h"
#include "desktop/pages/terminal_connection_manager.h"
#include "desktop/pages/terminal_tab_rules.h"
#include "models/model.h"
#include "models/terminal_model.h"
#include "window_hooks.h"

#include "desktop/widgets/button.h"
#include "desktop/widgets/desktop_tab.h"
#include "desktop/widgets/icons.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "desktop/widgets/popup_menu.h"
#include "platform/window_manager.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace tellmora::desktop {

using bridge::Task;

namespace {

std::optional<int> intOf(const zel::json::Value& args, const char* key) {
  const auto* v = args.find(key);
  // A number written as text counts as absent: 3 gives 3, while "3" gives none and leaves the
  // choice to takeTerminalId.
  if (!v || !v->is_integer()) return std::nullopt;
  return v->integer_as<int>();
}

}  // namespace

namespace {

// A terminal icon: a rounded screen with a prompt, filled when selected.
QIcon terminalIcon(bool filled) {
  constexpr int kSize = 36;  // 18 at twice the pixels
  QPixmap pixmap(kSize, kSize);
  pixmap.fill(Qt::transparent);
  // Set before the painter starts, so the drawing below works in 18 by 18 units: the screen's 14
  // units of width cover 28 pixels.
  pixmap.setDevicePixelRatio(2);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colour = filled ? QColor::fromRgba(kAccentColor) : QColor(0xAA, 0xAA, 0xAA);
  const QRectF screen(2, 4, 14, 11);
  p.setPen(QPen(colour, 1.5));
  p.setBrush(filled ? QBrush(colour) : QBrush(Qt::NoBrush));
  p.drawRoundedRect(screen, 2, 2);
  // On the filled screen the prompt has to differ from the accent colour around it, so it turns
  // white.
  p.setPen(QPen(filled ? QColor(Qt::white) : colour, 1.3));
  p.drawPolyline(QPolygonF({QPointF(5, 7.5), QPointF(7.5, 9.5), QPointF(5, 11.5)}));
  p.drawLine(QPointF(9, 12), QPointF(12.5, 12));
  // The painter has to let go of the pixmap before the icon takes it.
  p.end();
  return QIcon(pixmap);
}

// Behind the page view: the terminal draws its background translucent, over
// this dark backdrop rather than the shell's page colour.
class TerminalBackdrop : public QWidget {
 public:
  explicit TerminalBackdrop(QWidget* pageView) {
    setObjectName(QStringLiteral("terminal-backdrop"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pageView);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), QColor(0x1E, 0x1E, 0x1E));
  }
};

// The shell asks the page before the window closes; none once it is gone.
Task<std::optional<bool>> askWindowClose(TerminalTabPage* page) {
  // The page answers with a plain bool. The optional leaves room for the empty answer that the
  // caller gives once the page is gone.
  auto asked = page->handleWindowCloseButton();
  const bool mayClose = co_await std::move(asked);
  co_return mayClose;
}

}  // namespace

TerminalTabPage::TerminalTabPage(bridge::WindowContext& ctx, const zel::json::Value& args,
                                 platform::WindowManager* windowManager, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      controller_(std::make_shared<DesktopTabController>(ctx, DesktopTabType::terminal)) {
  setObjectName(QStringLiteral("terminal-tab-page"));
  sharedObjects(ctx_).registerObject<DesktopTabController>(QString(), controller_);
  // These two callbacks hold a bare pointer to the page, while the controller is shared and may
  // outlive it. The destructor therefore clears them.
  controller_->onSelected = [this](const QString& key) { onSelected(key); };
  controller_->onRemoved = [this](int, const QString&) { onRemoved(); };

  // Closing goes through closeByKey and not the controller's own closeBy, so the page gives up its
  // shell and hub share at once.
  closeTabsOnCloseConnection(
      ctx_, this, *controller_,
      bridge::whileAlive(this, [this](const QString& key) { closeByKey(key); }));
  auto* add = new ActionIcon(ctx_, icon(QStringLiteral("add"), QColor(0xBB, 0xBB, 0xBB), 14),
                             ActionIconOptions{.message = QStringLiteral("New tab"),
                                               .onTap = bridge::whileAlive(this, [this] {
                                                 addNewTerminalForCurrentPeer();
                                               })});
  add->setObjectName(QStringLiteral("terminal-add-tab"));
  addButton_ = add;
  DesktopTabOptions options;
  options.tail = add;
  options.selectedBorderColor = QColor::fromRgba(kAccentColor);
  options.pageViewBuilder = [](QWidget* pageView) -> QWidget* {
    return new TerminalBackdrop(pageView);
  };
  // The last argument answers in place of the page once it is gone: no menu.
  options.tabMenuBuilder = bridge::whileAlive(
      this,
      [this](const QString& key, std::function<void()> close) -> QWidget* {
        return tabMenu(key, std::move(close));
      },
      []() -> QWidget* { return nullptr; });
  options.onWindowCloseButton = bridge::whileAlive(
      this, [this] { return askWindowClose(this); },
      [] { return bridge::readyTask(std::optional<bool>()); });
  DesktopTab::RouteFactory makeRoute = [this, windowManager](QWidget* anchor) {
    platform::WindowManager* wm = windowManager;
    if (!wm) {
      // Kept in a member because the route is given a reference to it, which has to stay valid
      // after this call returns.
      ownWindowManager_ = std::make_unique<platform::WindowManagerQt>(anchor);
      wm = ownWindowManager_.get();
    }
    return routeFor(ctx_, DesktopTabType::terminal, *wm, anchor);
  };
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  tab_ = new DesktopTab(ctx_, *controller_, std::move(options), std::move(makeRoute), this);
  layout->addWidget(tab_);
  // Without a peer id the window starts with no tab, and a later "new_terminal" call can bring the
  // first one.
  if (const auto peer = launchText(args, "id")) {
    const auto choice = takeTerminalId(nextTerminalId_, intOf(args, "terminalId"));
    // The counter is stored with each pick, before the tab is added, so the next pick starts from
    // the updated value.
    nextTerminalId_ = choice.next;
    addTab(TerminalPageArgs{*peer, choice.id, launchText(args, "password"),
                            launchFlag(args, "isSharedPassword"), launchFlag(args, "forceRelay"),
                            launchText(args, "connToken")});
  }
}

TerminalTabPage::~TerminalTabPage() {
  qApp->removeEventFilter(this);
  // The handler is set on first show, so a page that was not shown leaves alone whatever handler
  // is there.
  if (auto* calls = ctx_.windowCalls(); calls && shown_) calls->setMethodHandler(nullptr);
  windowActions(ctx_).closeConnection = nullptr;
  // Cleared before the view is deleted, so that nothing the controller reports on the way down
  // reaches a page half destroyed.
  controller_->onSelected = nullptr;
  controller_->onRemoved = nullptr;
  // The view reads the controller while it goes: before the controller.
  delete tab_;
  tab_ = nullptr;
  auto& shared = sharedObjects(ctx_);
  // Another page of the window may have registered its own controller since; the entry is removed
  // only while it is still this one's.
  if (shared.find<DesktopTabController>(QString()) == controller_)
    shared.remove<DesktopTabController>(QString());
}

// Returns a snapshot, so a caller can loop over it while the tabs change. The page is null where a
// tab's widget is not a TerminalPage.
std::vector<TerminalTabPage::Tab> TerminalTabPage::tabs() const {
  std::vector<Tab> out;
  for (const auto& tab : controller_->state().tabs) {
    out.push_back(Tab{tab.key, tab.label, qobject_cast<TerminalPage*>(tab.page.get())});
  }
  return out;
}

int TerminalTabPage::selectedIndex() const {
  // With no selected tab the stored index means nothing to callers, so they get -1.
  return controller_->state().selectedTab() ? controller_->state().selected : -1;
}

std::optional<QString> TerminalTabPage::selectedKey() const {
  const TabInfo* selected = controller_->state().selectedTab();
  if (!selected) return std::nullopt;
  return selected->key;
}

TerminalPage* TerminalTabPage::pageOf(const QString& key) const {
  return qobject_cast<TerminalPage*>(controller_->widget(key));
}

void TerminalTabPage::addTab(const TerminalPageArgs& args) {
  const QString key = terminalTabKey(args.id, args.terminalId);
  // The same peer and terminal id share one key, so asking for an open terminal again selects its
  // tab instead of making a second page.
  if (const int index = controller_->indexOf(key); index >= 0) {
    select(index);
    return;
  }
  // A failed read leaves the alias empty, and the tab is added all the same.
  const QString alias = bridge::orLog("main_get_peer_option_sync", QString(), [&] {
    return ctx_.bind().mainGetPeerOptionSync(args.id, QStringLiteral("alias"));
  });
  // The first callback receives a peer id and sets the window title; the second closes this tab
  // when the user cancels the connecting dialog. Both do nothing once the tab page is gone.
  auto* page = new TerminalPage(
      ctx_, args, bridge::whileAlive(this, [this](const QString& peerId) { onSelected(peerId); }),
      bridge::whileAlive(this, [this, key] { closeByKey(key); }));
  page->setObjectName(key);
  // The tab's close button goes through closeTabByButton, which may ask first and waits for the
  // shell to end. A cancelled connection and the close shortcut go straight to closeByKey.
  controller_->add(TabInfo{
      .key = key,
      .label = terminalTabLabel(alias, args.id, args.terminalId),
      .selectedIcon = terminalIcon(true),
      .unselectedIcon = terminalIcon(false),
      .closable = true,
      .onTabCloseButton = bridge::whileAlive(
          this, [this, key] { bridge::spawn(closeTabByButton(key), "close terminal tab"); }),
      .page = makeTabPage(page)});
}

void TerminalTabPage::addNewTerminal(const QString& peerId, std::optional<int> terminalId) {
  const TerminalPage* found = nullptr;
  for (const auto& tab : controller_->state().tabs) {
    // The underscore keeps one peer from matching another with a longer id: peer "12" looks for
    // "12_", which a key beginning with "123_" does not have.
    if (tab.key.startsWith(peerId + QLatin1Char('_'))) {
      found = qobject_cast<const TerminalPage*>(tab.page.get());
      break;
    }
  }
  // An open tab of the peer is the source of the password and relay settings, so without one there
  // is nothing to connect with.
  if (!found) return;
  const auto choice = takeTerminalId(nextTerminalId_, terminalId);
  nextTerminalId_ = choice.next;
  // Everything but the terminal id is copied. The hub is normally shared, but the settings count
  // again if it has closed and a new one must be started.
  TerminalPageArgs args = found->args();
  args.terminalId = choice.id;
  addTab(args);
}

void TerminalTabPage::addNewTerminalForCurrentPeer(std::optional<int> terminalId) {
  const auto key = selectedKey();
  if (!key) return;
  if (const auto peer = peerOfTabKey(*key)) addNewTerminal(*peer, terminalId);
}

Task<void> TerminalTabPage::restoreSessions(QString argumentsJson) {
  const RestoreOrder order = restoreOrder(argumentsJson);
  if (order.error) {
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("Error parsing JSON arguments in _restoreSessions: ") + *order.error;
    co_return;
  }
  auto& clock = ctx_.clock();
  for (size_t i = 0; i < order.ids.size(); ++i) {
    // The pause lies between tabs, not before the first: three ids make two waits. If the page
    // goes away during a wait, the remaining ids are dropped.
    if (i > 0) {
      auto wait = bridge::alive(this, clock.delay(300));
      co_await std::move(wait);
    }
    // The peer is read again from the selected tab on each turn, so this needs a tab to be open
    // before the first id.
    addNewTerminalForCurrentPeer(order.ids[i]);
  }
}

void TerminalTabPage::select(int index) {
  // Indexes outside the tabs are ignored: with three tabs, 0 to 2 are accepted.
  if (index < 0 || index >= controller_->length()) return;
  controller_->jumpTo(index);
}

// The controller passes a tab key and a page passes its peer id; both serve to look up the
// window's name.
void TerminalTabPage::onSelected(const QString& keyOrPeer) {
  // A widget without a parent is its own window; in that case the title is left alone.
  if (QWidget* top = window(); top && top != this)
    top->setWindowTitle(getWindowNameWithId(ctx_, keyOrPeer));
}

void TerminalTabPage::closeByKey(const QString& key) {
  // The shell and the hub go with the tab, not when its page is deleted.
  if (TerminalPage* page = pageOf(key)) page->release();
  controller_->closeBy(key);
}

// Closes from the last tab back and reads the controller's state anew each turn, because every
// close changes the list.
void TerminalTabPage::removeAll() {
  while (controller_->length() > 0) closeByKey(controller_->state().tabs.back().key);
}

void TerminalTabPage::clearTabs() {
  // Loops over a snapshot, releasing every page first, so the controller can then drop all tabs in
  // one step.
  for (const auto& tab : tabs()) {
    if (tab.page) tab.page->release();
  }
  controller_->clear();
}

void TerminalTabPage::onRemoved() {
  // Runs after each removal; while tabs remain, the window stays.
  if (controller_->length() > 0) return;
  auto* calls = ctx_.windowCalls();
  const auto windowId = ctx_.windowId();
  // A window with a call channel and an id is closed through that channel; otherwise its top-level
  // widget is closed directly.
  if (calls && windowId) {
    bridge::spawn(calls->close(*windowId), "close terminal window");
  } else if (QWidget* top = window(); top && top != this) {
    top->close();
  }
}

// The key is taken by value because the coroutine outlives the call, and the tab that supplied the
// text may be gone after a wait.
Task<void> TerminalTabPage::closeTabByButton(QString key) {
  // The hook is optional. When it answers true the user has cancelled, and the tab stays open with
  // its shell untouched.
  if (closeAuditCancelled) {
    auto asked = bridge::alive(this, closeAuditCancelled(key));
    const bool cancelled = co_await std::move(asked);
    if (cancelled) co_return;
  }
  const auto peer = peerOfTabKey(key);
  const auto terminalId = terminalIdOfTabKey(key);
  if (peer && terminalId) {
    // This lookup adds no holder; the local pointer alone keeps the hub alive across the wait
    // below.
    if (auto hub = TerminalConnectionManager::getExistingConnection(ctx_, *peer)) {
      const auto found = hub->terminalModels().find(*terminalId);
      if (found != hub->terminalModels().end()) {
        // The model is copied out of the map because the iterator may no longer be valid once the
        // wait is over.
        auto model = found->second;
        // The shell is ended before closeByKey, since that releases the model and, for the peer's
        // last page, closes the hub as well.
        auto closing = bridge::alive(this, model->closeTerminal());
        co_await std::move(closing);
      }
    }
  }
  closeByKey(key);
}

Task<bool> TerminalTabPage::handleWindowCloseButton() {
  // With a single tab, closing the window means closing that tab, so the same question is asked as
  // for its close button. With more tabs this question is skipped.
  if (controller_->length() == 1 && closeAuditCancelled) {
    auto asked = bridge::aliveOrReturn(
        this, closeAuditCancelled(controller_->state().tabs.front().key), false);
    const bool cancelled = co_await std::move(asked);
    if (cancelled) co_return false;
  }
  // One tab or none needs no confirmation.
  if (controller_->length() < 2) {
    clearTabs();
    co_return true;
  }
  // With the option off, several tabs close unasked. With it on, a refusal returns false and
  // leaves every tab as it was.
  bool mayClose = true;
  if (common::mainGetLocalBoolOptionSync(ctx_, QStringLiteral("enable-confirm-closing-tabs"))) {
    auto confirmed = bridge::aliveOrReturn(this, tab_->shell().closeConfirmDialog(), false);
    mayClose = co_await std::move(confirmed);
  }
  if (mayClose) clearTabs();
  co_return mayClose;
}

bool TerminalTabPage::handleKey(int key, Qt::KeyboardModifiers modifiers) {
  const auto action = terminalShortcut(key, modifiers, controller_->length(), selectedIndex());
  // A key that is no shortcut goes on to the terminal. A recognised one counts as handled even
  // when it has nothing to act on, such as a close with no tab selected.
  if (!action) return false;
  switch (action->action) {
    case TerminalShortcut::newTab:
      addNewTerminalForCurrentPeer();
      break;
    case TerminalShortcut::closeSelected:
      if (const auto selected = selectedKey()) closeByKey(*selected);
      break;
    case TerminalShortcut::select:
      if (action->index >= 0) select(action->index);
      break;
  }
  return true;
}

// The arguments are taken by value because they are read after waits. Of the calls handled here,
// "active_session" is the one that returns a text; the others return none.
Task<bridge::WindowCalls::Answer> TerminalTabPage::handleWindowCall(QString method,
                                                                    QString argumentsJson,
                                                                    int fromWindowId) {
  qCInfo(bridge::lcBridge).noquote()
      << QStringLiteral("[Remote Terminal] call %1 with args %2 from window %3")
             .arg(method, maskSecrets(argumentsJson))
             .arg(fromWindowId);
  if (method == QLatin1String("new_terminal")) {
    // The window is raised before the arguments are read, so it comes forward even when they turn
    // out to be unusable. If the page goes away meanwhile, the call ends without an answer.
    auto onTop =
        bridge::aliveOrReturn(this, windowHooks(ctx_).windowOnTop(ctx_.windowId()), std::nullopt);
    co_await std::move(onTop);
    const auto parsed = bridge::EventMap::parse(argumentsJson);
    if (!parsed) co_return std::nullopt;
    const auto& args = parsed->json();
    const auto peer = launchText(args, "id");
    if (!peer) co_return std::nullopt;
    const auto choice = takeTerminalId(nextTerminalId_, intOf(args, "terminalId"));
    nextTerminalId_ = choice.next;
    addTab(TerminalPageArgs{*peer, choice.id, launchText(args, "password"),
                            launchFlag(args, "isSharedPassword"), launchFlag(args, "forceRelay"),
                            launchText(args, "connToken")});
  } else if (method == QLatin1String("restore_terminal_sessions")) {
    // Spawned and not awaited, so the calling window does not have to sit through the pauses
    // between tabs.
    bridge::spawn(restoreSessions(argumentsJson), "restore terminal sessions");
  } else if (method == QLatin1String("onDestroy")) {
    // Removing the last tab also closes the window, through onRemoved.
    removeAll();
  } else if (method == QLatin1String("rebuild")) {
    reloadCurrentWindow(ctx_);
  } else if (method == QLatin1String("active_session")) {
    // A text argument comes as it is; a JSON text of one is accepted too.
    QString peer = argumentsJson;
    // The length check keeps a lone quote, which is both first and last character, from being cut.
    // A quoted p1 has four characters, and taking two from position 1 leaves p1.
    if (peer.startsWith(QLatin1Char('"')) && peer.endsWith(QLatin1Char('"')) && peer.size() >= 2)
      peer = peer.mid(1, peer.size() - 2);
    // The window is raised only when the selected tab matches the peer; a match on a tab in the
    // background is answered with "false".
    if (controller_->length() > 0 && isActiveSession(selectedKey(), peer)) {
      auto onTop = windowHooks(ctx_).windowOnTop(ctx_.windowId());
      co_await std::move(onTop);
      co_return QStringLiteral("true");
    }
    co_return QStringLiteral("false");
  }
  co_return std::nullopt;
}

PopupMenu* TerminalTabPage::tabMenu(const QString& key, std::function<void()> close) {
  const auto peer = peerOfTabKey(key);
  std::vector<std::shared_ptr<MenuEntryBase>> entries;
  if (peer) {
    const QString peerId = *peer;
    // The switch's callbacks capture the window context and a copy of the peer id, not the page,
    // so they do not depend on the page still being there.
    auto& ctx = ctx_;
    entries.push_back(menuEntryText(common::translate(ctx_, QStringLiteral("New tab")),
                                    bridge::whileAlive(this, [this, peerId, close] {
                                      addNewTerminal(peerId);
                                      if (close) close();
                                      QWidget* popup = nullptr;
                                      // Closing one popup can make another the active one, so this
                                      // repeats until none is left.
                                      while ((popup = QApplication::activePopupWidget()))
                                        popup->close();
                                    })));
    entries.push_back(std::make_shared<MenuEntryDivider>());
    // The peer's hub as the switch is used (it may come or go meanwhile).
    const auto hubOf = [&ctx, peerId] {
      return sharedObjects(ctx).find<models::FFI>(TerminalConnectionManager::tag(peerId));
    };
    entries.push_back(MenuEntrySwitch::create(
        common::translate(ctx_, QStringLiteral("Keep terminal sessions on disconnect")),
        [hubOf] {
          // Without a hub, or when the read fails, the switch shows off.
          bool on = false;
          if (const auto hub = hubOf()) {
            on = bridge::orLog("session_get_toggle_option_sync", false, [&] {
              return hub->bind().sessionGetToggleOptionSync(hub->sessionId(),
                                                            QStringLiteral("terminal-persistent"));
            });
          }
          return bridge::readyTask(on);
        },
        [hubOf](bool) {
          const auto hub = hubOf();
          if (!hub) return bridge::readyTask();
          return hub->bind().sessionToggleOption(hub->sessionId(),
                                                 QStringLiteral("terminal-persistent"));
        }));
  }
  std::vector<QWidget*> items = buildMenuItems(ctx_, entries, MenuConfig{});
  // Three items mean the peer's entries were added: the new tab text, the divider and the switch,
  // which gets the name.
  if (items.size() == 3) items[2]->setObjectName(QStringLiteral("terminal-persistent"));
  auto* menu = new PopupMenu(ctx_, std::move(items));
  menu->setObjectName(QStringLiteral("terminal-tab-menu"));
  if (close) menu->setPop(close);
  return menu;
}

void TerminalTabPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Everything below is set up once, on the first show; showing the window again must not install
  // it a second time.
  if (shown_) return;
  shown_ = true;
  // Key presses go to the focused terminal view and not to this widget, so they are caught at the
  // application.
  qApp->installEventFilter(this);
  answerWindowCalls(ctx_, this, [this](const QString& method, const QString& args, int from) {
    return handleWindowCall(method, args, from);
  });
  // The position is restored from a timer, after this show event has finished. A window without an
  // id uses 0.
  restoreFrame_ = ctx_.clock().singleShot(0, this, [this] {
    const int windowId = ctx_.windowId().value_or(0);
    bridge::spawn(windowHooks(ctx_).restoreWindowPosition(WindowType::Terminal, windowId,
                                                          std::nullopt, std::nullopt),
                  "restore window position");
  });
}

bool TerminalTabPage::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // The filter sees the key presses of the whole application; those outside this page pass
    // through, so other windows keep their keys.
    if (widget && (widget == this || isAncestorOf(widget))) {
      auto* key = static_cast<QKeyEvent*>(event);
      // Returning true stops the event, so a shortcut is not also typed into the terminal.
      if (handleKey(key->key(), key->modifiers())) return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tellmora::desktop
