// PortForwardPage: one tab of the port-forward window: the peer's session
// hub (a port-forward session, registered as "pf_" + id) and its TCP tunnels
// as the core stores them, with the add row; or, in its RDP form, one
// button that opens a remote-desktop connection through the peer.
#pragma once

#include "bridge/clock.h"
#include "bridge/task.h"
#include "bridge/window_context.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QGridLayout;
class QLineEdit;
class QPushButton;

namespace tellmora::models {
class FFI;
}

namespace tellmora::desktop {

class DesktopTabController;

struct PortForward {
  int localPort = 0;
  QString remoteHost;
  int remotePort = 0;
  friend bool operator==(const PortForward&, const PortForward&) = default;
};

// A decimal from 0 to 65535 without leading zeros, or the empty text.
bool portFieldAccepts(const QString& text);
// The tunnel the add row asks for; none when a port is missing or the host
// is only white space (an empty host is "localhost").
std::optional<PortForward> tunnelToAdd(const QString& localPort, const QString& host,
                                       const QString& remotePort);
// "port_forwards" of a stored peer record; entries of another shape are
// skipped and logged, an unreadable record gives none.
std::vector<PortForward> tunnelsOfPeerRecord(const QString& recordJson);

struct PortForwardPageArgs {
  QString id;
  bool isRDP = false;
  std::optional<QString> password = std::nullopt;
  std::optional<bool> isSharedPassword = std::nullopt;
  std::optional<bool> forceRelay = std::nullopt;
  std::optional<QString> connToken = std::nullopt;
};

class PortForwardPage : public QWidget {
  Q_OBJECT
 public:
  PortForwardPage(bridge::WindowContext& ctx, PortForwardPageArgs args,
                  DesktopTabController& tabController, QWidget* parent = nullptr);
  ~PortForwardPage() override;

  const PortForwardPageArgs& args() const { return args_; }
  models::FFI& ffi() const;
  const std::vector<PortForward>& tunnels() const { return pfs_; }
  QLineEdit* localPortField() const { return localPort_; }
  QLineEdit* hostField() const { return host_; }
  QLineEdit* remotePortField() const { return remotePort_; }
  QWidget* listeningBar() const { return listening_; }
  QPushButton* addButton() const { return add_; }
  QPushButton* rdpButton() const { return rdp_; }
  QWidget* rowOf(int index) const;

  void refreshTunnelConfig();
  bridge::Task<void> addTunnel();
  bridge::Task<void> removeTunnel(int localPort);
  bridge::Task<void> newRdp();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuildRows();

  bridge::WindowContext& ctx_;
  PortForwardPageArgs args_;
  DesktopTabController& tabController_;
  std::shared_ptr<models::FFI> hub_;
  std::vector<PortForward> pfs_;
  QWidget* listening_ = nullptr;
  QLineEdit* localPort_ = nullptr;
  QLineEdit* host_ = nullptr;
  QLineEdit* remotePort_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* rdp_ = nullptr;
  QWidget* rows_ = nullptr;
  std::vector<QWidget*> rowWidgets_;
  bool shown_ = false;
  bridge::TimerHandle firstFrame_;
};

}  // namespace tellmora::desktop
