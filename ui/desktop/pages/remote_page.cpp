/*
 * Builds the page that shows one remote desktop and keeps its stacking, pointer cursor and input
 * state in step with the session's models. The constructor lays out the widgets, starts the
 * session, connects model and shared-state signals to small update methods, then calls
 * rebuildContent once for the state already there. The image itself is built on the first
 * rebuildContent call that finds peer info; until then its region is null and cursor updates do
 * nothing. Pointer entry and exit set cursorOverImage_, whose change signal leads back to
 * updateImageCursor. The destructor hands the system keys back and drops the pending recentring.
 */
#include "desktop/pages/remote_page.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/or_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/shared_objects.h"
#include "common/shared_state.h"
#include "common/translate.h"
#include "common/widgets/overlay.h"
#include "common/widgets/overlay_placement.h"
#include "common/widgets/remote_input.h"
#include "desktop/pages/remote_image.h"
#include "desktop/pages/session_page_events.h"
#include "desktop/widgets/kb_layout_type_chooser.h"
#include "desktop/widgets/quality_monitor.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/remote_toolbar_view.h"
#include "models/cursor_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/remote_window_state.h"
#include "models/session_dialogs.h"
#include "models/state_model.h"
#include "platform/wake_lock.h"
#include "utils/image.h"

#include <QCursor>
#include <QEnterEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>

#include <cmath>
#include <exception>

namespace tellmora::desktop {

using bridge::Task;

// Frames of the window, as the window clock counts them: about 60 a second.
class ClockTicker : public models::FrameTicker {
 public:
  // In whole milliseconds, so the rate is 1000 / 16 = 62.5 ticks a second.
  static constexpr int kFrameMs = 16;
  ClockTicker(bridge::WindowContext& ctx, QObject* context, std::function<void(double)> onTick)
      : ctx_(ctx), context_(context), onTick_(std::move(onTick)) {}
  // A start while running changes nothing, so the tick count is not thrown back. Each tick reports
  // the milliseconds since this start, not since the previous tick: about 16, 32, 48. A stop
  // followed by a start counts from zero again.
  void start() override {
    if (timer_.isActive()) return;
    startedMs_ = ctx_.clock().nowMs();
    timer_ = ctx_.clock().periodic(kFrameMs, context_, [this] {
      onTick_(static_cast<double>(ctx_.clock().nowMs() - startedMs_));
    });
  }
  void stop() override { timer_.cancel(); }
  bool isActive() const override { return timer_.isActive(); }

 private:
  bridge::WindowContext& ctx_;
  QPointer<QObject> context_;
  std::function<void(double)> onTick_;
  qint64 startedMs_ = 0;
  bridge::TimerHandle timer_;
};

// Hands the page to each ticker as the context of its timer. The plain pointer is enough here
// because the page owns this object through tickers_; the tickers it makes hold a QPointer
// instead.
class RemotePageTickers : public models::TickerSource {
 public:
  RemotePageTickers(bridge::WindowContext& ctx, QObject* context) : ctx_(ctx), context_(context) {}
  std::unique_ptr<models::FrameTicker> createTicker(std::function<void(double)> onTick) override {
    return std::make_unique<ClockTicker>(ctx_, context_, std::move(onTick));
  }

 private:
  bridge::WindowContext& ctx_;
  QObject* context_;
};

namespace {

// The remote cursor over the image while the peer moved it and the session
// shows it.
class RemoteCursorLayer : public QWidget {
 public:
  RemoteCursorLayer(bridge::WindowContext& ctx, models::FFI& hub, const QString& peerId,
                    QWidget* parent)
      : QWidget(parent), ctx_(ctx), hub_(&hub), peerId_(peerId) {
    setObjectName(QStringLiteral("remote-cursor-layer"));
    // The layer covers the whole desktop body, so without this it would take the mouse events
    // meant for the image below it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    // Everything paintEvent reads from these sources can change without the widget knowing, so
    // each change asks for a repaint. Several changes before the next paint are merged by Qt into
    // one.
    connect(hub.cursorModel.get(), &models::CursorModel::changed, this, [this] { update(); });
    connect(hub.canvasModel.get(), &models::CanvasModel::changed, this, [this] { update(); });
    connect(&common::ShowRemoteCursorState::find(ctx, peerId), &ObservableNotifier::changed, this,
            [this] { update(); });
    connect(&common::RemoteCursorMovedState::find(ctx, peerId), &ObservableNotifier::changed, this,
            [this] { update(); });
  }

