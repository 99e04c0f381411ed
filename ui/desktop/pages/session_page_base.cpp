/*
 * Builds a session page's layers over its hub, starts the session and takes both apart in an order
 * that keeps the widgets from reading a hub that is being cleared. The hub can outlive the page,
 * so callbacks stored in its models are wrapped to do nothing once the page is gone. Model changes
 * lead to rebuildContent() through connections that are kept, so that disposal can cut them before
 * its first step. The toolbar slot exists only after startSession(), and the content and overlay
 * pointers are null again after disposal.
 */
#include "desktop/pages/session_page_base.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "common/widgets/overlay.h"
#include "common/widgets/remote_input.h"
#include "desktop/pages/session_page_events.h"
#include "desktop/widgets/remote_toolbar_view.h"
#include "models/model.h"
#include "models/remote_window_state.h"
#include "models/state_model.h"

#include <QCursor>

#include <exception>

namespace tellmora::desktop {

// Only the core's call is guarded: whether or not it throws, the input source is read afterwards
// and the pages can open.
void readySessionInputSource(bridge::WindowContext& ctx) {
  try {
    ctx.bind().mainInitInputSource();
  } catch (...) {
    qCWarning(bridge::lcBridge).noquote() << QStringLiteral("main_init_input_source failed: ") +
                                                 bridge::describe_error(std::current_exception());
  }
  (void)models::stateGlobal(ctx).getInputSource(true);
}

SessionPageBase::SessionPageBase(bridge::WindowContext& ctx, SessionPageKind kind,
                                 SessionPageArgs args, std::shared_ptr<ToolbarState> toolbarState,
                                 DesktopTabController* tabController, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      toolbarState_(std::move(toolbarState)),
      tabController_(tabController),
      kind_(kind),
      args_(std::move(args)),
      wakeLockKey_(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      overlayState_(models::BlockableOverlayState::create()) {
  // The body reads args_ and not args, which was moved from in the initialiser list.
  ffi_ = openSessionHub(ctx_, this, args_.id, args_.sessionId);
  ffi_->imageModel->firstImageListeners.push_back(
      bridge::whileAlive(this, [this](const QString&) { onFirstImage(); }));
  // Each display's frame while all displays show, for the texture views.
  ffi_->imageModel->frameConsumer =
      bridge::whileAlive(this, [this](int display, std::span<const uint8_t> frame) {
        // A frame that is not kept is not announced, so the page's views are told only when there
        // is a frame to show.
        if (displayFrames_.keep(ffi_->ffiModel->peerInfo(), display, frame))
          displayFrameKept(display);
      });
  ffi_->canvasModel->setView(this);
}

SessionPageBase::~SessionPageBase() = default;

void SessionPageBase::startSession(const QString& slotName) {
  // The slot comes first because setToolbar() uses it unchecked. Qt stacks a new child above its
  // older siblings, so the overlay made next lies over the slot, and both lie over the content.
  toolbarSlot_ = std::make_unique<ToolbarSlot>(this, slotName);
  blockable_ = new common::BlockableOverlay(ctx_, this, overlayState_);
  // These callbacks hold the page directly, without the alive check: disposal clears the toolbar
  // while the page still exists.
  setToolbar(new RemoteToolbar(
      ctx_, args_.id, *ffi_, toolbarState_,
      [this](int key, std::function<void(bool)> listener) {
        registerToolbarListener(key, std::move(listener));
      },
      [this](int key) { removeToolbarListener(key); }, this));
  models::StartArgs start;
  start.isViewCamera = kind_ == SessionPageKind::camera;
  start.switchUuid = args_.switchUuid;
  start.password = args_.password;
  start.isSharedPassword = args_.isSharedPassword;
  start.forceRelay = args_.forceRelay;
  start.tabWindowId = args_.tabWindowId;
  start.display = args_.display;
  start.displays = args_.displays;
  start.connToken = args_.connToken;
  ffi_->start(args_.id, std::move(start));

  // With a delay of 0 the step runs from the event loop, after the page's constructor has
  // returned, so the virtual call reaches a fully built page.
  firstFrame_ = ctx_.clock().singleShot(0, this, [this] { afterFirstFrame(); });
  startSessionPage(ctx_, *ffi_, args_.id, wakeLockKey_);
  overlayState_->applyFfi(*ffi_);
  // Qt would drop these connections only in the base destructor, which is too late for a rebuild
  // during disposal; the handles are kept so they can be cut earlier.
  watches_.push_back(connect(ffi_->ffiModel.get(), &models::FfiModel::changed, this,
                             [this] { rebuildContent(); }));
  watches_.push_back(connect(&ffi_->ffiModel->waitingForFirstImage, &ObservableNotifier::changed,
                             this, [this] { rebuildContent(); }));
}

void SessionPageBase::disposeSession(const std::function<void()>& ownSteps) {
  // The hub's models notify while they are cleared below.
  for (const auto& watch : watches_) QObject::disconnect(watch);
  const bool remote = kind_ == SessionPageKind::remote;
  // The decision is taken from the window state once and handed to the three steps below, so that
  // textures, models and the core session agree on whether the session closes.
  const bool closeSession = models::remoteWindowState(ctx_).takeCloseSessionOnDispose(args_.id);
  qCInfo(bridge::lcBridge).noquote()
      << QStringLiteral("%1 dispose session %2 %3")
             .arg(remote ? QStringLiteral("REMOTE PAGE") : QStringLiteral("VIEW CAMERA PAGE"),
                  ffi_->sessionId().toString(QUuid::WithoutBraces), args_.id);
  if (ownSteps) ownSteps();
  bridge::spawn(ffi_->textureModel->onRemotePageDispose(closeSession), "textures");
  releaseSessionModels(*ffi_, closeSession, remote);
  // The widgets that read the hub go before the rest of the disposal; the
  // toolbar unregisters from a live page.
  setToolbar(nullptr);
  // Left to Qt, the children would be deleted in the base destructor, after this class's members,
  // the hub pointer among them, are gone. The null pointers also keep a late resize or focus
  // request away from them.
  delete blockable_;
  blockable_ = nullptr;
  delete content_;
  content_ = nullptr;
  bridge::spawn(finishSessionPage(&ctx_, ffi_, args_.id, closeSession, wakeLockKey_, !remote),
                remote ? "dispose remote page" : "dispose camera page");
}

QSizeF SessionPageBase::logicalSize() const {
  const QWidget* top = window();
  return top ? QSizeF(top->size()) : QSizeF(size());
}

double SessionPageBase::devicePixelRatio() const { return devicePixelRatioF(); }

int SessionPageBase::currentDisplay() const { return ffi_->ffiModel->peerInfo().currentDisplay; }

void SessionPageBase::onWindowEvent(bridge::WindowEvent event) {
  applySessionWindowEvent(ctx_, wakeLockKey_, event);
}

// A resize can come before startSession() or after disposal, so both layers are checked.
void SessionPageBase::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (content_) content_->setGeometry(rect());
  if (toolbarSlot_) toolbarSlot_->recentre();
}

// Needs startSession() to have made the slot; it is not checked here.
void SessionPageBase::registerToolbarListener(int key, std::function<void(bool)> listener) {
  toolbarSlot_->registerListener(key, std::move(listener));
}

void SessionPageBase::removeToolbarListener(int key) { toolbarSlot_->removeListener(key); }

void SessionPageBase::setToolbar(QWidget* toolbar) { toolbarSlot_->set(toolbar); }

// Acts on the change from not running to running. The flag is stored in either case, so a repeated
// true does nothing, while a stop followed by a start dismisses the dialogs and renews the overlay
// again.
void SessionPageBase::noteRunning(bool running) {
  if (running && !running_ && models::remoteWindowState(ctx_).privacyToggleSettled()) {
    ffi_->dialogManager().dismissAll();
    overlayState_ = models::BlockableOverlayState::create();
    // The fresh state knows nothing of the hub yet, so it is bound as the first one was in
    // startSession() before the overlay widget takes it over.
    overlayState_->applyFfi(*ffi_);
    blockable_->setState(overlayState_);
  }
  running_ = running;
}

QWidget* SessionPageBase::ensureMobileActions() {
  if (!mobileActions_) {
    mobileActions_ = common::makeMobileActionsOverlayEntry(
        ctx_, this,
        bridge::whileAlive(this,
                           [this] { ffi_->dialogManager().setMobileActionsOverlayVisible(false); }),
        ffi_.get());
  }
  return mobileActions_;
}

void SessionPageBase::requestFocusIfNeeded() {
  if (content_ && !content_->hasFocus()) content_->setFocus(Qt::MouseFocusReason);
}

common::PointerRegionCallbacks SessionPageBase::imageCallbacks() {
  common::PointerRegionCallbacks callbacks = focusOnPress();
  callbacks.onEnter = bridge::whileAlive(this, [this](QEnterEvent*) { enterView(); });
  // Qt's leave event carries no position, so the cursor's is read and mapped to the window's
  // coordinates, not the page's.
  callbacks.onExit = bridge::whileAlive(
      this, [this](QEvent*) { leaveView(window()->mapFromGlobal(QCursor::pos())); });
  return callbacks;
}

common::PointerRegionCallbacks SessionPageBase::focusOnPress() {
  return {.onPointerDown =
              bridge::whileAlive(this, [this](QMouseEvent*) { requestFocusIfNeeded(); })};
}

void SessionPageBase::notifySelected() {
  // The controller pointer turns null by itself when the controller is deleted, and calling an
  // empty std::function would throw, so both are tested.
  if (tabController_ && tabController_->onSelected) tabController_->onSelected(args_.id);
}

}  // namespace tellmora::desktop
