// CmWindowHooks: what the server and chat models ask of the window that shows
// them (show, hide, raise, resize, minimise or close it; the session tabs of a
// remote window). The window sets the functions (`cmWindowHooks(ctx)`); a
// function not set records its call in `calls` and completes at once, so the
// models run, and tests read what they asked for, without a window.
//
// Loop thread of the window only.
#pragma once

#include "bridge/task.h"
#include "bridge/window_context.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tellmora::models {

class CmWindowHooks {
 public:
  explicit CmWindowHooks(bridge::WindowContext&) {}

  std::function<bridge::Task<void>()> showCmWindow;
  std::function<bridge::Task<void>()> hideCmWindow;
  std::function<bridge::Task<void>(std::optional<int> windowId)> windowOnTop;
  // Shows the window, then gives it this size, kept at the top-right corner.
  std::function<bridge::Task<void>(QSize size)> resizeTopRight;
  std::function<void()> minimizeWindow;
  std::function<void()> closeWindow;
  // Unset: not minimised.
  std::function<bridge::Task<bool>(std::optional<int> windowId)> isMinimized;
  // A remote window's session tabs: the index of the tab with that key (-1:
  // none, or no tabs at all), the selected index, selecting one, and raising
  // the unread-chat count of a peer's session.
  std::function<int(const QString& key)> sessionTabIndex;
  std::function<int()> selectedSessionTab;
  std::function<void(int index)> selectSessionTab;
  std::function<void(const QString& peerId)> raiseUnreadChat;

  bridge::Task<void> callShowCmWindow();
  bridge::Task<void> callHideCmWindow();
  bridge::Task<void> callWindowOnTop(std::optional<int> windowId = std::nullopt);
  bridge::Task<void> callResizeTopRight(QSize size);
  void callMinimizeWindow();
  void callCloseWindow();
  bridge::Task<bool> callIsMinimized(std::optional<int> windowId);
  int callSessionTabIndex(const QString& key);
  int callSelectedSessionTab();
  void callSelectSessionTab(int index);
  void callRaiseUnreadChat(const QString& peerId);

  // Calls of unset functions, in order: the name, then its arguments joined
  // by ",": "showCmWindow", "resizeTopRight 700,490", "windowOnTop 3".
  QStringList calls;
  int count(const QString& name) const;

 private:
  void record(const QString& call);
};

inline CmWindowHooks& cmWindowHooks(bridge::WindowContext& ctx) {
  return ctx.slot<CmWindowHooks>();
}

}  // namespace tellmora::models
