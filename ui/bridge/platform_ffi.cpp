#include "bridge/platform_ffi.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "platform/device_info.h"

#include <QPointer>

#include <exception>

namespace tellmora::bridge {

PlatformFFI::PlatformFFI(WindowContext& context, CoreLibrary library, platform::DeviceInfo& device)
    : context_(context), library_(std::move(library)), device_(device) {}

PlatformFFI::~PlatformFFI() {
  // The stream's port goes before the binding that owns its inbox.
  globalEvents_.cancel();
  ffiBind_.reset();
}

QuorvexImpl& PlatformFFI::bind() {
  if (!ffiBind_) throw BindingError(QStringLiteral("the core is not bound in this window"));
  return *ffiBind_;
}

QString PlatformFFI::globalStreamKind() const {
  if (appType_ == QLatin1String("remote"))
    return appType_ + QLatin1Char(',') + QString::number(context_.windowId().value_or(0));
  return appType_;
}

Task<void> PlatformFFI::init(QString appType) {
  appType_ = std::move(appType);
  qCInfo(lcBridge).noquote() << "initializing FFI" << appType_;
  std::exception_ptr failure;
  try {
    rgbaFn_ = reinterpret_cast<RgbaFn>(library_.lookup("session_get_rgba"));
    if (!rgbaFn_) throw CoreSymbolError(QStringLiteral("session_get_rgba"));
    try {
      documentsDirectory_ = device_.documentsDirectory();
    } catch (const std::exception& e) {
      qCWarning(lcBridge).noquote()
          << QStringLiteral("Failed to get documents directory: ") + QString::fromUtf8(e.what());
      documentsDirectory_.clear();
    }
    ffiBind_ = std::make_unique<QuorvexImpl>(context_, library_);
    if (isMain()) {
      // Not awaited: the IPC URL server runs beside the window's start.
      spawn(bind().mainStartIpcUrlServer(), "IPC URL server");
    }
    startGlobalEventStream();
    const QString guid = device_.systemGuid().value_or(QString());
    const QString name = device_.computerName();
    qCInfo(lcBridge).noquote() << QStringLiteral("_appType:%1,info1-id:%2,info2-name:%3,dir:%4")
                                      .arg(appType_, guid, name, documentsDirectory_);
    if (context_.desktopType() == DesktopType::cm) {
      Task<void> cm = bridge::alive(this, bind().cmInit());
      co_await std::move(cm);
    }
    Task<void> deviceId = bridge::alive(this, bind().mainDeviceId(guid));
    co_await std::move(deviceId);
    Task<void> deviceName = bridge::alive(this, bind().mainDeviceName(name));
    co_await std::move(deviceName);
    Task<void> homeDir = bridge::alive(this, bind().mainSetHomeDir(homeDirectory_));
    co_await std::move(homeDir);
    Task<void> started = bind().mainInit(documentsDirectory_, QString());
    co_await std::move(started);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure)
    qCWarning(lcBridge).noquote() << QStringLiteral("initialize failed: ") +
                                         describe_error(failure);
}

void PlatformFFI::startGlobalEventStream() {
  globalEvents_ =
      bind()
          .startGlobalEventStream(globalStreamKind())
          .listen(
              [this](QString text) {
                // Each event is its own task: the next one does not wait for it.
                spawn(handleGlobalEvent(std::move(text)), "global event");
              },
              [](std::exception_ptr error) {
                qCWarning(lcBridge).noquote()
                    << QStringLiteral("global event stream failed: ") + describe_error(error);
              });
}

Task<void> PlatformFFI::handleGlobalEvent(QString text) {
  std::exception_ptr failure;
  try {
    QString why;
    auto event = EventMap::parse(text, &why);
    if (!event) throw CoreTypeError(why);
    Task<bool> tried = bridge::alive(this, tryHandle(*event));
    const bool handled = co_await std::move(tried);
    if (!handled && fallback_) {
      Handler fallback = fallback_;
      Task<void> fellBack = fallback(*event);
      co_await std::move(fellBack);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure)
    qCWarning(lcBridge).noquote() << QStringLiteral("json.decode fail(): ") +
                                         describe_error(failure);
}

bool PlatformFFI::registerEventHandler(const QString& eventName, const QString& handlerName,
                                       Handler handler) {
  qCInfo(lcBridge).noquote() << QStringLiteral("registerEventHandler ") + eventName +
                                    QLatin1Char(' ') + handlerName;
  auto& entries = handlers_[eventName];
  for (const auto& entry : entries) {
    if (entry.first == handlerName) return false;
  }
  entries.emplace_back(handlerName, std::move(handler));
  return true;
}

Task<bool> PlatformFFI::tryHandle(EventMap evt) {
  const QString name = evt.name();
  const auto found = handlers_.find(name);
  if (name.isEmpty() || found == handlers_.end() || found->second.empty()) co_return false;
  // A handler may register more while an earlier one waits: run the ones
  // registered when the event came.
  const auto entries = found->second;
  for (const auto& entry : entries) {
    Task<void> handled = entry.second(evt);
    co_await std::move(handled);
  }
  co_return true;
}

Task<void> PlatformFFI::setEventCallback(Handler fn) {
  fallback_ = std::move(fn);
  return readyTask();
}

Task<bool> PlatformFFI::invokeMethod(const QString&, const QVariant&) { return readyTask(false); }

QString PlatformFFI::translate(const QString& name, const QString& locale) {
  return bind().translate(name, locale);
}

quintptr PlatformFFI::getRgbaSize(const QUuid& sessionId, int display) {
  return bind().sessionGetRgbaSize(sessionId, static_cast<quintptr>(display));
}

std::optional<std::span<const uint8_t>> PlatformFFI::getRgba(const QUuid& sessionId, int display,
                                                             quintptr bufSize) {
  if (!rgbaFn_) return std::nullopt;
  // Held by the QByteArray, so it is released on every path.
  const QByteArray id = sessionId.toString(QUuid::WithoutBraces).toUtf8();
  const uint8_t* frame = rgbaFn_(id.constData(), display);
  if (!frame) return std::nullopt;
  return std::span<const uint8_t>(frame, bufSize);
}

void PlatformFFI::nextRgba(const QUuid& sessionId, int display) {
  bind().sessionNextRgba(sessionId, static_cast<quintptr>(display));
}

void PlatformFFI::registerPixelbufferTexture(const QUuid& sessionId, int display, quintptr ptr) {
  bind().sessionRegisterPixelbufferTexture(sessionId, static_cast<quintptr>(display), ptr);
}

void PlatformFFI::registerGpuTexture(const QUuid& sessionId, int display, quintptr ptr) {
  bind().sessionRegisterGpuTexture(sessionId, static_cast<quintptr>(display), ptr);
}

Task<QString> PlatformFFI::getVersion() { return readyTask(device_.packageVersion()); }

const QString& PlatformFFI::localeName() {
  if (!localeName_) localeName_ = device_.localeName();
  return *localeName_;
}

}  // namespace tellmora::bridge
