/*
 * Follows the desktop's colour scheme and reports it as light or dark. The portal source
 * subscribes to changes, reads the current value once with a blocking call, and then lives on
 * signals; both paths decode the value with the same function. The window's slot owns the source,
 * which is made on first use and can be set only before that.
 */
#include "platform/platform_brightness.h"

#include "bridge/window_context.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QLoggingCategory>

#include <stdexcept>

namespace tellmora::platform {

namespace {
Q_LOGGING_CATEGORY(lcBrightness, "tellmora.platform.brightness", QtInfoMsg)

constexpr char kService[] = "org.freedesktop.portal.Desktop";
constexpr char kPath[] = "/org/freedesktop/portal/desktop";
constexpr char kInterface[] = "org.freedesktop.portal.Settings";
constexpr char kGroup[] = "org.freedesktop.appearance";
constexpr char kKey[] = "color-scheme";
constexpr uint kPreferDark = 1;

QString latin1(const char* text) { return QString::fromLatin1(text); }

class PortalBrightness : public PlatformBrightness {
  Q_OBJECT
 public:
  explicit PortalBrightness(QDBusConnection bus);
  Brightness brightness() const override { return value_; }

 private:
  Q_SLOT void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);
  void update(Brightness value);

  QDBusConnection bus_;
  // Stays light when the bus is missing or the first read fails.
  Brightness value_ = Brightness::light;
};
}  // namespace

struct BrightnessSource {
  std::unique_ptr<PlatformBrightness> source;
};

Brightness brightnessOfColorScheme(const QVariant& value) {
  QVariant inner = value;
  // "Read" wraps the value twice, "ReadOne" and "SettingChanged" once.
  for (int depth = 0; depth < 4 && inner.userType() == qMetaTypeId<QDBusVariant>(); ++depth) {
    // Each turn peels one variant, at most four. A Read reply of variant(variant(1)) takes two
    // turns and leaves 1, which is dark.
    inner = inner.value<QDBusVariant>().variant();
  }
  bool ok = false;
  const uint scheme = inner.toUInt(&ok);
  // A value that is not a number gives light, as do 0 and 2.
  return ok && scheme == kPreferDark ? Brightness::dark : Brightness::light;
}

void FixedBrightness::set(Brightness value) {
  if (value == value_) return;
  value_ = value;
  Q_EMIT brightnessChanged();
}

PortalBrightness::PortalBrightness(QDBusConnection bus) : bus_(std::move(bus)) {
  if (!bus_.isConnected()) {
    qCInfo(lcBrightness) << "no session bus: platform brightness is light";
    return;
  }
  // Subscribed before the read: in the other order a change between the two would be lost. The
  // slot is matched by its signature text, so a changed parameter list must be changed here too.
  bus_.connect(latin1(kService), latin1(kPath), latin1(kInterface),
               QStringLiteral("SettingChanged"), this,
               SLOT(onSettingChanged(QString, QString, QDBusVariant)));
  QDBusMessage read = QDBusMessage::createMethodCall(latin1(kService), latin1(kPath),
                                                     latin1(kInterface), QStringLiteral("Read"));
  read << latin1(kGroup) << latin1(kKey);
  // A timeout comes back as an error message, so the type check below covers it as well as a
  // missing portal.
  const QDBusMessage reply = bus_.call(read, QDBus::Block, kPortalReadTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    qCInfo(lcBrightness) << "no colour scheme from the desktop portal:" << reply.errorName();
    return;
  }
  // Stored without a signal, since nobody can be connected during construction.
  value_ = brightnessOfColorScheme(reply.arguments().constFirst());
}

void PortalBrightness::onSettingChanged(const QString& group, const QString& key,
                                        const QDBusVariant& value) {
  // The portal announces changes of other settings with the same signal; those are dropped here.
  if (group != latin1(kGroup) || key != latin1(kKey)) return;
  update(brightnessOfColorScheme(value.variant()));
}

void PortalBrightness::update(Brightness value) {
  if (value == value_) return;
  // Stored before the signal, so a slot that calls brightness() already sees the new value.
  value_ = value;
  Q_EMIT brightnessChanged();
}

std::unique_ptr<PlatformBrightness> portalBrightness() {
  return portalBrightness(QDBusConnection::sessionBus());
}

std::unique_ptr<PlatformBrightness> portalBrightness(const QDBusConnection& bus) {
  return std::make_unique<PortalBrightness>(bus);
}

PlatformBrightness& platformBrightness(bridge::WindowContext& window) {
  auto& slot = window.slot<BrightnessSource>();
  if (!slot.source) slot.source = portalBrightness();
  return *slot.source;
}

void setPlatformBrightness(bridge::WindowContext& window,
                           std::unique_ptr<PlatformBrightness> source) {
  auto& slot = window.slot<BrightnessSource>();
  // Refusing to replace a source keeps references from platformBrightness() and connections to its
  // signal valid. A null source leaves the slot empty, so the portal's is still made on first use.
  if (slot.source) throw std::logic_error("the window's platform brightness is already in use");
  slot.source = std::move(source);
}

}  // namespace tellmora::platform

#include "platform_brightness.moc"
