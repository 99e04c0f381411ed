// DesktopTerminalScreen: the root page of a terminal window: its tab page
// over the window arguments.
#pragma once

#include "bridge/window_context.h"

#include "json/value.h"

#include <QWidget>

namespace tellmora::platform {
class WindowManager;
}

namespace tellmora::desktop {

class TerminalTabPage;

class DesktopTerminalScreen : public QWidget {
  Q_OBJECT
 public:
  DesktopTerminalScreen(bridge::WindowContext& ctx, const zel::json::Value& args,
                        platform::WindowManager* windowManager = nullptr,
                        QWidget* parent = nullptr);
  TerminalTabPage& tabPage() { return *tabPage_; }

 private:
  TerminalTabPage* tabPage_ = nullptr;
};

}  // namespace tellmora::desktop
