/*
 * Implements the shared helpers as free functions that keep no state of their own, apart from a
 * clock anchor held in a slot of the window. Helpers that need an option, a version number or the
 * printer list ask the core through the window's binding at each call. The rest compute from their
 * arguments alone, and the periodic timer hands its two timer handles to the caller, who controls
 * its lifetime.
 */
#include "common/helpers.h"

#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/common_log.h"
#include "common/translate.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

#include <QDateTime>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace tellmora::common {

namespace {

// The system time at the window's first question, against its clock.
struct WallClockAnchor {
  // Stores the difference between system time and window clock once. If the system time is 1000000
  // while the clock reads 400, the offset is 999600, and a clock reading of 1900 later gives
  // 1001500. Later changes to the system time therefore have no effect.
  explicit WallClockAnchor(bridge::WindowContext& ctx)
      : offsetMs(QDateTime::currentMSecsSinceEpoch() - ctx.clock().nowMs()) {}
  qint64 offsetMs;
};

// Two is a minimum width: 5 becomes "05", while 100 stays "100".
QString twoDigits(qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

struct NamedColor {
  // Must be lower case, since it is compared with a lower-cased tag name.
  const char* name;
  QRgb value;
};

// Material Design shade 500 of each hue, except blue (our own), pink (200)
// and grey (500 of the grey palette).
constexpr std::array<NamedColor, 12> kTagColors{{
    {"red", 0xFFF44336},
    {"green", 0xFF4CAF50},
    {"blue", 0xFF6DB9F6},
    {"orange", 0xFFFF9800},
    {"purple", 0xFF9C27B0},
    {"grey", 0xFF9E9E9E},
    {"cyan", 0xFF00BCD4},
    {"lime", 0xFFCDDC39},
    {"teal", 0xFF009688},
    {"pink", 0xFFF48FB1},
    {"indigo", 0xFF3F51B5},
    {"brown", 0xFF795548},
}};
// Kept out of the table so that the modulo stays 12 and the fallback search never hands out
// yellow. The table's order matters as well: reordering it would change the colours of tags that
// are not named after one.
constexpr QRgb kYellow = 0xFFFFEB3B;

}  // namespace

qint64 wallTimeMs(bridge::WindowContext& ctx) {
  return ctx.slot<WallClockAnchor>().offsetMs + ctx.clock().nowMs();
}

QMap<QString, QString> getHttpHeaders(bridge::WindowContext& ctx) {
  const QString token = ctx.bind().mainGetLocalOption(QStringLiteral("access_token"));
  return {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}};
}

QString decode_http_response(const QByteArray& body) { return QString::fromUtf8(body); }

bool matchPeer(const QString& searchText, const PeerSearchFields& peer, PeerTabIndex tab) {
  if (searchText.isEmpty()) return true;
  // Only the field is lower-cased, so a search text containing "O" cannot match "Office"; callers
  // must pass lower case to ignore case.
  const auto has = [&](const QString& field) { return field.toLower().contains(searchText); };
  if (has(peer.id) || has(peer.hostname) || has(peer.username) || has(peer.alias)) return true;
  return (tab == PeerTabIndex::ab || tab == PeerTabIndex::group) && has(peer.note);
}

qint64 versionCmp(bridge::WindowContext& ctx, const QString& a, const QString& b) {
  // Comparing numbers puts 1.9 below 1.10, where comparing the texts would put it above.
  return ctx.bind().versionToNumber(a) - ctx.bind().versionToNumber(b);
}

QString readableFileSize(double size) {
  constexpr double kb = 1024;
  constexpr double mb = kb * 1024;
  constexpr double gb = mb * 1024;
  const auto format = [](double value, const char* unit) {
    return QString::number(value, 'f', 2) + QLatin1Char(' ') + QString::fromLatin1(unit);
  };
  // The unit is chosen before rounding, so 1048575 bytes, one short of a megabyte, reads "1024.00
  // KB".
  if (size < kb) return format(size, "B");
  if (size < mb) return format(size / kb, "KB");
  if (size < gb) return format(size / mb, "MB");
  return format(size / gb, "GB");
}

QString formatDurationToTime(std::chrono::milliseconds duration) {
  const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  // 3725 seconds give 1 hour, 62 % 60 = 2 minutes and 5 seconds.
  return twoDigits(seconds / 3600) + QLatin1Char(':') + twoDigits(seconds / 60 % 60) +
         QLatin1Char(':') + twoDigits(seconds % 60);
}

QColor str2color(const QString& text, int alpha) {
  std::uint64_t hash = 0;
  for (const QChar unit : text) hash = hash * 31 + unit.unicode();
  // "abc" hashes to 96354, which is 0x017862; bit 15 is already clear there, so the colour is
  // 0x017862.
  const auto rgb = static_cast<QRgb>(hash & 0xFFFFFF & ~std::uint64_t{0x8000});
  return QColor::fromRgba((static_cast<QRgb>(alpha & 0xFF) << 24) | rgb);
}

