/*
 * Brings the core up for one window and then forwards direct calls to it. init stores the window
 * kind, resolves the frame function, creates the binding, opens the event stream and awaits the
 * start calls one by one; the first exception ends that chain and is logged. The forwarding calls
 * go through bind(), so they throw until init has created the binding, while getRgba calls the
 * resolved function pointer directly.
 */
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

// Members would otherwise go in reverse order of declaration, destroying fallback_ and handlers_
// before the subscription whose events use them.
PlatformFFI::~PlatformFFI() {
  // The stream's port goes before the binding that owns its inbox.
  globalEvents_.cancel();
  ffiBind_.reset();
}

QuorvexImpl& PlatformFFI::bind() {
  if (!ffiBind_) throw BindingError(QStringLiteral("the core is not bound in this window"));
  return *ffiBind_;
}

// The id is added for remote windows alone: window 3 gives "remote,3", a remote window without an
// id "remote,0", a main window plain "main".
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
    // Resolved before the binding is created, so a library without this symbol leaves ffiBind_
    // null and no core call is made.
    rgbaFn_ = reinterpret_cast<RgbaFn>(library_.lookup("session_get_rgba"));
    if (!rgbaFn_) throw CoreSymbolError(QStringLiteral("session_get_rgba"));
    // A missing documents directory does not stop the start; mainInit then gets an empty path.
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
      // The steps after this await read members, so the wait is tied to this object and must not
      // resume once the window is gone.
      Task<void> cm = bridge::alive(this, bind().cmInit());
      co_await std::move(cm);
    }
    Task<void> deviceId = bridge::alive(this, bind().mainDeviceId(guid));
    co_await std::move(deviceId);
    Task<void> deviceName = bridge::alive(this, bind().mainDeviceName(name));
    co_await std::move(deviceName);
    Task<void> homeDir = bridge::alive(this, bind().mainSetHomeDir(homeDirectory_));
    co_await std::move(homeDir);
    // Awaited without alive because what follows uses only the local failure, no member.
    Task<void> started = bind().mainInit(documentsDirectory_, QString());
    co_await std::move(started);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure)
    qCWarning(lcBridge).noquote() << QStringLiteral("initialize failed: ") +
                                         describe_error(failure);
}

Task<bool> PlatformFFI::invokeMethod(const QString&, const QVariant&) { return readyTask(false); }

QString PlatformFFI::translate(const QString& name, const QString& locale) {
  return bind().translate(name, locale);
}

quintptr PlatformFFI::getRgbaSize(const QUuid& sessionId, int display) {
  return bind().sessionGetRgbaSize(sessionId, static_cast<quintptr>(display));
}

// The span takes its length from bufSize unchecked by the core call, so callers must pass the size
// of this very frame.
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

// The device is asked once; later calls return a reference to the stored text, which lives as long
// as this object.
const QString& PlatformFFI::localeName() {
  if (!localeName_) localeName_ = device_.localeName();
  return *localeName_;
}

}  // namespace tellmora::bridge
