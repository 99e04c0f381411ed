/*
 * Builds the connection manager's window and ties it to the server model. The root page holds the
 * tab controller, gives the model a tab list that drives it, and fills the hooks through which
 * models close, minimize, resize or raise the window. ConnectionManager, the content inside it,
 * shows a waiting page or the clients' tabs beside a chat or file-log page, and updates when the
 * models or the tab selection change. Paths that close the window meet in closeWindow(), which
 * ends the clients, the hub and then the host. Hooks and callbacks capture these objects, so the
 * destructors take them back.
 */
#include "desktop/pages/server_page/server_page.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/host_channel.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/input_block.h"
#include "common/option_rules.h"
#include "common/plain_text.h"
#include "common/shared_objects.h"
#include "common/theme.h"
#include "common/theme_style.h"
#include "common/translate.h"
#include "common/widgets/banners.h"
#include "common/widgets/chat_page.h"
#include "desktop/pages/server_page/connection_card.h"
#include "desktop/pages/server_page/file_transfer_log_page.h"
#include "desktop/widgets/desktop_tab.h"
#include "desktop/widgets/tabbar_widget.h"
#include "models/cm_window_hooks.h"
#include "models/model.h"
#include "platform/window_manager.h"
#include "window_hooks.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tellmora::desktop {

using bridge::Task;

namespace {

void log(const QString& line) { qCInfo(bridge::lcBridge).noquote() << line; }

// Can be null; callers test it before use and look it up again in callbacks that run later.
std::shared_ptr<models::FFI> hubOf(bridge::WindowContext& ctx) { return models::globalFFI(ctx); }

// Shows the window and gives it `size` at the top-right corner. The window
// is not resizable by the user; only this resize changes it.
Task<void> resizeAtTopRight(platform::WindowManager* wm, QSize size) {
  Task<void> shown = wm->show();
  co_await std::move(shown);
  // Order matters: the size is set between unlocking and locking, and the corner comes last since
  // the position depends on the final size.
  Task<void> free = wm->setResizable(true);
  co_await std::move(free);
  Task<void> sized = wm->setSize(size);
  co_await std::move(sized);
  Task<void> fixed = wm->setResizable(false);
  co_await std::move(fixed);
  Task<void> placed = wm->setAlignment(platform::WindowAlignment::topRight);
  co_await std::move(placed);
}

Task<std::optional<bool>> askCloseButton(QPointer<ConnectionManager> manager) {
  if (!manager) co_return std::optional<bool>(false);
  Task<bool> handled = manager->handleWindowCloseButton();
  const bool closed = co_await std::move(handled);
  co_return std::optional<bool>(closed);
}

}  // namespace

// Takes the width the window should have and counts a shortfall of up to 50 as its border, which
// narrows the panel. If the constants were 300 and 600, a width of 298 gives panel 298 and side 0;
// 596 gives 296 and 300; 450 is 150 short, so no border is counted and it gives 300 and 150.
CmWidths cmWidths(int width) {
  const int nominal = width > kCmPanelWidth ? kCmWideWidth : kCmPanelWidth;
  int border = nominal - width;
  if (border < 0 || border > 50) border = 0;
  const int panel = kCmPanelWidth - border;
  if (width <= kCmPanelWidth) return CmWidths{panel, 0};
  return CmWidths{panel, width - panel};
}

// `confirm` is called just when it is needed: fewer than two tabs, or the option switched off,
// closes without a question.
Task<bool> closesOnCloseButton(bridge::WindowContext& ctx, int tabCount,
                               std::function<Task<bool>()> confirm) {
  if (tabCount < 2) co_return true;
  // Asking is the fallback: when the option cannot be read, a warning is logged and the user still
  // gets the question.
  bool ask = true;
  try {
    ask = common::mainGetLocalBoolOptionSync(ctx, QStringLiteral("enable-confirm-closing-tabs"));
  } catch (const std::exception& error) {
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("enable-confirm-closing-tabs: ") + QString::fromUtf8(error.what());
  }
  if (!ask) co_return true;
  Task<bool> answer = confirm();
  const bool yes = co_await std::move(answer);
  co_return yes;
}

// ---- the clients' tabs ------------------------------------------------------------------------

void ControllerClientTabs::add(const std::shared_ptr<models::Client>& client) {
  const QString key = QString::number(client->id);
  if (controller_.indexOf(key) >= 0) {
    // A client that already has a tab: the key alone goes to the controller, so no second card is
    // built for it.
    controller_.add(TabInfo{.key = key});
    return;
  }
  controller_.add(TabInfo{.key = key,
                          .label = client->name,
                          .closable = false,
                          .onTabCloseButton = [] {},
                          .page = makeTabPage(buildConnectionCard(ctx_, client))});
}

