/*
 * Keeps a window's root overlay and back interceptors in its context slots, and resolves an
 * OverlayKeyState to its own layer, else the root's.
 */
#include "common/overlay.h"

#include "bridge/window_context.h"
#include "common/back_interceptors.h"

namespace tellmora::common {

namespace {
struct WindowBackInterceptors {
  // Shared, so a holder's handle keeps the list alive after the slot goes.
  std::shared_ptr<BackInterceptors> list = std::make_shared<BackInterceptors>();
};
}  // namespace

Overlay* OverlayKeyState::state(bridge::WindowContext& window) const {
  if (Overlay* page = mounted()) return page;
  // Asks mounted(), not state(): on an unmounted root, state() would call itself without end.
  return windowOverlay(window).root.mounted();
}

WindowOverlay& windowOverlay(bridge::WindowContext& window) { return window.slot<WindowOverlay>(); }

std::shared_ptr<BackInterceptors> backInterceptorsHandle(bridge::WindowContext& window) {
  return window.slot<WindowBackInterceptors>().list;
}

}  // namespace tellmora::common
