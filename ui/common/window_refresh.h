// The window-wide "rebuild" signal: when a window rebuilds its whole view
// (language or theme changed), views answer by reading their texts and theme
// again. They keep their state: no page is made anew. Reached as
// windowRefresh(ctx); loop thread of its window only.
#pragma once

#include "bridge/window_context.h"

#include <QObject>

namespace tellmora {

class WindowRefresh : public QObject {
  Q_OBJECT
 public:
  Q_SIGNAL void rebuildRequested();
};

inline WindowRefresh& windowRefresh(bridge::WindowContext& ctx) {
  return ctx.slot<WindowRefresh>();
}

}  // namespace tellmora