void ControllerClientTabs::remove(int index) { controller_.remove(index); }
void ControllerClientTabs::clear() { controller_.clear(); }
void ControllerClientTabs::jumpTo(int index) { controller_.jumpTo(index, true); }
int ControllerClientTabs::length() const { return controller_.length(); }
int ControllerClientTabs::selected() const { return controller_.state.value().selected; }
QString ControllerClientTabs::keyAt(int index) const {
  const auto& tabs = controller_.state.value().tabs;
  return index >= 0 && index < static_cast<int>(tabs.size())
             ? tabs[static_cast<std::size_t>(index)].key
             : QString();
}

// ---- the root page ----------------------------------------------------------------------------

DesktopServerPage::DesktopServerPage(bridge::WindowContext& ctx,
                                     platform::WindowManager* windowManager, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      windowManager_(windowManager),
      controller_(std::make_shared<DesktopTabController>(ctx, DesktopTabType::cm)) {
  setObjectName(QStringLiteral("cm-server-page"));
  auto hub = hubOf(ctx_);
  if (hub) {
    // The model owns this list, but the list works on the page's controller, so the destructor
    // swaps it out before the controller can go.
    hub->serverModel->setTabs(std::make_unique<ControllerClientTabs>(ctx_, *controller_));
    bridge::spawn(hub->ffiModel->updateEventListener(hub->sessionId(), QString()),
                  "cm event listener");
  }
  sharedObjects(ctx_).registerObject<DesktopTabController>(QString(), controller_);
  controller_->onRemoved = [this](int, const QString&) {
    if (controller_->length() == 0) closeWindow();
  };

  auto& hooks = models::cmWindowHooks(ctx_);
  hooks.closeWindow = [this] { closeWindow(); };
  // Without a window manager these three hooks are not filled here; closeWindow and windowOnTop do
  // not depend on one.
  if (windowManager_) {
    auto* wm = windowManager_;
    hooks.minimizeWindow = [wm] { bridge::spawn(wm->minimize(), "minimize"); };
    hooks.isMinimized = [wm](std::optional<int>) { return bridge::readyTask(wm->isMinimized()); };
    hooks.resizeTopRight = [wm](QSize size) { return resizeAtTopRight(wm, size); };
  }
  auto& context = ctx_;
  hooks.windowOnTop = [&context](std::optional<int> id) {
    return windowHooks(context).windowOnTop(id);
  };

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  content_ = new ConnectionManager(ctx_, *controller_, windowManager_, this);
  layout->addWidget(content_);
}

// The hooks, onRemoved and the model's tabs lead back into this page or its controller, so they
// are taken off first.
DesktopServerPage::~DesktopServerPage() {
  auto& hooks = models::cmWindowHooks(ctx_);
  hooks.closeWindow = nullptr;
  hooks.minimizeWindow = nullptr;
  hooks.isMinimized = nullptr;
  hooks.resizeTopRight = nullptr;
  hooks.windowOnTop = nullptr;
  controller_->onRemoved = nullptr;
  if (auto hub = hubOf(ctx_)) hub->serverModel->setTabs(std::make_unique<models::ClientTabList>());
  // Deleted by hand: members are destroyed before QWidget deletes its children, so the content
  // would otherwise outlive the page's hold on controller_, which it uses in its own destructor.
  delete content_;
  content_ = nullptr;
  auto& shared = sharedObjects(ctx_);
  // Left alone if another controller has been registered under the same name meanwhile.
  if (shared.find<DesktopTabController>(QString()) == controller_)
    shared.remove<DesktopTabController>(QString());
}

void DesktopServerPage::paintEvent(QPaintEvent*) {
  // The surface inside a one-pixel border: the window itself is transparent.
  const auto& theme = MyTheme::of(ctx_).theme();
  QPainter painter(this);
  painter.fillRect(rect(), theme.colorScheme.surface);
  painter.setPen(theme.colors.border.isValid() ? theme.colors.border : QColor(0xCC, 0xCC, 0xCC));
  // A one-pixel pen draws at the rectangle's width and height, one past its last pixel; without
  // the -1 the right and bottom lines would fall outside the widget.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void DesktopServerPage::closeWindow() {
  // Several paths close the window (last tab, "Close", the 13th empty tick).
  if (closing_) return;
  closing_ = true;
  bridge::spawn(onWindowClose(), "close connection manager");
}

// The hub is held by a local shared pointer and the context by a local reference, so the steps
// after a wait do not reach for them through the page. The host is ended last, once the clients
// and the hub have finished closing.
Task<void> DesktopServerPage::onWindowClose() {
  auto hub = hubOf(ctx_);
  auto& ctx = ctx_;
  if (hub) {
    Task<void> closedAll = bridge::alive(this, hub->serverModel->closeAll());
    Task<void> closedHub = bridge::alive(this, hub->close());
    co_await std::move(closedAll);
    co_await std::move(closedHub);
  }
  Task<void> terminated = ctx.hostChannel().terminate();
  co_await std::move(terminated);
}

// ---- the content --------------------------------------------------------------------------------

namespace {

// The row of side page and panels; it lays them out by its width.
class PageRow : public QWidget {
 public:
  PageRow(QWidget* side, QWidget* panels, QWidget* parent)
      : QWidget(parent), side_(side), panels_(panels) {
    side_->setParent(this);
    panels_->setParent(this);
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    // The panels get what the side page leaves, not widths.panel, so no strip stays uncovered. In
    // the narrow window side is 0, the side page is hidden and the panels fill the row.
    const CmWidths widths = cmWidths(width());
    side_->setVisible(widths.side > 0);
    side_->setGeometry(0, 0, widths.side, height());
    panels_->setGeometry(widths.side, 0, width() - widths.side, height());
  }

 private:
  QWidget* side_;
  QWidget* panels_;
};

// Reaches the widgets that exist now, at any depth. Ones added later keep their own focus policy
// until rebuild() calls this again.
void keepOutOfFocus(QWidget* root) {
  root->setFocusPolicy(Qt::NoFocus);
  for (auto* child : root->findChildren<QWidget*>()) child->setFocusPolicy(Qt::NoFocus);
}

}  // namespace

ConnectionManager::ConnectionManager(bridge::WindowContext& ctx, DesktopTabController& controller,
                                     platform::WindowManager* windowManager, QWidget* parent)
    : QWidget(parent), ctx_(ctx), controller_(controller), windowManager_(windowManager) {
  setObjectName(QStringLiteral("cm-content"));
  controller_.onSelected = [this](const QString& key) { onSelected(key); };
  auto hub = hubOf(ctx_);
  if (hub) hub->chatModel->inConnectionManager = true;

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  stack_ = new QStackedWidget(this);
  layout->addWidget(stack_);

  // "Waiting": the title bar and the text.
  waiting_ = new QWidget(stack_);
  waiting_->setObjectName(QStringLiteral("cm-waiting"));
  auto* column = new QVBoxLayout(waiting_);
  column->setContentsMargins(0, 0, 0, 0);
  auto* title = new QWidget(waiting_);
  title->setFixedHeight(28);
  auto* titleRow = new QHBoxLayout(title);
  titleRow->setContentsMargins(4, 0, 4, 0);
  titleRow->setSpacing(4);
  titleRow->addWidget(common::loadIcon(20));
  titleRow->addStretch(1);
  auto* close = new QToolButton(title);
  close->setObjectName(QStringLiteral("cm-waiting-close"));
  close->setText(QStringLiteral("\u2715"));
  close->setAutoRaise(true);
  close->setFocusPolicy(Qt::NoFocus);
  auto& context = ctx_;
  // Goes through the hook instead of closing the window here, so this button shares the root
  // page's guard against closing twice.
  QObject::connect(close, &QToolButton::clicked, this,
                   [&context] { models::cmWindowHooks(context).callCloseWindow(); });
  titleRow->addWidget(close);
  column->addWidget(title);
  auto* text = new QLabel(common::translate(ctx_, QStringLiteral("Waiting")), waiting_);
  text->setObjectName(QStringLiteral("cm-waiting-text"));
  text->setAlignment(Qt::AlignCenter);
  column->addWidget(text, 1);
  stack_->addWidget(waiting_);

  DesktopTabOptions options;
  options.showMaximize = false;
  options.maxLabelWidth = kCmTabLabelWidth;
  options.selectedBorderColor = QColor::fromRgba(kAccentColor);
  options.onWindowCloseButton = [this] { return askCloseButton(this); };
  options.tabBuilder = [this](const QString& key, QWidget*, QWidget* label,
                              const TabThemeConf&) -> QWidget* {
    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(4);
    row->setToolTip(key);
    row->setToolTipDuration(-1);
    // The client's name as plain text on one line, at most the labels' width
    // with "…" (a name is the peer's to choose: markup, line breaks, any length).
    if (auto* name = qobject_cast<QLabel*>(label)) {
      name->setTextFormat(Qt::PlainText);
      name->setText(common::displayLine(name->text(), name->fontMetrics(), kCmTabLabelWidth));
      name->setMaximumWidth(kCmTabLabelWidth);
    }
    rowLayout->addWidget(label);
    // The key is the client's id in decimal. A key that is no number, or a client the model no
    // longer has, gives a tab without the unread badge.
    auto hubNow = hubOf(ctx_);
    bool ok = false;
    const int id = key.toInt(&ok);
    if (hubNow && ok) {
      if (auto client = hubNow->serverModel->clientById(id)) {
        rowLayout->addWidget(common::unreadMessageCountBuilder(&client->unreadChatMessageCount));
      }
    }
    return row;
  };
  options.pageViewBuilder = [this](QWidget* pageView) { return buildPageRow(pageView); };
  DesktopTab::RouteFactory makeRoute;
  if (windowManager_) {
    auto* wm = windowManager_;
    makeRoute = [this, wm](QWidget* anchor) {
      return routeFor(ctx_, DesktopTabType::cm, *wm, anchor);
    };
  }
  tab_ = new DesktopTab(ctx_, controller_, std::move(options), std::move(makeRoute), stack_);
  stack_->addWidget(tab_);

  // A server model change can add or remove clients, so it also chooses between waiting page and
  // tabs; a chat or tab change concerns the side page alone.
  if (hub) {
    QObject::connect(hub->serverModel.get(), &models::ServerModel::changed, this,
                     [this] { rebuild(); });
    QObject::connect(hub->chatModel.get(), &models::ChatModel::changed, this,
                     [this] { buildSidePage(); });
  }
  QObject::connect(&controller_.state, &ObservableNotifier::changed, this,
                   [this] { buildSidePage(); });
  QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this,
                   [this](Qt::ApplicationState state) {
                     if (state == Qt::ApplicationActive) onResumed();
                   });
  // On the application rather than this widget, because a child that takes a mouse event would
  // keep it from getting here.
  qApp->installEventFilter(this);
  // Without tracking, Qt sends a widget move events only while a button is held.
  setMouseTracking(true);
  rebuild();
  if (hub) bridge::spawn(hub->serverModel->updateClientState(), "update client state");
}

