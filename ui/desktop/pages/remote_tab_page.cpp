#include "desktop/pages/remote_tab_page.h"

#include "desktop/pages/session_tab_parts.h"

#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/connect.h"
#include "common/log_masking.h"
#include "common/option_rules.h"
#include "common/shared_objects.h"
#include "common/shared_state.h"
#include "common/theme.h"
#include "common/translate.h"
#include "common/widgets/banners.h"
#include "common/widgets/toast.h"
#include "common/window_frame.h"
#include "consts.h"
#include "desktop/widgets/desktop_tab.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "desktop/widgets/popup_menu.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/tab_strip.h"
#include "models/cursor_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/remote_window_state.h"
#include "models/state_model.h"
#include "platform/window_manager.h"
#include "utils/multi_window_manager.h"

#include "json/reader.h"
#include "json/writer.h"

#include <QHBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace tellmora::desktop {

using bridge::Task;
using Answer = bridge::WindowCalls::Answer;

namespace {

constexpr QRgb kAccent = 0xFFF64908;

QString text(const std::string& s) { return QString::fromStdString(s); }

// A key that is absent or null, else of one kind; a wrong kind is an error.
const zel::json::Value* member(const zel::json::Value& map, const char* key, zel::json::Kind kind, QString& error) {
  const auto* value = map.find(key);
  if (!value || value->is_null()) return nullptr;
  if (value->kind() != kind) {
    error = QStringLiteral("\"%1\" is of another type").arg(QLatin1String(key));
    return nullptr;
  }
  return value;
}

void maskMembers(zel::json::Value& value) {
  if (value.is_object()) {
    for (auto& m : value.as_object()) {
      if (m.key == "password" || m.key == "switch_uuid" || m.key == "connToken") {
        m.value = zel::json::Value::string("***");
      } else {
        maskMembers(m.value);
      }
    }
  } else if (value.is_array()) {
    for (auto& item : value.as_array()) maskMembers(item);
  }
}

std::shared_ptr<models::FFI> remoteHubOf(QWidget* page) {
  auto* remote = dynamic_cast<RemotePage*>(page);
  return remote ? remote->ffi() : nullptr;
}

template <typename Call>
auto coreOr(Call call, decltype(call()) fallback, const char* what) {
  try {
    return call();
  } catch (...) {
    qCWarning(bridge::lcBridge).noquote() << QString::fromUtf8(what) + QStringLiteral(" failed: ") +
                                                 bridge::describe_error(std::current_exception());
    return fallback;
  }
}

}  // namespace

// ---- helpers -----------------------------------------------------------------

Observable<int>& RemoteCountState::init(bridge::WindowContext& window) {
  auto& shared = sharedObjects(window);
  auto found = shared.find<Observable<int>>(QLatin1String(kTag));
  if (!found) {
    found = std::make_shared<Observable<int>>(1);
    shared.registerObject<Observable<int>>(QLatin1String(kTag), found);
  }
  found->set(1);
  return *found;
}

Observable<int>& RemoteCountState::find(bridge::WindowContext& window) {
  const auto found = sharedObjects(window).find<Observable<int>>(QLatin1String(kTag));
  if (!found) throw common::SharedStateMissing(QLatin1String(kTag));
  return *found;
}

