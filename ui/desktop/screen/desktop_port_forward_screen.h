// DesktopPortForwardScreen: the root page of a port-forward window: its
// tab page over the window arguments, on the card colour, framed thinly.
#pragma once

#include "bridge/window_context.h"

#include "json/value.h"

#include <QWidget>

namespace tellmora::desktop {

class PortForwardTabPage;

class DesktopPortForwardScreen : public QWidget {
  Q_OBJECT
 public:
  DesktopPortForwardScreen(bridge::WindowContext& ctx, const zel::json::Value& args,
                           QWidget* parent = nullptr);
  PortForwardTabPage& tabPage() { return *tabPage_; }

 private:
  PortForwardTabPage* tabPage_ = nullptr;
};

}  // namespace tellmora::desktop
