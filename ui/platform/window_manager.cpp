/*
 * Drives one widget through Qt calls, and beside it offers a stand-alone recorder that stores
 * values and logs strings. The Qt version holds its widget in a QPointer, which turns null once
 * the widget is destroyed; methods that touch the widget test it first and then do nothing or
 * return a neutral value. Apart from the prevent-close flag, the widget itself holds the state, so
 * getters read it live. In the recorder, setters store their value first and then append one log
 * line through record().
 */
#include "platform/window_manager.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace tellmora::platform {

using bridge::readyTask;
using bridge::Task;

namespace {

QString alignmentName(WindowAlignment alignment) {
  return alignment == WindowAlignment::topRight ? QStringLiteral("topRight")
                                                : QStringLiteral("center");
}

// availableGeometry() leaves out space reserved for taskbars and panels. With no screen at all the
// result is an empty rectangle at the origin with width and height 0, so the caller's arithmetic
// still runs.
QRect availableArea(const QWidget& window) {
  const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

}  // namespace

// ---- WindowManagerQt ----------------------------------------------------------

WindowManagerQt::WindowManagerQt(QWidget* window) : window_(window) {}

Task<void> WindowManagerQt::ensureInitialized() { return readyTask(); }

// Run this before show(): changing the flags of a visible top-level widget makes Qt hide it, and
// nothing here shows it again.
Task<void> WindowManagerQt::waitUntilReadyToShow(WindowOptions options) {
  if (!window_) return readyTask();
  // Starting from the current flags keeps hints that the options do not decide. An unset
  // alwaysOnTop counts as undecided, while the frameless hint follows titleBarStyle on each call.
  Qt::WindowFlags flags = window_->windowFlags() | Qt::Window;
  flags.setFlag(Qt::FramelessWindowHint, options.titleBarStyle == TitleBarStyle::hidden);
  if (options.alwaysOnTop) flags.setFlag(Qt::WindowStaysOnTopHint, *options.alwaysOnTop);
  flags.setFlag(Qt::Tool, options.skipTaskbar);
  window_->setWindowFlags(flags);
  // Only a fully transparent colour has an effect. An opaque or half-transparent one is ignored,
  // and the attribute is not cleared by later options.
  if (options.backgroundColor && options.backgroundColor->alpha() == 0) {
    window_->setAttribute(Qt::WA_TranslucentBackground);
  }
  // The resize must come before the centring, because setAlignment() computes the place from the
  // widget's current size.
  if (options.size) window_->resize(*options.size);
  if (options.center) (void)setAlignment(WindowAlignment::center);
  return readyTask();
}

Task<void> WindowManagerQt::show() {
  if (window_) window_->show();
  return readyTask();
}

Task<void> WindowManagerQt::hide() {
  if (window_) window_->hide();
  return readyTask();
}

Task<void> WindowManagerQt::focus() {
  if (window_) {
    // raise() changes only the stacking order; activateWindow() then asks for the keyboard focus.
    window_->raise();
    window_->activateWindow();
  }
  return readyTask();
}

Task<void> WindowManagerQt::minimize() {
  // Adding the bit keeps the other states, so a maximized window stays marked as maximized while
  // it is minimized.
  if (window_) window_->setWindowState(window_->windowState() | Qt::WindowMinimized);
  return readyTask();
}

Task<void> WindowManagerQt::restore() {
  // Only the minimized bit is cleared: a window that was maximized before comes back maximized,
  // not at its normal size.
  if (window_) window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
  return readyTask();
}

Task<void> WindowManagerQt::setOpacity(double opacity) {
  if (window_) window_->setWindowOpacity(opacity);
  return readyTask();
}

Task<void> WindowManagerQt::setSize(QSize size) {
  if (!window_) return readyTask();
  // A window that is not resizable keeps its fixed size unless it is fixed anew.
  if (window_->minimumSize() == window_->maximumSize()) {
    // A plain resize would be held to the old limits, which are equal. setFixedSize() moves both
    // limits along, so the next call still sees a fixed window.
    window_->setFixedSize(size);
  } else {
    window_->resize(size);
  }
  return readyTask();
}

Task<void> WindowManagerQt::setAlignment(WindowAlignment alignment) {
  if (!window_) return readyTask();
  const QRect area = availableArea(*window_);
  const QSize size = window_->size();
  if (alignment == WindowAlignment::topRight) {
    // QRect::right() is left + width - 1, hence the + 1. On an area from x 0 with width 1920,
    // right() is 1919 and a 300 wide window goes to x 1620, flush with the edge.
    window_->move(area.right() + 1 - size.width(), area.top());
  } else {
    // Half of the free space goes on either side: 300x490 on a 1920x1040 area at the origin lands
    // at (810, 275). A window larger than the area gets a negative offset and overhangs both
    // sides.
    window_->move(area.left() + (area.width() - size.width()) / 2,
                  area.top() + (area.height() - size.height()) / 2);
  }
  return readyTask();
}

Task<void> WindowManagerQt::setResizable(bool resizable) {
  if (!window_) return readyTask();
  if (resizable) {
    // Both limits must be lifted, as setFixedSize() set both. They then differ, which is how
    // setSize() recognises a resizable window.
    window_->setMinimumSize(0, 0);
    window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else {
    window_->setFixedSize(window_->size());
  }
  return readyTask();
}

// Stores the flag even without a widget. Nothing in this class acts on it; it is read through
// preventClose().
Task<void> WindowManagerQt::setPreventClose(bool prevent) {
  preventClose_ = prevent;
  return readyTask();
}

Task<void> WindowManagerQt::setTitle(QString title) {
  if (window_) window_->setWindowTitle(title);
  return readyTask();
}

double WindowManagerQt::opacity() const { return window_ ? window_->windowOpacity() : 1.0; }

bool WindowManagerQt::isVisible() const { return window_ && window_->isVisible(); }

bool WindowManagerQt::isMinimized() const { return window_ && window_->isMinimized(); }

// pos() counts the window frame and size() does not. setPosition() and setSize() use the same
// measures, so a stored rectangle can be split and given back to them.
std::optional<QRect> WindowManagerQt::frame() const {
  if (!window_) return std::nullopt;
  return QRect(window_->pos(), window_->size());
}

Task<void> WindowManagerQt::setPosition(QPoint position) {
  if (window_) window_->move(position);
  return readyTask();
}

Task<void> WindowManagerQt::maximize() {
  if (window_) window_->setWindowState(window_->windowState() | Qt::WindowMaximized);
  return readyTask();
}

bool WindowManagerQt::isMaximized() const { return window_ && window_->isMaximized(); }

// ---- RecordingWindowManager --------------------------------------------------------

Task<void> RecordingWindowManager::record(QString call) {
  calls << std::move(call);
  return readyTask();
}

Task<void> RecordingWindowManager::ensureInitialized() {
  return record(QStringLiteral("ensureInitialized"));
}

// Size and centring are stored directly, not through setSize() and setAlignment(), so the log
// gains one line and no "size" or "align" lines. An unset size or a false center leaves the
// earlier value in place.
Task<void> RecordingWindowManager::waitUntilReadyToShow(WindowOptions given) {
  options = given;
  if (given.size) size = given.size;
  if (given.center) alignment = WindowAlignment::center;
  return record(QStringLiteral("waitUntilReadyToShow"));
}

Task<void> RecordingWindowManager::show() {
  visible_ = true;
  return record(QStringLiteral("show"));
}

Task<void> RecordingWindowManager::hide() {
  visible_ = false;
  return record(QStringLiteral("hide"));
}

Task<void> RecordingWindowManager::focus() {
  focused = true;
  return record(QStringLiteral("focus"));
}

Task<void> RecordingWindowManager::minimize() {
  minimized_ = true;
  return record(QStringLiteral("minimize"));
}

Task<void> RecordingWindowManager::restore() {
  minimized_ = false;
  return record(QStringLiteral("restore"));
}

// QString::number() writes the short form: 0 is logged as "opacity 0" and 0.5 as "opacity 0.5".
Task<void> RecordingWindowManager::setOpacity(double value) {
  opacity_ = value;
  return record(QStringLiteral("opacity ") + QString::number(value));
}

Task<void> RecordingWindowManager::setSize(QSize value) {
  size = value;
  return record(QStringLiteral("size %1x%2").arg(value.width()).arg(value.height()));
}

Task<void> RecordingWindowManager::setAlignment(WindowAlignment value) {
  alignment = value;
  return record(QStringLiteral("align ") + alignmentName(value));
}

Task<void> RecordingWindowManager::setResizable(bool value) {
  resizable = value;
  return record(QStringLiteral("resizable ") +
                (value ? QStringLiteral("true") : QStringLiteral("false")));
}

Task<void> RecordingWindowManager::setPreventClose(bool value) {
  preventClose = value;
  return record(QStringLiteral("preventClose ") +
                (value ? QStringLiteral("true") : QStringLiteral("false")));
}

Task<void> RecordingWindowManager::setTitle(QString value) {
  title = value;
  return record(QStringLiteral("title ") + value);
}

// Needs both a position and a size. Alignment does not count as a position, so a window that was
// only centred has no frame here.
std::optional<QRect> RecordingWindowManager::frame() const {
  if (!position || !size) return std::nullopt;
  return QRect(*position, *size);
}

Task<void> RecordingWindowManager::setPosition(QPoint value) {
  position = value;
  return record(QStringLiteral("position %1,%2").arg(value.x()).arg(value.y()));
}

// restore() does not reset this flag, in line with the Qt version, where it clears the minimized
// bit alone.
Task<void> RecordingWindowManager::maximize() {
  maximized = true;
  return record(QStringLiteral("maximize"));
}

}  // namespace tellmora::platform
