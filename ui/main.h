// The start of one window instance: startWindow reads the launch arguments
// (window_launch.h), fixes the window's identity on its context, and starts
// the routine of its kind without waiting for it:
//   main window         runMainApp          (bridge "main")
//   session window      runMultiWindow      (bridge: the session kind)
//   connection manager  runConnectionManagerScreen (bridge "cm")
//   installer           runInstallPage      (bridge "main", desktop type unset)
// An idle instance (a "multi_window" start naming no session kind, or bad
// arguments) keeps its identity and starts nothing.
//
// Every routine first waits for initEnv: the bridge's start, the global hub
// (initGlobalFFI), the global event handlers (_registerEventHandler) and the
// system window theme. A failing core call on the way is logged and its
// default used; the window still opens.
//
// Everything here runs on the GUI thread. The AppWindow owns the window's
// context, its root widget (a RefreshWrapper) and its window manager; the
// context goes last.
#pragma once

#include "bridge/clock.h"
#include "bridge/core_library.h"
#include "bridge/host_channel.h"
#include "bridge/task.h"
#include "bridge/window_context.h"
#include "desktop/widgets/refresh_wrapper.h"
#include "platform/device_info.h"
#include "platform/window_manager.h"
#include "window_launch.h"

#include <QObject>
#include <QSize>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tellmora {

class AppWindow;

struct StartOptions {
  bridge::HostConnection* host = nullptr;        // none: a window without host calls
  std::shared_ptr<bridge::Clock> clock;          // none: the system clock
  std::unique_ptr<platform::DeviceInfo> device;  // none: the running system
  bridge::CoreLibrary library = bridge::CoreLibrary::process();
  // Makes the window manager over the root widget; none: WindowManagerQt.
  std::function<std::unique_ptr<platform::WindowManager>(QWidget* root)> windowManager;
  // Runs once the window's context exists, before any start-up step (where
  // tests and later layers put their hooks).
  std::function<void(AppWindow&)> prepare;
};

// getHiddenTitleBarWindowOptions: the background is none for the main window
// and transparent for every other one; the title bar is hidden.
platform::WindowOptions getHiddenTitleBarWindowOptions(
    std::optional<QSize> size = std::nullopt, bool center = false,
    std::optional<bool> alwaysOnTop = std::nullopt, bool isMainWindow = false);

inline constexpr QSize kCmWindowSize{300, 490};
inline constexpr QSize kInstallWindowSize{800, 600};

class AppWindow : public QObject {
  Q_OBJECT
 public:
  AppWindow(WindowLaunch launch, QStringList args, StartOptions options);
  ~AppWindow() override;

  const WindowLaunch& launch() const { return launch_; }
  bridge::WindowContext& context() { return *context_; }
  RefreshWrapper& root() { return *root_; }
  platform::WindowManager& windowManager() { return *windowManager_; }
  // False for an idle instance: it shows nothing.
  bool hasView() const { return launch_.form != WindowLaunch::Form::idle; }
  // The start-up routine has run to its end.
  bool startupDone() const { return startup_.isReady(); }

  bridge::Task<void> showCmWindow(bool isStartup = false);
  bridge::Task<void> hideCmWindow(bool isStartup = false);

 private:
  friend std::unique_ptr<AppWindow> startWindow(const QStringList& args, StartOptions options);
  void start();
  void installDefaultHooks();

  bridge::Task<void> startMain();
  bridge::Task<void> startCm();
  bridge::Task<void> runMainApp();
  bridge::Task<void> runMultiWindow(zel::json::Value argument, QString appType);
  bridge::Task<void> runConnectionManagerScreen();
  bridge::Task<void> runInstallPage();
  bridge::Task<void> initEnv(QString appType);
  void initGlobalFFI();
  void _registerEventHandler();
  void checkUpdate();
  // The root view of every window: the kind's home page, title, theme, locale.
  void _runApp(const QString& title, const QString& kind, const zel::json::Value& args);
  void applyLocale();
  QString appName();
  bool isCustomClient();

  WindowLaunch launch_;
  std::unique_ptr<bridge::WindowContext> context_;
  std::unique_ptr<RefreshWrapper> root_;
  std::unique_ptr<platform::WindowManager> windowManager_;
  std::unique_ptr<QObject> keyListener_;
  bridge::TimerHandle updateCheck_;
  bool followsLanguage_ = false;
  bridge::Task<void> startup_;
};

// One window instance from its launch arguments.
std::unique_ptr<AppWindow> startWindow(const QStringList& args, StartOptions options = {});

}  // namespace tellmora
