#include "desktop/pages/terminal_tab_page.h"

#include "bridge/bridge_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/event_map.h"
#include "common/connect.h"
#include "common/log_masking.h"
#include "common/shared_objects.h"
#include "common/translate.h"
#include "common/window_frame.h"
#include "consts.h"
#include "desktop/pages/terminal_connection_manager.h"
#include "desktop/pages/terminal_tab_rules.h"
#include "models/model.h"
#include "models/terminal_model.h"
#include "window_hooks.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace tellmora::desktop {

using bridge::Task;

namespace {

constexpr QRgb kSelectedTabMark = 0xFFF64908;
constexpr int kTabWidth = 150;
constexpr int kBarHeight = 32;
constexpr int kCloseSize = 16;

std::optional<QString> textOf(const zel::json::Value& args, const char* key) {
  const auto* v = args.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return QString::fromStdString(v->as_string());
}
std::optional<bool> flagOf(const zel::json::Value& args, const char* key) {
  const auto* v = args.find(key);
  if (!v || !v->is_bool()) return std::nullopt;
  return v->as_bool();
}
std::optional<int> intOf(const zel::json::Value& args, const char* key) {
  const auto* v = args.find(key);
  if (!v || !v->is_integer()) return std::nullopt;
  return v->integer_as<int>();
}

}  // namespace

// The painted tab bar: labels, a close mark per tab, the selected tab's mark
// in the window's accent, and the add button at its tail.
class TerminalTabBar : public QWidget {
 public:
  TerminalTabBar(bridge::WindowContext& ctx, TerminalTabPage& page) : QWidget(&page), ctx_(ctx), page_(page) {
    setObjectName(QStringLiteral("terminal-tab-bar"));
    setFixedHeight(kBarHeight);
    setMouseTracking(true);
  }
  QRect tabRect(int index) const { return {index * kTabWidth, 0, kTabWidth, kBarHeight}; }
  QRect closeRect(int index) const {
    const QRect tab = tabRect(index);
    return {tab.right() - kCloseSize - 8, (kBarHeight - kCloseSize) / 2, kCloseSize, kCloseSize};
  }
  QRect addRect() const {
    return {static_cast<int>(page_.tabs().size()) * kTabWidth + 4, (kBarHeight - 24) / 2, 24, 24};
  }

 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::ToolTip) {
      auto* help = static_cast<QHelpEvent*>(e);
      setToolTip(addRect().contains(help->pos()) ? common::translate(ctx_, QStringLiteral("New tab")) : QString());
    }
    return QWidget::event(e);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0x2B, 0x2B, 0x2B));
    p.setRenderHint(QPainter::Antialiasing);
    const auto& tabs = page_.tabs();
    for (int i = 0; i < static_cast<int>(tabs.size()); ++i) {
      const QRect r = tabRect(i);
      const bool selected = i == page_.selectedIndex();
      if (selected) p.fillRect(r, QColor(0x1E, 0x1E, 0x1E));
      // A terminal icon: filled when selected, outlined otherwise.
      const QRect icon(r.left() + 8, (kBarHeight - 12) / 2, 14, 12);
      p.setPen(QPen(selected ? QColor::fromRgba(kSelectedTabMark) : QColor(0xAA, 0xAA, 0xAA), 1.5));
      if (selected) p.setBrush(QColor::fromRgba(kSelectedTabMark));
      else p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(icon, 2, 2);
      p.setPen(selected ? Qt::white : QColor(0xBB, 0xBB, 0xBB));
      p.drawText(QRect(icon.right() + 6, 0, r.width() - 60, kBarHeight), Qt::AlignVCenter | Qt::AlignLeft,
                 tabs[static_cast<size_t>(i)].label);
      const QRect c = closeRect(i);
      p.setPen(QPen(QColor(0x99, 0x99, 0x99), 1.2));
      p.drawLine(c.topLeft() + QPoint(4, 4), c.bottomRight() - QPoint(4, 4));
      p.drawLine(c.topRight() + QPoint(-4, 4), c.bottomLeft() + QPoint(4, -4));
      if (selected) p.fillRect(QRect(r.left(), r.bottom() - 2, r.width(), 3), QColor::fromRgba(kSelectedTabMark));
      p.setPen(QColor(0x44, 0x44, 0x44));
      p.drawLine(r.topRight(), r.bottomRight());
    }
    const QRect add = addRect();
    p.setPen(QPen(QColor(0xBB, 0xBB, 0xBB), 1.5));
    p.drawLine(add.center() - QPoint(6, 0), add.center() + QPoint(6, 0));
    p.drawLine(add.center() - QPoint(0, 6), add.center() + QPoint(0, 6));
  }
  void mousePressEvent(QMouseEvent* e) override {
    const QPoint at = e->position().toPoint();
    if (addRect().contains(at) && e->button() == Qt::LeftButton) {
      page_.addNewTerminalForCurrentPeer();
      return;
    }
    const int index = at.x() / kTabWidth;
    if (index < 0 || index >= static_cast<int>(page_.tabs().size())) return;
    const QString key = page_.tabs()[static_cast<size_t>(index)].key;
    if (e->button() == Qt::RightButton) {
      if (QMenu* menu = page_.tabMenu(key)) menu->popup(e->globalPosition().toPoint());
      return;
    }
    if (closeRect(index).contains(at)) {
      bridge::spawn(page_.closeTabByButton(key), "close terminal tab");
      return;
    }
    page_.select(index);
  }

 private:
  bridge::WindowContext& ctx_;
  TerminalTabPage& page_;
};

