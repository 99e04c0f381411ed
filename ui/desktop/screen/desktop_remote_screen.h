// DesktopRemoteScreen: the root page of a remote-control window: it readies
// the window's keyboard input source and shows the tab page over the window
// arguments.
#pragma once

#include "bridge/window_context.h"

#include "json/value.h"

#include <QWidget>

namespace tellmora::desktop {

class ConnectionTabPage;

class DesktopRemoteScreen : public QWidget {
  Q_OBJECT
 public:
  DesktopRemoteScreen(bridge::WindowContext& ctx, const zel::json::Value& args,
                      QWidget* parent = nullptr);
  ConnectionTabPage& tabPage() { return *tabPage_; }
  QSize sizeHint() const override { return {1300, 740}; }

 private:
  ConnectionTabPage* tabPage_ = nullptr;
};

}  // namespace tellmora::desktop
