// SessionHooks: the calls the session models make into layers that sit above
// them (message boxes and toasts, the window's tabs and screens, the plugin
// framework). Those layers set the functions on the window
// (`sessionHooks(ctx)`); a function not set records its call in `calls` and
// completes at once with nothing.
//
// Loop thread of the window only.
#pragma once

#include "bridge/event_map.h"
#include "bridge/task.h"
#include "bridge/window_context.h"

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace tellmora::models {

class OverlayDialogManager;
class PeerInfo;

class SessionHooks {
 public:
  struct Call {
    QString name;
    QStringList args;
  };

  explicit SessionHooks(bridge::WindowContext& window) : window_(window) {}

  // The dialog layer.
  std::function<void(const QUuid& sessionId, const QString& type, const QString& title,
                     const QString& text, const QString& link, OverlayDialogManager& dialogs)>
      msgBox;
  std::function<void(const QString& text)> showToast;

  // The window's tabs and screens. closeConnection closes the tab of the
  // peer id, the selected one without.
  std::function<void(std::optional<QString> peerId)> closeConnection;
  std::function<void(int display, const QString& peerId, const PeerInfo& peerInfo,
                     std::optional<QRect> screenRect)>
      openMonitorInNewTabOrWindow;
  std::function<bridge::Task<QList<QRect>>()> getScreenRectList;
  std::function<bridge::Task<void>(std::optional<QRect> screenRect)>
      tryMoveToScreenAndSetFullscreen;
  // Unset: the core refreshes the shown display, or each display in turn
  // when all are shown (nothing is recorded).
  std::function<bridge::Task<void>(const QUuid& sessionId, const PeerInfo& peerInfo)>
      sessionRefreshVideo;

  // The plugin framework (one plugin manager per window).
  std::function<void(const bridge::EventMap& event)> pluginManagerHandleEvent;
  std::function<void(const bridge::EventMap& event,
                     std::function<void(const bridge::EventMap&)> msgBox)>
      handlePluginEvent;
  std::function<void(const bridge::EventMap& event)> handleReloading;
  std::function<void(const bridge::EventMap& event)> handleOption;

  // Each runs its function, or records the call.
  void callMsgBox(const QUuid& sessionId, const QString& type, const QString& title,
                  const QString& text, const QString& link, OverlayDialogManager& dialogs);
  void callShowToast(const QString& text);
  void callCloseConnection(std::optional<QString> peerId);
  void callOpenMonitorInNewTabOrWindow(int display, const QString& peerId, const PeerInfo& peerInfo,
                                       std::optional<QRect> screenRect);
  bridge::Task<QList<QRect>> callGetScreenRectList();
  bridge::Task<void> callTryMoveToScreenAndSetFullscreen(std::optional<QRect> screenRect);
  bridge::Task<void> callSessionRefreshVideo(const QUuid& sessionId, const PeerInfo& peerInfo);
  void callPluginManagerHandleEvent(const bridge::EventMap& event);
  void callHandlePluginEvent(const bridge::EventMap& event,
                             std::function<void(const bridge::EventMap&)> msgBox);
  void callHandleReloading(const bridge::EventMap& event);
  void callHandleOption(const bridge::EventMap& event);

  // Recorded calls, in order.
  std::vector<Call> calls;
  int count(const QString& name) const;

 private:
  void record(QString name, QStringList args = {}) {
    calls.push_back(Call{std::move(name), std::move(args)});
  }
  bridge::WindowContext& window_;
};

inline SessionHooks& sessionHooks(bridge::WindowContext& ctx) { return ctx.slot<SessionHooks>(); }

}  // namespace tellmora::models