ConnectionManager::~ConnectionManager() {
  // Taken back before the tab view goes, so a selection change on the way out cannot call into a
  // half-destroyed object.
  qApp->removeEventFilter(this);
  controller_.onSelected = nullptr;
  // The tab view reads the controller while it goes.
  delete tab_;
  tab_ = nullptr;
}

bool ConnectionManager::showsWaiting() const { return stack_->currentWidget() == waiting_; }

void ConnectionManager::rebuild() {
  auto hub = hubOf(ctx_);
  const bool none = !hub || hub->serverModel->clients().empty();
  stack_->setCurrentWidget(none ? waiting_ : static_cast<QWidget*>(tab_));
  // Repeated on each model change, since widgets added after the last pass bring their own focus
  // policy.
  if (!allowRemoteCMModification(ctx_) && tab_) keepOutOfFocus(tab_->pageView());
  buildSidePage();
}

// sideHolder_ is an empty frame that stays while buildSidePage() swaps its content. When remote
// modification is off, both halves go behind a block with a flag of their own, the flags
// onResumed() checks again. The panels also lose keyboard focus; the side page keeps it, which a
// chat needs for typing.
QWidget* ConnectionManager::buildPageRow(QWidget* pageView) {
  const bool allowed = allowRemoteCMModification(ctx_);
  sideHolder_ = new QWidget;
  sideHolder_->setObjectName(QStringLiteral("cm-side-page"));
  auto* sideLayout = new QVBoxLayout(sideHolder_);
  sideLayout->setContentsMargins(0, 0, 0, 0);
  QWidget* side = sideHolder_;
  QWidget* panels = pageView;
  if (!allowed) {
    side = common::buildRemoteBlock(ctx_, sidePageBlocked, sideHolder_, true);
    keepOutOfFocus(pageView);
    panels = common::buildRemoteBlock(ctx_, panelBlocked, pageView, false);
  }
  auto* row = new PageRow(side, panels, nullptr);
  row->setObjectName(QStringLiteral("cm-page-row"));
  // The window's sheet paints the page ground, so it follows the theme.
  row->setProperty(kThemeRoleProperty, QStringLiteral("page"));
  row->setAttribute(Qt::WA_StyledBackground);
  return row;
}

