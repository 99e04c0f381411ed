// The calls from other windows that a tabbed peer window (file transfer,
// port forward) answers alike.
//
// GUI thread of the window.
#pragma once

#include "bridge/host_channel.h"
#include "bridge/task.h"
#include "bridge/window_context.h"

#include "json/value.h"

#include <QObject>
#include <QString>

#include <functional>

namespace tellmora::desktop {

class DesktopTabController;

// What a window's tab-opening call means to it.
struct TabWindowCall {
  // Before each log line, e.g. "[FileTransfer]".
  QString logTag;
  // The method that opens a tab, e.g. "new_file_transfer".
  QString openMethod;
  // The step that opens the tab of these arguments; none for bad arguments.
  std::function<std::function<void()>(const zel::json::Value& args)> prepare;
};

// Answers one call (none as the answer). The opening method's step runs
// once the window came on top (bad arguments are logged and open nothing);
// "onDestroy" closes every tab, "rebuild" reloads the window, other methods
// do nothing. With `owner` gone while the window came on top, the call ends
// there without an answer. `controller` lives as long as `owner`.
bridge::Task<bridge::WindowCalls::Answer> answerTabWindowCall(bridge::WindowContext& ctx, QObject* owner,
                                                              DesktopTabController& controller, TabWindowCall call,
                                                              QString method, QString argumentsJson);

}  // namespace tellmora::desktop
