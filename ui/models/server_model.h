// ServerModel: the controlled side of this machine: the own ID and the
// one-time password ("-" while they may not be used), the approve mode and
// the verification method, the core's connection status, and, in the
// connection manager's window, the incoming connections (`Client`) with one
// tab each, and when that window is shown, hidden, minimised or closed.
//
// Invariant: tab i of tabs() shows client i of clients(); every operation
// adds, removes and clears both at the same positions. Clients are shared so
// that a tab's page reads the live record.
//
// Every hub owns one, but only the global hub's is read, so only that one
// runs the 500 ms tick (start()): each tick costs several core calls on the
// loop all windows share. Loop thread of the hub's window only; every
// coroutine checks that the model still lives after each wait.
#pragma once

#include "bridge/clock.h"
#include "bridge/event_map.h"
#include "bridge/task.h"
#include "common/formatter/id_formatter.h"
#include "common/observable.h"
#include "json/value.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tellmora::models {

class FFI;

enum class ClientType { remote, file, camera, terminal, portForward };

// A missing or mistyped key of a client record.
class ClientFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One incoming connection, named after its JSON keys.
class Client {
 public:
  int id = 0;
  bool authorized = false;
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTerminal = false;
  QString portForward;
  QString name;
  QString peerId;
  bool keyboard = false;
  bool clipboard = false;
  bool audio = false;
  bool file = false;
  bool restart = false;
  bool recording = false;
  bool blockInput = false;
  bool disconnected = false;
  bool fromSwitch = false;
  bool inVoiceCall = false;
  bool incomingVoiceCall = false;
  // Unread chat messages and new file-log entries; never written out.
  Observable<int> unreadChatMessageCount{0};

  // Every key but "is_terminal" (missing or null: false) must be there with
  // a value of its type; throws ClientFormatError otherwise.
  static std::shared_ptr<Client> fromJson(const zel::json::Value& value);
  // One JSON text of a record; throws ClientFormatError when it is no JSON.
  static std::shared_ptr<Client> fromText(const QString& text);
  // All 19 keys in the record's order.
  zel::json::Value toJson() const;
  QString toText() const;
  ClientType type() const;
};

// "LOGIN" followed by the connection id: the tag of its login dialog.
QString getLoginDialogTag(int id);

// The tab list of the clients: the connection manager's window puts its tab
// controller behind it (with the client panels as pages); until then a plain
// list of keys.
class ClientTabs {
 public:
  virtual ~ClientTabs() = default;
  // Key: the id in decimal, label: the name. A key present already selects
  // that tab instead.
  virtual void add(const std::shared_ptr<Client>& client) = 0;
  // Out of range: nothing.
  virtual void remove(int index) = 0;
  // Empties the list; no callback runs.
  virtual void clear() = 0;
  // Selects with the selection callback.
  virtual void jumpTo(int index) = 0;
  virtual int length() const = 0;
  // May be past the end.
  virtual int selected() const = 0;
  virtual QString keyAt(int index) const = 0;
  // The key of the selected tab, or empty.
  QString selectedKey() const;
};

class ClientTabList : public ClientTabs {
 public:
  void add(const std::shared_ptr<Client>& client) override;
  void remove(int index) override;
  void clear() override { keys_.clear(); }
  void jumpTo(int index) override;
  int length() const override { return static_cast<int>(keys_.size()); }
  int selected() const override { return selected_; }
  QString keyAt(int index) const override;
  std::function<void(const QString& key)> onSelected;

 private:
  QStringList keys_;
  int selected_ = 0;
};

class ServerModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kTickMs = 500;

  explicit ServerModel(QPointer<FFI> hub);

  // After a zero delay one tick when the core's options are synced, then a
  // tick every 500 ms for the model's life.
  void start();
  bool started() const { return periodic_.isActive(); }

  // The ID as shown (grouped), and the one-time password as shown.
  common::IDTextEditingController& serverId() { return serverId_; }
  Observable<QString>& serverPassword() { return serverPassword_; }

  // The stored method when it is one of the three known, else "use-both-passwords".
  QString verificationMethod() const;
  // The stored length when it is "6", "8" or "10", else "6".
  QString temporaryPasswordLength() const;
  const QString& approveMode() const { return approveMode_; }
  bool allowNumericOneTimePassword() const { return allowNumericOneTimePassword_; }
  int connectStatus() const { return connectStatus_; }

  // The connection manager's window starts (and stays) hidden ("hide_cm").
  bool hideCm = false;

  bool showElevation() const { return showElevation_; }
  int emptyTickCount() const { return emptyTickCount_; }
  const std::vector<std::shared_ptr<Client>>& clients() const { return clients_; }
  // The client with that id, or null.
  std::shared_ptr<Client> clientById(int id) const;
  ClientTabs& tabs() { return *tabs_; }
  // The window's tab list; the clients listed so far are added to it.
  void setTabs(std::unique_ptr<ClientTabs> tabs);

  // The pending 3 s minimise after an authorised client was added; any
  // pointer activity in the window cancels it.
  bool cmHiddenTimerActive() const { return cmHiddenTimer_.isActive(); }
  void cancelCmHiddenTimer() { cmHiddenTimer_ = bridge::TimerHandle(); }
  static constexpr int kCmHiddenMs = 3000;

  // Session events of the connection manager.
  void addConnection(const bridge::EventMap& event);
  void onClientRemove(const bridge::EventMap& event);
  void setShowElevation(bool show);
  void updateVoiceCallState(const bridge::EventMap& event);

  // Starts the core's service and listens to the hub's events.
  bridge::Task<void> startService();
  // Replaces clients and tabs by the core's list.
  bridge::Task<void> updateClientState();
  // Accepted: the core is told (not awaited) and the client marked; refused:
  // the client and its tab go.
  void sendLoginResponse(const std::shared_ptr<Client>& client, bool accepted);
  // Selects the tab of that connection; an unknown id selects nothing.
  void jumpTo(int id);
  // Closes every connection, then empties clients and tabs.
  bridge::Task<void> closeAll();

  // Re-reads the own ID; notifies when it changed.
  bridge::Task<void> fetchID();
  // Re-reads the password, method, length, approve mode and numeric flag.
  bridge::Task<void> updatePasswordModel();
  // Store "approve-mode", "verification-method" or "temporary-password-length";
  // the shown state follows at the next updatePasswordModel.
  bridge::Task<void> setApproveMode(QString mode);
  bridge::Task<void> setVerificationMethod(QString method);
  bridge::Task<void> setTemporaryPasswordLength(QString length);
  // Stores the negation of allowNumericOneTimePassword().
  bridge::Task<void> switchAllowNumericOneTimePassword();
  // One run of the timer: the connection status, in the connection
  // manager's window the client count, then the password state (not
  // awaited). Throws when the status is no object with an integer
  // "status_num".
  bridge::Task<void> tick();

  Q_SIGNAL void changed();

 private:
  bridge::Task<void> firstTick();
  bool inCm() const;
  void addTab(const std::shared_ptr<Client>& client);
  void removeAt(int index);
  int indexOf(int id) const;
  void windowOnTopLater();

  QPointer<FFI> hub_;
  common::IDTextEditingController serverId_;
  Observable<QString> serverPassword_;
  int connectStatus_ = 0;
  QString verificationMethod_;
  QString temporaryPasswordLength_;
  bool passwordLengthRead_ = false;
  bool allowNumericOneTimePassword_ = false;
  QString approveMode_;
  bridge::TimerHandle first_;
  bridge::TimerHandle periodic_;
  bool showElevation_ = false;
  int emptyTickCount_ = 0;
  std::vector<std::shared_ptr<Client>> clients_;
  std::unique_ptr<ClientTabs> tabs_ = std::make_unique<ClientTabList>();
  bridge::TimerHandle cmHiddenTimer_;
};

}  // namespace tellmora::models