 protected:
  // An embedded cursor is already part of the picture, and drawing it again would show it twice.
  // Otherwise both states must be true: the user shows the remote cursor and the peer has moved
  // it. The hub pointer turns null when the hub goes, and registration is checked before the first
  // state is read.
  void paintEvent(QPaintEvent*) override {
    if (!hub_ || hub_->canvasModel->cursorEmbedded()) return;
    if (!common::ShowRemoteCursorState::isRegistered(ctx_, peerId_)) return;
    if (!common::ShowRemoteCursorState::find(ctx_, peerId_)() ||
        !common::RemoteCursorMovedState::find(ctx_, peerId_)())
      return;
    QPainter painter(this);
    models::paintCursor(painter, *hub_, common::ZoomCursorState::find(ctx_, peerId_)());
  }

 private:
  bridge::WindowContext& ctx_;
  QPointer<models::FFI> hub_;
  QString peerId_;
};

// The whole view of the desktop: entering it lets the session take the
// system's keys, leaving gives them back.
class DesktopBody : public QWidget {
 public:
  DesktopBody(bridge::WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("remote-desktop-body"));
    setMouseTracking(true);
  }

 protected:
  // The flag runs against the method's name: false on entering keeps the keys for the session,
  // true in leaveEvent lets the system have them again.
  void enterEvent(QEnterEvent* event) override {
    QWidget::enterEvent(event);
    bridge::orLog("host_stop_system_key_propagate", [this] {
      bridge::spawn(ctx_.bind().hostStopSystemKeyPropagate(false), "stop key propagate");
    });
  }
  void leaveEvent(QEvent* event) override {
    QWidget::leaveEvent(event);
    bridge::orLog("host_stop_system_key_propagate", [this] {
      bridge::spawn(ctx_.bind().hostStopSystemKeyPropagate(true), "stop key propagate");
    });
  }

 private:
  bridge::WindowContext& ctx_;
};

}  // namespace

RemotePage::RemotePage(bridge::WindowContext& ctx, RemotePageArgs args,
                       std::shared_ptr<ToolbarState> toolbarState,
                       DesktopTabController* tabController, QWidget* parent)
    : SessionPageBase(ctx, SessionPageKind::remote, std::move(args), std::move(toolbarState),
                      tabController, parent) {
  setObjectName(QStringLiteral("remote-page"));
  // Made before the edge scroll fallback, which takes the source by reference, and kept as a
  // member so that it outlives this constructor.
  tickers_ = std::make_unique<RemotePageTickers>(ctx_, this);
  ffi_->canvasModel->initializeEdgeScrollFallback(*tickers_);

  // Bottom to top: the black box with the focus scope and the desktop body,
  // the toolbar's slot, the page overlay's blocking and dialog layers.
  auto* body = new DesktopBody(ctx_, nullptr);
  desktopBody_ = body;
  // The focus callback only logs; it captures nothing and so cannot outlast anything it uses.
  focusScope_ = new common::RawKeyFocusScope(
      *ffi_, desktopBody_,
      [](bool focused) {
        qCInfo(bridge::lcBridge).noquote()
            << QStringLiteral("onFocusChange(window active:true) ") +
                   (focused ? QStringLiteral("true") : QStringLiteral("false"));
      },
      this);
  setContent(focusScope_);
  image_ = new RemoteImageView(ctx_, *ffi_, cursorOverImage_, desktopBody_);
  cursorLayer_ = new RemoteCursorLayer(ctx_, *ffi_, id(), desktopBody_);
  auto* monitor = new QualityMonitor(*ffi_->qualityMonitorModel);
  auto* monitorRegion = new common::RawPointerMouseRegion(*ffi_, monitor, focusOnPress());
  qualityMonitor_ =
      new common::RawTouchGestureDetectorRegion(ctx_, *ffi_, monitorRegion, false, desktopBody_);
  // The monitor's region follows the page and the monitor's own show and hide.
  auto* placement = new common::OverlayPlacement(desktopBody_, [this] {
    image_->setGeometry(desktopBody_->rect());
    cursorLayer_->setGeometry(desktopBody_->rect());
    const QSize hint = qualityMonitor_->sizeHint();
    qualityMonitor_->setGeometry(desktopBody_->width() - 10 - hint.width(), 10, hint.width(),
                                 hint.height());
    cursorLayer_->raise();
    qualityMonitor_->raise();
  });
  placement->follow(qualityMonitor_);
  placement->place();

  // Called after the image, cursor layer and monitor are made, because rebuildContent uses all
  // three without a null check.
  startSession(QStringLiteral("remote-toolbar-slot"));
  watches_.push_back(connect(ffi_->inputModel.get(), &models::InputModel::relativeMouseDisabled,
                             this, [this] { cancelPointerLockCenterDebounceTimer(); }));
  // Relative mode hides the toolbar, which restack decides, and blanks the pointer, which
  // imageCursor decides, so both are worked out again.
  watches_.push_back(
      connect(&ffi_->inputModel->relativeModeOn, &ObservableNotifier::changed, this, [this] {
        restack();
        updateImageCursor();
      }));
  // The bar may be created by the first call, and a new widget has to be put in its place in the
  // stack by the second.
  watches_.push_back(connect(&ffi_->dialogManager().mobileActionsOverlayVisible(),
                             &ObservableNotifier::changed, this, [this] {
                               updateMobileActions();
                               restack();
                             }));
  // This and the next three watches cover inputs of imageCursor. An input added there needs a
  // watch as well, or the pointer keeps its old shape until something else changes.
  watches_.push_back(connect(&cursorOverImage_, &ObservableNotifier::changed, this,
                             [this] { updateImageCursor(); }));
  watches_.push_back(connect(ffi_->cursorModel.get(), &models::CursorModel::changed, this,
                             [this] { updateImageCursor(); }));
  watches_.push_back(connect(&common::KeyboardEnabledState::find(ctx_, id()),
                             &ObservableNotifier::changed, this, [this] { updateImageCursor(); }));
  watches_.push_back(connect(&common::RemoteCursorMovedState::find(ctx_, id()),
                             &ObservableNotifier::changed, this, [this] { updateImageCursor(); }));
  // The texture model gets the new display first, so the image lays itself out against the current
  // choice.
  watches_.push_back(connect(
      &common::CurrentDisplayState::find(ctx_, id()), &ObservableNotifier::changed, this, [this] {
        ffi_->textureModel->updateCurrentDisplay(common::CurrentDisplayState::find(ctx_, id())());
        image_->relayout();
      }));
  // The watches report only later changes, so the state as it stands now is applied by hand.
  rebuildContent();
}

