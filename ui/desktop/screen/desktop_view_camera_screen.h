// DesktopViewCameraScreen: the root page of a camera-view window: it readies
// the window's keyboard input source and shows the tab page over the window
// arguments.
#pragma once

#include "bridge/window_context.h"

#include "json/value.h"

#include <QWidget>

namespace tellmora::desktop {

class ViewCameraTabPage;

class DesktopViewCameraScreen : public QWidget {
  Q_OBJECT
 public:
  DesktopViewCameraScreen(bridge::WindowContext& ctx, const zel::json::Value& args,
                          QWidget* parent = nullptr);
  ViewCameraTabPage& tabPage() { return *tabPage_; }
  QSize sizeHint() const override { return {1300, 740}; }

 private:
  ViewCameraTabPage* tabPage_ = nullptr;
};

}  // namespace tellmora::desktop
