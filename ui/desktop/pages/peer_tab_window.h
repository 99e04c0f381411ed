// What the tabbed peer windows (file transfer, port forward) do alike: the
// tab view filling their tab page, the window side their page holds, and
// the answer to a call from another window.
//
// GUI thread of the window.
#pragma once

#include "bridge/clock.h"
#include "bridge/host_channel.h"
#include "bridge/task.h"
#include "bridge/window_context.h"
#include "consts.h"
#include "desktop/widgets/desktop_tab.h"

#include "json/value.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tellmora::desktop {

class DesktopTabController;

// The tab view of `type` filling `page`, its selected tab bordered in the
// theme's primary colour and each tab labelled with the peer's stored alias.
DesktopTab* fillWithTabView(bridge::WindowContext& ctx, QWidget* page,
                            DesktopTabController& controller, DesktopTabOptions options,
                            DesktopTabType type);

// The window side of a tabbed peer window, held by its tab page (`page`):
// it registers the page's tab controller for the window, lets the window's
// title and close follow the tabs (`closeWhat` names the close step) and the
// window's close-connection action close them; from the page's first show
// the window's calls go to `answer` while the page lives, and after that
// turn the window of `type` goes back to its stored place. endWindow() (the
// page's end) removes the handler, then ends the tab view and its pages.
class PeerTabWindow {
 public:
  PeerTabWindow(bridge::WindowContext& ctx, QWidget* page,
                std::shared_ptr<DesktopTabController> controller, WindowType type,
                const char* closeWhat);
  // On each show of the page; only the first one starts answering.
  void pageShown(bridge::WindowCalls::Handler answer);
  void endWindow(DesktopTab*& tab);

 private:
  bridge::WindowContext& ctx_;
  QWidget* page_;
  std::shared_ptr<DesktopTabController> controller_;
  WindowType type_;
  bool started_ = false;
  bridge::TimerHandle restore_;
};

// What a window's tab-opening call means to it.
struct TabWindowCall {
  // Before each log line, e.g. "[FileTransfer]".
  QString logTag;
  // The method that opens a tab, e.g. "new_file_transfer".
  QString openMethod;
  // The step that opens the tab of these arguments; none for bad arguments.
  std::function<std::function<void()>(const zel::json::Value& args)> prepare;
};

// A tab-opening call whose arguments `read` takes from the call's JSON
// (none for bad ones) and `open` opens a tab of.
template <typename Read, typename Open>
TabWindowCall openTabCall(QString logTag, QString openMethod, Read read, Open open) {
  return TabWindowCall{std::move(logTag), std::move(openMethod),
                       [read = std::move(read), open = std::move(open)](
                           const zel::json::Value& json) -> std::function<void()> {
                         auto args = read(json);
                         if (!args) return nullptr;
                         return [open, args = *std::move(args)] { open(args); };
                       }};
}

// The log line of a call from another window (its arguments' secrets
// masked), naming the window it came to where `toWindowId` is given.
void logTabWindowCall(const QString& logTag, const QString& method, const QString& argumentsJson,
                      int fromWindowId, std::optional<int> toWindowId = std::nullopt);

// Answers one call (none as the answer). The opening method's step runs
// once the window came on top (bad arguments are logged and open nothing);
// "onDestroy" closes every tab, "rebuild" reloads the window, other methods
// do nothing. With `owner` gone while the window came on top, the call ends
// there without an answer. `controller` lives as long as `owner`.
bridge::Task<bridge::WindowCalls::Answer> answerTabWindowCall(bridge::WindowContext& ctx,
                                                              QObject* owner,
                                                              DesktopTabController& controller,
                                                              TabWindowCall call, QString method,
                                                              QString argumentsJson);

}  // namespace tellmora::desktop
