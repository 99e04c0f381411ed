#include "common/window_frame.h"

#include "common/shell_log.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

#include <array>
#include <string>
#include <string_view>

namespace tellmora {

namespace {

constexpr double kMaxWindowSide = 6480;
// How much of a restored window must stay on some screen, each way.
constexpr double kMinVisible = 10;
// The desktop assumed when the platform lists no screen.
constexpr double kFallbackDesktopSide = 3840;

// Reads one member of the stored frame; false with `error` set on a wrong type.
bool readReal(const zel::json::Value& value, std::optional<double>& out, std::string& error) {
  if (value.is_null()) return true;
  if (!value.is_real()) {
    error = zel::json::invalid_type(zel::json::describe(value), "f64");
    return false;
  }
  out = value.as_real();
  return true;
}

bool readFlag(const zel::json::Value& value, std::optional<bool>& out, std::string& error) {
  if (value.is_null()) return true;
  if (!value.is_bool()) {
    error = zel::json::invalid_type(zel::json::describe(value), "a boolean");
    return false;
  }
  out = value.as_bool();
  return true;
}

std::optional<LastWindowPosition> readFrame(const std::string& text, std::string& error) {
  const auto root = zel::json::parse(text, &error);
  if (!root) return std::nullopt;
  if (!root->is_object()) {
    error = zel::json::invalid_type(zel::json::describe(*root), "struct LastWindowPosition");
    return std::nullopt;
  }
  LastWindowPosition frame;
  std::array<bool, 6> seen{};
  for (const auto& member : root->as_object()) {
    static constexpr std::array<std::string_view, 6> kKeys{"width",        "height",      "offsetWidth",
                                                            "offsetHeight", "isMaximized", "isFullscreen"};
    std::size_t index = 0;
    while (index < kKeys.size() && kKeys[index] != member.key) ++index;
    if (index == kKeys.size()) continue;
    if (seen[index]) {
      error = zel::json::duplicate_field(member.key);
      return std::nullopt;
    }
    seen[index] = true;
    bool ok = true;
    switch (index) {
      case 0:
        ok = readReal(member.value, frame.width, error);
        break;
      case 1:
        ok = readReal(member.value, frame.height, error);
        break;
      case 2:
        ok = readReal(member.value, frame.offsetWidth, error);
        break;
      case 3:
        ok = readReal(member.value, frame.offsetHeight, error);
        break;
      case 4:
        ok = readFlag(member.value, frame.isMaximized, error);
        break;
      default:
        ok = readFlag(member.value, frame.isFullscreen, error);
        break;
    }
    if (!ok) return std::nullopt;
  }
  return frame;
}

void writeReal(zel::json::Writer& out, std::string_view key, const std::optional<double>& value) {
  out.key(key);
  out.value(value ? zel::json::Value::real(*value) : zel::json::Value::null());
}

void writeFlag(zel::json::Writer& out, std::string_view key, const std::optional<bool>& value) {
  out.key(key);
  if (value) {
    out.boolean(*value);
  } else {
    out.null();
  }
}

std::optional<double> number(const zel::json::Value* value) {
  if (!value) return std::nullopt;
  if (value->is_real()) return value->as_real();
  if (const auto n = value->integer_as<std::int64_t>()) return static_cast<double>(*n);
  return std::nullopt;
}

}  // namespace

std::optional<LastWindowPosition> LastWindowPosition::loadFromString(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  std::string error;
  auto frame = readFrame(text.toStdString(), error);
  if (!frame) {
    qCWarning(lcShell).noquote() << QStringLiteral("Failed to load LastWindowPosition \"%1\" %2")
                                        .arg(text, QString::fromStdString(error));
  }
  return frame;
}

QString LastWindowPosition::toString() const {
  std::string text;
  zel::json::Writer out(text);
  out.begin_object();
  writeReal(out, "width", width);
  writeReal(out, "height", height);
  writeReal(out, "offsetWidth", offsetWidth);
  writeReal(out, "offsetHeight", offsetHeight);
  writeFlag(out, "isMaximized", isMaximized);
  writeFlag(out, "isFullscreen", isFullscreen);
  out.end_object();
  return QString::fromStdString(text);
}

QSizeF _adjustRestoreMainWindowSize(std::optional<double> width, std::optional<double> height) {
  const auto inRange = [](double side) { return side >= 1 && side <= kMaxWindowSide; };
  const double w = width && inRange(*width) ? *width : kDefaultWindowWidth;
  const double h = height && inRange(*height) ? *height : kDefaultWindowHeight;
  return {w, h};
}

std::optional<QPointF> _adjustRestoreMainWindowOffset(std::optional<double> left, std::optional<double> top,
                                                      const QSizeF& size, const QList<QRectF>& visibleFrames) {
  if (!left || !top) return std::nullopt;
  const double l = *left;
  const double t = *top;
  if (visibleFrames.isEmpty()) {
    if (l + kMinVisible > kFallbackDesktopSide || t + kMinVisible > kFallbackDesktopSide ||
        l + size.width() - kMinVisible < 0 || t < 0) {
      return std::nullopt;
    }
    return QPointF(l, t);
  }
  const QRectF window(l, t, size.width(), size.height());
  for (const QRectF& screen : visibleFrames) {
    const QRectF common = window.intersected(screen);
    if (common.width() >= kMinVisible && common.height() >= kMinVisible) return QPointF(l, t);
  }
  return std::nullopt;
}

std::optional<QRectF> parseParamScreenRect(const zel::json::Value& arguments) {
  if (!arguments.is_object()) return std::nullopt;
  const zel::json::Value* rect = arguments.find("screen_rect");
  if (!rect || !rect->is_object()) return std::nullopt;
  const auto l = number(rect->find("l"));
  const auto t = number(rect->find("t"));
  const auto r = number(rect->find("r"));
  const auto b = number(rect->find("b"));
  if (!l || !t || !r || !b) return std::nullopt;
  return QRectF(QPointF(*l, *t), QPointF(*r, *b));
}

}  // namespace tellmora
