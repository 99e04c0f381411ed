/*
 * Gives every window hook a callable default, so code that reaches a hook before a layer has
 * replaced it gets a finished task, a neutral answer or a placeholder instead of the
 * std::bad_function_call an empty std::function throws.
 */
#include "window_hooks.h"

#include "home_views.h"

namespace tellmora {

using bridge::readyTask;
using bridge::Task;

WindowHooks::WindowHooks()
    : updateSystemWindowTheme([] { return readyTask(); }),
      changeDarkMode([](QString) { return readyTask(); }),
      applyTheme(&applyPlaceholderTheme),
      restoreWindowPosition([](WindowType, std::optional<int>, std::optional<QString>,
                               std::optional<int>) { return readyTask(); }),
      getWindowName([] { return QString(); }),
      disableWindowMovable([](std::optional<int>) { return readyTask(); }),
      setResizable([](bool) { return readyTask(); }),
      initUniLinks([] { return readyTask(false); }),
      handleUriLink([](const QStringList&) { return false; }),
      listenUniLinks([](bool) {}),
      windowOnTop([](std::optional<int>) { return readyTask(); }),
      reloadAllWindows([] { return readyTask(); }),
      registerActiveWindow([](int) { return readyTask(); }),
      setPreventCloseOf([](int, bool) { return readyTask(); }),
      showWindowOf([](int) { return readyTask(); }),
      loadDraggablePositions([] { return readyTask(); }),
      nativeUiOnEvent([](const bridge::EventMap&) { return readyTask(); }),
      startService([] { return readyTask(); }),
      loadAbCache([] { return readyTask(); }),
      loadGroupCache([] { return readyTask(); }),
      refreshCurrentUser([] { return readyTask(); }),
      homeView(&placeholderHomeView) {}

}  // namespace tellmora
