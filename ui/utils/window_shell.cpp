#include "utils/window_shell.h"

#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/connect.h"
#include "common/log_masking.h"
#include "common/shell_log.h"
#include "common/window_frame.h"
#include "desktop/widgets/refresh_wrapper.h"
#include "json/reader.h"
#include "json/writer.h"
#include "models/state_model.h"
#include "platform/hosted_window_qt.h"
#include "platform/window_manager.h"
#include "utils/multi_window_manager.h"
#include "window_hooks.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <stdexcept>

namespace tellmora {

using bridge::Task;
using bridge::WindowCalls;
using bridge::WindowEvent;
using bridge::WindowOp;
using Answer = WindowCalls::Answer;

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }
QString text(const std::string& s) { return QString::fromStdString(s); }

zel::json::Value parseObject(const QString& argument, const char* what) {
  std::string error;
  auto value = zel::json::parse(utf8(argument), &error);
  if (!value || !value->is_object()) {
    throw std::runtime_error(std::string(what) + ": not a JSON object" + (error.empty() ? "" : ": " + error));
  }
  return std::move(*value);
}

const zel::json::Value& required(const zel::json::Value& map, const char* key, zel::json::Kind kind, const char* what) {
  const zel::json::Value* value = map.find(key);
  if (!value || value->kind() != kind) throw std::runtime_error(std::string(what) + ": \"" + key + "\" missing or of another type");
  return *value;
}

int requiredInt(const zel::json::Value& map, const char* key, const char* what) {
  const auto n = required(map, key, zel::json::Kind::Integer, what).integer_as<int>();
  if (!n) throw std::runtime_error(std::string(what) + ": \"" + key + "\" out of range");
  return *n;
}

bool requiredBool(const zel::json::Value& map, const char* key, const char* what) {
  return required(map, key, zel::json::Kind::Bool, what).as_bool();
}

// A key that may be missing or null, else of one type.
const zel::json::Value* nullable(const zel::json::Value& map, const char* key, zel::json::Kind kind, const char* what) {
  const zel::json::Value* value = map.find(key);
  if (!value || value->is_null()) return nullptr;
  if (value->kind() != kind) throw std::runtime_error(std::string(what) + ": \"" + key + "\" of another type");
  return value;
}

std::optional<QString> nullableText(const zel::json::Value& map, const char* key, const char* what) {
  const auto* value = nullable(map, key, zel::json::Kind::String, what);
  return value ? std::optional<QString>(text(value->as_string())) : std::nullopt;
}

std::optional<bool> nullableBool(const zel::json::Value& map, const char* key, const char* what) {
  const auto* value = nullable(map, key, zel::json::Kind::Bool, what);
  return value ? std::optional<bool>(value->as_bool()) : std::nullopt;
}

QString idMap(int windowId) {
  std::string out;
  zel::json::Writer writer(out);
  writer.begin_object();
  writer.key("id");
  writer.integer(windowId);
  writer.end_object();
  return text(out);
}

std::optional<WindowType> windowTypeNamed(const QString& name) {
  for (int index = 0; index <= windowTypeIndex(WindowType::Unknown); ++index) {
    const WindowType type = windowTypeFromIndex(index);
    if (windowTypeName(type) == name) return type;
  }
  return std::nullopt;
}

void handleMoveTabEvent(bridge::WindowContext& ctx, const QString& argument) {
  const QStringList parts = argument.split(u',');
  bool ok = false;
  const int windowId = parts.value(0).toInt(&ok);
  if (!ok) {
    qCWarning(lcShell).noquote() << QStringLiteral("Failed to parse window id '%1': not a number").arg(argument);
  }
  std::optional<WindowType> type;
  if (parts.size() < 4) {
    qCWarning(lcShell).noquote() << QStringLiteral("Failed to parse window type '%1': fewer than four parts").arg(argument);
  } else if (!(type = windowTypeNamed(parts[3]))) {
    qCWarning(lcShell).noquote() << QStringLiteral("Failed to parse window type '%1': unknown type %2").arg(argument, parts[3]);
  }
  if (!ok || !type) return;
  bridge::spawn(quorvexWinManager(ctx).moveTabToNewWindow(windowId, parts[1], parts[2], *type), "move tab to new window");
}