void ConnectionManager::buildSidePage() {
  if (!sideHolder_) return;
  auto hub = hubOf(ctx_);
  const auto& state = controller_.state.value();
  std::shared_ptr<models::Client> client;
  // The selected tab's index is used in the client list, so tabs and clients must keep the same
  // order. While the two differ in length, an index past the end counts as no client.
  if (hub && state.selected >= 0 &&
      state.selected < static_cast<int>(hub->serverModel->clients().size())) {
    client = hub->serverModel->clients()[static_cast<std::size_t>(state.selected)];
  }
  if (!client) {
    delete side_;
    sideHolder_->hide();
    return;
  }
  sideHolder_->show();
  const bool log = client->type() == models::ClientType::file;
  // Runs on each model signal, so a page of the right kind is kept with its state, such as text
  // being typed. Moving between two chat clients reuses one page, while onSelected() switches the
  // chat model to the new conversation.
  if (side_ && log == sideIsLog_) return;
  delete side_;
  sideIsLog_ = log;
  if (log) {
    side_ = new FileTransferLogPage(ctx_, *hub->cmFileModel, sideHolder_);
  } else {
    side_ =
        new common::ChatPage(ctx_, *hub->chatModel, models::ChatPageType::desktopCM, sideHolder_);
  }
  sideHolder_->layout()->addWidget(side_);
}

