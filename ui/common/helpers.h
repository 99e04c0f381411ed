// Small helpers every screen uses: the account server's authorisation
// header, response bodies, peer search, versions, sizes and durations,
// colours from names, printers, geometry, text, periodic timers and the
// remote-image scroll style.
//
// Loop thread of the window only. Helpers that ask the core fail as the
// binding's synchronous calls do (see bridge/quorvex_impl.h).
#pragma once

#include "bridge/clock.h"
#include "bridge/task.h"

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {

// Milliseconds since the epoch on the window's clock: the system time when
// the window first asks, moving with the clock from then on (so a manual
// clock fixes it).
qint64 wallTimeMs(bridge::WindowContext& ctx);

// {"Authorization": "Bearer " + the local option "access_token"} ("Bearer "
// alone without a token).
QMap<QString, QString> getHttpHeaders(bridge::WindowContext& ctx);

// The body bytes as UTF-8, every malformed sequence replaced by U+FFFD.
QString decode_http_response(const QByteArray& body);

// The peer tabs of the main window, in their order.
enum class PeerTabIndex { recent = 0, fav = 1, lan = 2, ab = 3, group = 4 };

// What a peer search looks at.
struct PeerSearchFields {
  QString id;
  QString hostname;
  QString username;
  QString alias;
  QString note;
};
// True for an empty search text, or when the lower-cased id, hostname,
// username or alias contains it (the note too in the address-book and group
// tabs). The search text is used as given.
bool matchPeer(const QString& searchText, const PeerSearchFields& peer, PeerTabIndex tab);

// The core's version_to_number of a minus that of b.
qint64 versionCmp(bridge::WindowContext& ctx, const QString& a, const QString& b);

// Two decimals and " B", " KB", " MB" or " GB" (powers of 1024).
QString readableFileSize(double size);

// "HH:MM:SS" of whole seconds; the hours are not taken modulo 24.
QString formatDurationToTime(std::chrono::milliseconds duration);

// A stable colour of a text: hash = hash * 31 + unit over its UTF-16 units
// (unsigned 64-bit, wrapping); its low 24 bits with bit 15 cleared (green at
// most 127) under the given alpha.
QColor str2color(const QString& text, int alpha = 255);

// The colour of an address-book tag: a named colour (red, green, blue,
// orange, purple, grey, cyan, lime, teal, pink, indigo, brown; any case;
// also yellow), else the table entry at the sum of the name's UTF-16 units
// modulo 12, or the first table colour not in `used` when that one is.
QColor str2color2(const QString& name, const QList<QRgb>& used = {});

// Paints a vector icon's shape in one colour (source-in blending).
struct SvgColorFilter {
  QColor color;
  QPainter::CompositionMode mode = QPainter::CompositionMode_SourceIn;
  // The image with every pixel's colour replaced, its coverage kept.
  QImage apply(const QImage& image) const;
};
// No filter without a colour.
std::optional<SvgColorFilter> svgColor(const std::optional<QColor>& color);

// The core's printer names without the application's own virtual printer
// (appName + " Printer"). A text that is not a JSON list is logged
// ("failed to parse printer names, err: ...") and gives an empty list.
QStringList getPrinterNames(bridge::WindowContext& ctx);

// All four edges included.
bool isPointInRect(const QPointF& point, const QRectF& rect);

// The font `factor` times as large, whether it is sized in pixels (as the
// theme's fonts are) or in points.
QFont scaledFont(QFont font, double factor);

// The first UTF-16 unit upper-cased, the rest unchanged.
QString toCapitalized(const QString& text);

// The part of an enumeration value's text form after the last ".".
QString toShortString(QStringView enumText);

// A callback run once on the next turn of the loop, then every period. Each
// run's task is started and its failure logged. Cancelling, or destroying
// the object, stops both the first run (when it has not happened yet) and
// the periodic ones.
class [[nodiscard]] PeriodicTimer {
 public:
  PeriodicTimer() = default;
  PeriodicTimer(bridge::TimerHandle first, bridge::TimerHandle periodic)
      : first_(std::move(first)), periodic_(std::move(periodic)) {}
  void cancel() {
    first_.cancel();
    periodic_.cancel();
  }
  bool isActive() const { return periodic_.isActive(); }

 private:
  bridge::TimerHandle first_;
  bridge::TimerHandle periodic_;
};
// `context` may be null (see Clock); none of the runs happens once it is gone.
PeriodicTimer periodic_immediate(bridge::Clock& clock, int periodMs, QObject* context,
                                 std::function<bridge::Task<void>()> callback);

// The remote image's scroll style of a session.
enum class ScrollStyle { scrollbar, scrollauto, scrolledge };
// "scrollbar", "scrollauto", "scrolledge".
QString scrollStyleName(ScrollStyle style);
// "ScrollStyle." followed by the name.
QString scrollStyleText(ScrollStyle style);
QString toShortString(ScrollStyle style);
// Throws std::invalid_argument("Unknown ScrollStyle string value: '<text>'")
// for any other text.
ScrollStyle scrollStyleFromString(const QString& text);

}  // namespace tellmora::common
