// What every session page (remote control, camera view) does alike: the
// steps after the session started, the rest of its disposal once its view
// went, and the window events (focus and blur set the window-focused flag,
// maximise and restore take the page's wake lock and minimise releases it,
// full screen is kept in the shell's state; a page adds its own steps after).
#pragma once

#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/host_channel.h"
#include "bridge/task.h"
#include "bridge/window_context.h"

#include <QString>
#include <QUuid>
#include <QWidget>

#include <exception>
#include <memory>
#include <optional>

namespace tellmora::models {
class FFI;
}

namespace tellmora::desktop {

// The page's black backdrop, the peer's shared states (reset when they
// exist) and the session hub, registered under the peer id.
std::shared_ptr<models::FFI> openSessionHub(bridge::WindowContext& ctx, QWidget* page,
                                            const QString& peerId,
                                            const std::optional<QUuid>& sessionId);

// After the session started: the wake lock, the event listener, the
// plugins' UI sync, the quality monitor's check and the mobile actions'
// stored visibility.
void startSessionPage(bridge::WindowContext& ctx, models::FFI& hub, const QString& peerId,
                      const QString& wakeLockKey);

// A going page's hold on the session models: a closed session leaves the
// input, the frames and cursor images are dropped and the canvas loses its
// view; the mobile actions hide (`storeMobileActionsHidden`: the hidden
// state is also stored).
void releaseSessionModels(models::FFI& hub, bool closeSession, bool storeMobileActionsHidden);

// The rest of a page's disposal, after its view went: the hub is kept until
// its session is closed; then the dialogs go, a closed camera session shows
// the system's bars again (`showSystemOverlays`), the wake lock is released
// and the peer's hub and shared states are unregistered.
bridge::Task<void> finishSessionPage(bridge::WindowContext* ctx, std::shared_ptr<models::FFI> hub,
                                     QString id, bool closeSession, QString wakeLockKey,
                                     bool showSystemOverlays);

void applySessionWindowEvent(bridge::WindowContext& ctx, const QString& wakeLockKey,
                             bridge::WindowEvent event);

}  // namespace tellmora::desktop
