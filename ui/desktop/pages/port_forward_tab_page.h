// PortForwardTabPage: the tab area of a port-forward window: one tab per
// peer, each a PortForwardPage; the window's inter-window calls; the
// window's close button closes every tab.
#pragma once

#include "bridge/clock.h"
#include "bridge/host_channel.h"
#include "bridge/task.h"
#include "bridge/window_context.h"
#include "desktop/pages/peer_tab_window.h"
#include "desktop/pages/port_forward_page.h"

#include "json/value.h"

#include <QWidget>

#include <memory>
#include <optional>

namespace tellmora::desktop {

class DesktopTab;
class DesktopTabController;

// The page arguments of a JSON object; none without "id". `isRDP` falls
// back to the given value when the object has none.
std::optional<PortForwardPageArgs> portForwardPageArgs(const zel::json::Value& args,
                                                       bool isRDP = false);

class PortForwardTabPage : public QWidget {
  Q_OBJECT
 public:
  PortForwardTabPage(bridge::WindowContext& ctx, const zel::json::Value& args,
                     QWidget* parent = nullptr);
  ~PortForwardTabPage() override;

  DesktopTabController& controller() { return *controller_; }
  bool isRDP() const { return isRDP_; }
  PortForwardPage* pageOf(const QString& peerId) const;
  void addTab(const PortForwardPageArgs& args);
  bridge::Task<bridge::WindowCalls::Answer> handleWindowCall(QString method, QString argumentsJson,
                                                             int fromWindowId);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bridge::WindowContext& ctx_;
  bool isRDP_ = false;
  std::shared_ptr<DesktopTabController> controller_;
  DesktopTab* tab_ = nullptr;
  PeerTabWindow window_;
};

}  // namespace tellmora::desktop
