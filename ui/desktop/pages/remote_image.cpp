/*
 * Shows the remote picture inside the view, either placed freely by the canvas model's offset or
 * moved behind two scroll bars. Model changes and resizes lead to relayout(), which picks the
 * layout, sets the bars and sizes the nested touch, pointer and canvas widgets. The canvas either
 * paints one decoded frame or carries a child view per display, which draws a host texture or else
 * a kept frame. Scrolling runs the other way, from the bars to the widget position and then to the
 * model. Nothing is laid out until build() has made the widgets.
 */
#include "desktop/pages/remote_image.h"

#include "bridge/host_channel.h"
#include "bridge/spawn.h"
#include "models/canvas_model.h"
#include "models/desktop_render_texture.h"
#include "models/image_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/peer_info.h"
#include "utils/image.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>
#include <utility>

namespace tellmora::desktop {

namespace {

// The platform text must match exactly, and a scale of 1 or less counts as unscaled, so callers
// may divide by the scale whenever this is true.
bool isLinuxScaled(const models::PeerInfo& info, double displayScale) {
  return info.platform == QLatin1String("Linux") && displayScale > 1;
}

// Grey thumbs on no track, thin; a faded bar keeps its place, unpainted.
QString barStyle(bool shown) {
  // Only the thumb colour differs between the two states. The size stays, so a faded bar still
  // receives the pointer events that bring it back.
  return QString::fromLatin1(
             "QScrollBar { background: transparent; border: none; margin: 0; }"
             "QScrollBar:horizontal { height: 12px; } QScrollBar:vertical { width: 12px; }"
             "QScrollBar::handle { background: %1; border-radius: 5px; margin: 1px; }"
             "QScrollBar::handle:horizontal { min-width: 24px; } QScrollBar::handle:vertical { "
             "min-height: 24px; }"
             "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; "
             "background: none; }"
             "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
      .arg(shown ? QStringLiteral("rgb(140, 140, 140)") : QStringLiteral("transparent"));
}

}  // namespace

// Each axis either gets a bar or is centred. A view of 1000 x 600 with an image of 801 x 900 gives
// leftSpacer 99 (199 / 2, cut) and a vertical bar. Equal sizes need no bar and give a spacer of 0.
CrossScrollLayout crossScrollLayout(QSizeF view, QSizeF image) {
  CrossScrollLayout out;
  if (view.width() >= image.width()) {
    out.leftSpacer = static_cast<int>(std::trunc((view.width() - image.width()) / 2));
  } else {
    out.horizontal = true;
  }
  if (view.height() >= image.height()) {
    out.topSpacer = static_cast<int>(std::trunc((view.height() - image.height()) / 2));
  } else {
    out.vertical = true;
  }
  out.horizontalDepth = out.horizontal && out.vertical ? 1 : 0;
  return out;
}

// Without the overall rect there is no origin to place against, so the result is empty. Otherwise
// positions are taken relative to its top left corner, scaled, and shifted by the offset.
std::vector<TexturePlacement> texturePlacements(const models::PeerInfo& info,
                                                const std::optional<QRectF>& rect, double scale,
                                                QPointF offset) {
  std::vector<TexturePlacement> out;
  if (!rect) return out;
  const auto displays = info.getCurDisplays();
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const auto& d = displays[i];
    // With all displays shown, the position in the list is the index; otherwise the current
    // display's number is used.
    const int index =
        info.currentDisplay == models::kAllDisplayValue ? static_cast<int>(i) : info.currentDisplay;
    // Only the size is divided by a Linux display's own scale; the position is not. At scale 0.5,
    // a display 3840 wide with its own scale 2 gets e = 0.25 and is 960 wide, while an x of 1920
    // from the rect's left still lands at 960.
    const double e = isLinuxScaled(info, d.scale) ? scale / d.scale : scale;
    out.push_back(TexturePlacement{
        index, QRectF((d.x - rect->left()) * scale + offset.x(),
                      (d.y - rect->top()) * scale + offset.y(), d.width * e, d.height * e)});
  }
  return out;
}

// Only the first current display counts. For a Linux peer with display scale 2, a canvas scale of
// 1 becomes 0.5; with no displays the canvas scale is returned as it is.
double decodedFrameScale(const models::PeerInfo& info, double canvasScale) {
  const auto current = info.getCurDisplays();
  if (!current.empty() && isLinuxScaled(info, current.front().scale))
    return canvasScale / current.front().scale;
  return canvasScale;
}

// ---- the scroll bars as the canvas model's scroll clients --------------------------------

class RemoteImageView::BarClient : public models::ScrollClient {
 public:
  // The bar belongs to the parent widget, not to this client. It starts hidden, because it has no
  // range before setExtent().
  BarClient(Qt::Orientation orientation, models::ScrollController& controller, QWidget* parent)
      : bar_(new QScrollBar(orientation, parent)), controller_(controller) {
    bar_->setObjectName(orientation == Qt::Horizontal
                            ? QStringLiteral("remote-horizontal-scrollbar")
                            : QStringLiteral("remote-vertical-scrollbar"));
    bar_->setStyleSheet(barStyle(shown_));
    bar_->setAttribute(Qt::WA_NoSystemBackground);
    bar_->hide();
  }
  void setShown(bool shown) {
    // Scrolling calls this again and again, and setting a style sheet makes Qt restyle the widget,
    // so an unchanged state stops here.
    if (shown == shown_) return;
    shown_ = shown;
    bar_->setStyleSheet(barStyle(shown));
  }
  bool shown() const { return shown_; }
  // Touches the bar, so the client must go before the parent widget deletes its children. The
  // view's members are destroyed ahead of its QWidget base, which gives that order.
  ~BarClient() override { detach(); }
  QScrollBar* bar() const { return bar_; }
  bool active() const { return active_; }
  // The scroll view's extent: content m in a view of v.
  void setExtent(double view, double image) {
    active_ = true;
    controller_.attach(this);
    bar_->setPageStep(static_cast<int>(std::trunc(view)));
    bar_->setRange(0, std::max(0, static_cast<int>(std::ceil(image - view))));
    bar_->show();
    bar_->raise();
  }
  void detach() {
    // The controller is released only if this client still holds it, so one attached later by
    // somebody else stays.
    if (controller_.client() == this) controller_.detach();
    active_ = false;
    bar_->hide();
    bar_->setValue(0);
  }

