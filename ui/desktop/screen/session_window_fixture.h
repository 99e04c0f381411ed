// Screenshot tests of session windows (remote control, camera view) on the
// stand-in core: a window's root with the overlay layer, its end that lets
// the page's disposal run out before the window's context goes, and a shot
// of it saved under a name.
#pragma once

#include "bridge/testing/event_loop.h"
#include "bridge/testing/manual_clock.h"
#include "bridge/window_context.h"
#include "common/widgets/dialog.h"
#include "testing/screenshot.h"

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QSize>
#include <QWidget>

#include <iostream>
#include <memory>

namespace tellmora::testing {

// The root of a window of `ctx`, `size` big, with its overlay layer.
inline std::unique_ptr<QWidget> sessionRoot(bridge::WindowContext& ctx, QSize size) {
  auto root = std::make_unique<QWidget>();
  root->resize(size);
  common::OverlayLayer::installAtRoot(ctx, root.get());
  return root;
}

// The root goes (with the page), the turns of the page's disposal run on
// the window's clock, then the context goes.
inline void endSessionWindow(std::unique_ptr<QWidget>& root, bridge::testing::ManualClock& clock,
                             std::unique_ptr<bridge::WindowContext>& ctx) {
  root.reset();
  for (int i = 0; i < 3; ++i) {
    bridge::testing::pumpPending();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    clock.advance(0);
  }
  bridge::testing::pumpPending();
  ctx.reset();
}

// The window as the screen shows it, saved under `name` (its path printed).
inline QImage sessionShot(QWidget* root, const char* name) {
  QImage image = grabWindow(root);
  std::cout << "screenshot: " << saveScreenshot(image, QString::fromLatin1(name)).toStdString()
            << '\n';
  return image;
}

}  // namespace tellmora::testing