// The page can go while the pointer is still over the body, so the system keys are given back here
// as well as in leaveEvent. Without that they could stay with a session that has ended.
RemotePage::~RemotePage() {
  disposeSession([this] {
    bridge::orLog("host_stop_system_key_propagate", [this] {
      bridge::spawn(ctx_.bind().hostStopSystemKeyPropagate(true), "stop key propagate");
    });
    cancelPointerLockCenterDebounceTimer();
  });
  focusScope_ = nullptr;
}

// Null until rebuildContent has built the image, which waits for the peer info.
common::RawPointerMouseRegion* RemotePage::imageRegion() const { return image_->region(); }

// May be called before the image view or its canvas exists; the frame note is then dropped.
void RemotePage::displayFrameKept(int display) {
  if (auto* canvas = image_ ? image_->canvas() : nullptr) canvas->displayFrameKept(display);
}

bool RemotePage::relativeMode() const { return ffi_->inputModel->relativeModeOn(); }

// Puts up the "Connecting..." dialog when it is still needed and fills the shared cursor states
// from the core's options. Cancelling the dialog closes the tab, and whileAlive guards that
// callback, since the dialog can outlast the page.
void RemotePage::afterFirstFrame() {
  // A first image that came already dismissed the dialogs: none would close this one.
  // A session dialog shown already (a password prompt) stays on top: its own
  // loading dialog follows when it is answered.
  if (ffi_->ffiModel->waitingForFirstImage() &&
      !models::sessionDialogs(ctx_).anyShown(ffi_->dialogManager())) {
    (void)ffi_->dialogManager().showLoading(
        common::translate(ctx_, QStringLiteral("Connecting...")), bridge::whileAlive(this, [this] {
          if (tabController_) tabController_->closeBy();
        }));
  }
  const QUuid sessionId = ffi_->sessionId();
  bridge::orLog("session_get_toggle_option_sync", [&] {
    common::ShowRemoteCursorState::find(ctx_, id())
        .set(ctx_.bind().sessionGetToggleOptionSync(sessionId,
                                                    QStringLiteral("show-remote-cursor")));
    common::ZoomCursorState::find(ctx_, id())
        .set(ctx_.bind().sessionGetToggleOptionSync(sessionId, QStringLiteral("zoom-cursor")));
  });
  notifySelected();
}

// The layout chooser runs as a spawned task, so nothing here waits for the user's answer. The
// recording state is asked of the core rather than assumed to be off.
void RemotePage::onFirstImage() {
  ffi_->canvasModel->activateLocalCursor();
  bridge::spawn(
      showKBLayoutTypeChooserIfNeeded(ffi_->ffiModel->peerInfo().platform, ffi_->dialogManager()),
      "keyboard layout type");
  bridge::orLog("session_get_is_recording", [this] {
    ffi_->recordingModel->updateStatus(ctx_.bind().sessionGetIsRecording(ffi_->sessionId()));
  });
}