  double pixels() const override { return bar_->value(); }
  double minScrollExtent() const override { return bar_->minimum(); }
  double maxScrollExtent() const override { return bar_->maximum(); }
  // This is the view size cut to whole pixels, as setExtent() stored it.
  double extentInside() const override { return bar_->pageStep(); }
  // The scroll bar itself limits the value to its range, so a position beyond the end stops at the
  // end.
  void jumpTo(double pixels) override { bar_->setValue(static_cast<int>(std::lround(pixels))); }

 private:
  QScrollBar* bar_;
  models::ScrollController& controller_;
  bool active_ = false;
  bool shown_ = true;
};

// ---- RemoteImageView -------------------------------------------------------------------------

RemoteImageView::RemoteImageView(bridge::WindowContext& ctx, models::FFI& hub,
                                 Observable<bool>& cursorOverImage, QWidget* parent)
    : QWidget(parent), ctx_(ctx), hub_(&hub), cursorOverImage_(cursorOverImage) {
  setObjectName(QStringLiteral("remote-image-view"));
  horizontal_ = std::make_unique<BarClient>(Qt::Horizontal,
                                            hub.canvasModel->horizontalScrollController, this);
  vertical_ =
      std::make_unique<BarClient>(Qt::Vertical, hub.canvasModel->verticalScrollController, this);
  for (auto* client : {horizontal_.get(), vertical_.get()}) {
    connect(client->bar(), &QScrollBar::valueChanged, this, [this] { onScrolled(); });
    client->bar()->installEventFilter(this);
  }
  connect(hub.canvasModel.get(), &models::CanvasModel::changed, this, [this] { relayout(); });
  connect(&hub.canvasModel->imageOverflow, &ObservableNotifier::changed, this,
          [this] { relayout(); });
  // Frames come often: only a switch between frames and textures lays out again.
  connect(hub.imageModel.get(), &models::ImageModel::changed, this, [this] {
    // Compares what is wanted with what is there: textures wanted but no views yet, or views left
    // although frames are wanted. When both agree, the canvas repaints by itself.
    if (canvas_ && usesTextures() != !canvas_->textureViews().empty()) relayout();
  });
  connect(hub.ffiModel.get(), &models::FfiModel::changed, this, [this] { relayout(); });
}

RemoteImageView::~RemoteImageView() {
  // The bars go after this view's members: their last value changes reach nobody.
  layout_ = ImageLayout::empty;
  for (auto* client : {horizontal_.get(), vertical_.get()}) {
    // Destroying a client sets its bar to 0, and that would otherwise call onScrolled() on a
    // half-destroyed view. The filter goes too, because eventFilter() reads both clients.
    client->bar()->disconnect(this);
    client->bar()->removeEventFilter(this);
  }
}

// Works once; a later call returns and its callbacks are dropped. The canvas sits in the pointer
// region, and that in the touch region, so moving or resizing touch_ takes the picture and its
// input along.
void RemoteImageView::build(common::PointerRegionCallbacks callbacks) {
  if (region_ || !hub_) return;
  canvas_ = new RemoteImageCanvas(ctx_, *hub_);
  region_ = new common::RawPointerMouseRegion(*hub_, canvas_, std::move(callbacks));
  touch_ = new common::RawTouchGestureDetectorRegion(ctx_, *hub_, region_, false, this);
  touch_->show();
  relayout();
}

// RemoteImageCanvas::framePainter() tests the same two conditions to stay silent. Change them
// together, or a picture may be drawn by both paths or by neither.
bool RemoteImageView::usesTextures() const {
  if (!hub_) return false;
  return hub_->imageModel->useTextureRender() ||
         hub_->ffiModel->peerInfo().currentDisplay == models::kAllDisplayValue;
}

QScrollBar* RemoteImageView::horizontalBar() const {
  return horizontal_->active() ? horizontal_->bar() : nullptr;
}
QScrollBar* RemoteImageView::verticalBar() const {
  return vertical_->active() ? vertical_->bar() : nullptr;
}

std::vector<RemoteTextureView*> RemoteImageView::textureViews() const {
  return canvas_ ? canvas_->textureViews() : std::vector<RemoteTextureView*>{};
}

// Recomputes everything from the models, so it may be called at any time and for any change.
// Before build() it does nothing.
void RemoteImageView::relayout() {
  if (!hub_ || !region_) return;
  const auto& canvas = *hub_->canvasModel;
  const QSizeF view = canvas.size;
  const bool textures = usesTextures();
  if (!canvas.imageOverflow() || canvas.scrollStyle == common::ScrollStyle::scrollauto) {
    // The layout is set before the bars are detached: detaching puts them to 0, and onScrolled()
    // ignores that only when the layout is no longer the scrollbar one.
    layout_ = view.width() > 0 && view.height() > 0 ? ImageLayout::free : ImageLayout::empty;
    horizontal_->detach();
    vertical_->detach();
    canvas_->setLayout(layout_);
    // In the free layout the touch region fills the view and the offset moves the picture inside
    // it. In the scrollbar layout the region itself moves, so the textures are placed at (0, 0).
    canvas_->placeTextures(layout_ == ImageLayout::free && textures, QPointF(canvas.x, canvas.y));
    touch_->setGeometry(layout_ == ImageLayout::free ? rect() : QRect());
    touch_->setVisible(layout_ == ImageLayout::free);
    return;
  }
  layout_ = ImageLayout::scrollbar;
  const QSizeF image(canvas.getDisplayWidth() * canvas.scale,
                     canvas.getDisplayHeight() * canvas.scale);
  scroll_ = crossScrollLayout(view, image);
  if (scroll_.horizontal) {
    horizontal_->setExtent(view.width(), image.width());
  } else {
    horizontal_->detach();
  }
  if (scroll_.vertical) {
    vertical_->setExtent(view.height(), image.height());
  } else {
    vertical_->detach();
  }
  const int thickness = kScrollBarThickness;
  // When both bars are there, each ends one thickness short, so they do not overlap in the corner.
  horizontal_->bar()->setGeometry(0, height() - thickness,
                                  width() - (scroll_.vertical ? thickness : 0), thickness);
  vertical_->bar()->setGeometry(width() - thickness, 0, thickness,
                                height() - (scroll_.horizontal ? thickness : 0));
  showBars();
  canvas_->setLayout(layout_);
  canvas_->placeTextures(textures, QPointF(0, 0));
  // Rounded up, so a fraction of a pixel at the right or bottom edge is not cut off.
  touch_->resize(QSizeF(std::ceil(image.width()), std::ceil(image.height())).toSize());
  touch_->show();
  // Comes last because it reads the bar values, which the new ranges above may have changed.
  placeCanvas();
}

bool RemoteImageView::barsShown() const { return horizontal_->shown() && vertical_->shown(); }

void RemoteImageView::showBars() {
  horizontal_->setShown(true);
  vertical_->setShown(true);
  fade_ = ctx_.clock().singleShot(kScrollBarFadeMs, this, [this] {
    // With the pointer on either bar both stay, and no new timer is started here; the Leave event
    // does that through eventFilter().
    if (horizontal_->bar()->underMouse() || vertical_->bar()->underMouse()) return;
    horizontal_->setShown(false);
    vertical_->setShown(false);
  });
}

bool RemoteImageView::eventFilter(QObject* watched, QEvent* event) {
  // A pointer on a faded bar brings both back; they fade after it leaves.
  if ((event->type() == QEvent::Enter || event->type() == QEvent::Leave) &&
      (watched == horizontal_->bar() || watched == vertical_->bar())) {
    showBars();
  }
  // The bar still gets the event, since the view only listens.
  return QWidget::eventFilter(watched, event);
}

// A scrolled axis uses the negative bar value, so 120 puts the region at -120; a centred axis uses
// its spacer. The bars are siblings of the region and must be raised to stay on top.
void RemoteImageView::placeCanvas() {
  if (layout_ != ImageLayout::scrollbar) return;
  const int left = scroll_.horizontal ? -horizontal_->bar()->value() : scroll_.leftSpacer;
  const int top = scroll_.vertical ? -vertical_->bar()->value() : scroll_.topSpacer;
  touch_->move(left, top);
  horizontal_->bar()->raise();
  vertical_->bar()->raise();
}

// The region is moved before the model recomputes its percentages. Value changes outside the
// scrollbar layout, such as the reset in detach(), stop at the first line.
void RemoteImageView::onScrolled() {
  if (layout_ != ImageLayout::scrollbar || !hub_) return;
  placeCanvas();
  showBars();
  hub_->canvasModel->updateScrollPercent();
}

void RemoteImageView::wheelEvent(QWheelEvent* event) {
  // Over the image the region sends the wheel to the peer; beside it the
  // scroll views move.
  if (layout_ != ImageLayout::scrollbar || cursorOverImage_()) {
    event->ignore();
    return;
  }
  const QPoint delta = event->angleDelta();
  // A vertical bar takes any vertical movement first. Without one, a plain wheel moves the
  // horizontal bar, with the sideways delta preferred. A delta of 120 lowers the value by 120, so
  // the picture moves down or right.
  if (scroll_.vertical && delta.y() != 0) {
    vertical_->bar()->setValue(vertical_->bar()->value() - delta.y());
  } else if (scroll_.horizontal && (delta.x() != 0 || delta.y() != 0)) {
    horizontal_->bar()->setValue(horizontal_->bar()->value() -
                                 (delta.x() != 0 ? delta.x() : delta.y()));
  }
  event->accept();
}

// The layout follows at once with the sizes the model has now; the model hears of the new size
// later and reports back through its change signal.
void RemoteImageView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
  scheduleViewStyle(event->size());
}

