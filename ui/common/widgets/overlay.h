// Floating overlays that the user drags over a session page (the chat window
// and the bar of mobile actions), and where they are kept.
//
// A position is the offset of an overlay's top-left corner (its start corner
// in right-to-left text) from the page's top-left. DraggablePositions (one per
// window, draggablePositions(ctx)) holds one per overlay, read from the local
// UI options when the window starts ("draggablePositionChat",
// "draggablePositionMobile") and written 500 ms after the last move, on the
// window's clock, as "x,y" with each number in its shortest form that reads
// back the same and ".0" for whole numbers ("20.0,80.0").
//
// A Draggable is a child of its page (under the page's dialog layer), as
// large as its overlay, placed at its position; only the part its content
// hands the drag handler to moves it.
//
// GUI thread only. The window outlives its positions; a page outlives its
// overlays.
#pragma once

#include "bridge/clock.h"

#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace tellmora::bridge {
class WindowContext;
}
namespace tellmora::models {
class ChatModel;
class FFI;
}  // namespace tellmora::models

namespace tellmora::common {

// No position yet.
inline const QPointF kNoPosition{-999999, -999999};
inline constexpr int kPositionStoreDelayMs = 500;
// The strip kept free at the bottom of the window.
inline constexpr double kBottomStrip = 28;

// The shortest text that reads back as `value`, with ".0" for whole numbers.
QString shortestDoubleText(double value);
// "x,y" in that form.
QString storedPositionText(QPointF position);
// Two finite numbers separated by one comma; anything else is no position.
std::optional<QPointF> parseStoredPosition(const QString& text);

class DraggableKeyPosition {
 public:
  DraggableKeyPosition(bridge::WindowContext& window, QString key);

  const QString& key() const { return key_; }
  QPointF pos() const { return pos_; }
  bool isInvalid() const { return pos_ == kNoPosition; }

  // Reads the stored position (kNoPosition when there is none or it is not
  // two numbers). A failed read is logged and counts as none.
  void load();
  // Moves to `position` and (re)starts the 500 ms until it is stored.
  void update(QPointF position);
  // Keeps an overlay of w·s by h·s inside a view of `view` size, 28 free at
  // the bottom; the limits at 0 win. Updates only when that moves it.
  void tryAdjust(QSizeF view, double w, double h, double s);

 private:
  void store();

  bridge::WindowContext& window_;
  QString key_;
  QPointF pos_ = kNoPosition;
  bridge::TimerHandle storeTimer_;
};

struct DraggablePositions {
  explicit DraggablePositions(bridge::WindowContext& window);
  // The chat window's, then the mobile bar's.
  void load();

  DraggableKeyPosition chat;
  DraggableKeyPosition mobileActions;
};

DraggablePositions& draggablePositions(bridge::WindowContext& window);

// Puts DraggablePositions::load in the window's start-up hook.
void installOverlayHooks(bridge::WindowContext& window);

// The on-screen keyboard's effect on an overlay: `inset` is the bottom of the
// view it covers (0: not shown). Returns the top the overlay must move to,
// if any: back where it was once the keyboard went, or up to stay above it.
struct KeyboardCheck {
  bool visible = false;
  double savedTop = 0;
  double lastInset = 0;

  std::optional<double> check(double top, double height, double inset, double viewHeight);
};

// The new position for a drag by `delta` of an overlay of `size` in a view of
// `view` size: kept inside the view (its bottom edge may touch the view's).
QPointF draggedPosition(QPointF position, QPointF delta, QSizeF size, QSizeF view);

class Draggable : public QWidget {
  Q_OBJECT

 public:
  using DragHandler = std::function<void(QPointF delta)>;
  using Builder = std::function<QWidget*(Draggable& draggable, DragHandler onPanUpdate)>;

  struct Options {
    bool checkKeyboard = false;
    bool checkScreenSize = false;
    double width = 0;
    double height = 0;
    models::ChatModel* chatModel = nullptr;  // told about every drag
  };

  Draggable(bridge::WindowContext& window, QWidget* page, DraggableKeyPosition& position,
            Options options, const Builder& builder);

  DraggableKeyPosition& position() { return position_; }
  QWidget* content() const { return content_; }
  // The bottom inset of the on-screen keyboard (none on the desktop).
  void setKeyboardInset(double inset);
  void onPanUpdate(QPointF delta);
  // Runs the checks and places the overlay at its position.
  void relayout();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointF fromStartEdge(QPointF delta) const;

  DraggableKeyPosition& position_;
  Options options_;
  QWidget* content_ = nullptr;
  KeyboardCheck keyboard_;
  double keyboardInset_ = 0;
};

// A bar that moves its overlay: pointer drags over it call the handler with
// each move's delta; its content is as high as it wants.
class CustomAppBar : public QWidget {
  Q_OBJECT

 public:
  CustomAppBar(Draggable::DragHandler onPanUpdate, QWidget* appBar, QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  Draggable::DragHandler onPanUpdate_;
  std::optional<QPointF> last_;
};

inline constexpr double kChatWindowWidth = 250;
inline constexpr double kChatWindowHeight = 350;
inline constexpr QRgb kChatWindowBorder = 0xFFCCCCCC;
inline constexpr int kChatTitleHeight = 38;

// The floating chat window at the chat position (set to `position`, else the
// chat model's last window position, when it has none yet): a 1-wide border
// around a 38-high title row (the chat icon and "Chat", dimmed while the chat
// model's focus flag is off; the close button hides the window through the
// chat model) over `chatPage`. Only the title row moves it.
Draggable* makeDraggableChatWindow(bridge::WindowContext& window, QWidget* page,
                                   models::ChatModel& chatModel, QWidget* chatPage,
                                   std::optional<QPointF> position = std::nullopt);

// Calls `handler` on a pointer press inside `root` (its children too, also
// those added later), before the pressed widget handles it; a press that
// passes on to parents calls it again, so the handler should not mind.
void onPointerDown(QWidget* root, std::function<void()> handler);

struct MobileActions {
  std::function<void()> onBackPressed;
  std::function<void()> onHomePressed;
  std::function<void()> onRecentPressed;
  std::function<void()> onHidePressed;
};

inline constexpr double kMobileActionsWidth = 200;
inline constexpr double kMobileActionsHeight = 45;

// The bar of mobile actions, 200·scale by 45·scale, dragged by its whole
// area: the accent colour at 40 % with corners of 15·scale, white buttons
// back, home, recent apps, a divider, then hide.
Draggable* makeDraggableMobileActions(bridge::WindowContext& window, QWidget* page, double scale,
                                      DraggableKeyPosition& position, MobileActions actions);

// The session page's bar of mobile actions: scale twice the canvas scale (at
// least 0.85); its position set to the bottom middle when it has none, else
// kept inside the page; back, home and recent apps through the session's
// input model (the window's global hub without a session), hide through
// `onHide`.
Draggable* makeMobileActionsOverlayEntry(bridge::WindowContext& window, QWidget* page,
                                         std::function<void()> onHide,
                                         models::FFI* session = nullptr);

}  // namespace tellmora::common
