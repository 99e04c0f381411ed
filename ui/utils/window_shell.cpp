/*
 * Connects a window's actions and hooks to their implementations, then adds what its kind of
 * window needs. A session window with a window controller gets a hosted window, a handler for
 * calls from other windows and a close listener; a main window gets its close actions, the
 * active-window listener and the link subscription. The session handlers share one SessionShell,
 * kept in a slot of the context, and look it up there on each call. Work that has to wait runs as
 * coroutines, spawned where the callback cannot await them.
 */
#include "utils/window_shell.h"

#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/connect.h"
#include "common/window_frame.h"
#include "desktop/widgets/refresh_wrapper.h"
#include "json/writer.h"
#include "models/session_dialogs.h"
#include "models/state_model.h"
#include "platform/hosted_window_qt.h"
#include "platform/window_manager.h"
#include "plugin/plugin_hooks.h"
#include "utils/call_args.h"
#include "utils/multi_window_manager.h"
#include "window_hooks.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace tellmora {

using bridge::Task;
using bridge::WindowCalls;
using bridge::WindowEvent;
using bridge::WindowOp;
using Answer = WindowCalls::Answer;

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// Argument of the "hide" call: a JSON object whose "id" is the window's number.
QString idMap(int windowId) {
  std::string out;
  zel::json::Writer writer(out);
  writer.begin_object();
  writer.key("id");
  writer.integer(windowId);
  writer.end_object();
  return text(out);
}