// Several resizes in one turn of the event loop end in one update. The timer reads stored_ when it
// fires, so of three sizes only the last is sent. A repeated size, or one that is not finite, is
// dropped.
void RemoteImageView::scheduleViewStyle(QSizeF size) {
  if (!std::isfinite(size.width()) || !std::isfinite(size.height())) return;
  if (stored_ && *stored_ == size) return;
  stored_ = size;
  if (pending_) return;
  pending_ = true;
  postFrame_ = ctx_.clock().singleShot(0, this, [this] {
    pending_ = false;
    if (!hub_ || !stored_) return;
    bridge::spawn(hub_->canvasModel->updateViewStyle(), "update view style");
    hub_->inputModel->updateImageWidgetSize(*stored_);
  });
}

// ---- RemoteImageCanvas -----------------------------------------------------------------------

RemoteImageCanvas::RemoteImageCanvas(bridge::WindowContext& ctx, models::FFI& hub, QWidget* parent)
    : QWidget(parent), ctx_(ctx), hub_(&hub) {
  setObjectName(QStringLiteral("remote-image"));
  // Qt does not clear the background for such a widget, so paintEvent() has to fill every exposed
  // pixel.
  setAttribute(Qt::WA_OpaquePaintEvent);
  connect(hub.imageModel.get(), &models::ImageModel::changed, this, [this] {
    // With texture views in place the canvas shows no frame of its own, so a new one needs no
    // repaint here.
    if (textures_.empty()) update();
  });
}

