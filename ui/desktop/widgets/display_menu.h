// The toolbar's display menu of one session: window fitting, view style with
// the custom scale row, scroll style with the edge thickness, image quality,
// codec, resolutions, virtual displays, display toggles, privacy mode and the
// plugins' entries. The core's answers are read on every open and on every
// rebuild the open menu asks for; the menu is built from what they gave.
//
// ScreenAdjustor fits the window to the remote display: the arithmetic is in
// the plain functions below.
//
// Loop thread of the window only. The hub outlives the menu (the page owns
// both).
#pragma once

#include "bridge/task.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tellmora::bridge {
class WindowContext;
}
namespace tellmora::models {
class FFI;
}

namespace tellmora::desktop {

// How long the custom-scale row takes to slide in when "custom" is chosen.
inline constexpr int kScaleRowRevealMs = 220;

class ToolbarMenuBody;
class ResolutionsMenuState;

// The screen of the main window: "frame" and "visibleFrame" ({"l","t","r","b"})
// and "scaleFactor". None for an empty or unreadable answer.
struct ScreenInfo {
  QRectF frame;
  QRectF visibleFrame;
  double scaleFactor = 1;
};
std::optional<ScreenInfo> parseScreenInfo(const QString& text);

struct WindowFit {
  QRectF frame;  // the window's frame now
  QSizeF view;   // the window view's logical size
  double scaleFactor = 1;
  double canvasScale = 1;
  QSizeF display;     // the current display's size
  double border = 0;  // window border width
  double leftPadding = 0;
  double right = 0;   // right-to-edge distance
  double top = 0;     // top-to-edge distance
  double bottom = 0;  // bottom-to-edge distance
  QRectF visible;     // the screen's visible frame
};
// The fitted frame: the display at the canvas scale with the window's edges,
// centred on the old frame and kept inside the visible frame (its left and
// top edges win).
QRectF fitWindowFrame(const WindowFit& fit);
// Whether the display with the edges fits strictly inside the available size.
bool windowFits(QSizeF available, QSizeF display, double border, double leftPadding, double right,
                double top, double bottom);

class ScreenAdjustor : public QObject {
  Q_OBJECT
 public:
  ScreenAdjustor(bridge::WindowContext& window, models::FFI& hub,
                 std::function<void()> exitFullscreen, std::function<QSizeF()> viewSize,
                 QObject* parent = nullptr);
  const std::optional<ScreenInfo>& screen() const { return screen_; }
  void setScreen(std::optional<ScreenInfo> screen) { screen_ = std::move(screen); }

  bridge::Task<void> updateScreen();
  bridge::Task<bool> isWindowCanBeAdjusted();
  bridge::Task<void> doAdjustWindow();

 private:
  friend bridge::Task<void> adjustWindow(ScreenAdjustor* adjustor);
  bridge::WindowContext& window_;
  QPointer<models::FFI> hub_;
  std::function<void()> exitFullscreen_;
  std::function<QSizeF()> viewSize_;
  std::optional<ScreenInfo> screen_;
};

class DisplayMenu : public QObject {
  Q_OBJECT
 public:
  DisplayMenu(bridge::WindowContext& window, QString peerId, models::FFI& hub,
              std::function<void(bool)> setFullscreen, std::function<QSizeF()> viewSize,
              QObject* parent = nullptr);
  ~DisplayMenu() override;

  // Reads the session's settings, then opens the menu under `opener`.
  void open(QWidget* opener);
  ScreenAdjustor& screenAdjustor() { return *adjustor_; }
  ResolutionsMenuState& resolutions();
  struct Read;

 private:
  friend bridge::Task<void> openDisplayMenu(DisplayMenu* display, QPointer<QWidget> opener);
  friend bridge::Task<void> refreshDisplayMenu(DisplayMenu* display,
                                               QPointer<ToolbarMenuBody> menu);

  bridge::WindowContext& window_;
  QString peerId_;
  QPointer<models::FFI> hub_;
  std::function<void(bool)> setFullscreen_;
  ScreenAdjustor* adjustor_;
  QPointer<QWidget> opener_;  // its window's screen is the local one on Wayland
  ResolutionsMenuState* resolutions_ = nullptr;
  std::shared_ptr<Read> read_;
};

}  // namespace tellmora::desktop
