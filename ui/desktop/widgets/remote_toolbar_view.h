// RemoteToolbarView: the floating toolbar's widget over a session page: one
// row of buttons and menus (pin, mobile actions, monitor, control actions,
// display, keyboard, chat, voice call, recording, close) in a scroll area
// without bars, and the handle below it (dragged along x, full screen,
// collapse). The monitor, display and keyboard items are empty slots that
// the display menus fill. It reads the tab's flags; the rules are those of
// toolbar_layout.h.
//
// Loop thread of the window only. The hub outlives the view (the page owns
// both); the flags outlive it.
#pragma once

#include "common/observable.h"
#include "desktop/widgets/menu_items.h"
#include "desktop/widgets/toolbar_layout.h"

#include <QFrame>
#include <QPointer>
#include <QToolButton>

#include <functional>
#include <memory>

namespace tellmora::bridge {
class WindowContext;
}
namespace tellmora::models {
class FFI;
}

namespace tellmora::desktop {

inline constexpr QRgb kToolbarInactive = kMenuInactive;

// The tab's pin, hide and collapse flags and how they are switched (the
// tab's toolbar state provides them).
struct ToolbarFlags {
  Observable<bool>* pin = nullptr;
  Observable<bool>* hide = nullptr;
  Observable<bool>* collapse = nullptr;
  std::function<void()> switchPin;
  std::function<void()> switchCollapse;
  std::function<void(bool)> setFullscreen;
  std::function<bool()> fullscreen;
  // Nothing shows until it is set; none: shown at once.
  Observable<bool>* initialized = nullptr;
};

// A square icon button of the row; `filled` paints its background in the
// colour (the hover colour while hovered) and the glyph white, otherwise the
// glyph in the colour on a faint hover.
class ToolbarButton : public QToolButton {
  Q_OBJECT
 public:
  ToolbarButton(const QString& glyph, QRgb color, bool filled, QWidget* parent = nullptr);
  void setLook(const QString& glyph, QRgb color, bool filled);
  void setColors(ButtonColors colors);
  QRgb hoverColor() const { return hover_; }
  // A drawing in place of the glyph; the button takes its width.
  void setDrawing(QPixmap drawing);
  QRgb color() const { return color_; }
  const QString& glyph() const { return glyph_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString glyph_;
  QRgb color_;
  QRgb hover_;
  bool filled_;
  QPixmap drawing_;
};

class DisplayMenu;

class RemoteToolbarView : public QWidget {
  Q_OBJECT
 public:
  RemoteToolbarView(bridge::WindowContext& window, QString peerId, models::FFI& hub,
                    ToolbarFlags flags, QWidget* page);
  ~RemoteToolbarView() override;

  QFrame* row() const { return row_; }
  QFrame* handle() const { return handle_; }
  QWidget* item(const QString& name) const;
  double dragFraction() const { return fraction_; }
  void setDragFraction(double fraction);
  // The page reports the pointer entering (true) or leaving the image.
  void onImageHover(bool entered);
  // The end of a drag of the handle by `dx` pixels.
  void dragBy(double dx);
  AutoHide& autoHide() { return *autoHide_; }
  // The look in force (the window's theme).
  const ToolbarTheme& theme() const { return theme_; }
  DisplayMenu& displayMenu() { return *displayMenu_; }
  // Rebuilds the row for the current peer and flags.
  void refresh();
  // Covers the page, or its host slot, with the toolbar's own parts.
  QSize sizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildRow();
  // Row and handle in the window's theme.
  void applyTheme();
  void place();
  // While the handle is dragged: its picture under the pointer, anchored
  // where it was grabbed, and the handle in place invisible.
  void startDragFeedback();
  void moveDragFeedback(int globalX);
  void endDragFeedback();
  void openControlMenu();
  void openChat();
  void openVoiceCall();

 public:
  // "Text chat": the chat window under the chat button, or hidden again.
  void toggleTextChat();

 private:
  bridge::WindowContext& window_;
  QString peerId_;
  QPointer<models::FFI> hub_;
  ToolbarFlags flags_;
  QWidget* page_;
  ToolbarTheme theme_;
  QFrame* row_ = nullptr;
  QFrame* handle_ = nullptr;
  ToolbarButton* grip_ = nullptr;
  ToolbarButton* collapseButton_ = nullptr;
  ToolbarButton* fullscreenButton_ = nullptr;
  double fraction_ = 0.5;
  DragBounds bounds_;
  bool dragging_ = false;
  int dragStartX_ = 0;
  QWidget* feedback_ = nullptr;  // a child while a drag runs
  int feedbackLeft_ = 0;
  std::unique_ptr<AutoHide> autoHide_;
  DisplayMenu* displayMenu_ = nullptr;
};

class ToolbarState;

// The toolbar as a session page places it over its image: the tab's state
// (read once after the first frame, with the stored handle position), the
// page's enter-and-leave registration under the toolbar's key, and full
// screen through the window's state.
class RemoteToolbar : public RemoteToolbarView {
  Q_OBJECT
 public:
  using RegisterListener = std::function<void(int key, std::function<void(bool entered)> listener)>;
  using UnregisterListener = std::function<void(int key)>;

  RemoteToolbar(bridge::WindowContext& window, QString peerId, models::FFI& hub,
                std::shared_ptr<ToolbarState> state, RegisterListener registerListener,
                UnregisterListener unregisterListener, QWidget* page);
  ~RemoteToolbar() override;

  int key() const { return key_; }
  QWidget* chatWindow() const { return chatWindow_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The chat model's floating window, over the page's blocking layer.
  void showChatWindow(std::optional<QPointF> globalPosition);
  void hideChatWindow();

  bridge::WindowContext& window_;
  QPointer<models::FFI> hub_;
  QWidget* page_;
  QPointer<QWidget> chatWindow_;
  QPointer<QWidget> blockingLayer_;
  std::shared_ptr<ToolbarState> state_;
  UnregisterListener unregister_;
  int key_;
  bridge::TimerHandle firstFrame_;
};

}  // namespace tellmora::desktop