void ConnectionManager::onSelected(const QString& key) {
  bool ok = false;
  const int id = key.toInt(&ok);
  auto hub = hubOf(ctx_);
  if (!ok || !hub) return;
  const auto client = hub->serverModel->clientById(id);
  if (!client) return;
  const models::MessageKey chatKey{client->peerId, client->id};
  hub->chatModel->changeCurrentKey(chatKey);
  if (client->unreadChatMessageCount() > 0) {
    const std::weak_ptr<models::Client> weak = client;
    // Put off to a later loop turn, outside the controller's callback. The client may be gone by
    // then, so the timer holds it weakly and looks the hub up again.
    unreadTimer_ = ctx_.clock().singleShot(0, this, [this, weak, chatKey] {
      const auto c = weak.lock();
      auto h = hubOf(ctx_);
      if (!c || !h) return;
      c->unreadChatMessageCount.set(0);
      bridge::spawn(h->chatModel->showChatPage(chatKey), "show chat page");
    });
  }
  if (windowManager_) {
    const QString name = windowHooks(ctx_).getWindowName();
    bridge::spawn(windowManager_->setTitle(client->peerId + QStringLiteral(" - ") + name),
                  "window title");
  }
  // Not tied to the client's type: the log page follows the file model's current table, not the
  // selected tab.
  hub->cmFileModel->updateCurrentClientId(id);
}

Task<bool> ConnectionManager::handleWindowCloseButton() {
  auto* tab = tab_;
  Task<bool> decided = closesOnCloseButton(ctx_, controller_.length(),
                                           [tab] { return tab->shell().closeConfirmDialog(); });
  // Gone meanwhile: the host still hears the decision.
  auto deciding = bridge::aliveOrReturn(this, std::move(decided), [](bool close) { return close; });
  const bool close = co_await std::move(deciding);
  if (close) models::cmWindowHooks(ctx_).callCloseWindow();
  co_return close;
}

void ConnectionManager::onResumed() {
  // With remote modification allowed buildPageRow() sets up no blocks, so there is nothing to
  // check again.
  if (allowRemoteCMModification(ctx_)) return;
  bridge::spawn(common::shouldBeBlocked(ctx_, panelBlocked, false), "should be blocked");
  bridge::spawn(common::shouldBeBlocked(ctx_, sidePageBlocked, false), "should be blocked");
}

bool ConnectionManager::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // The filter sees the events of the whole application; a press or move in another window must
    // not count.
    if (widget && widget->window() == window()) {
      if (auto hub = hubOf(ctx_); hub && hub->serverModel->cmHiddenTimerActive()) {
        hub->serverModel->cancelCmHiddenTimer();
        log(QStringLiteral("CM hidden timer has been canceled"));
      }
    }
  }
  // Watching must not swallow events: false lets them go on to their target.
  return false;
}

}  // namespace tellmora::desktop
