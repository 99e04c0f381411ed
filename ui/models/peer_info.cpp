/*
 * Turns the peer's JSON into display and resolution records and answers queries about them.
 * Structural errors throw EventFieldError, while a bad scale or resolution size only costs that
 * value. The display queries share the list and currentDisplay, which may be kAllDisplayValue or
 * out of range, and differ in what they return then. The platform queries all read through
 * addition and treat a missing or wrongly typed value as absent.
 */
#include "models/peer_info.h"

#include "bridge/bridge_log.h"
#include "models/event_fields.h"
#include "models/platform_additions.h"

#include <algorithm>
#include <cmath>

namespace tellmora::models {

bool Display::isOriginalResolution() const {
  const double s = effectiveScale();
  return width == static_cast<int>(std::lround(originalWidth * s)) &&
         height == static_cast<int>(std::lround(originalHeight * s));
}

Display Display::fromPeerInfoEntry(const zel::json::Value& entry) {
  if (!entry.is_object())
    throw EventFieldError("a display entry is " + zel::json::describe(entry) + ", not an object");
  Display d;
  d.x = realMember(entry, "x", 0);
  d.y = realMember(entry, "y", 0);
  d.width = integerMember(entry, "width", d.width);
  d.height = integerMember(entry, "height", d.height);
  const auto* embedded = entry.find("cursor_embedded");
  // Only the integer 1 counts; a JSON true leaves the flag off.
  d.cursorEmbedded = embedded && embedded->integer_as<int>() == 1;
  d.originalWidth = integerMember(entry, "original_width", -1);
  d.originalHeight = integerMember(entry, "original_height", -1);
  const auto* scaled = entry.find("scaled_width");
  if (!scaled) return d;
  // Numbers and strings both become text here, so one parser handles the two forms.
  const QString text =
      scaled->is_string() ? QString::fromStdString(scaled->as_string()) : writeJson(*scaled);
  const auto s = tryParseDecimal(text);
  if (s && *s > 0 && d.width > 0) {
    // The scale is the frame width over the scaled width: 3840 over 2560 gives 1.5. A scaled width
    // above the real one, such as 7680, gives 0.5 and is raised to 1 without a warning.
    d.scale = std::max(1.0, static_cast<double>(d.width) / *s);
  } else {
    qCWarning(bridge::lcBridge).noquote()
        << QStringLiteral("Invalid scaled_width (%1) or width (%2), using default scale 1.0")
               .arg(text)
               .arg(d.width);
  }
  return d;
}

// Uses sameAs because Display's own equality ignores scale and original size; with it, a change of
// scale alone would go unnoticed. Lists of different length are unequal, and order counts.
bool DisplayList::operator==(const DisplayList& other) const {
  return std::equal(items.begin(), items.end(), other.items.begin(), other.items.end(),
                    [](const Display& a, const Display& b) { return a.sameAs(b); });
}

QString Resolution::toString() const {
  return QStringLiteral("Resolution(%1,%2)").arg(width).arg(height);
}

std::vector<Resolution> parseResolutions(const QString& text) {
  zel::json::Value value = parseJsonText(text, "resolutions");
  if (value.is_object()) {
    const auto* inner = value.find("resolutions");
    // inner points into value, so the conditional makes a separate copy before the assignment
    // replaces what it points to. A missing member becomes a non-list value and throws below.
    value = inner ? *inner : zel::json::Value();
  }
  if (!value.is_array())
    throw EventFieldError("resolutions are " + zel::json::describe(value) + ", not a list");
  std::vector<Resolution> list;
  for (const auto& entry : value.as_array()) {
    if (!entry.is_object())
      throw EventFieldError("a resolution is " + zel::json::describe(entry) + ", not an object");
    const auto* w = entry.find("width");
    const auto* h = entry.find("height");
    const auto width = w ? w->integer_as<int>() : std::nullopt;
    const auto height = h ? h->integer_as<int>() : std::nullopt;
    // A size that is missing, not an integer or not positive drops just this entry, whereas an
    // entry that is not an object rejects the whole text.
    if (width && height && *width > 0 && *height > 0) list.push_back(Resolution{*width, *height});
  }
  std::stable_sort(list.begin(), list.end(), [](const Resolution& a, const Resolution& b) {
    return a.width != b.width ? a.width > b.width : a.height > b.height;
  });
  return list;
}

// The count is taken before the list is moved away. The list is stored first, so code reacting to
// displayCount finds the matching displays. currentDisplay is left alone and may now be out of
// range.
void PeerInfo::setDisplays(std::vector<Display> list) {
  const int count = static_cast<int>(list.size());
  displays.set(DisplayList{std::move(list)});
  displayCount.set(count);
}

std::vector<Display> PeerInfo::getCurDisplays() const {
  const auto& list = displayList();
  if (currentDisplay == kAllDisplayValue) return list;
  if (currentDisplay >= 0 && currentDisplay < static_cast<int>(list.size()))
    return {list[currentDisplay]};
  return {};
}

std::optional<Display> PeerInfo::tryGetDisplay() const {
  const auto& list = displayList();
  if (list.empty()) return std::nullopt;
  if (currentDisplay >= 0 && currentDisplay < static_cast<int>(list.size()))
    return list[currentDisplay];
  // Reached for kAllDisplayValue too, so the all-displays view is represented by the first
  // display.
  return list.front();
}

std::optional<Display> PeerInfo::tryGetDisplayIfNotAllDisplay(std::optional<int> display) const {
  const auto& list = displayList();
  if (list.empty()) return std::nullopt;
  const int index = display.value_or(currentDisplay);
  if (index == kAllDisplayValue || index < 0 || index >= static_cast<int>(list.size()))
    return std::nullopt;
  return list[index];
}

std::optional<QRectF> PeerInfo::getDisplayRect(int display) const {
  const auto d = tryGetDisplayIfNotAllDisplay(display);
  if (!d) return std::nullopt;
  return QRectF(d->x, d->y, d->width, d->height);
}

bool PeerInfo::cursorEmbedded() const {
  const auto d = tryGetDisplay();
  return d && d->cursorEmbedded;
}

double PeerInfo::scaleOfDisplay(int display) const {
  const auto& list = displayList();
  if (display < 0 || display >= static_cast<int>(list.size())) return 1.0;
  return list[display].effectiveScale();
}

// The pointer leads into platformAdditions, so use it before that value is replaced or changed.
const zel::json::Value* PeerInfo::addition(const char* key) const {
  return platformAdditions.is_object() ? platformAdditions.find(key) : nullptr;
}

bool PeerInfo::isHeadless() const {
  const auto* value = addition(platform_additions::kHeadless);
  return value && value->is_bool() && value->as_bool();
}

// A Windows peer counts as installed only when it says so with a boolean true; without the
// addition the answer is false.
bool PeerInfo::isInstalled() const {
  if (platform != QLatin1String("Windows")) return true;
  const auto* value = addition(platform_additions::kIsInstalled);
  return value && value->is_bool() && value->as_bool();
}

bool PeerInfo::isQuorvexIdd() const {
  const auto* value = addition(platform_additions::kIddImpl);
  return value && value->is_string() && value->as_string() == platform_additions::kQuorvexIdd;
}

bool PeerInfo::isAmyuniIdd() const {
  const auto* value = addition(platform_additions::kIddImpl);
  return value && value->is_string() && value->as_string() == platform_additions::kAmyuniIdd;
}

std::vector<int> PeerInfo::QuorvexVirtualDisplays() const {
  std::vector<int> indexes;
  const auto* value = addition(platform_additions::kQuorvexVirtualDisplays);
  if (!value || !value->is_array()) return indexes;
  for (const auto& item : value->as_array()) {
    // Items that are not integers are skipped: [1,"2",3] gives 1 and 3.
    if (const auto n = item.integer_as<int>()) indexes.push_back(*n);
  }
  return indexes;
}

// This addition is a plain number, not a list of indexes; an absent or non-integer value counts as
// 0.
int PeerInfo::amyuniVirtualDisplayCount() const {
  const auto* value = addition(platform_additions::kAmyuniVirtualDisplays);
  return value ? value->integer_as<int>().value_or(0) : 0;
}

}  // namespace tellmora::models
