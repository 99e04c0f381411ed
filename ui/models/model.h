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
#include "models/session_models.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <map>
#include <memory>
#include <optional>

namespace tellmora::models {

// Passed to the core as integers where a kind is needed.
enum class ConnType { defaultConn = 0, fileTransfer = 1, portForward = 2, rdp = 3, terminal = 4, viewCamera = 5 };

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
  void login(const QString& osUsername, const QString& osPassword, const QUuid& sessionId, const QString& password,
             bool remember);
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
