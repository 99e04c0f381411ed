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
#include "models/canvas_model.h"
#include "models/chat_model.h"
#include "models/cm_file_model.h"
#include "models/cursor_model.h"
#include "models/desktop_render_texture.h"
#include "models/file_model/file_session.h"
#include "models/image_model.h"
#include "models/overlay_dialog_manager.h"
#include "models/server_model.h"
#include "models/user_model.h"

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

class InputModel;

class BlockableOverlayState;

// One remote shell (models/terminal_model.h).
class TerminalModel;

}  // namespace tellmora::models
