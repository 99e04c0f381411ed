// The main window's handler of inter-window calls: what session windows ask
// of it (to come to the front, to connect, to open or move a session, to
// nudge the mouse, for screen geometry only it keeps). One per window
// (mainWindowCallHandler(ctx)), installed by the home page and kept for the
// window's life. Every call but "bump_mouse" is logged once as "[Main] call
// <method> with args <argument> from window <id>", secrets masked.
#pragma once

#include "bridge/host_channel.h"
#include "bridge/task.h"
#include "bridge/window_context.h"
#include "platform/screen_geometry.h"

#include <QString>

#include <memory>

namespace tellmora::desktop {

class MainWindowCallHandler {
 public:
  using Answer = bridge::WindowCalls::Answer;

  explicit MainWindowCallHandler(bridge::WindowContext& ctx) : ctx_(ctx) {}

  // Makes this the window's handler; the geometry answers the screen calls.
  void install(std::unique_ptr<platform::ScreenGeometry> geometry);
  bridge::Task<Answer> handle(QString method, QString argument, int fromWindowId);

  // {"frame":{"l","t","r","b"},"visibleFrame":{...},"scaleFactor"}, reals.
  static QString screenToMap(const platform::ScreenInfo& screen);

 private:
  bridge::WindowContext& ctx_;
  std::unique_ptr<platform::ScreenGeometry> geometry_;
};

inline MainWindowCallHandler& mainWindowCallHandler(bridge::WindowContext& ctx) {
  return ctx.slot<MainWindowCallHandler>();
}

}  // namespace tellmora::desktop
