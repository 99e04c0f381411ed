#include "desktop/pages/view_camera_tab_page.h"

#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/connect.h"
#include "common/shared_objects.h"
#include "common/shared_state.h"
#include "common/widgets/toast.h"
#include "common/widgets/widget_look.h"
#include "common/window_frame.h"
#include "consts.h"
#include "desktop/pages/remote_tab_page.h"
#include "desktop/pages/session_window_body.h"
#include "desktop/widgets/desktop_tab.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/tab_strip.h"
#include "desktop/widgets/tabbar_widget.h"
#include "models/model.h"
#include "models/remote_window_state.h"
#include "models/state_model.h"
#include "platform/window_manager.h"
#include "utils/multi_window_manager.h"

#include "json/reader.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QRegion>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tellmora::desktop {

using bridge::Task;
using Answer = bridge::WindowCalls::Answer;

namespace {

constexpr QRgb kAccent = 0xFFF64908;

QString text(const std::string& s) { return QString::fromStdString(s); }

void logWarning(const QString& line) { qCWarning(bridge::lcBridge).noquote() << line; }

std::shared_ptr<models::FFI> cameraHubOf(QWidget* page) {
  auto* camera = dynamic_cast<ViewCameraPage*>(page);
  return camera ? camera->ffi() : nullptr;
}

Task<void> moveTabToNewWindow(bridge::WindowContext* ctx, QString line) {
  Task<MultiWindowCallResult> sent =
      quorvexWinManager(*ctx).call(WindowType::Main, QStringLiteral("move_tab_to_new_window"), std::move(line));
  co_await std::move(sent);
}

}  // namespace

std::optional<CameraLaunch> readCameraLaunch(const zel::json::Value& args, QString& error, QString* note) {
  error.clear();
  if (!args.is_object()) {
    error = QStringLiteral("not a JSON object");
    return std::nullopt;
  }
  zel::json::Value copy = args;
  auto& members = copy.as_object();
  // The camera window takes no switch of sides; a session id that is no UUID starts a fresh session.
  std::erase_if(members, [](const zel::json::Member& m) { return m.key == "switch_uuid"; });
  std::optional<QString> connToken;
  for (auto it = members.begin(); it != members.end();) {
    if (it->key == "session_id" && it->value.is_string() &&
        QUuid::fromString(text(it->value.as_string()).toLower()).isNull()) {
      if (note) *note = QStringLiteral("\"session_id\" is not a UUID: a new session");
      it = members.erase(it);
    } else if (it->key == "connToken") {
      if (it->value.is_string()) {
        connToken = text(it->value.as_string());
      } else if (!it->value.is_null()) {
        error = QStringLiteral("\"connToken\" is of another type");
        return std::nullopt;
      }
      it = members.erase(it);
    } else {
      ++it;
    }
  }
  const auto remote = readRemoteLaunch(copy, error);
  if (!remote) return std::nullopt;
  CameraLaunch launch;
  const auto& from = remote->page;
  launch.page = ViewCameraPageArgs{.id = from.id,
                                   .sessionId = from.sessionId,
                                   .tabWindowId = from.tabWindowId,
                                   .display = from.display,
                                   .displays = from.displays,
                                   .password = from.password,
                                   .isSharedPassword = from.isSharedPassword,
                                   .forceRelay = from.forceRelay,
                                   .connToken = connToken};
  launch.screenRect = remote->screenRect;
  return launch;
}

// ---- the calls ------------------------------------------------------------------

ViewCameraCalls::ViewCameraCalls(bridge::WindowContext& ctx, std::shared_ptr<DesktopTabController> controller,
                                 Hooks hooks, QObject* parent)
    : QObject(parent), ctx_(ctx), controller_(std::move(controller)), hooks_(std::move(hooks)) {}

ViewCameraPage* ViewCameraCalls::pageOf(const QString& key) const {
  return dynamic_cast<ViewCameraPage*>(controller_->widget(key));
}

void ViewCameraCalls::updateCounter() {
  if (sharedObjects(ctx_).isRegistered<Observable<int>>(QLatin1String(RemoteCountState::kTag))) {
    RemoteCountState::find(ctx_).set(controller_->length());
  }
}