// What the session window's placeholder page keeps: the peers it was given.
class SessionShell : public QObject {
 public:
  explicit SessionShell(bridge::WindowContext& ctx) : ctx_(ctx) {}
  // The controller was given a raw pointer to `hosted` and a listener that uses this slot. Both
  // are taken back here, before the members are destroyed, so neither can be reached afterwards.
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

// The strings come by value because the coroutine may outlive the references its caller was
// handed.
Task<Answer> handleSessionWindowCall(bridge::WindowContext& ctx, QString method, QString argument) {
  auto& shell = ctx.slot<SessionShell>();
  // The slot can go while the frame is being placed; the pointer is then null and the handler
  // returns without touching the context again.
  const QPointer<SessionShell> alive(&shell);
  const int own = ctx.windowId().value_or(0);
  const WindowType type = ctx.windowType().value_or(WindowType::Unknown);
  if (method.startsWith(QLatin1String("new_"))) {
    const zel::json::Value args = call_args::parseObject(argument, method.toUtf8().constData());
    const auto id = call_args::nullableText(args, "id", "new session");
    if (!id) co_return Answer();
    // Counted before the id is added. With two peers listed, a new id passes 2 and the list grows
    // to three; a listed id also passes 2 and the list stays, yet the window is still placed and
    // raised.
    const auto tabsBefore = static_cast<int>(shell.peers.size());
    if (!shell.peers.contains(*id)) shell.peers << *id;
    if (type == WindowType::RemoteDesktop || type == WindowType::ViewCamera) {
      models::stateGlobal(ctx).setFullscreen(false);
      const auto* display = args.find("display");
      std::optional<int> displayIndex;
      if (display && display->is_integer()) displayIndex = display->integer_as<int>();
      Task<void> placed = setNewConnectWindowFrame(ctx, own, *id, tabsBefore, type, displayIndex,
                                                   parseParamScreenRect(args));
      co_await std::move(placed);
      if (!alive) co_return Answer();
    }
    Task<void> front = windowOnTop(ctx, own);
    co_await std::move(front);
    co_return Answer();
  }
  if (method == QLatin1String("active_session")) {
    if (!shell.peers.contains(argument)) co_return QStringLiteral("false");
    // Spawned rather than awaited, so "true" says that the peer is listed here, not that the
    // window has already come to the front.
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

void installSessionWindow(bridge::WindowContext& ctx, QWidget& root,
                          const zel::json::Value& sessionArgs) {
  auto* calls = ctx.windowCalls();
  if (!calls) return;
  auto& shell = ctx.slot<SessionShell>();
  // Without a text "id" in the arguments the window starts with no peers, and the list fills
  // through "new_" calls.
  if (const auto* id = sessionArgs.is_object() ? sessionArgs.find("id") : nullptr;
      id && id->is_string()) {
    shell.peers << text(id->as_string());
  }
  shell.hosted = std::make_unique<platform::HostedWindowQt>(&root);
  calls->setHostedWindow(shell.hosted.get());
  quorvexWinManager(ctx).setMethodHandler(
      [&ctx](const QString& method, const QString& argument, int) {
        return handleSessionWindowCall(ctx, method, argument);
      });
  // Closed by its user: hidden, and the main window hears of it.
  calls->setEventListener([&ctx](WindowEvent event) {
    if (event != WindowEvent::close) return;
    auto& session = ctx.slot<SessionShell>();
    // Only a close that was prevented becomes a hide. Once closing is allowed, as
    // closeSessionWindow asks first, the event passes without a word to the main window.
    if (!session.hosted || !session.hosted->preventsClose()) return;
    const int own = ctx.windowId().value_or(0);
    if (auto* controller = ctx.windowCalls())
      bridge::spawn(controller->apply(own, WindowOp::hide), "hide window");
    auto told = quorvexWinManager(ctx).call(WindowType::Main, QStringLiteral("hide"), idMap(own));
    (void)told;
  });
  models::stateGlobal(ctx).multiWindowSetFullscreen = [&ctx](int windowId, bool fullscreen) {
    if (auto* controller = ctx.windowCalls()) {
      bridge::spawn(controller->apply(windowId, fullscreen ? WindowOp::enterFullScreen
                                                           : WindowOp::leaveFullScreen),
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

// Closed on request (a link "close"): allowed to close, then closed by the
// host, which ends this window's context last.
Task<void> closeSessionWindow(bridge::WindowContext* ctx) {
  // Used without a null check: installWindowShell sets the action that spawns this only when the
  // window has a controller.
  auto* calls = ctx->windowCalls();
  const int own = ctx->windowId().value_or(0);
  Task<void> allowed = calls->apply(own, WindowOp::allowClose);
  co_await std::move(allowed);
  // The context may be gone once this completes, so nothing after it may use ctx.
  Task<void> closed = calls->close(own);
  co_await std::move(closed);
}

// The main window closed on request ends the application.
Task<void> closeMainOnRequest(bridge::WindowContext* ctx, platform::WindowManager* windowManager) {
  Task<void> closed = closeMainWindowOf(windowManager);
  co_await std::move(closed);
  Task<void> ended = ctx->hostChannel().terminate();
  co_await std::move(ended);
}

void installMainWindow(bridge::WindowContext& ctx, platform::WindowManager& windowManager) {
  models::sessionDialogs(ctx).closeThisWindow = [&ctx, wm = &windowManager] {
    bridge::spawn(closeMainOnRequest(&ctx, wm), "close main window");
  };
  auto& manager = quorvexWinManager(ctx);
  // Unlike closeThisWindow above, this one lets the window go without asking the host to
  // terminate.
  manager.closeMainWindow = [wm = &windowManager] { return closeMainWindowOf(wm); };
  manager.addActiveWindowListener([&manager] { return manager.onActiveWindowChanged(); });
  listenUniLinks(ctx, true);
}

}  // namespace

void installWindowShell(bridge::WindowContext& ctx, platform::WindowManager& windowManager,
                        RefreshWrapper& root, const zel::json::Value& sessionArgs) {
  auto& actions = windowActions(ctx);
  actions.windowManager = &windowManager;
  // The action is stored with the context and may be called after the widget is destroyed; the
  // guarded pointer makes such a call do nothing.
  actions.rebuild = [wrapper = QPointer<RefreshWrapper>(&root)] {
    if (wrapper) wrapper->rebuild();
  };

  plugin::installPluginHooks(ctx);
  auto& hooks = windowHooks(ctx);
  // This hook and those below hold ctx by reference, so they must not be called once the context
  // has ended.
  hooks.restoreWindowPosition = [&ctx](WindowType type, std::optional<int> windowId,
                                       std::optional<QString> peerId, std::optional<int> display) {
    return restoreWindowPosition(ctx, type, windowId, std::move(peerId), display);
  };
  hooks.getWindowName = [&ctx] { return getWindowName(ctx); };
  hooks.disableWindowMovable = [&ctx](std::optional<int> windowId) {
    return disableWindowMovable(ctx, windowId);
  };
  hooks.initUniLinks = [&ctx] { return initUniLinks(ctx); };
  hooks.handleUriLink = [&ctx](const QStringList& args) { return handleUriLink(ctx, args); };
  hooks.listenUniLinks = [&ctx](bool handleByUi) { listenUniLinks(ctx, handleByUi); };
  hooks.windowOnTop = [&ctx](std::optional<int> windowId) { return windowOnTop(ctx, windowId); };
  hooks.reloadAllWindows = [&ctx] { return reloadAllWindows(ctx); };
  hooks.registerActiveWindow = [&ctx](int windowId) {
    return quorvexWinManager(ctx).registerActiveWindow(windowId);
  };

  const bool session = ctx.windowId().has_value();
  // A window id marks a session window. One without a controller skips this branch and is still
  // tested for the main desktop type below; a window matching neither keeps just the common hooks
  // set above.
  if (session && ctx.windowCalls()) {
    // Set in this branch alone: in other windows this hook and showWindowOf keep whatever they
    // held before.
    hooks.setPreventCloseOf = [&ctx](int windowId, bool prevent) {
      return ctx.windowCalls()->apply(windowId,
                                      prevent ? WindowOp::preventClose : WindowOp::allowClose);
    };
    hooks.showWindowOf = [&ctx](int windowId) {
      return ctx.windowCalls()->apply(windowId, WindowOp::show);
    };
    installSessionWindow(ctx, root, sessionArgs);
    // A close on request really closes the window, where a close by the user only hides it through
    // the listener set in installSessionWindow.
    models::sessionDialogs(ctx).closeThisWindow = [&ctx] {
      bridge::spawn(closeSessionWindow(&ctx), "close window");
    };
  } else if (ctx.desktopType() == bridge::DesktopType::main) {
    installMainWindow(ctx, windowManager);
  }
}

}  // namespace tellmora
