// The remote image of a remote page: the decoded frame or the display
// textures, laid out freely at the canvas offset or inside cross scroll bars,
// in the page's pointer region; and the view-style updater around it.
//
//  - Free layout while the image fits or the scroll style is scrollauto: the
//    frame (or the texture stack) is painted over the whole view at the
//    canvas offset and scale.
//  - Scrollbar layout otherwise: the image at its scaled size in a view that
//    scrolls on the canvas model's two controllers, centred on an axis it
//    fits in, with 12 px grey bars that fade when left alone. While the
//    pointer is over the image the wheel goes to the peer, never to the
//    local scroll view.
//  - Textures: one view per shown display painting the host's pixel buffer
//    of the display's current texture id, repainted on each of its frames.
//
// GUI thread of the page's window. The hub outlives the views.
#pragma once

#include "bridge/clock.h"
#include "bridge/window_context.h"
#include "common/observable.h"
#include "common/widgets/remote_input.h"
#include "utils/image.h"

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QScrollBar;

namespace tellmora::models {
class FFI;
struct PeerInfo;
}  // namespace tellmora::models

namespace tellmora::desktop {

// Where the image sits in the cross scroll bars (all in logical pixels).
struct CrossScrollLayout {
  int leftSpacer = 0;  // the image fits across: half the room left, fraction dropped
  int topSpacer = 0;
  bool horizontal = false;  // a horizontal scroll view and bar
  bool vertical = false;
  // Notification depth the horizontal bar follows: 1 when it sits inside the
  // vertical scroll view.
  int horizontalDepth = 0;
  friend bool operator==(const CrossScrollLayout&, const CrossScrollLayout&) = default;
};
CrossScrollLayout crossScrollLayout(QSizeF view, QSizeF image);

// One display of the texture stack: its index in the texture model and its
// place in the stack.
struct TexturePlacement {
  int display = 0;
  QRectF rect;
  friend bool operator==(const TexturePlacement&, const TexturePlacement&) = default;
};
// Empty without a display rectangle. Positions follow the canvas scale, the
// sizes of a Linux peer's scaled display are divided by its scale.
std::vector<TexturePlacement> texturePlacements(const models::PeerInfo& info,
                                                const std::optional<QRectF>& rect, double scale,
                                                QPointF offset);

// The scale a decoded frame is painted at: a Linux peer's frames come at the
// first current display's scale.
double decodedFrameScale(const models::PeerInfo& info, double canvasScale);

enum class ImageLayout { empty, free, scrollbar };

class DisplayFrames;
class RemoteImageCanvas;
class RemoteTextureView;

// The view-style updater with the remote image in it: a size change of the
// space for the image re-applies the view style once, after the frame.
class RemoteImageView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kScrollBarThickness = 12;
  // The bars fade this long after the last scroll, layout or hover.
  static constexpr int kScrollBarFadeMs = 1200;

  RemoteImageView(bridge::WindowContext& ctx, models::FFI& hub, Observable<bool>& cursorOverImage,
                  QWidget* parent);
  ~RemoteImageView() override;
  // After peer info: the image in its pointer region.
  void build(common::PointerRegionCallbacks callbacks);
  common::RawPointerMouseRegion* region() const { return region_; }
  // Around the pointer region.
  common::RawTouchGestureDetectorRegion* touchRegion() const { return touch_; }
  bool updatePending() const { return pending_; }

  ImageLayout layout() const { return layout_; }
  bool usesTextures() const;
  // Null while the layout needs no such bar.
  QScrollBar* horizontalBar() const;
  QScrollBar* verticalBar() const;
  RemoteImageCanvas* canvas() const { return canvas_; }
  bool barsShown() const;
  std::vector<RemoteTextureView*> textureViews() const;
  // Lays the image out again from the models (they notify; tests call it).
  void relayout();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showBars();
  class BarClient;
  void scheduleViewStyle(QSizeF size);
  void placeCanvas();
  void onScrolled();

  bridge::WindowContext& ctx_;
  QPointer<models::FFI> hub_;
  Observable<bool>& cursorOverImage_;
  RemoteImageCanvas* canvas_ = nullptr;
  common::RawPointerMouseRegion* region_ = nullptr;
  common::RawTouchGestureDetectorRegion* touch_ = nullptr;
  std::unique_ptr<BarClient> horizontal_;
  std::unique_ptr<BarClient> vertical_;
  ImageLayout layout_ = ImageLayout::empty;
  CrossScrollLayout scroll_;
  std::optional<QSizeF> stored_;
  bool pending_ = false;
  bridge::TimerHandle postFrame_;
  bridge::TimerHandle fade_;
};

// The painted image: the decoded frame, or the texture stack as children.
// Takes no pointer input; the region around it does.
class RemoteImageCanvas : public QWidget {
  Q_OBJECT
 public:
  RemoteImageCanvas(bridge::WindowContext& ctx, models::FFI& hub, QWidget* parent = nullptr);
  // Free: the frame at the canvas offset over the view; scrollbar: at (0, 0)
  // over the image's size.
  void setLayout(ImageLayout layout);
  // Places one texture view per shown display (none while frames are painted).
  void placeTextures(bool textures, QPointF offset);
  const std::vector<RemoteTextureView*>& textureViews() const { return textures_; }
  // The decoded frame's painter (no image while textures or nothing show).
  utils::ImagePainter framePainter() const;
  // Per display frames for the texture views (the page's; may be null).
  void setDisplayFrames(const DisplayFrames* frames);
  // A new frame of that display is kept.
  void displayFrameKept(int display);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bridge::WindowContext& ctx_;
  QPointer<models::FFI> hub_;
  ImageLayout layout_ = ImageLayout::empty;
  std::vector<RemoteTextureView*> textures_;
  const DisplayFrames* displayFrames_ = nullptr;
};

// The host's last frame in the pixel-buffer texture of that id; null without
// a host, an id or a frame yet.
QImage hostTextureFrame(bridge::WindowContext& ctx, int textureId);

// The latest decoded frame of each display while the peer shows all displays
// at once: the core sends them as frames unless it renders into the host's
// textures, and the texture views paint them where the host has none.
class DisplayFrames {
 public:
  // Keeps a copy of the frame (the core reuses its bytes) while all displays
  // show; drops every frame otherwise. True when one was kept.
  bool keep(const models::PeerInfo& info, int display, std::span<const uint8_t> frame);
  // Null when none is kept for that display.
  const QImage* frame(int display) const;
  std::size_t size() const { return frames_.size(); }

 private:
  std::map<int, QImage> frames_;
};

// One display's texture: the host's pixel buffer of the control's current id.
class RemoteTextureView : public QWidget {
  Q_OBJECT
 public:
  // `frames`, when given, paints the display where the host has no texture frame.
  RemoteTextureView(bridge::WindowContext& ctx, models::FFI& hub, int display,
                    const DisplayFrames* frames, QWidget* parent);
  int display() const { return display_; }
  int textureId() const { return textureId_; }
  void setFiltered(bool filtered);
  bool filtered() const { return filtered_; }
  void setDisplayFrames(const DisplayFrames* frames);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void follow();
  bridge::WindowContext& ctx_;
  QPointer<models::FFI> hub_;
  int display_;
  const DisplayFrames* frames_;
  int textureId_ = -1;
  bool filtered_ = false;
  std::vector<QMetaObject::Connection> watches_;
};

}  // namespace tellmora::desktop
