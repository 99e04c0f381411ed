// FFI: the session hub. It owns the models of one connection, adds the
// session in the core, listens to the session's event stream and feeds its
// models: events to the session model's listener, frames (taken in place,
// released exactly once each) to the image model, texture notices to the
// texture model. A tab moved in from another window keeps its session id and
// asks that window for the session's cached data.
//
// Contract:
//  - Loop thread of its window only; the window (WindowContext) outlives it.
//  - start at most once per tab; close once. After close, or after the core's
//    "close" event, later stream items are ignored (and no frame is released).
//  - Each stream item is handled as its own task, in arrival order.
//  - Its coroutines stop at their next step when the hub goes (the lifetime
//    rule of task.h); its models hold it through a QPointer.
#pragma once

#include "bridge/clock.h"
#include "bridge/core_stream.h"
#include "bridge/event_to_ui.h"
#include "bridge/task.h"
#include "bridge/window_context.h"
#include "common/observable.h"
#include "models/ab_model.h"
#include "models/cached_peer_data.h"
#include "models/group_model.h"
#include "models/input_model.h"
#include "models/peer_info.h"
#include "models/peer_model.h"
#include "models/peer_tab_model.h"
#include "models/quality_monitor_model.h"
#include "models/session_models.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tellmora::models {

// Passed to the core as integers where a kind is needed.
enum class ConnType {
  defaultConn = 0,
  fileTransfer = 1,
  portForward = 2,
  rdp = 3,
  terminal = 4,
  viewCamera = 5
};

// FfiModel: the session model of one hub. Its dispatcher takes the core's
// session events (and, as a window's fallback, unhandled global events) and
// keeps the session's peer info, permissions, connection type, view-only and
// show-my-cursor flags and the first-frame bookkeeping; it hands the events
// of other layers to the hub's other models.
//
// Contract:
//  - Loop thread of the hub's window; the window outlives it. Made by its hub,
//    which must exist then; holds it weakly afterwards. A step that reaches
//    another model of the hub does nothing once the hub is gone.
//  - Each event's handling runs on its own: handlers that wait can be
//    overtaken by later events at each wait, and see what was set before.
//    A handler that fails (a mistyped member, a missing shared state where
//    the handler needs one) ends only its event, with what it already set
//    kept; the failure goes to the caller of the dispatcher.
//  - changed() is the model's notification; the peer info's own observables
//    notify too. clear() replaces the peer info: never keep a reference to
//    it across a wait.
class FfiModel : public QObject {
  Q_OBJECT
 public:
  explicit FfiModel(HubRef hub);
  ~FfiModel() override;
  FfiModel(const FfiModel&) = delete;
  FfiModel& operator=(const FfiModel&) = delete;

  // The session's record for another window; its permission map is this
  // model's own.
  CachedPeerData& cachedPeerData() { return cachedPeerData_; }
  const CachedPeerData& cachedPeerData() const { return cachedPeerData_; }
  PeerInfo& peerInfo() { return *peerInfo_; }
  const PeerInfo& peerInfo() const { return *peerInfo_; }
  const PermissionMap& permissions() const { return *permissions_; }
  const QUuid& sessionId() const { return sessionId_; }
  bool viewOnly() const { return viewOnly_; }
  bool showMyCursor() const { return showMyCursor_; }
  // False only when the peer took the keyboard away.
  bool keyboard() const;
  bool isPeerAndroid() const { return peerInfo_->platform == QLatin1String("Android"); }
  bool isPeerLinux() const { return peerInfo_->platform == QLatin1String("Linux"); }

  // The covering rectangle of the shown displays last applied.
  std::optional<QRectF> rect;
  std::optional<bool> secure;
  std::optional<bool> direct;
  bool touchMode = false;
  bridge::TimerHandle reconnectTimer;
  int reconnectDelay = 1;  // seconds
  std::optional<qint64> offlineRetryStart;
  Observable<bool> waitingDialogShown{true};
  bridge::TimerHandle waitingTimer;
  Observable<bool> waitingForFirstImage{true};
  bool refreshing = false;  // the wait for the first image follows a texture switch
  bridge::TimerHandle screenshotTimer;