QColor str2color2(const QString& name, const QList<QRgb>& used) {
  const QString lower = name.toLower();
  for (const auto& color : kTagColors) {
    if (lower == QLatin1String(color.name)) return QColor::fromRgba(color.value);
  }
  if (lower == QLatin1String("yellow")) return QColor::fromRgba(kYellow);
  std::uint64_t sum = 0;
  // The sum uses the name as written, not the lower-cased copy: "a" is 97 % 12 = 1, green, but "A"
  // is 65 % 12 = 5, grey. An empty name sums to 0 and gets red.
  for (const QChar unit : name) sum += unit.unicode();
  const QRgb indexed = kTagColors[sum % kTagColors.size()].value;
  if (!used.contains(indexed)) return QColor::fromRgba(indexed);
  for (const auto& color : kTagColors) {
    if (!used.contains(color.value)) return QColor::fromRgba(color.value);
  }
  // With every table colour in use, colours repeat rather than run out.
  return QColor::fromRgba(indexed);
}

QImage SvgColorFilter::apply(const QImage& image) const {
  QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&out);
  // Source-in scales the fill by the alpha already in the image, so transparent pixels stay
  // transparent and soft edges stay soft.
  painter.setCompositionMode(mode);
  painter.fillRect(out.rect(), color);
  painter.end();
  return out;
}

std::optional<SvgColorFilter> svgColor(const std::optional<QColor>& color) {
  if (!color) return std::nullopt;
  return SvgColorFilter{*color};
}

QStringList getPrinterNames(bridge::WindowContext& ctx) {
  const QString text = ctx.bind().mainGetPrinterNames();
  // An empty answer means no printers and must return before the parser, which would report it as
  // an error.
  if (text.isEmpty()) return {};
  std::string why;
  const auto parsed = zel::json::parse(text.toStdString(), &why);
  if (parsed && !parsed->is_array())
    why = zel::json::invalid_type(zel::json::describe(*parsed), "a sequence");
  if (!parsed || !parsed->is_array()) {
    qCDebug(lcCommon).noquote() << QStringLiteral("failed to parse printer names, err: ") +
                                       QString::fromStdString(why);
    return {};
  }
  const QString ownPrinter = appName(ctx) + QStringLiteral(" Printer");
  QStringList names;
  for (const auto& element : parsed->as_array()) {
    std::string elementText;
    if (element.is_string()) {
      elementText = element.as_string();
    } else {
      // Elements that are not strings are kept as their JSON text, so 3 becomes "3".
      zel::json::Writer(elementText).value(element);
    }
    QString name = QString::fromStdString(elementText);
    if (name != ownPrinter) names << std::move(name);
  }
  return names;
}

bool isPointInRect(const QPointF& point, const QRectF& rect) {
  return rect.left() <= point.x() && point.x() <= rect.right() && rect.top() <= point.y() &&
         point.y() <= rect.bottom();
}

QFont scaledFont(QFont font, double factor) {
  // A font sized in points reports a pixel size of -1 and takes the second branch. The lower bound
  // of 1 is there because Qt rejects a pixel size of 0.
  if (font.pixelSize() > 0)
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pixelSize() * factor))));
  else if (font.pointSizeF() > 0)
    font.setPointSizeF(font.pointSizeF() * factor);
  return font;
}

QString toCapitalized(const QString& text) {
  if (text.isEmpty()) return text;
  return text.left(1).toUpper() + text.mid(1);
}

QString toShortString(QStringView enumText) {
  // Without a dot the index is -1, so the slice starts at 0 and returns the whole text.
  return enumText.mid(enumText.lastIndexOf(QLatin1Char('.')) + 1).toString();
}

PeriodicTimer periodic_immediate(bridge::Clock& clock, int periodMs, QObject* context,
                                 std::function<bridge::Task<void>()> callback) {
  // Both timers copy this pointer, so the first run and the periodic runs call one function object
  // and share its state.
  auto shared = std::make_shared<std::function<bridge::Task<void>()>>(std::move(callback));
  const auto run = [shared] { bridge::spawn((*shared)(), "periodic_immediate"); };
  bridge::TimerHandle first = clock.singleShot(0, context, run);
  bridge::TimerHandle periodic = clock.periodic(periodMs, context, run);
  return PeriodicTimer(std::move(first), std::move(periodic));
}

QString scrollStyleName(ScrollStyle style) {
  switch (style) {
    case ScrollStyle::scrollbar:
      return QStringLiteral("scrollbar");
    case ScrollStyle::scrollauto:
      return QStringLiteral("scrollauto");
    case ScrollStyle::scrolledge:
      return QStringLiteral("scrolledge");
  }
  return {};
}

QString scrollStyleText(ScrollStyle style) {
  return QStringLiteral("ScrollStyle.") + scrollStyleName(style);
}

QString toShortString(ScrollStyle style) { return toShortString(scrollStyleText(style)); }

ScrollStyle scrollStyleFromString(const QString& text) {
  // This list must grow with the enumeration; a style missing here would have a name that cannot
  // be read back.
  for (const auto style :
       {ScrollStyle::scrollbar, ScrollStyle::scrollauto, ScrollStyle::scrolledge}) {
    if (text == scrollStyleName(style)) return style;
  }
  throw std::invalid_argument(
      (QStringLiteral("Unknown ScrollStyle string value: '") + text + QLatin1Char('\''))
          .toStdString());
}

}  // namespace tellmora::common
