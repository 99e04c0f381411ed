// WindowHooks: the window's calls into the parts of the shell that other
// layers build (themes, window frames, links, the multi-window controller,
// floating overlays, native settings events, the global hub's models, home
// pages). Each starts as a stand-in that completes at once (or, where the
// window must still work, a plain version over the window manager); the
// layer that builds the part replaces it. Reached as windowHooks(ctx); GUI
// thread only.
#pragma once

#include "bridge/event_map.h"
#include "bridge/task.h"
#include "bridge/window_context.h"
#include "consts.h"
#include "json/value.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace tellmora {

struct WindowHooks {
  WindowHooks();

  // Themes: the title-bar appearance sent to the host; a theme mode
  // ("light", "dark", "system") applied to the window; the window's theme
  // put on a top-level widget.
  std::function<bridge::Task<void>()> updateSystemWindowTheme;
  std::function<bridge::Task<void>(QString mode)> changeDarkMode;
  std::function<void(QWidget* topLevel)> applyTheme;

  // Window frames.
  std::function<bridge::Task<void>(WindowType type, std::optional<int> windowId,
                                   std::optional<QString> peerId, std::optional<int> display)>
      restoreWindowPosition;
  std::function<QString()> getWindowName;
  std::function<bridge::Task<void>(std::optional<int> windowId)> disableWindowMovable;
  std::function<bridge::Task<void>(bool resizable)> setResizable;

  // Links and window-wide actions.
  std::function<bridge::Task<bool>()> initUniLinks;
  std::function<bool(const QStringList& cmdArgs)> handleUriLink;
  std::function<void(bool handleByUi)> listenUniLinks;
  std::function<bridge::Task<void>(std::optional<int> windowId)> windowOnTop;
  std::function<bridge::Task<void>()> reloadAllWindows;

  // The multi-window controller.
  std::function<bridge::Task<void>(int windowId)> registerActiveWindow;
  std::function<bridge::Task<void>(int windowId, bool prevent)> setPreventCloseOf;
  std::function<bridge::Task<void>(int windowId)> showWindowOf;

  // Stored positions of the floating overlays.
  std::function<bridge::Task<void>()> loadDraggablePositions;
  // The core's "native_ui" events.
  std::function<bridge::Task<void>(const bridge::EventMap& event)> nativeUiOnEvent;

  // The global hub's models at the main window's start.
  std::function<bridge::Task<void>()> startService;
  std::function<bridge::Task<void>()> loadAbCache;
  std::function<bridge::Task<void>()> loadGroupCache;
  std::function<bridge::Task<void>()> refreshCurrentUser;

  // The home page of a window kind ("main", "cm", "install", "remote", "file
  // transfer", "view camera", "port forward", "terminal"), made for its
  // session arguments (an object; empty outside session windows).
  std::function<QWidget*(const QString& kind, const zel::json::Value& args)> homeView;
};

inline WindowHooks& windowHooks(bridge::WindowContext& ctx) { return ctx.slot<WindowHooks>(); }

}  // namespace tellmora
