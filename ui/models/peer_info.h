// What a session knows of its peer: identity, displays, resolutions of the
// shown display, features and platform additions, as the peer-info events
// of the session model fill them.
//
// Contract:
//  - Loop thread of the session's window only.
//  - The session model replaces its PeerInfo by a fresh one when the session
//    closes: hold a QPointer, never a reference across a wait.
//  - Only the three observables notify on their own; every other change is
//    announced by the session model.
#pragma once

#include "common/observable.h"

#include "json/value.h"

#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

namespace tellmora::models {

// All displays of the peer in one view, as a current display index.
inline constexpr int kAllDisplayValue = -1;

struct Display {
  double x = 0;
  double y = 0;
  int width = 1080;
  int height = 720;
  bool cursorEmbedded = false;  // the peer draws its cursor into the frames
  int originalWidth = -1;       // -1 unknown; 0 and 0: a virtual display
  int originalHeight = -1;
  double scale = 1.0;

  // Position, size and cursor embedding; the original size and the scale do
  // not count.
  bool operator==(const Display& other) const {
    return x == other.x && y == other.y && width == other.width && height == other.height &&
           cursorEmbedded == other.cursorEmbedded;
  }
  // Every field.
  bool sameAs(const Display& other) const {
    return *this == other && originalWidth == other.originalWidth &&
           originalHeight == other.originalHeight &&
           (scale == other.scale || (scale != scale && other.scale != other.scale));
  }
  // The scale in use: `scale` above 1, else 1 (NaN too).
  double effectiveScale() const { return scale > 1.0 ? scale : 1.0; }
  bool isOriginalResolution() const;

  // A display entry of a peer-info "displays" list. Throws std::runtime_error
  // when the entry is not an object or a member has the wrong type; an
  // unusable "scaled_width" is logged and leaves the scale at 1.
  static Display fromPeerInfoEntry(const zel::json::Value& entry);
};

// The displays as one observable value: it changes whenever any field of any
// display does, the scale and original size included.
struct DisplayList {
  std::vector<Display> items;
  bool operator==(const DisplayList& other) const;
};

struct Resolution {
  int width = 0;
  int height = 0;
  bool operator==(const Resolution& other) const = default;
  // "Resolution(w,h)".
  QString toString() const;
};

// The resolutions of a "resolutions" text (a JSON list of {"width",
// "height"}, or an object whose "resolutions" is one), largest width first,
// then largest height; entries without two positive integers are skipped.
// Throws std::runtime_error when the text is not such JSON.
std::vector<Resolution> parseResolutions(const QString& text);

struct Features {
  bool privacyMode = false;
};

class PeerInfo : public QObject {
  Q_OBJECT
 public:
  PeerInfo() = default;

  QString version;
  QString username;
  QString hostname;
  QString platform;
  bool sasEnabled = false;
  bool isSupportMultiUiSession = false;
  int currentDisplay = 0;   // kAllDisplayValue: all displays in one view
  int primaryDisplay = -1;  // -1: not known yet
  Observable<DisplayList> displays;
  Features features;
  std::vector<Resolution> resolutions;
  zel::json::Value platformAdditions = zel::json::Value::object();
  Observable<int> displayCount{0};
  Observable<bool> infoReceived{false};

  const std::vector<Display>& displayList() const { return displays().items; }
  // Replaces the displays and their count.
  void setDisplays(std::vector<Display> list);

  // Every display with kAllDisplayValue, the current one when valid, else none.
  std::vector<Display> getCurDisplays() const;
  // The current display when valid, else the first; none without displays.
  std::optional<Display> tryGetDisplay() const;
  // The display of the index (the current one when none is given), unless
  // the index is kAllDisplayValue or out of range.
  std::optional<Display> tryGetDisplayIfNotAllDisplay(
      std::optional<int> display = std::nullopt) const;
  std::optional<QRectF> getDisplayRect(int display) const;
  bool cursorEmbedded() const;
  // At least 1; 1 for an index out of range.
  double scaleOfDisplay(int display) const;

  bool isHeadless() const;
  // Only a "Windows" peer can be uninstalled.
  bool isInstalled() const;
  bool isQuorvexIdd() const;
  bool isAmyuniIdd() const;
  std::vector<int> QuorvexVirtualDisplays() const;
  int amyuniVirtualDisplayCount() const;

 private:
  const zel::json::Value* addition(const char* key) const;
};

}  // namespace tellmora::models