// Safe to repeat: the image region doubles as the sign that the image was built, so the build
// happens once while visibility, mobile actions and stacking are refreshed on each call.
void RemotePage::rebuildContent() {
  const bool info = ffi_->ffiModel->peerInfo().infoReceived();
  const bool waiting = ffi_->ffiModel->waitingForFirstImage();
  // Peer info alone does not count as running: with info received and the first image still
  // awaited, this passes false.
  noteRunning(info && !waiting);
  if (info) {
    if (!image_->region()) {
      // The same order as in the display watch: the texture model knows the display before the
      // image is built for it.
      ffi_->textureModel->updateCurrentDisplay(common::CurrentDisplayState::find(ctx_, id())());
      image_->build(imageCallbacks());
      image_->canvas()->setDisplayFrames(&displayFrames());
      // Puts the cursor layer back over the image and the monitor over both, however the build
      // left the stacking.
      cursorLayer_->raise();
      qualityMonitor_->raise();
      // Earlier cursor updates found no region and were lost, so the new region gets its cursor
      // now.
      updateImageCursor();
    }
  }
  cursorLayer_->setVisible(!ffi_->canvasModel->cursorEmbedded());
  updateMobileActions();
  restack();
}

// The bar exists only while an "Android" peer is running. The pointer is cleared after the delete
// because restack and the mobileActions accessor test it for null. Callers follow with restack, as
// the bar may just have been made.
void RemotePage::updateMobileActions() {
  const bool running =
      ffi_->ffiModel->peerInfo().infoReceived() && !ffi_->ffiModel->waitingForFirstImage();
  const bool android = ffi_->ffiModel->peerInfo().platform == QLatin1String("Android");
  if (!running || !android) {
    delete mobileActions_;
    mobileActions_ = nullptr;
    return;
  }
  ensureMobileActions()->setVisible(ffi_->dialogManager().mobileActionsOverlayVisible()());
}

// Sets the whole order from scratch, so it can be called after any change. While waiting for the
// first image the order from the bottom is focus scope, mobile actions, blockable layer, toolbar.
// Otherwise, including before peer info, the last two change places and the dialogs cover the
// toolbar.
void RemotePage::restack() {
  const bool info = ffi_->ffiModel->peerInfo().infoReceived();
  const bool waiting = ffi_->ffiModel->waitingForFirstImage();
  toolbarSlot_->widget()->setVisible(!relativeMode());
  focusScope_->lower();
  // Done before the raises below: they lift only the toolbar and the blockable layer, which leaves
  // the bar beneath both.
  if (mobileActions_) mobileActions_->stackUnder(toolbarSlot_->widget());
  if (info && waiting) {
    // Waiting for the first image: the dialogs lie under the toolbar.
    blockable_->raise();
    toolbarSlot_->widget()->raise();
  } else {
    toolbarSlot_->widget()->raise();
    blockable_->raise();
  }
}

// A pure function of its inputs, where the first matching rule wins. With the keyboard disabled
// and the remote cursor moved the result is forbidden, because the keyboard test comes first; with
// an embedded cursor as well it is none.
ImageCursorChoice imageCursorChoice(const ImageCursorInputs& in) {
  using Kind = ImageCursorChoice::Kind;
  // The condition groups as (zoomCursor or "original"). At a canvas scale of 0.5 either one gives
  // 0.5; with neither, the cursor keeps scale 1.
  const double scale =
      in.zoomCursor || in.viewStyle == QLatin1String("original") ? in.canvasScale : 1.0;
  if (!in.overImage) return {Kind::defer, scale};
  if (in.cursorEmbedded || in.relativeMode) return {Kind::none, scale};
  if (!in.keyboardEnabled) return {Kind::forbidden, scale};
  // The page's cursor layer paints the peer's cursor where it moved it.
  if (in.remoteCursorMoved) return {Kind::none, scale};
  return {in.hasCursorImage ? Kind::cursorImage : Kind::defaultCursor, scale};
}

