// Which window a set of launch arguments starts, tested in this order:
//   "multi_window" <id> <JSON object>  a session window of the kind in "type"
//                                      (first argument only)
//   "--cm"                             the connection manager (first only)
//   "--install"                        the installer (at any position)
//   anything else, also nothing        the main window
// A session window's arguments always carry "windowId" equal to <id>. A
// "type" that is not a JSON integer from 1 to 5 leaves the window idle (no
// view); so does a window id that is not an integer, a missing third
// argument, a third argument that is not a JSON object, or a session window
// whose "id" (the peer id) is missing, empty, not text or longer than
// kMaxPeerIdLength (then `error` tells why).
#pragma once

#include "bridge/window_context.h"
#include "consts.h"
#include "json/value.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tellmora {

struct WindowLaunch {
  enum class Form { main, cm, install, session, idle };

  Form form = Form::main;
  // "main", "cm", "install", or the session kind ("remote", "file transfer",
  // "view camera", "port forward", "terminal"); empty when idle.
  QString kind;
  // The kind handed to the bridge's start: the installer starts as "main".
  QString appType;
  // Unset for the installer and idle instances.
  std::optional<bridge::DesktopType> desktopType;
  std::optional<int> windowId;                                // "multi_window" only
  std::optional<WindowType> windowType;                       // "multi_window" only
  zel::json::Value sessionArgs = zel::json::Value::object();  // with "windowId"
  QString error;                                              // why an idle start failed

  static WindowLaunch fromArguments(const QStringList& args);
};

}  // namespace tellmora