TerminalTabPage::TerminalTabPage(bridge::WindowContext& ctx, const zel::json::Value& args, QWidget* parent)
    : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("terminal-tab-page"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  bar_ = new TerminalTabBar(ctx_, *this);
  stack_ = new QStackedWidget(this);
  layout->addWidget(bar_);
  layout->addWidget(stack_, 1);
  if (const auto peer = textOf(args, "id")) {
    const auto choice = takeTerminalId(nextTerminalId_, intOf(args, "terminalId"));
    nextTerminalId_ = choice.next;
    addTab(TerminalPageArgs{*peer, choice.id, textOf(args, "password"), flagOf(args, "isSharedPassword"),
                            flagOf(args, "forceRelay"), textOf(args, "connToken")});
  }
}

TerminalTabPage::~TerminalTabPage() {
  qApp->removeEventFilter(this);
  if (auto* calls = ctx_.windowCalls(); calls && shown_) calls->setMethodHandler(nullptr);
}

std::optional<QString> TerminalTabPage::selectedKey() const {
  if (selected_ < 0 || selected_ >= static_cast<int>(tabs_.size())) return std::nullopt;
  return tabs_[static_cast<size_t>(selected_)].key;
}

TerminalPage* TerminalTabPage::pageOf(const QString& key) const {
  for (const auto& tab : tabs_) {
    if (tab.key == key) return tab.page;
  }
  return nullptr;
}

void TerminalTabPage::addTab(const TerminalPageArgs& args) {
  const QString key = terminalTabKey(args.id, args.terminalId);
  for (int i = 0; i < static_cast<int>(tabs_.size()); ++i) {
    if (tabs_[static_cast<size_t>(i)].key == key) {
      select(i);
      return;
    }
  }
  QString alias;
  try {
    alias = ctx_.bind().mainGetPeerOptionSync(args.id, QStringLiteral("alias"));
  } catch (...) {
  }
  const QPointer<TerminalTabPage> self(this);
  auto* page = new TerminalPage(
      ctx_, args, [self](const QString& peerId) { if (self) self->onSelected(peerId); },
      [self, key] { if (self) self->closeByKey(key); }, stack_);
  stack_->addWidget(page);
  tabs_.push_back(Tab{key, terminalTabLabel(alias, args.id, args.terminalId), page});
  select(static_cast<int>(tabs_.size()) - 1);
}

void TerminalTabPage::addNewTerminal(const QString& peerId, std::optional<int> terminalId) {
  const Tab* found = nullptr;
  for (const auto& tab : tabs_) {
    if (tab.key.startsWith(peerId + QLatin1Char('_'))) {
      found = &tab;
      break;
    }
  }
  if (!found || !found->page) return;
  const auto choice = takeTerminalId(nextTerminalId_, terminalId);
  nextTerminalId_ = choice.next;
  TerminalPageArgs args = found->page->args();
  args.terminalId = choice.id;
  addTab(args);
}

void TerminalTabPage::addNewTerminalForCurrentPeer(std::optional<int> terminalId) {
  const auto key = selectedKey();
  if (!key) return;
  if (const auto peer = peerOfTabKey(*key)) addNewTerminal(*peer, terminalId);
}