void RemoteImageCanvas::setLayout(ImageLayout layout) {
  if (layout_ == layout) {
    // Repaints even for the same layout, because scale or offset may have changed.
    update();
    return;
  }
  layout_ = layout;
  update();
}

void RemoteImageCanvas::placeTextures(bool textures, QPointF offset) {
  std::vector<TexturePlacement> placed;
  if (textures && hub_) {
    const auto& canvas = *hub_->canvasModel;
    placed =
        texturePlacements(hub_->ffiModel->peerInfo(), hub_->ffiModel->rect, canvas.scale, offset);
  }
  // Views are kept while their displays stay.
  bool same = placed.size() == textures_.size();
  // The displays must match in number and order. A mere move or zoom therefore keeps the views and
  // only gives them new geometry.
  for (std::size_t i = 0; same && i < placed.size(); ++i)
    same = textures_[i]->display() == placed[i].display;
  if (!same) {
    // When no textures are wanted, the list of placements is empty and this removes the views,
    // which lets framePainter() work again.
    for (auto* view : textures_) delete view;
    textures_.clear();
    for (const auto& p : placed) {
      hub_->textureModel->ensureControl(p.display);
      textures_.push_back(new RemoteTextureView(ctx_, *hub_, p.display, displayFrames_, this));
    }
  }
  const bool filtered = hub_ && hub_->canvasModel->viewStyle.style != QLatin1String("original");
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const QRectF& r = placed[i].rect;
    // The corner is rounded down and the size up: a left edge of 10.6 with width 100.2 gives x 10
    // and width 101.
    textures_[i]->setGeometry(QRect(
        QPoint(static_cast<int>(std::floor(r.left())), static_cast<int>(std::floor(r.top()))),
        QSize(static_cast<int>(std::ceil(r.width())), static_cast<int>(std::ceil(r.height())))));
    textures_[i]->setFiltered(filtered);
    textures_[i]->show();
  }
  update();
}

