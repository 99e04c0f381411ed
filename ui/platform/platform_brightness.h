// The platform's brightness (light or dark), which a window follows while its
// theme preference is the system mode, and its changes.
//
// On the desktop it is the portal's colour scheme
// (org.freedesktop.portal.Settings, "org.freedesktop.appearance"
// "color-scheme": 1 prefers dark); without a session bus, a portal or that
// setting it is light. Tests put a FixedBrightness in its place.
//
// Loop thread of its window only; one source per window.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QDBusConnection;
class QVariant;

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::platform {

enum class Brightness { light, dark };

class PlatformBrightness : public QObject {
  Q_OBJECT
 public:
  virtual Brightness brightness() const = 0;
  // Emitted after brightness() has taken another value.
  Q_SIGNAL void brightnessChanged();
};

class FixedBrightness : public PlatformBrightness {
  Q_OBJECT
 public:
  explicit FixedBrightness(Brightness value = Brightness::light) : value_(value) {}
  Brightness brightness() const override { return value_; }
  void set(Brightness value);

 private:
  Brightness value_;
};

// The desktop portal's colour scheme on `bus` (the session bus when not
// given). The current value is read once when made (blocking the loop for at
// most kPortalReadTimeoutMs); later changes arrive by signal.
std::unique_ptr<PlatformBrightness> portalBrightness();
std::unique_ptr<PlatformBrightness> portalBrightness(const QDBusConnection& bus);
inline constexpr int kPortalReadTimeoutMs = 500;

// "color-scheme" as the portal sends it (a number, possibly inside variants).
Brightness brightnessOfColorScheme(const QVariant& value);

// The window's brightness: the desktop portal on the session bus, made on
// first use, unless a source was set before.
PlatformBrightness& platformBrightness(bridge::WindowContext& window);
// Puts `source` in place for the window (tests); throws std::logic_error
// once the window has a source.
void setPlatformBrightness(bridge::WindowContext& window,
                           std::unique_ptr<PlatformBrightness> source);

}  // namespace tellmora::platform