std::optional<RemoteLaunch> readRemoteLaunch(const zel::json::Value& args, QString& error) {
  using zel::json::Kind;
  error.clear();
  if (!args.is_object()) {
    error = QStringLiteral("not a JSON object");
    return std::nullopt;
  }
  RemoteLaunch launch;
  auto& page = launch.page;
  const auto* id = member(args, "id", Kind::String, error);
  if (!error.isEmpty()) return std::nullopt;
  if (!id) {
    error = QStringLiteral("no \"id\"");
    return std::nullopt;
  }
  page.id = text(id->as_string());
  if (const auto* v = member(args, "password", Kind::String, error)) page.password = text(v->as_string());
  if (const auto* v = member(args, "forceRelay", Kind::Bool, error)) page.forceRelay = v->as_bool();
  if (const auto* v = member(args, "switch_uuid", Kind::String, error)) page.switchUuid = text(v->as_string());
  if (const auto* v = member(args, "isSharedPassword", Kind::Bool, error)) page.isSharedPassword = v->as_bool();
  if (const auto* v = member(args, "session_id", Kind::String, error)) {
    const QUuid uuid = QUuid::fromString(text(v->as_string()).toLower());
    if (uuid.isNull()) {
      error = QStringLiteral("\"session_id\" is not a UUID");
      return std::nullopt;
    }
    page.sessionId = uuid;
  }
  if (const auto* v = member(args, "tab_window_id", Kind::Integer, error)) page.tabWindowId = v->integer_as<int>();
  if (const auto* v = member(args, "display", Kind::Integer, error)) page.display = v->integer_as<int>();
  if (const auto* v = member(args, "displays", Kind::Array, error)) {
    QList<qint32> displays;
    for (const auto& item : v->as_array()) {
      const auto n = item.is_integer() ? item.integer_as<qint32>() : std::nullopt;
      if (!n) {
        error = QStringLiteral("\"displays\" holds a non-integer");
        return std::nullopt;
      }
      displays << *n;
    }
    page.displays = displays;
  }
  if (!error.isEmpty()) return std::nullopt;
  launch.screenRect = parseParamScreenRect(args);
  return launch;
}

QString maskRemoteCallArgument(const QString& argument) {
  auto value = zel::json::parse(argument.toStdString());
  if (!value || !(value->is_object() || value->is_array())) return maskSecrets(argument);
  maskMembers(*value);
  std::string out;
  zel::json::Writer writer(out);
  writer.value(*value);
  return text(out);
}

QString fingerprintDisplayText(const QString& fingerprint) {
  if (fingerprint.isEmpty()) return QStringLiteral("N/A");
  if (fingerprint.size() <= 40) return fingerprint;
  if (fingerprint.at(39) == QLatin1Char(' ')) return fingerprint.left(39) + QLatin1Char('\n') + fingerprint.mid(40);
  return fingerprint.left(39) + QLatin1Char('\n') + fingerprint.mid(39);
}

QString connectionText(bridge::WindowContext& window, bool secure, bool direct, const QString& streamType) {
  QString key;
  if (secure && direct) {
    key = QStringLiteral("Direct and encrypted connection");
  } else if (secure) {
    key = QStringLiteral("Relayed and encrypted connection");
  } else if (direct) {
    key = QStringLiteral("Direct and unencrypted connection");
  } else {
    key = QStringLiteral("Relayed and unencrypted connection");
  }
  QString result = common::translate(window, key);
  if (!streamType.isEmpty()) {
    const QString type = streamType == QLatin1String("Relay") ? QStringLiteral("TCP") : streamType;
    result += QStringLiteral(" (") + type + QLatin1Char(')');
  }
  return result;
}

// The hint that the relative mouse mode holds the pointer: shown while the
// selected tab's session is in that mode.
class RelativeMouseHint : public QWidget {
 public:
  RelativeMouseHint(bridge::WindowContext& ctx, DesktopTabController& controller) : ctx_(ctx), controller_(&controller) {
    setObjectName(QStringLiteral("relative-mouse-hint"));
    // The badge, then 8 before the next item; both go while hidden.
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 8, 0);
    auto* badge = new QFrame(this);
    badge->setObjectName(QStringLiteral("relative-mouse-badge"));
    outer->addWidget(badge);
    badge->setStyleSheet(QStringLiteral("QFrame#relative-mouse-badge { background: rgba(255,165,0,51);"
                                 " border: 1px solid rgba(255,165,0,128); border-radius: 4px; }"
                                 " QLabel { color: #FF8C00; font-size: 11px; background: transparent; border: none; }"));
    auto* row = new QHBoxLayout(badge);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(4);
    auto* mouse = new QLabel(badge);
    mouse->setPixmap(mousePicture());
    row->addWidget(mouse);
    auto* tip = new QLabel(common::translate(ctx, QStringLiteral("rel-mouse-exit-{Cmd+G}-tip")), badge);
    tip->setObjectName(QStringLiteral("relative-mouse-hint-text"));
    row->addWidget(tip);
    connect(&controller.state, &ObservableNotifier::changed, this, [this] { follow(); });
    connect(&models::stateGlobal(ctx).relativeMouseModes, &ObservableNotifier::changed, this, [this] { follow(); });
    follow();
  }

 private:
  // A small mouse in the hint's orange, 14 high.
  static QPixmap mousePicture() {
    QPixmap pixmap(28, 28);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xFF, 0x8C, 0x00), 1.4));
    p.drawRoundedRect(QRectF(3.5, 1.5, 7, 11), 3.5, 3.5);
    p.drawLine(QPointF(7, 1.5), QPointF(7, 5.5));
    return pixmap;
  }

  void follow() {
    bool on = false;
    if (controller_) {
      if (const auto* tab = controller_->state().selectedTab()) {
        if (dynamic_cast<RemotePage*>(tab->page.get())) on = models::stateGlobal(ctx_).relativeMouseModes().value(tab->key, false);
      }
    }
    setVisible(on);
  }

  bridge::WindowContext& ctx_;
  QPointer<DesktopTabController> controller_;
};

