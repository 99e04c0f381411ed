/*
 * Passes each model call to the function a higher layer set, or answers in its place so that the
 * models run without that layer. An unset function leaves its name and its arguments as text in
 * `calls`; where a task is expected, the caller gets one that is already complete. The video
 * refresh is the exception: its fallback does real work, asking the core for new frames one
 * display at a time.
 */
#include "models/session_hooks.h"

#include "bridge/quorvex_impl.h"
#include "models/peer_info.h"

#include <algorithm>

namespace tellmora::models {

using bridge::Task;

namespace {

// An absent rectangle stays distinct from an empty one: nullopt gives "none". The last two numbers
// are sizes, not the far corner: left 10, top 20, 800 wide and 600 high gives "10,20,800,600".
QString rectText(const std::optional<QRect>& rect) {
  if (!rect) return QStringLiteral("none");
  return QStringLiteral("%1,%2,%3,%4")
      .arg(rect->left())
      .arg(rect->top())
      .arg(rect->width())
      .arg(rect->height());
}

// Refreshes frame by frame in order; a display count read once, before the
// first wait, so a peer info replaced meanwhile is never read.
Task<void> refreshVideo(bridge::QuorvexImpl& core, QUuid sessionId, int currentDisplay,
                        int displayCount) {
  // Any other negative index is raised to 0 first, since the cast to quintptr would turn it into a
  // huge display number.
  if (currentDisplay != kAllDisplayValue) {
    Task<void> one =
        core.sessionRefresh(sessionId, static_cast<quintptr>(std::max(currentDisplay, 0)));
    co_await std::move(one);
    co_return;
  }
  // With a count of 3 this refreshes 0, 1 and 2, each asked for once the one before has completed;
  // a count of 0 asks for nothing.
  for (int d = 0; d < displayCount; ++d) {
    Task<void> each = core.sessionRefresh(sessionId, static_cast<quintptr>(d));
    co_await std::move(each);
  }
}

}  // namespace

void SessionHooks::callMsgBox(const QUuid& sessionId, const QString& type, const QString& title,
                              const QString& text, const QString& link,
                              OverlayDialogManager& dialogs) {
  if (msgBox) return msgBox(sessionId, type, title, text, link, dialogs);
  record(QStringLiteral("msgBox"),
         {sessionId.toString(QUuid::WithoutBraces), type, title, text, link});
}

void SessionHooks::callShowToast(const QString& text) {
  if (showToast) return showToast(text);
  record(QStringLiteral("showToast"), {text});
}

void SessionHooks::callCloseConnection(std::optional<QString> peerId) {
  if (closeConnection) return closeConnection(std::move(peerId));
  // No peer id records an empty argument list, while an empty id records one empty argument.
  record(QStringLiteral("closeConnection"), peerId ? QStringList{*peerId} : QStringList{});
}

void SessionHooks::callOpenMonitorInNewTabOrWindow(int display, const QString& peerId,
                                                   const PeerInfo& peerInfo,
                                                   std::optional<QRect> screenRect) {
  if (openMonitorInNewTabOrWindow)
    return openMonitorInNewTabOrWindow(display, peerId, peerInfo, screenRect);
  record(QStringLiteral("openMonitorInNewTabOrWindow"),
         {QString::number(display), peerId, rectText(screenRect)});
}

bridge::Task<QList<QRect>> SessionHooks::callGetScreenRectList() {
  if (getScreenRectList) return getScreenRectList();
  record(QStringLiteral("getScreenRectList"));
  // A caller that waits on this goes on with an empty list, as if no screens were found.
  return bridge::readyTask(QList<QRect>());
}

bridge::Task<void> SessionHooks::callTryMoveToScreenAndSetFullscreen(
    std::optional<QRect> screenRect) {
  if (tryMoveToScreenAndSetFullscreen) return tryMoveToScreenAndSetFullscreen(screenRect);
  record(QStringLiteral("tryMoveToScreenAndSetFullscreen"), {rectText(screenRect)});
  return bridge::readyTask();
}

bridge::Task<void> SessionHooks::callSessionRefreshVideo(const QUuid& sessionId,
                                                         const PeerInfo& peerInfo) {
  if (sessionRefreshVideo) return sessionRefreshVideo(sessionId, peerInfo);
  // Both numbers are read from the peer info here and passed by value, because the coroutine may
  // outlive the reference. The core is still held by reference and must outlast the refresh.
  return refreshVideo(window_.bind(), sessionId, peerInfo.currentDisplay,
                      static_cast<int>(peerInfo.displayList().size()));
}

void SessionHooks::callPluginManagerHandleEvent(const bridge::EventMap& event) {
  if (pluginManagerHandleEvent) return pluginManagerHandleEvent(event);
  record(QStringLiteral("PluginManager.handleEvent"), {event.toJson()});
}

void SessionHooks::callHandlePluginEvent(const bridge::EventMap& event,
                                         std::function<void(const bridge::EventMap&)> showMsgBox) {
  if (handlePluginEvent) return handlePluginEvent(event, std::move(showMsgBox));
  // The callback is dropped here, so no message box comes of an event that is merely recorded.
  record(QStringLiteral("handlePluginEvent"), {event.toJson()});
}

void SessionHooks::callHandleReloading(const bridge::EventMap& event) {
  if (handleReloading) return handleReloading(event);
  record(QStringLiteral("handleReloading"), {event.toJson()});
}

void SessionHooks::callHandleOption(const bridge::EventMap& event) {
  if (handleOption) return handleOption(event);
  record(QStringLiteral("handleOption"), {event.toJson()});
}

int SessionHooks::count(const QString& name) const {
  int n = 0;
  // The comparison adds 0 or 1 and must match the recorded name exactly: the plugin manager's
  // calls count under "PluginManager.handleEvent", not under the member's name.
  for (const auto& call : calls) n += call.name == name;
  return n;
}

}  // namespace tellmora::models
