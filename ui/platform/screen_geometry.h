// The window-geometry service: the screen a window is on and every screen,
// each with its frame, visible frame (without the menu bar and dock) and
// scale factor. Right and bottom are x + width and y + height (QRect's
// right() is one less).
#pragma once

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

namespace tellmora::platform {

struct ScreenInfo {
  QRectF frame;
  QRectF visibleFrame;
  double scaleFactor = 1.0;

  bool operator==(const ScreenInfo&) const = default;
};

class ScreenGeometry {
 public:
  virtual ~ScreenGeometry() = default;
  // The screen the window is on, or would show on while hidden (else the
  // primary screen); none without a window or any screen.
  virtual std::optional<ScreenInfo> windowScreen() = 0;
  // Every screen, in the system's order.
  virtual QList<ScreenInfo> screens() = 0;
};

// Over QScreen; the window is the one holding `widget`.
class ScreenGeometryQt : public ScreenGeometry {
 public:
  explicit ScreenGeometryQt(QWidget* window) : window_(window) {}
  std::optional<ScreenInfo> windowScreen() override;
  QList<ScreenInfo> screens() override;

 private:
  QPointer<QWidget> window_;
};

// Fixed answers for tests.
class FakeScreenGeometry : public ScreenGeometry {
 public:
  std::optional<ScreenInfo> windowScreen() override { return current; }
  QList<ScreenInfo> screens() override { return all; }

  std::optional<ScreenInfo> current;
  QList<ScreenInfo> all;
};

}  // namespace tellmora::platform
