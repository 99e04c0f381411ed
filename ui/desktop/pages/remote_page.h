// RemotePage: the content of one tab of the remote-control window. It makes
// and owns the tab's session hub (registered under the peer id), starts the
// connection, shows the remote image with the cursor and quality monitor over
// it, the toolbar slot and the page's blockable overlay, forwards focus,
// pointer enter and leave and window events to the session's models, and
// closes the session when it goes (unless the window handed the session to
// another window).
//
// States: connecting (no peer info: "Connecting..." dialog, the toolbar slot
// under the dialogs), waiting for the first image (the dialogs under the
// toolbar), running (dialogs and blocking layer over everything).
//
// GUI thread of its window. Timers run on the window clock; steps after a
// wait check the page still lives. Its disposal goes on after the widget is
// gone, holding the hub until the core session is closed.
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
class TickerSource;
}  // namespace tellmora::models
namespace tellmora::common {
class BlockableOverlay;
class RawKeyFocusScope;
class RawPointerMouseRegion;
}  // namespace tellmora::common

namespace tellmora::desktop {

class ToolbarState;

struct RemotePageArgs {
  QString id;
  std::optional<QUuid> sessionId = std::nullopt;
  std::optional<int> tabWindowId = std::nullopt;
  std::optional<int> display = std::nullopt;
  std::optional<QList<qint32>> displays = std::nullopt;
  std::optional<QString> password = std::nullopt;
  std::optional<QString> switchUuid = std::nullopt;
  std::optional<bool> forceRelay = std::nullopt;
  std::optional<bool> isSharedPassword = std::nullopt;
};

// The cursor over the remote image, decided from what the page reads.
struct ImageCursorInputs {
  bool overImage = false;
  bool cursorEmbedded = false;
  bool relativeMode = false;
  bool keyboardEnabled = true;
  bool remoteCursorMoved = false;
  bool hasCursorImage = false;
  bool zoomCursor = false;
  QString viewStyle;
  double canvasScale = 1;
};
struct ImageCursorChoice {
  // defer: what lies below decides; none: no cursor at all.
  enum class Kind { defer, none, cursorImage, defaultCursor, forbidden };
  Kind kind = Kind::defer;
  // The scale of a drawn cursor: the canvas scale with the zoom cursor or at
  // "original", else 1.
  double scale = 1;
  friend bool operator==(const ImageCursorChoice&, const ImageCursorChoice&) = default;
};
ImageCursorChoice imageCursorChoice(const ImageCursorInputs& in);

class RemotePage : public QWidget, public models::CanvasView, public SessionPage {
  Q_OBJECT
 public:
  static constexpr int kRecentreDelayMs = 100;

  // Registers the peer's shared states (reset when they exist) at once.
  RemotePage(bridge::WindowContext& ctx, RemotePageArgs args, std::shared_ptr<ToolbarState> toolbarState,
             DesktopTabController* tabController, QWidget* parent = nullptr);
  ~RemotePage() override;

  const QString& id() const { return args_.id; }
  const RemotePageArgs& args() const { return args_; }
  const std::shared_ptr<models::FFI>& ffi() const { return ffi_; }
  ToolbarState& toolbarState() { return *toolbarState_; }
  const std::shared_ptr<ToolbarState>& toolbarStatePtr() const { return toolbarState_; }

  // CanvasView: the window's content.
  QSizeF logicalSize() const override;
  double devicePixelRatio() const override;
  double topPadding() const override { return 0; }
  // SessionPage.
  SessionPageKind sessionPageKind() const override { return SessionPageKind::remote; }
  int currentDisplay() const override;

  // The pointer entered or left the remote image.
  void enterView();
  void leaveView(QPointF position);
  void onWindowEvent(bridge::WindowEvent event);

  // The toolbar's enter/leave listener under a key; an outdated key removes nothing.
  void registerToolbarListener(int key, std::function<void(bool)> listener);
  void removeToolbarListener(int key);
  // The toolbar issue's view goes here (taken over); null clears it.
  void setToolbar(QWidget* toolbar);
  QWidget* toolbar() const { return toolbarSlot_->toolbar(); }

  // For tests and screenshots.
  Observable<bool>& cursorOverImage() { return cursorOverImage_; }
  const std::shared_ptr<models::BlockableOverlayState>& overlayState() const { return overlayState_; }
  common::BlockableOverlay* blockableOverlay() const { return blockable_; }
  common::RawKeyFocusScope* focusScope() const { return focusScope_; }
  common::RawPointerMouseRegion* imageRegion() const;
  RemoteImageView* imageView() const { return image_; }
  const DisplayFrames& displayFrames() const { return displayFrames_; }
  // The bar of mobile actions of an "Android" peer (null for other peers).
  QWidget* mobileActions() const { return mobileActions_; }
  bool recentrePending() const { return recentre_.isActive(); }
  // The cursor the image region shows (none: defer to what is below).
  std::optional<QCursor> imageCursor() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void afterFirstFrame();
  void onFirstImage();
  // Peer info or the wait for the first image changed.
  void rebuildContent();
  void restack();
  void updateImageCursor();
  void updatePointerLockCenterIfNeeded();
  void cancelPointerLockCenterDebounceTimer();
  void requestFocusIfNeeded();
  void updateMobileActions();
  bool relativeMode() const;

  bridge::WindowContext& ctx_;
  RemotePageArgs args_;
  std::shared_ptr<ToolbarState> toolbarState_;
  QPointer<DesktopTabController> tabController_;
  std::shared_ptr<models::FFI> ffi_;
  QString wakeLockKey_;
  Observable<bool> cursorOverImage_{false};
  std::shared_ptr<models::BlockableOverlayState> overlayState_;
  bool running_ = false;
  std::vector<QMetaObject::Connection> watches_;

  common::RawKeyFocusScope* focusScope_ = nullptr;
  QWidget* desktopBody_ = nullptr;
  RemoteImageView* image_ = nullptr;
  QWidget* cursorLayer_ = nullptr;
  QWidget* qualityMonitor_ = nullptr;
  QWidget* mobileActions_ = nullptr;
  std::unique_ptr<models::TickerSource> tickers_;
  DisplayFrames displayFrames_;
  std::unique_ptr<ToolbarSlot> toolbarSlot_;
  common::BlockableOverlay* blockable_ = nullptr;
  bridge::TimerHandle firstFrame_;
  bridge::TimerHandle recentre_;
};

}  // namespace tellmora::desktop
