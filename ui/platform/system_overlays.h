// The system's own overlays over a full-screen session view (status and
// navigation bars of a phone). A desktop has none, so this only records what
// the pages asked, in order; the window keeps one (its context's slot).
//
// Loop thread of the window.
#pragma once

#include "bridge/window_context.h"

#include <QString>
#include <QStringList>

namespace tellmora::platform {

class SystemOverlays {
 public:
  // "hide all" / "show top and bottom".
  void hideAll() { requests << QStringLiteral("hide all"); }
  void showTopAndBottom() { requests << QStringLiteral("show top and bottom"); }
  QStringList requests;
};

inline SystemOverlays& systemOverlays(bridge::WindowContext& ctx) {
  return ctx.slot<SystemOverlays>();
}

}  // namespace tellmora::platform