// An empty painter means that the canvas has nothing to draw itself. A filled one points into the
// image model instead of holding a copy, so it is for use at once, as in paintEvent().
utils::ImagePainter RemoteImageCanvas::framePainter() const {
  if (!hub_ || !textures_.empty() || layout_ == ImageLayout::empty) return {};
  const auto& canvas = *hub_->canvasModel;
  const auto& info = hub_->ffiModel->peerInfo();
  if (hub_->imageModel->useTextureRender() || info.currentDisplay == models::kAllDisplayValue)
    return {};
  const auto& image = hub_->imageModel->image();
  if (!image) return {};
  // No offset here, because the scroll position is already in the place of the surrounding region.
  if (layout_ == ImageLayout::scrollbar) return {&*image, 0, 0, canvas.scale};
  const double scale = decodedFrameScale(info, canvas.scale);
  // The offset is divided by the scale: a canvas.x of 50 at scale 0.5 is passed as 100.
  return {&*image, canvas.x / scale, canvas.y / scale, scale};
}

void RemoteImageCanvas::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const utils::ImagePainter frame = framePainter();
  // Black around the frame only: the frame covers the rest.
  const QRegion background = QRegion(event->rect()).subtracted(frame.coveredPixels());
  for (const QRect& part : background) painter.fillRect(part, Qt::black);
  frame.paint(painter);
}

// ---- RemoteTextureView -----------------------------------------------------------------------

