// The models a session hub owns, as far as the hub drives them: created with
// a weak reference to their hub (a QPointer: null once the hub is gone),
// started, fed with events and frames, and cleared. Their own behaviour
// belongs to the session-model, peer, connection-manager and file layers,
// which grow these classes.
//
// Loop thread of the hub's window only. Models whose coroutines wait on the
// core are QObjects and check that they still live after each wait.
#pragma once

#include "bridge/event_map.h"
#include "bridge/platform_ffi.h"
#include "bridge/task.h"
#include "common/observable.h"
#include "models/file_model/file_session.h"
#include "models/overlay_dialog_manager.h"

#include <QImage>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace tellmora::models {

class FFI;

// A weak reference to a hub: null once the hub is gone.
using HubRef = QPointer<FFI>;

using EventListener = std::function<bridge::Task<void>(const bridge::EventMap& event)>;

// What another window needs to take a session over.
struct CachedPeerData {
  QMap<QString, bool> permissions;
  QString peerInfo;  // JSON text
  // Null (and "Failed to parse CachedPeerData: " logged) when unreadable.
  static std::optional<CachedPeerData> fromString(const QString& text);
  QString toString() const;
};

class FfiModel : public QObject {
  Q_OBJECT
 public:
  explicit FfiModel(HubRef hub) : hub_(std::move(hub)) {}
  // The session's event listener; the hub awaits it once per event.
  EventListener startEventListener(const QUuid& sessionId, const QString& peerId);
  // Installs that listener as the window's fallback for global events.
  bridge::Task<void> updateEventListener(bridge::PlatformFFI& ffi, const QUuid& sessionId, const QString& peerId);
  void setPermissions(QMap<QString, bool> permissions) { permissions_ = std::move(permissions); }
  const QMap<QString, bool>& permissions() const { return permissions_; }
  bridge::Task<void> handleCachedPeerData(const CachedPeerData& data, const QString& peerId);
  void clear();

  bool waitForImageDialogShow = false;
  bool waitForFirstImage = true;
  int currentDisplay = 0;
  CachedPeerData cachedPeerData;
  // Every event the listener took, in order (the session-model layer
  // dispatches them; tests read them).
  std::vector<bridge::EventMap> events;
  std::function<void(const bridge::EventMap&)> onEvent;

 private:
  HubRef hub_;
  QMap<QString, bool> permissions_;
};

class ImageModel : public QObject {
  Q_OBJECT
 public:
  // Takes a frame in place: the view is valid only until the release.
  using FrameConsumer = std::function<void(int display, std::span<const uint8_t> frame)>;

  explicit ImageModel(HubRef hub) : hub_(std::move(hub)) {}
  // Paints the frame (a QImage over the core's bytes, no copy), then always
  // hands the frame back to the core.
  bridge::Task<void> onRgba(int display, std::span<const uint8_t> frame);
  bridge::Task<void> update(std::optional<QImage> image);
  void updateUserTextureRender();

  bool hasImage() const { return image_.has_value(); }
  bool useTextureRender() const { return useTextureRender_; }
  std::vector<std::function<void(const QString& peerId)>> callbacksOnFirstImage;
  FrameConsumer frameConsumer;
  // Display sizes from the session's peer information (64x48 until known).
  std::map<int, QSize> displaySizes;

 private:
  HubRef hub_;
  std::optional<QImage> image_;
  bool useTextureRender_ = false;
};

class CursorModel {
 public:
  explicit CursorModel(HubRef hub) : hub_(std::move(hub)) {}
  void clear() { x = y = displayOriginX = displayOriginY = 0; }
  QString id;
  double x = 0, y = 0, displayOriginX = 0, displayOriginY = 0;

 private:
  HubRef hub_;
};

class CanvasModel : public QObject {
  Q_OBJECT
 public:
  explicit CanvasModel(HubRef hub) : hub_(std::move(hub)) {}
  bridge::Task<void> updateViewStyle();
  bridge::Task<void> updateScrollStyle();
  bridge::Task<void> initializeEdgeScrollEdgeThickness();
  void clear() {
    x = y = 0;
    scale = 1;
    viewStyle.clear();
  }
  QString id;
  double x = 0, y = 0, scale = 1;
  QString viewStyle;
  QString scrollStyle;
  int edgeThickness = 100;

 private:
  HubRef hub_;
};

class InputModel : public QObject {
  Q_OBJECT
 public:
  explicit InputModel(HubRef hub) : hub_(std::move(hub)) {}
  void updateTrackpadSpeed();
  void resetModifiers() { ++modifierResets; }
  void disposeRelativeMouseMode() { ++relativeModeDisposals; }
  double trackpadSpeed = 1.0;
  int modifierResets = 0;
  int relativeModeDisposals = 0;

 private:
  bridge::Task<void> readTrackpadSpeed();
  HubRef hub_;
};

class TextureModel {
 public:
  explicit TextureModel(HubRef hub) : hub_(std::move(hub)) {}
  void updateCurrentDisplay(int display) { currentDisplay = display; }
  void setTextureType(int display, bool gpu);
  int currentDisplay = -2;
  std::map<int, bool> textureTypes;  // display -> GPU

 private:
  HubRef hub_;
};

class ChatModel {
 public:
  explicit ChatModel(HubRef hub);
  void resetClientMode() { ++clientModeResets; }
  void close() { ++closes; }
  QUuid sessionId;
  int clientModeResets = 0;
  int closes = 0;

 private:
  HubRef hub_;
};

class TerminalModel {
 public:
  explicit TerminalModel(int terminalId) : terminalId_(terminalId) {}
  // "terminal_id" as an integer or a decimal text; 0 (logged) otherwise.
  static int getTerminalIdFromEvt(const bridge::EventMap& evt);
  void handleTerminalResponse(const bridge::EventMap& evt) { responses.push_back(evt); }
  void dispose() {
    if (!disposed_) ++disposals;
    disposed_ = true;
  }
  bool isDisposed() const { return disposed_; }
  int terminalId() const { return terminalId_; }
  std::vector<bridge::EventMap> responses;
  int disposals = 0;

 private:
  int terminalId_;
  bool disposed_ = false;
};

// Models the hub holds for the pages of later layers; no behaviour here yet.
class ServerModel {
 public:
  explicit ServerModel(HubRef hub) : hub_(std::move(hub)) {}
  // The connection manager's window starts (and stays) hidden ("hide_cm").
  bool hideCm = false;

 private:
  HubRef hub_;
};
class QualityMonitorModel {
 public:
  explicit QualityMonitorModel(HubRef hub) : hub_(std::move(hub)) {}
 private:
  HubRef hub_;
};
class RecordingModel {
 public:
  explicit RecordingModel(HubRef hub) : hub_(std::move(hub)) {}
 private:
  HubRef hub_;
};
class UserModel {
 public:
  // The last network error of the account requests; empty when none.
  Observable<QString> networkError;
  // Refreshes the logged-in user from the account server (set by the account layer).
  std::function<void()> refreshCurrentUser;
};
class AbModel {};
class GroupModel {};
class ElevationModel {};
class CmFileModel {};

}  // namespace tellmora::models
