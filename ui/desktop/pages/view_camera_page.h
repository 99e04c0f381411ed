// ViewCameraPage: the content of one tab of the camera-view window. Its
// session part (SessionPageBase) makes and owns the tab's session hub,
// starts it as a camera session and closes the session when the page goes
// unless the window handed the session to another window
// (RemoteWindowState::closeSessionOnDispose); the page paints the frames
// (ImagePaint: no cursor, no scale gestures, hovers only) under the toolbar
// slot, with the quality monitor.
//
// States: connecting (no peer info: the page overlay above everything),
// waiting for the first image (the overlay under the toolbar), running (the
// overlay over all content).
//
// GUI thread of its window. Its disposal goes on after the widget is gone,
// holding the hub until the core session is closed.
#pragma once

#include "bridge/clock.h"
#include "bridge/host_channel.h"
#include "bridge/window_context.h"
#include "common/observable.h"
#include "desktop/pages/remote_image.h"
#include "desktop/pages/session_page_base.h"
#include "desktop/pages/view_camera_layout.h"
#include "utils/image.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QUuid>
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
}

namespace tellmora::desktop {

using ViewCameraPageArgs = SessionPageArgs;

// The camera's image view: the decoded frame through ImagePainter, or the
// display textures placed against the displays' rectangle (the host's
// pixel-buffer texture where the core paints one, else the page's own frame
// of the display), in the view or in
// a cross scroll view with 12-pixel bars that do not scroll while the pointer
// is over the image. `listenerBuilder` wraps the painted child in the page's
// input regions.
class ImagePaint : public QWidget {
  Q_OBJECT
 public:
  // The picture of a texture index, where the App itself holds one.
  using TextureImages = std::function<const QImage*(int textureIndex)>;

  ImagePaint(models::FFI& hub, Observable<bool>& cursorOverImage,
             std::function<QWidget*(QWidget* child)> listenerBuilder, QWidget* parent = nullptr);
  ~ImagePaint() override;

  void setTextureImages(TextureImages images) { textureImages_ = std::move(images); }
  CameraPaintPlan plan() const;
  std::vector<CameraTexturePlacement> texturePlacements() const;
  QScrollBar* horizontalBar() const { return hBar_; }
  QScrollBar* verticalBar() const { return vBar_; }
  // The painted child inside its input regions.
  QWidget* region() const { return region_; }
  // The painted child's position in this view.
  QPoint paintedOrigin() const;

  void paintContent(QPainter& painter, const CameraPaintPlan& plan) const;
  // The decoded frame's painter of an image plan (no image otherwise).
  utils::ImagePainter framePainter(const CameraPaintPlan& plan) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  class ScrollBarClient;
  void relayout();
  // Repaints on each frame of the textures the plan shows.
  void followTextures(const CameraPaintPlan& plan);

  QPointer<models::FFI> hub_;
  Observable<bool>& cursorOverImage_;
  QWidget* surface_ = nullptr;
  QWidget* region_ = nullptr;
  QScrollBar* hBar_ = nullptr;
  QScrollBar* vBar_ = nullptr;
  std::unique_ptr<ScrollBarClient> hClient_;
  std::unique_ptr<ScrollBarClient> vClient_;
  TextureImages textureImages_;
  std::vector<int> followed_;
  std::vector<QMetaObject::Connection> textureWatches_;
};

class ViewCameraPage : public SessionPageBase {
  Q_OBJECT
 public:
  // Registers the peer's shared states (reset when they exist) at once.
  ViewCameraPage(bridge::WindowContext& ctx, ViewCameraPageArgs args,
                 std::shared_ptr<ToolbarState> toolbarState, DesktopTabController* tabController,
                 QWidget* parent = nullptr);
  ~ViewCameraPage() override;

  void enterView() override;
  void leaveView(QPointF position) override;

  // The toolbar's "rebuild the page".
  void rebuild();

  // For tests and screenshots.
  CameraLayers layers() const;
  ImagePaint* imagePaint() const { return paint_; }
  QWidget* focusNode() const { return focusNode_; }
  QWidget* imageView() const { return imageView_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void afterFirstFrame() override;
  void onFirstImage() override;
  void rebuildContent() override;
  void displayFrameKept(int display) override;
  void restack();
  void buildImagePaint();

  QWidget* focusNode_ = nullptr;
  QWidget* imageView_ = nullptr;
  ImagePaint* paint_ = nullptr;
  QWidget* qualityMonitor_ = nullptr;
  bridge::TimerHandle viewStyle_;
};

}  // namespace tellmora::desktop
