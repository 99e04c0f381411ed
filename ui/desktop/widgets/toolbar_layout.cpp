/*
 * Works out the toolbar's items, handle position and stored values in plain functions, and runs
 * the auto-hide countdown. Stored text becomes a fraction and bounds, a drag moves that fraction
 * within the bounds, and fractionText() turns it back into text. Only AutoHide keeps state; it
 * asks its callbacks when the countdown ends, not when it starts.
 */
#include "desktop/widgets/toolbar_layout.h"

#include <algorithm>
#include <cmath>

namespace tellmora::desktop {

ToolbarItems toolbarItems(const ToolbarPeer& peer) {
  ToolbarItems items;
  items.mobileActions = peer.platform == QLatin1String("Android");
  items.monitor = peer.privacyMode.isEmpty() && peer.displayCount > 1;
  items.keyboard = peer.remoteControl;
  items.record = peer.recording || peer.recordingGranted;
  return items;
}

double handleLeft(double fraction, double pageWidth, double handleWidth) {
  const double room = pageWidth - handleWidth;
  // Written as a negation so that a NaN width ends here too.
  if (!(room > 0) || !std::isfinite(fraction)) return 0;
  return fraction * room;
}

std::optional<double> dragEndFraction(double fraction, double movedX, double pageWidth,
                                      double handleWidth, double left, double right) {
  const double room = pageWidth - handleWidth;
  if (!(room > 0)) return std::nullopt;
  double value = fraction + movedX / room;
  // Checked before the bounds, as NaN compares false and would pass both.
  if (!std::isfinite(value)) return std::nullopt;
  if (value < left) value = left;
  if (value > right) value = right;
  return value;
}

double parseDragFraction(const std::optional<QString>& text) {
  if (!text) return 0.5;
  bool ok = false;
  const double value = text->trimmed().toDouble(&ok);
  return ok && std::isfinite(value) ? value : 0.5;
}

QString fractionText(double value) {
  QString text = QString::number(value, 'g', 15);
  // 1.0 prints as "1" and gets ".0"; exponent forms such as "1e+20" stay as they are.
  if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
    text += QStringLiteral(".0");
  return text;
}

DragBounds loadDragBounds(const QString& left, const QString& right) {
  DragBounds bounds;
  bool ok = false;
  const double l = left.trimmed().toDouble(&ok);
  if (ok && std::isfinite(l)) {
    bounds.left = l;
  } else {
    bounds.writeLeft = true;
  }
  const double r = right.trimmed().toDouble(&ok);
  if (ok && std::isfinite(r)) {
    bounds.right = r;
  } else {
    bounds.writeRight = true;
  }
  return bounds;
}

AutoHide::AutoHide(bridge::Clock& clock, Reads reads, QObject* parent)
    : QObject(parent), clock_(clock), reads_(std::move(reads)) {}

void AutoHide::trigger() {
  ++count_;
  // Replaces the countdown still running, so only the latest trigger counts.
  timer_ = clock_.singleShot(kAutoHideMs, this, [this] { check(); });
}

void AutoHide::setPointerOverImage(bool over) {
  overImage_ = over;
  if (over) trigger();
}

void AutoHide::check() {
  // Nothing restarts the timer here: after a refusal, hiding waits for another trigger().
  if (reads_.pinned()) return;
  if (!reads_.collapsed() && overImage_ && !reads_.dragging()) reads_.collapse();
}

}  // namespace tellmora::desktop