// Collects the inputs, lets imageCursorChoice decide, and turns the choice into a real cursor. An
// empty result means the region sets no cursor of its own, which differs from the blank cursor
// that hides the pointer.
std::optional<QCursor> RemotePage::imageCursor() const {
  auto& cursors = *ffi_->cursorModel;
  const auto& canvas = *ffi_->canvasModel;
  ImageCursorInputs in;
  in.overImage = cursorOverImage_();
  in.cursorEmbedded = canvas.cursorEmbedded();
  in.relativeMode = relativeMode();
  in.keyboardEnabled = common::KeyboardEnabledState::find(ctx_, id())();
  in.remoteCursorMoved = common::RemoteCursorMovedState::find(ctx_, id())();
  in.hasCursorImage = cursors.currentCursorData.has_value();
  in.zoomCursor = common::ZoomCursorState::find(ctx_, id())();
  in.viewStyle = canvas.viewStyle.style;
  in.canvasScale = canvas.scale;
  const ImageCursorChoice choice = imageCursorChoice(in);
  using Kind = ImageCursorChoice::Kind;
  switch (choice.kind) {
    case Kind::defer:
      return std::nullopt;
    case Kind::none:
      return QCursor(Qt::BlankCursor);
    case Kind::forbidden:
      return QCursor(Qt::ForbiddenCursor);
    case Kind::cursorImage:
    case Kind::defaultCursor:
      break;
  }
  // The cursor is sought in three steps: the session's current image if that was chosen, else the
  // predefined default if it has data, and the system arrow when there is no record or none could
  // be built from it.
  models::CursorData* record =
      choice.kind == Kind::cursorImage ? &*cursors.currentCursorData : nullptr;
  if (!record) {
    auto& predefined = models::predefinedCursors(ctx_).preDefaultCursor;
    if (predefined.cursorData) record = &*predefined.cursorData;
  }
  if (record) {
    if (auto built = models::buildCursorOfCache(cursors, record, choice.scale)) return built;
  }
  return QCursor(Qt::ArrowCursor);
}

// Does nothing before the image is built; rebuildContent calls it again right after the build.
void RemotePage::updateImageCursor() {
  if (auto* region = image_->region()) region->setRegionCursor(imageCursor());
}

// Setting cursorOverImage_ runs updateImageCursor through its watch, so no direct call is needed.
// Each step here has its counterpart in leaveView, except the focus request.
void RemotePage::enterView() {
  ffi_->canvasModel->rearmEdgeScroll();
  cursorOverImage_.set(true);
  toolbarSlot_->notifyHover(true);
  requestFocusIfNeeded();
  ffi_->inputModel->enterOrLeave(true);
}

// The exit position goes to the input model before enterOrLeave(false), while the model still
// counts the pointer as inside. It is skipped when the session's keyboard permission is off.
void RemotePage::leaveView(QPointF position) {
  ffi_->canvasModel->disableEdgeScroll();
  if (ffi_->ffiModel->keyboard()) (void)ffi_->inputModel->tryMoveEdgeOnExit(position);
  cursorOverImage_.set(false);
  toolbarSlot_->notifyHover(false);
  ffi_->inputModel->enterOrLeave(false);
}

void RemotePage::onWindowEvent(bridge::WindowEvent event) {
  using bridge::WindowEvent;
  SessionPageBase::onWindowEvent(event);
  // The relative mouse mode holds the pointer only while the window has it.
  switch (event) {
    case WindowEvent::focus:
      // The page asks for keyboard focus before the input model resumes relative mode.
      if (relativeMode()) {
        requestFocusIfNeeded();
        ffi_->inputModel->onWindowFocus();
      }
      break;
    case WindowEvent::blur:
    case WindowEvent::minimize:
      if (relativeMode()) ffi_->inputModel->onWindowBlur();
      break;
    case WindowEvent::maximize:
    case WindowEvent::restore:
    case WindowEvent::resize:
    case WindowEvent::move:
      // Moving or resizing the window shifts the point the locked pointer is held at, so it has to
      // be worked out again.
      updatePointerLockCenterIfNeeded();
      break;
    default:
      break;
  }
}

// Waits until the window has settled: each call replaces the timer before it. Moves at 0, 40 and
// 80 ms therefore lead to one update, at about 180 ms. The mode is tested again when the timer
// fires, since it can end during the wait.
void RemotePage::updatePointerLockCenterIfNeeded() {
  if (!relativeMode()) return;
  recentre_ = ctx_.clock().singleShot(kRecentreDelayMs, this, [this] {
    if (!relativeMode()) return;
    bridge::spawn(ffi_->inputModel->updatePointerLockCenter(), "pointer lock centre");
  });
}

// Assigning an empty handle lets go of the pending timer, after which recentrePending is false.
void RemotePage::cancelPointerLockCenterDebounceTimer() { recentre_ = bridge::TimerHandle(); }

}  // namespace tellmora::desktop
