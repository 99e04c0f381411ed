// Window frames: the stored frame of each window kind (and of each peer for
// remote-control and camera-view windows), its text form, and where a
// restored frame may go on the local screens.
//
// Frames are logical pixels: the top-left corner and the size.
#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace zel::json {
class Value;
}

namespace tellmora {

struct LastWindowPosition {
  std::optional<double> width = std::nullopt;
  std::optional<double> height = std::nullopt;
  std::optional<double> offsetWidth = std::nullopt;   // left edge
  std::optional<double> offsetHeight = std::nullopt;  // top edge
  std::optional<bool> isMaximized = std::nullopt;
  std::optional<bool> isFullscreen = std::nullopt;

  // None for the empty text and for one that does not read: the four numbers
  // must be reals (1280.0; 1280 does not read) or null, the flags bools or
  // null. A text that does not read is logged with the reason.
  static std::optional<LastWindowPosition> loadFromString(const QString& text);
  // Every key present, null where unset, numbers always with a fraction.
  QString toString() const;

  friend bool operator==(const LastWindowPosition&, const LastWindowPosition&) = default;
};

inline constexpr double kDefaultWindowWidth = 1280;
inline constexpr double kDefaultWindowHeight = 720;

// A missing size or one outside 1 to 6480 becomes 1280 x 720 (each side on
// its own).
QSizeF _adjustRestoreMainWindowSize(std::optional<double> width, std::optional<double> height);
// The stored position when the window keeps at least 10 x 10 on one of the
// screens' visible frames; none (centre it) otherwise or when a coordinate is
// missing. Without screens a rough 3840-pixel desktop is assumed.
std::optional<QPointF> _adjustRestoreMainWindowOffset(std::optional<double> left, std::optional<double> top,
                                                      const QSizeF& size, const QList<QRectF>& visibleFrames);

// The "screen_rect" {"l","t","r","b"} of window arguments; none when absent,
// null or not four numbers.
std::optional<QRectF> parseParamScreenRect(const zel::json::Value& arguments);

}  // namespace tellmora
