/*
 * Shows a short text in the window's root overlay and takes it away after kToastMs on the window's
 * clock. Each call inserts its own entry, and the label of that entry holds the timer that removes
 * it, so toasts do not affect one another. The fingerprint function only fills the clipboard and
 * reports through the same toast.
 */
#include "common/widgets/toast.h"

#include "bridge/clock.h"
#include "bridge/window_context.h"
#include "common/overlay.h"
#include "common/widgets/toast_box.h"
#include "common/widgets/widget_look.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>

#include <memory>

namespace tellmora::common {

namespace {

// The toast's text; it keeps the timer that takes the toast away.
class ToastLabel : public ToastBox {
 public:
  using ToastBox::ToastBox;
  // Kept in the label, so the handle goes when the label is destroyed, also when that happens
  // before the time is up.
  bridge::TimerHandle timer;
};

}  // namespace

void showToast(bridge::WindowContext& window, const QString& text, double alignX, double alignY) {
  Overlay* overlay = windowOverlay(window).root.mounted();
  if (!overlay) return;
  const ColorThemeExtension& c = look::theme(window).colors;
  ToastLabel* label = nullptr;
  OverlayEntryOptions options;
  options.barrier = false;
  options.alignX = alignX;
  options.alignY = alignY;
  // Captures locals by reference, so it may run only during insert(); kept for later it would
  // refer to dead variables. It also hands the label out to the code below.
  options.build = [&label, &text, &c] {
    label = new ToastLabel(text, c.toastBg, QMargins(20, 5, 20, 5));
    label->setObjectName(QStringLiteral("Toast"));
    look::setText(label, 18, QFont::Light,
                  QStringLiteral("background: transparent; color: %1; padding: 0px;")
                      .arg(look::css(c.toastText)));
    return label;
  };
  std::shared_ptr<OverlayEntry> entry = overlay->insert(std::move(options));
  // Without an entry or a built label there is nothing to time or remove.
  if (!entry || !label) return;
  // The callback holds a share of the entry, which keeps it alive until it is removed.
  label->timer = window.clock().singleShot(kToastMs, label, [entry] { entry->remove(); });
}

void onCopyFingerprint(bridge::WindowContext& window, const QString& fingerprint) {
  // Tested first, so an empty fingerprint leaves the clipboard as it was.
  if (fingerprint.isEmpty()) {
    showToast(window, look::text(window, "no fingerprints"));
    return;
  }
  if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(fingerprint);
  showToast(window, fingerprint + u'\n' + look::text(window, "Copied"));
}

}  // namespace tellmora::common
