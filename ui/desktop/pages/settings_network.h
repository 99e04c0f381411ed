// The Network tab of the settings (proxy, WebSocket, insecure TLS fallback,
// UDP) and the proxy dialog. Rows hidden by the build's options, and those
// that matter only for a private server, are left out. An installed program
// opens it locked until the lock card's unlock succeeds.
//
// Loop thread of the window only. The proxy password never reaches a log.
#pragma once

#include "bridge/task.h"
#include "common/observable.h"
#include "desktop/pages/settings_controls.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tellmora::desktop {

enum class NetworkRow { divider, proxy, websocket, tlsFallback, disableUdp };
struct NetworkBuild {
  bool hideServer = false;     // built-in "hide-server-settings" "Y"
  bool hideProxy = false;      // built-in "hide-proxy-settings" "Y"
  bool hideWebsocket = false;  // built-in "hide-websocket-settings" "Y"
  bool outgoingOnly = false;
};
// The rows of the card in order; empty: no card. `publicServer` is the
// core's answer, none while it is pending or after it failed (the private
// server's rows stay hidden then).
std::vector<NetworkRow> networkRows(const NetworkBuild& build, std::optional<bool> publicServer);

// The proxy triple the dialog starts from: the core's answer when it is
// three texts, else three empty texts.
struct ProxySettings {
  QString server;
  QString username;
  QString password;
};
ProxySettings proxySettingsOf(const QStringList& answer);
// What the core tests of a server: the part after "://" when there is one.
QString proxyServerToTest(const QString& server);

// Reads the stored triple, then shows the dialog on the window's global
// hub; returns once it is shown.
bridge::Task<void> changeSocks5Proxy(bridge::WindowContext& ctx);

class NetworkTab : public SettingsTabView {
  Q_OBJECT
 public:
  explicit NetworkTab(bridge::WindowContext& ctx, QWidget* parent = nullptr);
  bool locked() const { return locked_.value(); }
  void unlock();

 protected:
  void build(QVBoxLayout* column) override;

 private:
  QWidget* row(NetworkRow row);
  QWidget* listTile(const QString& name, const QString& icon, const QString& title,
                    const QString& tooltip, std::function<void()> onTap, QWidget* trailing);
  QWidget* switchWidget(const QString& title, const QString& tooltip, const QString& key);
  QWidget* disableUdp();
  bridge::Task<void> setDisableUdp(bool on);

  Observable<bool> locked_{false};
};

}  // namespace tellmora::desktop
