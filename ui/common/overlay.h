// The overlay of a page or of a window root, as the window-free layers see it:
// entries stacked in z-order (the newest on top) over the page. The widget that
// implements it lives with the widgets; models reach it only through this
// interface and an OverlayKeyState.
//
// Loop thread of the overlay's window only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {

// One entry in an overlay. Destroying the handle leaves the entry in place;
// remove() takes it away (at once from the screen; its widgets are deleted
// on the next turn of the loop, so a button may close its own dialog).
class OverlayEntry {
 public:
  virtual ~OverlayEntry() = default;
  virtual void remove() = 0;
  // False once removed or once its overlay went.
  virtual bool inOverlay() const = 0;
};

struct OverlayEntryOptions {
  // Makes the entry's content (parentless; the overlay takes it). Called once,
  // inside insert.
  std::function<QWidget*()> build;
  // Dialogs: a dimming barrier over the whole overlay takes every pointer
  // event meant for what lies below, with the content centred on top.
  bool barrier = true;
  // Toasts: the content ignores pointer input; (x, y) from -1 to 1 place it
  // like an alignment (0, 0 is the centre).
  double alignX = 0;
  double alignY = 0;
  // A pointer release on the barrier, outside the content, after a press that
  // was outside too.
  std::function<void()> onBarrierClick = nullptr;
  // The overlay went while the entry was still in it (a page closed with its
  // dialogs open); never called after remove().
  std::function<void()> onGone = nullptr;
};

class Overlay {
 public:
  virtual ~Overlay() = default;
  // The overlay as an object, so holders notice when it is destroyed.
  virtual QObject* object() = 0;
  // Inserts an entry on top; null when the overlay takes no entries any more
  // (it is being destroyed).
  virtual std::unique_ptr<OverlayEntry> insert(OverlayEntryOptions options) = 0;
  // The content of the standard loading dialog: a progress indicator, the
  // translated text and a "Cancel" button running onCancel.
  virtual QWidget* buildLoading(const QString& text, std::function<void()> onCancel) = 0;
};

// Where a dialog manager shows its dialogs: the page layer attached to it
// while that layer lives, else the overlay at the window's root, else none.
class OverlayKeyState {
 public:
  virtual ~OverlayKeyState() = default;
  void attach(Overlay* overlay) {
    overlay_ = overlay;
    guard_ = overlay ? overlay->object() : nullptr;
  }
  // The attached layer while it lives.
  Overlay* mounted() const { return guard_ ? overlay_ : nullptr; }
  Overlay* state(bridge::WindowContext& window) const;

 private:
  Overlay* overlay_ = nullptr;
  QPointer<QObject> guard_;
};

// The overlay at a window's root (the one toasts and page-less dialogs use);
// one per window, kept in the window's context.
struct WindowOverlay {
  OverlayKeyState root;
};
WindowOverlay& windowOverlay(bridge::WindowContext& window);

}  // namespace tellmora::common