Task<void> TerminalTabPage::restoreSessions(QString argumentsJson) {
  const QPointer<TerminalTabPage> self(this);
  const RestoreOrder order = restoreOrder(argumentsJson);
  if (order.error) {
    qCWarning(bridge::lcBridge).noquote() << QStringLiteral("Error parsing JSON arguments in _restoreSessions: ") + *order.error;
    co_return;
  }
  auto& clock = ctx_.clock();
  for (size_t i = 0; i < order.ids.size(); ++i) {
    if (i > 0) {
      auto wait = clock.delay(300);
      co_await std::move(wait);
      if (!self) co_return;
    }
    addNewTerminalForCurrentPeer(order.ids[i]);
  }
}

void TerminalTabPage::select(int index) {
  if (index < 0 || index >= static_cast<int>(tabs_.size())) return;
  selected_ = index;
  stack_->setCurrentWidget(tabs_[static_cast<size_t>(index)].page);
  onSelected(tabs_[static_cast<size_t>(index)].key);
  bar_->update();
}

void TerminalTabPage::onSelected(const QString& keyOrPeer) {
  if (QWidget* top = window(); top && top != this) top->setWindowTitle(getWindowNameWithId(ctx_, keyOrPeer));
}

void TerminalTabPage::closeByKey(const QString& key) {
  for (size_t i = 0; i < tabs_.size(); ++i) {
    if (tabs_[i].key != key) continue;
    TerminalPage* page = tabs_[i].page;
    tabs_.erase(tabs_.begin() + static_cast<std::ptrdiff_t>(i));
    stack_->removeWidget(page);
    delete page;
    if (tabs_.empty()) {
      selected_ = -1;
    } else {
      select(std::min(static_cast<int>(i), static_cast<int>(tabs_.size()) - 1));
    }
    bar_->update();
    onRemoved();
    return;
  }
}

void TerminalTabPage::removeAll() {
  while (!tabs_.empty()) closeByKey(tabs_.back().key);
}

void TerminalTabPage::onRemoved() {
  if (!tabs_.empty()) return;
  auto* calls = ctx_.windowCalls();
  const auto windowId = ctx_.windowId();
  if (calls && windowId) {
    bridge::spawn(calls->close(*windowId), "close terminal window");
  } else if (QWidget* top = window(); top && top != this) {
    top->close();
  }
}

Task<void> TerminalTabPage::closeTabByButton(QString key) {
  const QPointer<TerminalTabPage> self(this);
  if (closeAuditCancelled) {
    auto asked = closeAuditCancelled(key);
    const bool cancelled = co_await std::move(asked);
    if (!self || cancelled) co_return;
  }
  const auto peer = peerOfTabKey(key);
  const auto terminalId = terminalIdOfTabKey(key);
  if (peer && terminalId) {
    if (auto hub = TerminalConnectionManager::getExistingConnection(ctx_, *peer)) {
      const auto found = hub->terminalModels().find(*terminalId);
      if (found != hub->terminalModels().end()) {
        auto model = found->second;
        auto closing = model->closeTerminal();
        co_await std::move(closing);
        if (!self) co_return;
      }
    }
  }
  closeByKey(key);
}