  // A fresh peer info, no connection type, no permissions, no timers. The
  // cached record, view-only and show-my-cursor stay.
  void clear();

  // The dispatcher of one session id and peer id ("" for a window's global hub).
  EventListener startEventListener(const QUuid& sessionId, const QString& peerId);
  // The event names the dispatcher handles, sorted.
  static QStringList eventNames();
  // Installs such a dispatcher as the window's fallback for global events.
  bridge::Task<void> updateEventListener(const QUuid& sessionId, const QString& peerId);

  // Permissions.
  void updatePermission(const bridge::EventMap& event, const QString& peerId);
  void setPermissions(const PermissionMap& permissions);
  void clearPermissions();

  // Session flags and the peer's shared states.
  void setViewOnly(const QString& peerId, bool value);
  void setShowMyCursor(bool value);
  bridge::Task<void> updatePrivacyMode(QUuid sessionId, QString peerId);
  void updateBlockInputState(const bridge::EventMap& event, const QString& peerId);
  void setConnectionType(const QString& peerId, bool secure, bool direct,
                         const QString& streamType);

  // Cursors.
  void updateLastCursorId(const bridge::EventMap& event);
  bridge::Task<void> handleCursorData(bridge::EventMap event);
  void handleCursorId(const bridge::EventMap& event);

  void handleSyncPeerOption(const bridge::EventMap& event, const QString& peerId);
  bridge::Task<void> handleFollowCurrentDisplay(bridge::EventMap event, QUuid sessionId,
                                                QString peerId);
  void handleUseTextureRender(const bridge::EventMap& event, const QUuid& sessionId);

  // Peer info and displays.
  bridge::Task<void> handlePeerInfo(bridge::EventMap event, QString peerId, bool fromCache);
  void handleSyncPeerInfo(const bridge::EventMap& event, const QUuid& sessionId,
                          const QString& peerId);
  void handlePlatformAdditions(const bridge::EventMap& event);
  void handleSwitchDisplay(const bridge::EventMap& event, const QUuid& sessionId,
                           const QString& peerId);
  // A "resolutions" member; none or unreadable keeps the list (logged).
  void handleResolutions(const zel::json::Value* value);
  static Display evtToDisplay(const zel::json::Value& entry) {
    return Display::fromPeerInfoEntry(entry);
  }
  bridge::Task<void> updateCurDisplay(QUuid sessionId, bool updateCursorPos = false);
  void switchToNewDisplay(int display, const QUuid& sessionId, const QString& peerId,
                          bool updateCursorPos = false);
  bridge::Task<void> tryUseAllMyDisplaysForTheRemoteSession(QString peerId);
  bridge::Task<void> checkDesktopKeyboardMode();
  std::optional<QRectF> displaysRect() const;
  std::optional<QRectF> globalDisplaysRect() const;
  bool isOriginalResolution() const;
  bool isOriginalResolutionSet() const;
  bool isVirtualDisplayResolution() const;

  // Takes over a session from another window.
  bridge::Task<void> handleCachedPeerData(CachedPeerData data, QString peerId);

