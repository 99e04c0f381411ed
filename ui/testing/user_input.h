// Test helpers that drive a shown window the way a user does: presses, moves,
// wheel notches and keys enter through the window (QWindow), so Qt routes them
// to the widget under the pointer or with the focus, opens and closes popups
// and moves the focus on a press exactly as it does for real input.
//
// Positions are in the coordinates of the top-level widget given (`window`),
// or of a widget inside it where the helper takes one. Nothing here sets
// focus, state or a model directly; tests that need that are not window tests.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPoint>
#include <QPointer>
#include <QSpontaneKeyEvent>
#include <QString>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <stdexcept>

namespace tellmora::testing {

// The native window of a shown top-level widget (popups and menus included).
inline QWindow* windowOf(QWidget* widget) {
  QWidget* top = widget->window();
  if (!top->isVisible()) throw std::logic_error("the window is not shown");
  QWindow* handle = top->windowHandle();
  if (!handle) throw std::logic_error("the window has no native window");
  return handle;
}

// A point of `widget` in its top-level window's coordinates.
inline QPoint inWindow(const QWidget* widget, QPoint inWidget) {
  return widget->mapTo(widget->window(), inWidget);
}

// The widget a user's pointer would hit at `inWindow` of `window`.
inline QWidget* widgetUnder(QWidget* window, QPoint at) {
  QWidget* child = window->childAt(at);
  return child ? child : window;
}

// A press and release at `at` (coordinates of `window`).
inline void clickAt(QWidget* window, QPoint at, Qt::MouseButton button = Qt::LeftButton,
                    Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QTest::mouseClick(windowOf(window), button, mods, at);
  QCoreApplication::processEvents();
}

// A click at a point of `widget` (its centre by default), through its window.
inline void click(QWidget* widget, QPoint inWidget = QPoint(-1, -1),
                  Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers mods = Qt::NoModifier) {
  const QPoint at = inWidget == QPoint(-1, -1) ? widget->rect().center() : inWidget;
  clickAt(widget->window(), inWindow(widget, at), button, mods);
}

inline void doubleClick(QWidget* widget, QPoint inWidget = QPoint(-1, -1)) {
  const QPoint at = inWidget == QPoint(-1, -1) ? widget->rect().center() : inWidget;
  QTest::mouseDClick(windowOf(widget), Qt::LeftButton, Qt::NoModifier, inWindow(widget, at));
  QCoreApplication::processEvents();
}

// The steps of a drag: press, moves (with the button held) and release, each
// delivered before the next. `steps` moves are spread evenly from `from` to `to`.
inline void pressAt(QWidget* window, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
  QTest::mousePress(windowOf(window), button, Qt::NoModifier, at);
  QCoreApplication::processEvents();
}
inline void moveTo(QWidget* window, QPoint at) {
  QTest::mouseMove(windowOf(window), at);
  QCoreApplication::processEvents();
}
inline void releaseAt(QWidget* window, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
  QTest::mouseRelease(windowOf(window), button, Qt::NoModifier, at);
  QCoreApplication::processEvents();
}
inline void drag(QWidget* window, QPoint from, QPoint to, int steps = 8) {
  pressAt(window, from);
  for (int i = 1; i <= steps; ++i) moveTo(window, from + (to - from) * i / steps);
  releaseAt(window, to);
}

// Wheel notches (positive: away from the user, i.e. up) over `at` of
// `window`. Sent to the widget under the pointer as the platform's event;
// Qt passes an ignored wheel on to the parents, as it does for a real one.
inline void wheelAt(QWidget* window, QPoint at, int notches,
                    Qt::Orientation orientation = Qt::Vertical) {
  QWidget* target = widgetUnder(window, at);
  const QPoint local = target->mapFrom(window, at);
  const QPoint delta = orientation == Qt::Vertical ? QPoint(0, 120) : QPoint(120, 0);
  const int count = notches < 0 ? -notches : notches;
  for (int i = 0; i < count; ++i) {
    QPointer<QWidget> alive(target);
    if (!alive) break;
    QWheelEvent event(QPointF(local), QPointF(target->mapToGlobal(local)), QPoint(),
                      notches < 0 ? -delta : delta, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    // Straight to notify: sendEvent clears the spontaneous mark, and Qt
    // passes only a spontaneous wheel on to the parents.
    QCoreApplication::instance()->notify(target, &event);
    QCoreApplication::processEvents();
  }
}

// Keys to the window's focus widget, as the keyboard delivers them.
inline void keyClick(QWidget* window, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QTest::keyClick(windowOf(window), key, mods);
  QCoreApplication::processEvents();
}

// A key going down or up with its native key code (an X keysym, e.g. Left
// Shift's 0xffe1), to the window's focus widget as the keyboard delivers it.
// Held around clicks given the matching modifier it makes a chord such as a
// shift-click.
inline void nativeKey(QWidget* window, bool down, Qt::Key key, quint32 nativeVirtualKey,
                      Qt::KeyboardModifiers mods = Qt::NoModifier) {
  windowOf(window);  // shown
  QWidget* target = window->window()->focusWidget();
  if (!target) target = window->window();
  QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, key, mods, 0, nativeVirtualKey, 0);
  QSpontaneKeyEvent::setSpontaneous(&event);
  QCoreApplication::instance()->notify(target, &event);
  QCoreApplication::processEvents();
}

// Types `text` character by character into whatever has the window's focus.
inline void typeText(QWidget* window, const QString& text) {
  QWindow* handle = windowOf(window);
  for (const QChar c : text) {
    const int code = c.isLetterOrNumber() || c == u' ' ? c.toUpper().unicode() : 0;
    const Qt::KeyboardModifiers mods = c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier;
    QTest::sendKeyEvent(QTest::Press, handle, Qt::Key(code), QString(c), mods);
    QTest::sendKeyEvent(QTest::Release, handle, Qt::Key(code), QString(c), mods);
  }
  QCoreApplication::processEvents();
}

// Runs the event loop until `done` holds or `ms` pass; returns `done()`.
inline bool waitUntil(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QTest::qWait(5);
  }
  return true;
}

// The top-level popup (menu, completer list, combo list) shown now, if any.
inline QWidget* activePopup() { return QApplication::activePopupWidget(); }

}  // namespace tellmora::testing
