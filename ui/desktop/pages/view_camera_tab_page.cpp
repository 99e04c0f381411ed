#include "desktop/pages/view_camera_tab_page.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/connect.h"
#include "common/shared_objects.h"
#include "common/shared_state.h"
#include "common/window_frame.h"
#include "consts.h"
#include "desktop/pages/remote_tab_page.h"
#include "desktop/pages/session_window_body.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/tab_strip.h"
#include "models/model.h"
#include "models/remote_window_state.h"
#include "models/state_model.h"
#include "utils/multi_window_manager.h"

#include "json/reader.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace tellmora::desktop {

using bridge::Task;
using Answer = bridge::WindowCalls::Answer;

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

void logWarning(const QString& line) { qCWarning(bridge::lcBridge).noquote() << line; }

std::shared_ptr<models::FFI> cameraHubOf(QWidget* page) {
  auto* camera = dynamic_cast<ViewCameraPage*>(page);
  return camera ? camera->ffi() : nullptr;
}

}  // namespace

std::optional<CameraLaunch> readCameraLaunch(const zel::json::Value& args, QString& error,
                                             QString* note) {
  error.clear();
  if (!args.is_object()) {
    error = QStringLiteral("not a JSON object");
    return std::nullopt;
  }
  zel::json::Value copy = args;
  auto& members = copy.as_object();
  // The camera window takes no switch of sides; a session id that is no UUID starts a fresh
  // session.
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

ViewCameraCalls::ViewCameraCalls(bridge::WindowContext& ctx,
                                 std::shared_ptr<DesktopTabController> controller, Hooks hooks,
                                 QObject* parent)
    : QObject(parent), ctx_(ctx), controller_(std::move(controller)), hooks_(std::move(hooks)) {}

ViewCameraPage* ViewCameraCalls::pageOf(const QString& key) const {
  return dynamic_cast<ViewCameraPage*>(controller_->widget(key));
}

void ViewCameraCalls::updateCounter() { RemoteCountState::follow(ctx_, controller_->length()); }

Task<Answer> ViewCameraCalls::handle(QString method, QString argument, int fromWindowId) {
  SessionWindowCallHooks hooks{
      .shared = {.hubOf = cameraHubOf,
                 .reload = hooks_.reload,
                 .toFront = hooks_.toFront,
                 .camera = true,
                 .logName = QStringLiteral("[View Camera Page]")},
      .newTabMethod = QStringLiteral("new_view_camera"),
      .newTab = bridge::whileAlive(this, [this](const QString& line) {
        const auto parsed = zel::json::parse(line.toStdString());
        QString error = QStringLiteral("not JSON");
        QString note;
        const auto launch = parsed ? readCameraLaunch(*parsed, error, &note) : std::nullopt;
        if (!note.isEmpty())
          logWarning(QStringLiteral("[View Camera Page] new_view_camera: ") + note);
        if (!launch) {
          logWarning(QStringLiteral("[View Camera Page] new_view_camera: ") + error);
        } else if (hooks_.addTab) {
          hooks_.addTab(*launch);
        }
      })};
  return answerSessionWindowCall(&ctx_, QPointer<QObject>(this), controller_, std::move(method),
                                 std::move(argument), fromWindowId, std::move(hooks));
}

// ---- the tab page ----------------------------------------------------------------

ViewCameraTabPage::ViewCameraTabPage(bridge::WindowContext& ctx, const zel::json::Value& args,
                                     QWidget* parent)
    : SessionTabsPage(ctx, Kind{DesktopTabType::viewCamera, WindowType::ViewCamera, "ViewCamera"},
                      cameraHubOf, parent) {
  setObjectName(QStringLiteral("view-camera-tab-page"));
  calls_ = new ViewCameraCalls(
      ctx_, controller_,
      ViewCameraCalls::Hooks{
          .addTab = bridge::whileAlive(
              this, [this](const CameraLaunch& launch) { newViewCamera(launch); }),
          .reload = bridge::whileAlive(this, [this] { reloadCurrentWindow(ctx_); }),
          .toFront = bridge::whileAlive(
              this, [this]() -> Task<void> { return windowOnTop(ctx_, ctx_.windowId()); },
              [] { return bridge::readyTask(); })},
      this);

  QString error;
  QString note;
  auto launch = readCameraLaunch(args, error, &note);
  if (!note.isEmpty()) logWarning(QStringLiteral("[View Camera Page] window arguments: ") + note);
  takeScreenRect(args);
  if (!launch && args.is_object() && args.find("id")) {
    logWarning(QStringLiteral("[View Camera Page] bad window arguments: ") + error);
  }

  // The camera window takes no keyboard grab and shows no relative-mouse hint.
  DesktopTabOptions options = tabOptions(new AddButton(ctx_), cameraFingerprintText);

  if (launch) {
    startWith(launch->page.id, launch->page.display);
    addCameraTab(*launch);
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* body = new SessionWindowBody(ctx_, QStringLiteral("view-camera-body"), this);
  layout->addWidget(body);
  buildTabView(std::move(options), body, body->body(),
               [](QWidget* page, bridge::WindowEvent event) {
                 if (auto* camera = dynamic_cast<ViewCameraPage*>(page))
                   camera->onWindowEvent(event);
               });
}

ViewCameraTabPage::~ViewCameraTabPage() { endTabs(); }

ViewCameraPage* ViewCameraTabPage::pageOf(const QString& key) const { return calls_->pageOf(key); }

void ViewCameraTabPage::addCameraTab(const CameraLaunch& launch) {
  const QString id = launch.page.id;
  if (selectExisting(id)) return;
  common::ConnectionTypeState::init(ctx_, id);
  auto toolbar = std::make_shared<ToolbarState>(ctx_);
  addSessionTab(id, new ViewCameraPage(ctx_, launch.page, std::move(toolbar), controller_.get()));
}

void ViewCameraTabPage::newViewCamera(const CameraLaunch& launch) {
  placeForNewConnection(launch.page.id, controller_->length(), launch.page.display,
                        launch.screenRect);
  addCameraTab(launch);
}

std::vector<SessionTabMenuEntry> ViewCameraTabPage::tabMenuEntries(const QString& key,
                                                                   std::function<void()> close) {
  std::vector<SessionTabMenuEntry> entries;
  ViewCameraPage* page = pageOf(key);
  if (!page) return entries;
  const QUuid sessionId = page->ffi()->sessionId();
  entries.push_back(toolbarEntry(page->toolbarStatePtr(), sessionId, close));
  if (auto move = moveTabEntry(key, sessionId, close)) entries.push_back(std::move(*move));
  entries.push_back({QString(), nullptr});
  entries.push_back(fingerprintEntry(key, close));
  entries.push_back(closeEntry(key, close));
  return entries;
}

Task<Answer> ViewCameraTabPage::answerWindowCall(QString method, QString argument,
                                                 int fromWindowId) {
  return calls_->handle(std::move(method), std::move(argument), fromWindowId);
}

}  // namespace tellmora::desktop
