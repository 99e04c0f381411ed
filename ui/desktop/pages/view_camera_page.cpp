/*
 * Shows a remote camera session: a page that owns the view and its overlays, and an image widget
 * that paints either the decoded frame or one texture per display. Model changes and resizes lead
 * to a fresh paint plan, from which the image region and scroll bars are laid out; the paint event
 * computes the plan again before it draws. The image widget is built only once peer info has
 * arrived, so page code that uses it checks for null. Layer flags decide how the toolbar, dialogs
 * and mobile actions are stacked.
 */
#include "desktop/pages/view_camera_page.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/or_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/connect.h"
#include "common/shared_objects.h"
#include "common/shared_state.h"
#include "common/translate.h"
#include "common/widgets/overlay.h"
#include "common/widgets/overlay_placement.h"
#include "common/widgets/remote_input.h"
#include "desktop/pages/remote_image.h"
#include "desktop/pages/session_page_events.h"
#include "desktop/widgets/quality_monitor.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/remote_toolbar_view.h"
#include "models/cursor_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/remote_window_state.h"
#include "models/state_model.h"
#include "platform/system_overlays.h"
#include "platform/wake_lock.h"
#include "utils/image.h"

#include <QCursor>
#include <QEnterEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <exception>

namespace tellmora::desktop {

using bridge::Task;

namespace {

// What ImagePaint paints, sized by its plan.
class CameraSurface : public QWidget {
 public:
  CameraSurface(ImagePaint& paint, QWidget* parent) : QWidget(parent), paint_(paint) {
    setObjectName(QStringLiteral("camera-image"));
    // Qt does not clear the background for an opaque widget, so the paint event has to fill every
    // exposed pixel itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    // One plan serves both the black fill and the content, so the uncovered area matches what is
    // then painted.
    const auto plan = paint_.plan();
    // Black around the frame only: the frame covers the rest.
    const QRegion background =
        QRegion(event->rect()).subtracted(paint_.framePainter(plan).coveredPixels());
    for (const QRect& part : background) painter.fillRect(part, Qt::black);
    paint_.paintContent(painter, plan);
  }

 private:
  ImagePaint& paint_;
};

// The whole image view: entering it lets the session take the system's
// keys, leaving gives them back; each layout re-applies the view style after
// the frame.
class CameraImageView : public QWidget {
 public:
  CameraImageView(bridge::WindowContext& ctx, models::FFI& hub, QWidget* parent)
      : QWidget(parent), ctx_(ctx), hub_(&hub) {
    setObjectName(QStringLiteral("camera-image-view"));
    setMouseTracking(true);
  }

 protected:
  void enterEvent(QEnterEvent* event) override {
    QWidget::enterEvent(event);
    propagateSystemKeys(false);
  }
  void leaveEvent(QEvent* event) override {
    QWidget::leaveEvent(event);
    propagateSystemKeys(true);
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // A burst of resizes leads to a single update: while a shot is pending, further resizes rely
    // on it.
    if (pending_.isActive()) return;
    // The zero delay lets the current layout finish first. The hub may be gone by the time this
    // fires, hence the check inside.
    pending_ = ctx_.clock().singleShot(0, this, [this] {
      if (hub_) bridge::spawn(hub_->canvasModel->updateViewStyle(), "update view style");
    });
  }

 private:
  void propagateSystemKeys(bool stop) {
    bridge::orLog("host_stop_system_key_propagate", [&] {
      bridge::spawn(ctx_.bind().hostStopSystemKeyPropagate(stop), "stop key propagate");
    });
  }

  bridge::WindowContext& ctx_;
  QPointer<models::FFI> hub_;
  bridge::TimerHandle pending_;
};

}  // namespace

// ---- ImagePaint -------------------------------------------------------------------

// A scroll bar seen by the canvas's scroll controller.
class ImagePaint::ScrollBarClient : public models::ScrollClient {
 public:
  // Makes this bar the controller's client. Only a reference is kept, so the controller must
  // outlive this object.
  ScrollBarClient(QScrollBar* bar, models::ScrollController& controller)
      : bar_(bar), controller_(controller) {
    controller_.attach(this);
  }
  ~ScrollBarClient() override {
    // If another client has attached in the meantime, it stays attached; detaching without the
    // check would cut it off.
    if (controller_.client() == this) controller_.detach();
  }
  double pixels() const override { return bar_->value(); }
  double minScrollExtent() const override { return bar_->minimum(); }
  double maxScrollExtent() const override { return bar_->maximum(); }
  double extentInside() const override { return bar_->pageStep(); }
  // The position is cut to a whole pixel and QScrollBar clamps it to its range. A changed value
  // emits valueChanged, which lays the image out again.
  void jumpTo(double pixels) override { bar_->setValue(static_cast<int>(pixels)); }