  // Message boxes, toasts and requests of the session; recorded on the hub
  // until the session dialogs are in place.
  void handleMsgBox(const bridge::EventMap& event, const QUuid& sessionId);
  void handleToast(const bridge::EventMap& event);
  void cancelMsgBox(const bridge::EventMap& event, const QUuid& sessionId);
  void handleMultipleWindowsSession(const bridge::EventMap& event, const QUuid& sessionId);
  void handlePortableServiceRunning(const bridge::EventMap& event);
  void onUrlSchemeReceived(const bridge::EventMap& event);
  void handlePrinterRequest(const bridge::EventMap& event, const QUuid& sessionId);
  void handleScreenshot(const bridge::EventMap& event, const QUuid& sessionId);
  void showConnectedWaitingForImage(OverlayDialogManager& dialogs, const QUuid& sessionId,
                                    const QString& type, const QString& title, const QString& text);
  void clearWaitingForImage(OverlayDialogManager& dialogs, const QUuid& sessionId);
  // The generic box; with retry, the automatic reconnect after reconnectDelay
  // seconds (doubling up to 65,536).
  void showMsgBox(const QUuid& sessionId, const QString& type, const QString& title,
                  const QString& text, const QString& link, bool retry,
                  OverlayDialogManager& dialogs, std::optional<bool> hasCancel = std::nullopt);
  bool shouldAutoRetryOnOffline(const QString& type, const QString& title, const QString& text);
  void reconnect(OverlayDialogManager& dialogs, const QUuid& sessionId, bool forceRelay);
  void showRelayHintDialog(const QUuid& sessionId, const QString& type, const QString& title,
                           const QString& text, OverlayDialogManager& dialogs);
  void showPrivacyFailedDialog(const QUuid& sessionId, const QString& type, const QString& title,
                               const QString& text, const QString& link, bool retry,
                               OverlayDialogManager& dialogs);
  void queryAuditGuid(const QString& peerId);

  Q_SIGNAL void changed();

 private:
  struct Dispatch {
    QUuid sessionId;
    QString peerId;
  };
  using Handler = std::function<bridge::Task<void>(FfiModel& model, const Dispatch& target,
                                                   const bridge::EventMap& event)>;
  friend bridge::Task<void> runDispatch(FfiModel* model, FfiModel::Dispatch target,
                                        bridge::EventMap event);

  static QHash<QString, Handler> buildHandlers();
  bridge::Task<void> dispatch(const Dispatch& target, const bridge::EventMap& event);
  bridge::Task<void> dispatchCursorData(bridge::EventMap event);
  bridge::Task<void> dispatchCursorPosition(bridge::EventMap event, QString peerId);
  bridge::Task<void> dispatchJobDone(bridge::EventMap event);
  bridge::Task<void> dispatchSwitchBack(bridge::EventMap event, QUuid sessionId);
  void sendDisplaySizes(const QUuid& sessionId);
  FFI* hub() const { return hubOf(hub_); }
  bridge::QuorvexImpl& core() const;
  void record(QString method, const bridge::EventMap& event, QStringList args = {});

  HubRef hub_;
  bridge::WindowContext* window_ = nullptr;
  QHash<QString, Handler> handlers_;
  CachedPeerData cachedPeerData_;
  std::unique_ptr<PeerInfo> peerInfo_ = std::make_unique<PeerInfo>();
  std::shared_ptr<PermissionMap> permissions_ = cachedPeerData_.permissions;
  bool viewOnly_ = false;
  bool showMyCursor_ = false;
  QUuid sessionId_;
  bridge::TimerHandle privacyTimer_;
};

struct StartArgs {
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isPortForward = false;
  bool isRdp = false;
  bool isTerminal = false;
  std::optional<QString> switchUuid = std::nullopt;
  std::optional<QString> password = std::nullopt;
  std::optional<QString> connToken = std::nullopt;
  std::optional<bool> forceRelay = std::nullopt;
  std::optional<bool> isSharedPassword = std::nullopt;
  std::optional<int> tabWindowId = std::nullopt;
  std::optional<int> display = std::nullopt;
  std::optional<QList<qint32>> displays = std::nullopt;
};

class FFI : public QObject {
  Q_OBJECT
 public:
  // A missing session id is replaced by a new random (version 4) one.
  explicit FFI(bridge::WindowContext& window, std::optional<QUuid> sessionId = std::nullopt);
  ~FFI() override;
  FFI(const FFI&) = delete;
  FFI& operator=(const FFI&) = delete;

