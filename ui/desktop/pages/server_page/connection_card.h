// The page of one client in the connection manager's window: the header
// (who, what kind of connection, for how long, the chat button), the
// permission board and the actions that fit the connection's state. Every
// click passes the click guard, which drops clicks the remote peer produced
// by driving this machine's mouse.
#pragma once

#include "bridge/task.h"
#include "bridge/window_context.h"
#include "common/observable.h"
#include "models/server_model.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace tellmora::desktop {

inline constexpr QRgb kCmPermissionOff = 0xFF616161;

// The local option "allow-remote-cm-modification": on only for "Y". Off
// (the default), the window's guards apply.
bool allowRemoteCMModification(bridge::WindowContext& ctx);

// The wall clock the click guard compares with the core's click time (ms
// since the epoch); tests replace it.
struct CmWallClock {
  std::function<qint64()> nowMs;
  CmWallClock();
};

// Runs `action` at most once: at once when remote modification is allowed,
// else 120 ms after asking the core, only when the click came more than
// 120 ms after the core's last remote click. Nothing once `owner` is gone;
// a failing core call drops the click (logged).
bridge::Task<void> checkClickTime(bridge::WindowContext& ctx, int connId,
                                  std::function<void()> action, QPointer<QObject> owner);

// An icon of the connection manager ("keyboard", "clipboard", "audio",
// "file", "restart", "recording", "chat", "file_transfer", "security",
// "call", "call_end", "phone_disabled", "reply", "link_off", "transfer",
// "arrow", "delete", "create_folder", "rename") in one colour.
QPixmap cmIcon(const QString& name, const QColor& color, int size);

class CmHeader : public QWidget {
  Q_OBJECT
 public:
  CmHeader(bridge::WindowContext& ctx, std::shared_ptr<models::Client> client,
           QWidget* parent = nullptr);
  Observable<int>& elapsedSeconds() { return elapsed_; }
  QToolButton* chatButton() const { return chat_; }
  void refresh();

 private:
  bridge::WindowContext& ctx_;
  std::shared_ptr<models::Client> client_;
  Observable<int> elapsed_{0};
  bridge::TimerHandle ticker_;
  bridge::TimerHandle firstFrame_;
  QLabel* status_ = nullptr;
  QLabel* time_ = nullptr;
  QToolButton* chat_ = nullptr;
};

// The permission toggles of a client, or none for file, port-forward and
// terminal connections and disconnected clients.
class PrivilegeBoard : public QWidget {
  Q_OBJECT
 public:
  PrivilegeBoard(bridge::WindowContext& ctx, std::shared_ptr<models::Client> client,
                 QWidget* parent = nullptr);
  static bool shownFor(const models::Client& client);
  // The permission names shown, in order.
  static QStringList permissionsOf(const models::Client& client);

 private:
  void rebuild();
  bridge::WindowContext& ctx_;
  std::shared_ptr<models::Client> client_;
  QWidget* grid_ = nullptr;
};

// A 28-high action button of the panels.
QWidget* buildButton(bridge::WindowContext& ctx, int connId, const QString& label, QColor color,
                     const QString& icon, std::function<void()> onTap, QObject* owner,
                     bool border = false, const QString& tooltip = {},
                     std::function<void(QPoint globalPos)> onTapDown = nullptr);

class CmControlPanel : public QWidget {
  Q_OBJECT
 public:
  CmControlPanel(bridge::WindowContext& ctx, std::shared_ptr<models::Client> client,
                 QWidget* parent = nullptr);

 private:
  void buildRequest(QVBoxLayout* column);
  void buildClosed(QVBoxLayout* column);
  void buildConnected(QVBoxLayout* column);
  void showAudioInputMenu(QPoint globalPos);
  bridge::WindowContext& ctx_;
  std::shared_ptr<models::Client> client_;
};

// The page of a client's tab; rebuilt whenever the server model notifies.
class ConnectionCard : public QWidget {
  Q_OBJECT
 public:
  ConnectionCard(bridge::WindowContext& ctx, std::shared_ptr<models::Client> client,
                 QWidget* parent = nullptr);
  CmHeader* header() const { return header_; }
  const std::shared_ptr<models::Client>& client() const { return client_; }

 private:
  void rebuild();
  bridge::WindowContext& ctx_;
  std::shared_ptr<models::Client> client_;
  CmHeader* header_ = nullptr;
  QWidget* board_ = nullptr;
  QWidget* panel_ = nullptr;
};

QWidget* buildConnectionCard(bridge::WindowContext& ctx, std::shared_ptr<models::Client> client);

}  // namespace tellmora::desktop
