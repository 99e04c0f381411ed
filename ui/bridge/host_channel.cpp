/*
 * Turns one window's calls to the host into tasks and passes the host's mouse deltas to a handler.
 * Outgoing methods go through call(), and a small coroutine reduces the loose reply to a bool or
 * to nothing. Incoming calls reach the lambda set by the constructor, which holds `this`; the
 * destructor removes it, so the channel must outlive this object.
 */
#include "bridge/host_channel.h"

#include <QVariantMap>

namespace tellmora::bridge {

namespace {
// Takes the reply by value so that the coroutine's frame owns it until the answer comes.
Task<bool> asBool(Task<QVariant> reply) {
  const QVariant value = co_await std::move(reply);
  co_return value.isValid() && value.toBool();
}
Task<void> ignoreReply(Task<QVariant> reply) { co_await std::move(reply); }
}  // namespace

HostPlatformChannel::HostPlatformChannel(HostMethodChannel* channel) : channel_(channel) {
  if (!channel_) return;
  channel_->setMethodCallHandler(
      [this](const QString& method, const QVariant& arguments) -> Task<QVariant> {
        if (method == QLatin1String("onMouseDelta")) {
          // Only a map of two integers is a delta; anything else moves nothing.
          const auto integer = [](const QVariant& v, int& out) {
            const int type = v.metaType().id();
            if (type != QMetaType::Int && type != QMetaType::LongLong && type != QMetaType::UInt &&
                type != QMetaType::ULongLong) {
              return false;
            }
            bool ok = false;
            out = v.toInt(&ok);
            return ok;
          };
          int dx = 0, dy = 0;
          const bool isMap = arguments.metaType().id() == QMetaType::QVariantMap;
          const auto map = arguments.toMap();
          // A missing key reads as an invalid QVariant, which fails the type test, so {"dx": 3}
          // alone is refused.
          if (!isMap || !integer(map.value(QStringLiteral("dx")), dx) ||
              !integer(map.value(QStringLiteral("dy")), dy)) {
            return readyTask(QVariant(false));
          }
          // A well-formed delta is answered with true even when no handler is set to take it.
          if (onMouseDelta_) onMouseDelta_(dx, dy);
          return readyTask(QVariant(true));
        }
        // An unknown method gets "no reply", distinct from the false of a malformed delta.
        return readyTask(QVariant());
      });
}

HostPlatformChannel::~HostPlatformChannel() {
  if (channel_) channel_->setMethodCallHandler({});
}

Task<QVariant> HostPlatformChannel::call(const QString& method, const QVariant& arguments) {
  if (!channel_) return readyTask(QVariant());
  return channel_->invokeMethod(method, arguments);
}

Task<bool> HostPlatformChannel::bumpMouse(int dx, int dy) {
  return asBool(call(QStringLiteral("bumpMouse"),
                     QVariantMap{{QStringLiteral("dx"), dx}, {QStringLiteral("dy"), dy}}));
}

Task<void> HostPlatformChannel::terminate() {
  return ignoreReply(call(QStringLiteral("terminate"), QVariant()));
}

Task<void> HostPlatformChannel::changeSystemWindowTheme(SystemWindowTheme theme) {
  const QString name =
      theme == SystemWindowTheme::Dark ? QStringLiteral("dark") : QStringLiteral("light");
  return ignoreReply(
      call(QStringLiteral("setWindowTheme"), QVariantMap{{QStringLiteral("themeName"), name}}));
}

Task<bool> HostPlatformChannel::enableNativeRelativeMouseMode() {
  return asBool(call(QStringLiteral("enableNativeRelativeMouseMode"), QVariant()));
}

Task<bool> HostPlatformChannel::disableNativeRelativeMouseMode() {
  return asBool(call(QStringLiteral("disableNativeRelativeMouseMode"), QVariant()));
}

// The lambda reads this member on every delta, so a replacement takes effect with the next one.
void HostPlatformChannel::setMouseDeltaHandler(std::function<void(int, int)> handler) {
  onMouseDelta_ = std::move(handler);
}

}  // namespace tellmora::bridge