bool TerminalTabPage::handleKey(int key, Qt::KeyboardModifiers modifiers) {
  const auto action = terminalShortcut(key, modifiers, static_cast<int>(tabs_.size()), selected_);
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

Task<bridge::WindowCalls::Answer> TerminalTabPage::handleWindowCall(QString method, QString argumentsJson, int fromWindowId) {
  const QPointer<TerminalTabPage> self(this);
  qCInfo(bridge::lcBridge).noquote() << QStringLiteral("[Remote Terminal] call %1 with args %2 from window %3")
                                            .arg(method, maskSecrets(argumentsJson))
                                            .arg(fromWindowId);
  if (method == QLatin1String("new_terminal")) {
    auto onTop = windowHooks(ctx_).windowOnTop(ctx_.windowId());
    co_await std::move(onTop);
    if (!self) co_return std::nullopt;
    const auto parsed = bridge::EventMap::parse(argumentsJson);
    if (!parsed) co_return std::nullopt;
    const auto& args = parsed->json();
    const auto peer = textOf(args, "id");
    if (!peer) co_return std::nullopt;
    const auto choice = takeTerminalId(nextTerminalId_, intOf(args, "terminalId"));
    nextTerminalId_ = choice.next;
    addTab(TerminalPageArgs{*peer, choice.id, textOf(args, "password"), flagOf(args, "isSharedPassword"),
                            flagOf(args, "forceRelay"), textOf(args, "connToken")});
  } else if (method == QLatin1String("restore_terminal_sessions")) {
    bridge::spawn(restoreSessions(argumentsJson), "restore terminal sessions");
  } else if (method == QLatin1String("onDestroy")) {
    removeAll();
  } else if (method == QLatin1String("rebuild")) {
    reloadCurrentWindow(ctx_);
  } else if (method == QLatin1String("active_session")) {
    // A text argument comes as it is; a JSON text of one is accepted too.
    QString peer = argumentsJson;
    if (peer.startsWith(QLatin1Char('"')) && peer.endsWith(QLatin1Char('"')) && peer.size() >= 2) peer = peer.mid(1, peer.size() - 2);
    if (!tabs_.empty() && isActiveSession(selectedKey(), peer)) {
      auto onTop = windowHooks(ctx_).windowOnTop(ctx_.windowId());
      co_await std::move(onTop);
      co_return QStringLiteral("true");
    }
    co_return QStringLiteral("false");
  }
  co_return std::nullopt;
}

QMenu* TerminalTabPage::tabMenu(const QString& key) {
  const auto peer = peerOfTabKey(key);
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("terminal-tab-menu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  if (!peer) return menu;
  const QPointer<TerminalTabPage> self(this);
  const QString peerId = *peer;
  QAction* newTab = menu->addAction(common::translate(ctx_, QStringLiteral("New tab")));
  connect(newTab, &QAction::triggered, this, [this, peerId, menu] {
    addNewTerminal(peerId);
    menu->close();
    QWidget* popup = nullptr;
    while ((popup = QApplication::activePopupWidget())) popup->close();
  });
  menu->addSeparator();
  // A check box in the menu: clicking it leaves the menu open.
  auto* keep = new QCheckBox(common::translate(ctx_, QStringLiteral("Keep terminal sessions on disconnect")), menu);
  keep->setObjectName(QStringLiteral("terminal-persistent"));
  const auto read = [this, peerId]() {
    const auto h = sharedObjects(ctx_).find<models::FFI>(TerminalConnectionManager::tag(peerId));
    if (!h) return false;
    try {
      return h->bind().sessionGetToggleOptionSync(h->sessionId(), QStringLiteral("terminal-persistent"));
    } catch (...) {
      return false;
    }
  };
  keep->setChecked(read());
  const QPointer<QCheckBox> box(keep);
  connect(keep, &QCheckBox::clicked, this, [this, peerId, box, read] {
    const auto h = sharedObjects(ctx_).find<models::FFI>(TerminalConnectionManager::tag(peerId));
    if (!h) return;
    auto toggled = h->bind().sessionToggleOption(h->sessionId(), QStringLiteral("terminal-persistent"));
    auto holder = std::make_shared<Task<void>>(std::move(toggled));
    holder->onReady([holder, box, read] {
      try {
        holder->result();
      } catch (...) {
      }
      if (box) box->setChecked(read());
      *holder = Task<void>();
    });
  });
  auto* action = new QWidgetAction(menu);
  action->setDefaultWidget(keep);
  menu->addAction(action);
  return menu;
}

void TerminalTabPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  shown_ = true;
  qApp->installEventFilter(this);
  if (auto* calls = ctx_.windowCalls()) {
    const QPointer<TerminalTabPage> self(this);
    calls->setMethodHandler([self](const QString& method, const QString& args, int from) -> Task<bridge::WindowCalls::Answer> {
      if (!self) return bridge::readyTask(bridge::WindowCalls::Answer());
      return self->handleWindowCall(method, args, from);
    });
  }
  restoreFrame_ = ctx_.clock().singleShot(0, this, [this] {
    const int windowId = ctx_.windowId().value_or(0);
    bridge::spawn(windowHooks(ctx_).restoreWindowPosition(WindowType::Terminal, windowId, std::nullopt, std::nullopt),
                  "restore window position");
  });
}

bool TerminalTabPage::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && (widget == this || isAncestorOf(widget))) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (handleKey(key->key(), key->modifiers())) return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tellmora::desktop
