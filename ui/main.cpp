/*
 * Brings up one window and runs the start-up coroutine for its launch form. The constructor builds
 * the context, the root widget and the window manager in that order, then installs the hooks
 * through which models and pages reach the window. start() picks one routine and keeps its task in
 * startup_. Apart from the idle form, each routine awaits initEnv, installs its page with _runApp,
 * and then places and shows or hides the window. The connection manager's window can be shown and
 * hidden again later, guarded by cmWindowReady and the window's opacity.
 */
#include "main.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/or_log.h"
#include "bridge/platform_ffi.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/log_masking.h"
#include "common/shared_objects.h"
#include "common/translate.h"
#include "common/widgets/dialog.h"
#include "common/widgets/login.h"
#include "common/widgets/overlay.h"
#include "common/widgets/session_dialog_view.h"
#include "common/widgets/theme_apply.h"
#include "common/window_frame.h"
#include "common/window_refresh.h"
#include "home_views.h"
#include "models/cm_window_hooks.h"
#include "models/model.h"
#include "models/state_model.h"
#include "utils/window_shell.h"
#include "window_hooks.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QPointer>

#include <exception>

namespace tellmora {

using bridge::DesktopType;
using bridge::EventMap;
using bridge::readyTask;
using bridge::Task;
using platform::WindowAlignment;

namespace {

// Compared with the native key code, because Qt reports the same Qt::Key_Shift for both Shift
// keys.
constexpr quint32 kLeftShiftKeysym = 0xffe1;

// Runs and awaits a start-up step; a failure (also one to start it, such as
// a missing binding) is logged and the start goes on.
Task<void> attempt(std::function<Task<void>()> make, const char* what) {
  std::exception_ptr failure;
  try {
    // Calling make inside the try also catches what is thrown before a task exists, such as
    // std::bad_function_call from an empty hook. make is a by-value parameter, so it lives in the
    // coroutine frame and the captures of a lambda stay valid until the step ends.
    Task<void> step = make();
    co_await std::move(step);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    qCWarning(bridge::lcBridge).noquote()
        << QString::fromUtf8(what) + QStringLiteral(" failed: ") + bridge::describe_error(failure);
  }
}

// An asynchronous core call with a text answer, or `fallback` when it fails.
Task<QString> textOrDefault(std::function<Task<QString>()> make, QString fallback,
                            const char* what) {
  std::exception_ptr failure;
  try {
    Task<QString> call = make();
    // Awaited inside the try, so a failure during the call is caught as well as a failure to start
    // it.
    const QString answer = co_await std::move(call);
    co_return answer;
  } catch (...) {
    failure = std::current_exception();
  }
  qCWarning(bridge::lcBridge).noquote()
      << QString::fromUtf8(what) + QStringLiteral(" failed: ") + bridge::describe_error(failure);
  // Reached only after a failure, since success returns from within the try. The caller therefore
  // gets a usable text either way and sees no exception.
  co_return fallback;
}

// The Left Shift key of the window (range selection in the peer lists);
// every other key, Right Shift too, is left alone.
class ShiftKeyListener : public QObject {
 public:
  ShiftKeyListener(QWidget* window, std::function<void(bool)> setShiftDown)
      : window_(window), setShiftDown_(std::move(setShiftDown)) {
    // Installed on the application, so the filter sees the events of every object, whichever
    // widget has the focus. Qt removes the filter when this object is destroyed.
    QCoreApplication::instance()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Events for objects that are not widgets, or for widgets of another top-level window, are
    // passed over. window_ is a QPointer and turns null once the window is gone, so a late event
    // does not touch a dead widget.
    if (!widget || !window_ || widget->window() != window_) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // A key event that a child ignores is offered to its parent and passes through here again, so
    // one press can call setShiftDown_ several times with the same value. The callback has to
    // tolerate repeats.
    if (key->nativeVirtualKey() == kLeftShiftKeysym)
      setShiftDown_(event->type() == QEvent::KeyPress);
    // Returning false lets the event travel on to its widget, so listening does not swallow the
    // key.
    return false;
  }

