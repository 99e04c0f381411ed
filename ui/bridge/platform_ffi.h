// PlatformFFI: the bridge object of one window. It owns the window's binding
// (created by init), starts the core for the window's kind, runs the window's
// global event stream and dispatches its events, and wraps the direct frame
// and texture calls.
//
// Contract:
//  - One per WindowContext, used on that window's event loop only.
//  - bind() throws BindingError while no binding exists (before init, or when
//    init failed before creating it).
//  - Global events: every item of the stream is decoded as one JSON object
//    and handled as its own task, in arrival order without waiting for the
//    previous one: the handlers registered for its "name" run one after
//    another in registration order; when there are none, the fallback
//    callback runs. A text that is not an object, or a failing handler, is
//    logged ("json.decode fail(): ") and the stream goes on.
//  - Handlers must not outlive the window; a handler waiting on a core reply
//    when the window goes is destroyed with it.
//  - Its coroutines stop at their next step once it is gone (task.h).
#pragma once

#include "bridge/core_library.h"
#include "bridge/core_stream.h"
#include "bridge/event_map.h"
#include "bridge/quorvex_impl.h"
#include "bridge/task.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tellmora::platform {
class DeviceInfo;
}

namespace tellmora::bridge {

class WindowContext;

class PlatformFFI : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<Task<void>(const EventMap& event)>;
  using RgbaFn = uint8_t* (*)(const char* sessionId, int32_t display);

  PlatformFFI(WindowContext& context, CoreLibrary library, platform::DeviceInfo& device);
  ~PlatformFFI() override;
  PlatformFFI(const PlatformFFI&) = delete;
  PlatformFFI& operator=(const PlatformFFI&) = delete;

  // Starts the core for this window: resolves session_get_rgba, finds the
  // documents directory, creates the binding, (main window) starts the IPC
  // URL server, opens the global event stream, then awaits (connection
  // manager) cm_init, main_device_id, main_device_name, main_set_home_dir and
  // main_init, in this order. A failure logs "initialize failed: " and skips
  // the rest; the task itself never fails.
  Task<void> init(QString appType);

  const QString& appType() const { return appType_; }
  bool isMain() const { return appType_ == QLatin1String("main"); }
  bool hasBinding() const { return ffiBind_ != nullptr; }
  QuorvexImpl& bind();

  // False when that handler name is already registered for the event (the
  // first handler stays).
  bool registerEventHandler(const QString& eventName, const QString& handlerName, Handler handler);
  // Runs the handlers of evt's "name" in turn; true when at least one ran.
  Task<bool> tryHandle(EventMap evt);
  // The fallback for events without handlers; replaces the previous one.
  Task<void> setEventCallback(Handler fn);
  // Always false on this platform.
  Task<bool> invokeMethod(const QString& method, const QVariant& arguments = {});

  QString translate(const QString& name, const QString& locale);
  quintptr getRgbaSize(const QUuid& sessionId, int display);
  // The display's frame in place (bufSize bytes of core memory, no copy),
  // valid until nextRgba for the same session and display; nothing when the
  // core has no buffer or the frame function is missing.
  std::optional<std::span<const uint8_t>> getRgba(const QUuid& sessionId, int display,
                                                  quintptr bufSize);
  void nextRgba(const QUuid& sessionId, int display);
  void registerPixelbufferTexture(const QUuid& sessionId, int display, quintptr ptr);
  void registerGpuTexture(const QUuid& sessionId, int display, quintptr ptr);
  Task<QString> getVersion();

  const QString& documentsDirectory() const { return documentsDirectory_; }
  // Always empty on this platform.
  const QString& homeDirectory() const { return homeDirectory_; }
  const QString& localeName();
  // The window kind sent to start_global_event_stream.
  QString globalStreamKind() const;

 private:
  Task<void> handleGlobalEvent(QString text);
  void startGlobalEventStream();

  WindowContext& context_;
  CoreLibrary library_;
  platform::DeviceInfo& device_;
  QString appType_;
  QString documentsDirectory_;
  QString homeDirectory_;
  std::optional<QString> localeName_;
  RgbaFn rgbaFn_ = nullptr;
  std::unique_ptr<QuorvexImpl> ffiBind_;
  StreamSubscription globalEvents_;
  std::map<QString, std::vector<std::pair<QString, Handler>>> handlers_;
  Handler fallback_;
};

}  // namespace tellmora::bridge
