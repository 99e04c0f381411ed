// CursorModel: the peer's mouse cursor: the images it sends, which one is
// current, its position on the peer's screen and the origin of the shown
// display; the mapping of local canvas points to the peer's screen; custom
// cursors of the window built from the cursor images.
//
// Contract:
//  - Loop thread of the hub's window. Built by the hub with a weak reference;
//    a step that needs the hub does nothing once it is gone.
//  - A "cursor_data" event is checked before any image is made: sides 1 to
//    kMaxCursorSide, exactly 4 × width × height "colors", each 0 to 255.
//  - changed() is the model's notification.
#pragma once

#include "bridge/clock.h"
#include "bridge/event_map.h"
#include "bridge/task.h"

#include <QByteArray>
#include <QCursor>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QPainter;

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::models {

class FFI;
struct RemoteWindowCoords;

inline constexpr int kMaxCursorSide = 1024;

// One cursor image as the custom-cursor facility gets it.
struct CursorData {
  QString peerId;
  QString id;
  QImage image;  // RGBA, original size: the source of every rescale
  double scale = 1;
  QByteArray data;  // raw RGBA at scale 1 for a peer's cursor, else a PNG file
  double hotxOrigin = 0, hotyOrigin = 0;
  double hotx = 0, hoty = 0;
  int width = 0, height = 0;

  // Neither side below 12 pixels unless the scale is 1; rescales `data` when
  // the scale changes.
  double checkUpdateScale(double s);
  QString updateGetKey(double scale);
};

// A built-in cursor, drawn here and kept as a PNG text.
struct PredefinedCursor {
  QString pngBase64;
  QString id;
  std::function<double(int)> hotxGetter;
  std::function<double(int)> hotyGetter;
  std::optional<QImage> image;
  std::optional<CursorData> cursorData;
  void init();
};

// The window's two built-in cursors ("-1" default, "-2" forbidden), made on first use.
struct PredefinedCursors {
  PredefinedCursors();
  PredefinedCursor preDefaultCursor;
  PredefinedCursor preForbiddenCursor;
};
PredefinedCursors& predefinedCursors(bridge::WindowContext& ctx);

class CursorModel : public QObject {
  Q_OBJECT
 public:
  explicit CursorModel(QPointer<FFI> hub);
  ~CursorModel() override;

  bridge::Task<void> updateCursorData(const bridge::EventMap& event);
  void updateCursorId();
  bridge::Task<void> updateCursorPosition(const bridge::EventMap& event, const QString& peerId);
  bool isConnIn2Secs();
  void updateDisplayOrigin(double x, double y, bool updateCursorPos = true);
  void moveLocal();
  QRectF getVisibleRect() const;
  std::optional<QPointF> getRemotePosInRect(QPointF local) const;
  bool isInRemoteRect(QPointF local) const { return getRemotePosInRect(local).has_value(); }
  bool shouldBlock(double x, double y) const;
  // Touch tap and hold: the cursor to the remote point under (x, y) and the
  // remote pointer there; false when blocked or outside.
  bridge::Task<bool> move(double x, double y);
  // A finger pan: like a touch pad (the canvas follows past the centre), or
  // with `touchMode` the pointer under the finger, into another remote window
  // once its geometry is known.
  bridge::Task<void> updatePan(QPointF delta, QPointF localPosition, bool touchMode);
  // The other remote windows' geometry, fetched after a zero delay.
  void trySetRemoteWindowCoords();
  void clearRemoteWindowCoords();
  void addKey(const QString& key) { registeredCursorKeys.insert(key); }
  void clear();
  void disposeImages() { cachedImages.clear(); }

  QPointF offset() const { return {x, y}; }
  // Null once the hub is gone.
  FFI* hub() const;
  double scale() const;
  bool isPeerControlProtected() const;

  std::optional<QImage> image;
  double hotx = 0, hoty = 0;
  struct Cached {
    QImage image;
    double hotx, hoty;
  };
  std::map<QString, Cached> cachedImages;
  std::optional<CursorData> currentCursorData;
  std::map<QString, CursorData> cursorDataCache;
  std::set<QString> registeredCursorKeys;
  QString currentCursorId = QStringLiteral("-1");
  double x = -10000, y = -10000;
  double displayOriginX = 0, displayOriginY = 0;
  QString id;
  std::optional<qint64> firstPositionTime;
  qint64 lastPeerMoveTime = 0;
  bool localControlRegained = true;
  bool lastMoveBlocked = false;
  std::optional<QRectF> currentWindowFrame;
  std::vector<RemoteWindowCoords> otherWindowCoords;
  bool blockAll = false;

  Q_SIGNAL void changed();

 private:
  bool updateCurData();
  qint64 now() const;
  QPointF newPos(QPointF local, double adjustY) const;

  bridge::Task<void> fetchRemoteWindowCoords();
  bool isInCurrentWindow(double x, double y) const;

  QPointer<FFI> hub_;
  bridge::TimerHandle windowCoordsTimer_;
};

// The custom cursor of a cursor record at a cursor scale; none: leave the
// choice to the enclosing view.
std::optional<QCursor> buildCursorOfCache(CursorModel& model, CursorData* data, double scale);

// Paints the session's cursor over the image (the built-in default cursor,
// centred on the position, while the peer sent none).
void paintCursor(QPainter& painter, FFI& hub, bool zoomCursor);

struct CursorCoords {
  QPointF offset;
  static CursorCoords fromCursorModel(const CursorModel& model) {
    return CursorCoords{model.offset()};
  }
  // Throws std::runtime_error on a missing key or a value that is not a real.
  static CursorCoords fromJson(const std::string& text);
  std::string toJson() const;
};

}  // namespace tellmora::models