// What the session window's placeholder page keeps: the peers it was given.
class SessionShell : public QObject {
 public:
  explicit SessionShell(bridge::WindowContext& ctx) : ctx_(ctx) {}
  ~SessionShell() override {
    if (auto* calls = ctx_.windowCalls()) {
      calls->setEventListener({});
      calls->setHostedWindow(nullptr);
    }
  }
  QStringList peers;
  std::unique_ptr<platform::HostedWindowQt> hosted;

 private:
  bridge::WindowContext& ctx_;
};

Task<Answer> handleSessionWindowCall(bridge::WindowContext& ctx, QString method, QString argument) {
  auto& shell = ctx.slot<SessionShell>();
  const QPointer<SessionShell> alive(&shell);
  const int own = ctx.windowId().value_or(0);
  const WindowType type = ctx.windowType().value_or(WindowType::Unknown);
  if (method.startsWith(QLatin1String("new_"))) {
    const zel::json::Value args = parseObject(argument, method.toUtf8().constData());
    const auto id = nullableText(args, "id", "new session");
    if (!id) co_return Answer();
    const auto tabsBefore = static_cast<int>(shell.peers.size());
    if (!shell.peers.contains(*id)) shell.peers << *id;
    if (type == WindowType::RemoteDesktop || type == WindowType::ViewCamera) {
      models::stateGlobal(ctx).setFullscreen(false);
      const auto* display = args.find("display");
      std::optional<int> displayIndex;
      if (display && display->is_integer()) displayIndex = display->integer_as<int>();
      Task<void> placed = setNewConnectWindowFrame(ctx, own, *id, tabsBefore, type, displayIndex, parseParamScreenRect(args));
      co_await std::move(placed);
      if (!alive) co_return Answer();
    }
    Task<void> front = windowOnTop(ctx, own);
    co_await std::move(front);
    co_return Answer();
  }
  if (method == QLatin1String("active_session")) {
    if (!shell.peers.contains(argument)) co_return QStringLiteral("false");
    bridge::spawn(windowOnTop(ctx, own), "window on top");
    co_return QStringLiteral("true");
  }
  if (method == QLatin1String("active_display_session")) co_return QStringLiteral("false");
  if (method == QLatin1String("get_remote_list")) co_return shell.peers.join(u',');
  if (method == QLatin1String("rebuild")) {
    reloadCurrentWindow(ctx);
  } else if (method == QLatin1String("set_fullscreen")) {
    models::stateGlobal(ctx).setFullscreen(argument == QLatin1String("true"));
  } else if (method == QLatin1String("onDestroy")) {
    shell.peers.clear();
  }
  co_return Answer();
}

void installSessionWindow(bridge::WindowContext& ctx, QWidget& root, const zel::json::Value& sessionArgs) {
  auto* calls = ctx.windowCalls();
  if (!calls) return;
  auto& shell = ctx.slot<SessionShell>();
  if (const auto* id = sessionArgs.is_object() ? sessionArgs.find("id") : nullptr; id && id->is_string()) {
    shell.peers << text(id->as_string());
  }
  shell.hosted = std::make_unique<platform::HostedWindowQt>(&root);
  calls->setHostedWindow(shell.hosted.get());
  quorvexWinManager(ctx).setMethodHandler([&ctx](const QString& method, const QString& argument, int) {
    return handleSessionWindowCall(ctx, method, argument);
  });
  // Closed by its user: hidden, and the main window hears of it.
  calls->setEventListener([&ctx](WindowEvent event) {
    if (event != WindowEvent::close) return;
    auto& session = ctx.slot<SessionShell>();
    if (!session.hosted || !session.hosted->preventsClose()) return;
    const int own = ctx.windowId().value_or(0);
    if (auto* controller = ctx.windowCalls()) bridge::spawn(controller->apply(own, WindowOp::hide), "hide window");
    auto told = quorvexWinManager(ctx).call(WindowType::Main, QStringLiteral("hide"), idMap(own));
    (void)told;
  });
  models::stateGlobal(ctx).multiWindowSetFullscreen = [&ctx](int windowId, bool fullscreen) {
    if (auto* controller = ctx.windowCalls()) {
      bridge::spawn(controller->apply(windowId, fullscreen ? WindowOp::enterFullScreen : WindowOp::leaveFullScreen),
                    "full screen");
    }
  };
}

