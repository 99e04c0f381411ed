/*
 * Carries a session page from opening to disposal and translates window events for it. Opening
 * registers the hub under the peer id, and starting then launches the page's background tasks
 * without waiting for them. On the way out the models drop their view and images first, while the
 * hub is still alive. Then a coroutine closes the session and unregisters what opening had
 * registered. The wake lock key must be the same in starting, window events and finishing, since
 * enable and disable are paired by it.
 */
#include "desktop/pages/session_page_events.h"

#include "bridge/or_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/shared_objects.h"
#include "common/shared_state.h"
#include "models/cursor_model.h"
#include "models/image_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/quality_monitor_model.h"
#include "models/state_model.h"
#include "platform/system_overlays.h"
#include "platform/wake_lock.h"

#include <QPalette>

namespace tellmora::desktop {

std::shared_ptr<models::FFI> openSessionHub(bridge::WindowContext& ctx, QWidget* page,
                                            const QString& peerId,
                                            const std::optional<QUuid>& sessionId) {
  page->setAutoFillBackground(true);
  QPalette black = page->palette();
  black.setColor(QPalette::Window, Qt::black);
  page->setPalette(black);
  common::initSharedStates(ctx, peerId);
  auto hub = std::make_shared<models::FFI>(ctx, sessionId);
  sharedObjects(ctx).registerObject<models::FFI>(peerId, hub);
  return hub;
}

void startSessionPage(bridge::WindowContext& ctx, models::FFI& hub, const QString& peerId,
                      const QString& wakeLockKey) {
  bridge::spawn(platform::wakelockManager(ctx).enable(wakeLockKey), "wake lock");
  bridge::spawn(hub.ffiModel->updateEventListener(hub.sessionId(), peerId), "event listener");
  bridge::orLog("plugin_sync_ui", [&ctx] {
    bridge::spawn(ctx.bind().pluginSyncUi(QStringLiteral("remote")), "plugin sync ui");
  });
  bridge::spawn(hub.qualityMonitorModel->checkShowQualityMonitor(hub.sessionId()),
                "quality monitor");
  hub.dialogManager().loadMobileActionsOverlayVisible();
}

// Runs while the hub is still open, before finishSessionPage closes it. The frame consumer is
// cleared before the image is disposed, so the page's callback is detached by the time the image
// goes.
void releaseSessionModels(models::FFI& hub, bool closeSession, bool storeMobileActionsHidden) {
  if (closeSession) hub.inputModel->enterOrLeave(false);
  hub.imageModel->frameConsumer = nullptr;
  hub.dialogManager().hideMobileActionsOverlay(storeMobileActionsHidden);
  hub.imageModel->disposeImage();
  hub.cursorModel->disposeImages();
  hub.canvasModel->setView(nullptr);
}

// The hub, id and key are taken by value because the coroutine outlives the caller's page.
// References would dangle after the first suspension. The context is a plain pointer and has to
// outlive the task.
bridge::Task<void> finishSessionPage(bridge::WindowContext* ctx, std::shared_ptr<models::FFI> hub,
                                     QString id, bool closeSession, QString wakeLockKey,
                                     bool showSystemOverlays) {
  bridge::Task<void> closed = hub->close(closeSession);
  co_await std::move(closed);
  hub->dialogManager().dismissAll();
  if (closeSession && showSystemOverlays) platform::systemOverlays(*ctx).showTopAndBottom();
  bridge::Task<void> released = platform::wakelockManager(*ctx).disable(wakeLockKey);
  co_await std::move(released);
  auto& shared = sharedObjects(*ctx);
  // While the two awaits were pending, a new page for the same peer may have registered its own
  // hub. Comparing with ours keeps that newer entry in place.
  if (shared.find<models::FFI>(id) == hub) shared.remove<models::FFI>(id);
  common::removeSharedStates(*ctx, id);
}

void applySessionWindowEvent(bridge::WindowContext& ctx, const QString& wakeLockKey,
                             bridge::WindowEvent event) {
  using bridge::WindowEvent;
  auto& state = models::stateGlobal(ctx);
  auto& wake = platform::wakelockManager(ctx);
  switch (event) {
    case WindowEvent::focus:
      state.focused.set(true);
      break;
    case WindowEvent::blur:
      state.focused.set(false);
      break;
    case WindowEvent::maximize:
    case WindowEvent::restore:
      bridge::spawn(wake.enable(wakeLockKey), "wake lock");
      break;
    case WindowEvent::minimize:
      bridge::spawn(wake.disable(wakeLockKey), "wake lock");
      break;
    case WindowEvent::enterFullScreen:
      state.setFullscreen(true);
      break;
    case WindowEvent::leaveFullScreen:
      state.setFullscreen(false);
      break;
    default:
      break;
  }
}

}  // namespace tellmora::desktop