  void start(const QString& id, StartArgs args = {});
  bridge::Task<void> close(bool closeSession = true);

  bridge::Task<void> onEvent2UIRgba();
  void login(const QString& osUsername, const QString& osPassword, const QUuid& sessionId,
             const QString& password, bool remember);
  void send2FA(const QUuid& sessionId, const QString& code, bool trustThisDevice);
  void registerTerminalModel(int terminalId, std::shared_ptr<TerminalModel> model);
  void unregisterTerminalModel(int terminalId);
  void routeTerminalResponse(const bridge::EventMap& evt);
  bridge::Task<bool> invokeMethod(const QString& method, const QVariant& arguments = {});

  // Hands a frame back to the core; nothing once the hub no longer listens.
  void nextRgba(int display);

  const QString& id() const { return id_; }
  ConnType connType() const { return connType_; }
  bool closed() const { return closed_; }
  const QUuid& sessionId() const { return sessionId_; }
  bool listening() const { return stream_.isActive(); }
  OverlayDialogManager& dialogManager();
  bridge::WindowContext& window() { return window_; }
  bridge::QuorvexImpl& bind() { return window_.bind(); }
  const std::map<int, std::shared_ptr<TerminalModel>>& terminalModels() const { return terminals_; }

  // Models, in the order they are created.
  std::unique_ptr<ImageModel> imageModel;
  std::unique_ptr<FfiModel> ffiModel;
  std::unique_ptr<CursorModel> cursorModel;
  std::unique_ptr<CanvasModel> canvasModel;
  std::unique_ptr<ServerModel> serverModel;
  std::unique_ptr<ChatModel> chatModel;
  std::unique_ptr<FileModel> fileModel;
  std::unique_ptr<UserModel> userModel;
  std::unique_ptr<PeerTabModel> peerTabModel;
  std::unique_ptr<AbModel> abModel;
  std::unique_ptr<GroupModel> groupModel;
  std::unique_ptr<QualityMonitorModel> qualityMonitorModel;
  std::unique_ptr<RecordingModel> recordingModel;
  std::unique_ptr<InputModel> inputModel;
  std::unique_ptr<ElevationModel> elevationModel;
  std::unique_ptr<CmFileModel> cmFileModel;
  std::unique_ptr<TextureModel> textureModel;
  std::unique_ptr<Peers> recentPeersModel;
  std::unique_ptr<Peers> favoritePeersModel;
  std::unique_ptr<Peers> lanPeersModel;

  // Calls of the models into parts a later layer fills in, in call order.
  std::vector<PendingCall> pendingCalls;
  int pendingCount(const QString& method) const;

 private:
  void onStreamItem(bridge::EventToUI item);
  bridge::Task<void> handleItem(bridge::EventToUI item);
  bridge::Task<void> handleRgba(int display);
  bridge::Task<void> requestCachedData(int tabWindowId, bool close);

  bridge::WindowContext& window_;
  QString id_;
  ConnType connType_ = ConnType::defaultConn;
  bool closed_ = false;
  QUuid sessionId_;
  std::unique_ptr<OverlayDialogManager> dialogManager_;
  std::map<int, std::shared_ptr<TerminalModel>> terminals_;

  // Per start.
  bridge::StreamSubscription stream_;
  std::optional<int> tabWindowId_ = std::nullopt;
  std::optional<int> display_ = std::nullopt;
  EventListener listener_;
  bool gpuTextureRender_ = false;
  bool cachedDataRequested_ = false;
  // The request for a moved tab's cached data, one loop turn after the first item.
  bridge::TimerHandle cachedDataTimer_;
};

// The window's global hub (made without a session id at start-up and kept for
// the window's life); null before that.
std::shared_ptr<FFI> globalFFI(bridge::WindowContext& ctx);

}  // namespace tellmora::models
