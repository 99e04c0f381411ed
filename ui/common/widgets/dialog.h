// The dialog layer's widgets: the overlay layer that a page (or a window root)
// raises over itself for dialogs and toasts, and the standard dialog frame.
//
// Loop thread of the window only. A page owns its layer as a Qt child; the
// window outlives both.
#pragma once

#include "common/overlay.h"
#include "common/theme.h"

#include <QFrame>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {

// Covers its page (following the page's size) and keeps its entries in
// z-order, the newest on top. Shown only while it holds entries; takes pointer
// input only while one of them has a barrier. Destroyed with entries in it, it
// tells each one (their dialogs end without a result).
class OverlayLayer : public QWidget, public Overlay {
  Q_OBJECT

 public:
  OverlayLayer(bridge::WindowContext& window, QWidget* page);
  ~OverlayLayer() override;

  // The layer at a window's root: the window's overlay for toasts and for
  // managers whose page layer is not attached, and the receiver of the
  // window's back-navigation requests (Qt::Key_Back, the back mouse button).
  // Also puts the process's wheel rule in place (wheel_focus.h).
  static OverlayLayer* installAtRoot(bridge::WindowContext& window, QWidget* root);

  QObject* object() override { return this; }
  std::unique_ptr<OverlayEntry> insert(OverlayEntryOptions options) override;
  QWidget* buildLoading(const QString& text, std::function<void()> onCancel) override;

  // The entries' widgets, bottom to top (tests and screenshots).
  std::vector<QWidget*> entryWidgets() const;
  bridge::WindowContext& window() const { return window_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class LayerEntry;
  void updateState();

  bridge::WindowContext& window_;
  bool dying_ = false;
  bool handlesBack_ = false;
};

// The fields of a standard dialog.
struct AlertDialogFields {
  QWidget* title = nullptr;                             // optional
  std::optional<QMargins> titlePadding = std::nullopt;  // default 24, 24, 24, 0
  QWidget* content = nullptr;
  std::vector<QWidget*> actions = {};        // in the order given, at the end side
  int contentMaxWidth = 500;                 // the content's box constraints
  std::function<void()> onSubmit = nullptr;  // Enter / numpad Enter
};

// The standard dialog frame: rounded (radius 18) with a 1-wide border, its
// content in a scroll area, the actions in a row below. It takes the keys that
// its focused control leaves: Escape (doing nothing), and Enter or numpad
// Enter while it has onSubmit (run once per key-down, never on auto-repeat).
// Every other key, and Enter without onSubmit, passes on to the page behind.
//
// Focus: when shown, a field inside that took the focus keeps it; otherwise
// the first text field (in Tab order) gets it, else the frame. Tab and
// Shift+Tab move round the dialog's own controls (text areas included) and
// never to the page behind.
class CustomAlertDialog : public QFrame {
  Q_OBJECT

 public:
  CustomAlertDialog(bridge::WindowContext& window, AlertDialogFields fields,
                    QWidget* parent = nullptr);
  bool hasSubmit() const { return static_cast<bool>(onSubmit_); }
  void setOnSubmit(std::function<void()> onSubmit) { onSubmit_ = std::move(onSubmit); }

 protected:
  bool event(QEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void showEvent(QShowEvent* event) override;

 private:
  bool takesKey(int key) const;
  void takeFocus();
  // The frame's surface, border and corners; again when the theme switches.
  void readTheme(const ThemeData& theme);

  std::function<void()> onSubmit_;
};

// A small circular progress indicator.
class ProgressRing : public QWidget {
  Q_OBJECT

 public:
  explicit ProgressRing(bridge::WindowContext& window, int size = 36, QWidget* parent = nullptr);
  ~ProgressRing() override;
  void setColor(const QColor& color) {
    color_ = color;
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Ticker;
  std::unique_ptr<Ticker> ticker_;
  int angle_ = 0;
  QColor color_ = QColor(kAccentColor);
};

}  // namespace tellmora::common
