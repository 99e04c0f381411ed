/*
 * Shows short text messages and a loading indicator as entries in the window's root overlay. A
 * window has one text toast at a time, tracked in its ToastSlot: a new one removes the last, and a
 * timer or a click closes it. The loading toast stays outside the slot and lasts until the caller
 * runs the function it was given.
 */
#include "common/widgets/text_toast.h"

#include "bridge/clock.h"
#include "bridge/window_context.h"
#include "common/overlay.h"
#include "common/theme_colors.h"
#include "common/widgets/dialog.h"
#include "common/widgets/toast_box.h"
#include "common/widgets/widget_look.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>

namespace tellmora::common {

namespace {

// The root layer's entries that do not block take no pointer input, so a
// click on the toast is caught on its way through the application.
class ClickCloser : public QObject {
 public:
  // Being a child of the toast, the filter is destroyed with it, and Qt then drops it from the
  // application.
  ClickCloser(QWidget* toast, std::function<void()> close)
      : QObject(toast), toast_(toast), close_(std::move(close)) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease) return false;
    if (type == QEvent::MouseButtonRelease) {
      // The release that belongs to the closing press.
      if (!swallowRelease_) return false;
      swallowRelease_ = false;
      return true;
    }
    // Events are also delivered to objects that are not widgets, and to other windows; those pass
    // through untouched.
    auto* target = qobject_cast<QWidget*>(watched);
    if (!toast_ || !toast_->isVisible() || !target || target->window() != toast_->window())
      return false;
    const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
    // Compared in global coordinates, because the press is addressed to whichever widget lies
    // beneath the toast.
    if (!QRect(toast_->mapToGlobal(QPoint(0, 0)), toast_->size()).contains(global)) return false;
    swallowRelease_ = true;
    // Closing may destroy the toast and this filter with it, so a local copy is called rather than
    // the member.
    auto close = close_;
    close();
    return true;
  }

 private:
  QPointer<QWidget> toast_;
  std::function<void()> close_;
  bool swallowRelease_ = false;
};

// Kept per window. The widget pointer turns null by itself once the toast's widget is deleted.
struct ToastSlot {
  std::shared_ptr<OverlayEntry> text;
  QPointer<QWidget> textWidget;
  bridge::TimerHandle timer;
};

}  // namespace

void showTextToast(bridge::WindowContext& window, const QString& text, TextToastOptions options) {
  auto& slot = window.slot<ToastSlot>();
  // The old toast and its timer are cleared before the overlay is looked up, so they go even when
  // no new toast can be shown.
  if (slot.text) slot.text->remove();
  slot.text.reset();
  slot.timer.cancel();
  Overlay* overlay = windowOverlay(window).root.mounted();
  if (!overlay) return;
  QLabel* label = nullptr;
  OverlayEntryOptions entry;
  entry.barrier = false;
  entry.alignY = 0.8;
  // Captures locals by reference, so it must run inside `insert()`; `label` is still null
  // afterwards if it did not.
  entry.build = [&label, &text, &options] {
    label = new ToastBox(text, options.color, QMargins(16, 8, 16, 8));
    label->setObjectName(QStringLiteral("TextToast"));
    look::setText(label, 17, QFont::Normal,
                  QStringLiteral("background: transparent; color: white; padding: 0px;"));
    return label;
  };
  std::shared_ptr<OverlayEntry> inserted = overlay->insert(std::move(entry));
  if (!inserted || !label) return;
  slot.text = inserted;
  slot.textWidget = label;
  // A weak pointer keeps the timer and the click closer from prolonging the entry's life, and
  // makes a late close do nothing.
  std::weak_ptr<OverlayEntry> weak = inserted;
  auto close = [weak] {
    if (auto toast = weak.lock()) toast->remove();
  };
  new ClickCloser(label, close);
  slot.timer = window.clock().singleShot(options.durationMs, label, close);
}

void showErrorToast(bridge::WindowContext& window, const QString& text) {
  showTextToast(window, text, {.color = QColor::fromRgba(kRedColor)});
}

// The slot still holds the entry after a timer or click has closed it, so being in the overlay is
// what decides.
QWidget* currentTextToast(bridge::WindowContext& window) {
  auto* slot = window.findSlot<ToastSlot>();
  if (!slot || !slot->text || !slot->text->inOverlay()) return nullptr;
  return slot->textWidget;
}

// The barrier blocks input to what lies below, and no timer ends it, so the caller must run the
// returned function. Without an overlay that function is an empty one and can still be called.
std::function<void()> showLoadingToast(bridge::WindowContext& window) {
  Overlay* overlay = windowOverlay(window).root.mounted();
  if (!overlay) return [] {};
  OverlayEntryOptions entry;
  entry.barrier = true;
  entry.build = [&window] {
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("LoadingToast"));
    box->setStyleSheet(
        QStringLiteral("#LoadingToast { background: rgba(0, 0, 0, 138); border-radius: %1px; }")
            .arg(kToastRadius));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(new ProgressRing(window, 36));
    return box;
  };
  std::shared_ptr<OverlayEntry> inserted = overlay->insert(std::move(entry));
  if (!inserted) return [] {};
  return [inserted] { inserted->remove(); };
}

}  // namespace tellmora::common