 private:
  QPointer<QWidget> window_;
  std::function<void(bool)> setShiftDown_;
};

// Moves library, device and clock out of options, which must not be used for them afterwards.
// host, windowManager and prepare stay in place, and the AppWindow constructor still reads the
// last two.
bridge::WindowSetup setupFor(const WindowLaunch& launch, QStringList args, StartOptions& options) {
  bridge::WindowSetup setup;
  setup.bootArgs = std::move(args);
  setup.desktopType = launch.desktopType;
  setup.windowId = launch.windowId;
  setup.windowType = launch.windowType;
  setup.library = std::move(options.library);
  setup.device = std::move(options.device);
  setup.clock = std::move(options.clock);
  // An idle launch is not attached to the host. Other launches without a window id attach as
  // window 0.
  if (options.host && launch.form != WindowLaunch::Form::idle) {
    setup.host = options.host->attachWindow(launch.appType, launch.windowId.value_or(0));
  }
  return setup;
}

}  // namespace

platform::WindowOptions getHiddenTitleBarWindowOptions(std::optional<QSize> size, bool center,
                                                       std::optional<bool> alwaysOnTop,
                                                       bool isMainWindow) {
  platform::WindowOptions options;
  options.size = size;
  options.center = center;
  // Three states are possible: true, false, or unset when the caller has no say in it, as in the
  // start-up path of hideCmWindow.
  options.alwaysOnTop = alwaysOnTop;
  if (!isMainWindow) options.backgroundColor = QColor(Qt::transparent);
  options.skipTaskbar = false;
  options.titleBarStyle = platform::TitleBarStyle::hidden;
  return options;
}

// The initializers run in the order the members are declared, so launch_ is already filled when
// setupFor reads it, and *context_ exists when root_ takes it. Reordering the members in the class
// would break this.
AppWindow::AppWindow(WindowLaunch launch, QStringList args, StartOptions options)
    : launch_(std::move(launch)),
      context_(
          std::make_unique<bridge::WindowContext>(setupFor(launch_, std::move(args), options))),
      root_(std::make_unique<RefreshWrapper>(*context_)) {
  root_->setWindowTitle(QString());
  // The window's own overlay: toasts, and dialogs of managers without a page.
  common::OverlayLayer::installAtRoot(*context_, root_.get());
  if (launch_.form == WindowLaunch::Form::session) {
    root_->resize(900, 600);
    // Its own title row is the only one: no system frame around it.
    root_->setWindowFlag(Qt::FramelessWindowHint);
  }
  // Has to come before installDefaultHooks, which passes *windowManager_ on to installWindowShell.
  // A custom factory gets the root widget just as WindowManagerQt does.
  windowManager_ = options.windowManager ? options.windowManager(root_.get())
                                         : std::make_unique<platform::WindowManagerQt>(root_.get());
  if (launch_.windowId) models::stateGlobal(*context_).windowId = *launch_.windowId;
  installDefaultHooks();
  // Runs after the default hooks are in place, so what prepare sets replaces them instead of being
  // overwritten.
  if (options.prepare) options.prepare(*this);
}

// Each reset drops a user before the thing it refers to: the key listener and the window manager
// work on root_, and root_ was built over *context_.
AppWindow::~AppWindow() {
  keyListener_.reset();
  windowManager_.reset();
  root_.reset();
  context_.reset();
}

void AppWindow::installDefaultHooks() {
  installThemeHooks(*context_);
  common::installOverlayHooks(*context_);
  common::installAccountHooks(*context_);
  common::installSessionDialogs(*context_);
  auto& hooks = windowHooks(*context_);
  hooks.getWindowName = [this] { return appName(); };
  // The page is built through this hook and not by a direct call, so replacing the hook changes
  // what _runApp shows.
  hooks.homeView = [this](const QString& kind, const zel::json::Value& args) {
    return homeViewOf(*context_, *windowManager_, kind, args);
  };
  hooks.setResizable = [this](bool resizable) { return windowManager_->setResizable(resizable); };
  // The window id is ignored here and in showWindowOf: this object has a single window manager, so
  // both act on its own window whatever id is passed.
  hooks.setPreventCloseOf = [this](int, bool prevent) {
    return windowManager_->setPreventClose(prevent);
  };
  hooks.showWindowOf = [this](int) { return windowManager_->show(); };
  // Rebuilds the root of this instance only. The returned task is already complete, so awaiting it
  // does not delay the caller.
  hooks.reloadAllWindows = [this] {
    root_->rebuild();
    return readyTask();
  };
  // The results of restore, show and focus are dropped, so the returned task covers only the
  // registration. A missing id is logged as "null" and registered as window 0.
  hooks.windowOnTop = [this](std::optional<int> windowId) -> Task<void> {
    qCInfo(bridge::lcBridge).noquote()
        << QStringLiteral("Bring window '%1' on top")
               .arg(windowId ? QString::number(*windowId) : QStringLiteral("null"));
    if (windowManager_->isMinimized()) (void)windowManager_->restore();
    (void)windowManager_->show();
    (void)windowManager_->focus();
    return windowHooks(*context_).registerActiveWindow(windowId.value_or(0));
  };
  installWindowShell(*context_, *windowManager_, *root_, launch_.sessionArgs);
  // The server and chat models show and hide the connection manager's window.
  auto& cm = models::cmWindowHooks(*context_);
  // Passing false selects the later-call path, which does nothing until the start-up pass has set
  // cmWindowReady.
  cm.showCmWindow = [this] { return showCmWindow(false); };
  cm.hideCmWindow = [this] { return hideCmWindow(false); };
}

// Returns without waiting for the routine. Its task is stored in startup_, which startupDone()
// queries.
void AppWindow::start() {
  const auto& args = context_->bootArgs();
  qCInfo(bridge::lcBridge).noquote() << QStringLiteral("launch args: ") + describeArgs(args);
  switch (launch_.form) {
    case WindowLaunch::Form::session:
      startup_ = runMultiWindow(launch_.sessionArgs, launch_.appType);
      break;
    case WindowLaunch::Form::cm:
      qCInfo(bridge::lcBridge) << "--cm started";
      startup_ = startCm();
      break;
    case WindowLaunch::Form::install:
      startup_ = runInstallPage();
      break;
    case WindowLaunch::Form::main:
      startup_ = startMain();
      break;
    case WindowLaunch::Form::idle:
      // An idle launch with an error text leaves a warning; one without stays silent. Both get a
      // completed task, so startupDone() is true at once.
      if (!launch_.error.isEmpty()) {
        qCWarning(bridge::lcBridge).noquote()
            << QStringLiteral("no window for the launch arguments: ") + launch_.error;
      }
      startup_ = readyTask();
      break;
  }
}

Task<void> AppWindow::startMain() {
  Task<void> initialized = bridge::alive(this, windowManager_->ensureInitialized());
  co_await std::move(initialized);
  // Spawned and not awaited: runMainApp starts without waiting for close prevention or the movable
  // setting to take effect.
  bridge::spawn(windowManager_->setPreventClose(true), "prevent close");
  bridge::spawn(windowHooks(*context_).disableWindowMovable(std::nullopt),
                "disable window movable");
  Task<void> app = runMainApp();
  co_await std::move(app);
}

Task<void> AppWindow::startCm() {
  Task<void> initialized = bridge::alive(this, windowManager_->ensureInitialized());
  co_await std::move(initialized);
  Task<void> screen = runConnectionManagerScreen();
  co_await std::move(screen);
}

// The bridge start is awaited before the hub is created and the handlers are registered on it. The
// system theme update is only spawned, so it may still be running when the caller goes on to build
// its page.
Task<void> AppWindow::initEnv(QString appType) {
  Task<void> bridgeStarted = bridge::alive(this, context_->platformFfi().init(appType));
  co_await std::move(bridgeStarted);
  initGlobalFFI();
  _registerEventHandler();
  bridge::spawn(windowHooks(*context_).updateSystemWindowTheme(), "update system window theme");
}

void AppWindow::initGlobalFFI() {
  qCInfo(bridge::lcBridge) << "_globalFFI init";
  auto hub = std::make_shared<models::FFI>(*context_);
  qCInfo(bridge::lcBridge) << "_globalFFI init end";
  // Only the windows that show the machine's own ID and clients poll it.
  const auto type = context_->desktopType();
  if (type == DesktopType::main || type == DesktopType::cm) hub->serverModel->start();
  // The hub is handed over last, after its server model has been started, because the move leaves
  // the local pointer empty.
  sharedObjects(*context_).registerPermanent<models::FFI>(QString(), std::move(hub));
}

void AppWindow::_registerEventHandler() {
  auto& ffi = context_->platformFfi();
  // A window of type main skips the "theme" and "language" handlers, while "native_ui" below is
  // registered for every window. The lambdas hold a reference to the context and not to this
  // object.
  auto& ctx = *context_;
  // Handlers end with the window: its bridge object owns them.
  if (ctx.desktopType() != DesktopType::main) {
    ffi.registerEventHandler(
        QStringLiteral("theme"), QStringLiteral("theme"), [&ctx](const EventMap& event) {
          // An event without a text under "dark" is ignored. "light" and "dark" pass through
          // unchanged and any other text becomes "system", so "auto" would select "system".
          const auto* dark = event.value(QStringLiteral("dark"));
          if (!dark || !dark->is_string()) return readyTask();
          const QString text = QString::fromStdString(dark->as_string());
          const QString mode = text == QLatin1String("light") || text == QLatin1String("dark")
                                   ? text
                                   : QStringLiteral("system");
          return windowHooks(ctx).changeDarkMode(mode);
        });
    ffi.registerEventHandler(
        QStringLiteral("language"), QStringLiteral("language"),
        [&ctx](const EventMap&) { return windowHooks(ctx).reloadAllWindows(); });
  }
  ffi.registerEventHandler(
      QStringLiteral("native_ui"), QStringLiteral("native_ui"),
      [&ctx](const EventMap& event) { return windowHooks(ctx).nativeUiOnEvent(event); });
}

bool AppWindow::isCustomClient() { return common::isCustomClient(*context_); }

QString AppWindow::appName() { return common::appName(*context_); }

// A custom client gets neither the handler nor the request. For others the handler is registered
// before the timer is set, so the answer finds it in place. The URL arrives with that event and
// not as the result of the call.
void AppWindow::checkUpdate() {
  if (isCustomClient()) return;
  auto& ctx = *context_;
  ctx.platformFfi().registerEventHandler(
      QStringLiteral("check_software_update_finish"),
      QStringLiteral("check_software_update_finish"), [&ctx](const EventMap& event) {
        const auto* url = event.value(QStringLiteral("url"));
        if (url && url->is_string())
          models::stateGlobal(ctx).updateUrl.set(QString::fromStdString(url->as_string()));
        return readyTask();
      });
  // The handle is kept in a member so that the timer outlives this function.
  updateCheck_ = ctx.clock().singleShot(1000, this, [&ctx] {
    bridge::spawn(ctx.bind().mainGetSoftwareUpdateUrl(), "main_get_software_update_url");
  });
}

// Reads the "lang" option anew on each call, which is why it can serve both the start and a later
// language change. If the read fails, the empty text is looked up like any other language.
void AppWindow::applyLocale() {
  auto& ctx = *context_;
  const QString lang = bridge::orLog("main_get_local_option", QString(), [&ctx] {
    return ctx.bind().mainGetLocalOption(QStringLiteral("lang"));
  });
  // Without a declared locale the toolkit's defaults apply (again, after a change).
  if (const auto locale = common::supportedLocaleOf(lang)) {
    root_->setLocale(*locale);
  } else {
    root_->unsetLocale();
  }
  // Looked up separately from the locale, so a language may have one and not the other. Qt passes
  // both on to child widgets that set none of their own.
  if (const auto direction = common::layoutDirectionOf(lang)) {
    root_->setLayoutDirection(*direction);
  } else {
    root_->unsetLayoutDirection();
  }
}

// Shared last step of the page set-up in each routine. It expects initEnv to have finished.
void AppWindow::_runApp(const QString& title, const QString& kind, const zel::json::Value& args) {
  auto& hooks = windowHooks(*context_);
  // The stored theme first: the pages read its colours while they are built.
  hooks.applyTheme(root_.get());
  // kind and args are captured by value because the builder runs again on every rebuild, long
  // after this call has returned. homeView is looked up at that moment, so a hook replaced in
  // between takes effect.
  root_->setBuilder([&hooks, kind, args](RefreshWrapper&) { return hooks.homeView(kind, args); });
  root_->setWindowTitle(title);
  applyLocale();
  // The flag keeps a second call from connecting twice. Using root_ as the connection's context
  // object ends the connection when the root widget is destroyed.
  if (!followsLanguage_) {
    followsLanguage_ = true;
    // A language change rebuilds every window: locale and direction follow it.
    connect(&windowRefresh(*context_), &WindowRefresh::rebuildRequested, root_.get(),
            [this] { applyLocale(); });
  }
}

// The order matters: environment, connection status and caches come before the page is built, then
// the window is placed, and only then is it shown or hidden. Spawned steps are not waited for, and
// their failures are logged by attempt.
Task<void> AppWindow::runMainApp() {
  Task<void> env = bridge::alive(this, initEnv(QStringLiteral("main")));
  co_await std::move(env);
  checkUpdate();
  auto& ctx = *context_;
  auto& hooks = windowHooks(ctx);
  Task<void> connectStatus = bridge::alive(
      this,
      attempt([&ctx] { return ctx.bind().mainCheckConnectStatus(); }, "main_check_connect_status"));
  co_await std::move(connectStatus);
  bridge::spawn(attempt(hooks.startService, "start service"), "start service");
  bridge::spawn(
      attempt([&ctx] { return ctx.bind().pluginSyncUi(QStringLiteral("main")); }, "plugin_sync_ui"),
      "plugin_sync_ui");
  bridge::spawn(attempt([&ctx] { return ctx.bind().pluginListReload(); }, "plugin_list_reload"),
                "plugin_list_reload");
  // Both caches load together.
  Task<void> abCache = bridge::alive(this, attempt(hooks.loadAbCache, "address book cache"));
  Task<void> groupCache = bridge::alive(this, attempt(hooks.loadGroupCache, "group cache"));
  co_await std::move(abCache);
  co_await std::move(groupCache);
  bridge::spawn(attempt(hooks.refreshCurrentUser, "refresh current user"), "refresh current user");

  // The root view of the main window.
  const QString title = bridge::orLog("main_get_app_name_sync", QString(),
                                      [&ctx] { return ctx.bind().mainGetAppNameSync(); });
  _runApp(title, launch_.kind, zel::json::Value::object());
  if (ctx.desktopType() == DesktopType::main) {
    // The hub is looked up on each key event instead of being captured, so a press is simply
    // ignored when there is none.
    keyListener_ = std::make_unique<ShiftKeyListener>(root_.get(), [&ctx](bool down) {
      if (auto hub = models::globalFFI(ctx)) hub->peerTabModel->setShiftDown(down);
    });
  }

  // Only the exact answer "Y" counts. A failed call yields the empty text, which compares unequal,
  // so the window is then not kept on top.
  const bool alwaysOnTop =
      bridge::orLog("main_get_buildin_option", QString(), [&ctx] {
        return ctx.bind().mainGetBuildinOption(QStringLiteral("main-window-always-on-top"));
      }) == QLatin1String("Y");
  // Neither size nor centring is requested, because the stored position is restored right after
  // this.
  Task<void> ready =
      bridge::alive(this, windowManager_->waitUntilReadyToShow(getHiddenTitleBarWindowOptions(
                              std::nullopt, false, alwaysOnTop, true)));
  co_await std::move(ready);
  Task<void> restored =
      bridge::alive(this, attempt(
                              [&hooks] {
                                return hooks.restoreWindowPosition(WindowType::Main, std::nullopt,
                                                                   std::nullopt, std::nullopt);
                              },
                              "restore window position"));
  co_await std::move(restored);
  // Stays false when initUniLinks throws, so the launch arguments are still tried and, if they
  // hold no link either, the window is shown.
  bool handled = false;
  try {
    Task<bool> links = bridge::alive(this, hooks.initUniLinks());
    handled = co_await std::move(links);
  } catch (const std::exception& e) {
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("initUniLinks failed: ") + QString::fromUtf8(e.what());
  }
  qCInfo(bridge::lcBridge).noquote()
      << QStringLiteral("handled by uni links: ") +
             (handled ? QStringLiteral("true") : QStringLiteral("false"));
  // The launch arguments are tried only when initUniLinks has not already handled a link, so one
  // start does not act on both.
  if (!handled) handled = hooks.handleUriLink(ctx.bootArgs());
  if (handled) {
    // A start that only served a link keeps the main window hidden. The steps after this branch
    // still run, so the window is already opaque and titled if it is shown later.
    Task<void> hidden = bridge::alive(this, windowManager_->hide());
    co_await std::move(hidden);
  } else {
    Task<void> shown = bridge::alive(this, windowManager_->show());
    co_await std::move(shown);
    Task<void> focused = bridge::alive(this, windowManager_->focus());
    co_await std::move(focused);
    Task<void> active = bridge::alive(
        this,
        attempt([&hooks] { return hooks.registerActiveWindow(0); }, "register active window"));
    co_await std::move(active);
  }
  Task<void> opaque = bridge::alive(this, windowManager_->setOpacity(1));
  co_await std::move(opaque);
  Task<void> titled = bridge::alive(this, windowManager_->setTitle(hooks.getWindowName()));
  co_await std::move(titled);
  // Incoming-only builds get a fixed window size. If the query fails, false is assumed and the
  // window stays resizable.
  const bool incomingOnly =
      bridge::orLog("is_incoming_only", false, [&ctx] { return ctx.bind().isIncomingOnly(); });
  Task<void> resizable = attempt(
      [&hooks, incomingOnly] { return hooks.setResizable(!incomingOnly); }, "set resizable");
  co_await std::move(resizable);
}

// Both parameters are taken by value and so live in the coroutine frame, valid across every
// suspension.
Task<void> AppWindow::runMultiWindow(zel::json::Value argument, QString appType) {
  Task<void> env = bridge::alive(this, initEnv(appType));
  co_await std::move(env);
  auto& hooks = windowHooks(*context_);
  const int windowId = context_->windowId().value_or(0);
  const QString title = hooks.getWindowName();
  bridge::spawn(hooks.setPreventCloseOf(windowId, true), "prevent close");
  bridge::spawn(hooks.disableWindowMovable(windowId), "disable window movable");
  const bool remoteOrCamera =
      appType == QLatin1String("remote") || appType == QLatin1String("view camera");
  // Awaited before _runApp, so the stored positions are loaded by the time the page is built. A
  // failure is logged and the page is built anyway.
  if (remoteOrCamera) {
    Task<void> positions =
        bridge::alive(this, attempt(hooks.loadDraggablePositions, "load draggable positions"));
    co_await std::move(positions);
  }
  _runApp(title, appType, argument);

  const WindowType type = context_->windowType().value_or(WindowType::Unknown);
  const auto* screenRect = argument.find("screen_rect");
  // Placement takes one of three ways. Other kinds restore by type and window id alone. Remote and
  // camera windows without a screen_rect go beside their source window or to the position stored
  // for the peer. With a non-null screen_rect nothing is placed here.
  if (!remoteOrCamera) {
    Task<void> restored = bridge::alive(this, attempt(
                                                  [&hooks, type, windowId] {
                                                    return hooks.restoreWindowPosition(
                                                        type, windowId, std::nullopt, std::nullopt);
                                                  },
                                                  "restore window position"));
    co_await std::move(restored);
  } else if (!screenRect || screenRect->is_null()) {
    // A tab moved out of another window opens beside that window.
    const auto* from = argument.find("tab_window_id");
    const auto* movedSession = argument.find("session_id");
    bool placed = false;
    // Both values are needed: an integer tab_window_id and a text session_id. With either missing
    // or of another type, placed stays false and the stored position is used.
    if (from && from->is_integer() && movedSession && movedSession->is_string()) {
      const int fromWindow = from->integer_as<int>().value_or(0);
      auto& ctx = *context_;
      Task<bool> beside = bridge::alive(this, placeBesideWindow(ctx, windowId, fromWindow));
      placed = co_await std::move(beside);
    }
    const auto* id = argument.find("id");
    const auto* display = argument.find("display");
    std::optional<QString> peerId;
    if (id && id->is_string()) peerId = QString::fromStdString(id->as_string());
    std::optional<int> displayIndex;
    if (display && display->is_integer()) displayIndex = display->integer_as<int>();
    // Also reached when placeBesideWindow answers false. With id "123" and display 1, the restore
    // gets peer "123" and display 1; a missing or wrongly typed value is passed as no value.
    if (!placed) {
      Task<void> restored = bridge::alive(this, attempt(
                                                    [&hooks, type, windowId, peerId, displayIndex] {
                                                      return hooks.restoreWindowPosition(
                                                          type, windowId, peerId, displayIndex);
                                                    },
                                                    "restore window position"));
      co_await std::move(restored);
    }
  }
  // Showing comes last, after the page is built and any placement is done, so the window does not
  // jump once visible.
  Task<void> shown =
      attempt([&hooks, windowId] { return hooks.showWindowOf(windowId); }, "show window");
  co_await std::move(shown);
}

Task<void> AppWindow::runConnectionManagerScreen() {
  Task<void> env = bridge::alive(this, initEnv(QStringLiteral("cm")));
  co_await std::move(env);
  // The page is built before the option is read, so it exists whether the window then starts
  // visible or hidden.
  _runApp(QString(), launch_.kind, zel::json::Value::object());
  auto& ctx = *context_;
  Task<QString> config = bridge::alive(
      this, textOrDefault([&ctx] { return ctx.bind().cmGetConfig(QStringLiteral("hide_cm")); },
                          QString(), "cm_get_config"));
  const QString hideCm = co_await std::move(config);
  // Only the exact text "true" hides the window. A failed read gives the empty text, so the window
  // is shown.
  const bool hidden = hideCm == QLatin1String("true");
  if (auto hub = models::globalFFI(*context_)) hub->serverModel->hideCm = hidden;
  // Either branch ends by setting cmWindowReady, which the later show and hide calls depend on.
  if (hidden) {
    Task<void> hide = bridge::alive(this, hideCmWindow(true));
    co_await std::move(hide);
  } else {
    Task<void> show = bridge::alive(this, showCmWindow(true));
    co_await std::move(show);
  }
  auto& hooks = windowHooks(*context_);
  Task<void> fixed =
      bridge::alive(this, attempt([&hooks] { return hooks.setResizable(false); }, "set resizable"));
  co_await std::move(fixed);
  hooks.listenUniLinks(false);
}

// The start-up pass readies, shows and places the window once. Later calls bring it back after
// hideCmWindow, which left it transparent, minimized and hidden.
Task<void> AppWindow::showCmWindow(bool isStartup) {
  auto& wm = *windowManager_;
  if (isStartup) {
    Task<void> ready = bridge::alive(
        this, wm.waitUntilReadyToShow(getHiddenTitleBarWindowOptions(kCmWindowSize, false, true)));
    co_await std::move(ready);
    bridge::orLog("main_hide_dock", false, [this] { return context_->bind().mainHideDock(); });
    // Started together, awaited together.
    Task<void> shown = bridge::alive(this, wm.show());
    Task<void> focused = bridge::alive(this, wm.focus());
    Task<void> opaque = bridge::alive(this, wm.setOpacity(1));
    co_await std::move(shown);
    co_await std::move(focused);
    co_await std::move(opaque);
    // Size before alignment, since the top right position depends on the width: 300 wide on an
    // area of 1920 puts the left edge at 1620.
    Task<void> sized = bridge::alive(this, wm.setSize(kCmWindowSize));
    co_await std::move(sized);
    Task<void> placed = bridge::alive(this, wm.setAlignment(WindowAlignment::topRight));
    co_await std::move(placed);
    // Set only after the last placement step, so calls from the models during start-up fall
    // through the check below and do not interleave with it.
    context_->cmWindowReady = true;
    co_return;
  }
  // Opacity doubles as the shown or hidden state: at 1 the window counts as already shown, and a
  // repeated call leaves it where it is.
  if (!context_->cmWindowReady || wm.opacity() == 1) co_return;
  Task<void> opaque = bridge::alive(this, wm.setOpacity(1));
  co_await std::move(opaque);
  Task<void> focused = bridge::alive(this, wm.focus());
  co_await std::move(focused);
  Task<void> minimized = bridge::alive(this, wm.minimize());
  co_await std::move(minimized);
  Task<void> sized = bridge::alive(this, wm.setSize(kCmWindowSize));
  co_await std::move(sized);
  Task<void> placed = bridge::alive(this, wm.setAlignment(WindowAlignment::topRight));
  co_await std::move(placed);
  // Undoes the minimize above: the default hook finds the window minimized, restores it, shows it
  // and gives it the focus. With no id given, it registers window 0 as active.
  Task<void> onTop = windowHooks(*context_).windowOnTop(std::nullopt);
  co_await std::move(onTop);
}

Task<void> AppWindow::hideCmWindow(bool isStartup) {
  auto& wm = *windowManager_;
  if (isStartup) {
    // Requested before the window is made ready, so that a window meant to start hidden does not
    // flash up.
    bridge::spawn(wm.setOpacity(0), "set opacity");
    Task<void> ready =
        bridge::alive(this, wm.waitUntilReadyToShow(getHiddenTitleBarWindowOptions(kCmWindowSize)));
    co_await std::move(ready);
  } else {
    // Calls before the end of start-up, and repeated ones when the opacity is already 0, return
    // without touching the window.
    if (!context_->cmWindowReady || wm.opacity() == 0) co_return;
    Task<void> transparent = bridge::alive(this, wm.setOpacity(0));
    co_await std::move(transparent);
  }
  bridge::orLog("main_hide_dock", false, [this] { return context_->bind().mainHideDock(); });
  Task<void> minimized = wm.minimize();
  co_await std::move(minimized);
  Task<void> hidden = bridge::alive(this, wm.hide());
  co_await std::move(hidden);
  // Set last, once the window is really hidden. On later calls it is already true, as the check
  // above requires.
  if (isStartup) context_->cmWindowReady = true;
}

// Awaits ensureInitialized itself because start() calls it directly, with no wrapper like
// startMain or startCm. The bridge is started as "main", while the page is chosen by launch_.kind.
Task<void> AppWindow::runInstallPage() {
  auto& wm = *windowManager_;
  Task<void> initialized = bridge::alive(this, wm.ensureInitialized());
  co_await std::move(initialized);
  Task<void> env = bridge::alive(this, initEnv(QStringLiteral("main")));
  co_await std::move(env);
  _runApp(QString(), launch_.kind, zel::json::Value::object());
  Task<void> ready = bridge::alive(
      this, wm.waitUntilReadyToShow(getHiddenTitleBarWindowOptions(kInstallWindowSize, true)));
  co_await std::move(ready);
  Task<void> shown = bridge::alive(this, wm.show());
  co_await std::move(shown);
  Task<void> focused = bridge::alive(this, wm.focus());
  co_await std::move(focused);
  Task<void> opaque = bridge::alive(this, wm.setOpacity(1));
  co_await std::move(opaque);
  Task<void> centred = wm.setAlignment(WindowAlignment::center);
  co_await std::move(centred);
}

// start() runs only on a fully built window, with the prepare callback already done. The window is
// returned while its routine may still be under way.
std::unique_ptr<AppWindow> startWindow(const QStringList& args, StartOptions options) {
  auto window =
      std::make_unique<AppWindow>(WindowLaunch::fromArguments(args), args, std::move(options));
  window->start();
  return window;
}

}  // namespace tellmora