RemoteTextureView::RemoteTextureView(bridge::WindowContext& ctx, models::FFI& hub, int display,
                                     const DisplayFrames* frames, QWidget* parent)
    : QWidget(parent), ctx_(ctx), hub_(&hub), display_(display), frames_(frames) {
  setObjectName(QStringLiteral("remote-texture"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Mouse events pass through to the widgets below, where the pointer region handles them.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  follow();
}

// Drops the old connections before making new ones, so a repeated call does not double the
// repaints.
void RemoteTextureView::follow() {
  for (const auto& watch : watches_) disconnect(watch);
  watches_.clear();
  if (!hub_) return;
  auto& control = hub_->textureModel->ensureControl(display_);
  textureId_ = control.textureId();
  watches_.push_back(connect(&control.textureId, &ObservableNotifier::changed, this, [this] {
    if (!hub_) return;
    const auto& controls = hub_->textureModel->controls();
    // The control is looked up anew instead of being captured, since it may have left the map by
    // now. The id is then -1, which hostTextureFrame() takes as no texture.
    const auto found = controls.find(display_);
    textureId_ = found == controls.end() ? -1 : found->second->textureId();
    update();
  }));
  watches_.push_back(
      connect(&control.frames, &ObservableNotifier::changed, this, [this] { update(); }));
}

void RemoteTextureView::setDisplayFrames(const DisplayFrames* frames) {
  // The pointer is kept, not the frames, so they must live until another pointer or null is set
  // here.
  frames_ = frames;
  update();
}

void RemoteTextureView::setFiltered(bool filtered) {
  if (filtered_ == filtered) return;
  filtered_ = filtered;
  update();
}

void RemoteImageCanvas::setDisplayFrames(const DisplayFrames* frames) {
  // Also remembered for views that placeTextures() makes later.
  displayFrames_ = frames;
  for (auto* view : textures_) view->setDisplayFrames(frames);
}

// Kept frames send no signal, so whoever stores one calls this to repaint the view of that
// display. An unknown display does nothing.
void RemoteImageCanvas::displayFrameKept(int display) {
  for (auto* view : textures_) {
    if (view->display() == display) view->update();
  }
}

// Stores a display's decoded frame, and only while all displays are shown; in any other mode the
// kept frames are thrown away. True means that there is a new frame to paint.
bool DisplayFrames::keep(const models::PeerInfo& info, int display,
                         std::span<const uint8_t> frame) {
  if (info.currentDisplay != models::kAllDisplayValue) {
    frames_.clear();
    return false;
  }
  const auto rect = info.getDisplayRect(display);
  // A display without a rect has no size to decode with; a frame kept for it earlier remains.
  if (!rect) return false;
  // The display's previous frame is written over when nothing else holds it.
  QImage reuse = std::exchange(frames_[display], QImage());
  auto image = utils::decodeImageFromPixels(frame, static_cast<int>(rect->width()),
                                            static_cast<int>(rect->height()),
                                            utils::PixelFormat::bgra8888, std::move(reuse));
  if (!image) {
    // The exchange above left an empty image under this key. Erasing it makes frame() return null
    // again, so a failed decode also loses the previous picture.
    frames_.erase(display);
    return false;
  }
  frames_[display] = std::move(*image);
  return true;
}

// The pointer leads into the container, so use it before the next keep(), which may erase or
// replace the image.
const QImage* DisplayFrames::frame(int display) const {
  const auto found = frames_.find(display);
  return found == frames_.end() ? nullptr : &found->second;
}

QImage hostTextureFrame(bridge::WindowContext& ctx, int textureId) {
  bridge::HostTextureRegistry* registry = ctx.textures();
  return registry && textureId != -1 ? registry->pixelbufferImage(textureId) : QImage();
}

void RemoteTextureView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QImage hosted = hostTextureFrame(ctx_, textureId_);
  const QImage* kept = frames_ ? frames_->frame(display_) : nullptr;
  // The host texture wins, and a kept frame is used only when that is null. The reference binds to
  // one of the two without copying; with neither, it is the null image and the area turns black.
  const QImage& frame = !hosted.isNull() || !kept ? hosted : *kept;
  if (frame.isNull()) {
    painter.fillRect(event->rect(), Qt::black);
    return;
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform, filtered_);
  // The frame is stretched to the whole widget, so its size on screen comes from the geometry set
  // in placeTextures().
  painter.drawImage(QRectF(rect()), frame);
}

}  // namespace tellmora::desktop