// Prevent-close off, then the window goes (the process ends right after).
Task<void> closeMainWindowOf(platform::WindowManager* windowManager) {
  Task<void> allowed = windowManager->setPreventClose(false);
  co_await std::move(allowed);
  Task<void> hidden = windowManager->hide();
  co_await std::move(hidden);
}

void installMainWindow(bridge::WindowContext& ctx, platform::WindowManager& windowManager) {
  auto& manager = quorvexWinManager(ctx);
  manager.closeMainWindow = [wm = &windowManager] { return closeMainWindowOf(wm); };
  manager.addActiveWindowListener([&manager] { return manager.onActiveWindowChanged(); });
  manager.setMethodHandler([&ctx](const QString& method, const QString& argument, int from) {
    return handleMainWindowCall(ctx, method, argument, from);
  });
  listenUniLinks(ctx, true);
}

}  // namespace

Task<Answer> handleMainWindowCall(bridge::WindowContext& ctx, QString method, QString argument, int fromWindowId) {
  if (method != QLatin1String("bump_mouse")) {
    qCInfo(lcShell).noquote() << QStringLiteral("[Main] call %1 with args %2 from window %3")
                                     .arg(method, maskSecrets(argument))
                                     .arg(fromWindowId);
  }
  auto& manager = quorvexWinManager(ctx);
  if (method == QLatin1String("show") || method == QLatin1String("hide")) {
    const int windowId = requiredInt(parseObject(argument, "show/hide"), "id", "show/hide");
    Task<void> changed =
        method == QLatin1String("show") ? manager.registerActiveWindow(windowId) : manager.unregisterActiveWindow(windowId);
    co_await std::move(changed);
    co_return Answer();
  }
  if (method == QLatin1String("connect")) {
    const zel::json::Value request = parseObject(argument, "connect");
    const auto id = text(required(request, "id", zel::json::Kind::String, "connect").as_string());
    const bool isFileTransfer = requiredBool(request, "isFileTransfer", "connect");
    const bool isViewCamera = requiredBool(request, "isViewCamera", "connect");
    const bool isTerminal = requiredBool(request, "isTerminal", "connect");
    const bool isTcpTunneling = requiredBool(request, "isTcpTunneling", "connect");
    const bool isRDP = requiredBool(request, "isRDP", "connect");
    auto password = nullableText(request, "password", "connect");
    const auto isSharedPassword = nullableBool(request, "isSharedPassword", "connect");
    const auto forceRelay = nullableBool(request, "forceRelay", "connect");
    auto connToken = nullableText(request, "connToken", "connect");
    Task<void> opened = connectMainDesktop(ctx, id, forceRelay, isFileTransfer, isRDP, isTcpTunneling, isTerminal,
                                           isViewCamera, std::move(password), isSharedPassword, std::move(connToken));
    co_await std::move(opened);
    co_return Answer();
  }
  if (method == QLatin1String("bump_mouse")) {
    const zel::json::Value delta = parseObject(argument, "bump_mouse");
    Task<bool> bumped = ctx.hostChannel().bumpMouse(requiredInt(delta, "dx", "bump_mouse"), requiredInt(delta, "dy", "bump_mouse"));
    const bool moved = co_await std::move(bumped);
    co_return moved ? QStringLiteral("true") : QStringLiteral("false");
  }
  if (method == QLatin1String("remote_window_coords")) {
    bool ok = false;
    const int windowId = argument.toInt(&ok);
    if (!ok) co_return Answer();
    const QPointer<QuorvexMultiWindowManager> alive(&manager);
    Task<QStringList> collected = manager.getOtherRemoteWindowCoords(windowId);
    const QStringList texts = co_await std::move(collected);
    if (!alive) co_return Answer();
    std::string out;
    zel::json::Writer writer(out);
    writer.begin_array();
    for (const QString& item : texts) writer.string(utf8(item));
    writer.end_array();
    co_return text(out);
  }
  if (method == QLatin1String("open_monitor_session")) {
    const zel::json::Value request = parseObject(argument, "open_monitor_session");
    const int windowId = requiredInt(request, "window_id", "open_monitor_session");
    const auto peerId = text(required(request, "peer_id", zel::json::Kind::String, "open_monitor_session").as_string());
    const int display = requiredInt(request, "display", "open_monitor_session");
    const int displayCount = requiredInt(request, "display_count", "open_monitor_session");
    const int typeIndex = requiredInt(request, "window_type", "open_monitor_session");
    Task<void> opened =
        manager.openMonitorSession(windowId, peerId, display, displayCount, parseParamScreenRect(request), typeIndex);
    co_await std::move(opened);
    co_return Answer();
  }
  if (method == QLatin1String("move_tab_to_new_window")) {
    handleMoveTabEvent(ctx, argument);
  } else if (method == QLatin1String("main_window_on_top")) {
    bridge::spawn(windowOnTop(ctx), "window on top");
  } else if (method == QLatin1String("rebuild")) {
    reloadCurrentWindow(ctx);
  }
  co_return Answer();
}