Task<Answer> ViewCameraCalls::handle(QString method, QString argument, int fromWindowId) {
  const QPointer<ViewCameraCalls> self(this);
  qCInfo(bridge::lcBridge).noquote() << QStringLiteral("[View Camera Page] call %1 with args %2 from window %3")
                                            .arg(method, maskRemoteCallArgument(argument))
                                            .arg(fromWindowId);
  Answer answer;
  if (method == QLatin1String("new_view_camera")) {
    const auto parsed = zel::json::parse(argument.toStdString());
    QString error = QStringLiteral("not JSON");
    QString note;
    const auto launch = parsed ? readCameraLaunch(*parsed, error, &note) : std::nullopt;
    if (!note.isEmpty()) logWarning(QStringLiteral("[View Camera Page] new_view_camera: ") + note);
    if (!launch) {
      logWarning(QStringLiteral("[View Camera Page] new_view_camera: ") + error);
    } else if (hooks_.addTab) {
      hooks_.addTab(*launch);
    }
  } else {
    SessionTabCallHooks hooks{.hubOf = cameraHubOf,
                              .reload = hooks_.reload,
                              .toFront = hooks_.toFront,
                              .camera = true,
                              .logName = QStringLiteral("[View Camera Page]")};
    Task<SessionTabCallAnswer> shared =
        answerSessionTabCall(&ctx_, QPointer<QObject>(this), controller_, method, argument, std::move(hooks));
    SessionTabCallAnswer got = co_await std::move(shared);
    if (got.readOnly || !self) co_return std::move(got.answer);
    answer = std::move(got.answer);
  }
  updateCounter();
  co_return answer;
}

// ---- the tab page ----------------------------------------------------------------

