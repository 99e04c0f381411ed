// CanvasModel: where and how large the session's remote image is drawn in the
// window: the scale of the view style, the offset of the image, the scroll
// fractions and edge scrolling. Snapshots for other windows (CanvasCoords)
// and the "canvas" session option.
//
// Contract:
//  - Loop thread of the hub's window. Built by the hub with a weak reference;
//    a step that needs the hub does nothing once it is gone.
//  - The window (logical size, device pixel ratio, top padding), the two
//    scroll views and the frame ticker sit behind the small interfaces below;
//    without a view the window counts as 0 × 0 at ratio 1.
//  - changed() is the model's notification.
#pragma once

#include "bridge/clock.h"
#include "bridge/task.h"
#include "common/helpers.h"
#include "common/observable.h"
#include "common/shared_state.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tellmora::models {

class FFI;

// A missing flag is ignored here.
using common::RemoteCursorMovedState;

// The window that shows the canvas.
class CanvasView {
 public:
  virtual ~CanvasView() = default;
  virtual QSizeF logicalSize() const = 0;
  virtual double devicePixelRatio() const = 0;
  virtual double topPadding() const = 0;
};

// A scroll view attached to a controller (for a QScrollBar: pixels = value,
// extent inside = pageStep, maximum = maximum).
class ScrollClient {
 public:
  virtual ~ScrollClient() = default;
  virtual double pixels() const = 0;
  virtual double minScrollExtent() const = 0;
  virtual double maxScrollExtent() const = 0;
  virtual double extentInside() const = 0;
  virtual void jumpTo(double pixels) = 0;
};

class ScrollController {
 public:
  void attach(ScrollClient* client) { client_ = client; }
  void detach() { client_ = nullptr; }
  bool hasClients() const { return client_ != nullptr; }
  ScrollClient* client() const { return client_; }

 private:
  ScrollClient* client_ = nullptr;
};

// Fires once per shown frame while started, with the milliseconds since its start.
class FrameTicker {
 public:
  virtual ~FrameTicker() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual bool isActive() const = 0;
};
class TickerSource {
 public:
  virtual ~TickerSource() = default;
  virtual std::unique_ptr<FrameTicker> createTicker(
      std::function<void(double elapsedMs)> onTick) = 0;
};

struct ViewStyle {
  QString style;
  double width = 1080.0;
  double height = 720.0;
  int displayWidth = 1080;
  int displayHeight = 720;

  static ViewStyle defaultViewStyle() { return ViewStyle{}; }
  double scale() const;
  // Sizes compared to hundredths of a logical pixel.
  bool operator==(const ViewStyle& other) const;
};
// The value times 100, rounded half away from zero.
qint64 double2Int(double value);

enum class EdgeScrollState { inactive, armed, active };
QString edgeScrollStateText(EdgeScrollState state);

class CanvasModel;

class EdgeScrollFallbackState {
 public:
  EdgeScrollFallbackState(CanvasModel& canvas, TickerSource& source);
  void start();
  void stop();
  void emitTick(double elapsedMs);
  QPointF velocity;

 private:
  CanvasModel& canvas_;
  std::unique_ptr<FrameTicker> ticker_;
  double lastElapsed_ = 0;
  bool isFirstTick_ = true;
};

class CanvasModel : public QObject {
  Q_OBJECT
 public:
  explicit CanvasModel(QPointer<FFI> hub);
  ~CanvasModel() override;

  void setView(CanvasView* view) { view_ = view; }
  CanvasView* view() const { return view_; }

  // Margins of the canvas area inside the window.
  double windowBorderWidth() const;
  double tabBarHeight() const;
  double leftToEdge() const { return windowBorderWidth(); }
  double rightToEdge() const { return windowBorderWidth(); }
  double bottomToEdge() const { return windowBorderWidth(); }
  double topToEdge() const { return tabBarHeight() + windowBorderWidth(); }

  QSizeF getSize() const;
  QSizeF updateSize();
  int getDisplayWidth() const;
  int getDisplayHeight() const;
  bool cursorEmbedded() const;
  double getAdjustY() const;

  bridge::Task<void> updateViewStyle(bool refreshMousePos = true, bool notify = true);
  bridge::Task<void> updateScrollStyle();
  void tryUpdateScrollStyle(int delayMs, std::optional<QString> style);
  bridge::Task<void> initializeEdgeScrollEdgeThickness();
  void updateEdgeScrollEdgeThickness(int thickness);
  void initializeEdgeScrollFallback(TickerSource& source);
  void rearmEdgeScroll() { edgeScrollState = EdgeScrollState::armed; }
  void disableEdgeScroll();
  void cancelEdgeScroll();

  void moveDesktopMouse(double x, double y);
  bridge::Task<void> edgeScrollMouse(double x, double y);
  void updateLocalCursor();
  void activateLocalCursor();

  // (pixels, maximum) of the two controllers; 0 without a client.
  std::pair<QPointF, QPointF> getScrollInfo() const;
  void updateScrollPercent();
  void setScrollPercent(double horizontal, double vertical);
  void pushScrollPositionToUI(double horizontal, double vertical);
  void performEdgeScroll(QPointF delta);
  void resetOffset();
  void panX(double distance);
  void panY(double distance);
  void clear();

  double x = 0, y = 0, scale = 1, devicePixelRatio = 1;
  QSizeF size{0, 0};
  QString id;
  QUuid sessionId;
  double scrollX = 0, scrollY = 0;
  common::ScrollStyle scrollStyle = common::ScrollStyle::scrollauto;
  int edgeScrollEdgeThickness = 100;
  EdgeScrollState edgeScrollState = EdgeScrollState::inactive;
  bool bumpMouseAvailable = true;
  ViewStyle viewStyle;
  ScrollController horizontalScrollController;
  ScrollController verticalScrollController;
  Observable<bool> imageOverflow{false};

  EdgeScrollFallbackState* edgeScrollFallback() const { return fallback_.get(); }

  Q_SIGNAL void changed();

 private:
  void resetScroll() { setScrollPercent(0, 0); }
  void resetCanvasOffset(int displayWidth, int displayHeight);
  void setRemoteCursorMoved(bool moved);
  bridge::WindowContext* window() const;

  QPointer<FFI> hub_;
  CanvasView* view_ = nullptr;
  std::unique_ptr<EdgeScrollFallbackState> fallback_;
  bridge::TimerHandle scrollPercentTimer_;
};

// Sets the cursor's display origin from the current display (no stored
// canvas configuration is read back).
void initializeCursorAndCanvas(FFI& hub);
inline std::optional<QString> getCanvasConfig() { return std::nullopt; }
// The "canvas" option text: xCursor, yCursor, xCanvas, yCanvas, scale, currentDisplay.
std::string canvasConfigText(int currentDisplay, double xCursor, double yCursor, double xCanvas,
                             double yCanvas, double scale);
bridge::Task<void> setCanvasConfig(bridge::WindowContext& window, QUuid sessionId,
                                   int currentDisplay, double xCursor, double yCursor,
                                   double xCanvas, double yCanvas, double scale);

struct CanvasCoords {
  double x = 0, y = 0, scale = 1, scrollX = 0, scrollY = 0;
  common::ScrollStyle scrollStyle = common::ScrollStyle::scrollauto;
  QSizeF size{0, 0};

  static CanvasCoords fromCanvasModel(const CanvasModel& model);
  // Throws std::runtime_error on a missing key or a value of the wrong kind.
  static CanvasCoords fromJson(const std::string& text);
  std::string toJson() const;
};

}  // namespace tellmora::models
