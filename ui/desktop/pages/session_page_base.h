// SessionPageBase: what the remote-control page and the camera-view page
// share. It makes and owns the tab's session hub (registered under the peer
// id), keeps each display's frame while all displays show, lays the toolbar
// slot and the blockable overlay over the page's own content, starts the
// core session, swaps in a fresh overlay state once the session runs, and
// disposes of the session when the page goes (closing it unless the window
// handed it to another window).
//
// Order of a page's construction: this constructor opens the hub; the page
// builds its content (its bottom layer, given to setContent) and then calls
// startSession(), and rebuildContent() when its own watches are in place.
// The page's destructor calls disposeSession() first; the rest of the
// disposal goes on after the widget is gone, holding the hub until the core
// session is closed.
//
// GUI thread of its window. Callbacks the hub's models hold do nothing once
// the page is gone.
#pragma once

#include "bridge/clock.h"
#include "bridge/host_channel.h"
#include "bridge/window_context.h"
#include "common/observable.h"
#include "desktop/pages/remote_image.h"
#include "desktop/pages/toolbar_slot.h"
#include "desktop/widgets/tabbar_widget.h"
#include "models/blockable_overlay_state.h"
#include "models/canvas_model.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tellmora::models {
class FFI;
}  // namespace tellmora::models
namespace tellmora::common {
class BlockableOverlay;
struct PointerRegionCallbacks;
}  // namespace tellmora::common

namespace tellmora::desktop {

class ToolbarState;

// What a session page is opened with. `switchUuid` is the remote control's
// only, `connToken` the camera view's only.
struct SessionPageArgs {
  QString id;
  std::optional<QUuid> sessionId = std::nullopt;
  std::optional<int> tabWindowId = std::nullopt;
  std::optional<int> display = std::nullopt;
  std::optional<QList<qint32>> displays = std::nullopt;
  std::optional<QString> password = std::nullopt;
  std::optional<QString> switchUuid = std::nullopt;
  std::optional<bool> isSharedPassword = std::nullopt;
  std::optional<bool> forceRelay = std::nullopt;
  std::optional<QString> connToken = std::nullopt;
};

// A session window's keyboard input source, readied before its pages: the
// core's initialised (a failure is logged), the shell state's read.
void readySessionInputSource(bridge::WindowContext& ctx);

class SessionPageBase : public QWidget, public models::CanvasView, public SessionPage {
  Q_OBJECT
 public:
  ~SessionPageBase() override;

  const QString& id() const { return args_.id; }
  const SessionPageArgs& args() const { return args_; }
  const std::shared_ptr<models::FFI>& ffi() const { return ffi_; }
  ToolbarState& toolbarState() { return *toolbarState_; }
  const std::shared_ptr<ToolbarState>& toolbarStatePtr() const { return toolbarState_; }

  // CanvasView: the window's content.
  QSizeF logicalSize() const override;
  double devicePixelRatio() const override;
  double topPadding() const override { return 0; }
  // SessionPage.
  SessionPageKind sessionPageKind() const final { return kind_; }
  int currentDisplay() const override;

  // The pointer entered or left the page's image.
  virtual void enterView() = 0;
  virtual void leaveView(QPointF position) = 0;
  // The window's event for the session (focus, wake lock, full screen); a
  // page adds its own steps after.
  virtual void onWindowEvent(bridge::WindowEvent event);

  // The toolbar's enter/leave listener under a key; an outdated key removes nothing.
  void registerToolbarListener(int key, std::function<void(bool)> listener);
  void removeToolbarListener(int key);
  // The toolbar view goes here (taken over); null clears it.
  void setToolbar(QWidget* toolbar);
  QWidget* toolbar() const { return toolbarSlot_ ? toolbarSlot_->toolbar() : nullptr; }

  // For tests and screenshots.
  Observable<bool>& cursorOverImage() { return cursorOverImage_; }
  const QString& wakeLockKey() const { return wakeLockKey_; }
  const std::shared_ptr<models::BlockableOverlayState>& overlayState() const {
    return overlayState_;
  }
  common::BlockableOverlay* blockableOverlay() const { return blockable_; }
  // Per display, the latest frame while all displays show in one view.
  const DisplayFrames& displayFrames() const { return displayFrames_; }

 protected:
  // Opens the hub and makes the page the canvas's view.
  SessionPageBase(bridge::WindowContext& ctx, SessionPageKind kind, SessionPageArgs args,
                  std::shared_ptr<ToolbarState> toolbarState, DesktopTabController* tabController,
                  QWidget* parent);

  // The content fills the page; the toolbar stays centred at its top.
  void resizeEvent(QResizeEvent* event) override;

  // The page's bottom layer: it takes the focus on a press and goes with the
  // hub's other readers in disposeSession().
  void setContent(QWidget* content) { content_ = content; }
  // Over the content: the toolbar slot (named `slotName`) with the toolbar,
  // then the overlay; starts the core session of the page's arguments, the
  // steps after it and the first frame's step, and rebuilds the content on
  // the hub's changes.
  void startSession(const QString& slotName);
  // The page's own steps (`ownSteps`) run after the watches went, before the
  // textures, the session models and the hub's readers go.
  void disposeSession(const std::function<void()>& ownSteps = {});

  // Whether the session runs now: the first time it does (once the privacy
  // toggle settled) the dialogs go and the overlay gets a fresh state.
  void noteRunning(bool running);
  // The bar of mobile actions, made on first use.
  QWidget* ensureMobileActions();
  // The content takes the focus unless it has it.
  void requestFocusIfNeeded();
  // The image region's callbacks: enter and leave the view, focus on a press.
  common::PointerRegionCallbacks imageCallbacks();
  // The focus on a press only (the quality monitor's region).
  common::PointerRegionCallbacks focusOnPress();
  // The tab controller's selection step for this page's tab.
  void notifySelected();

  // After the first frame of the page's window.
  virtual void afterFirstFrame() = 0;
  virtual void onFirstImage() = 0;
  // Peer info or the wait for the first image changed.
  virtual void rebuildContent() = 0;
  // A display's frame was kept in displayFrames().
  virtual void displayFrameKept(int display) = 0;

  bridge::WindowContext& ctx_;
  std::shared_ptr<ToolbarState> toolbarState_;
  QPointer<DesktopTabController> tabController_;
  std::shared_ptr<models::FFI> ffi_;
  Observable<bool> cursorOverImage_{false};
  std::vector<QMetaObject::Connection> watches_;
  std::unique_ptr<ToolbarSlot> toolbarSlot_;
  common::BlockableOverlay* blockable_ = nullptr;
  QWidget* mobileActions_ = nullptr;

 private:
  SessionPageKind kind_;
  SessionPageArgs args_;
  QString wakeLockKey_;
  std::shared_ptr<models::BlockableOverlayState> overlayState_;
  bool running_ = false;
  DisplayFrames displayFrames_;
  QWidget* content_ = nullptr;
  bridge::TimerHandle firstFrame_;
};

}  // namespace tellmora::desktop
