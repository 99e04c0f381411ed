// RemotePage: the content of one tab of the remote-control window. Its
// session part (SessionPageBase) makes and owns the tab's session hub, starts
// the connection and closes the session when the page goes; the page shows
// the remote image with the cursor and quality monitor over it, under the
// toolbar slot and the page's blockable overlay, and forwards focus, pointer
// enter and leave and window events to the session's models.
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
#include "desktop/pages/remote_image.h"
#include "desktop/pages/session_page_base.h"

#include <QCursor>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace tellmora::models {
class TickerSource;
}
namespace tellmora::common {
class RawKeyFocusScope;
class RawPointerMouseRegion;
}  // namespace tellmora::common

namespace tellmora::desktop {

using RemotePageArgs = SessionPageArgs;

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

class RemotePage : public SessionPageBase {
  Q_OBJECT
 public:
  static constexpr int kRecentreDelayMs = 100;

  // Registers the peer's shared states (reset when they exist) at once.
  RemotePage(bridge::WindowContext& ctx, RemotePageArgs args,
             std::shared_ptr<ToolbarState> toolbarState, DesktopTabController* tabController,
             QWidget* parent = nullptr);
  ~RemotePage() override;

  void enterView() override;
  void leaveView(QPointF position) override;
  void onWindowEvent(bridge::WindowEvent event) override;

  // For tests and screenshots.
  common::RawKeyFocusScope* focusScope() const { return focusScope_; }
  common::RawPointerMouseRegion* imageRegion() const;
  RemoteImageView* imageView() const { return image_; }
  // The bar of mobile actions of an "Android" peer (null for other peers).
  QWidget* mobileActions() const { return mobileActions_; }
  bool recentrePending() const { return recentre_.isActive(); }
  // The cursor the image region shows (none: defer to what is below).
  std::optional<QCursor> imageCursor() const;

 private:
  void restack();
  void afterFirstFrame() override;
  void onFirstImage() override;
  void rebuildContent() override;
  void displayFrameKept(int display) override;
  void updateImageCursor();
  void updatePointerLockCenterIfNeeded();
  void cancelPointerLockCenterDebounceTimer();
  void updateMobileActions();
  bool relativeMode() const;

  common::RawKeyFocusScope* focusScope_ = nullptr;
  QWidget* desktopBody_ = nullptr;
  RemoteImageView* image_ = nullptr;
  QWidget* cursorLayer_ = nullptr;
  QWidget* qualityMonitor_ = nullptr;
  std::unique_ptr<models::TickerSource> tickers_;
  bridge::TimerHandle recentre_;
};

}  // namespace tellmora::desktop