ViewCameraTabPage::ViewCameraTabPage(bridge::WindowContext& ctx, const zel::json::Value& args, QWidget* parent)
    : QWidget(parent), ctx_(ctx), controller_(std::make_shared<DesktopTabController>(ctx, DesktopTabType::viewCamera)) {
  setObjectName(QStringLiteral("view-camera-tab-page"));
  sharedObjects(ctx_).registerObject<DesktopTabController>(QString(), controller_);
  RemoteCountState::init(ctx_);
  const QPointer<ViewCameraTabPage> self(this);
  calls_ = new ViewCameraCalls(ctx_, controller_,
                               ViewCameraCalls::Hooks{
                                   .addTab = [self](const CameraLaunch& launch) {
                                     if (self) self->newViewCamera(launch);
                                   },
                                   .reload = [self] {
                                     if (self) reloadCurrentWindow(self->ctx_);
                                   },
                                   .toFront = [self]() -> Task<void> {
                                     if (!self) return bridge::readyTask();
                                     return windowOnTop(self->ctx_, self->ctx_.windowId());
                                   }},
                               this);

  QString error;
  QString note;
  auto launch = readCameraLaunch(args, error, &note);
  if (!note.isEmpty()) logWarning(QStringLiteral("[View Camera Page] window arguments: ") + note);
  const auto screenRect = args.is_object() ? parseParamScreenRect(args) : std::nullopt;
  hasScreenRect_ = screenRect.has_value();
  if (screenRect) bridge::spawn(tryMoveToScreenAndSetFullscreen(ctx_, screenRect), "move to screen");
  if (!launch && args.is_object() && args.find("id")) {
    logWarning(QStringLiteral("[View Camera Page] bad window arguments: ") + error);
  }

  DesktopTabOptions options;
  options.onWindowCloseButton = [self]() -> Task<std::optional<bool>> {
    if (!self) return bridge::readyTask(std::optional<bool>(true));
    return self->handleWindowCloseButton();
  };
  options.tail = new AddButton(ctx_);
  options.selectedBorderColor = QColor::fromRgba(kAccent);
  options.labelGetter = [&context = ctx_](const QString& label) { return tablabelGetter(context, label); };
  options.tabBuilder = [self](const QString& key, QWidget* icon, QWidget* label, const TabThemeConf&) -> QWidget* {
    if (!self) return nullptr;
    return new SessionTabContent(self->ctx_, key, icon, label, cameraFingerprintText,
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
    addCameraTab(*launch);
  }
  controller_->onRemoved = [self](int, const QString& key) {
    if (self) self->onRemoveId(key);
  };
  windowActions(ctx_).closeConnection = [self](std::optional<QString> id) {
    if (self) self->controller_->closeBy(std::move(id));
  };

  platform::WindowManager* wm = windowActions(ctx_).windowManager;
  DesktopTab::RouteFactory makeRoute;
  if (ctx_.windowCalls() && ctx_.windowId()) {
    makeRoute = [this](QWidget* anchor) {
      return makeWindowControllerRoute(*ctx_.windowCalls(), *ctx_.windowId(), anchor);
    };
  } else if (wm) {
    makeRoute = [this, wm](QWidget* anchor) { return routeFor(ctx_, DesktopTabType::viewCamera, *wm, anchor); };
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* body = new SessionWindowBody(ctx_, QStringLiteral("view-camera-body"), this);
  layout->addWidget(body);
  tab_ = new DesktopTab(ctx_, *controller_, std::move(options), std::move(makeRoute), body);
  body->body()->addWidget(tab_);
  connect(&tab_->shell(), &DesktopTabShell::windowEvent, this, [this](bridge::WindowEvent event) {
    for (const auto& tab : controller_->state().tabs) {
      if (auto* page = dynamic_cast<ViewCameraPage*>(tab.page.get())) page->onWindowEvent(event);
    }
  });
}

ViewCameraTabPage::~ViewCameraTabPage() {
  if (auto* calls = ctx_.windowCalls(); calls && shown_) calls->setMethodHandler(nullptr);
  windowActions(ctx_).closeConnection = nullptr;
  // The view reads the controller while it goes; the pages go with the records.
  delete tab_;
  tab_ = nullptr;
  controller_->onRemoved = nullptr;
  controller_->onSelected = nullptr;
  controller_->clear();
  auto& shared = sharedObjects(ctx_);
  if (shared.find<DesktopTabController>(QString()) == controller_) shared.remove<DesktopTabController>(QString());
}

ViewCameraPage* ViewCameraTabPage::pageOf(const QString& key) const { return calls_->pageOf(key); }

void ViewCameraTabPage::addCameraTab(const CameraLaunch& launch) {
  const QString id = launch.page.id;
  common::ConnectionTypeState::init(ctx_, id);
  // A tab of that peer is only selected: no new page resets its states.
  if (const int existing = controller_->indexOf(id); existing >= 0) {
    controller_->jumpTo(existing, false);
    return;
  }
  auto toolbar = std::make_shared<ToolbarState>(ctx_);
  auto* page = new ViewCameraPage(ctx_, launch.page, std::move(toolbar), controller_.get());
  const QPointer<ViewCameraTabPage> self(this);
  controller_->add(TabInfo{.key = id,
                           .label = id,
                           .selectedIcon = sessionTabIcon(true),
                           .unselectedIcon = sessionTabIcon(false),
                           .closable = true,
                           .onTabCloseButton = [self, id] {
                             if (self) bridge::spawn(self->closeTabByKey(id, nullptr), "close camera tab");
                           },
                           .page = makeTabPage(page)});
  calls_->updateCounter();
}

void ViewCameraTabPage::newViewCamera(const CameraLaunch& launch) {
  const int tabsBefore = controller_->length();
  const QPointer<ViewCameraTabPage> self(this);
  windowSteps_.push_back(ctx_.clock().singleShot(0, this, [this, self, id = launch.page.id, tabsBefore,
                                                           display = launch.page.display, rect = launch.screenRect] {
    bridge::spawn(placeNewConnectionWindow(&ctx_, QPointer<QObject>(self.data()), id, tabsBefore, WindowType::ViewCamera, display, rect),
                  "new connection window");
  }));
  addCameraTab(launch);
}

void ViewCameraTabPage::onSelected(const QString& key) {
  if (auto* page = pageOf(key)) {
    const QUuid sessionId = page->ffi()->sessionId();
    try {
      bridge::spawn(ctx_.bind().setCurSessionId(sessionId), "set current session");
    } catch (...) {
      logWarning(QStringLiteral("set_cur_session_id failed: ") + bridge::describe_error(std::current_exception()));
    }
  }
  const QString title = getWindowNameWithId(ctx_, key, WindowType::ViewCamera);
  if (auto* calls = ctx_.windowCalls(); calls && ctx_.windowId()) {
    bridge::spawn(calls->setTitle(*ctx_.windowId(), title), "window title");
  } else if (QWidget* top = window(); top && top != this) {
    top->setWindowTitle(title);
  }
  if (common::UnreadChatCountState::isRegistered(ctx_, key)) common::UnreadChatCountState::find(ctx_, key).set(0);
}

void ViewCameraTabPage::onRemoveId(const QString& key) {
  if (controller_->length() == 0) bridge::spawn(loopCloseWindow(), "close camera window");
  common::ConnectionTypeState::remove(ctx_, key);
  calls_->updateCounter();
}

Task<void> ViewCameraTabPage::loopCloseWindow() {
  if (closing_) co_return;
  const QPointer<ViewCameraTabPage> self(this);
  closing_ = true;
  Task<void> loop = loopCloseEmptyWindow(&ctx_, QPointer<QObject>(this), controller_, kCloseRounds, kCloseRoundMs);
  co_await std::move(loop);
  if (self) closing_ = false;
}

Task<void> ViewCameraTabPage::closeTabByKey(QString key, std::function<void()> done) {
  const QPointer<ViewCameraTabPage> self(this);
  if (closeAuditCancelled) {
    Task<bool> asked = closeAuditCancelled(key);
    const bool cancelled = co_await std::move(asked);
    if (!self || cancelled) co_return;
  }
  controller_->closeBy(key);
  if (done) done();
}

Task<std::optional<bool>> ViewCameraTabPage::handleWindowCloseButton() {
  const QPointer<ViewCameraTabPage> self(this);
  WindowCloseQuestion question{closeAuditCancelled, closeConfirm};
  if (!question.confirm) {
    question.confirm = [self]() -> Task<bool> {
      if (!self) return bridge::readyTask(false);
      return self->tab_->shell().closeConfirmDialog();
    };
  }
  return askCloseSessionWindow(&ctx_, QPointer<QObject>(this), controller_, std::move(question));
}

std::vector<SessionTabMenuEntry> ViewCameraTabPage::tabMenuEntries(const QString& key, std::function<void()> close) {
  std::vector<SessionTabMenuEntry> entries;
  ViewCameraPage* page = pageOf(key);
  if (!page) return entries;
  const QUuid sessionId = page->ffi()->sessionId();
  const auto toolbar = page->toolbarStatePtr();
  const QPointer<ViewCameraTabPage> self(this);
  entries.push_back({toolbar->hide() ? QStringLiteral("Show Toolbar") : QStringLiteral("Hide Toolbar"),
                     [toolbar, sessionId, close] {
                       toolbar->switchHide(sessionId);
                       if (close) close();
                     }});
  if (controller_->length() > 1) {
    entries.push_back({QStringLiteral("Move tab to new window"), [self, key, sessionId, close] {
                         if (!self) return;
                         const QString line = QStringLiteral("%1,%2,%3,ViewCamera")
                                                  .arg(self->ctx_.windowId().value_or(0))
                                                  .arg(key, sessionId.toString(QUuid::WithoutBraces));
                         bridge::spawn(moveTabToNewWindow(&self->ctx_, line), "move tab to new window");
                         if (close) close();
                       }});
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
                       if (self) bridge::spawn(self->closeTabByKey(key, close), "close camera tab");
                     }});
  return entries;
}

void ViewCameraTabPage::showTabMenu(const QString& key, QPoint globalPos) {
  ViewCameraPage* page = pageOf(key);
  if (!page || !page->ffi()->ffiModel->peerInfo().infoReceived()) return;
  showSessionTabMenu(ctx_, this, tabMenuEntries(key, [&context = ctx_] { closeSessionTabMenu(context); }), globalPos);
}

void ViewCameraTabPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  shown_ = true;
  if (auto* calls = ctx_.windowCalls()) {
    const QPointer<ViewCameraCalls> dispatcher(calls_);
    calls->setMethodHandler([dispatcher](const QString& method, const QString& args, int from) -> Task<Answer> {
      if (!dispatcher) return bridge::readyTask(Answer());
      return dispatcher->handle(method, args, from);
    });
  }
  if (hasScreenRect_) return;
  restoreFrame_ = ctx_.clock().singleShot(0, this, [this] {
    bridge::spawn(restoreWindowPosition(ctx_, WindowType::ViewCamera, ctx_.windowId(), firstKey_, firstDisplay_),
                  "restore window position");
  });
}

}  // namespace tellmora::desktop
