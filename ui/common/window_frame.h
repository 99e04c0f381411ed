// Window frames: the stored frame of each window kind (and of each peer for
// remote-control and camera-view windows), its text form, where a restored
// frame may go on the local screens, saving and restoring it, and the
// window helpers that go with them (titles, movable and resizable flags).
//
// Frames are logical pixels: the top-left corner and the size. Session
// windows are reached through the host's window controller, the main window
// through its window manager. Loop thread of the window only; the tasks end
// early (touching nothing) when their window goes.
#pragma once

#include "bridge/clock.h"
#include "bridge/task.h"
#include "consts.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace zel::json {
class Value;
class Writer;
}  // namespace zel::json

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora {

struct LastWindowPosition {
  std::optional<double> width = std::nullopt;
  std::optional<double> height = std::nullopt;
  std::optional<double> offsetWidth = std::nullopt;   // left edge
  std::optional<double> offsetHeight = std::nullopt;  // top edge
  std::optional<bool> isMaximized = std::nullopt;
  std::optional<bool> isFullscreen = std::nullopt;

  // None for the empty text and for one that does not read: the four numbers
  // must be reals (1280.0; 1280 does not read) or null, the flags bools or
  // null. A text that does not read is logged with the reason.
  static std::optional<LastWindowPosition> loadFromString(const QString& text);
  // Every key present, null where unset, numbers always with a fraction.
  QString toString() const;

  friend bool operator==(const LastWindowPosition&, const LastWindowPosition&) = default;
};

inline constexpr double kDefaultWindowWidth = 1280;
inline constexpr double kDefaultWindowHeight = 720;

// A missing size or one outside 1 to 6480 becomes 1280 x 720 (each side on
// its own).
QSizeF _adjustRestoreMainWindowSize(std::optional<double> width, std::optional<double> height);
// The stored position when the window keeps at least 10 x 10 on one of the
// screens' visible frames; none (centre it) otherwise or when a coordinate is
// missing. Without screens a rough 3840-pixel desktop is assumed.
std::optional<QPointF> _adjustRestoreMainWindowOffset(std::optional<double> left,
                                                      std::optional<double> top, const QSizeF& size,
                                                      const QList<QRectF>& visibleFrames);

// A new session window's frame: `frame` moved `shift` further right and
// down (the cascade of new windows, in steps of kNewWindowOffset), kept
// inside the visible frame of the screen that holds most of `frame`. A
// cascade that would leave that screen wraps back towards `frame` by whole
// steps; a frame larger than the screen is cut to it. Without screens the
// frame is only moved.
QRectF keepNewWindowOnScreen(const QRectF& frame, double shift, const QList<QRectF>& visibleFrames);

// The "screen_rect" {"l","t","r","b"} of window arguments; none when absent,
// null or not four numbers.
std::optional<QRectF> parseParamScreenRect(const zel::json::Value& arguments);
// The member "screen_rect" {"l","t","r","b"} with real numbers.
void writeScreenRect(zel::json::Writer& out, const QRectF& rect);

// "wm_", then "incoming_" in an incoming-only build, else "outgoing_" in an
// outgoing-only one.
QString windowFramePrefix(bridge::WindowContext& ctx);
// The option of a kind's frame (the local UI option, and per peer for
// remote-control and camera-view windows): the prefix and the type's name.
QString windowFrameKey(bridge::WindowContext& ctx, WindowType type);

// The window's frame state: per window saved (its kind and id), the frame
// last handed to saving and the one pending save (1 second after the last
// change). Kept apart per window, so one window's save never cancels or
// suppresses another's.
class WindowFrameState : public QObject {
 public:
  static constexpr int kSaveDelayMs = 1000;
  static constexpr int kStateDelayMs = 300;  // before maximising or full screen

  explicit WindowFrameState(bridge::WindowContext& ctx) : ctx_(ctx) {}

  struct Saved {
    std::optional<LastWindowPosition> lastSavedWindowPosition;
    bridge::TimerHandle pending;
  };
  Saved& saved(WindowType type, std::optional<int> windowId) {
    return saved_[{windowTypeIndex(type), windowId.value_or(-1)}];
  }
  void debounceSave(Saved& entry, std::function<void()> save);
  // Runs `fn` after kStateDelayMs on the window's clock, unless the window goes.
  void later(std::function<void()> fn);
  // The visible frames of the local screens (default: Qt's screens' available
  // geometry); tests set their own.
  std::function<QList<QRectF>()> screens;
  QList<QRectF> visibleFrames() const;
  // The measured home column of an incoming-only build (280 x 300 until
  // first measured).
  QSizeF incomingOnlyHomeSize{280, 300};

 private:
  bridge::WindowContext& ctx_;
  std::map<std::pair<int, int>, Saved> saved_;
  std::vector<bridge::TimerHandle> later_;
};

WindowFrameState& windowFrameState(bridge::WindowContext& ctx);

// Saves the frame of a window of the kind (a session window needs its id);
// written 1 second after the last change, at once with `flush`.
bridge::Task<void> saveWindowPosition(bridge::WindowContext& ctx, WindowType type,
                                      std::optional<int> windowId = std::nullopt,
                                      bool flush = false);
bridge::Task<void> _saveWindowPositionActual(bridge::WindowContext& ctx, WindowType type,
                                             std::optional<int> windowId);
bridge::Task<void> _saveSessionWindowPosition(bridge::WindowContext& ctx, WindowType type,
                                              int windowId, bool maximized, bool fullscreen,
                                              LastWindowPosition frame);
// Puts the window of the kind where it was (per peer when there is a frame
// for it), on a visible screen; does nothing when the environment variable
// "DISABLE_QUORVEX_RESTORE_WINDOW_POSITION" is set.
bridge::Task<void> restoreWindowPosition(bridge::WindowContext& ctx, WindowType type,
                                         std::optional<int> windowId = std::nullopt,
                                         std::optional<QString> peerId = std::nullopt,
                                         std::optional<int> display = std::nullopt);
// A new window that takes over a tab moved out of window `fromWindowId`:
// that window's frame one cascade step (30) further right and down, kept on
// its screen. False (nothing done) when that frame cannot be read.
bridge::Task<bool> placeBesideWindow(bridge::WindowContext& ctx, int windowId, int fromWindowId);
// A remote-control or camera-view window that takes a connection: onto the
// given screen in full screen, else (its first tab only) where the peer's
// frame was.
bridge::Task<void> setNewConnectWindowFrame(bridge::WindowContext& ctx, int windowId,
                                            QString peerId, int tabsBefore, WindowType type,
                                            std::optional<int> display = std::nullopt,
                                            std::optional<QRectF> screenRect = std::nullopt);
// This window to 600 x 400 at 30, 30 on that screen, then full screen; nothing
// when it is in full screen there already.
bridge::Task<void> tryMoveToScreenAndSetFullscreen(bridge::WindowContext& ctx,
                                                   std::optional<QRectF> screenRect);
// The system no longer moves the window (the main window without an id);
// windows move by dragging their own title area.
bridge::Task<void> disableWindowMovable(bridge::WindowContext& ctx,
                                        std::optional<int> windowId = std::nullopt);

// The screens' rectangles as the core reports them (the main window's screen
// list on Wayland); what reads before an unreadable part, logged.
bridge::Task<QList<QRectF>> getScreenRectList(bridge::WindowContext& ctx);

// The title of this window's kind (or of `overrideType`), with the
// application name.
QString getWindowName(bridge::WindowContext& ctx,
                      std::optional<WindowType> overrideType = std::nullopt);
// The peer's tab label, " - ", and getWindowName.
QString getWindowNameWithId(bridge::WindowContext& ctx, const QString& peerId,
                            std::optional<WindowType> overrideType = std::nullopt);

// The home size of an incoming-only build's main window: 282 x 338.
QSizeF getIncomingOnlyHomeSize();
// The window's stored home column (WindowFrameState) plus 2 in width and 38
// in height.
QSizeF getIncomingOnlyHomeSize(bridge::WindowContext& ctx);

}  // namespace tellmora