void installWindowShell(bridge::WindowContext& ctx, platform::WindowManager& windowManager, RefreshWrapper& root,
                        const zel::json::Value& sessionArgs) {
  auto& actions = windowActions(ctx);
  actions.windowManager = &windowManager;
  actions.rebuild = [wrapper = QPointer<RefreshWrapper>(&root)] {
    if (wrapper) wrapper->rebuild();
  };

  auto& hooks = windowHooks(ctx);
  hooks.restoreWindowPosition = [&ctx](WindowType type, std::optional<int> windowId, std::optional<QString> peerId,
                                       std::optional<int> display) {
    return restoreWindowPosition(ctx, type, windowId, std::move(peerId), display);
  };
  hooks.getWindowName = [&ctx] { return getWindowName(ctx); };
  hooks.disableWindowMovable = [&ctx](std::optional<int> windowId) { return disableWindowMovable(ctx, windowId); };
  hooks.initUniLinks = [&ctx] { return initUniLinks(ctx); };
  hooks.handleUriLink = [&ctx](const QStringList& args) { return handleUriLink(ctx, args); };
  hooks.listenUniLinks = [&ctx](bool handleByUi) { listenUniLinks(ctx, handleByUi); };
  hooks.windowOnTop = [&ctx](std::optional<int> windowId) { return windowOnTop(ctx, windowId); };
  hooks.reloadAllWindows = [&ctx] { return reloadAllWindows(ctx); };
  hooks.registerActiveWindow = [&ctx](int windowId) { return quorvexWinManager(ctx).registerActiveWindow(windowId); };

  const bool session = ctx.windowId().has_value();
  if (session && ctx.windowCalls()) {
    hooks.setPreventCloseOf = [&ctx](int windowId, bool prevent) {
      return ctx.windowCalls()->apply(windowId, prevent ? WindowOp::preventClose : WindowOp::allowClose);
    };
    hooks.showWindowOf = [&ctx](int windowId) { return ctx.windowCalls()->apply(windowId, WindowOp::show); };
    installSessionWindow(ctx, root, sessionArgs);
  } else if (ctx.desktopType() == bridge::DesktopType::main) {
    installMainWindow(ctx, windowManager);
  }
}

}  // namespace tellmora