// ---- the tab page ----------------------------------------------------------------

ConnectionTabPage::ConnectionTabPage(bridge::WindowContext& ctx, const zel::json::Value& args, QWidget* parent)
    : QWidget(parent), ctx_(ctx), controller_(std::make_shared<DesktopTabController>(ctx, DesktopTabType::remoteScreen)) {
  setObjectName(QStringLiteral("remote-tab-page"));
  sharedObjects(ctx_).registerObject<DesktopTabController>(QString(), controller_);
  RemoteCountState::init(ctx_);

  QString error;
  auto launch = readRemoteLaunch(args, error);
  const auto screenRect = args.is_object() ? parseParamScreenRect(args) : std::nullopt;
  hasScreenRect_ = screenRect.has_value();
  if (screenRect) bridge::spawn(tryMoveToScreenAndSetFullscreen(ctx_, screenRect), "move to screen");
  if (!launch && args.is_object() && args.find("id")) {
    qCWarning(bridge::lcBridge).noquote() << QStringLiteral("[Remote Page] bad window arguments: ") + error;
  }

  const QPointer<ConnectionTabPage> self(this);
  DesktopTabOptions options;
  options.onWindowCloseButton = [self]() -> Task<std::optional<bool>> {
    if (!self) return bridge::readyTask(std::optional<bool>(true));
    return self->handleWindowCloseButton();
  };
  auto* tail = new QWidget;
  auto* tailRow = new QHBoxLayout(tail);
  tailRow->setContentsMargins(0, 0, 0, 0);
  tailRow->setSpacing(0);
  tailRow->addWidget(new RelativeMouseHint(ctx_, *controller_));
  tailRow->addWidget(new AddButton(ctx_));
  options.tail = tail;
  options.selectedBorderColor = QColor::fromRgba(kAccent);
  options.labelGetter = [&context = ctx_](const QString& label) { return tablabelGetter(context, label); };
  options.tabBuilder = [self](const QString& key, QWidget* icon, QWidget* label, const TabThemeConf&) -> QWidget* {
    if (!self) return nullptr;
    return new SessionTabContent(self->ctx_, key, icon, label, fingerprintDisplayText,
                                 [self](const QString& tabKey, QPoint at) {
                                   if (self) self->showTabMenu(tabKey, at);
                                 });
  };

  if (launch) {
    firstKey_ = launch->page.id;
    firstDisplay_ = launch->page.display;
    controller_->onSelected = [self](const QString& key) {
      if (self) self->onSelected(key);
    };
    addRemoteTab(*launch);
  }
  controller_->onRemoved = [self](int, const QString& key) {
    if (self) self->onRemoveId(key);
  };

  platform::WindowManager* wm = windowActions(ctx_).windowManager;
  DesktopTab::RouteFactory makeRoute;
  if (ctx_.windowCalls() && ctx_.windowId()) {
    makeRoute = [this](QWidget* anchor) {
      return makeWindowControllerRoute(*ctx_.windowCalls(), *ctx_.windowId(), anchor);
    };
  } else if (wm) {
    makeRoute = [this, wm](QWidget* anchor) { return routeFor(ctx_, DesktopTabType::remoteScreen, *wm, anchor); };
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  tab_ = new DesktopTab(ctx_, *controller_, std::move(options), std::move(makeRoute), this);
  layout->addWidget(tab_);
  connect(&tab_->shell(), &DesktopTabShell::windowEvent, this, [this](bridge::WindowEvent event) {
    for (const auto& tab : controller_->state().tabs) {
      if (auto* page = dynamic_cast<RemotePage*>(tab.page.get())) page->onWindowEvent(event);
    }
  });
}

ConnectionTabPage::~ConnectionTabPage() {
  if (auto* calls = ctx_.windowCalls(); calls && shown_) calls->setMethodHandler(nullptr);
  // The view reads the controller while it goes; the pages go with the records.
  delete tab_;
  tab_ = nullptr;
  controller_->onRemoved = nullptr;
  controller_->onSelected = nullptr;
  controller_->clear();
  auto& shared = sharedObjects(ctx_);
  if (shared.find<DesktopTabController>(QString()) == controller_) shared.remove<DesktopTabController>(QString());
}

RemotePage* ConnectionTabPage::pageOf(const QString& key) const {
  return dynamic_cast<RemotePage*>(controller_->widget(key));
}

void ConnectionTabPage::addRemoteTab(const RemoteLaunch& launch) {
  const QString id = launch.page.id;
  common::ConnectionTypeState::init(ctx_, id);
  auto toolbar = std::make_shared<ToolbarState>(ctx_);
  auto* page = new RemotePage(ctx_, launch.page, std::move(toolbar), controller_.get());
  const QPointer<ConnectionTabPage> self(this);
  controller_->add(TabInfo{.key = id,
                           .label = id,
                           .selectedIcon = sessionTabIcon(true),
                           .unselectedIcon = sessionTabIcon(false),
                           .closable = true,
                           .onTabCloseButton = [self, id] {
                             if (self) bridge::spawn(self->closeTabByButton(id), "close remote tab");
                           },
                           .page = makeTabPage(page)});
  updateCounter();
}

void ConnectionTabPage::onSelected(const QString& key) {
  if (auto* page = pageOf(key)) {
    const QUuid sessionId = page->ffi()->sessionId();
    coreOr([&] {
      bridge::spawn(ctx_.bind().setCurSessionId(sessionId), "set current session");
      return true;
    }, false, "set_cur_session_id");
  }
  const QString title = getWindowNameWithId(ctx_, key, WindowType::RemoteDesktop);
  if (auto* calls = ctx_.windowCalls(); calls && ctx_.windowId()) {
    bridge::spawn(calls->setTitle(*ctx_.windowId(), title), "window title");
  } else if (QWidget* top = window(); top && top != this) {
    top->setWindowTitle(title);
  }
  if (common::UnreadChatCountState::isRegistered(ctx_, key)) common::UnreadChatCountState::find(ctx_, key).set(0);
}

void ConnectionTabPage::updateCounter() {
  if (sharedObjects(ctx_).isRegistered<Observable<int>>(QLatin1String(RemoteCountState::kTag))) {
    RemoteCountState::find(ctx_).set(controller_->length());
  }
}

void ConnectionTabPage::onRemoveId(const QString& key) {
  if (controller_->length() == 0) bridge::spawn(loopCloseWindow(), "close remote window");
  common::ConnectionTypeState::remove(ctx_, key);
  auto& state = models::stateGlobal(ctx_);
  if (state.relativeMouseModes().contains(key)) {
    auto modes = state.relativeMouseModes();
    modes.remove(key);
    state.relativeMouseModes.set(modes);
  }
  updateCounter();
}

Task<void> ConnectionTabPage::loopCloseWindow() {
  if (closing_) co_return;
  const QPointer<ConnectionTabPage> self(this);
  closing_ = true;
  Task<void> loop = loopCloseEmptyWindow(&ctx_, QPointer<QObject>(this), controller_, kCloseRounds, kCloseRoundMs);
  co_await std::move(loop);
  if (self) closing_ = false;
}

Task<void> ConnectionTabPage::closeTabByButton(QString key) {
  const QPointer<ConnectionTabPage> self(this);
  if (closeAuditCancelled) {
    Task<bool> asked = closeAuditCancelled(key);
    const bool cancelled = co_await std::move(asked);
    if (!self || cancelled) co_return;
  }
  controller_->closeBy(key);
}

Task<std::optional<bool>> ConnectionTabPage::handleWindowCloseButton() {
  const QPointer<ConnectionTabPage> self(this);
  WindowCloseQuestion question{closeAuditCancelled, closeConfirm};
  if (!question.confirm) {
    question.confirm = [self]() -> Task<bool> {
      if (!self) return bridge::readyTask(false);
      return self->tab_->shell().closeConfirmDialog();
    };
  }
  return askCloseSessionWindow(&ctx_, QPointer<QObject>(this), controller_, std::move(question));
}

std::vector<RemoteTabMenuEntry> ConnectionTabPage::tabMenuEntries(const QString& key, std::function<void()> close) {
  std::vector<RemoteTabMenuEntry> entries;
  RemotePage* page = pageOf(key);
  if (!page) return entries;
  const auto hub = page->ffi();
  const QUuid sessionId = hub->sessionId();
  const auto toolbar = page->toolbarStatePtr();
  const QPointer<ConnectionTabPage> self(this);
  auto& model = *hub->ffiModel;
  const auto& info = model.peerInfo();
  const auto granted = [&](const char* name) { return model.permissions().value(QLatin1String(name), true); };

  entries.push_back({toolbar->hide() ? QStringLiteral("Show Toolbar") : QStringLiteral("Hide Toolbar"),
                     [toolbar, sessionId, close] {
                       toolbar->switchHide(sessionId);
                       if (close) close();
                     }});
  if (controller_->length() > 1) {
    entries.push_back({QStringLiteral("Move tab to new window"), [self, key, sessionId, close] {
                         if (!self) return;
                         const QString argument = QStringLiteral("%1,%2,%3,RemoteDesktop")
                                                      .arg(self->ctx_.windowId().value_or(0))
                                                      .arg(key, sessionId.toString(QUuid::WithoutBraces));
                         auto sent = [](QPointer<ConnectionTabPage> tabs, QString line, std::function<void()> done) -> Task<void> {
                           auto answer = quorvexWinManager(tabs->ctx_).call(WindowType::Main,
                                                                            QStringLiteral("move_tab_to_new_window"), line);
                           co_await std::move(answer);
                           if (tabs && done) done();
                         };
                         bridge::spawn(sent(self, argument, close), "move tab to new window");
                       }});
  }
  const bool knownPlatform = info.platform == QLatin1String("Linux") || info.platform == QLatin1String("Windows") ||
                             info.platform == QLatin1String("Mac OS");
  if (granted("restart") && knownPlatform) {
    entries.push_back({QStringLiteral("Restart remote device"), [hub, key, close] {
                         // The session dialogs show the question.
                         models::recordPending(models::HubRef(hub.get()), QStringLiteral("showRestartRemoteDevice"), {key});
                         if (close) close();
                       }});
  }
  if (granted("keyboard") && !model.viewOnly()) {
    entries.push_back({QStringLiteral("Insert Lock"), [this, sessionId, close] {
                         coreOr([&] {
                           bridge::spawn(ctx_.bind().sessionLockScreen(sessionId), "lock screen");
                           return true;
                         }, false, "session_lock_screen");
                         if (close) close();
                       }});
    if (info.platform == QLatin1String("Linux") || info.sasEnabled) {
      entries.push_back({QStringLiteral("Insert Ctrl + Alt + Del"), [this, sessionId, close] {
                           coreOr([&] {
                             bridge::spawn(ctx_.bind().sessionCtrlAltDel(sessionId), "ctrl alt del");
                             return true;
                           }, false, "session_ctrl_alt_del");
                           if (close) close();
                         }});
    }
  }
  entries.push_back({QString(), nullptr});
  entries.push_back({QStringLiteral("Copy Fingerprint"), [this, key, close] {
                       const QString fingerprint = common::FingerprintState::isRegistered(ctx_, key)
                                                       ? common::FingerprintState::find(ctx_, key)()
                                                       : QString();
                       common::onCopyFingerprint(ctx_, fingerprint);
                       if (close) close();
                     }});
  entries.push_back({QStringLiteral("Close"), [self, key, close] {
                       if (!self) return;
                       auto closing = [](QPointer<ConnectionTabPage> tabs, QString k, std::function<void()> done) -> Task<void> {
                         if (tabs->closeAuditCancelled) {
                           Task<bool> asked = tabs->closeAuditCancelled(k);
                           const bool cancelled = co_await std::move(asked);
                           if (!tabs || cancelled) co_return;
                         }
                         tabs->controller_->closeBy(k);
                         if (done) done();
                       };
                       bridge::spawn(closing(self, key, close), "close tab");
                     }});
  return entries;
}

void ConnectionTabPage::showTabMenu(const QString& key, QPoint globalPos) {
  RemotePage* page = pageOf(key);
  if (!page || !page->ffi()->ffiModel->peerInfo().infoReceived()) return;
  showSessionTabMenu(ctx_, this, tabMenuEntries(key, [&context = ctx_] { closeSessionTabMenu(context); }), globalPos);
}

Task<Answer> ConnectionTabPage::handleWindowCall(QString method, QString argument, int fromWindowId) {
  const QPointer<ConnectionTabPage> self(this);
  qCInfo(bridge::lcBridge).noquote() << QStringLiteral("[Remote Page] call %1 with args %2 from window %3")
                                            .arg(method, maskRemoteCallArgument(argument))
                                            .arg(fromWindowId);
  Answer answer;
  if (method == QLatin1String("new_remote_desktop")) {
    const auto parsed = zel::json::parse(argument.toStdString());
    QString error = QStringLiteral("not JSON");
    const auto launch = parsed ? readRemoteLaunch(*parsed, error) : std::nullopt;
    if (!launch) {
      qCWarning(bridge::lcBridge).noquote() << QStringLiteral("[Remote Page] new_remote_desktop: ") + error;
      co_return std::nullopt;
    }
    const int tabsBefore = controller_->length();
    const QString id = launch->page.id;
    windowSteps_.push_back(ctx_.clock().singleShot(0, this, [this, id, tabsBefore, display = launch->page.display,
                                                             rect = launch->screenRect] {
      bridge::spawn(placeNewConnectionWindow(&ctx_, QPointer<QObject>(this), id, tabsBefore,
                                             WindowType::RemoteDesktop, display, rect),
                    "new connection window");
    }));
    // A tab of that peer is only selected: no new page resets its states.
    const int existing = controller_->indexOf(id);
    if (existing >= 0) {
      controller_->jumpTo(existing, false);
    } else {
      addRemoteTab(*launch);
    }
  } else {
    SessionTabCallHooks hooks{.hubOf = remoteHubOf,
                              .reload = [self] {
                                if (self) reloadCurrentWindow(self->ctx_);
                              },
                              .toFront = [self]() -> Task<void> {
                                if (!self) return bridge::readyTask();
                                return windowOnTop(self->ctx_, self->ctx_.windowId());
                              },
                              .logName = QStringLiteral("[Remote Page]")};
    Task<SessionTabCallAnswer> shared =
        answerSessionTabCall(&ctx_, QPointer<QObject>(this), controller_, method, argument, std::move(hooks));
    SessionTabCallAnswer got = co_await std::move(shared);
    if (got.readOnly || !self) co_return std::move(got.answer);
    answer = std::move(got.answer);
  }
  updateCounter();
  co_return answer;
}

void ConnectionTabPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  shown_ = true;
  if (auto* calls = ctx_.windowCalls()) {
    const QPointer<ConnectionTabPage> self(this);
    calls->setMethodHandler([self](const QString& method, const QString& args, int from) -> Task<Answer> {
      if (!self) return bridge::readyTask(Answer());
      return self->handleWindowCall(method, args, from);
    });
  }
  if (hasScreenRect_) return;
  restoreFrame_ = ctx_.clock().singleShot(0, this, [this] {
    bridge::spawn(restoreWindowPosition(ctx_, WindowType::RemoteDesktop, ctx_.windowId(), firstKey_, firstDisplay_),
                  "restore window position");
  });
}

}  // namespace tellmora::desktop
