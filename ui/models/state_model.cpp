/*
 * Keeps the window's full-screen and maximised flags in step with the sizes derived from them, and
 * caches the input source and resolution choices. The flags are set first, because the border and
 * resize edge are computed from them.
 */
#include "models/state_model.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"

#include <QPointer>

namespace tellmora::models {

StateGlobal::StateGlobal(bridge::WindowContext& window) : window_(window) {}

void StateGlobal::setFullscreen(bool value, bool procWnd) {
  // Stops a repeated request before it reaches the multi-window controller again.
  if (value == fullscreen()) return;
  fullscreen.set(value);
  showTabBar.set(!value);
  // Must follow fullscreen.set(), since the sizes and the controller request read the new value.
  procFullscreenNative(procWnd);
}

void StateGlobal::procFullscreenNative(bool procWnd) {
  const double edge = refreshResizeEdgeSize();
  qCInfo(bridge::lcBridge).noquote()
      << QStringLiteral("fullscreen: %1, resizeEdgeSize: %2")
             .arg(fullscreen() ? QStringLiteral("true") : QStringLiteral("false"))
             .arg(edge);
  windowBorderWidth.set(fullscreen() ? 0 : kWindowBorderWidth);
  if (procWnd && multiWindowSetFullscreen) multiWindowSetFullscreen(windowId, fullscreen());
}

double StateGlobal::refreshResizeEdgeSize() {
  // Either flag alone removes the edge, so a maximised window leaving full screen still gets 0.
  resizeEdgeSize.set(fullscreen() || maximized() ? 0 : kResizeEdgeSize);
  return resizeEdgeSize();
}

void StateGlobal::setMaximized(bool value) {
  if (fullscreen()) return;
  if (value == maximized()) return;
  maximized.set(value);
  refreshResizeEdgeSize();
}

QString StateGlobal::getInputSource(bool force) {
  if (!force && !inputSource.isEmpty()) return inputSource;
  try {
    inputSource = window_.bind().mainGetInputSource();
  } catch (const std::exception& e) {
    // A failed forced read keeps the earlier cached value; an empty result is asked for again next
    // time.
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("get input source failed: ") + QString::fromUtf8(e.what());
  }
  return inputSource;
}

bridge::Task<void> StateGlobal::setInputSource(QUuid sessionId, QString value) {
  bridge::Task<void> stored =
      bridge::alive(this, window_.bind().mainSetInputSource(sessionId, value));
  co_await std::move(stored);
  // Forced, as the cache still holds the source from before the change.
  getInputSource(true);
}

void StateGlobal::setLastResolutionGroupValue(const QString& peerId, int display,
                                              std::optional<QString> value) {
  lastResolutionGroupValues_[peerId][display] = std::move(value);
}

std::optional<QString> StateGlobal::getLastResolutionGroupValue(const QString& peerId,
                                                                int display) const {
  // Uses find() so that a lookup adds no entries. An unknown peer, an unknown display and a stored
  // nullopt all give nullopt.
  const auto peer = lastResolutionGroupValues_.find(peerId);
  if (peer == lastResolutionGroupValues_.end()) return std::nullopt;
  const auto found = peer->second.find(display);
  if (found == peer->second.end()) return std::nullopt;
  return found->second;
}

void StateGlobal::resetLastResolutionGroupValues(const QString& peerId) {
  lastResolutionGroupValues_[peerId].clear();
}

}  // namespace tellmora::models