 private:
  QScrollBar* bar_;
  models::ScrollController& controller_;
};

ImagePaint::ImagePaint(models::FFI& hub, Observable<bool>& cursorOverImage,
                       std::function<QWidget*(QWidget* child)> listenerBuilder, QWidget* parent)
    : QWidget(parent), hub_(&hub), cursorOverImage_(cursorOverImage) {
  setObjectName(QStringLiteral("camera-image-paint"));
  surface_ = new CameraSurface(*this, nullptr);
  // The builder may wrap the surface in a widget that listens to the pointer. Layout moves and
  // sizes region_, the outer widget, while repaints go to surface_, which is the same widget when
  // there is no builder.
  region_ = listenerBuilder ? listenerBuilder(surface_) : surface_;
  region_->setParent(this);
  for (auto** bar : {&hBar_, &vBar_}) {
    *bar = new QScrollBar(bar == &hBar_ ? Qt::Horizontal : Qt::Vertical, this);
    (*bar)->setObjectName(bar == &hBar_ ? QStringLiteral("camera-hbar")
                                        : QStringLiteral("camera-vbar"));
    (*bar)->setStyleSheet(QStringLiteral(
        "QScrollBar { background: transparent; border: none; }"
        " QScrollBar::handle { background: #9E9E9E; border-radius: 4px; min-width: 24px;"
        " min-height: 24px; }"
        " QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
        " QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));
    (*bar)->hide();
    // The image is moved first, then the canvas is told its new scroll percentage.
    connect(*bar, &QScrollBar::valueChanged, this, [this] {
      relayout();
      if (hub_) hub_->canvasModel->updateScrollPercent();
    });
  }
  // The clients hold plain pointers to the bars, so they are created after the loop above.
  hClient_ = std::make_unique<ScrollBarClient>(hBar_, hub.canvasModel->horizontalScrollController);
  vClient_ = std::make_unique<ScrollBarClient>(vBar_, hub.canvasModel->verticalScrollController);
  connect(hub.imageModel.get(), &models::ImageModel::changed, surface_, [this] {
    // The texture-render flag is the image model's.
    if (hub_) followTextures(plan());
    surface_->update();
  });
  connect(hub.canvasModel.get(), &models::CanvasModel::changed, this, [this] { relayout(); });
  connect(&hub.canvasModel->imageOverflow, &ObservableNotifier::changed, this,
          [this] { relayout(); });
  connect(hub.ffiModel.get(), &models::FfiModel::changed, this, [this] { relayout(); });
  relayout();
}

// Defined here because the unique pointers need the complete ScrollBarClient type. The clients are
// destroyed as members, before the QWidget base deletes the bars they point to.
ImagePaint::~ImagePaint() = default;

CameraPaintPlan ImagePaint::plan() const {
  // Without a hub the default plan, of kind nothing, is returned, and relayout() then hides
  // everything.
  if (!hub_) return {};
  const auto& canvas = *hub_->canvasModel;
  CameraPaintInputs in;
  // Inputs are read afresh on each call and nothing is cached, so a plan is valid only until the
  // models or the size change.
  in.viewSize = QSizeF(size());
  in.imageOverflow = canvas.imageOverflow();
  in.scrollAuto = canvas.scrollStyle == common::ScrollStyle::scrollauto;
  in.useTextureRender = hub_->imageModel->useTextureRender();
  in.currentDisplay = hub_->ffiModel->peerInfo().currentDisplay;
  in.canvasX = canvas.x;
  in.canvasY = canvas.y;
  in.scale = canvas.scale;
  in.displaySize = QSizeF(canvas.getDisplayWidth(), canvas.getDisplayHeight());
  return cameraPaintPlan(in);
}

std::vector<CameraTexturePlacement> ImagePaint::texturePlacements() const {
  if (!hub_) return {};
  const auto p = plan();
  if (p.kind != CameraPaintPlan::Kind::textures) return {};
  const auto& info = hub_->ffiModel->peerInfo();
  return cameraTexturePlacements(info.getCurDisplays(), hub_->ffiModel->displaysRect(),
                                 info.currentDisplay, p.scale, p.at);
}

// Once scrolled, the origin is negative by the scroll bar's value; in a centred direction it is
// the box before the image.
QPoint ImagePaint::paintedOrigin() const { return region_->pos(); }

utils::ImagePainter ImagePaint::framePainter(const CameraPaintPlan& p) const {
  if (!hub_ || p.kind != CameraPaintPlan::Kind::image) return {};
  const auto& image = hub_->imageModel->image();
  // The painter gets a pointer to the image, not a copy, so use it at once and do not keep it. The
  // pointer is null while no frame has been decoded.
  return {image ? &*image : nullptr, p.at.x(), p.at.y(), p.scale};
}

void ImagePaint::paintContent(QPainter& painter, const CameraPaintPlan& p) const {
  if (!hub_) return;
  if (p.kind == CameraPaintPlan::Kind::image) {
    framePainter(p).paint(painter);
    return;
  }
  if (p.kind != CameraPaintPlan::Kind::textures) return;
  const bool original = hub_->canvasModel->viewStyle.style == QLatin1String("original");
  for (const auto& placed : texturePlacements()) {
    auto& control = hub_->textureModel->ensureControl(placed.textureIndex);
    // The host's texture when the core paints one; the page's own frame otherwise.
    const QImage hosted = hostTextureFrame(hub_->window(), control.textureId());
    // A hosted texture wins; otherwise the callback is asked for the display's own frame, if one
    // has been set.
    const QImage* picture = !hosted.isNull() ? &hosted
                            : textureImages_ ? textureImages_(placed.textureIndex)
                                             : nullptr;
    // A display without a frame yet is skipped and the others are still drawn.
    if (!picture || picture->isNull()) continue;
    painter.save();
    // The original view style is drawn without smoothing; other styles are interpolated.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !original);
    painter.drawImage(placed.rect, *picture);
    painter.restore();
  }
}

void ImagePaint::followTextures(const CameraPaintPlan& p) {
  std::vector<int> indices;
  if (p.kind == CameraPaintPlan::Kind::textures) {
    for (const auto& placed : texturePlacements()) indices.push_back(placed.textureIndex);
  }
  // Every relayout and image change comes through here, so connections are rebuilt only when the
  // set of textures differs. For display 1 alone after all of two displays, the list goes from 0,
  // 1 to just 1.
  if (indices == followed_) return;
  followed_ = std::move(indices);
  // Old watches are cut before new ones are made; otherwise a texture that stays in the set would
  // trigger several updates per frame.
  for (const auto& watch : textureWatches_) disconnect(watch);
  textureWatches_.clear();
  for (int index : followed_) {
    auto& control = hub_->textureModel->ensureControl(index);
    for (ObservableNotifier* changed : {static_cast<ObservableNotifier*>(&control.frames),
                                        static_cast<ObservableNotifier*>(&control.textureId)}) {
      textureWatches_.push_back(
          connect(changed, &ObservableNotifier::changed, surface_, [this] { surface_->update(); }));
    }
  }
}

// Brings the region, both bars and the texture watches in line with the current plan. It runs on
// model changes, scrolling and resizing, so it has to give the same result when repeated.
void ImagePaint::relayout() {
  const auto p = plan();
  if (hub_) followTextures(p);
  if (p.kind == CameraPaintPlan::Kind::nothing) {
    region_->hide();
    hBar_->hide();
    vBar_->hide();
    return;
  }
  region_->show();
  if (!p.scrollBars) {
    hBar_->hide();
    vBar_->hide();
    // Without scroll bars the region fills the whole widget, and the canvas offset is applied
    // while painting.
    region_->setGeometry(rect());
    surface_->update();
    return;
  }
  const auto layout = cameraScrollLayout(QSizeF(size()), p.size);
  const QSize painted(static_cast<int>(p.size.width()), static_cast<int>(p.size.height()));
  const int bar = CameraScrollLayout::kBarThickness;
  // Changing a range can clamp the value and emit valueChanged, which would call this method again
  // halfway through. The signals stay blocked until it returns.
  const QSignalBlocker hBlock(hBar_);
  const QSignalBlocker vBlock(vBar_);
  hBar_->setVisible(layout.horizontal.scrolls);
  vBar_->setVisible(layout.vertical.scrolls);
  // The range is the hidden part: an image 1280 wide in an 800 wide view scrolls from 0 to 480. An
  // image that fits gets an empty range.
  hBar_->setRange(0, std::max(0, painted.width() - width()));
  hBar_->setPageStep(width());
  vBar_->setRange(0, std::max(0, painted.height() - height()));
  vBar_->setPageStep(height());
  // When both directions scroll, each bar is shortened by the other's thickness, so they do not
  // overlap in the corner.
  hBar_->setGeometry(0, height() - bar, width() - (layout.vertical.scrolls ? bar : 0), bar);
  vBar_->setGeometry(width() - bar, 0, bar, height() - (layout.horizontal.scrolls ? bar : 0));
  // Scrolling shifts the region to the left by the bar's value; a direction that fits is centred
  // by its box instead.
  const int x = layout.horizontal.scrolls ? -hBar_->value() : layout.horizontal.box;
  const int y = layout.vertical.scrolls ? -vBar_->value() : layout.vertical.box;
  region_->setGeometry(x, y, painted.width(), painted.height());
  // The bars lie over the image instead of taking space from it, so they have to stay above the
  // region.
  hBar_->raise();
  vBar_->raise();
  surface_->update();
}

void ImagePaint::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void ImagePaint::wheelEvent(QWheelEvent* event) {
  // Over the image the wheel belongs to the session, not to the scroll views.
  if (cursorOverImage_()) {
    event->accept();
    return;
  }
  // A vertical wheel step falls back to the horizontal bar when the vertical one is hidden.
  QScrollBar* bar = event->angleDelta().y() != 0 && vBar_->isVisible()
                        ? vBar_
                        : (hBar_->isVisible() ? hBar_ : nullptr);
  if (!bar) {
    // Ignoring the event lets Qt offer it to the parent widget.
    event->ignore();
    return;
  }
  const int delta =
      event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
  // A usual wheel notch of 120 moves the image by 60 pixels. The bar clamps the result at both
  // ends.
  bar->setValue(bar->value() - delta / 2);
  event->accept();
}

// ---- ViewCameraPage ---------------------------------------------------------------

ViewCameraPage::ViewCameraPage(bridge::WindowContext& ctx, ViewCameraPageArgs args,
                               std::shared_ptr<ToolbarState> toolbarState,
                               DesktopTabController* tabController, QWidget* parent)
    : SessionPageBase(ctx, SessionPageKind::camera, std::move(args), std::move(toolbarState),
                      tabController, parent) {
  setObjectName(QStringLiteral("view-camera-page"));

  // Bottom to top: the focus node with the image view and the quality
  // monitor, the toolbar's slot, the page overlay's blocking and dialog layers.
  focusNode_ = new QWidget(this);
  focusNode_->setObjectName(QStringLiteral("rawkeyFocusNode"));
  focusNode_->setFocusPolicy(Qt::ClickFocus);
  setContent(focusNode_);
  auto* view = new CameraImageView(ctx_, *ffi_, focusNode_);
  imageView_ = view;
  auto* monitor = new QualityMonitor(*ffi_->qualityMonitorModel);
  qualityMonitor_ =
      new common::CameraRawPointerMouseRegion(*ffi_, monitor, focusOnPress(), imageView_);
  // The monitor's region follows the view and the monitor's own show and hide.
  auto* placement = new common::OverlayPlacement(imageView_, [this] {
    // The callback also runs from place() below, before any image widget has been built, so paint_
    // can still be null.
    if (paint_) paint_->setGeometry(imageView_->rect());
    const QSize hint = qualityMonitor_->sizeHint();
    // The monitor sits 10 pixels from the top and right edges: in a 900 wide view, a 200 wide
    // monitor starts at x 690.
    qualityMonitor_->setGeometry(imageView_->width() - 10 - hint.width(), 10, hint.width(),
                                 hint.height());
    qualityMonitor_->raise();
  });
  placement->follow(qualityMonitor_);
  placement->place();

  startSession(QStringLiteral("camera-toolbar-slot"));

  watches_.push_back(connect(&ffi_->dialogManager().mobileActionsOverlayVisible(),
                             &ObservableNotifier::changed, this, [this] { restack(); }));
  watches_.push_back(connect(
      &common::CurrentDisplayState::find(ctx_, id()), &ObservableNotifier::changed, this, [this] {
        ffi_->textureModel->updateCurrentDisplay(common::CurrentDisplayState::find(ctx_, id())());
        if (paint_) paint_->update();
      }));
  // Runs last because it may build the image widget and restack the layers, which needs the view,
  // the monitor and the toolbar slot.
  rebuildContent();
}

ViewCameraPage::~ViewCameraPage() {
  // The session is shut down while the page's own widgets still exist. The pointers are cleared
  // afterwards because the base class deletes the child widgets only later.
  disposeSession();
  focusNode_ = nullptr;
  paint_ = nullptr;
}

CameraLayers ViewCameraPage::layers() const {
  const auto& info = ffi_->ffiModel->peerInfo();
  return cameraLayers(info.infoReceived(), ffi_->ffiModel->waitingForFirstImage(), info.platform);
}

// The cancel callback of the loading dialog captures the context and a copy of the id instead of
// the page, so it does not depend on the page still being there.
void ViewCameraPage::afterFirstFrame() {
  platform::systemOverlays(ctx_).hideAll();
  // A first image that came already dismissed the dialogs: none would close this one.
  if (ffi_->ffiModel->waitingForFirstImage()) {
    (void)ffi_->dialogManager().showLoading(
        common::translate(ctx_, QStringLiteral("Connecting...")),
        [&context = ctx_, id = id()] { closeConnection(context, id); });
  }
  notifySelected();
}

void ViewCameraPage::onFirstImage() {
  bridge::orLog("session_get_is_recording", [this] {
    ffi_->recordingModel->updateStatus(ctx_.bind().sessionGetIsRecording(ffi_->sessionId()));
  });
}

void ViewCameraPage::displayFrameKept(int) {
  // Only the all-displays view paints each display's frame on its own.
  if (paint_) paint_->update();
}

void ViewCameraPage::rebuild() { rebuildContent(); }

void ViewCameraPage::rebuildContent() {
  // The running state is passed on for each rebuild, before the widgets are touched.
  noteRunning(layers().blockableContent);
  // The image widget is built once, on the first rebuild that finds peer info; later rebuilds only
  // restack.
  if (ffi_->ffiModel->peerInfo().infoReceived() && !paint_) buildImagePaint();
  restack();
}

void ViewCameraPage::buildImagePaint() {
  // The texture model must know the current display first, because the ImagePaint constructor lays
  // itself out and starts following textures straight away.
  ffi_->textureModel->updateCurrentDisplay(common::CurrentDisplayState::find(ctx_, id())());
  // ImagePaint calls this once, in its constructor, so the image surface sits inside a region that
  // reports pointer input to the session.
  auto builder = [this](QWidget* child) -> QWidget* {
    return new common::CameraRawPointerMouseRegion(*ffi_, child, imageCallbacks());
  };
  paint_ = new ImagePaint(*ffi_, cursorOverImage_, builder, imageView_);
  // The frame source is bound to the page's lifetime and yields null once the page is gone;
  // paintContent() skips such a display.
  paint_->setTextureImages(bridge::whileAlive(
      this, [this](int index) -> const QImage* { return displayFrames().frame(index); },
      []() -> const QImage* { return nullptr; }));
  paint_->setGeometry(imageView_->rect());
  paint_->show();
  // The new image widget starts on top of its siblings and would otherwise cover the monitor.
  qualityMonitor_->raise();
}

void ViewCameraPage::restack() {
  const auto now = layers();
  toolbarSlot_->widget()->setVisible(true);
  // Both the page state and the user's visibility switch must allow the mobile actions. They are
  // created on first need and afterwards only shown or hidden.
  const bool mobile = now.mobileActions && ffi_->dialogManager().mobileActionsOverlayVisible()();
  if (mobile) ensureMobileActions();
  if (mobileActions_) mobileActions_->setVisible(mobile);
  focusNode_->lower();
  if (now.waitingOverlay) {
    // The dialogs lie under the toolbar while the first image is awaited.
    blockable_->raise();
    toolbarSlot_->widget()->raise();
  } else {
    // The widget raised last ends on top, so the order of these calls is the stacking order:
    // mobile actions, then toolbar, then dialogs.
    if (mobileActions_) mobileActions_->raise();
    toolbarSlot_->widget()->raise();
    blockable_->raise();
  }
}

void ViewCameraPage::enterView() {
  // ImagePaint reads the same flag in its wheel handler, where it keeps the wheel from moving the
  // scroll bars.
  cursorOverImage_.set(true);
  toolbarSlot_->notifyHover(true);
}

void ViewCameraPage::leaveView(QPointF position) {
  // The edge move is tried only while keyboard control is granted, and before the flag and the
  // toolbar learn that the pointer has left.
  if (ffi_->ffiModel->keyboard()) (void)ffi_->inputModel->tryMoveEdgeOnExit(position);
  cursorOverImage_.set(false);
  toolbarSlot_->notifyHover(false);
}

void ViewCameraPage::resizeEvent(QResizeEvent* event) {
  SessionPageBase::resizeEvent(event);
  // Only the image view is sized here; the placement set up in the constructor follows it and
  // resizes the image widget and the monitor.
  imageView_->setGeometry(focusNode_->rect());
}

}  // namespace tellmora::desktop
