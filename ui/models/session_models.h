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
#include "models/overlay_dialog_manager.h"
#include "models/server_model.h"
#include "models/user_model.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/desktop_render_texture.h"
#include "models/image_model.h"

#include <QImage>
#include <QMap>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>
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
// The hub, or null once it is gone.
FFI* hubOf(const HubRef& ref);

using EventListener = std::function<bridge::Task<void>(const bridge::EventMap& event)>;

// A call into a part of a model that a later layer fills in: until then the
// model records it on its hub (FFI::pendingCalls), in call order.
struct PendingCall {
  QString method;  // "ChatModel.receive"
  QStringList args;
  std::optional<bridge::EventMap> event = std::nullopt;
};
// Nothing when the hub is gone.
void recordPending(const HubRef& hub, QString method, QStringList args = {},
                   std::optional<bridge::EventMap> event = std::nullopt);

class InputModel : public QObject {
  Q_OBJECT
 public:
  explicit InputModel(HubRef hub) : hub_(std::move(hub)) {}
  void updateTrackpadSpeed();
  void resetModifiers() { ++modifierResets; }
  void disposeRelativeMouseMode() { ++relativeModeDisposals; }
  void setRelativeMouseMode(bool on);
  bridge::Task<void> updateKeyboardMode();
  void updatePointerLockCenter();
  void exitRelativeMouseModeWithKeyRelease();
  Observable<bool> relativeMouseMode{false};
  double trackpadSpeed = 1.0;
  int modifierResets = 0;
  int relativeModeDisposals = 0;
  // The floating mobile-action buttons (the input layer fills these in).
  std::function<bridge::Task<void>()> onMobileBack = [] { return bridge::readyTask(); };
  std::function<bridge::Task<void>()> onMobileHome = [] { return bridge::readyTask(); };
  std::function<bridge::Task<void>()> onMobileApps = [] { return bridge::readyTask(); };

 private:
  bridge::Task<void> readTrackpadSpeed();
  HubRef hub_;
};

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };

class ChatModel {
 public:
  explicit ChatModel(HubRef hub);
  void resetClientMode() { ++clientModeResets; }
  void close() { ++closes; }
  // id -1: the peer of this session; other ids: incoming clients.
  void receive(int id, const QString& text);
  void onVoiceCallWaiting();
  void onVoiceCallStarted();
  void onVoiceCallClosed();
  void onVoiceCallIncoming();
  QUuid sessionId;
  Observable<VoiceCallStatus> voiceCallStatus{VoiceCallStatus::notStarted};
  int clientModeResets = 0;
  int closes = 0;
  // The floating chat window (the chat layer fills these in): its title is
  // drawn in full while it has the focus; where it was last; hiding it.
  Observable<bool> isWindowFocus{true};
  QPointF chatWindowPosition{20, 80};
  void setChatWindowPosition(QPointF position) { chatWindowPosition = position; }
  std::function<void()> hideChatWindowOverlay = [] {};

 private:
  HubRef hub_;
};

// One remote shell (models/terminal_model.h).
class TerminalModel;

// Models the hub holds for the pages of later layers; what the session's
// events hand them is recorded until those layers fill them in.
class JobController {
 public:
  explicit JobController(HubRef hub) : hub_(std::move(hub)) {}
  void tryUpdateJobProgress(const bridge::EventMap& event);
  // True when the panes should be refreshed.
  bridge::Task<bool> jobDone(const bridge::EventMap& event);
  void loadLastJob(const bridge::EventMap& event);
  void updateFolderFiles(const bridge::EventMap& event);

 private:
  HubRef hub_;
};
class FileModel {
 public:
  explicit FileModel(HubRef hub) : jobController(hub), hub_(std::move(hub)) {}
  void receiveFileDir(const bridge::EventMap& event);
  void receiveEmptyDirs(const bridge::EventMap& event);
  void handleJobError(const bridge::EventMap& event);
  void postOverrideFileConfirm(const bridge::EventMap& event);
  void refreshAll();
  void onReady();
  JobController jobController;

 private:
  HubRef hub_;
};
class CmFileModel {
 public:
  explicit CmFileModel(HubRef hub) : hub_(std::move(hub)) {}
  void onFileTransferLog(const bridge::EventMap& event);

 private:
  HubRef hub_;
};

}  // namespace tellmora::models
